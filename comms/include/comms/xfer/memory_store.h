// Files in memory for the engines: for tests, the fuzzer and benchmarks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "comms/xfer/engine.h"

namespace comms::xfer {

// Stands in for the disk: sending walks outgoing in order and reads by offset, while receiving
// opens an entry in received, appends to it and trims or drops it on closing. Each direction holds
// a raw pointer into its container, so reads and writes need a file open, and outgoing must not
// grow while one is being sent.
class MemoryStore : public FileStore {
 public:
  struct File {
    std::string data;
    int64_t mtime = 0;
    bool complete = false;
  };
  // Files to send, in order.
  std::vector<std::pair<std::string, std::string>> outgoing;
  // What was received, by name; kept partial files too (complete false).
  std::map<std::string, File> received;
  bool keepPartial = false;
  bool refuseNames = false;  // every offered file fails to open

  bool NextOutgoing(OutgoingFile& f, bool& cannotOpen) override {
    cannotOpen = false;
    if (next_ >= outgoing.size()) return false;
    sending_ = &outgoing[next_++];
    f.name = sending_->first;
    f.size = sending_->second.size();
    f.mtime = 1000000000;
    return true;
  }
  int64_t ReadOutgoing(uint64_t offset, uint8_t* buf, size_t n) override {
    const std::string& d = sending_->second;
    if (offset >= d.size()) return 0;
    // With 10 bytes held, offset 8 and n 1024 give 2 bytes; offset 10 has already returned 0, the
    // end.
    const size_t take = std::min<size_t>(n, d.size() - offset);
    d.copy(reinterpret_cast<char*>(buf), take, offset);
    return static_cast<int64_t>(take);
  }
  void CloseOutgoing() override { sending_ = nullptr; }

  Decision OpenIncoming(const IncomingFile& f, uint64_t& startAt) override {
    startAt = 0;
    if (refuseNames) return Decision::Fail;
    File& file = received[f.name];
    // Only a shorter, unfinished entry resumes: 300 bytes held of 1000 start at 300. An unknown
    // size stays 0, so that file starts afresh.
    if (f.resumeAsked && !file.complete && file.data.size() < f.size) {
      startAt = file.data.size();
    } else {
      file.data.clear();
    }
    file.complete = false;
    file.mtime = f.mtime;
    writing_ = &file;
    name_ = f.name;
    return Decision::Write;
  }
  bool WriteIncoming(const uint8_t* d, size_t n) override {
    writing_->data.append(reinterpret_cast<const char*>(d), n);
    return true;
  }
  void CloseIncoming(bool complete, uint64_t length) override {
    if (complete) {
      // Cuts block padding: 1024 bytes written for a length of 1000 become 1000.
      writing_->data.resize(length);
      writing_->complete = true;
    } else if (!keepPartial) {
      received.erase(name_);
    }
    writing_ = nullptr;
  }

 private:
  size_t next_ = 0;
  std::pair<std::string, std::string>* sending_ = nullptr;
  File* writing_ = nullptr;
  std::string name_;
};

}  // namespace comms::xfer
