// A native project's own resources: installed into a document entry when the project is opened
// (all checked before anything is set), and assembled back from an entry into the project form.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "ov-session/session.hpp"
#include "ov-io/resources.hpp"

namespace ov::session {

// Every message of this file begins with this text.
inline constexpr std::string_view kProjectResourcePrefix = "项目资源：";

// Decoded pixel bytes of one embedded texture, and of all distinct ones together.
inline constexpr std::uint64_t kEmbeddedTexturePixelLimit = 67'108'864;
inline constexpr std::uint64_t kEmbeddedTextureTotalLimit = 268'435'456;

// Size limits of the blobs an assembled record may carry.
struct BlobLimits {
  std::uint64_t per_blob = 0;
  std::uint64_t total = 0;
};
// For resources built anew: 64 MiB per blob, 256 MiB in all.
inline constexpr BlobLimits kNewResourceBlobLimits{67'108'864, 268'435'456};
// For the native form of a document that was opened: what the project reader accepted (the
// reference library alone may reach 512 MiB), so a readable project is never refused.
inline constexpr BlobLimits kReadableBlobLimits{std::numeric_limits<std::int64_t>::max(),
                                                std::numeric_limits<std::int64_t>::max()};

// Checks every material, texture and the reference library of `resources`, then installs them
// into the entry (resource and content revision +1, content hash and render cache dropped).
// Paths carried by the project are adopted only when they lie under one of
// `configured_folders`; the project keeps them as text either way. A failure sets nothing:
// "command: 项目资源：" and the first failing check's message.
std::expected<void, SessionError> apply_embedded_resources(
    DocumentEntry& entry, io::ProjectResources resources,
    std::span<const std::filesystem::path> configured_folders);

// The texture pass of apply_embedded_resources: every texture decodes within
// kEmbeddedTexturePixelLimit (read_bmp's message otherwise) and all of them together within
// kEmbeddedTextureTotalLimit ("贴图解码总量超过 256 MiB"). Each is decoded once and dropped.
std::expected<void, SessionError> check_embedded_textures(
    std::span<const std::span<const std::uint8_t>> textures);

// Adds a blob under its key unless the key is present; refuses a blob over the per-blob limit
// or one that takes the total over its limit ("项目资源：内嵌资源超过单项 64 MiB 或总量 256 MiB
// 上限").
std::expected<void, SessionError> add_resource_blob(io::ProjectResources& resources,
                                                    std::string key, io::Bytes bytes,
                                                    const BlobLimits& limits);

// The entry's resources in the project form, none when it has nothing to carry. Nothing is
// read from disk: textures come only from the entry's own project resources.
std::expected<std::optional<io::ProjectResources>, SessionError> assemble_project_resources(
    const DocumentEntry& entry, const BlobLimits& limits = kNewResourceBlobLimits);

}  // namespace ov::session
