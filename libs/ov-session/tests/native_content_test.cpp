/*
 * Tests native project files and the resources embedded in them, from building an image in memory
 * to opening it and assembling its resources again. The helpers make a project, a palette BMP and
 * a full resource set. Some tests write an image to a scratch folder and open it through a
 * session; others apply resources straight to a loaded entry. The remaining checks cover size
 * limits, feature records and removed curves, comparing refusals by their exact message.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app_fixtures.hpp"
#include "ov-session/resources.hpp"
#include "ov-session/content.hpp"
#include "ov-session/project_resources.hpp"
#include "ov-core/hash.hpp"
#include "ov-io/native_project.hpp"
#include "ov-scene/embedded_gemlib.hpp"
#include "ov-scene/material_resources/mtl_file.hpp"

namespace ov::session {
namespace {

using core::identity::PersistentId;
using session::test::ScratchFolder;

constexpr core::identity::Uint128 kProjectNamespace = 0x1234'5678'9abc'def0ULL;

// Numbers the root ids from 1 within the project's namespace. The count is not taken from the
// geometry, so the caller has to state it: three_curves goes with 3.
io::NativeProject project_of(jcd::Bytes geometry, std::size_t roots) {
  io::NativeProject project;
  project.document_id = kProjectNamespace;
  for (std::uint64_t i = 0; i < roots; ++i) project.root_ids.push_back({kProjectNamespace, i + 1});
  project.geometry = std::move(geometry);
  return project;
}

io::Bytes written(const io::NativeProject& project) {
  auto bytes = io::write_native_project(project);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message;
  return std::move(*bytes);
}

// Puts the texture path in slot 0 and leaves the other slots alone. Shininess is a parameter so
// that a test can also write 101, which is over the accepted 100 percent.
io::Bytes mtl(std::optional<std::string> texture, std::int32_t shininess = 50) {
  scene::MtlMaterial material;
  material.diffuse = {200, 150, 40};
  material.shininess_percent = shininess;
  material.texture_paths[0] = std::move(texture);
  return scene::write_mtl(material);
}

// An 8-bit palette BMP; `seed` makes distinct files of the same size.
io::Bytes bmp8(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  // BMP rows are padded to a multiple of four bytes, so a width of 5 gives (5 + 3) / 4 * 4 = 8.
  const std::uint32_t stride = (width + 3) / 4 * 4;
  // The pixels follow a 14-byte file header, a 40-byte info header and 256 palette entries of four
  // bytes each, so they start at byte 1078.
  const std::uint32_t offset = 14 + 40 + 256 * 4;
  // The buffer starts out as zeros, so only the header fields with another value need to be
  // written below.
  io::Bytes out(offset + static_cast<std::size_t>(stride) * height, 0);
  // memcpy is used because header offsets such as 2 are not aligned for a 32-bit store. It writes
  // in the machine's byte order, which equals the BMP order on little-endian machines.
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&out[at], &v, 4); };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  // One colour plane and eight bits per pixel. Both are 16-bit fields whose high byte stays zero.
  out[26] = 1;
  out[28] = 8;
  // One pixel is enough to give images of equal size different bytes, and so different blob keys.
  out[offset] = seed;
  return out;
}

// A set that is accepted as it stands: one material whose first slot names a texture blob, and a
// gem library held as a second blob. The refusal cases each start from it and spoil it.
io::ProjectResources gold_resources() {
  io::ProjectResources resources;
  const auto texture = bmp8(4, 4, 7);
  // Blobs are stored under their own SHA-256, so a test that alters a blob also has to move it to
  // a new key.
  const std::string key = io::blob_sha256_hex(texture);
  io::EmbeddedMaterial gold;
  gold.mtl = mtl("gold.bmp");
  gold.textures[0] = key;
  resources.materials.emplace("gold", std::move(gold));
  resources.blobs.emplace(key, texture);
  const auto library = scene::embedded_gemlib::standard_gemlib_bytes();
  const io::Bytes library_bytes(library.begin(), library.end());
  resources.reference_library = io::blob_sha256_hex(library_bytes);
  resources.blobs.emplace(*resources.reference_library, library_bytes);
  // This folder is not among those the tests configure, which lets them check that opening the
  // project does not adopt it.
  resources.paths.material_directory = "/elsewhere/materials";
  return resources;
}

// The project's manifest re-spaced after its first '{', with length and digest fixed up.
io::Bytes respaced(io::Bytes image) {
  // The manifest length is the 32-bit value at byte 8. The digest occupies bytes 20 to 51 and
  // covers everything from byte 52, where the manifest opens with its brace; the space therefore
  // goes in at 53.
  std::uint32_t manifest = 0;
  std::memcpy(&manifest, &image[8], 4);
  image.insert(image.begin() + 53, ' ');
  ++manifest;
  std::memcpy(&image[8], &manifest, 4);
  // Computed after the insertion because the digest covers the new space too.
  const auto digest = core::hash::sha256(std::span(image).subspan(52));
  std::memcpy(&image[20], digest.data(), digest.size());
  return image;
}

// Opens the same project three times: as written, under a JCD file name and with an extra space in
// its manifest. The three share one content hash, since it is taken from the canonical form; only
// the respaced file has a source digest that differs from it.
TEST(NativeContent, CanonicalIdentityIsTheNativeFormsDigest) {
  ScratchFolder folder;
  const auto image = written(project_of(session::test::three_curves(), 3));
  Session session;
  ASSERT_TRUE(session.open_document(folder.write("ring.ov", image)));
  // Moved out before the next open makes another entry current. The emptied entry stays in the
  // session and is not read again.
  const DocumentEntry first = std::move(*session.current_document_mut());
  ASSERT_TRUE(session.open_document(folder.write("renamed.jcd", image)));
  const DocumentEntry copy = std::move(*session.current_document_mut());
  const auto spaced = session.open_document(folder.write("spaced.ov", respaced(image)));
  ASSERT_TRUE(spaced.has_value()) << spaced.error().message();
  const DocumentEntry& other = *session.current_document();

  EXPECT_TRUE(first.native_project);
  // A plain JCD load leaves this count at 0 and a project with embedded resources, as in the next
  // test, brings it to 2.
  EXPECT_EQ(first.content_revision, 1u);
  EXPECT_EQ(first.persistent_roots.document_namespace(), kProjectNamespace);
  EXPECT_EQ(first.content_hash->text(), core::hash::digest_hex(core::hash::sha256(image)));
  // The image came straight from the project writer, so it already is the canonical form and both
  // digests agree.
  EXPECT_EQ(first.content_hash, first.source_sha256);
  EXPECT_EQ(first.baseline_content_sha256, first.content_hash);
  EXPECT_EQ(first.source_record->content_sha256, *first.content_hash);
  EXPECT_EQ(copy.content_hash, first.content_hash);
  EXPECT_EQ(other.content_hash, first.content_hash);
  EXPECT_NE(other.source_sha256, other.content_hash);
  // The hash of the JCD form is not the identity of a native project.
  EXPECT_NE(first.content_hash->text(),
            core::hash::digest_hex(core::hash::sha256(session::test::three_curves())));
}

TEST(NativeContent, EmbeddedResourcesOpenAndAssembleBack) {
  ScratchFolder folder;
  auto project = project_of(session::test::three_curves(), 3);
  project.resources = gold_resources();
  const auto image = written(project);
  Session session;
  // Gives the session a texture folder of its own, so that the empty texture_root found below
  // proves that the project's resources kept the session's settings out.
  ASSERT_TRUE(session.configure_resources(std::nullopt, folder.path(), std::nullopt, std::nullopt));
  const auto opened = session.open_document(folder.write("gold.ov", image));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const DocumentEntry& entry = *session.current_document();
  EXPECT_EQ(entry.resource_revision, 1u);  // the session's settings were not applied
  EXPECT_EQ(entry.content_revision, 2u);
  EXPECT_FALSE(entry.texture_root.has_value());
  EXPECT_FALSE(entry.material_directory.has_value());  // outside every configured folder
  ASSERT_NE(entry.material_library, nullptr);
  EXPECT_NE(entry.material_library->find("gold"), nullptr);
  EXPECT_EQ(entry.gem_library_hash, project.resources->reference_library);
  EXPECT_EQ(entry.blob_cache.size(), 1u);
  EXPECT_EQ(entry.content_hash, entry.source_sha256);

  const auto resources = resolve_document_resources(entry);
  ASSERT_EQ(resources.embedded_textures.size(), 1u);
  // The key pairs the material's name with its texture slot.
  EXPECT_EQ(resources.embedded_textures.begin()->first,
            (std::pair<std::string, std::size_t>{"gold", 0}));

  // A library material that names another path no longer uses the embedded texture.
  EXPECT_EQ(entry.gem_library_summary()->label, entry.path_text);
  DocumentEntry& editable = *session.current_document_mut();
  // The names entry and editable refer to the same object, so the original library is kept here
  // and must be put back before the assembly step reads the entry.
  const auto own_library = editable.material_library;
  // The change is made on a copy, which leaves the library held in own_library intact.
  auto changed = std::make_shared<scene::MaterialLibrary>(*own_library);
  changed->materials.at("gold").texture_paths[0] = "silver.bmp";
  editable.material_library = changed;
  EXPECT_TRUE(resolve_document_resources(editable).embedded_textures.empty());
  editable.material_library = own_library;

  const auto assembled = assemble_project_resources(entry);
  ASSERT_TRUE(assembled.has_value()) << assembled.error().message();
  ASSERT_TRUE(assembled->has_value());
  // Closes the round trip: what is assembled from the opened entry equals what was written into
  // the file.
  EXPECT_EQ(**assembled, *project.resources);
}

// Starts each test from a plain JCD entry with both revisions at 0 and no project resources, so a
// change made by a refused call becomes visible.
class EmbeddedResources : public testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_document_content(folder_.write("ring.jcd", session::test::three_curves()),
                                        DocumentId::next(), {});
    ASSERT_TRUE(loaded.has_value());
    entry_.emplace(std::move(*loaded));
  }
  std::expected<void, SessionError> apply(io::ProjectResources resources) {
    return apply_embedded_resources(*entry_, std::move(resources), {});
  }
  // Looks at fields that a successful apply does change, which would betray a refusal that came
  // after part of the work was done.
  void expect_untouched() {
    EXPECT_EQ(entry_->resource_revision, 0u);
    EXPECT_EQ(entry_->content_revision, 0u);
    EXPECT_EQ(entry_->project_resources, nullptr);
    EXPECT_EQ(entry_->material_library, nullptr);
  }

  ScratchFolder folder_;
  // Optional because the entry can only be built once SetUp has loaded the file.
  std::optional<DocumentEntry> entry_;
};

TEST_F(EmbeddedResources, RefusalsSetNothing) {
  struct Case {
    const char* name;
    std::function<void(io::ProjectResources&)> spoil;
    std::string message;
  };
  const Case cases[] = {
      {"extra byte", [](auto& r) { r.materials.at("gold").mtl.push_back(0); },
       "command: 项目资源：材料数据有多余字节"},
      {"empty slot",
       [](auto& r) {
         auto& gold = r.materials.at("gold");
         // The material data names a texture for slot 0 only, so a blob bound to slot 2 has no
         // texture path to belong to.
         gold.textures[2] = gold.textures[0];
       },
       "command: 项目资源：贴图绑定指向空材料槽位"},
      {"material before texture",
       [](auto& r) {
         // This case carries two faults, a shininess of 101 and a damaged BMP. Getting the
         // shininess message shows that material data is checked before textures are decoded.
         io::EmbeddedMaterial bad;
         bad.mtl = mtl(std::nullopt, 101);
         r.materials.emplace("alpha", std::move(bad));
         auto& blob = r.blobs.at(*r.materials.at("gold").textures[0]);
         blob[0] = 'X';
         // The damaged blob gets a key that matches its new bytes, so the case does not depend on
         // a digest mismatch.
         const auto key = io::blob_sha256_hex(blob);
         // Moved out first, because the erase on the next line destroys the stored blob that the
         // reference points to.
         auto bytes = std::move(blob);
         r.blobs.erase(*r.materials.at("gold").textures[0]);
         r.blobs.emplace(key, std::move(bytes));
         r.materials.at("gold").textures[0] = key;
       },
       "command: 项目资源：光泽度需在 0..=100%"},
      {"bad texture",
       [](auto& r) {
         auto& gold = r.materials.at("gold");
         auto bytes = r.blobs.at(*gold.textures[0]);
         // The old key is read from the material's slot, so the erase has to come before that slot
         // is given the new key.
         r.blobs.erase(*gold.textures[0]);
         bytes[0] = 'X';
         gold.textures[0] = io::blob_sha256_hex(bytes);
         r.blobs.emplace(*gold.textures[0], std::move(bytes));
       },
       "command: 项目资源：not a BMP file"},
      {"stray blob",
       [](auto& r) { r.blobs.emplace(io::blob_sha256_hex(io::Bytes{1}), io::Bytes{1}); },
       "command: 项目资源：project resource blobs/bindings are missing or unclaimed"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because the call below consumes the set.
    auto resources = gold_resources();
    c.spoil(resources);
    const auto result = apply(std::move(resources));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    expect_untouched();
  }
}

// A set that holds nothing but a path still counts as the document's own resources: the material
// library becomes an empty one instead of staying null, and the gem and reference libraries stay
// null.
TEST_F(EmbeddedResources, WithoutMaterialsOrLibraryTheSessionLibraryStaysOut) {
  io::ProjectResources resources;
  resources.paths.texture_root = "/elsewhere/textures";
  ASSERT_TRUE(apply(resources).has_value());
  EXPECT_NE(entry_->material_library, nullptr);
  EXPECT_TRUE(entry_->material_library->materials.empty());
  EXPECT_EQ(entry_->gem_library, nullptr);
  EXPECT_EQ(entry_->reference_library, nullptr);
  EXPECT_TRUE(entry_->blob_cache.empty());
  EXPECT_EQ(entry_->resource_revision, 1u);
  EXPECT_EQ(entry_->content_revision, 1u);
  // The built-in settings do carry a gem library, but apply_resource_settings returns at once for
  // an entry with project resources, so neither the library nor the revision changes.
  entry_->apply_resource_settings(ResourceSettings::builtin());
  EXPECT_EQ(entry_->gem_library, nullptr);
  EXPECT_EQ(entry_->resource_revision, 1u);
}

TEST(EmbeddedTextures, DecodedTexturesShareA256MiBTotal) {
  std::vector<io::Bytes> files;
  // A row of 1365 pixels takes 1365 * 3 = 4095 bytes, padded to 4096, and 16384 such rows make
  // 67,108,864 bytes, exactly 64 MiB. Four images therefore fill the 256 MiB total and the fifth
  // goes over it.
  for (std::uint8_t i = 0; i < 5; ++i)
    files.push_back(bmp8(1365, 16384, i));  // 4096-byte rows: 64 MiB decoded each
  std::vector<std::span<const std::uint8_t>> textures(files.begin(), files.end());
  EXPECT_TRUE(check_embedded_textures(std::span(textures).first(4)).has_value());
  const auto five = check_embedded_textures(textures);
  ASSERT_FALSE(five.has_value());
  EXPECT_EQ(five.error().message(), "command: 项目资源：贴图解码总量超过 256 MiB");
  const auto over = bmp8(1366, 16384, 0);  // a 4100-byte decoded row passes 64 MiB alone
  const std::vector<std::span<const std::uint8_t>> big{over};
  EXPECT_EQ(check_embedded_textures(big).error().message(),
            "command: 项目资源：BMP decoded pixels exceed resource limit");
}

TEST_F(EmbeddedResources, BlobLimits) {
  io::ProjectResources record;
  const std::string message = "command: 项目资源：内嵌资源超过单项 64 MiB 或总量 256 MiB 上限";
  // One byte more than 64 MiB. The later call with exactly 64 MiB passes, so the limit itself is
  // still allowed.
  const auto over = add_resource_blob(record, "a", io::Bytes(67'108'865), kNewResourceBlobLimits);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), message);
  EXPECT_TRUE(add_resource_blob(record, "b", io::Bytes(67'108'864), kNewResourceBlobLimits));
  // Four bytes for a single blob and six in total. Blobs of 4 and 2 bytes use up the total, so a
  // third of one byte is refused.
  const BlobLimits small{4, 6};
  io::ProjectResources little;
  EXPECT_TRUE(add_resource_blob(little, "a", io::Bytes(4), small));
  EXPECT_TRUE(add_resource_blob(little, "a", io::Bytes(5), small));  // present: ignored
  EXPECT_TRUE(add_resource_blob(little, "b", io::Bytes(2), small));
  EXPECT_EQ(add_resource_blob(little, "c", io::Bytes(1), small).error().message(), message);

  // The identity of an opened project is not held to the limits for new resources.
  ASSERT_TRUE(apply(gold_resources()).has_value());
  // The texture blob alone has 1078 + 4 * 4 = 1094 bytes, far over the four allowed here.
  const auto tight = assemble_project_resources(*entry_, small);
  ASSERT_FALSE(tight.has_value());
  EXPECT_EQ(tight.error().message(), message);
  EXPECT_TRUE(compute_content_sha256(*entry_).has_value());
}

// The refused calls and the accepted ones work on the same entry, so each success also shows that
// the refusals before it left nothing in the way.
TEST_F(EmbeddedResources, FeatureAndRemovedCurveSteps) {
  const auto root0 = entry_->persistent_roots.id_of_root(0);
  ASSERT_TRUE(root0.has_value());
  // No root of the loaded entry is named as the output, so the record is refused as unbound. The
  // two later records are copies of it with the output set to root 0.
  doc::feature::FeatureRecord dangling{PersistentId{kProjectNamespace, 99},
                                       {{}, {doc::feature::FeatureParameters::Boolean{}}, {}, {}}};
  auto result = attach_feature_records(*entry_, {dangling});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "command: 关联建模失败: 特征结果未绑定");

  doc::feature::FeatureRecord huge = dangling;
  huge.output = *root0;
  huge.recipe.sources.assign(21'000, *root0);  // about 1.1 MB of JSON
  result = attach_feature_records(*entry_, {huge});
  // The output is bound this time, so what remains to refuse is the size of the source list.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "command: 关联建模失败: extension load requires empty history and bounded bytes");

  // Differs from the first record only in its output, which shows that the missing binding was
  // what made that one fail.
  doc::feature::FeatureRecord fits = dangling;
  fits.output = *root0;
  ASSERT_TRUE(attach_feature_records(*entry_, {fits}));
  const auto records = collect_feature_records(*entry_);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0], fits);

  // Root 2 is the hidden curve of three_curves.
  const std::string hidden_id = entry_->persistent_roots.id_of_root(2)->to_string();
  std::string upper = hidden_id;
  upper[0] = 'A';
  struct Case {
    std::string id;
    std::string message;
  };
  // In order: an id with an uppercase letter, a well-formed id that belongs to no root of this
  // entry, and a root that exists but is a visible curve.
  const Case cases[] = {
      {upper, "command: persistent ID must be canonical lowercase hex with a nonzero namespace"},
      {PersistentId{kProjectNamespace, 7}.to_string(), "command: 暂存曲线来源已丢失"},
      {root0->to_string(), "command: invalid removed curve metadata or nonempty history"},
  };
  for (const Case& c : cases) {
    const auto marked = mark_removed_curve_records(*entry_, {{c.id, 0}});
    ASSERT_FALSE(marked.has_value()) << c.id;
    EXPECT_EQ(marked.error().message(), c.message);
  }
  // The hidden curve is accepted, and the record read back has the same id and number.
  ASSERT_TRUE(mark_removed_curve_records(*entry_, {{hidden_id, 0}}));
  const auto removed = collect_removed_curve_records(*entry_);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, (std::vector<io::RemovedCurveRecord>{{hidden_id, 0}}));
}

}  // namespace
}  // namespace ov::session
