/*
 * Turns the surfaces, nets and curves of a document into line segments and draws them instanced,
 * one instance per placement. Data moves in stages: a document becomes plain sources, sources
 * become objects charged against a budget and folded into common bounds, and objects become GPU
 * buffers plus a CPU copy of a few placed points. For each camera, the draw pass uses those points
 * to leave out placements outside the frame and to pick a level of detail. The order of objects
 * fixed while building the scene is the order of drawing, and a draw refers to its object by index
 * in that list.
 */
#include "kz-exporter/gpu_preview/wire.hpp"

#include "kz-exporter/gpu_preview/camera_uniform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ov-api/picking/surface.hpp"
#include "ov-views/preview_wire.hpp"

namespace ov::exporter::gpu_preview {

namespace {

using geometry::Point3f;

// Takes a column-major matrix with the translation in elements 12 to 14. The bottom row is not
// read, so the result is right only for affine placements: (1, 0, 0) under a pure translation by
// (5, 0, 0) gives (6, 0, 0).
Point3f place(const geometry::Mat4& m, const Point3f& p) {
  return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12],
          p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
          p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

bool finite(const Point3f& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The eight corners of the box of the vertex positions (the empty box when there are none).
std::array<Point3f, 8> box_corners(std::span<const WireVertex> vertices) {
  // Starting from an inverted box lets the first vertex replace both ends. With no vertices the
  // low corner stays above the high one.
  std::array<float, 3> lo{WireScene::kFloatMax, WireScene::kFloatMax, WireScene::kFloatMax};
  std::array<float, 3> hi{-WireScene::kFloatMax, -WireScene::kFloatMax, -WireScene::kFloatMax};
  for (const WireVertex& vertex : vertices) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], vertex.position[k]);
      hi[k] = std::max(hi[k], vertex.position[k]);
    }
  }
  std::array<Point3f, 8> corners{};
  for (int c = 0; c < 8; ++c) {
    // Bits 0, 1 and 2 of the index choose the high end in x, y and z: corner 5 (binary 101) is
    // high x, low y, high z.
    corners[c] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
  }
  return corners;
}

// Writes two full vertices per segment and shares none between neighbours, because the pipeline
// draws a line list. This keeps vertex counts even, which the segment count in add_object relies
// on.
void add_segment(std::vector<WireVertex>& out, const Point3f& a, const Point3f& b,
                 std::uint32_t curve) {
  out.push_back({{a.x, a.y, a.z}, curve});
  out.push_back({{b.x, b.y, b.z}, curve});
}

WireObject surface_object(const WireSource& source, const WireSurfaceSource& surface) {
  WireObject object;
  // The fragment shader picks its colour by this number. Unpicked surfaces and nets get 0,
  // unpicked curves get 1, and everything picked gets 2, so a picked source has a single colour.
  const std::uint32_t curve = 2u * source.picked;
  // The samples are kept even when the levels supply the lines, since plan_draws measures the size
  // on screen from them.
  object.extra = surface.samples;
  if (surface.levels) {
    // All four levels lie end to end in one vertex list, and each range holds the first vertex and
    // the one past the last. If level 0 is a single polyline of three points, it makes two
    // segments and the range {0, 4}, and level 1 starts at 4.
    LevelRanges ranges{};
    for (std::size_t level = 0; level < 4; ++level) {
      const auto first = static_cast<std::uint32_t>(object.vertices.size());
      for (const auto& polyline : (*surface.levels)[level]) {
        // Counting from 1 makes polylines of no or one point add nothing.
        for (std::size_t i = 1; i < polyline.size(); ++i) {
          add_segment(object.vertices, polyline[i - 1], polyline[i], curve);
        }
      }
      ranges[level] = {first, static_cast<std::uint32_t>(object.vertices.size())};
    }
    object.levels = ranges;
  } else if (surface.rows != 0 && surface.columns != 0 &&
             surface.rows * surface.columns == surface.samples.size()) {
    // Samples are stored row by row. The branch is entered only when the sample count equals rows
    // times columns; otherwise the object stays without vertices and add_object drops it.
    const auto at = [&](std::uint64_t r, std::uint64_t c) {
      return surface.samples[r * surface.columns + c];
    };
    // Lines along the rows come first, then lines across them. A grid of 2 rows and 3 columns
    // gives 4 segments along and 3 across, so 14 vertices.
    for (std::uint64_t r = 0; r < surface.rows; ++r) {
      for (std::uint64_t c = 1; c < surface.columns; ++c) {
        add_segment(object.vertices, at(r, c - 1), at(r, c), curve);
      }
    }
    for (std::uint64_t c = 0; c < surface.columns; ++c) {
      for (std::uint64_t r = 1; r < surface.rows; ++r) {
        add_segment(object.vertices, at(r - 1, c), at(r, c), curve);
      }
    }
  }
  object.placements = source.placements;
  object.kind = 0;
  object.picked = source.picked;
  return object;
}

// Leaves the extra points and the levels unset, so plan_draws culls such an object by its box
// corners alone and draws its whole vertex range.
WireObject segment_object(const WireSource& source,
                          const std::vector<std::array<Point3f, 2>>& segments, std::uint32_t curve,
                          std::uint8_t kind) {
  WireObject object;
  for (const auto& segment : segments) add_segment(object.vertices, segment[0], segment[1], curve);
  object.placements = source.placements;
  object.kind = kind;
  object.picked = source.picked;
  return object;
}

std::uint32_t frame_size(float value) {
  // Written as a negated comparison so that NaN ends up at 0 together with zero and negative
  // sizes.
  if (!(value > 0)) return 0;
  // 4294967040 is the largest float below 2^32. Converting a larger one to 32 bits would be
  // undefined, so it is clamped first; other values lose their fraction, 1080.7 becoming 1080.
  if (value > 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Charges the budget, checks the coordinates, widens the scene bounds and only then stores the
// object. A failure can leave the budget, segment count and bounds already changed, so the caller
// has to give up the whole scene, as build_wire_scene_from_sources does. An object without
// vertices counts as success and leaves no trace.
std::expected<void, std::string> WireScene::add_object(WireObject object) {
  if (object.vertices.empty()) return {};
  segments += object.vertices.size() / 2;
  if (auto charged = budget.charge_buffer(object.vertices.size(), kWireVertexBytes); !charged) {
    return std::unexpected(charged.error());
  }
  if (auto charged = budget.charge_buffer(object.placements.size(), kWirePlacementBytes);
      !charged) {
    return std::unexpected(charged.error());
  }
  for (const WireVertex& vertex : object.vertices) {
    if (!finite({vertex.position[0], vertex.position[1], vertex.position[2]})) {
      return std::unexpected(std::string("non-finite wire vertex"));
    }
  }
  // An affine placement takes a box to a parallelepiped whose extremes lie at its corners, so
  // eight points per placement are enough to bound all vertices. Under a rotation the bounds may
  // be wider than the lines themselves.
  const auto corners = box_corners(object.vertices);
  for (const geometry::Mat4& placement : object.placements) {
    for (const Point3f& corner : corners) {
      const Point3f p = place(placement, corner);
      // Finite vertices and a finite matrix can still overflow when multiplied, so the placed
      // corners are tested again before they reach the bounds.
      if (!finite(p))
        return std::unexpected(std::string("wire placement overflows world coordinates"));
      bounds_min = {std::min(bounds_min[0], p.x), std::min(bounds_min[1], p.y),
                    std::min(bounds_min[2], p.z)};
      bounds_max = {std::max(bounds_max[0], p.x), std::max(bounds_max[1], p.y),
                    std::max(bounds_max[2], p.z)};
    }
  }
  objects.push_back(std::move(object));
  return {};
}

// One budget covers all sources, and the first object that fails ends the build with its error.
std::expected<WireScene, std::string> build_wire_scene_from_sources(
    std::span<const WireSource> sources, std::uint64_t buffer_limit, std::uint64_t allowance) {
  WireScene scene;
  scene.budget.device_limit = buffer_limit;
  scene.budget.allowance = allowance;
  for (const WireSource& source : sources) {
    for (const WireSurfaceSource& surface : source.surfaces) {
      if (auto added = scene.add_object(surface_object(source, surface)); !added) {
        return std::unexpected(added.error());
      }
    }
    // Elements of an initializer list are const, so the loop takes each object by value to have a
    // copy it can move from.
    for (auto object : {segment_object(source, source.curves, source.picked + 1u, 1),
                        segment_object(source, source.nets, 2u * source.picked, 0)}) {
      if (auto added = scene.add_object(std::move(object)); !added) {
        return std::unexpected(added.error());
      }
    }
  }
  // Unpicked objects go before picked ones, and within each group kind 0 goes before kind 1. The
  // sort is stable, so equal objects keep the order of their sources. The vertex shader gives
  // every line the same depth, which leaves overlaps to be settled by this order.
  std::stable_sort(scene.objects.begin(), scene.objects.end(),
                   [](const WireObject& a, const WireObject& b) {
                     return std::pair{a.picked, a.kind} < std::pair{b.picked, b.kind};
                   });
  // Any corner folded in makes the minimum at most the maximum, so an inverted pair means nothing
  // was placed: there were no sources, or every object lacked vertices or placements.
  if (scene.bounds_min[0] > scene.bounds_max[0]) {
    return std::unexpected(std::string("empty GPU wire scene"));
  }
  return scene;
}

// Copies the preview batches into plain sources, so the rest of the build needs neither the
// document nor the gem library.
std::expected<WireScene, std::string> build_wire_scene(const jcd::JcdDocument& document,
                                                       std::span<const std::uint8_t> layers,
                                                       const scene::GemLibrary* library,
                                                       std::span<const std::uint64_t> selected,
                                                       std::uint64_t buffer_limit,
                                                       std::uint64_t allowance) {
  auto batches = views::preview_wire_geometry(document, layers, library, selected, false);
  if (!batches) return std::unexpected(batches.error());
  std::vector<WireSource> sources;
  sources.reserve(batches->size());
  for (const views::WireBatch& batch : *batches) {
    WireSource source;
    source.placements = batch.instances;
    source.picked = batch.selected ? 1 : 0;
    for (const auto& segment : batch.lines.net_lines)
      source.nets.push_back({segment.start, segment.end});
    for (const auto& segment : batch.lines.curve_lines) {
      source.curves.push_back({segment.start, segment.end});
    }
    for (const jcd::Surface& surface : batch.lines.surfaces) {
      WireSurfaceSource entry;
      entry.rows = surface.rows;
      entry.columns = surface.columns;
      for (const jcd::JcdPoint& point : surface.points)
        entry.samples.push_back({point.x, point.y, point.z});
      // A surface whose levels cannot be sampled still draws its own grid.
      if (auto levels = api::sample_surface_wire_levels(jcd::JcdObject(surface))) {
        // A filled optional sends surface_object into its level branch, where the row and column
        // counts are not used.
        entry.levels.emplace();
        for (std::size_t level = 0; level < 4; ++level) {
          (*entry.levels)[level] = std::move(levels->levels[level]);
        }
      }
      source.surfaces.push_back(std::move(entry));
    }
    sources.push_back(std::move(source));
  }
  return build_wire_scene_from_sources(sources, buffer_limit, allowance);
}

// The order within each list matters: the surface samples come first and the eight box corners
// last, because plan_draws tells them apart by position only.
std::vector<std::vector<Point3f>> place_wire_points(const WireObject& object) {
  const auto corners = box_corners(object.vertices);
  std::vector<std::vector<Point3f>> placed;
  placed.reserve(object.placements.size());
  for (const geometry::Mat4& placement : object.placements) {
    std::vector<Point3f> points;
    points.reserve(object.extra.size() + 8);
    for (const Point3f& p : object.extra) points.push_back(place(placement, p));
    for (const Point3f& p : corners) points.push_back(place(placement, p));
    placed.push_back(std::move(points));
  }
  return placed;
}

// Projects the stored points of each placement, skips placements off the frame, chooses a level
// and joins neighbours of equal level into one instanced draw. Placements with levels 0, 0,
// hidden, 0, 2 give three draws: two instances from 0, one from 3 and one from 4.
std::vector<WireDraw> WireUpload::plan_draws(const WireCamera& camera) const {
  // This product has to stand for the same chain the vertex shader applies, view first and
  // composed second; otherwise culling would disagree with what is drawn.
  const geometry::Mat4 projection = geometry::transform::mat4_mul(camera.view, camera.composed);
  const double width = frame_size(camera.width);
  const double height = frame_size(camera.height);
  const auto& m = projection;
  std::vector<WireDraw> draws;
  for (std::uint32_t index = 0; index < objects.size(); ++index) {
    const WireObjectUpload& object = objects[index];
    if (object.vertex_count == 0) continue;
    std::optional<WireDraw> run;
    std::uint32_t run_level = 0;
    for (std::uint32_t placement = 0; placement < object.placed_points.size(); ++placement) {
      const auto& points = object.placed_points[placement];
      constexpr double kInf = std::numeric_limits<double>::infinity();
      double lo_x = kInf, lo_y = kInf, hi_x = -kInf, hi_y = -kInf;
      double inner_lo_x = kInf, inner_lo_y = kInf, inner_hi_x = -kInf, inner_hi_y = -kInf;
      // Count of surface samples ahead of the eight corners: 28 points mean 20 samples. The test
      // keeps the unsigned subtraction from wrapping on a shorter list.
      const std::size_t inner = points.size() >= 8 ? points.size() - 8 : 0;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const double x = points[i].x, y = points[i].y, z = points[i].z;
        double sx = x * m[0] + y * m[4] + z * m[8] + m[12];
        double sy = x * m[1] + y * m[5] + z * m[9] + m[13];
        const double w = x * m[3] + y * m[7] + z * m[11] + m[15];
        // Dividing by a zero w would give infinities or NaN, so the undivided values are kept in
        // that case.
        if (w != 0) {
          sx /= w;
          sy /= w;
        }
        lo_x = std::min(lo_x, sx);
        hi_x = std::max(hi_x, sx);
        lo_y = std::min(lo_y, sy);
        hi_y = std::max(hi_y, sy);
        // Corners widen only the culling box. The box used for the level comes from the samples
        // alone.
        if (i < inner) {
          inner_lo_x = std::min(inner_lo_x, sx);
          inner_hi_x = std::max(inner_hi_x, sx);
          inner_lo_y = std::min(inner_lo_y, sy);
          inner_hi_y = std::max(inner_hi_y, sy);
        }
      }
      // Leaves a margin of one pixel at the left and top. A box whose x runs from -5 to -0.5 is
      // still drawn, while one from -5 to -1.5 is dropped.
      const bool visible = !(hi_x < -1 || hi_y < -1 || lo_x > width || lo_y > height);
      if (!visible) {
        // Instances of one draw must be consecutive in the placement buffer, so a hidden placement
        // closes the current run.
        if (run) draws.push_back(*run);
        run.reset();
        continue;
      }
      std::uint32_t level = 0;
      std::uint32_t first = 0;
      std::uint32_t end = object.vertex_count;
      if (object.levels) {
        // The shorter side in pixels decides: under 16 takes level 3, under 32 level 2, under 64
        // level 1, and anything else level 0. A surface covering 40 by 20 pixels has extent 20 and
        // takes level 2. Without samples the extent is 0, which gives level 3.
        const double extent =
            inner == 0 ? 0.0 : std::min(inner_hi_x - inner_lo_x, inner_hi_y - inner_lo_y);
        level = extent < 16 ? 3 : extent < 32 ? 2 : extent < 64 ? 1 : 0;
        first = (*object.levels)[level].first;
        end = (*object.levels)[level].second;
      }
      if (run && run_level == level) {
        ++run->instance_count;
        continue;
      }
      if (run) draws.push_back(*run);
      run = WireDraw{index, first, end - first, placement, 1};
      run_level = level;
    }
    // Each object has its own buffers, so a run cannot carry over to the next one.
    if (run) draws.push_back(*run);
  }
  return draws;
}

void WireUpload::draw_pass(gpu::CommandEncoder& encoder, std::shared_ptr<gpu::Texture> colour,
                           std::shared_ptr<const gpu::BindGroup> camera_group,
                           const WireCamera& camera, std::shared_ptr<gpu::QuerySet> timestamps,
                           std::uint32_t timestamp_index, bool keep) const {
  gpu::RenderPassDesc pass;
  pass.label = "CAD GPU transparent wire";
  pass.color.target = std::move(colour);
  // With keep set no clear colour is given; otherwise the target starts fully transparent.
  if (!keep) pass.color.clear = std::array<float, 4>{0, 0, 0, 0};
  // Uses two neighbouring queries, so the set needs room at timestamp_index and at the one after
  // it.
  if (timestamps)
    pass.timestamps = gpu::TimestampWrites{timestamps, timestamp_index, timestamp_index + 1};
  encoder.begin_render_pass(std::move(pass));
  encoder.set_pipeline(pipeline);
  encoder.set_bind_group(std::move(camera_group));
  for (const WireDraw& draw : plan_draws(camera)) {
    const WireObjectUpload& object = objects[draw.object];
    // Slots 0 and 1 follow the order of the vertex buffer layouts in upload_wire_scene. The
    // placement buffer is bound whole, and first_instance selects where a run begins in it.
    encoder.set_vertex_buffer(0, object.vertices);
    encoder.set_vertex_buffer(1, object.placements);
    encoder.draw(draw.vertex_count, draw.instance_count, draw.first_vertex, draw.first_instance);
  }
  encoder.end_render_pass();
}

// Charges every object before creating any GPU resource, so a scene over the budget fails before
// the shader is built. The objects are then uploaded in the order given.
std::expected<WireUpload, std::string> upload_wire_scene(const std::shared_ptr<gpu::Device>& device,
                                                         std::span<const WireObject> objects,
                                                         std::uint64_t buffer_limit,
                                                         std::uint64_t allowance) {
  scene::DynamicGpuBudget budget;
  budget.device_limit = buffer_limit;
  budget.allowance = allowance;
  for (const WireObject& object : objects) {
    if (auto charged = budget.charge_buffer(object.vertices.size(), kWireVertexBytes); !charged) {
      return std::unexpected(charged.error());
    }
    if (auto charged = budget.charge_buffer(object.placements.size(), kWirePlacementBytes);
        !charged) {
      return std::unexpected(charged.error());
    }
  }
  auto program = gpu::Program::render(device, "CAD GPU ordinary wire", wire_vertex_shader(),
                                      wire_fragment_shader(),
                                      {"CAMERA_BINDING " + std::to_string(gpu::gl_binding(0, 0))});
  if (!program) return std::unexpected(program.error());
  gpu::RenderPipelineDesc desc;
  desc.label = "CAD instanced line pipeline";
  desc.program = *program;
  using gpu::VertexFormat;
  // These offsets must match both the C++ structs and the shader locations: three floats and a
  // 32-bit number per vertex, then four matrix columns 16 bytes apart. The second buffer is
  // flagged to advance once per instance instead of once per vertex.
  desc.vertex_buffers = {{static_cast<std::uint32_t>(kWireVertexBytes),
                          false,
                          {{0, VertexFormat::f32x3, 0}, {1, VertexFormat::u32, 12}}},
                         {static_cast<std::uint32_t>(kWirePlacementBytes),
                          true,
                          {{2, VertexFormat::f32x4, 0},
                           {3, VertexFormat::f32x4, 16},
                           {4, VertexFormat::f32x4, 32},
                           {5, VertexFormat::f32x4, 48}}}};
  desc.topology = gpu::Topology::line_list;
  auto pipeline = gpu::RenderPipeline::create(device, std::move(desc));
  if (!pipeline) return std::unexpected(pipeline.error());
  WireUpload upload;
  upload.pipeline = *pipeline;
  // The budget above used the caller's limit; each buffer must also fit what this device reports.
  const std::uint64_t device_limit = device->limits().max_buffer_size;
  for (const WireObject& object : objects) {
    const std::uint64_t vertex_bytes = object.vertices.size() * kWireVertexBytes;
    const std::uint64_t placement_bytes = object.placements.size() * kWirePlacementBytes;
    if (vertex_bytes > device_limit || placement_bytes > device_limit) {
      return std::unexpected(std::string("GPU wire exceeds buffer budget"));
    }
    WireObjectUpload entry;
    // Kept on the CPU so that plan_draws can cull for every new camera without reading buffers
    // back.
    entry.placed_points = place_wire_points(object);
    auto vertices = gpu::Buffer::create(
        device, "CAD cached wire vertices", vertex_bytes, gpu::kUsageVertex,
        {reinterpret_cast<const std::uint8_t*>(object.vertices.data()), vertex_bytes});
    if (!vertices) return std::unexpected(vertices.error());
    auto placements = gpu::Buffer::create(
        device, "CAD shared gem wire placements", placement_bytes, gpu::kUsageVertex,
        {reinterpret_cast<const std::uint8_t*>(object.placements.data()), placement_bytes});
    if (!placements) return std::unexpected(placements.error());
    entry.vertices = *vertices;
    entry.placements = *placements;
    entry.levels = object.levels;
    entry.vertex_count = static_cast<std::uint32_t>(object.vertices.size());
    upload.objects.push_back(std::move(entry));
    upload.total_bytes += vertex_bytes + placement_bytes;
  }
  return upload;
}

namespace {

// Maps pixel positions to clip space with a half-pixel shift and y pointing down. In a frame 1080
// wide, x = 539.5 gives 540 * 2 / 1080 - 1 = 0, the centre. The curve number is passed flat
// because integers cannot be interpolated; both ends of a segment carry the same one.
constexpr const char* kWireVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 1) in uint curve;
layout(location = 2) in vec4 model0;
layout(location = 3) in vec4 model1;
layout(location = 4) in vec4 model2;
layout(location = 5) in vec4 model3;

layout(location = 0) flat out uint out_curve;

void vs_main() {
  mat4 model = mat4(model0, model1, model2, model3);
  vec4 screen = camera.composed * (camera.view * (model * vec4(position, 1.0)));
  gl_Position = vec4((screen.x + 0.5) * 2.0 / camera.frame.x - 1.0,
                     1.0 - (screen.y + 0.5) * 2.0 / camera.frame.y, 0.5, 1.0);
  out_curve = curve;
}

void main() { vs_main(); }
)";

// Unpacks a colour word with red in the lowest byte and alpha in the highest, so 0xFF0000FF comes
// out as opaque red.
constexpr const char* kWireFragment = R"(
layout(location = 0) flat in uint in_curve;
layout(location = 0) out vec4 out_colour;

void fs_main() {
  uint word = in_curve == 2u ? camera.colors.y : (in_curve != 0u ? camera.tile.x : camera.tile.y);
  out_colour = vec4(float(word & 255u), float((word >> 8) & 255u), float((word >> 16) & 255u),
                    float(word >> 24)) / 255.0;
}

void main() { fs_main(); }
)";

}  // namespace

// The text is put together on the first call and lives until the program ends, so the reference
// stays valid. The version line has to come first in GLSL, and the camera block must precede the
// code that reads it.
const std::string& wire_vertex_shader() {
  static const std::string text = "#version 450 core\n" + camera_block_glsl() + kWireVertex;
  return text;
}

const std::string& wire_fragment_shader() {
  static const std::string text = "#version 450 core\n" + camera_block_glsl() + kWireFragment;
  return text;
}

}  // namespace ov::exporter::gpu_preview
