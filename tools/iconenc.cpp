// iconenc: turns a 30 x 30 picture into the compressed form that a host sends
// in an icon download (opcode 52).
//
//   iconenc [--raw] [--wire] INPUT OUTPUT
//
// INPUT is a PNG whose pixels are the 16 colours of the EGA default palette,
// any fully transparent pixel (alpha below 128) becoming the icon's
// transparent value 16; with --raw it is the 900-byte icon record itself
// (columns of 30 bytes, leftmost first). OUTPUT receives the download's data:
// the 17-byte table and the bit stream; with --wire the byte count comes
// first, high byte first, as the host sends it. The size goes to stdout.

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/icon_codec.h"
#include "platform/video.h"

namespace {

using graphics::IconPicture;
using graphics::kIconSide;

bool ReadRaw(const char* path, IconPicture& picture) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in.good()) return false;
  if (bytes.size() != picture.size()) {
    std::fprintf(stderr, "iconenc: %s holds %zu bytes, not %zu\n", path, bytes.size(),
                 picture.size());
    return false;
  }
  std::memcpy(picture.data(), bytes.data(), picture.size());
  return true;
}

bool ReadPng(const char* path, IconPicture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) {
    std::fprintf(stderr, "iconenc: %s: %s\n", path, image.message);
    return false;
  }
  if (image.width != kIconSide || image.height != kIconSide) {
    std::fprintf(stderr, "iconenc: %s is %u x %u, not 30 x 30\n", path, image.width, image.height);
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "iconenc: %s: %s\n", path, image.message);
    return false;
  }
  for (int y = 0; y < kIconSide; ++y)
    for (int x = 0; x < kIconSide; ++x) {
      const uint8_t* px = &rgba[static_cast<size_t>((y * kIconSide + x) * 4)];
      int colour = -1;
      if (px[3] < 128) {
        colour = graphics::kIconTransparent;
      } else {
        for (int c = 0; c < 16; ++c) {
          const platform::Rgb rgb = platform::EgaToRgb(platform::kEgaDefaultPalette[c]);
          if (rgb.r == px[0] && rgb.g == px[1] && rgb.b == px[2]) colour = c;
        }
      }
      if (colour < 0) {
        std::fprintf(stderr, "iconenc: %s: pixel (%d, %d) #%02x%02x%02x is no EGA colour\n", path,
                     x, y, px[0], px[1], px[2]);
        return false;
      }
      picture[static_cast<size_t>(x * kIconSide + y)] = static_cast<uint8_t>(colour);
    }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool raw = false, wire = false;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--raw") == 0)
      raw = true;
    else if (std::strcmp(argv[i], "--wire") == 0)
      wire = true;
    else
      paths.push_back(argv[i]);
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "usage: iconenc [--raw] [--wire] INPUT OUTPUT\n");
    return 2;
  }
  IconPicture picture{};
  if (!(raw ? ReadRaw(paths[0], picture) : ReadPng(paths[0], picture))) return 1;
  const auto data = graphics::EncodeIcon(picture);
  if (!data) {
    std::fprintf(stderr, "iconenc: more than 17 different values\n");
    return 1;
  }
  std::ofstream out(paths[1], std::ios::binary);
  if (wire) {
    const char count[2] = {static_cast<char>(data->size() >> 8), static_cast<char>(data->size())};
    out.write(count, 2);
  }
  out.write(reinterpret_cast<const char*>(data->data()),
            static_cast<std::streamsize>(data->size()));
  if (!out.flush()) {
    std::fprintf(stderr, "iconenc: cannot write %s\n", paths[1]);
    return 1;
  }
  std::printf("%zu bytes (raw record: %zu)\n", data->size(), picture.size());
  return 0;
}
