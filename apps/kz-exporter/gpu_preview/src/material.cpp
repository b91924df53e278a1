/*
 * Flattens a scene's materials and textures into one array of 32-bit words and wraps it in a
 * storage buffer for the viewport shader. The array holds a four-word header, the raw material
 * records, the texture headers, the texels, then a seven-word shading block per material.
 * material_table_words works out that length without building anything, and build_material_words
 * relies on it for its limit check and reservation. create_material_table uploads the words, while
 * the last two functions supply the binding numbers and vertex layouts that the shader text
 * expects.
 */
#include "kz-exporter/gpu_preview/material.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "ov-scene/viewport_mesh/gpu_records.hpp"

namespace ov::exporter::gpu_preview {

namespace {

constexpr std::string_view kTableOverflow = "GPU material table overflow";

}  // namespace

// Adds up the table length with overflow checks, so huge counts give an error and not a small
// wrapped size. A material costs 45 words, a 38-word record plus a 7-word block; two materials and
// one 2x2 texture take 2 * 45 + 4 + 4 + 4 = 102 words.
std::expected<std::uint64_t, std::string> material_table_words(
    const scene::RenderMaterials& materials) {
  std::uint64_t words = 0;
  const std::uint64_t m = materials.materials.size();
  const std::uint64_t t = materials.textures.size();
  if (__builtin_mul_overflow(m, std::uint64_t{45}, &words) ||
      __builtin_add_overflow(words, std::uint64_t{4}, &words)) {
    return std::unexpected(std::string(kTableOverflow));
  }
  std::uint64_t headers = 0;
  if (__builtin_mul_overflow(t, std::uint64_t{4}, &headers) ||
      __builtin_add_overflow(words, headers, &words)) {
    return std::unexpected(std::string(kTableOverflow));
  }
  for (const scene::TextureImage& texture : materials.textures) {
    // Read as signed, a dimension of 2^31 or more turns negative and is refused below as an
    // overflow.
    const auto width = static_cast<std::int32_t>(texture.width);
    const auto height = static_cast<std::int32_t>(texture.height);
    std::uint64_t pixels = 0;
    if (width < 0 || height < 0 ||
        __builtin_mul_overflow(static_cast<std::uint64_t>(width),
                               static_cast<std::uint64_t>(height), &pixels) ||
        __builtin_add_overflow(words, pixels, &words)) {
      return std::unexpected(std::string(kTableOverflow));
    }
  }
  return words;
}

std::expected<std::vector<std::uint32_t>, std::string> build_material_words(
    const scene::RenderMaterials& materials) {
  if (auto valid = materials.validate(); !valid) return std::unexpected(valid.error());
  const auto size = material_table_words(materials);
  if (!size) return std::unexpected(size.error());
  // Offsets stored in the table are 32-bit word indices, so the length must fit in 32 bits; this
  // also makes the narrowing of the material count below lossless.
  if (*size > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("GPU texture table overflow"));
  }
  std::vector<std::uint32_t> words;
  try {
    words.reserve(static_cast<std::size_t>(*size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("GPU material table allocation failed"));
  }
  const auto m = static_cast<std::uint32_t>(materials.materials.size());
  // Word 1 is where the texture headers start, and word 2 is filled in once the texels are in
  // place. With two 38-word records word 1 is 4 + 76 = 80.
  words.insert(words.end(), {m, 4 + kMaterialRecordWords * m, 0, 0});
  for (const scene::RenderMaterial& material : materials.materials) {
    const auto bytes = scene::render_material_bytes(material);
    const std::size_t at = words.size();
    words.resize(at + kMaterialRecordWords);
    std::memcpy(words.data() + at, bytes.data(), bytes.size());
  }
  const std::size_t first_header = words.size();
  words.resize(first_header + 4 * materials.textures.size(), 0);
  for (std::size_t i = 0; i < materials.textures.size(); ++i) {
    const scene::TextureImage& texture = materials.textures[i];
    const std::size_t header = first_header + 4 * i;
    words[header] = texture.width;
    words[header + 1] = texture.height;
    // The texels of this texture start at the current end of the array, so the offset must be
    // taken before the loop below appends them.
    words[header + 2] = static_cast<std::uint32_t>(words.size());
    const std::size_t stride = texture.stride;
    const std::size_t rows = stride == 0 ? 0 : texture.pixels.size() / stride;
    for (std::size_t row = 0; row < rows; ++row) {
      const std::uint8_t* line = texture.pixels.data() + row * stride;
      for (std::uint32_t x = 0; x < texture.width; ++x) {
        const std::uint8_t* bgr = line + 3 * std::size_t{x};
        // Source bytes run blue, green, red; red goes to the low byte and the top byte is 255.
        // B=10, G=20, R=30 becomes 0xFF0A141E.
        words.push_back(0xFF000000u + bgr[2] + bgr[1] * 256u + bgr[0] * 65536u);
      }
    }
  }
  // The shading blocks start here, after texel runs of varying length, which is why the shader
  // looks the offset up in word 2.
  words[2] = static_cast<std::uint32_t>(words.size());
  for (const scene::RenderMaterial& material : materials.materials) {
    const auto bytes = scene::render_material_bytes(material);
    const auto packed = scene::pack_gpu_material(bytes);
    if (!packed) return std::unexpected(packed.error());
    words.insert(words.end(), {std::bit_cast<std::uint32_t>(packed->diffuse[0]),
                               std::bit_cast<std::uint32_t>(packed->diffuse[1]),
                               std::bit_cast<std::uint32_t>(packed->diffuse[2]),
                               std::bit_cast<std::uint32_t>(1.0f), packed->ambient,
                               packed->specular, std::bit_cast<std::uint32_t>(packed->roughness)});
  }
  return words;
}

std::expected<std::shared_ptr<const gpu::BindGroup>, std::string> create_material_table(
    const std::shared_ptr<gpu::Device>& device, std::uint32_t group,
    std::span<const std::uint32_t> words) {
  auto buffer = gpu::Buffer::create(
      device, "CAD frozen material table", words.size_bytes(), gpu::kUsageStorage,
      std::span(reinterpret_cast<const std::uint8_t*>(words.data()), words.size_bytes()));
  if (!buffer) return std::unexpected(buffer.error());
  gpu::BindGroupEntry entry;
  // Binding 0 must agree with material_shader_defines, which derives MATERIAL_BINDING from the
  // group and binding 0.
  entry.binding = 0;
  entry.kind = gpu::BindingKind::storage_buffer;
  entry.buffer = *buffer;
  return std::make_shared<const gpu::BindGroup>(
      gpu::BindGroup{"CAD material table", group, {entry}});
}

std::vector<std::string> material_shader_defines(std::uint32_t material_group) {
  return {fmt::format("CAMERA_BINDING {}", gpu::gl_binding(0, 0)),
          fmt::format("MATERIAL_BINDING {}", gpu::gl_binding(material_group, 0))};
}

// Buffer 0 steps per vertex and buffer 1 per instance, the slots draw_batches binds. Locations
// must match the inputs of kVertex, and offsets the records that stage_batch writes; the last
// vertex field, two floats at 60, ends at byte 68.
std::vector<gpu::VertexBufferLayout> triangle_vertex_buffers() {
  using gpu::VertexFormat;
  gpu::VertexBufferLayout vertex{static_cast<std::uint32_t>(scene::kGpuVertexStride),
                                 false,
                                 {{0, VertexFormat::f32x3, 0},
                                  {1, VertexFormat::f32x3, 12},
                                  {2, VertexFormat::f32x4, 24},
                                  {11, VertexFormat::u32, 40},
                                  {13, VertexFormat::u32x4, 44},
                                  {15, VertexFormat::f32x2, 60}}};
  gpu::VertexBufferLayout instance{static_cast<std::uint32_t>(scene::kGpuInstanceStride),
                                   true,
                                   {{3, VertexFormat::f32x4, 0},
                                    {4, VertexFormat::f32x4, 16},
                                    {5, VertexFormat::f32x4, 32},
                                    {6, VertexFormat::f32x4, 48},
                                    {7, VertexFormat::f32x4, 64},
                                    {8, VertexFormat::f32x4, 80},
                                    {9, VertexFormat::f32x4, 96},
                                    {10, VertexFormat::f32x4, 112},
                                    {12, VertexFormat::u32x4, 128},
                                    {14, VertexFormat::u32x4, 144}}};
  return {vertex, instance};
}

}  // namespace ov::exporter::gpu_preview
