// PNG output through libpng.
#include "snapshot.h"

#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::snapshot {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// libpng reports errors by longjmp; nothing with a destructor may live between
// setjmp and the calls that can fail, so all buffers are made by the caller.
bool Encode(std::FILE* file, bool indexed, const std::array<uint8_t, 16>& palette, png_bytepp rows,
            std::string& why) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    why = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    why = "cannot encode the image";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8,
               indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color plte[16];
  if (indexed) {
    for (int i = 0; i < 16; ++i) {
      const Rgb c = EgaToRgb(palette[i] & 0x3F);
      plte[i] = png_color{c.r, c.g, c.b};
    }
    png_set_PLTE(png, info, plte, 16);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Why the snapshot may not take the name: something there that is not a
// regular file (a link is not). Nothing there is fine.
std::optional<std::string> CheckTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return "cannot create " + path + ": " + std::strerror(errno);
  }
  if (S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return "cannot replace " + path + ": a folder";
  if (S_ISLNK(st.st_mode)) return "cannot replace " + path + ": a symbolic link";
  return "cannot replace " + path + ": not a regular file";
}

// Renames over the regular file found there, or places the file where there
// was none without replacing anything that appeared meanwhile.
bool ReplaceOrPlace(const std::string& temp, const std::string& path) {
  struct stat st {};
  const bool there = ::lstat(path.c_str(), &st) == 0;
  if (there) return ::rename(temp.c_str(), path.c_str()) == 0;
  return ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

std::optional<std::string> WritePng(const render::FrameInput& frame, const std::string& path) {
  const bool indexed = frame.mode == VideoMode::Graphics;
  const int rowBytes = indexed ? kScreenWidth : kScreenWidth * 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * kScreenHeight);
  if (indexed) {
    for (size_t i = 0; i < frame.page.size(); ++i) pixels[i] = frame.page[i] & 0x0F;
  } else {
    auto rendered = std::make_unique<render::Frame>();
    render::FrameOptions opts;
    opts.blinkOn = true;
    opts.cursorOn = false;
    render::Render(frame, opts, *rendered);
    for (size_t i = 0; i < rendered->size(); ++i) {
      const uint32_t p = (*rendered)[i];
      pixels[i * 3] = static_cast<uint8_t>(p >> 16);
      pixels[i * 3 + 1] = static_cast<uint8_t>(p >> 8);
      pixels[i * 3 + 2] = static_cast<uint8_t>(p);
    }
  }
  std::vector<png_bytep> rows(kScreenHeight);
  for (int y = 0; y < kScreenHeight; ++y) rows[y] = pixels.data() + y * rowBytes;

  // Only a regular file is replaced: the name may be a link someone planted,
  // a device or a folder, and the program may run as root.
  if (auto why = CheckTarget(path)) return why;
  // Written beside the target under a fresh name and renamed, so a reader
  // never sees half a file and nothing planted under the temporary name is
  // written through.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "cannot create " + path + ": " + std::strerror(errno);
  ::fchmod(fd, 0644);
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "wb"));
  if (!file) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return "cannot create " + path + ": " + std::strerror(err);
  }
  std::string why;
  bool ok = Encode(file.get(), indexed, frame.palette, rows.data(), why);
  if (ok && std::fflush(file.get()) != 0) {
    ok = false;
    why = std::string("cannot write: ") + std::strerror(errno);
  }
  if (std::fclose(file.release()) != 0 && ok) {
    ok = false;
    why = std::string("cannot write: ") + std::strerror(errno);
  }
  if (ok) {
    if (auto changed = CheckTarget(path)) {
      ok = false;
      why = *changed;
    } else if (!ReplaceOrPlace(temp, path)) {
      ok = false;
      why = "cannot create " + path + ": " + std::strerror(errno);
    }
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return why;
  }
  return std::nullopt;
}

}  // namespace platform::snapshot
