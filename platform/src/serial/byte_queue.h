// A first-in first-out byte buffer for the lines: appended at the back, taken
// from the front, with the taken space reclaimed in bulk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::serial {

class ByteQueue {
 public:
  size_t Size() const { return bytes_.size() - head_; }
  bool Empty() const { return Size() == 0; }
  const uint8_t* Front() const { return bytes_.data() + head_; }

  void Append(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
  void Push(uint8_t b) { bytes_.push_back(b); }
  void AppendRepeat(uint8_t b, size_t count) { bytes_.insert(bytes_.end(), count, b); }

  // Copies up to max bytes out of the front and removes them.
  size_t Take(uint8_t* out, size_t max) {
    const size_t n = std::min(max, Size());
    if (n != 0) std::memcpy(out, Front(), n);
    Drop(n);
    return n;
  }

  void Drop(size_t n) {
    head_ += std::min(n, Size());
    if (head_ == bytes_.size()) {
      bytes_.clear();
      head_ = 0;
    } else if (head_ >= 4096 && head_ * 2 >= bytes_.size()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

  void Clear() {
    bytes_.clear();
    head_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
};

}  // namespace platform::serial
