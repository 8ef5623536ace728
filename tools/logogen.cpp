// logogen: draws the start-up logo, TAVOTERM.LGO: a 256 x 256, 16-colour stored bitmap.
//
//   logogen TAVOTERM.LGO [PREVIEW.png]
//
// The picture: the product's name over a night sky, a city on the horizon and a telephone line
// running to a house whose window glows with a terminal screen. Colours are numbers for the logo
// palette the program loads before it shows the logo. The optional preview is the whole start-up
// screen (the logo on light grey at (192, 40)) stretched to the 4:3 monitor, as a person sees it.
//
// The lettering comes from IBM EGA8 (fonts-pc), drawn at the program's own 8 x 14 size and
// scaled up; everything else is drawn here.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 256;
// Where the program puts the logo, for the preview.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 350;
constexpr int kLogoX = 192;
constexpr int kLogoY = 40;

// Colour numbers as the logo palette shows them.
enum Colour : uint8_t {
  kBlack = 0,
  kDarkRed = 1,
  kGreen = 2,
  kOlive = 3,
  kBlue = 4,
  kPurple = 5,
  kTeal = 6,
  kGrey = 7,
  kWhite = 8,
  kRed = 9,
  kLime = 10,
  kYellow = 11,
  kSky = 12,
  kPink = 13,
  kCyan = 14,
  kBrightWhite = 15,
};

// Logo palette: register -> 6-bit EGA value (bits 0-2 blue, green, red at 2/3; 3-5 at 1/3).
constexpr std::array<uint8_t, 16> kLogoPalette = {0,  4,  2,  6,  1, 5,  3,  7,
                                                  63, 36, 18, 54, 9, 45, 27, 63};

struct Rgb {
  uint8_t r, g, b;
};

Rgb EgaToRgb(uint8_t ega) {
  const auto level = [&](int hi, int lo) {
    return static_cast<uint8_t>(((ega >> hi) & 1) * 0xAA + ((ega >> lo) & 1) * 0x55);
  };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

class Canvas {
 public:
  void Set(int x, int y, uint8_t c) {
    if (x >= 0 && x < kSize && y >= 0 && y < kSize) px_[y * kSize + x] = c;
  }
  uint8_t Get(int x, int y) const { return px_[y * kSize + x]; }
  void Fill(int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Set(x, y, c);
  }

 private:
  std::array<uint8_t, kSize * kSize> px_{};
};

// Ordered dithering between two colours: the 4 x 4 Bayer matrix gives 17 steps.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

uint8_t Dither(int x, int y, double t, uint8_t from, uint8_t to) {
  return t * 16.0 > kBayer[y & 3][x & 3] + 0.5 ? to : from;
}

// A small deterministic generator, so every build draws the same logo.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint32_t state_;
};

// The picture lies inside the frame.
constexpr int kInner0 = 7;
constexpr int kInner1 = kSize - 8;
constexpr int kHorizon = 196;  // street level of the city

// Sky from black at the top to purple and a dark-red glow of city light at the horizon.
void DrawSky(Canvas& c) {
  struct Stop {
    int y;
    uint8_t colour;
  };
  constexpr Stop kStops[] = {{kInner0, kBlack}, {70, kBlue}, {150, kPurple}, {kHorizon, kDarkRed}};
  for (int y = kInner0; y <= kHorizon; ++y) {
    size_t i = 0;
    while (i + 2 < std::size(kStops) && y >= kStops[i + 1].y) ++i;
    const double t = static_cast<double>(y - kStops[i].y) / (kStops[i + 1].y - kStops[i].y);
    for (int x = kInner0; x <= kInner1; ++x)
      c.Set(x, y, Dither(x, y, t, kStops[i].colour, kStops[i + 1].colour));
  }
}

// The monitor shows 350 lines on a 4:3 screen: a pixel is 1.37 times taller than wide, so round
// shapes are drawn flattened by this factor.
constexpr double kAspect = 350.0 / 480.0;

bool InEllipse(int x, int y, double cx, double cy, double r) {
  const double dx = (x - cx) / r;
  const double dy = (y - cy) / (r * kAspect);
  return dx * dx + dy * dy <= 1.0;
}

void DrawMoon(Canvas& c) {
  const double cx = 206, cy = 86, r = 15;
  for (int y = 60; y < 112; ++y)
    for (int x = 180; x < 232; ++x)
      if (InEllipse(x, y, cx, cy, r) && !InEllipse(x, y, cx + 7, cy - 3, r - 1)) {
        c.Set(x, y, kYellow);
      }
}

void DrawStars(Canvas& c, const std::vector<bool>& keepOut) {
  Random rnd(1989);
  for (int i = 0; i < 70; ++i) {
    const int x = kInner0 + 2 + rnd.Below(kInner1 - kInner0 - 4);
    const int y = kInner0 + 2 + rnd.Below(120);
    if (keepOut[y * kSize + x]) continue;
    const uint8_t colour = rnd.Below(4) == 0 ? kYellow : kBrightWhite;
    c.Set(x, y, colour);
    if (rnd.Below(6) == 0) {  // a twinkle
      c.Set(x - 1, y, kGrey);
      c.Set(x + 1, y, kGrey);
      c.Set(x, y - 1, kGrey);
      c.Set(x, y + 1, kGrey);
    }
  }
}

struct Building {
  int x0, x1, top;
};

void DrawCity(Canvas& c) {
  // Left to right; the gap near the middle leaves room for the line's sag.
  constexpr Building kBuildings[] = {
      {7, 22, 160},    {20, 34, 146},   {34, 46, 168},   {44, 60, 138},   {60, 72, 156},
      {72, 90, 128},   {90, 100, 162},  {100, 116, 150}, {116, 128, 170}, {128, 146, 136},
      {146, 156, 158}, {156, 172, 120}, {172, 186, 152}, {186, 200, 140}, {200, 214, 164},
      {214, 230, 132}, {230, 240, 154}, {240, 248, 146},
  };
  Random rnd(6502);
  for (const Building& b : kBuildings) {
    c.Fill(b.x0, b.top, b.x1, kHorizon, kBlack);
    for (int y = b.top + 4; y < kHorizon - 3; y += 5) {
      for (int x = b.x0 + 2; x + 1 < b.x1 - 1; x += 4) {
        const int roll = rnd.Below(20);
        const uint8_t lit = roll < 6 ? kYellow : roll < 8 ? kOlive : roll < 9 ? kCyan : kBlack;
        c.Fill(x, y, x + 1, y + 1, lit);
      }
    }
  }
  // The tallest tower carries a mast with a red warning light.
  c.Fill(163, 104, 164, 119, kBlack);
  c.Fill(162, 101, 165, 103, kRed);
  c.Set(161, 102, kDarkRed);
  c.Set(166, 102, kDarkRed);
}

// A hill in the foreground, dithered from green at its crest to black.
void DrawHill(Canvas& c) {
  c.Fill(kInner0, kHorizon, kInner1, kInner1, kBlack);  // the streets behind the hill
  for (int x = kInner0; x <= kInner1; ++x) {
    const double crest = 206 + 10.0 * std::sin((x - 30) / 70.0) + 4.0 * std::sin(x / 23.0);
    for (int y = static_cast<int>(crest); y <= kInner1; ++y) {
      const double t = std::min(1.0, (y - crest) / 40.0);
      c.Set(x, y, Dither(x, y, t, kGreen, kBlack));
    }
  }
}

// The house on the hill, where somebody is dialling in.
void DrawHouse(Canvas& c) {
  const int x0 = 170, x1 = 214, wall = 206, ground = 232;
  // Roof: a flattened triangle.
  for (int y = 186; y < wall; ++y) {
    const int half = (y - 186) * 26 / 20;
    for (int x = 192 - half; x <= 192 + half; ++x) c.Set(x, y, y == 186 ? kRed : kDarkRed);
  }
  c.Fill(x0, wall, x1, ground, kOlive);
  for (int y = wall; y <= ground; y += 3) c.Fill(x0, y, x1, y, kDarkRed);  // boards
  c.Fill(202, 190, 205, 199, kDarkRed);                                    // chimney
  // The window glows yellow; inside, a terminal's cyan screen.
  c.Fill(177, 212, 195, 225, kBlack);
  c.Fill(178, 213, 194, 224, kYellow);
  c.Fill(182, 215, 190, 221, kBlack);
  c.Fill(183, 216, 189, 220, kCyan);
  for (int y = 217; y <= 219; y += 2) c.Fill(184, y, 187, y, kTeal);
  c.Fill(185, 222, 187, 222, kBlack);  // the monitor's foot
  // Door.
  c.Fill(200, 214, 208, ground, kBlack);
  c.Fill(201, 215, 207, ground, kDarkRed);
  c.Set(206, 224, kYellow);
}

struct Point {
  double x, y;
};

// A wire hangs as a parabola between two insulators.
void DrawWire(Canvas& c, Point a, Point b, double sag, uint8_t colour, int pulses) {
  const int steps = static_cast<int>(std::abs(b.x - a.x) * 2) + 1;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double x = a.x + (b.x - a.x) * t;
    const double y = a.y + (b.y - a.y) * t + 4 * sag * t * (1 - t);
    c.Set(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), colour);
  }
  // Bits on their way: bright dashes with a fading tail.
  for (int p = 1; p <= pulses; ++p) {
    const double t = static_cast<double>(p) / (pulses + 1);
    for (int k = 0; k < 5; ++k) {
      const double u = t - k * 0.012;
      const double x = a.x + (b.x - a.x) * u;
      const double y = a.y + (b.y - a.y) * u + 4 * sag * u * (1 - u);
      const uint8_t tail = k == 0 ? kBrightWhite : k < 3 ? kCyan : kTeal;
      c.Set(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), tail);
    }
  }
}

void DrawPole(Canvas& c, int x, int top, int bottom, int arm) {
  c.Fill(x - 1, top, x + 1, bottom, kOlive);
  c.Fill(x + 1, top, x + 1, bottom, kDarkRed);  // the side away from the moon
  c.Fill(x - arm, top + 3, x + arm, top + 4, kOlive);
  for (int dx = -arm + 1; dx <= arm - 1; dx += arm - 1) c.Set(x + dx, top + 2, kBrightWhite);
}

void DrawTelephoneLine(Canvas& c) {
  // A pole on the left, one on the hill and the house's gable take the line across the picture.
  DrawPole(c, 26, 116, 222, 9);
  DrawPole(c, 120, 150, 214, 7);
  const Point left[3] = {{18, 118}, {26, 118}, {34, 118}};
  const Point middle[3] = {{114, 152}, {120, 152}, {126, 152}};
  // Moonlight catches the wires, so they show against the sky and the dark buildings alike.
  DrawWire(c, {kInner0, 104}, left[0], 3, kGrey, 0);
  DrawWire(c, {kInner0, 110}, left[2], 3, kGrey, 0);
  for (int i = 0; i < 3; ++i) {
    DrawWire(c, left[i], middle[i], 14 + 2 * i, kGrey, i == 1 ? 3 : 0);
  }
  DrawWire(c, middle[1], {176, 200}, 6, kGrey, 1);
}

// The name, in the program's own 8 x 14 face, scaled up with an outline and a shadow.
class Lettering {
 public:
  bool Load(const char* path, int pixels) {
    if (FT_Init_FreeType(&lib_) != 0) return false;
    if (FT_New_Face(lib_, path, 0, &face_) != 0) return false;
    return FT_Set_Pixel_Sizes(face_, 0, pixels) == 0;
  }
  ~Lettering() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }

  // A mask of the text at 1:1; width and height in pixels of the face.
  bool Render(const std::string& text, std::vector<bool>& mask, int& width, int& height) {
    const int ascender = static_cast<int>(face_->size->metrics.ascender >> 6);
    height =
        static_cast<int>((face_->size->metrics.ascender - face_->size->metrics.descender) >> 6);
    width = 0;
    for (char ch : text) {
      if (FT_Load_Char(face_, static_cast<unsigned char>(ch), FT_LOAD_DEFAULT) != 0) return false;
      width += static_cast<int>(face_->glyph->advance.x >> 6);
    }
    mask.assign(static_cast<size_t>(width * height), false);
    int pen = 0;
    for (char ch : text) {
      if (FT_Load_Char(face_, static_cast<unsigned char>(ch),
                       FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
        return false;
      }
      const FT_GlyphSlot g = face_->glyph;
      for (unsigned r = 0; r < g->bitmap.rows; ++r) {
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          if (((g->bitmap.buffer[r * g->bitmap.pitch + col / 8] >> (7 - col % 8)) & 1) == 0)
            continue;
          const int x = pen + g->bitmap_left + static_cast<int>(col);
          const int y = ascender - g->bitmap_top + static_cast<int>(r);
          if (x >= 0 && x < width && y >= 0 && y < height) mask[y * width + x] = true;
        }
      }
      pen += static_cast<int>(g->advance.x >> 6);
    }
    return true;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

struct TextStyle {
  int scaleX, scaleY;
  std::vector<uint8_t> bands;  // fill colour by band, top to bottom of the lettering
  uint8_t outline;
  uint8_t shadow;
  int shadowOffset;
};

// Paints a 1:1 mask at (x, y), scaled; returns the painted area for keeping stars off it.
void PaintText(Canvas& c, std::vector<bool>& keepOut, const std::vector<bool>& mask, int w, int h,
               int x0, int y0, const TextStyle& st) {
  const int sw = w * st.scaleX, sh = h * st.scaleY;
  std::vector<bool> big(static_cast<size_t>(sw * sh));
  int top = sh, bottom = -1;
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      if (mask[(y / st.scaleY) * w + x / st.scaleX]) {
        big[y * sw + x] = true;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  const auto at = [&](int x, int y) {
    return x >= 0 && x < sw && y >= 0 && y < sh && big[y * sw + x];
  };
  const int o = st.shadowOffset;
  for (int y = -2; y < sh + o + 2; ++y) {
    for (int x = -2; x < sw + o + 2; ++x) {
      const int px = x0 + x, py = y0 + y;
      if (px < 0 || px >= kSize || py < 0 || py >= kSize) continue;
      if (at(x, y)) {
        const int band = (y - top) * static_cast<int>(st.bands.size()) / (bottom - top + 1);
        c.Set(px, py, st.bands[band]);
      } else if (at(x - 1, y) || at(x + 1, y) || at(x, y - 1) || at(x, y + 1) || at(x - 1, y - 1) ||
                 at(x + 1, y + 1) || at(x - 1, y + 1) || at(x + 1, y - 1)) {
        c.Set(px, py, st.outline);
      } else if (o > 0 && (at(x - o, y - o) || at(x - o + 1, y - o) || at(x - o, y - o + 1))) {
        c.Set(px, py, st.shadow);
      } else {
        continue;
      }
      keepOut[py * kSize + px] = true;
    }
  }
}

// Raised panel around the picture, the picture set in: the look of the program's own panels.
void DrawFrame(Canvas& c) {
  for (int i = 0; i < kSize; ++i) {
    c.Set(i, 0, kBlack);
    c.Set(i, kSize - 1, kBlack);
    c.Set(0, i, kBlack);
    c.Set(kSize - 1, i, kBlack);
  }
  c.Fill(1, 1, kSize - 2, 6, kGrey);
  c.Fill(1, kSize - 7, kSize - 2, kSize - 2, kGrey);
  c.Fill(1, 1, 6, kSize - 2, kGrey);
  c.Fill(kSize - 7, 1, kSize - 2, kSize - 2, kGrey);
  for (int i = 1; i < kSize - 1; ++i) {
    for (int w = 1; w <= 2; ++w) {
      c.Set(i, w, kBrightWhite);  // lit from the top left
      c.Set(w, i, kBrightWhite);
      c.Set(kSize - 1 - w, i, kBlue);
      c.Set(i, kSize - 1 - w, kBlue);
    }
  }
  for (int i = 6; i < kSize - 6; ++i) {
    c.Set(i, 6, kBlue);  // the picture is set in
    c.Set(6, i, kBlue);
    c.Set(kSize - 7, i, kBrightWhite);
    c.Set(i, kSize - 7, kBrightWhite);
  }
}

constexpr const char* kLetteringFont = "/usr/share/fonts/pc/Px_IBM_EGA8.ttf";
constexpr const char* kLetteringPackage = "fonts-pc";

bool DrawLogo(Canvas& c) {
  Lettering font;
  if (!std::filesystem::exists(kLetteringFont)) {
    std::fprintf(stderr, "logogen: %s not found; install the Debian package %s\n", kLetteringFont,
                 kLetteringPackage);
    return false;
  }
  if (!font.Load(kLetteringFont, 16)) {
    std::fprintf(stderr, "logogen: FreeType cannot read %s\n", kLetteringFont);
    return false;
  }
  std::vector<bool> keepOut(kSize * kSize);
  DrawSky(c);

  std::vector<bool> mask;
  int w = 0, h = 0;
  if (!font.Render("TAVO-TERM", mask, w, h)) return false;
  const TextStyle title{3,      3,        {kBrightWhite, kYellow, kYellow, kYellow, kOlive, kRed},
                        kBlack, kDarkRed, 3};
  PaintText(c, keepOut, mask, w, h, (kSize - w * 3) / 2, 10, title);

  if (!font.Render("BULLETIN BOARD TERMINAL", mask, w, h)) return false;
  const TextStyle tagline{1, 1, {kCyan}, kBlack, kBlack, 0};
  PaintText(c, keepOut, mask, w, h, (kSize - w) / 2, 56, tagline);

  for (int y = 58; y < 116; ++y)
    for (int x = 184; x < 232; ++x) keepOut[y * kSize + x] = true;  // the moon's place
  DrawStars(c, keepOut);
  DrawMoon(c);
  DrawCity(c);
  DrawHill(c);
  DrawHouse(c);
  DrawTelephoneLine(c);
  DrawFrame(c);
  return true;
}

// Stored-bitmap layout: width - 1 and height - 1 as little-endian words, then each row as four
// planes (3, 2, 1, 0) of bit 7 = leftmost pixel, then two spare bytes.
std::vector<uint8_t> StoredBitmap(const Canvas& c) {
  std::vector<uint8_t> out = {(kSize - 1) & 0xFF, (kSize - 1) >> 8, (kSize - 1) & 0xFF,
                              (kSize - 1) >> 8};
  for (int y = 0; y < kSize; ++y) {
    for (int plane = 3; plane >= 0; --plane) {
      for (int byte = 0; byte < kSize / 8; ++byte) {
        uint8_t bits = 0;
        for (int k = 0; k < 8; ++k)
          if ((c.Get(byte * 8 + k, y) >> plane) & 1) bits |= static_cast<uint8_t>(0x80 >> k);
        out.push_back(bits);
      }
    }
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f.good()) {
      std::fprintf(stderr, "logogen: cannot write %s\n", temp.c_str());
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::fprintf(stderr, "logogen: cannot write %s: %s\n", path.c_str(), ec.message().c_str());
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

// libpng reports errors by longjmp: nothing here needs unwinding.
bool WritePng(FILE* f, const uint8_t* rgb, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The start-up screen as the monitor shows it: 640 x 350 stretched to 640 x 480.
bool WritePreview(const char* path, const Canvas& c) {
  constexpr int kOutHeight = 480;
  std::vector<uint8_t> rgb(static_cast<size_t>(kScreenWidth) * kOutHeight * 3);
  for (int oy = 0; oy < kOutHeight; ++oy) {
    const int y = oy * kScreenHeight / kOutHeight;
    for (int x = 0; x < kScreenWidth; ++x) {
      uint8_t colour = kGrey;
      if (x >= kLogoX && x < kLogoX + kSize && y >= kLogoY && y < kLogoY + kSize) {
        colour = c.Get(x - kLogoX, y - kLogoY);
      }
      const Rgb p = EgaToRgb(kLogoPalette[colour]);
      uint8_t* o = &rgb[(static_cast<size_t>(oy) * kScreenWidth + x) * 3];
      o[0] = p.r;
      o[1] = p.g;
      o[2] = p.b;
    }
  }
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "logogen: cannot write %s\n", path);
    return false;
  }
  const bool ok = WritePng(f, rgb.data(), kScreenWidth, kOutHeight);
  std::fclose(f);
  if (!ok) std::fprintf(stderr, "logogen: libpng failed writing %s\n", path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: logogen TAVOTERM.LGO [PREVIEW.png]\n");
    return 2;
  }
  auto canvas = std::make_unique<Canvas>();
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) canvas->Set(x, y, kGrey);
  if (!DrawLogo(*canvas)) return 1;
  if (!WriteFile(argv[1], StoredBitmap(*canvas))) return 1;
  if (argc == 3 && !WritePreview(argv[2], *canvas)) return 1;
  return 0;
}
