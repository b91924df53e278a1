// Output buffering for the committed writers: bytes are collected in one 1 MiB buffer and written
// to the temporary file whenever it fills.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <vector>

#include "ov-production/files/committed_file.hpp"

namespace ov::production {

static_assert(std::endian::native == std::endian::little, "numbers are stored little-endian");

class BufferedOutput {
 public:
  static constexpr std::size_t kBufferBytes = 1 << 20;

  // `expected_bytes`: what the file will hold, when known; a small file's buffer is no larger
  // than the file, so a run of small sidecars does not map and unmap a mebibyte for each.
  explicit BufferedOutput(const CommittedTemp& file, std::uint64_t expected_bytes = kBufferBytes)
      : file_(file) {
    buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected_bytes, kBufferBytes)));
  }

  std::expected<void, session::SessionError> append(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > kBufferBytes)
      if (auto flushed = flush_full(); !flushed) return flushed;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // Appends many bytes, flushing each time the buffer is full: the writes fall where appending
  // the same bytes a number at a time would make them.
  std::expected<void, session::SessionError> append_run(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      if (buffer_.size() >= kBufferBytes)
        if (auto flushed = flush_full(); !flushed) return flushed;
      const std::size_t take = std::min(bytes.size(), kBufferBytes - buffer_.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
    }
    return {};
  }
  // Appends numbers as their little-endian bytes, one after another.
  template <class T>
  std::expected<void, session::SessionError> append_values(std::span<const T> values) {
    return append_run(
        std::span(reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()));
  }
  // Appends a number as its little-endian bytes.
  template <class T>
  std::expected<void, session::SessionError> append_value(T value) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return append(bytes);
  }
  std::expected<void, session::SessionError> flush() {
    auto written = file_.write_all(buffer_);
    in_file_ += buffer_.size();
    buffer_.clear();
    if (written && digest_ != nullptr) digest_->written(in_file_);
    return written;
  }
  // Tells `digest` how far the file is written after every write, so it reads back behind them.
  void follow(TrailingDigest* digest) { digest_ = digest; }

 private:
  // Disk writes of a large file are started every this many bytes, so the flush to the device at
  // its end waits for the last of them only.
  static constexpr std::uint64_t kWritebackStep = 8 << 20;

  std::expected<void, session::SessionError> flush_full() {
    auto written = flush();
    if (written && in_file_ - written_back_ >= kWritebackStep) {
      // Only a hint: a refusal leaves the whole writeback to the flush.
      (void)::sync_file_range(file_.fd(), static_cast<off_t>(written_back_),
                              static_cast<off_t>(in_file_ - written_back_), SYNC_FILE_RANGE_WRITE);
      written_back_ = in_file_;
    }
    return written;
  }

  const CommittedTemp& file_;
  TrailingDigest* digest_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t in_file_ = 0;
  std::uint64_t written_back_ = 0;
};

}  // namespace ov::production
