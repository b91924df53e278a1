// Programs, pipelines and bind groups. A pipeline is a linked GLSL 4.50 program with its vertex
// format and fixed state; a bind group is a fixed table of resources applied at draw or dispatch.
// Group g, binding b of a shader is the GL binding point gl_binding(g, b) of its kind.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ov-gpu/resources.hpp"

namespace ov::gpu {

inline constexpr std::uint32_t kBindingsPerGroup = 4;
constexpr std::uint32_t gl_binding(std::uint32_t group, std::uint32_t binding) {
  return group * kBindingsPerGroup + binding;
}

// A linked program. The sources are whole GLSL texts; `defines` lines ("NAME VALUE") are
// inserted right after their #version line.
class Program {
 public:
  static std::expected<std::shared_ptr<Program>, std::string> render(
      const std::shared_ptr<Device>& device, std::string label, const std::string& vertex,
      const std::string& fragment, const std::vector<std::string>& defines = {});
  static std::expected<std::shared_ptr<Program>, std::string> compute(
      const std::shared_ptr<Device>& device, std::string label, const std::string& source,
      const std::vector<std::string>& defines = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  std::uint32_t id() const { return id_; }
  const std::string& label() const { return label_; }

 private:
  Program() = default;
  std::shared_ptr<Device> device_;
  std::uint32_t id_ = 0;
  std::string label_;
};

enum class VertexFormat { f32x2, f32x3, f32x4, u32, u32x4 };

struct VertexAttribute {
  std::uint32_t location = 0;
  VertexFormat format = VertexFormat::f32x4;
  std::uint32_t offset = 0;
};

struct VertexBufferLayout {
  std::uint32_t stride = 0;
  bool per_instance = false;
  std::vector<VertexAttribute> attributes;
};

enum class Topology { triangle_list, line_list };
enum class CompareFunction { less, less_equal, always };

struct DepthState {
  bool write = true;
  CompareFunction compare = CompareFunction::less_equal;
};

struct RenderPipelineDesc {
  std::string label;
  std::shared_ptr<Program> program;
  std::vector<VertexBufferLayout> vertex_buffers;  // slot i = element i
  Topology topology = Topology::triangle_list;
  std::optional<DepthState> depth;  // none: no depth test, no depth writes
  bool cull_back_faces = false;     // counter-clockwise faces are front faces
  bool write_color = true;          // false: the colour target is left as it is
};

// Program plus vertex format (a vertex array object) and fixed state.
class RenderPipeline {
 public:
  static std::expected<std::shared_ptr<RenderPipeline>, std::string> create(
      const std::shared_ptr<Device>& device, RenderPipelineDesc desc);
  ~RenderPipeline();
  RenderPipeline(const RenderPipeline&) = delete;
  RenderPipeline& operator=(const RenderPipeline&) = delete;

  const RenderPipelineDesc& desc() const { return desc_; }
  std::uint32_t vertex_array() const { return vertex_array_; }

 private:
  RenderPipeline() = default;
  std::shared_ptr<Device> device_;
  RenderPipelineDesc desc_;
  std::uint32_t vertex_array_ = 0;
};

struct ComputePipeline {
  std::string label;
  std::shared_ptr<Program> program;
};

enum class BindingKind { uniform_buffer, storage_buffer, sampled_texture, storage_texture };

struct BindGroupEntry {
  std::uint32_t binding = 0;
  BindingKind kind = BindingKind::uniform_buffer;
  std::shared_ptr<const Buffer> buffer;  // buffer kinds
  std::uint64_t offset = 0;
  std::uint64_t size = 0;                  // 0: to the end of the buffer
  std::shared_ptr<const Texture> texture;  // texture kinds
};

// The resources of one group; applying it binds each entry at gl_binding(group, binding).
struct BindGroup {
  std::string label;
  std::uint32_t group = 0;
  std::vector<BindGroupEntry> entries;
};

}  // namespace ov::gpu
