/*
 * Writes raster scenes to snapshot blobs and reads them back in place. The writer tests pin the
 * byte offset of each section, and the reader tests then overwrite words at those offsets and
 * expect a particular error code. Most cases start from one full scene that has every section, so
 * a single change isolates a single check. The last test cuts and mutates the blob to show that
 * whatever the reader accepts stays within its bytes.
 */
#include "ov-raster/snapshot/snapshot_view.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ov-raster/snapshot/block_payload.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"

namespace ov::raster {
namespace {

std::uint32_t word_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Overwrites four bytes with no range check, so a case that also shortens the blob must write
// first and resize afterwards.
void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

RasterSceneInput empty_scene() {
  RasterSceneInput in;
  in.width = 8;
  in.height = 6;
  return in;
}

// The stride is independent of the width, so tests can ask for rows that are too short or oddly
// sized while the pixel buffer still matches height x stride. The product is taken in 64 bits so
// that it cannot wrap.
texture::TextureImage texture(std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
  texture::TextureImage t;
  t.width = width;
  t.height = height;
  t.stride = stride;
  t.pixels.assign(std::uint64_t{height} * stride, 7);
  return t;
}

std::vector<std::uint8_t> block_payload() {
  BlockPayloadInput in;
  BlockSurface s;
  // A 4 x 4 grid needs sixteen points; it encodes to the 256 bytes that the layout test adds up.
  s.pu = s.pv = 4;
  s.points.assign(16, Point3f{1, 2, 3});
  in.surfaces.push_back(s);
  return *encode_block_payload(in);
}

// Every section present: a surface, a Block, an empty facet, one material, two textures and a
// three-node tree.
RasterSceneInput full_scene() {
  RasterSceneInput in = empty_scene();
  const std::vector<Point3f> controls(4, Point3f{1, 1, 1});
  SurfaceDescription surface;
  surface.points = controls;
  surface.u_count = surface.v_count = 2;
  surface.u_subdivisions = surface.v_subdivisions = 1;
  surface.mark = true;
  // Becomes object 0. The empty facet is object 1 and the Block object 2, which is why the tree's
  // leaves name 0 and 2.
  push_surface_object(in, Mat4::identity(), Mat4::identity(), 0, 0, surface);
  RasterObject empty;
  empty.kind = kFacetKind;
  in.objects.push_back(empty);
  RasterObject block;
  block.kind = kBlockKind;
  block.payload = block_payload();
  in.objects.push_back(block);
  in.materials.emplace_back();
  // Read back, this shows up as a material with a texture, number 2, and no bump.
  in.materials.back()[24] = 2;
  in.textures.push_back(texture(2, 2, 8));
  in.textures.push_back(texture(1, 3, 4));
  in.set_render_tree(
      {RenderNode::container(RenderNode::kUnion, 2), RenderNode::leaf(0), RenderNode::leaf(2)}, 0);
  return in;
}

TEST(SnapshotWriter, EmptySceneIsTheHeaderAlone) {
  auto blob = write_qtrs_snapshot(empty_scene());
  ASSERT_TRUE(blob);
  const auto& b = blob->bytes;
  ASSERT_EQ(b.size(), 400u);
  EXPECT_EQ(word_at(b, 0), 0x53525451u);
  EXPECT_EQ(word_at(b, 4), 3u);
  // With nothing to store, every section starts where the header ends, at byte 400, and has no
  // length.
  for (std::size_t at : {44u, 348u, 356u, 388u}) EXPECT_EQ(word_at(b, at), 400u) << at;
  EXPECT_EQ(word_at(b, 40), 400u);
  EXPECT_EQ(word_at(b, 48), 0u);
  EXPECT_EQ(word_at(b, 32), 0x00C8C8C8u);
  EXPECT_TRUE(view_qtrs_snapshot(b));
}

TEST(SnapshotWriter, HeaderWordsReachTheReader) {
  RasterSceneInput in = empty_scene();
  in.colour_word = 0x00102030;
  const float light[3] = {0.5f, -1, 2};
  // The first 12 bytes of shading_state are the light direction, and the element after them is a
  // flag.
  std::memcpy(in.shading_state.data(), light, 12);
  in.shading_state[12] = 1;
  in.reserved_364 = 1;
  // The reader splits these three values: 3 is the depth reference, and 4 and 5 are the view
  // centre.
  in.shading_point = {3, 4, 5};
  in.shading_matrix[1] = 9;
  in.camera_matrix_c[15] = 7;
  const auto blob = write_qtrs_snapshot(in);
  const SnapshotView view = *view_qtrs_snapshot(blob->bytes);
  EXPECT_EQ(view.background_colour(), 0x00102030u);
  EXPECT_EQ(view.light_direction(), (std::array<float, 3>{0.5f, -1, 2}));
  EXPECT_TRUE(view.light_present());
  EXPECT_TRUE(view.depth_test());
  EXPECT_EQ(view.depth_reference(), 3.0f);
  EXPECT_EQ(view.view_centre(), (std::array<float, 2>{4, 5}));
  EXPECT_EQ(view.reflection_matrix()[1], 9.0f);
  float seventh;
  // The matrix starts at byte 200, and element 15 lies 15 x 4 = 60 bytes further on.
  std::memcpy(&seventh, blob->bytes.data() + 200 + 60, 4);
  EXPECT_EQ(seventh, 7.0f);
}

TEST(SnapshotWriter, LaysOutEverySection) {
  const RasterSceneInput in = full_scene();
  auto blob = write_qtrs_snapshot(in);
  ASSERT_TRUE(blob);
  const auto& b = blob->bytes;
  // The 400-byte header and three records of 168 bytes put the first payload at 904.
  const std::uint32_t payloads = 400 + 3 * 168;
  EXPECT_EQ(word_at(b, 44), payloads);
  // The empty facet gets offset 0; the Block's payload follows the surface's.
  EXPECT_EQ(word_at(b, 400 + 156), payloads);
  // A 48-byte head and four control points of 12 bytes each.
  EXPECT_EQ(word_at(b, 400 + 160), 48u + 48u);
  EXPECT_EQ(word_at(b, 400 + 168 + 156), 0u);
  EXPECT_EQ(word_at(b, 400 + 336 + 156), payloads + 96u);
  EXPECT_EQ(word_at(b, 400 + 144), 0x53u);
  // 904 + 96 + 256 = 1256. One material of 152 bytes puts the texture table at 1408, two entries
  // of 20 bytes put the pixels at 1448, and 16 + 12 pixel bytes put the nodes at 1476. Three nodes
  // of 16 bytes end the blob at 1524.
  const std::uint32_t materials = payloads + 96 + 256;
  EXPECT_EQ(word_at(b, 348), materials);
  EXPECT_EQ(word_at(b, 356), materials + 152);
  EXPECT_EQ(word_at(b, 388), materials + 152 + 40 + 16 + 12);
  EXPECT_EQ(b.size(), materials + 152 + 40 + 28 + 48u);

  auto view = view_qtrs_snapshot(b);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->object_count, 3u);
  EXPECT_EQ(view->material_count(), 1u);
  EXPECT_EQ(view->node(2), RenderNode::leaf(2));
  const ObjectRecord surface = read_object_record(view->object_record(0));
  const auto payload = object_payload(*view, surface);
  ASSERT_EQ(payload.size(), 96u);
  EXPECT_EQ(word_at(std::vector<std::uint8_t>(payload.begin(), payload.end()), 44),
            kSurfaceOrientationTag);

  EXPECT_TRUE(view->texture_slices(0, 0).empty());
  EXPECT_TRUE(view->texture_slices(2, 1).empty());
  // Asking for nine textures yields the two that exist, and starting at the count or asking for
  // none yields nothing.
  const auto slices = view->texture_slices(0, 9);
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_EQ(slices[1].height, 3u);
  EXPECT_EQ(slices[1].pixels.size(), 12u);
  // The slice points into the blob itself, 16 bytes past the first texture's pixels, so the blob
  // must outlive the view and its slices.
  EXPECT_EQ(slices[1].pixels.data(), b.data() + materials + 152 + 40 + 16);

  auto material = unpack_render_material(view->materials);
  ASSERT_TRUE(material);
  EXPECT_EQ(material->has_texture, 1u);
  EXPECT_EQ(material->texture, 2u);
  EXPECT_EQ(material->has_bump, 0u);
  // One byte less than a whole 152-byte material is refused.
  EXPECT_FALSE(unpack_render_material(view->materials.first(151)));
}

TEST(SnapshotWriter, RefusesWhatTheReaderWouldRefuse) {
  struct Case {
    const char* name;
    void (*change)(RasterSceneInput&);
  };
  // Each case breaks one limit while keeping the others. A width of 16,385 comes with a stride of
  // 49,156, which is enough for 3 x 16,385 = 49,155, so the width alone is at fault. The stride of
  // 1,048,580 is four bytes over 1 MiB, and the tree's three nodes make 3 the first invalid root.
  const Case cases[] = {
      {"width 0", [](RasterSceneInput& in) { in.width = 0; }},
      {"height 0", [](RasterSceneInput& in) { in.height = 0; }},
      {"root = node count", [](RasterSceneInput& in) { in.root = 3; }},
      {"stride below 3 x width", [](RasterSceneInput& in) { in.textures[0] = texture(2, 2, 5); }},
      {"pixels short", [](RasterSceneInput& in) { in.textures[0].pixels.pop_back(); }},
      {"width 16,385", [](RasterSceneInput& in) { in.textures[0] = texture(16'385, 1, 49'156); }},
      {"stride over 1 MiB",
       [](RasterSceneInput& in) { in.textures[0] = texture(1, 1, 1'048'580); }},
  };
  for (const Case& c : cases) {
    RasterSceneInput in = full_scene();
    c.change(in);
    auto blob = write_qtrs_snapshot(in);
    ASSERT_FALSE(blob) << c.name;
    EXPECT_EQ(code(blob.error()), 4u) << c.name;
  }
  RasterSceneInput no_tree = full_scene();
  // With no nodes the root is not checked, so even 99 is accepted.
  no_tree.set_render_tree({}, 99);
  EXPECT_TRUE(write_qtrs_snapshot(no_tree));
  RasterSceneInput widest = full_scene();
  // The largest width with its smallest stride, 3 x 16,384 = 49,152, passes both the writer and
  // the reader.
  widest.textures[0] = texture(16'384, 1, 49'152);
  EXPECT_TRUE(view_qtrs_snapshot(write_qtrs_snapshot(widest)->bytes));
}

// Header and record offsets of the full scene's blob, for the corruption table.
struct Layout {
  std::uint32_t materials, textures, pixels, nodes;
};
Layout layout_of(const std::vector<std::uint8_t>& b) {
  return {word_at(b, 348), word_at(b, 356), word_at(b, 356) + 40, word_at(b, 388)};
}

TEST(SnapshotReader, CodesInOrder) {
  const std::vector<std::uint8_t> good = write_qtrs_snapshot(full_scene())->bytes;
  const Layout at = layout_of(good);
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;
    std::uint32_t code;
  };
  // Cases with two faults show which check comes first: a bad magic hides a bad version, and a
  // zero width is reported before the missing sections. Record words sit at 0 for the kind, 156
  // for the payload offset and 160 for its length. Texture entries hold the width at 0, the stride
  // at 8, the data offset at 12 and the data length at 16. Nodes hold the kind at 0 and the object
  // index at 8.
  const std::vector<Case> cases = {
      {"399 bytes", [](auto& b) { b.resize(399); }, 5},
      {"magic and version", [](auto& b) { put(b, 0, 0x41414141), put(b, 4, 2); }, 2},
      {"version 2", [](auto& b) { put(b, 4, 2); }, 3},
      {"width 0 over a short blob", [](auto& b) { put(b, 20, 0), b.resize(400); }, 4},
      {"height 0", [](auto& b) { put(b, 24, 0); }, 4},
      {"objects past the end", [](auto& b) { put(b, 36, 1000); }, 5},
      {"objects inside the header", [](auto& b) { put(b, 40, 396); }, 5},
      {"payloads before the objects end", [](auto& b) { put(b, 44, 800); }, 5},
      {"materials before the payloads end", [at](auto& b) { put(b, 348, at.materials - 4); }, 5},
      {"texture table before the materials end", [at](auto& b) { put(b, 356, at.textures - 4); },
       5},
      {"payload before its area", [](auto& b) { put(b, 400 + 156, 800); }, 5},
      {"payload past its area", [](auto& b) { put(b, 400 + 160, 100'000); }, 5},
      {"unaligned payload", [](auto& b) { put(b, 400 + 156, word_at(b, 400 + 156) + 2); }, 4},
      {"Block payload not a Block",
       [](auto& b) { put(b, 400 + 336, kFacetKind), put(b, 400, kBlockKind); }, 4},
      {"texture width 16,385", [at](auto& b) { put(b, at.textures, 16'385); }, 4},
      {"texture stride 3 x width - 1", [at](auto& b) { put(b, at.textures + 8, 5); }, 4},
      {"texture data one byte short", [at](auto& b) { put(b, at.textures + 16, 15); }, 4},
      {"texture data inside the table", [at](auto& b) { put(b, at.textures + 12, at.textures); },
       5},
      {"texture data past the end",
       [at](auto& b) { put(b, at.textures + 12, static_cast<std::uint32_t>(b.size()) - 8); }, 5},
      {"nodes before the last pixels", [at](auto& b) { put(b, 388, at.nodes - 4); }, 5},
      {"nodes past the end", [](auto& b) { put(b, 388, static_cast<std::uint32_t>(b.size())); }, 5},
      {"root = node count", [](auto& b) { put(b, 392, 3); }, 4},
      {"leaf -1", [at](auto& b) { put(b, at.nodes + 16 + 8, 0xFFFFFFFF); }, 4},
      {"leaf = object count", [at](auto& b) { put(b, at.nodes + 16 + 8, 3); }, 4},
      {"node kind 2", [at](auto& b) { put(b, at.nodes + 16, 2); }, 4},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> b = good;
    c.change(b);
    auto view = view_qtrs_snapshot(b);
    ASSERT_FALSE(view) << c.name;
    EXPECT_EQ(code(view.error()), c.code) << c.name;
  }
  // Accepted oddities: a container naming -1, an empty Block-kind payload, no objects at 0.
  std::vector<std::uint8_t> b = good;
  put(b, at.nodes + 8, 0xFFFFFFFF);
  put(b, 400 + 168, kBlockKind);
  EXPECT_TRUE(view_qtrs_snapshot(b));
  std::vector<std::uint8_t> empty = write_qtrs_snapshot(empty_scene())->bytes;
  put(empty, 40, 0);
  EXPECT_TRUE(view_qtrs_snapshot(empty));
  // Even with no records, an offset one past the 400-byte blob is out of range; an offset of 0 is
  // not.
  put(empty, 40, 401);
  EXPECT_EQ(code(view_qtrs_snapshot(empty).error()), 5u);
  // One object without payload, its records moved one byte into a gap left at the end.
  RasterSceneInput one = empty_scene();
  one.objects.emplace_back();
  std::vector<std::uint8_t> shifted = write_qtrs_snapshot(one)->bytes;
  // The blob grows from 568 to 572 bytes, so the moved record, now ending at 569, is still inside
  // it. What remains is the odd offset, reported as 4 and not 5.
  shifted.resize(shifted.size() + 4);
  put(shifted, 40, 401);
  EXPECT_EQ(code(view_qtrs_snapshot(shifted).error()), 4u);
}

TEST(SnapshotReader, OddTextureDataMisalignsTheNodes) {
  RasterSceneInput in = full_scene();
  // The pixels now take 16 + 9 = 25 bytes and the nodes follow without padding, at 1473, which is
  // not a multiple of 4. The writer accepts this scene and the reader refuses it.
  in.textures[1] = texture(1, 3, 3);  // 9 bytes of pixels
  auto blob = write_qtrs_snapshot(in);
  ASSERT_TRUE(blob);
  auto view = view_qtrs_snapshot(blob->bytes);
  ASSERT_FALSE(view);
  EXPECT_EQ(code(view.error()), 4u);
}

TEST(SnapshotReader, EveryPrefixAndRandomMutationIsRefusedOrReadSafely) {
  const std::vector<std::uint8_t> good = write_qtrs_snapshot(full_scene())->bytes;
  // The nodes reach the last byte of the blob, so every shorter prefix cuts into something the
  // header promises.
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_FALSE(view_qtrs_snapshot(prefix)) << n;
  }
  // The fixed seed makes each run try the same edits, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> b = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      b[random() % b.size()] = static_cast<std::uint8_t>(random());
    }
    auto view = view_qtrs_snapshot(b);
    // Being refused is a fine outcome, and so is being accepted when an edit hit a byte without a
    // check, such as a pixel.
    if (!view) continue;
    // Whatever passed must be readable in place.
    for (std::uint64_t i = 0; i < view->node_count; ++i) (void)view->node(i);
    // The huge count must be cut down to the textures present.
    for (const TextureSlice& s : view->texture_slices(1, 0xFFFFFFFF)) {
      ASSERT_LE(s.pixels.data() + s.pixels.size(), b.data() + b.size());
    }
    for (std::uint64_t i = 0; i < view->object_count; ++i) {
      const auto payload = object_payload(*view, read_object_record(view->object_record(i)));
      ASSERT_LE(payload.data() + payload.size(), b.data() + b.size());
    }
  }
}

}  // namespace
}  // namespace ov::raster
