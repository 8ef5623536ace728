// The icon download's compressed form.
//
// Every code starts with the bits 11; up to five body bits follow, read one at
// a time and stopping before a bit that starts the next code's 11. A short
// code is therefore only itself when the next code follows it: a sender ends
// its stream with 11 after the 900th pixel.
//
// The receiver keeps its bit string topped up to at least 100 bits before each
// code, more than a code and its count can use, so reading straight from the
// byte stream with a cursor sees the same bits.
#include "graphics/icon_codec.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace graphics {
namespace {

enum class CodeKind : uint8_t { Repeat, Symbol, Run8, Run4 };

struct Code {
  CodeKind kind = CodeKind::Repeat;  // a five-bit body in no row: the last value again
  uint8_t symbol = 0;
};

struct CodeRow {
  std::string_view body;  // the bits after the leading 11
  Code code;
};

constexpr CodeRow kCodeRows[] = {
    {"", {CodeKind::Symbol, 0}},       {"0", {CodeKind::Symbol, 1}},
    {"10", {CodeKind::Symbol, 2}},     {"00", {CodeKind::Symbol, 3}},
    {"100", {CodeKind::Symbol, 4}},    {"000", {CodeKind::Symbol, 5}},
    {"010", {CodeKind::Symbol, 6}},    {"1000", {CodeKind::Symbol, 7}},
    {"1010", {CodeKind::Symbol, 8}},   {"0000", {CodeKind::Symbol, 9}},
    {"0010", {CodeKind::Symbol, 10}},  {"0100", {CodeKind::Symbol, 11}},
    {"10000", {CodeKind::Symbol, 12}}, {"10010", {CodeKind::Symbol, 13}},
    {"10100", {CodeKind::Symbol, 14}}, {"00000", {CodeKind::Symbol, 15}},
    {"00010", {CodeKind::Symbol, 16}}, {"00100", {CodeKind::Run8, 0}},
    {"01000", {CodeKind::Run4, 0}},
};

constexpr int kMaxBody = 5;
constexpr uint8_t kRun8Body = 0b00100;
constexpr uint8_t kRun4Body = 0b01000;

// Bodies of length len (0..5) with value v sit at (1 << len) - 1 + v.
constexpr int BodyIndex(int len, unsigned value) {
  return (1 << len) - 1 + static_cast<int>(value);
}

constexpr std::array<Code, BodyIndex(kMaxBody + 1, 0)> MakeCodeTable() {
  std::array<Code, BodyIndex(kMaxBody + 1, 0)> table{};
  for (const CodeRow& row : kCodeRows) {
    unsigned value = 0;
    for (char bit : row.body) value = value << 1 | (bit == '1');
    table[BodyIndex(static_cast<int>(row.body.size()), value)] = row.code;
  }
  return table;
}

constexpr auto kCodeTable = MakeCodeTable();

// Bits of the data from its 18th byte on, most significant bit first; past the
// end of the data every bit is 0.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
  unsigned Peek(size_t ahead) const {
    const size_t bit = pos_ + ahead;
    const size_t byte = kIconSymbols + bit / 8;
    return byte < data_.size() ? data_[byte] >> (7 - bit % 8) & 1u : 0u;
  }
  unsigned Take(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | Peek(i);
    pos_ += static_cast<size_t>(count);
    return value;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

Code ReadCode(BitReader& bits) {
  bits.Take(2);  // the leading pair; only its first bit is looked at, by the caller
  unsigned body = 0;
  int len = 0;
  while (len < kMaxBody && !(bits.Peek(0) && bits.Peek(1))) {
    body = body << 1 | bits.Take(1);
    ++len;
  }
  return kCodeTable[BodyIndex(len, body)];
}

}  // namespace

void DecodeIcon(std::span<const uint8_t> data, IconPicture& picture) {
  std::array<uint8_t, kIconSymbols> table{};
  for (int j = 0; j < kIconSymbols; ++j)
    table[j] = static_cast<size_t>(j) < data.size() ? data[j] : 0;
  BitReader bits(data);
  uint8_t last = table[0];  // the value that runs repeat
  int pos = 1;              // output position, 1..900
  while (bits.Peek(0)) {
    const Code code = ReadCode(bits);
    switch (code.kind) {
      case CodeKind::Symbol:
        last = table[code.symbol];
        picture[pos - 1] = last;
        break;
      case CodeKind::Repeat:
        picture[pos - 1] = last;
        break;
      case CodeKind::Run8:
      case CodeKind::Run4: {
        const int count = static_cast<int>(bits.Take(code.kind == CodeKind::Run8 ? 8 : 4));
        if (code.kind == CodeKind::Run4 && count == 0) {
          last = 0;
          picture[pos - 1] = 0;
          break;
        }
        // A run totals count pixels with the one before it. Counts 0 and 1
        // add none; the position stays (the receiver would step back).
        if (count < 2) continue;
        // A run that would pass the 900th pixel stops there.
        const int end = std::min(pos + count - 2, kIconBytes);
        std::fill(picture.begin() + (pos - 1), picture.begin() + end, last);
        pos = end;
        break;
      }
    }
    if (pos == kIconBytes) break;  // the picture is complete
    ++pos;
  }
}

// ---- Encoder ----------------------------------------------------------------
namespace {

constexpr std::array<std::string_view, kIconSymbols> SymbolBodies() {
  std::array<std::string_view, kIconSymbols> bodies{};
  for (const CodeRow& row : kCodeRows)
    if (row.code.kind == CodeKind::Symbol) bodies[row.code.symbol] = row.body;
  return bodies;
}
constexpr auto kSymbolBodies = SymbolBodies();

constexpr int kRun4Bits = 2 + kMaxBody + 4;
constexpr int kRun8Bits = 2 + kMaxBody + 8;
constexpr int kRun4Max = 14;   // pixels added: count - 1, count 2..15
constexpr int kRun8Max = 254;  // count 2..255
constexpr int kShortestCode = 2, kLongestCode = 2 + kMaxBody;

int CodeBits(int symbol) {
  return 2 + static_cast<int>(kSymbolBodies[symbol].size());
}

// How to add k more pixels of the last value most cheaply, for each length of
// the value's own code (2..7 bits): per k, the bits and the first step.
struct RepeatPlan {
  enum Step : uint8_t { None, Symbol, Run4, Run8 };
  struct Entry {
    int bits = 0;
    Step step = None;
    int added = 0;
  };
  std::array<std::array<Entry, kIconBytes + 1>, kLongestCode + 1> byCodeBits{};
};

const RepeatPlan& Plan() {
  static const RepeatPlan plan = [] {
    RepeatPlan p;
    for (int codeBits = kShortestCode; codeBits <= kLongestCode; ++codeBits) {
      auto& e = p.byCodeBits[codeBits];
      for (int k = 1; k <= kIconBytes; ++k) {
        RepeatPlan::Entry best{e[k - 1].bits + codeBits, RepeatPlan::Symbol, 1};
        for (int j = 1; j <= std::min(k, kRun8Max); ++j) {
          if (j <= kRun4Max && e[k - j].bits + kRun4Bits < best.bits)
            best = {e[k - j].bits + kRun4Bits, RepeatPlan::Run4, j};
          if (e[k - j].bits + kRun8Bits < best.bits)
            best = {e[k - j].bits + kRun8Bits, RepeatPlan::Run8, j};
        }
        e[k] = best;
      }
    }
    return p;
  }();
  return plan;
}

struct Stretch {
  uint8_t value;
  int length;
};

// Minimum-cost assignment of rows to distinct columns (rows <= columns), the
// Hungarian method; returns the column of each row.
std::vector<int> Assign(const std::vector<std::vector<int>>& cost) {
  const int n = static_cast<int>(cost.size());
  const int m = kIconSymbols;
  constexpr int kInf = std::numeric_limits<int>::max() / 4;
  std::vector<int> u(n + 1), v(m + 1), match(m + 1), way(m + 1);
  for (int i = 1; i <= n; ++i) {
    match[0] = i;
    int j0 = 0;
    std::vector<int> minv(m + 1, kInf);
    std::vector<bool> used(m + 1, false);
    do {
      used[j0] = true;
      const int i0 = match[j0];
      int delta = kInf, j1 = 0;
      for (int j = 1; j <= m; ++j) {
        if (used[j]) continue;
        const int cur = cost[i0 - 1][j - 1] - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      for (int j = 0; j <= m; ++j) {
        if (used[j]) {
          u[match[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (match[j0] != 0);
    do {
      const int j1 = way[j0];
      match[j0] = match[j1];
      j0 = j1;
    } while (j0);
  }
  std::vector<int> column(n);
  for (int j = 1; j <= m; ++j)
    if (match[j]) column[match[j] - 1] = j - 1;
  return column;
}

class BitWriter {
 public:
  void Put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bit_ == 0) out_.push_back(0);
      if (value >> i & 1u) out_.back() |= static_cast<uint8_t>(0x80 >> bit_);
      bit_ = (bit_ + 1) % 8;
    }
  }
  void PutBody(std::string_view body) {
    for (char c : body) Put(c == '1', 1);
  }
  std::vector<uint8_t>& Bytes() { return out_; }

 private:
  std::vector<uint8_t> out_;
  int bit_ = 0;
};

}  // namespace

std::optional<std::vector<uint8_t>> EncodeIcon(const IconPicture& picture) {
  std::vector<Stretch> stretches;
  for (uint8_t value : picture) {
    if (!stretches.empty() && stretches.back().value == value)
      ++stretches.back().length;
    else
      stretches.push_back({value, 1});
  }
  std::vector<uint8_t> values;
  std::array<int, 256> rowOf{};  // the row of each value in the cost matrix
  for (const Stretch& s : stretches)
    if (std::find(values.begin(), values.end(), s.value) == values.end()) {
      rowOf[s.value] = static_cast<int>(values.size());
      values.push_back(s.value);
    }
  if (values.size() > static_cast<size_t>(kIconSymbols)) return std::nullopt;

  const RepeatPlan& plan = Plan();
  // Bits each value costs in each table entry. The decoder starts with entry
  // 0 as the last value, so a picture that begins with entry 0's value can
  // open with a run.
  std::vector<std::vector<int>> cost(values.size(), std::vector<int>(kIconSymbols, 0));
  for (size_t i = 0; i < stretches.size(); ++i) {
    const Stretch& s = stretches[i];
    for (int symbol = 0; symbol < kIconSymbols; ++symbol) {
      const int bits = CodeBits(symbol);
      const auto& repeat = plan.byCodeBits[bits];
      cost[rowOf[s.value]][symbol] +=
          i == 0 && symbol == 0 ? repeat[s.length].bits : bits + repeat[s.length - 1].bits;
    }
  }
  const std::vector<int> symbolOf = Assign(cost);

  std::vector<uint8_t> table(kIconSymbols, 0);
  for (size_t row = 0; row < values.size(); ++row) table[symbolOf[row]] = values[row];

  BitWriter out;
  for (uint8_t value : table) out.Put(value, 8);
  for (size_t i = 0; i < stretches.size(); ++i) {
    const Stretch& s = stretches[i];
    const int symbol = symbolOf[rowOf[s.value]];
    auto putSymbol = [&] {
      out.Put(0b11, 2);
      out.PutBody(kSymbolBodies[symbol]);
    };
    int left = s.length;
    if (!(i == 0 && symbol == 0)) {
      putSymbol();
      --left;
    }
    const auto& repeat = plan.byCodeBits[CodeBits(symbol)];
    while (left > 0) {
      const RepeatPlan::Entry& step = repeat[left];
      switch (step.step) {
        case RepeatPlan::Symbol:
          putSymbol();
          break;
        case RepeatPlan::Run4:
          out.Put(0b11, 2);
          out.Put(kRun4Body, kMaxBody);
          out.Put(static_cast<unsigned>(step.added + 1), 4);
          break;
        case RepeatPlan::Run8:
          out.Put(0b11, 2);
          out.Put(kRun8Body, kMaxBody);
          out.Put(static_cast<unsigned>(step.added + 1), 8);
          break;
        case RepeatPlan::None:
          break;
      }
      left -= step.added;
    }
  }
  out.Put(0b11, 2);  // ends the last code when it is a short one
  return std::move(out.Bytes());
}

}  // namespace graphics
