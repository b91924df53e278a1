/*
 * Allocates buffers, textures and timestamp query sets through OpenGL calls that name their object
 * directly, so nothing has to be bound first. Each create function checks its limits or the device
 * feature, then fills an object already held by a shared_ptr, so an early return on a GL error
 * also runs the destructor and frees the name. Creation failures come back as text, while the
 * ranges of buffer reads and writes are checked with core::require. The destructors delete GL
 * names only while a context is current.
 */
#include "ov-gpu/resources.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gl.hpp"
#include "ov-core/stop.hpp"

namespace ov::gpu {

namespace {

// The length is passed explicitly, so the text needs no terminator. It is cut to 255 bytes because
// GL rejects a label that reaches its maximum length, which may be as small as 256.
void label_object(GLenum kind, GLuint id, const std::string& label) {
  glObjectLabel(kind, id, static_cast<GLsizei>(std::min<std::size_t>(label.size(), 255)),
                label.data());
}

}  // namespace

std::expected<std::shared_ptr<Buffer>, std::string> Buffer::create(
    const std::shared_ptr<Device>& device, std::string label, std::uint64_t size,
    std::uint32_t usage, std::span<const std::uint8_t> contents) {
  if (size > kMaxBufferSize || contents.size() > size) {
    return std::unexpected(
        fmt::format("GPU buffer {} of {} bytes exceeds the device limit", label, size));
  }
  std::shared_ptr<Buffer> buffer(new Buffer());
  buffer->device_ = device;
  buffer->size_ = size;
  buffer->usage_ = usage;
  buffer->label_ = std::move(label);
  // The result is dropped: an error left by earlier calls must not be blamed on this allocation by
  // the check below.
  detail::take_gl_error();
  glCreateBuffers(1, &buffer->id_);
  // GL refuses empty storage; an empty buffer still gets a few bytes nobody reads.
  const auto storage = static_cast<GLsizeiptr>(std::max<std::uint64_t>(size, 4));
  // Immutable storage fixes its permitted uses here: without GL_DYNAMIC_STORAGE_BIT,
  // glNamedBufferSubData would fail both below and in write. The usage value is only stored and
  // does not affect these flags.
  const GLbitfield flags = GL_DYNAMIC_STORAGE_BIT | GL_MAP_READ_BIT;
  glNamedBufferStorage(buffer->id_, storage, nullptr, flags);
  if (std::string error = detail::take_gl_error(); !error.empty()) {
    return std::unexpected(
        fmt::format("GPU buffer {} of {} bytes: {}", buffer->label_, size, error));
  }
  if (!contents.empty()) {
    glNamedBufferSubData(buffer->id_, 0, static_cast<GLsizeiptr>(contents.size()), contents.data());
  }
  // Fresh storage has undefined contents, so the tail is zeroed. One-byte texels let the cleared
  // range start at any offset: 16 bytes created from 8 are cleared from 8 to 15.
  if (contents.size() < size) {
    const std::uint32_t zero = 0;
    glClearNamedBufferSubData(buffer->id_, GL_R8UI, static_cast<GLintptr>(contents.size()),
                              static_cast<GLsizeiptr>(size - contents.size()), GL_RED_INTEGER,
                              GL_UNSIGNED_BYTE, &zero);
  }
  label_object(GL_BUFFER, buffer->id_, buffer->label_);
  return buffer;
}

Buffer::~Buffer() {
  if (id_ != 0 && detail::context_current()) glDeleteBuffers(1, &id_);
}

void Buffer::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
  // Testing offset first keeps size_ - offset from wrapping, and subtracting avoids the overflow
  // that offset + size could hit. With size_ 16 and offset 8, up to 8 bytes pass.
  core::require(offset <= size_ && bytes.size() <= size_ - offset, "GPU buffer write in range");
  if (bytes.empty()) return;
  glNamedBufferSubData(id_, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes.size()),
                       bytes.data());
}

std::vector<std::uint8_t> Buffer::read(std::uint64_t offset, std::uint64_t size) const {
  core::require(offset <= size_ && size <= size_ - offset, "GPU buffer read in range");
  std::vector<std::uint8_t> bytes(size);
  if (size != 0) {
    glGetNamedBufferSubData(id_, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size),
                            bytes.data());
  }
  return bytes;
}

std::expected<std::shared_ptr<Texture>, std::string> Texture::create(
    const std::shared_ptr<Device>& device, std::string label, std::uint32_t width,
    std::uint32_t height, TextureFormat format) {
  const std::uint32_t limit = device->limits().max_texture_dimension_2d;
  if (width == 0 || height == 0 || width > limit || height > limit) {
    return std::unexpected(
        fmt::format("GPU texture {} of {} x {} exceeds the device limit", label, width, height));
  }
  std::shared_ptr<Texture> texture(new Texture());
  texture->device_ = device;
  texture->width_ = width;
  texture->height_ = height;
  texture->format_ = format;
  texture->label_ = std::move(label);
  detail::take_gl_error();
  glCreateTextures(GL_TEXTURE_2D, 1, &texture->id_);
  glTextureStorage2D(texture->id_, 1,
                     format == TextureFormat::rgba8 ? GL_RGBA8 : GL_DEPTH_COMPONENT32F,
                     static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glTextureParameteri(texture->id_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(texture->id_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  if (std::string error = detail::take_gl_error(); !error.empty()) {
    return std::unexpected(fmt::format("GPU texture {}: {}", texture->label_, error));
  }
  label_object(GL_TEXTURE, texture->id_, texture->label_);
  return texture;
}

Texture::~Texture() {
  if (id_ != 0 && detail::context_current()) glDeleteTextures(1, &id_);
}

std::expected<std::shared_ptr<QuerySet>, std::string> QuerySet::create(
    const std::shared_ptr<Device>& device, std::string label, std::uint32_t count) {
  if (!device->features().timestamp_query) {
    return std::unexpected(std::string("GPU timestamp queries unsupported"));
  }
  std::shared_ptr<QuerySet> set(new QuerySet());
  set->device_ = device;
  set->label_ = std::move(label);
  set->ids_.resize(count);
  // glCreateQueries makes real query objects at once, which labelling needs; merely generated
  // names would not do. A count of zero yields an empty set.
  if (count != 0) {
    glCreateQueries(GL_TIMESTAMP, static_cast<GLsizei>(count), set->ids_.data());
    for (std::uint32_t i = 0; i < count; ++i) {
      label_object(GL_QUERY, set->ids_[i], fmt::format("{} {}", set->label_, i));
    }
  }
  return set;
}

QuerySet::~QuerySet() {
  if (!ids_.empty() && detail::context_current()) {
    glDeleteQueries(static_cast<GLsizei>(ids_.size()), ids_.data());
  }
}

}  // namespace ov::gpu
