// fontconv: builds the program's bitmap fonts from fonts that Debian packages install, so that no
// third-party glyph data lives in the repository.
//
//   fontconv MAINFONT.FNT TEXTFONT.cpp
//
// MAINFONT.FNT: six records of 223 glyphs (codes 32..254) of 20 row bytes, bit 0 the leftmost
// pixel. TEXTFONT.cpp: the 8 x 14 text-mode font, 256 glyphs of 14 row bytes, bit 7 the leftmost
// pixel, as the VGA character generator holds it.
//
// Exits non-zero with a message when a source font is missing or a glyph does not fit its cell:
// a clipped glyph would be drawn wrong on every screen that uses it.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kFirstCode = 32;
constexpr int kLastCode = 254;
constexpr int kGlyphRows = 20;
constexpr int kRecordBytes = 4460;
static_assert((kLastCode - kFirstCode + 1) * kGlyphRows == kRecordBytes);
constexpr int kTextRows = 14;

// Code page 437 in Unicode; codes 0 and 255 are blank cells.
constexpr std::array<char32_t, 256> kCp437 = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0000,  // F8
};

struct SourceFont {
  const char* name;  // for messages
  const char* path;
  const char* package;  // the Debian package that installs it
  int pixelSize;        // pixels per em; for bitmap fonts the strike's height
};

constexpr SourceFont kEga8{"IBM EGA8", "/usr/share/fonts/pc/Px_IBM_EGA8.ttf", "fonts-pc", 16};
constexpr SourceFont kFixed7x14{"misc-fixed 7x14", "/usr/share/fonts/X11/misc/7x14.pcf.gz",
                                "xfonts-base", 14};
constexpr SourceFont kFixed4x6{"misc-fixed 4x6", "/usr/share/fonts/X11/misc/4x6.pcf.gz",
                               "xfonts-base", 6};
constexpr SourceFont kTerminusBold{
    "Terminus Bold 14", "/usr/share/fonts/X11/misc/ter-u14b_unicode.pcf.gz", "xfonts-terminus", 14};
constexpr SourceFont kCompaqThin{"Compaq Thin 8x14", "/usr/share/fonts/pc/Px_CompaqThin_8x14.ttf",
                                 "fonts-pc-extra", 16};
constexpr SourceFont kVgaSquare{"VGA SquarePx", "/usr/share/fonts/pc/Px_VGA_SquarePx.ttf",
                                "fonts-pc", 24};

// The tiny face is cut from a 6-row font to 5 rows (see SqueezeTinyGlyph).
enum class Shape { kPlain, kTiny, kTall };

struct RecordLayout {
  const SourceFont* font;
  int advance;
  int height;
  Shape shape;
};

// Record n of MAINFONT.FNT; advance and height are those the font opcodes select.
constexpr std::array<RecordLayout, 6> kRecords = {{
    {&kEga8, 8, 14, Shape::kPlain},
    {&kFixed7x14, 7, 14, Shape::kPlain},
    {&kFixed4x6, 5, 5, Shape::kTiny},
    {&kTerminusBold, 8, 14, Shape::kPlain},
    {&kCompaqThin, 8, 14, Shape::kPlain},
    {&kVgaSquare, 9, 20, Shape::kTall},
}};

// A glyph in its cell, top row first; bit k of a row is pixel column k from the left.
using Glyph = std::array<uint16_t, kGlyphRows>;

struct Cell {
  int width;
  int height;
};

enum class Render { kOk, kMissing, kClipped, kError };

struct FreeTypeDeleter {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::unique_ptr<FT_LibraryRec_, FreeTypeDeleter>;
using FacePtr = std::unique_ptr<FT_FaceRec_, FreeTypeDeleter>;

class Face {
 public:
  static std::optional<Face> Open(FT_Library lib, const SourceFont& font) {
    if (!std::filesystem::exists(font.path)) {
      std::fprintf(stderr, "fontconv: %s not found; install the Debian package %s\n", font.path,
                   font.package);
      return std::nullopt;
    }
    FT_Face raw = nullptr;
    if (FT_New_Face(lib, font.path, 0, &raw) != 0) {
      std::fprintf(stderr, "fontconv: FreeType cannot read %s (package %s)\n", font.path,
                   font.package);
      return std::nullopt;
    }
    FacePtr face(raw);
    if (FT_Set_Pixel_Sizes(face.get(), 0, font.pixelSize) != 0) {
      std::fprintf(stderr, "fontconv: %s has no %d-pixel size\n", font.path, font.pixelSize);
      return std::nullopt;
    }
    return Face(font, std::move(face));
  }

  const SourceFont& font() const { return *font_; }
  // Rows from the top of the tallest glyph to the bottom of the deepest descender.
  int Rows() const {
    return static_cast<int>((face_->size->metrics.ascender - face_->size->metrics.descender) >> 6);
  }

  // Renders the code point monochrome with the face's baseline at the same row for every glyph.
  Render Draw(char32_t cp, Cell cell, Glyph& out) const {
    out = {};
    const FT_UInt index = FT_Get_Char_Index(face_.get(), cp);
    if (index == 0) return Render::kMissing;
    if (FT_Load_Glyph(face_.get(), index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
      return Render::kError;
    }
    const FT_GlyphSlot slot = face_->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return Render::kError;
    const int ascender = static_cast<int>(face_->size->metrics.ascender >> 6);
    bool clipped = false;
    for (unsigned r = 0; r < bitmap.rows; ++r) {
      const uint8_t* line = bitmap.buffer + static_cast<long>(r) * bitmap.pitch;
      for (unsigned c = 0; c < bitmap.width; ++c) {
        // FreeType puts the leftmost pixel in the high bit.
        if (((line[c / 8] >> (7 - c % 8)) & 1) == 0) continue;
        const int x = slot->bitmap_left + static_cast<int>(c);
        const int y = ascender - slot->bitmap_top + static_cast<int>(r);
        if (x < 0 || x >= cell.width || y < 0 || y >= cell.height) {
          clipped = true;
        } else {
          out[y] |= static_cast<uint16_t>(1u << x);
        }
      }
    }
    return clipped ? Render::kClipped : Render::kOk;
  }

 private:
  Face(const SourceFont& font, FacePtr face) : font_(&font), face_(std::move(face)) {}
  const SourceFont* font_;
  FacePtr face_;
};

// Our own drawings for what the tiny face lacks; its other glyphs keep to columns 0..2.
struct OwnGlyph {
  char32_t cp;
  std::array<uint16_t, 5> rows;
};
constexpr std::array<OwnGlyph, 1> kOwnTinyGlyphs = {{
    {0x2302, {0b010, 0b101, 0b101, 0b101, 0b111}},  // house
}};

bool DrawOwnTinyGlyph(char32_t cp, Glyph& g) {
  for (const OwnGlyph& own : kOwnTinyGlyphs) {
    if (own.cp != cp) continue;
    g = {};
    for (size_t r = 0; r < own.rows.size(); ++r) g[r] = own.rows[r];
    return true;
  }
  return false;
}

// The 4 x 6 face keeps rows 0..4. A glyph that reaches row 5 but leaves row 0 free (comma,
// underscore, descenders) moves up a row; full-height shapes such as box drawing lose row 5,
// which keeps their lines meeting the neighbouring cells.
void SqueezeTinyGlyph(Glyph& g) {
  if (g[5] != 0 && g[0] == 0) {
    for (int r = 0; r < 5; ++r) g[r] = g[r + 1];
  }
  for (int r = 5; r < kGlyphRows; ++r) g[r] = 0;
}

// The 20-row cell is one row taller than the face: the line-drawing and block codes B3h..DFh
// repeat their last row into it so that vertical lines join the cell below. (A row byte holds
// only 8 columns, so the ninth column of the cell stays blank.)
void ExtendLineGraphics(int code, int faceRows, Glyph& g) {
  if (code >= 0xB3 && code <= 0xDF && faceRows < kGlyphRows) g[faceRows] = g[faceRows - 1];
}

struct Converter {
  FT_Library lib;
  std::vector<Face> faces;  // kept open while converting
  const Face* ega = nullptr;

  const Face* Find(const SourceFont& font) {
    for (const Face& f : faces)
      if (&f.font() == &font) return &f;
    auto face = Face::Open(lib, font);
    if (!face) return nullptr;
    faces.push_back(std::move(*face));
    return &faces.back();
  }
};

// record -1 is the text-mode font.
bool Complain(const char* what, int record, int code, const SourceFont& font) {
  const std::string target =
      record < 0 ? std::string("the text-mode font") : "record " + std::to_string(record);
  std::fprintf(stderr, "fontconv: %s: code %d (U+%04X) of %s for %s\n", what, code,
               static_cast<unsigned>(kCp437[code]), font.name, target.c_str());
  return false;
}

// One MAINFONT record; glyphs missing from the face come from the EGA face when they fit.
bool BuildRecord(Converter& conv, int number, std::vector<uint8_t>& out) {
  const RecordLayout& layout = kRecords[number];
  const Face* face = conv.Find(*layout.font);
  if (face == nullptr) return false;
  const int faceRows = face->Rows();
  // A row byte holds 8 columns, whatever the advance.
  const int columns = layout.advance < 8 ? layout.advance : 8;
  const Cell cell{columns, layout.shape == Shape::kTiny ? faceRows : layout.height};
  std::string borrowed;
  for (int code = kFirstCode; code <= kLastCode; ++code) {
    int source = code;
    // The tiny face is all capitals: its lower-case letters are never drawn.
    if (layout.shape == Shape::kTiny && code >= 'a' && code <= 'z') source = code - 'a' + 'A';
    Glyph g{};
    const Face* from = face;
    Render r = face->Draw(kCp437[source], cell, g);
    if (r == Render::kMissing && layout.shape == Shape::kTiny) {
      if (DrawOwnTinyGlyph(kCp437[source], g)) {
        r = Render::kOk;
        borrowed += " " + std::to_string(code);
      }
    } else if (r == Render::kMissing) {
      from = conv.ega;
      r = from->Draw(kCp437[source], cell, g);
      if (r == Render::kOk) borrowed += " " + std::to_string(code);
    }
    if (r == Render::kMissing && kCp437[source] == 0) r = Render::kOk;  // blank by design
    if (r == Render::kMissing) return Complain("glyph missing", number, code, face->font());
    if (r == Render::kClipped)
      return Complain("glyph does not fit its cell", number, code, from->font());
    if (r == Render::kError) return Complain("FreeType cannot render", number, code, from->font());
    if (layout.shape == Shape::kTiny) SqueezeTinyGlyph(g);
    if (layout.shape == Shape::kTall) ExtendLineGraphics(code, faceRows, g);
    for (int row = 0; row < kGlyphRows; ++row) {
      if (row >= layout.height || (g[row] >> columns) != 0) {
        if (g[row] != 0) return Complain("glyph outside its cell", number, code, face->font());
      }
      out.push_back(static_cast<uint8_t>(g[row]));
    }
  }
  if (!borrowed.empty()) {
    std::printf("fontconv: record %d (%s) lacks codes%s: drawn from %s\n", number,
                layout.font->name, borrowed.c_str(),
                layout.shape == Shape::kTiny ? "fontconv's own glyphs" : kEga8.name);
  }
  return true;
}

bool BuildTextFont(const Face& ega, std::vector<uint8_t>& out) {
  for (int code = 0; code < 256; ++code) {
    Glyph g{};
    if (kCp437[code] != 0) {
      const Render r = ega.Draw(kCp437[code], Cell{8, kTextRows}, g);
      if (r == Render::kMissing) return Complain("glyph missing", -1, code, ega.font());
      if (r != Render::kOk) return Complain("glyph does not fit its cell", -1, code, ega.font());
    }
    for (int row = 0; row < kTextRows; ++row) {
      // The character generator has the leftmost pixel in bit 7.
      uint8_t byte = 0;
      for (int x = 0; x < 8; ++x)
        if (g[row] & (1u << x)) byte |= static_cast<uint8_t>(0x80 >> x);
      out.push_back(byte);
    }
  }
  return true;
}

std::string TextFontSource(const std::vector<uint8_t>& font) {
  std::string s =
      "// Generated at build time by tools/fontconv from IBM EGA8 (Debian package fonts-pc,\n"
      "// CC BY-SA 4.0, see the README). Do not edit.\n"
      "#include <cstdint>\n\n"
      "namespace platform::machine {\n\n"
      "extern const uint8_t kTextFont8x14[256 * 14] = {\n";
  char buf[16];
  for (int code = 0; code < 256; ++code) {
    s += "   ";
    for (int row = 0; row < kTextRows; ++row) {
      std::snprintf(buf, sizeof buf, " 0x%02X,", font[code * kTextRows + row]);
      s += buf;
    }
    std::snprintf(buf, sizeof buf, "  // %02X\n", code);
    s += buf;
  }
  s += "};\n\n}  // namespace platform::machine\n";
  return s;
}

// Writes beside the target and renames, so a failed run never leaves a half-written output that
// the build would take as up to date.
bool WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f.good()) {
      std::fprintf(stderr, "fontconv: cannot write %s\n", temp.c_str());
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::fprintf(stderr, "fontconv: cannot write %s: %s\n", path.c_str(), ec.message().c_str());
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fontconv MAINFONT.FNT TEXTFONT.cpp\n");
    return 2;
  }
  FT_Library raw = nullptr;
  if (FT_Init_FreeType(&raw) != 0) {
    std::fprintf(stderr, "fontconv: FreeType failed to start\n");
    return 1;
  }
  LibraryPtr lib(raw);
  Converter conv{lib.get(), {}, nullptr};
  conv.faces.reserve(kRecords.size());  // Find hands out pointers into the vector
  conv.ega = conv.Find(kEga8);
  if (conv.ega == nullptr) return 1;

  std::vector<uint8_t> mainFont;
  for (int n = 0; n < static_cast<int>(kRecords.size()); ++n) {
    if (!BuildRecord(conv, n, mainFont)) return 1;
  }
  std::vector<uint8_t> textFont;
  if (!BuildTextFont(*conv.ega, textFont)) return 1;
  const std::string source = TextFontSource(textFont);

  if (!WriteFile(argv[1], mainFont.data(), mainFont.size())) return 1;
  if (!WriteFile(argv[2], source.data(), source.size())) return 1;
  return 0;
}
