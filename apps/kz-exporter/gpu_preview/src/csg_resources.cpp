/*
 * Sets up the GPU objects that Boolean frames share and works out how many bytes display data may
 * take. The build runs in a fixed order: budget, device limits, both shader programs, the capture
 * pipeline, the node buffer and a 1 by 1 texture. The result is filled only after every step has
 * succeeded, so a failure returns an error text and no half-built object. Workspaces belong to
 * view slots and are not made here; the second method drops those of slots that are not shown.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "kz-exporter/gpu_preview/material.hpp"
#include "kz-exporter/gpu_preview/renderer.hpp"

namespace ov::exporter::gpu_preview {

namespace {

// Stops at 0, because an unsigned difference below zero would wrap round to a huge headroom.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::expected<GpuCsgResources, std::string> GpuCsgResources::build(
    const std::shared_ptr<gpu::Device>& device, const BudgetInputs& inputs,
    std::span<const scene::GpuCsgNode> nodes) {
  std::uint64_t pending = 0;
  // A wrapped sum would understate the bytes already taken and so raise the budget.
  if (__builtin_add_overflow(inputs.uploaded, inputs.extra, &pending)) {
    return std::unexpected(std::string("display budget overflow"));
  }
  std::uint64_t budget = inputs.allowance;
  if (inputs.gpu_headroom) {
    // Nine tenths of what remains is usable: headroom 1000, reserve 200 and pending 300 leave 500,
    // scaled to 4500, so the budget is at most 450.
    const std::uint64_t headroom =
        saturating_sub(saturating_sub(*inputs.gpu_headroom, inputs.reserve), pending);
    std::uint64_t scaled = 0;
    if (__builtin_mul_overflow(headroom, std::uint64_t{9}, &scaled)) {
      scaled = std::numeric_limits<std::uint64_t>::max();
    }
    budget = std::min(budget, scaled / 10);
  }
  const gpu::Limits& limits = device->limits();
  budget = std::min(budget, limits.max_buffer_size);
  const std::uint64_t node_bytes = std::uint64_t{nodes.size()} * sizeof(scene::GpuCsgNode);
  // The resolve shader declares four storage buffers (counts, events, nodes, status), and the node
  // array has to fit in one binding.
  if (node_bytes > limits.max_storage_binding_size || limits.max_storage_buffers_per_stage < 4) {
    return std::unexpected(std::string("GPU CSG storage limits unavailable"));
  }
  // The group layouts are the bindings the shaders declare; the programs and pipelines follow.
  auto capture_program =
      gpu::Program::render(device, "CAD CSG capture shader", material_vertex_shader(),
                           csg_capture_fragment_shader(), csg_capture_defines());
  if (!capture_program) return std::unexpected(capture_program.error());
  auto resolve_program =
      gpu::Program::compute(device, "CAD signed-winding and Boolean shader", csg_resolve_shader(),
                            csg_resolve_defines(kInitialCircuitSlots));
  if (!resolve_program) return std::unexpected(resolve_program.error());
  gpu::RenderPipelineDesc capture;
  capture.label = "CAD CSG all-surface capture";
  capture.program = *capture_program;
  capture.vertex_buffers = triangle_vertex_buffers();
  capture.topology = gpu::Topology::triangle_list;
  capture.write_color = false;
  auto capture_pipeline = gpu::RenderPipeline::create(device, std::move(capture));
  if (!capture_pipeline) return std::unexpected(capture_pipeline.error());

  std::vector<std::uint8_t> bytes(node_bytes);
  // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (!nodes.empty()) std::memcpy(bytes.data(), nodes.data(), node_bytes);
  auto node_buffer =
      gpu::Buffer::create(device, "CAD cached CSG circuit", node_bytes, gpu::kUsageStorage, bytes);
  if (!node_buffer) return std::unexpected(node_buffer.error());
  auto placeholder =
      gpu::Texture::create(device, "CAD unused CSG background", 1, 1, gpu::TextureFormat::rgba8);
  if (!placeholder) return std::unexpected(placeholder.error());
  GpuCsgResources resources;
  resources.capture = *capture_pipeline;
  resources.resolve = std::make_shared<const gpu::ComputePipeline>(
      gpu::ComputePipeline{"CAD GPU CSG depth sweep", *resolve_program});
  resources.nodes = *node_buffer;
  resources.placeholder = *placeholder;
  resources.budget = budget;
  resources.max_storage_binding = limits.max_storage_binding_size;
  resources.event_capacity.fill(kInitialEventCapacity);
  // Has to equal the limit the resolve program above was compiled with.
  resources.circuit_slots.fill(kInitialCircuitSlots);
  resources.node_count = nodes.size();
  return resources;
}

void GpuCsgResources::release_unshown_views(std::span<const std::uint32_t> views,
                                            std::uint32_t count) {
  if (count < 1 || count > 4) return;
  const auto shown = views.first(std::min<std::size_t>(count, views.size()));
  // An entry of kViewSlots or more matches no slot, so callers can use it as a filler.
  for (std::uint32_t slot = 0; slot < kViewSlots; ++slot) {
    if (std::find(shown.begin(), shown.end(), slot) == shown.end()) workspaces[slot].reset();
  }
}

}  // namespace ov::exporter::gpu_preview
