/*
 * Converts material bytes and placements into the values the GPU reads, and writes vertices and
 * instances out as fixed-layout byte records. A material is unpacked first, then combined with a
 * placement into an instance, which the writer lays out at set offsets. Non-finite input is
 * refused on the way in, so the later packing and inversion need not handle it.
 */
#include "ov-scene/viewport_mesh/gpu_records.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace ov::scene {
namespace {

// Offsets of the render material record's colour fields.
constexpr std::size_t kAmbientAt = 40;
constexpr std::size_t kDiffuseAt = 52;
constexpr std::size_t kSpecularAt = 64;
constexpr std::size_t kShininessAt = 76;
constexpr float kMaxRoughness = 0.9995f;

// Assembles the word from its lowest byte up, so the record is read as little-endian on any host
// and needs no alignment.
float f32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (std::size_t k = 0; k < 4; ++k) word |= static_cast<std::uint32_t>(bytes[at + k]) << (8 * k);
  return std::bit_cast<float>(word);
}

// Red lands in the lowest byte and alpha is fully opaque: (1, 0.5, 0) becomes 0xFF0080FF. Clamping
// comes before the cast because converting an out-of-range float to an integer is undefined. NaN
// would pass the clamp, so callers must reject it.
std::uint32_t pack_rgba8(const std::array<float, 3>& rgb) {
  std::uint32_t word = 0xFF000000u;
  for (std::size_t k = 0; k < 3; ++k) {
    const float scaled = std::round(rgb[k] * 255.0f);
    const float clamped = std::min(std::max(scaled, 0.0f), 255.0f);
    word |= static_cast<std::uint32_t>(clamped) << (8 * k);
  }
  return word;
}

// Copies in host byte order and does not check bounds; the offset plus the array's size must fit
// in out.
template <class T, std::size_t N>
void put(std::span<std::uint8_t> out, std::size_t at, const std::array<T, N>& values) {
  std::memcpy(out.data() + at, values.data(), sizeof(T) * N);
}

}  // namespace

std::array<std::uint32_t, 4> GpuMaterial::words() const {
  return {ambient, specular, std::bit_cast<std::uint32_t>(roughness), material_id};
}

std::expected<GpuMaterial, std::string> pack_gpu_material(std::span<const std::uint8_t> record) {
  // The last field read starts at 76 and takes four bytes, hence 80.
  if (record.size() < 80) return std::unexpected("truncated GPU material");
  std::array<float, 3> ambient{}, diffuse{}, specular{};
  for (std::size_t k = 0; k < 3; ++k) {
    ambient[k] = f32_at(record, kAmbientAt + 4 * k);
    diffuse[k] = f32_at(record, kDiffuseAt + 4 * k);
    specular[k] = f32_at(record, kSpecularAt + 4 * k);
  }
  const float shininess = f32_at(record, kShininessAt);
  for (const auto* colour : {&ambient, &diffuse, &specular}) {
    for (float c : *colour) {
      if (!std::isfinite(c)) return std::unexpected("non-finite GPU material");
    }
  }
  if (!std::isfinite(shininess)) return std::unexpected("non-finite GPU material");
  GpuMaterial m;
  // Diffuse stays in floating point, unclamped, while ambient and specular are reduced to eight
  // bits a channel.
  m.diffuse = {diffuse[0], diffuse[1], diffuse[2], 1.0f};
  m.ambient = pack_rgba8(ambient);
  m.specular = pack_rgba8(specular);
  m.roughness = std::min(std::max(shininess, 0.0f), kMaxRoughness);
  m.material_id = 0;
  return m;
}

// Takes the placement by value because it is edited before inversion.
std::expected<GpuInstance, std::string> make_gpu_instance(geometry::Mat4 placement,
                                                          const GpuMaterial& material) {
  // Element 11 is left out because the comparison with zero below also rejects NaN and infinity.
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15}) {
    if (!std::isfinite(placement[i])) {
      return std::unexpected("GPU viewport requires finite affine placement");
    }
  }
  if (placement[11] != 0) return std::unexpected("GPU viewport requires finite affine placement");
  placement[3] = 0;
  placement[7] = 0;
  placement[15] = 1.0f;
  geometry::Mat4 inverse;
  if (!geometry::transform::invert(placement, 4, inverse)) {
    return std::unexpected("GPU viewport refuses singular placement");
  }
  GpuInstance instance;
  instance.model = placement.m;
  for (std::size_t row = 0; row < 3; ++row) {
    // Takes a row of the column-major inverse, giving the inverse transpose that keeps normals
    // perpendicular under uneven scaling. A scale of 2 along x gives (0.5, 0, 0, 0) for row 0.
    instance.normal_basis[row] = {inverse[row], inverse[4 + row], inverse[8 + row], 0.0f};
  }
  instance.material = material.diffuse;
  instance.instance_material = material.words();
  instance.source = 0;
  return instance;
}

// Fields follow one another without padding, so a change in one field's size moves the offsets
// after it.
void write_vertex_record(const GpuVertex& v, std::span<std::uint8_t, kGpuVertexStride> out) {
  put(out, 0, v.position);
  put(out, 12, v.normal);
  put(out, 24, v.diffuse);
  put(out, 40, std::array<std::uint32_t, 1>{v.vertex_source});
  put(out, 44, v.vertex_material);
  put(out, 60, v.uv);
}

void write_instance_record(const GpuInstance& instance,
                           std::span<std::uint8_t, kGpuInstanceStride> out) {
  put(out, 0, instance.model);
  for (std::size_t row = 0; row < 3; ++row) put(out, 64 + 16 * row, instance.normal_basis[row]);
  put(out, 112, instance.material);
  // Three zero words pad the source to 16 bytes, so the material words start at 144 and the
  // record's fields end at 160.
  put(out, 128, std::array<std::uint32_t, 4>{instance.source, 0, 0, 0});
  put(out, 144, instance.instance_material);
}

}  // namespace ov::scene
