// The file service's whole-file write, rename, size and working-directory
// calls, in a scratch directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
namespace files = platform::files;

// The tests use bare relative names, so each one runs with a fresh scratch directory as the
// working directory of the whole process.
class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "tavoterm-files-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence the modifiable string.
    dir_ = mkdtemp(pattern.data());
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Step out before deleting; otherwise the process would stand in a removed directory and the
    // next SetUp could not read its current path.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // A view, not a copy: the string must outlive its use. A temporary made in the argument list
  // lasts until the whole call statement ends.
  static std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next step.
    std::ofstream(name, std::ios::binary) << text;
  }
  fs::path old_, dir_;
};

TEST_F(PlatformFiles, WholeFileWriteTruncatesAndTakesTheModeTheUmaskAllows) {
  Write("A.TXT", "a much longer old text");
  // With this mask a new file asked for as 0666 becomes 0666 & ~027 = 0640. The mask belongs to
  // the whole process, so it is put back before the checks.
  const mode_t oldMask = umask(027);
  const auto replaced = files::WriteWholeFile("A.TXT", Bytes("new"));
  const auto created = files::WriteWholeFile("B.TXT", Bytes("\r\n"));
  umask(oldMask);
  // The result holds a problem text, so an empty one means success.
  EXPECT_FALSE(replaced);
  EXPECT_FALSE(created);
  EXPECT_EQ(Read("A.TXT"), "new");
  EXPECT_EQ(Read("B.TXT"), "\r\n");
  EXPECT_EQ(fs::status("B.TXT").permissions(), fs::perms(0640));
}

// What is not a regular file of our own at the name is refused with a
// reason, at once (a pipe without a reader would block an ordinary open),
// and left as it was.
TEST_F(PlatformFiles, WholeFileWriteRefusesLinksPipesAndDirectories) {
  Write("TARGET", "keep");
  fs::create_symlink("TARGET", "LINK");
  ASSERT_EQ(mkfifo("PIPE", 0644), 0);
  fs::create_directory("DIR");
  for (const char* name : {"LINK", "PIPE", "DIR"}) {
    const auto problem = files::WriteWholeFile(name, Bytes("x"));
    ASSERT_TRUE(problem) << name;
    EXPECT_FALSE(problem->empty()) << name;
  }
  EXPECT_EQ(Read("TARGET"), "keep");
  EXPECT_TRUE(fs::is_symlink("LINK"));
  EXPECT_TRUE(fs::is_fifo("PIPE"));
  EXPECT_TRUE(fs::is_directory("DIR"));
}

TEST_F(PlatformFiles, RenameReplacesTheOldFileOrSaysWhy) {
  Write("NEW", "new");
  Write("OLD", "old");
  EXPECT_FALSE(files::RenameFile("NEW", "OLD"));
  EXPECT_EQ(Read("OLD"), "new");
  EXPECT_FALSE(fs::exists("NEW"));
  // NEW was moved away by the first call, so the repeat fails with the system's own wording and
  // must leave OLD alone.
  EXPECT_EQ(files::RenameFile("NEW", "OLD"), std::string("No such file or directory"));
  EXPECT_EQ(Read("OLD"), "new");
}

TEST_F(PlatformFiles, SizeOnlyOfRegularFilesThroughLinks) {
  Write("FILE", "12345");
  fs::create_symlink("FILE", "LINK");
  fs::create_symlink("NOWHERE", "DANGLING");
  fs::create_directory("DIR");
  ASSERT_EQ(mkfifo("PIPE", 0644), 0);
  // A link counts as what it leads to; -1 keeps "no regular file" apart from an empty file's 0.
  const std::pair<const char*, int64_t> cases[] = {{"FILE", 5}, {"LINK", 5},  {"DANGLING", -1},
                                                   {"DIR", -1}, {"PIPE", -1}, {"MISSING", -1}};
  for (const auto& [name, size] : cases) EXPECT_EQ(files::FileSize(name), size) << name;
}

TEST_F(PlatformFiles, WorkingDirectoryIsNamedEnteredAndMayBeGone) {
  const auto here = files::CurrentDirectory();
  ASSERT_TRUE(here);
  EXPECT_EQ(fs::path(*here), fs::current_path());
  fs::create_directory("SUB");
  // Here true means success, the reverse of the write and rename results.
  EXPECT_FALSE(files::EnterDirectory("MISSING"));
  EXPECT_EQ(files::CurrentDirectory(), here);
  ASSERT_TRUE(files::EnterDirectory("SUB"));
  EXPECT_EQ(fs::path(*files::CurrentDirectory()), fs::path(*here) / "SUB");
  // A working directory deleted under the program has no name.
  fs::remove(fs::path(*here) / "SUB");
  EXPECT_FALSE(files::CurrentDirectory());
  // The way back has to be an absolute path, as a removed directory no longer has a parent entry
  // to go through.
  EXPECT_TRUE(files::EnterDirectory(*here));
}

}  // namespace
