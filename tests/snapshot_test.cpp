// The control socket's snapshot file: written beside its name under a fresh
// temporary name and renamed only over a regular file or nothing.
#include "snapshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Snapshot, ReplacesOnlyARegularFileOrNothing) {
  char tmpl[] = "/tmp/tavo-snap-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  platform::render::FrameInput frame;
  frame.mode = platform::VideoMode::Graphics;
  std::ofstream(dir / "target") << "precious";

  // Nothing there, then the file written before.
  ASSERT_EQ(platform::snapshot::WritePng(frame, dir / "a.png"), std::nullopt);
  ASSERT_EQ(platform::snapshot::WritePng(frame, dir / "a.png"), std::nullopt);
  EXPECT_EQ(Contents(dir / "a.png").substr(1, 3), "PNG");
  // A link planted at the old temporary name is not written through.
  fs::create_symlink(dir / "target", dir / "b.png.part");
  EXPECT_EQ(platform::snapshot::WritePng(frame, dir / "b.png"), std::nullopt);

  // A link, a device and a folder are refused with the reason.
  fs::create_symlink(dir / "target", dir / "link.png");
  fs::create_directory(dir / "folder.png");
  const struct {
    fs::path path;
    const char* why;
  } kRefused[] = {{dir / "link.png", "a symbolic link"},
                  {"/dev/null", "not a regular file"},
                  {dir / "folder.png", "a folder"}};
  for (const auto& c : kRefused) {
    const auto why = platform::snapshot::WritePng(frame, c.path);
    ASSERT_TRUE(why.has_value()) << c.path;
    EXPECT_NE(why->find(c.why), std::string::npos) << *why;
  }
  EXPECT_EQ(Contents(dir / "target"), "precious");
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // Nothing else was left behind.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"a.png", "b.png", "b.png.part", "folder.png", "link.png",
                                          "target"}));
  fs::remove_all(dir);
}

}  // namespace
