// GPU memory objects: buffers (with read-back), 2-D textures and timestamp query sets. Each
// carries a label that debuggers and driver messages show, and frees its GL object when dropped
// (on the device's thread). Creation is refused with a one-line reason when the driver runs out
// of memory or a size is out of range.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ov-gpu/device.hpp"

namespace ov::gpu {

// Buffer usages, combinable. OpenGL needs only MapRead to be declared up front; the rest
// documents the role.
enum BufferUsage : std::uint32_t {
  kUsageVertex = 1u << 0,
  kUsageIndex = 1u << 1,
  kUsageUniform = 1u << 2,
  kUsageStorage = 1u << 3,
  kUsageCopySrc = 1u << 4,
  kUsageCopyDst = 1u << 5,
  kUsageMapRead = 1u << 6,
  kUsageQueryResolve = 1u << 7,
};

class Buffer {
 public:
  // A buffer of `size` bytes (at most kMaxBufferSize), filled with `contents` (which may be
  // shorter than the buffer; the rest is zero).
  static std::expected<std::shared_ptr<Buffer>, std::string> create(
      const std::shared_ptr<Device>& device, std::string label, std::uint64_t size,
      std::uint32_t usage, std::span<const std::uint8_t> contents = {});
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Queue write: takes effect before every later submission.
  void write(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
  // The bytes [offset, offset + size), once the work that wrote them has completed (after the
  // mapping callback of a submission, or after any wait that saw it complete).
  std::vector<std::uint8_t> read(std::uint64_t offset, std::uint64_t size) const;

  std::uint32_t id() const { return id_; }
  std::uint64_t size() const { return size_; }
  std::uint32_t usage() const { return usage_; }
  const std::string& label() const { return label_; }

 private:
  Buffer() = default;
  std::shared_ptr<Device> device_;
  std::uint32_t id_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t usage_ = 0;
  std::string label_;
};

enum class TextureFormat { rgba8, depth32f };

class Texture {
 public:
  // A width x height texture of one level; both 1 .. the device's maximum 2-D dimension.
  static std::expected<std::shared_ptr<Texture>, std::string> create(
      const std::shared_ptr<Device>& device, std::string label, std::uint32_t width,
      std::uint32_t height, TextureFormat format);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  std::uint32_t id() const { return id_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  TextureFormat format() const { return format_; }
  const std::string& label() const { return label_; }
  // Bytes per pixel: 4 for both formats.
  static constexpr std::uint32_t kBytesPerPixel = 4;

 private:
  Texture() = default;
  std::shared_ptr<Device> device_;
  std::uint32_t id_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  TextureFormat format_ = TextureFormat::rgba8;
  std::string label_;
};

// `count` 64-bit timestamp queries in nanoseconds. Needs Features::timestamp_query.
class QuerySet {
 public:
  static std::expected<std::shared_ptr<QuerySet>, std::string> create(
      const std::shared_ptr<Device>& device, std::string label, std::uint32_t count);
  ~QuerySet();
  QuerySet(const QuerySet&) = delete;
  QuerySet& operator=(const QuerySet&) = delete;

  std::uint32_t count() const { return static_cast<std::uint32_t>(ids_.size()); }
  std::uint32_t id(std::uint32_t index) const { return ids_.at(index); }
  const std::string& label() const { return label_; }

 private:
  QuerySet() = default;
  std::shared_ptr<Device> device_;
  std::vector<std::uint32_t> ids_;
  std::string label_;
};

}  // namespace ov::gpu
