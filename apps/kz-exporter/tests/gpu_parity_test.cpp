// The preview's GPU path (headless, software adapter allowed) against its CPU fallback on the
// same views: plain boxes, wire lines alone, a difference, an intersection and a translucent
// box. The CPU image is supersampled and the GPU frame is not, so the two are compared away
// from silhouettes: the transparent background must match there exactly, and the colours inside
// faces (away from the creases between them) must agree within a small tolerance.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <fstream>

#include "gpu_fixture.hpp"
#include "ov-export/job/export_session.hpp"
#include "kz-exporter/ui/preview/render_dispatch.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-scene/material_resources/mtl_file.hpp"

namespace ov::exporter {
namespace {

using gpu_preview::testing::roomy_sources;
using gpu_preview::testing::ScratchFolder;

jcd::Matrix identity_words() {
  jcd::Matrix words{};
  const auto identity = geometry::Mat4::identity();
  for (std::size_t i = 0; i < 16; ++i) words[i] = std::bit_cast<std::uint32_t>(identity[i]);
  return words;
}

jcd::JcdObjectHeader header(const std::string& name = "") {
  jcd::JcdObjectHeader h;
  h.facet_frame = identity_words();
  h.placement = identity_words();
  h.name.assign(name.begin(), name.end());
  return h;
}

// A closed axis-aligned box from `lo` to `hi`, faces wound outwards.
jcd::Facet box(std::array<float, 3> lo, std::array<float, 3> hi, const std::string& name = "") {
  jcd::Facet f;
  f.header = header(name);
  for (int i = 0; i < 8; ++i) {
    f.points.push_back(
        {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2], 0});
  }
  // Corner i has x from bit 0, y from bit 1, z from bit 2; each quad counter-clockwise seen from
  // outside.
  const std::uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& quad : quads) {
    for (const std::uint32_t t : {quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]}) {
      f.polygon_indices.push_back(t);
    }
    f.polygon_sizes.insert(f.polygon_sizes.end(), {3, 3});
  }
  return f;
}

jcd::Group group(std::uint16_t kind, std::vector<jcd::JcdObject> members) {
  jcd::Group g;
  g.header = header();
  g.aux_matrix = identity_words();
  g.group_kind = kind;
  g.members = std::move(members);
  return g;
}

constexpr std::uint16_t kIntersection = 3;
constexpr std::uint16_t kDifference = 4;

struct Fixture {
  const char* name;
  std::vector<jcd::JcdObject> objects;
  std::uint8_t display_mode;
  std::uint64_t view_index;  // 0 front, 6 the 3d view
  bool translucent = false;
  ViewSlot slot = std::nullopt;  // the document view unless a viewport is named
  views::ViewCamera camera = {};
};

std::vector<Fixture> fixtures() {
  const auto slab = [] { return box({-10, -4, -6}, {10, 4, 6}); };
  const auto post = [] { return box({-3, -8, -3}, {3, 8, 3}); };
  std::vector<Fixture> out;
  out.push_back({"plain", {box({-10, -6, -6}, {-1, 6, 6}), box({2, -3, -3}, {9, 3, 3})}, 1, 0});
  out.push_back({"plain 3d", {box({-10, -6, -6}, {-1, 6, 6}), box({2, -3, -3}, {9, 3, 3})}, 1, 6});
  out.push_back({"plain, turned viewport",
                 {box({-10, -6, -6}, {-1, 6, 6}), box({2, -3, -3}, {9, 3, 3})},
                 1,
                 6,
                 false,
                 2,
                 {.orientation = std::nullopt,
                  .zoom = 1.4f,
                  .pan = {0.1f, -0.05f},
                  .yaw = 0.5f,
                  .pitch = 0.3f}});
  out.push_back({"wire only", {box({-10, -6, -6}, {10, 6, 6})}, 0, 6});
  out.push_back({"difference", {group(kDifference, {slab(), post()})}, 1, 6});
  out.push_back({"intersection", {group(kIntersection, {slab(), post()})}, 1, 6});
  out.push_back({"translucent", {box({-10, -6, -6}, {10, 6, 6}, "glass")}, 1, 6, true});
  return out;
}

// The "glass" material of the translucent fixture: half transparent blue-grey.
void write_materials(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  scene::MtlMaterial glass;
  glass.ambient = {40, 50, 70};
  glass.diffuse = {120, 150, 200};
  glass.specular = {0, 0, 0};
  glass.shininess_percent = 10;
  glass.transparency_percent = 50;
  const auto bytes = scene::write_mtl(glass);
  std::ofstream(folder / "glass.mtl", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<session::Session> open_fixture(const ScratchFolder& dir, const Fixture& fixture) {
  jcd::JcdDocument document;
  document.objects.emplace();
  for (const auto& object : fixture.objects) document.objects->push_back({object});
  const auto path = dir.path() / "model.jcd";
  const auto bytes = jcd::write_jcd_document(document);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  auto session = open_export_session(path, dir.path(), std::nullopt);
  EXPECT_TRUE(session) << session.error();
  return session ? std::move(*session) : nullptr;
}

constexpr std::uint32_t kWidth = 120;
constexpr std::uint32_t kHeight = 90;

struct Image {
  const RgbaPixels& rgba;
  std::uint8_t alpha(std::int64_t x, std::int64_t y) const {
    return rgba[static_cast<std::size_t>(y * kWidth + x) * 4 + 3];
  }
  // 1 when every pixel of the 3 x 3 neighbourhood is painted, 0 when none is, -1 when mixed
  // (a silhouette) or at the frame's edge.
  int neighbourhood(std::int64_t x, std::int64_t y) const {
    if (x < 1 || y < 1 || x + 1 >= kWidth || y + 1 >= kHeight) return -1;
    int painted = 0;
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      for (std::int64_t dx = -1; dx <= 1; ++dx) painted += alpha(x + dx, y + dy) != 0 ? 1 : 0;
    }
    return painted == 9 ? 1 : painted == 0 ? 0 : -1;
  }
  // True when a neighbour of (x, y), which is inside the frame, differs from it by more than 16
  // in some channel: an edge between two faces, blended on the CPU and sharp on the GPU.
  bool crease(std::int64_t x, std::int64_t y) const {
    const auto at = [&](std::int64_t px, std::int64_t py, std::size_t ch) {
      return int{rgba[static_cast<std::size_t>(py * kWidth + px) * 4 + ch]};
    };
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::size_t ch = 0; ch < 4; ++ch) {
          if (std::abs(at(x + dx, y + dy, ch) - at(x, y, ch)) > 16) return true;
        }
      }
    }
    return false;
  }
  // True when a painted pixel lies within one pixel of (x, y).
  bool painted_near(std::int64_t x, std::int64_t y) const {
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      for (std::int64_t dx = -1; dx <= 1; ++dx) {
        const std::int64_t px = x + dx, py = y + dy;
        if (px >= 0 && py >= 0 && px < kWidth && py < kHeight && alpha(px, py) != 0) return true;
      }
    }
    return false;
  }
};

struct Comparison {
  std::uint64_t solid = 0;          // painted in both, away from silhouettes
  std::uint64_t interior = 0;       // of those, away from creases
  std::uint64_t see_through = 0;    // of those, partly transparent in both
  std::uint64_t within = 0;         // of those, every channel within 8
  std::uint64_t mask_mismatch = 0;  // away from silhouettes, painted in one image only
  std::uint64_t gpu_painted = 0, cpu_painted = 0;
  std::uint64_t gpu_stray = 0, cpu_stray = 0;  // painted with nothing painted near in the other
};

Comparison compare(const RgbaPixels& gpu_rgba, const RgbaPixels& cpu_rgba) {
  const Image gpu{gpu_rgba}, cpu{cpu_rgba};
  Comparison c;
  for (std::int64_t y = 0; y < kHeight; ++y) {
    for (std::int64_t x = 0; x < kWidth; ++x) {
      if (gpu.alpha(x, y) != 0) {
        ++c.gpu_painted;
        if (!cpu.painted_near(x, y)) ++c.gpu_stray;
      }
      if (cpu.alpha(x, y) != 0) {
        ++c.cpu_painted;
        if (!gpu.painted_near(x, y)) ++c.cpu_stray;
      }
      const int g = gpu.neighbourhood(x, y), k = cpu.neighbourhood(x, y);
      if (g < 0 || k < 0) continue;
      if (g != k) {
        ++c.mask_mismatch;
        continue;
      }
      if (g == 0) continue;
      ++c.solid;
      if (gpu.crease(x, y) || cpu.crease(x, y)) continue;
      ++c.interior;
      const auto at = static_cast<std::size_t>(y * kWidth + x) * 4;
      bool close = true;
      for (std::size_t ch = 0; ch < 4; ++ch) {
        close = close && std::abs(int{gpu_rgba[at + ch]} - int{cpu_rgba[at + ch]}) <= 8;
      }
      c.within += close ? 1 : 0;
      c.see_through += gpu_rgba[at + 3] < 224 && cpu_rgba[at + 3] < 224 ? 1 : 0;
    }
  }
  return c;
}

TEST(GpuCpuParity, FixtureViewsAgreeAwayFromSilhouettes) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  for (const Fixture& fixture : fixtures()) {
    SCOPED_TRACE(fixture.name);
    ScratchFolder dir;
    write_materials(dir.path() / "Material");
    const auto session = open_fixture(dir, fixture);
    ASSERT_NE(session, nullptr);
    ExportSettings settings;  // anti-alias 2, as the preview asks
    PreviewRendererNote note;
    std::optional<Json> stats;
    std::vector<std::string> lines;
    const auto context = [&](std::optional<PreviewGpuPath> gpu) {
      PreviewViewContext c{*session, {},          std::move(gpu),       settings,
                           kWidth,   kHeight,     fixture.display_mode, note,
                           stats,    std::nullopt};
      c.log = [&](std::string_view line) { lines.emplace_back(line); };
      return c;
    };
    ::testing::internal::CaptureStderr();
    const auto gpu = render_preview_views(
        context(renderer_gpu_path(*renderer, *session, fixture.display_mode, kWidth, kHeight, {})),
        fixture.slot, fixture.view_index, fixture.camera);
    const std::string gpu_log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gpu) << gpu.error();
    ASSERT_EQ(note.label, "GPU") << note.detail << "\n" << gpu_log;
    const auto cpu = render_preview_views(context(std::nullopt), fixture.slot, fixture.view_index,
                                          fixture.camera);
    ASSERT_TRUE(cpu) << cpu.error();
    ASSERT_EQ(gpu->size(), std::size_t{kWidth} * kHeight * 4);
    ASSERT_EQ(cpu->size(), gpu->size());
    EXPECT_TRUE(lines.empty()) << lines.front();

    const Comparison c = compare(*gpu, *cpu);
    EXPECT_EQ(c.mask_mismatch, 0u);
    // Lines of one pixel: each image's painted pixels lie beside painted pixels of the other.
    EXPECT_GT(c.gpu_painted, 50u);
    EXPECT_LE(c.gpu_stray * 100, c.gpu_painted) << c.gpu_stray << " of " << c.gpu_painted;
    EXPECT_LE(c.cpu_stray * 100, c.cpu_painted) << c.cpu_stray << " of " << c.cpu_painted;
    if (fixture.display_mode != 0) {
      EXPECT_GT(c.interior, std::uint64_t{kWidth} * kHeight / 20);
      EXPECT_GE(c.interior * 4, c.solid * 3) << c.interior << " of " << c.solid;
      EXPECT_GE(c.within * 100, c.interior * 99) << c.within << " of " << c.interior;
    }
    if (fixture.translucent) {
      EXPECT_GE(c.see_through * 100, c.interior * 99) << c.see_through << " of " << c.interior;
    }
    if (fixture.display_mode == 0) {
      // The edges are drawn in the renderers' own wire colours: the GPU's net colour (red 142,
      // green 152, blue 169), the CPU's dark wire colour (red 30, green 40, blue 55), the latter
      // spread over the supersampled pixels it covers.
      for (std::size_t i = 0; i < gpu->size(); i += 4) {
        const std::uint8_t* g = gpu->data() + i;
        const std::uint8_t* k = cpu->data() + i;
        if (g[3] != 0) {
          ASSERT_EQ(std::vector<std::uint8_t>(g, g + 4),
                    (std::vector<std::uint8_t>{142, 152, 169, 255}));
        }
        if (k[3] != 0) {
          ASSERT_NEAR(k[0] * 255.0 / k[3], 30, 8);
          ASSERT_NEAR(k[1] * 255.0 / k[3], 40, 8);
          ASSERT_NEAR(k[2] * 255.0 / k[3], 55, 8);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ov::exporter
