// The icon file: created when missing, extended with copies of the store,
// loaded back, garbage of any length survived, and host names kept inside
// the working directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/icons.h"
#include "graphics/state.h"

namespace {

namespace fs = std::filesystem;
using graphics::IconStoreRecord;
using graphics::kIconBytes;

// Exercises loading and extending the icon file by comparing bytes on disk with bytes in the icon
// store. A test puts pictures in the store with Fill, names a file through Load, and has
// WriteIconFileRecord save from the store. An accepted load replaces the store's contents, so
// pictures meant for saving are filled in after it. Record k lies at byte k * kIconBytes of the
// file, and record 0 is only a placeholder. Everything runs in a temporary working directory whose
// parent plays the outside world.
std::vector<uint8_t> Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void Put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Opening truncates an existing file, and the temporary stream closes at the end of the
  // statement, so the bytes are on disk before the next load.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A record whose bytes tell its number and position.
std::vector<uint8_t> Pattern(int record) {
  std::vector<uint8_t> out(kIconBytes);
  // The sum wraps to a byte: record 9 starts at 279 - 256 = 23, and record 1 at 31.
  for (int i = 0; i < kIconBytes; ++i) out[i] = static_cast<uint8_t>(record * 31 + i);
  return out;
}

// The copy is as long as the given bytes, so they must not exceed one record.
void Fill(int record, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), IconStoreRecord(record).begin());
}

// Returns a copy, which stays the same when a later load changes the store.
std::vector<uint8_t> Record(int record) {
  auto r = IconStoreRecord(record);
  return std::vector<uint8_t>(r.begin(), r.end());
}

// The file must hold at least k + 1 whole records, so callers check its size or the number of
// loaded records first.
std::vector<uint8_t> FileRecord(const std::vector<uint8_t>& file, int k) {
  return std::vector<uint8_t>(file.begin() + k * kIconBytes, file.begin() + (k + 1) * kIconBytes);
}

void Load(const std::string& hostName) {
  // The requested name goes into HostFileName; IconFileName changes only when the load accepts it,
  // which the tests use to detect a refusal.
  graphics::HostFileName() = hostName;
  graphics::LoadIconFile();
}

class IconFile : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    char tmpl[] = "/tmp/tavo-icons-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template must be a writable array and is
    // copied to dir_ only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The extra level gives tests a parent directory they can plant files in and that is still
    // removed at the end.
    fs::create_directory(dir_ / "work");
    fs::current_path(dir_ / "work");
  }
  void TearDown() override {
    // Names used are remembered for the whole run, so without this the limit of 16 would build up
    // across tests.
    graphics::ForgetIconFileNames();
    graphics::IconFileName().clear();
    graphics::ClearIconStore();
    // The process leaves the directory before it is deleted, or the next test would start in one
    // that no longer exists.
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  fs::path home_, dir_;
};

TEST_F(IconFile, MissingFileIsCreatedThenGrowsWithCopiesAndLoadsBack) {
  // Filled before the load so that the zeros checked below prove the store was cleared.
  Fill(5, Pattern(5));
  Load("ICONS.DAT");
  EXPECT_EQ(Contents("ICONS.DAT"), std::vector<uint8_t>(kIconBytes, 0));
  EXPECT_EQ(Record(5), std::vector<uint8_t>(kIconBytes, 0)) << "a load clears the store";
  EXPECT_EQ(graphics::IconFileName(), "ICONS.DAT");

  for (int r = 1; r <= 3; ++r) Fill(r, Pattern(r));
  // The new file holds only record 0, so writing record 3 also has to fill in 1 and 2 from the
  // store, giving 4 records.
  graphics::WriteIconFileRecord(3);
  auto file = Contents("ICONS.DAT");
  ASSERT_EQ(file.size(), 4u * kIconBytes);
  EXPECT_EQ(FileRecord(file, 0), std::vector<uint8_t>(kIconBytes, 0));
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(FileRecord(file, r), Pattern(r)) << r;

  Fill(1, Pattern(9));
  graphics::WriteIconFileRecord(1);  // inside the file: no growth
  file = Contents("ICONS.DAT");
  ASSERT_EQ(file.size(), 4u * kIconBytes);
  EXPECT_EQ(FileRecord(file, 1), Pattern(9));

  // With the store empty, the pictures found after the load can only come from the file.
  graphics::ClearIconStore();
  Load("ICONS.DAT");
  EXPECT_EQ(Record(1), Pattern(9));
  EXPECT_EQ(Record(2), Pattern(2));
  EXPECT_EQ(Record(3), Pattern(3));
  EXPECT_EQ(Record(4), std::vector<uint8_t>(kIconBytes, 0));
}

TEST_F(IconFile, EmptyFileGetsAZeroPlaceholderWhenExtended) {
  Put("E.ICO", {});
  Load("E.ICO");
  Fill(1, Pattern(1));
  Fill(2, Pattern(2));
  // Nothing is in the file yet, so the write adds the zero record 0 as well as records 1 and 2.
  graphics::WriteIconFileRecord(2);
  const auto file = Contents("E.ICO");
  ASSERT_EQ(file.size(), 3u * kIconBytes);
  EXPECT_EQ(FileRecord(file, 0), std::vector<uint8_t>(kIconBytes, 0));
  EXPECT_EQ(FileRecord(file, 1), Pattern(1));
  EXPECT_EQ(FileRecord(file, 2), Pattern(2));
}

TEST_F(IconFile, GarbageOfAnyLengthLoadsWhatWholeRecordsHold) {
  // The lengths sit around the edges of a record and of the store: nothing, just under and over
  // one record, exactly full, and too long.
  for (size_t length :
       {0ul, 1ul, 899ul, 900ul, 901ul, 2ul * 900 + 17, 66ul * 900, 70ul * 900 + 5}) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 900);
    Put("G.ICO", bytes);
    Load("G.ICO");
    // Record 0 is not loaded, hence the subtraction, which is skipped below one whole record to
    // avoid wrapping under zero. 1817 bytes hold 2 records and load 1; 70 records are capped at 66
    // and load 65.
    const size_t loaded = std::min<size_t>(length / kIconBytes, 66) - (length >= kIconBytes);
    for (int r = 1; r <= graphics::kIconRecords; ++r) {
      const auto want = static_cast<size_t>(r) <= loaded ? FileRecord(bytes, r)
                                                         : std::vector<uint8_t>(kIconBytes, 0);
      ASSERT_EQ(Record(r), want) << "length " << length << " record " << r;
    }
    EXPECT_EQ(Contents("G.ICO"), bytes) << "a load never writes an existing file";
  }
}

TEST_F(IconFile, NoDiskWithNilOrWithoutAName) {
  Fill(1, Pattern(1));
  graphics::WriteIconFileRecord(1);  // no name yet
  Load("NIL.NIL");
  EXPECT_FALSE(graphics::IconFileKeepsDownloads());
  Fill(1, Pattern(1));
  graphics::WriteIconFileRecord(1);
  EXPECT_EQ(Contents("NIL.NIL").size(), static_cast<size_t>(kIconBytes)) << "only the placeholder";
  // A single entry, NIL.NIL itself, shows that the write made before any name was set created
  // nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(IconFile, HostNamesStayInTheWorkingDirectory) {
  // This file lies one level up, where "../OUT.ICO" would lead if the path were followed.
  Put(dir_ / "OUT.ICO", Pattern(0));
  Load("C:\\ICONS\\A.ICO");
  EXPECT_TRUE(fs::exists("A.ICO"));
  Load("../OUT.ICO");
  EXPECT_TRUE(fs::exists("OUT.ICO")) << "the file-name part, here";
  EXPECT_EQ(Contents(dir_ / "OUT.ICO"), Pattern(0));

  auto entries = [] {
    return std::distance(fs::directory_iterator("."), fs::directory_iterator());
  };
  const auto before = entries();
  // None of these has a file-name part left once the path is removed, so no file is created and
  // downloads are not kept.
  for (const char* bad : {"..", "C:", "SUB/", "/"}) {
    Load(bad);
    EXPECT_FALSE(graphics::IconFileKeepsDownloads()) << bad;
    EXPECT_EQ(entries(), before) << bad;
  }

  // A link that leads out is neither read nor written.
  std::vector<uint8_t> outside(3 * kIconBytes, 0x44);
  Put(dir_ / "OUTSIDE.ICO", outside);
  fs::create_symlink(dir_ / "OUTSIDE.ICO", "LINK.ICO");
  Load("LINK.ICO");
  EXPECT_EQ(Record(1), std::vector<uint8_t>(kIconBytes, 0));
  Fill(1, Pattern(1));
  graphics::WriteIconFileRecord(1);
  // Record 1 would overwrite inside the target and record 5 would extend it, so both ways of
  // writing are tried.
  graphics::WriteIconFileRecord(5);
  EXPECT_EQ(Contents(dir_ / "OUTSIDE.ICO"), outside);

  // The program's own files are no icon files.
  Put("TAVOTERM.DEF", {'x'});
  Load("tavoterm.def");
  Fill(1, Pattern(1));
  graphics::WriteIconFileRecord(1);
  EXPECT_EQ(Contents("TAVOTERM.DEF"), std::vector<uint8_t>{'x'});
}

// A host may name 16 different icon files in a run; a seventeenth name is
// read and ignored (the store and the name stay), while the names already
// used go on working.
TEST_F(IconFile, SixteenNamesAtMost) {
  // Each load creates its own file, which uses up all 16 names and leaves ICONS15.DAT as the
  // current one.
  for (int i = 0; i < 16; ++i) Load("ICONS" + std::to_string(i) + ".DAT");
  // Marks the store, so that a refused load that still cleared it would be noticed.
  Fill(1, Pattern(1));
  Load("ONEMORE.DAT");
  EXPECT_FALSE(fs::exists("ONEMORE.DAT"));
  EXPECT_EQ(graphics::IconFileName(), "ICONS15.DAT");
  EXPECT_EQ(Record(1), Pattern(1));
  Load("icons3.dat");  // another case is another file here
  EXPECT_EQ(graphics::IconFileName(), "ICONS15.DAT");
  Load("ICONS3.DAT");
  EXPECT_EQ(graphics::IconFileName(), "ICONS3.DAT");
  // Sixteen entries mean that neither ONEMORE.DAT nor icons3.dat was created.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 16);
}

}  // namespace
