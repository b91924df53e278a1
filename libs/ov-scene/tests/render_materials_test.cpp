/*
 * Checks how scene objects get their render materials: from defaults, from the values of an .mtl,
 * or from a material directory with pictures on disk or embedded. Whole 152-byte records are
 * compared where the layout matters, single fields elsewhere. The validator is fed pictures made
 * up to lie on either side of its limits. The resolver tests write real files to a temporary tree,
 * load them and resolve a scene against them; a missing material or picture is then listed in the
 * result and does not fail the call.
 */
#include "ov-scene/material_resources/render_materials.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../../ov-texture/tests/bmp_fixtures.hpp"
#include "material_fixtures.hpp"

namespace ov::scene {
namespace {

namespace fs = std::filesystem;
using texture::testing::make_bmp;
using testing::TempTree;
using testing::write_file;

// Makes one object per name. The mapping has mode 2 and a shifted matrix, unlike the mode 0 and
// identity of a material made from an .mtl alone, so a test can see that the object's mapping was
// copied.
SceneRootLists scene_of(const std::vector<std::string>& names) {
  SceneRootLists scene;
  for (const std::string& name : names) {
    SceneObject object;
    object.material_name = name;
    object.mapping_mode = 2;
    object.mapping_matrix = geometry::Mat4::identity();
    object.mapping_matrix[12] = 3;
    scene.objects.push_back(std::move(object));
  }
  return scene;
}

// 38 little-endian words: the 152 bytes of a record.
std::array<std::uint8_t, 152> words(const std::array<std::uint32_t, 38>& w) {
  std::array<std::uint8_t, 152> out{};
  for (std::size_t i = 0; i < w.size(); ++i) {
    // The lowest byte of a word goes first: 0x3F800000 is stored as 00 00 80 3F.
    for (std::size_t k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(w[i] >> (8 * k));
  }
  return out;
}

// Bit pattern of the float 1.0. Integers and floats share the record, so expected values are
// written as raw 32-bit words: 21 first, then the 17 of MAPPING, which are the mode and 16 matrix
// elements.
constexpr std::uint32_t kOne = 0x3F800000;
// mapping mode 2, then the identity with 3.0 at element 12.
#define MAPPING 2, kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne, 0, 0x40400000, 0, 0, kOne

TEST(RenderMaterials, DefaultAndFallbackRecordsByteForByte) {
  const SceneRootLists scene = scene_of({"gold", "nothing"});
  const RenderMaterials defaults = default_render_materials(scene, 1);
  ASSERT_EQ(defaults.materials.size(), 2u);
  EXPECT_TRUE(defaults.textures.empty());
  // The float words before the mapping read 0.2, 0.16, 0.06, 0.85, 0.68, 0.25 and 0.5. Being raw
  // bits, they would reveal even a change in rounding.
  EXPECT_EQ(render_material_bytes(defaults.materials[0]),
            words({0, 0, 0,          0,          0,          0,          0,          0,
                   0, 0, 0x3E4CCCCD, 0x3E23D70A, 0x3D75C28F, 0x3F59999A, 0x3F2E147B, 0x3E800000,
                   0, 0, 0,          0x3F000000, 0,          MAPPING}));
  MaterialLibrary empty;
  // An empty library finds neither name, yet both objects still get a record, so materials can be
  // indexed by object number. The fallback record differs from the default one above.
  const MaterialBinding bound = bind_render_materials(scene, empty, 1);
  EXPECT_EQ(render_material_bytes(bound.materials[1]),
            words({0, 0, 0,          1,          0,          0,    0,    0,    0,    0, 0,
                   0, 0, 0x3F000000, 0x3F000000, 0x3F000000, kOne, kOne, kOne, kOne, 0, MAPPING}));
  EXPECT_EQ(bound.missing_materials, (std::vector<MissingMaterial>{{0, "gold"}, {1, "nothing"}}));
  // Mode 2 is carried by the defaults, then refused by the check.
  EXPECT_EQ(default_render_materials(scene, 2).validate(),
            std::unexpected(std::string("shading mode must be 0 or 1")));
  EXPECT_TRUE(default_render_materials(SceneRootLists{}, 0).validate());
}

TEST(RenderMaterials, MaterialFromMtl) {
  MtlMaterial m;
  m.ambient = {255, 0, 0};
  m.diffuse = {0, 0, 255};
  m.specular = {300, -51, 51};
  m.shininess_percent = 150;
  m.transparency_percent = 250;
  const RenderMaterial lifted = material_from_mtl(m, 0);
  // In mode 0 the ambient colour is mixed into the diffuse one: an ambient red of 255 gives 0.75
  // here, while mode 1 below leaves red at 0.
  EXPECT_EQ(lifted.diffuse, (std::array<float, 3>{0.75f, 0, 1}));
  EXPECT_EQ(lifted.library_material, 1u);
  // Shininess is held between 0.001 and 0.999 before squaring: 150% gives 0.999 squared, 0.998001,
  // and the -5% further down gives 0.001 squared.
  EXPECT_EQ(lifted.shininess_squared, 0.998001f);
  EXPECT_EQ(lifted.transparency, 1.0f);
  // Specular is divided by 255 without clamping, so 300 stays above 1 and -51 becomes -0.2.
  // Transparency is limited, as 250% ends at 1.0.
  EXPECT_EQ(lifted.specular, (std::array<float, 3>{static_cast<float>(300 / 255.0), -0.2f, 0.2f}));
  const RenderMaterial stored = material_from_mtl(m, 1);
  EXPECT_EQ(stored.diffuse, (std::array<float, 3>{0, 0, 1}));
  m.shininess_percent = -5;
  m.transparency_percent = 25;
  const RenderMaterial dull = material_from_mtl(m, 1);
  EXPECT_EQ(dull.shininess_squared, 0.000001f);
  EXPECT_EQ(dull.transparency, 0.25f);
  // The converter is given no scene object, so mapping keeps its neutral values until a material
  // is bound to one.
  EXPECT_EQ(dull.mapping_mode, 0u);
  EXPECT_EQ(dull.mapping_matrix, geometry::Mat4::identity());
}

TEST(ValidateRenderMaterials, FirstFailure) {
  // The byte count is passed separately from the stride and the height so that a case can make
  // them disagree.
  const auto picture = [](std::uint32_t w, std::uint32_t h, std::uint32_t stride, std::size_t n) {
    return TextureImage{std::vector<std::uint8_t>(n), w, h, stride};
  };
  RenderMaterial three;
  // References count from 1, and 0 means no picture. With three pictures, 3 is the last valid
  // reference and 4 is the first outside the table.
  three.gloss_ref = 3;
  RenderMaterial four;
  four.bump_ref = 4;
  struct Case {
    const char* what;
    std::vector<TextureImage> textures;
    std::vector<RenderMaterial> materials;
    std::string message;  // empty: passes
  };
  // In these valid pictures the storage is exactly stride times height: 3 x 1, 8 x 1 and 4 x 2
  // bytes.
  const std::vector<TextureImage> pictures = {picture(1, 1, 3, 3), picture(2, 1, 8, 8),
                                              picture(1, 2, 4, 8)};
  // A stride with its top bit set is refused as a bad dimension, before storage is compared. The
  // short stride is 5 where two texels of 3 bytes need 6, and the tall picture needs 4 x 16777217
  // = 67108868 bytes, four above 64 MiB.
  const std::vector<Case> cases = {
      {"reference 3 of 3", pictures, {three}, ""},
      {"reference 4 of 3", pictures, {three, four}, "material texture reference 4 is out of range"},
      {"zero width", {picture(0, 1, 3, 3)}, {}, "invalid texture dimensions"},
      {"negative stride", {picture(1, 1, 0x80000000u, 3)}, {}, "invalid texture dimensions"},
      {"short stride", {picture(2, 1, 5, 5)}, {}, "invalid texture storage or image size limit"},
      {"byte count", {picture(1, 1, 3, 4)}, {}, "invalid texture storage or image size limit"},
      {"over 64 MiB rows",
       {picture(1, 16777217, 4, 67108868)},
       {},
       "invalid texture storage or image size limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = validate_render_materials(c.materials, c.textures, 1);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      EXPECT_EQ(result, std::unexpected(c.message));
    }
  }
}

TEST(ValidateRenderMaterials, TableTotalOf256MiB) {
  // 3 x 64 MiB + (64 MiB - 2) + 3 bytes is one byte over; without the last picture it passes.
  std::vector<TextureImage> table(
      3, TextureImage{std::vector<std::uint8_t>(67108864), 1, 16777216, 4});
  // Two rows of 33554431 bytes make 67108862, so this picture is within its own limit and leaves
  // just 2 bytes of the table total. The 3-byte picture after it is valid alone but goes over the
  // total.
  table.push_back({std::vector<std::uint8_t>(67108862), 1, 2, 33554431});
  table.push_back({std::vector<std::uint8_t>(3), 1, 1, 3});
  EXPECT_EQ(validate_render_materials({}, table, 1),
            std::unexpected(std::string("texture table exceeds size limit")));
  table.back() = {std::vector<std::uint8_t>(2), 1, 1, 2};  // its own fault comes first
  EXPECT_EQ(validate_render_materials({}, table, 1),
            std::unexpected(std::string("invalid texture storage or image size limit")));
  table.pop_back();
  // Four pictures of 67108864 bytes reach the total exactly, and the limit itself is allowed. The
  // pixels are really allocated, so this test needs at least 256 MiB of memory.
  table.back() = {std::vector<std::uint8_t>(67108864), 1, 16777216, 4};
  EXPECT_TRUE(validate_render_materials({}, table, 1));  // exactly 256 MiB
}

// Sets up a directory whose gold.mtl covers four outcomes: slot 0 has a good picture, slot 1 names
// a file that does not exist, slot 2 is absent and slot 3 is too wide. The plain material names no
// pictures. A failed assertion in SetUp keeps the test body from running on an empty library.
class ResolveRenderMaterials : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path m = tree_.root() / "m";
    write_file(m / "gold.mtl",
               testing::mtl_bytes({"tex\\gold", "missing", std::nullopt, "tex\\huge"}));
    // The stored path "tex\gold" leads here: the backslash separates directories, the base is
    // TxtrMap and the .bmp ending is added.
    write_file(m / "TxtrMap" / "tex" / "gold.bmp", make_bmp(24, 2, 2));
    write_file(m / "TxtrMap" / "tex" / "huge.bmp", make_bmp(24, 16385, 1));
    write_file(m / "plain.mtl", testing::mtl_bytes({}));
    auto lib = load_material_directory(m);
    ASSERT_TRUE(lib) << lib.error();
    library_ = std::move(*lib);
  }
  TempTree tree_;
  MaterialLibrary library_;
};

TEST_F(ResolveRenderMaterials, SharedKeysLoadOnceAndFailuresStayLocal) {
  // "Gold" and " gold " differ in case and outer spaces but lead to the same material, so its
  // picture is loaded once and both objects refer to it.
  const SceneRootLists scene = scene_of({"Gold", " gold ", "silver", "", "plain"});
  const auto resolved = resolve_render_materials(scene, library_, 1, {}, {});
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_EQ(resolved->textures.size(), 1u);
  for (std::size_t i : {0, 1}) {
    const RenderMaterial& r = resolved->materials[i];
    // Slots that failed to load hold 0, just like the absent slot 2, so the object is still drawn
    // with the picture it has.
    EXPECT_EQ(r.references(), (std::array<std::uint32_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(r.maps_present, 1u);
    EXPECT_EQ(r.maps_present_copy, 1u);
    EXPECT_EQ(r.bump_present, 0u);
    EXPECT_EQ(r.mapping_mode, 2u);
  }
  // Entries carry the object's index, and an empty name is reported like an unknown one.
  EXPECT_EQ(resolved->missing_materials, (std::vector<MissingMaterial>{{2, "silver"}, {3, ""}}));
  EXPECT_EQ(resolved->materials[4].references(), (std::array<std::uint32_t, 4>{}));
  EXPECT_EQ(resolved->materials[4].library_material, 1u);
  // Reported once, for the first object of the key. The 16385-texel-wide map would pass the
  // material checks but not the raster snapshot's: it fails alone.
  ASSERT_EQ(resolved->texture_failures.size(), 2u);
  const fs::path tex = tree_.root() / "m" / "TxtrMap";
  // The failure gives the name as the first object spelled it, "Gold", and not the form shared by
  // both objects.
  EXPECT_EQ(resolved->texture_failures[0],
            (TextureFailure{
                "Gold", "missing",
                fmt::format("{}: No such file or directory", (tex / "missing.bmp").string()), 1}));
  EXPECT_EQ(resolved->texture_failures[1].slot, 3u);
  EXPECT_EQ(resolved->texture_failures[1].error,
            fmt::format("{}: BMP exceeds the renderer's texture size limit",
                        (tex / "tex" / "huge.bmp").string()));
}

TEST_F(ResolveRenderMaterials, ModesAndEmbeddedTextures) {
  const SceneRootLists scene = scene_of({"gold"});
  const auto flat = resolve_render_materials(scene, library_, 0, {}, {});
  ASSERT_TRUE(flat);
  // Mode 0 loads no pictures, so the two bad paths of gold.mtl go unreported here.
  EXPECT_TRUE(flat->textures.empty());
  EXPECT_TRUE(flat->texture_failures.empty());
  EXPECT_EQ(flat->materials[0].references(), (std::array<std::uint32_t, 4>{}));
  EXPECT_EQ(resolve_render_materials(scene, library_, 2, {}, {}),
            std::unexpected(std::string("shading mode must be 0 or 1")));
  // An embedded picture for (key, slot) is taken before any path.
  EmbeddedTextures embedded;
  // Slot 1 names the file that does not exist, so a reference there can come from nothing but the
  // embedded picture.
  embedded[{"gold", 1}] = {"blob",
                           std::make_shared<const std::vector<std::uint8_t>>(make_bmp(8, 3, 3))};
  const auto resolved = resolve_render_materials(scene, library_, 1, {}, embedded);
  ASSERT_TRUE(resolved);
  // Pictures are numbered in slot order: the one on disk is 1 and the embedded one is 2. The
  // oversized slot 3 still fails and stays 0.
  EXPECT_EQ(resolved->materials[0].references(), (std::array<std::uint32_t, 4>{1, 2, 0, 0}));
  EXPECT_EQ(resolved->materials[0].bump_present, 1u);
  // A width of 3 tells the embedded picture from the 2-wide one on disk.
  EXPECT_EQ(resolved->textures[1].width, 3u);
}

}  // namespace
}  // namespace ov::scene
