/*
 * Owns the GPU copy of a scene and the state that decides whether a drawn frame is still current.
 * create builds the pipeline with an initial material table; upload_scene or
 * upload_wire_only_scene then replaces the scene, and upload_wire_geometry sets or removes an
 * overlay. An upload builds its resources in locals and moves them into members after the last
 * step that can fail, so a refused scene leaves the former one in place. A change to scene or
 * display colours raises generation_, which frame_is_current compares with the number stored in a
 * frame.
 */
#include "kz-exporter/gpu_preview/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "kz-exporter/gpu_preview/material.hpp"

namespace ov::exporter::gpu_preview {

namespace {

// Group 0 belongs to the camera, so the table sits in group 1; the table's bind group and the
// shader defines must use the same number.
constexpr std::uint32_t kMaterialGroup = 1;

// Inverted box, minimum above maximum, so the first point given to grow sets both ends.
std::array<float, 6> empty_box() {
  return {WireScene::kFloatMax,  WireScene::kFloatMax,  WireScene::kFloatMax,
          -WireScene::kFloatMax, -WireScene::kFloatMax, -WireScene::kFloatMax};
}

void grow(std::array<float, 6>& box, float x, float y, float z) {
  box[0] = std::min(box[0], x);
  box[1] = std::min(box[1], y);
  box[2] = std::min(box[2], z);
  box[3] = std::max(box[3], x);
  box[4] = std::max(box[4], y);
  box[5] = std::max(box[5], z);
}

// The world box of `local` placed by a column-major model matrix.
std::array<float, 6> placed_box(const std::array<float, 6>& local, const std::array<float, 16>& m) {
  // Takes the eight corners through the matrix and bounds the results; corner 5 (binary 101) picks
  // max x, min y, max z. Under rotation this box can be larger than the exact bounds of the placed
  // mesh.
  std::array<float, 6> box = empty_box();
  for (int corner = 0; corner < 8; ++corner) {
    const float x = local[(corner & 1) ? 3 : 0];
    const float y = local[(corner & 2) ? 4 : 1];
    const float z = local[(corner & 4) ? 5 : 2];
    grow(box, m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
         m[2] * x + m[6] * y + m[10] * z + m[14]);
  }
  return box;
}

bool finite_all(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

template <class T>
std::span<const std::uint8_t> byte_span(const std::vector<T>& list) {
  return {reinterpret_cast<const std::uint8_t*>(list.data()), list.size() * sizeof(T)};
}

// The converted buffers of one batch before they are created.
struct StagedBatch {
  std::vector<std::uint8_t> vertices;
  std::vector<std::uint8_t> instances;
  std::vector<std::array<float, 6>> instance_bounds;
};

// Validates a chunk, then writes its vertices and instances in the packed record layout that
// triangle_vertex_buffers describes. It touches no GPU object, so a refusal leaves nothing to
// undo. Indices need no conversion and are uploaded straight from the chunk.
std::expected<StagedBatch, std::string> stage_batch(const gpu_preview::ViewportMeshChunk& chunk,
                                                    std::uint64_t buffer_limit) {
  const std::uint64_t vertex_bytes = chunk.vertices.size() * scene::kGpuVertexStride;
  const std::uint64_t index_bytes = chunk.indices.size() * 4;
  const std::uint64_t instance_bytes = chunk.instances.size() * scene::kGpuInstanceStride;
  if (vertex_bytes > buffer_limit || index_bytes > buffer_limit || instance_bytes > buffer_limit) {
    return std::unexpected(std::string("scene exceeds GPU buffer limits"));
  }
  for (const scene::GpuVertex& vertex : chunk.vertices) {
    // Checked before grow sees the positions: std::min and std::max would skip a NaN silently and
    // the box would hide it.
    if (!finite_all(vertex.position) || !finite_all(vertex.normal) || !finite_all(vertex.diffuse)) {
      return std::unexpected(std::string("GPU upload refuses non-finite attributes"));
    }
  }
  for (const scene::GpuInstance& instance : chunk.instances) {
    bool finite = finite_all(instance.model) && finite_all(instance.material);
    for (const auto& column : instance.normal_basis) finite = finite && finite_all(column);
    if (!finite) {
      return std::unexpected(std::string("GPU upload refuses non-finite instance attributes"));
    }
  }
  const std::size_t vertex_count = chunk.vertices.size();
  // An index equal to the vertex count is already out of range: with 3 vertices, 0 to 2 are valid.
  // Drawing with a larger one would fetch past the vertex buffer.
  if (std::any_of(chunk.indices.begin(), chunk.indices.end(),
                  [&](std::uint32_t index) { return index >= vertex_count; })) {
    return std::unexpected(std::string("GPU upload refuses invalid triangle indices"));
  }
  StagedBatch staged;
  staged.vertices.resize(vertex_bytes);
  std::array<float, 6> local = empty_box();
  for (std::size_t i = 0; i < vertex_count; ++i) {
    const scene::GpuVertex& vertex = chunk.vertices[i];
    scene::write_vertex_record(
        vertex, std::span<std::uint8_t, scene::kGpuVertexStride>(
                    staged.vertices.data() + i * scene::kGpuVertexStride, scene::kGpuVertexStride));
    grow(local, vertex.position[0], vertex.position[1], vertex.position[2]);
  }
  staged.instances.resize(instance_bytes);
  for (std::size_t i = 0; i < chunk.instances.size(); ++i) {
    scene::write_instance_record(
        chunk.instances[i],
        std::span<std::uint8_t, scene::kGpuInstanceStride>(
            staged.instances.data() + i * scene::kGpuInstanceStride, scene::kGpuInstanceStride));
    staged.instance_bounds.push_back(placed_box(local, chunk.instances[i].model));
  }
  return staged;
}

}  // namespace

// An error returns early and the unique_ptr destroys the part-built renderer, so a caller gets a
// complete one or a message.
std::expected<std::unique_ptr<GpuViewportRenderer>, std::string> GpuViewportRenderer::create(
    std::shared_ptr<gpu::Device> device, MemoryBudgetSources sources) {
  std::unique_ptr<GpuViewportRenderer> renderer(new GpuViewportRenderer());
  renderer->device_ = device;
  renderer->adapter_ = device->adapter();
  renderer->sources_ = std::move(sources);
  // Made at the start so that draw_batches has a material table to bind before a scene is
  // uploaded.
  auto table = create_material_table(device, kMaterialGroup, kInitialMaterialWords);
  if (!table) return std::unexpected(table.error());
  renderer->material_table_ = *table;
  auto program =
      gpu::Program::render(device, "CAD viewport material shader", material_vertex_shader(),
                           material_fragment_shader(), material_shader_defines(kMaterialGroup));
  if (!program) return std::unexpected(program.error());
  gpu::RenderPipelineDesc desc;
  desc.label = "CAD viewport triangle and gem-instance pipeline";
  desc.program = *program;
  desc.vertex_buffers = triangle_vertex_buffers();
  desc.topology = gpu::Topology::triangle_list;
  // The vertex shader maps a larger screen.z to a smaller depth, so less_equal keeps the fragment
  // with the larger screen.z, and a later one at equal depth replaces the earlier.
  desc.depth = gpu::DepthState{true, gpu::CompareFunction::less_equal};
  auto pipeline = gpu::RenderPipeline::create(device, std::move(desc));
  if (!pipeline) return std::unexpected(pipeline.error());
  renderer->triangle_pipeline_ = *pipeline;
  renderer->timestamps_ = FrameTimestamps::create(device);
  return renderer;
}

GpuMemoryBudget GpuViewportRenderer::memory_budget(bool wire_only) const {
  return measure_memory_budget(target_sizes_, adapter_, device_->limits().max_buffer_size,
                               wire_only, sources_);
}

// Checks and charges the scene against the budget before the first GPU buffer is made, then builds
// batches, CSG resources and material table, then commits. The previous scene's resources stay
// alive until the commit, so old and new exist side by side for a while.
std::expected<void, std::string> GpuViewportRenderer::upload_scene(const gpu_preview::ViewportMesh& mesh,
                                                                   std::uint64_t extra_bytes) {
  const auto& lo = mesh.bounds_min;
  const auto& hi = mesh.bounds_max;
  // A box built like empty_box and not grown is inverted on the three axes alike, so testing x is
  // enough to catch an empty scene.
  if (!finite_all(lo) || !finite_all(hi) || lo[0] > hi[0]) {
    return std::unexpected(std::string("GPU scene requires finite world bounds"));
  }
  const GpuMemoryBudget budget = memory_budget(false);
  scene::DynamicGpuBudget dynamic;
  dynamic.device_limit = budget.buffer;
  dynamic.allowance = budget.allowance;
  const auto table_words = material_table_words(mesh.materials);
  if (!table_words) return std::unexpected(table_words.error());
  // The length comes from counts alone, so an oversized table is refused before its words are
  // built.
  if (auto charged = dynamic.charge_buffer(*table_words, 4); !charged) {
    return std::unexpected(charged.error());
  }
  if (*table_words * 4 > device_->limits().max_storage_binding_size) {
    return std::unexpected(std::string("GPU material table exceeds storage binding limit"));
  }
  auto words = build_material_words(mesh.materials);
  if (!words) return std::unexpected(words.error());
  for (const gpu_preview::ViewportMeshChunk& chunk : mesh.chunks) {
    for (const auto& [count, size] :
         {std::pair{std::uint64_t{chunk.vertices.size()}, scene::kGpuVertexSlot},
          std::pair{std::uint64_t{chunk.indices.size()}, scene::kGpuIndexSlot},
          std::pair{std::uint64_t{chunk.instances.size()}, scene::kGpuInstanceSlot}}) {
      if (auto charged = dynamic.charge_buffer(count, size); !charged) {
        return std::unexpected(charged.error());
      }
    }
  }
  if (auto charged = dynamic.charge_scene(extra_bytes); !charged) {
    return std::unexpected(charged.error());
  }
  std::fputs(fmt::format("[viewport] dynamic budget geometry={} allowance={} buffer={} "
                         "gpu_headroom={} host_available={} reserve={}\n",
                         dynamic.scene_bytes, budget.allowance, budget.buffer,
                         optional_text(budget.gpu_headroom), optional_text(budget.host_available),
                         budget.reserve)
                 .c_str(),
             stderr);

  // Bytes of vertices, indices and instances so far; the CSG build gets this figure before the
  // material table is added to it.
  std::uint64_t uploaded = 0;
  std::vector<CachedBatch> batches;
  batches.reserve(mesh.chunks.size());
  for (const gpu_preview::ViewportMeshChunk& chunk : mesh.chunks) {
    auto staged = stage_batch(chunk, device_->limits().max_buffer_size);
    if (!staged) return std::unexpected(staged.error());
    uploaded += staged->vertices.size() + chunk.indices.size() * 4 + staged->instances.size();
    CachedBatch batch;
    batch.instance_bounds = std::move(staged->instance_bounds);
    auto vertices = gpu::Buffer::create(device_, "CAD cached vertices", staged->vertices.size(),
                                        gpu::kUsageVertex, staged->vertices);
    auto indices =
        gpu::Buffer::create(device_, "CAD cached triangle indices", chunk.indices.size() * 4,
                            gpu::kUsageIndex, byte_span(chunk.indices));
    auto instances = gpu::Buffer::create(device_, "CAD cached instances", staged->instances.size(),
                                         gpu::kUsageVertex, staged->instances);
    if (!vertices) return std::unexpected(vertices.error());
    if (!indices) return std::unexpected(indices.error());
    if (!instances) return std::unexpected(instances.error());
    batch.vertices = *vertices;
    batch.indices = *indices;
    batch.instances = *instances;
    batch.index_count = static_cast<std::uint32_t>(chunk.indices.size());
    batch.instance_count = static_cast<std::uint32_t>(chunk.instances.size());
    batches.push_back(std::move(batch));
  }
  std::optional<GpuCsgResources> csg;
  if (mesh.csg_tree) {
    auto built = GpuCsgResources::build(
        device_, {budget.allowance, budget.gpu_headroom, budget.reserve, uploaded, extra_bytes},
        mesh.csg_tree->nodes);
    if (!built) return std::unexpected(built.error());
    csg = std::move(*built);
  }
  auto table = create_material_table(device_, kMaterialGroup, *words);
  if (!table) return std::unexpected(table.error());

  // Nothing below returns an error, so the members change together.
  batches_ = std::move(batches);
  material_table_ = *table;
  material_table_bytes_ = std::uint64_t{words->size()} * 4;
  material_count_ = mesh.materials.materials.size();
  uploaded += material_table_bytes_;
  csg_ = std::move(csg);
  // The wire state belongs to the former scene; a caller wanting the overlay must upload it again.
  // wire_bytes_ goes to 0 with it, or the next upload_wire_geometry would subtract bytes that
  // counters_ no longer holds.
  wire_only_.reset();
  wire_overlay_.reset();
  wire_bytes_ = 0;
  bounds_min_ = mesh.bounds_min;
  bounds_max_ = mesh.bounds_max;
  ++generation_;
  ++counters_.scene_uploads;
  counters_.uploaded_bytes = uploaded;
  counters_.draw_calls = batches_.size();
  return {};
}

// Accepts a non-zero size within the texture limit and two finite affine matrices. In the
// column-major layout entries 3, 7, 11 and 15 are the bottom row, which must be 0, 0, 0, 1 because
// the vertex shader writes w = 1 and would drop a perspective term.
std::expected<void, std::string> GpuViewportRenderer::check_camera(
    const views::RenderCamera& camera) const {
  const std::uint32_t limit = device_->limits().max_texture_dimension_2d;
  bool ok = camera.width != 0 && camera.height != 0 && camera.width <= limit &&
            camera.height <= limit && finite_all(camera.view.m) && finite_all(camera.projection.m);
  for (const auto* matrix : {&camera.view, &camera.projection}) {
    ok = ok && (*matrix)[3] == 0.0f && (*matrix)[7] == 0.0f && (*matrix)[11] == 0.0f &&
         (*matrix)[15] == 1.0f;
  }
  if (!ok) return std::unexpected(std::string(kCameraRefused));
  return {};
}

// True when the slot holds a frame of the present generation with an equal camera. A slot out of
// range or without a frame counts as stale.
bool GpuViewportRenderer::frame_is_current(std::uint32_t slot,
                                           const views::RenderCamera& camera) const {
  if (slot >= kViewSlots || !current_frames_[slot]) return false;
  const CurrentFrame& frame = *current_frames_[slot];
  // Float comparison: a NaN entry never matches, not even itself.
  return frame.camera && frame.generation == generation_ && *frame.camera == camera;
}

nlohmann::ordered_json GpuViewportRenderer::stats_json() const {
  nlohmann::ordered_json stats;
  stats["adapter"] = adapter_.name;
  stats["sceneUploads"] = counters_.scene_uploads;
  stats["renderedFrames"] = counters_.rendered_frames;
  stats["uploadedBytes"] = counters_.uploaded_bytes;
  stats["drawCalls"] = counters_.draw_calls;
  stats["prepareMs"] = prepare_ms_;
  return stats;
}

// Makes colour, depth and camera buffer for one view. The camera buffer starts without data and
// has copy usage so that it can be filled later; its bind group sits at group 0, binding 0, where
// CAMERA_BINDING points.
std::expected<ViewTargets, std::string> GpuViewportRenderer::create_view_targets(
    std::uint32_t width, std::uint32_t height) const {
  auto colour =
      gpu::Texture::create(device_, "CAD viewport color", width, height, gpu::TextureFormat::rgba8);
  if (!colour) return std::unexpected(colour.error());
  auto depth = gpu::Texture::create(device_, "CAD viewport depth", width, height,
                                    gpu::TextureFormat::depth32f);
  if (!depth) return std::unexpected(depth.error());
  auto camera = gpu::Buffer::create(device_, "CAD per-view camera", CameraUniform::kBytes,
                                    gpu::kUsageUniform | gpu::kUsageCopyDst);
  if (!camera) return std::unexpected(camera.error());
  gpu::BindGroupEntry entry;
  entry.binding = 0;
  entry.kind = gpu::BindingKind::uniform_buffer;
  entry.buffer = *camera;
  ViewTargets targets;
  targets.width = width;
  targets.height = height;
  targets.colour = *colour;
  targets.depth = *depth;
  targets.camera = *camera;
  targets.camera_binding = std::make_shared<const gpu::BindGroup>(
      gpu::BindGroup{"CAD per-view camera binding", 0, {entry}});
  return targets;
}

std::uint32_t GpuViewportRenderer::background_packed() const {
  // Packed 0 has a zero top byte, which fs_main takes as a transparent background and answers with
  // premultiplied colour.
  return transparent_ ? 0u : pack_rgba(background_[0], background_[1], background_[2], 255);
}

CameraUniform GpuViewportRenderer::camera_uniform(const views::RenderCamera& camera) const {
  CameraUniform uniform;
  uniform.view = camera.view.m;
  uniform.composed = camera.projection.m;
  // The last two values give a depth range of 0 to 1, so the shader's depth is 1 - screen.z: a
  // screen.z of 0.25 gives 0.75.
  uniform.frame = {static_cast<float>(camera.width), static_cast<float>(camera.height), 0.0f, 1.0f};
  uniform.tile = {curve_colour_, net_colour_, 0, 0};
  uniform.colors = {background_packed(), picked_colour_, 0, 0};
  return uniform;
}

// Pipeline and bind groups are set once since the batches share them; the vertex and instance
// buffers go to slots 0 and 1 in the order of triangle_vertex_buffers. Wire and CSG content is not
// drawn here.
void GpuViewportRenderer::draw_batches(gpu::CommandEncoder& encoder,
                                       const ViewTargets& targets) const {
  encoder.set_pipeline(triangle_pipeline_);
  encoder.set_bind_group(targets.camera_binding);
  encoder.set_bind_group(material_table_);
  for (const CachedBatch& batch : batches_) {
    encoder.set_vertex_buffer(0, batch.vertices);
    encoder.set_vertex_buffer(1, batch.instances);
    encoder.set_index_buffer(batch.indices);
    encoder.draw_indexed(batch.index_count, batch.instance_count, 0, 0);
  }
}

void GpuViewportRenderer::set_target_size(std::uint32_t slot, std::uint32_t width,
                                          std::uint32_t height) {
  // Recorded sizes feed the target estimate of the next memory_budget call; a slot out of range is
  // ignored.
  if (slot < kViewSlots) target_sizes_[slot] = std::pair{width, height};
}

void GpuViewportRenderer::set_current_frame(std::uint32_t slot, CurrentFrame frame) {
  if (slot < kViewSlots) current_frames_[slot] = std::move(frame);
}

void GpuViewportRenderer::set_display_state(bool transparent, std::uint32_t picked,
                                            std::array<std::uint8_t, 3> background) {
  // An unchanged state returns early, so repeating the same call does not make recorded frames
  // stale.
  if (transparent == transparent_ && picked == picked_colour_ && background == background_) return;
  transparent_ = transparent;
  picked_colour_ = picked;
  background_ = background;
  ++generation_;
}

void GpuViewportRenderer::set_net_colour(std::uint32_t packed) {
  if (packed == net_colour_) return;
  net_colour_ = packed;
  ++generation_;
}

// Replaces the wire overlay; a null scene removes it. The counters move by the difference, so with
// 12 draw calls, 4 old objects and 6 new ones the count becomes 14. A failed upload returns before
// the old overlay or the counters change.
std::expected<void, std::string> GpuViewportRenderer::upload_wire_geometry(const WireScene* scene) {
  const GpuMemoryBudget budget = memory_budget(wire_only_.has_value());
  std::optional<WireUpload> upload;
  if (scene != nullptr) {
    auto uploaded = upload_wire_scene(device_, scene->objects, budget.buffer, budget.allowance);
    if (!uploaded) return std::unexpected(uploaded.error());
    upload = std::move(*uploaded);
  }
  const std::uint64_t old_objects = wire_overlay_ ? wire_overlay_->objects.size() : 0;
  const std::uint64_t new_objects = upload ? upload->objects.size() : 0;
  const std::uint64_t new_bytes = upload ? upload->total_bytes : 0;
  counters_.draw_calls = counters_.draw_calls + new_objects - old_objects;
  counters_.uploaded_bytes = counters_.uploaded_bytes + new_bytes - wire_bytes_;
  wire_overlay_ = std::move(upload);
  wire_bytes_ = new_bytes;
  ++generation_;
  return {};
}

// Switches to a scene of wires without triangle batches. Upload and table are both made first, so
// a failure keeps the former scene; after that batches and CSG resources go and the counters
// restart from this scene's own figures.
std::expected<void, std::string> GpuViewportRenderer::upload_wire_only_scene(
    const WireScene& scene) {
  const GpuMemoryBudget budget = memory_budget(true);
  auto upload = upload_wire_scene(device_, scene.objects, budget.buffer, budget.allowance);
  if (!upload) return std::unexpected(upload.error());
  auto table = create_material_table(device_, kMaterialGroup, kInitialMaterialWords);
  if (!table) return std::unexpected(table.error());
  material_table_ = *table;
  material_table_bytes_ = 16;
  material_count_ = 0;
  counters_.uploaded_bytes = upload->total_bytes + 16;
  counters_.draw_calls = upload->objects.size();
  wire_only_ = std::move(*upload);
  // The counters were just set for the new scene: the old overlay is dropped without being
  // subtracted from them again.
  wire_overlay_.reset();
  wire_bytes_ = 0;
  batches_.clear();
  csg_.reset();
  bounds_min_ = scene.bounds_min;
  bounds_max_ = scene.bounds_max;
  ++generation_;
  ++counters_.scene_uploads;
  // With the overlay gone and wire_bytes_ at 0, this adds and subtracts nothing; it raises
  // generation_ once more and returns success.
  return upload_wire_geometry(nullptr);
}

}  // namespace ov::exporter::gpu_preview
