/*
 * Checks where the material folder setting is stored, which folder a chosen path resolves to, and
 * how the stored choice is read back. The tests build real folders under a scratch directory and
 * write small material files into them. A failed load gives an error text, whereas reading the
 * setting always gives a result: on bad content it has no folder but a notice for the user.
 */
#include "kz-exporter/ui/annotations/material_path.hpp"

#include <gtest/gtest.h>

#include <map>

#include "../../../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "ov-export/job/json.hpp"
#include "ov-scene/material_resources/mtl_file.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Creates the parent folders first, so a test can name a nested path directly. The content is a
// default material in serialised form, not an empty file.
void write_material(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const auto bytes = scene::write_mtl(scene::MtlMaterial{});
  testing::write_bytes(path, std::string(bytes.begin(), bytes.end()));
}

TEST(MaterialPath, SettingFileLiesInTheUserDataFolder) {
  const std::map<std::string, std::string> env{{"LOCALAPPDATA", "/home/u/local"}};
  const auto lookup = [&](const char* name) -> const char* {
    const auto found = env.find(name);
    return found == env.end() ? nullptr : found->second.c_str();
  };
  EXPECT_EQ(material_path_settings_file(lookup),
            fs::path("/home/u/local/orvacad-data/kz-exporter-material-path.json"));
  // No base folder at all: no setting file, never the shared temporary folder.
  EXPECT_EQ(material_path_settings_file([](const char*) -> const char* { return nullptr; }),
            std::nullopt);
}

TEST(MaterialPath, MaterialSetChoosesTheFolder) {
  ScratchFolder scratch;
  const fs::path install = scratch.path() / "VidirUVO";
  write_material(install / "Material" / "gold.mtl");
  EXPECT_EQ(load_material_set(install), install / "Material");

  const fs::path named = scratch.path() / "MATERIAL";
  write_material(named / "silver.mtl");
  fs::create_directories(named / "Material");
  // The chosen folder holds a material file itself, so its empty Material subfolder is not taken
  // in its place.
  EXPECT_EQ(load_material_set(named), named);

  fs::create_directories(scratch.path() / "empty");
  EXPECT_EQ(load_material_set(scratch.path() / "empty").error(), kNoMaterialMessage);
  const auto missing = load_material_set(scratch.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with(kUnreadableMaterialFolderPrefix)) << missing.error();
}

TEST(MaterialPath, StoredSettingIsReadAndSaved) {
  ScratchFolder scratch;
  const fs::path install = scratch.path() / "install";
  write_material(install / "Material" / "gold.mtl");
  const fs::path file = scratch.path() / "data" / "kz-exporter-material-path.json";

  // A missing file is the normal first start and must not raise a notice.
  EXPECT_EQ(read_material_path_setting(file).notice, std::nullopt);  // no file yet
  ASSERT_EQ(save_material_path_setting(install / "Material", file), std::nullopt);
  auto stored = read_material_path_setting(file);
  EXPECT_EQ(stored.material_directory, install / "Material");
  EXPECT_EQ(stored.notice, std::nullopt);
  // Clearing the choice keeps the file and writes a JSON null into it.
  ASSERT_EQ(save_material_path_setting(std::nullopt, file), std::nullopt);
  EXPECT_EQ(testing::read_all(file), "null");

  // The notice is compared as a prefix, since a folder error goes on with details after it. In
  // "null x" the text after a valid value makes the whole setting unreadable. The folder "empty"
  // is never created in this test, so that path is well formed but cannot be loaded.
  struct Case {
    std::string text;
    std::optional<std::string> notice;
  } cases[] = {
      {" null\n", std::nullopt},
      {"42", std::string(kUnreadableSettingMessage)},
      {"null x", std::string(kUnreadableSettingMessage)},
      {Json((scratch.path() / "empty").string()).dump(),
       std::string(kUnreadableMaterialFolderPrefix)},
  };
  for (const auto& c : cases) {
    testing::write_bytes(file, c.text);
    const auto setting = read_material_path_setting(file);
    EXPECT_EQ(setting.material_directory, std::nullopt) << c.text;
    if (!c.notice) {
      EXPECT_EQ(setting.notice, std::nullopt) << c.text;
    } else {
      ASSERT_TRUE(setting.notice) << c.text;
      EXPECT_TRUE(setting.notice->starts_with(*c.notice)) << *setting.notice;
    }
  }
  // A folder in place of the setting file fails at reading, before any parsing, and has its own
  // notice.
  const auto as_folder = read_material_path_setting(scratch.path());
  EXPECT_TRUE(as_folder.notice &&
              as_folder.notice->starts_with("材质路径设置无法读取，已使用内置材质："));
}

}  // namespace
}  // namespace ov::exporter
