// The 3DM and GoZ exchange packages of one document: the 3DM exchange configuration merged from
// the source manifest and a mesh bundle, the source description that names and colours every
// part from the open document, and the GoZ package written through gozwright.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"
#include "ov-session/session.hpp"
#include "ov-core/cancel.hpp"
#include "ov-scene/material_resources/material_library.hpp"

namespace ov::exporter::exchange {

// Equality of two JSON values by kind and content: the unsigned integer 3, the negative-integer
// kind and the float 3.0 all differ; objects compare key by key, arrays element by element.
// Root identifiers are compared with it.
bool json_equal(const Json& a, const Json& b);

// The 3DM exchange configuration (the bundle object taken over and returned): exact source
// objects kept root by root, roots without a usable exact form replaced by the bundle's finished
// mesh parts (whole connected components), and the export refused where geometry would be lost.
// Errors, first failure only: the source-curve refusal, the strict-mode refusal (only for
// ThreeDmGeometry::Strict), the missing evaluated meshes, "没有网格后备", the uncovered root.
std::expected<Json, std::string> build_source_exchange_config(const Json& manifest, Json bundle,
                                                              ThreeDmGeometry mode);

// Binds one record's material: its `color` and `material_resolved`, and the material's entry in
// the shared `materials` table (replaced by a resolved material, kept when unresolved).
void material_binding(const scene::MaterialLibrary* library, Json& record, Json& materials);

// Completes a description from the session's current document: `source_sha256`, `title`, the
// 20 `layers`, and per record `color`, `material_resolved`, `name` ("<title> · <role>0001") and
// `kind` ("mesh" when missing); the shared `materials` table. Errors: "没有文档",
// "交换对象列表无效".
std::expected<Json, std::string> write_source_json(Json description, const session::Session& session,
                                                   std::string_view source_sha256,
                                                   std::string_view title);

// The 3DM file of a completed configuration: the materials' textures gathered into
// `textures/<sha256>.bmp` beside `config_path` (each image stored once; one that cannot be read
// becomes a `texture_issues` entry), the configuration written to `config_path`, then the export
// script in mode "3dm-bundle" writing `model_path` and its summary. Errors: "已取消", "3DM
// 交换数据缺少对象列表", the empty-model text, "没有文档", "缺交换目录", "缺交换材料", I/O texts,
// the script's text.
std::expected<void, std::string> write_3dm_bundle(const Json& config, const session::Session& session,
                                                  const std::filesystem::path& config_path,
                                                  const std::filesystem::path& model_path,
                                                  const core::CancelFlag& cancel);

// The configuration `write_3dm_bundle` writes, without running the script: `texture_assets` per
// material and `texture_issues`, texture files written under `textures`.
std::expected<Json, std::string> gather_3dm_textures(const Json& config,
                                                     const session::Session& session,
                                                     const std::filesystem::path& config_path,
                                                     const core::CancelFlag& cancel);

// The parts a GoZ package may hold.
inline constexpr std::size_t kMaxGozParts = 65535;

// The GoZ package of one completed description: the parts list in `exchange_folder`
// ("goz-parts.tsv" merged, "goz-split-parts.tsv" split), gozwright run once, then
// `manifest.json` (the returned manifest) and `files.txt` in `package_folder`. A part's `mesh`
// must be a relative path that stays inside the exchange folder.
std::expected<Json, std::string> write_goz_package(const Json& description,
                                                   const std::filesystem::path& exchange_folder,
                                                   const std::filesystem::path& package_folder,
                                                   bool merged, const core::CancelFlag& cancel);

// The parts-list text of a GoZ package (the lines gozwright reads) and the manifest, without
// writing or running anything; the step `write_goz_package` runs first.
struct GozPlan {
  std::string parts_list;
  Json manifest;
};
std::expected<GozPlan, std::string> plan_goz_package(const Json& description,
                                                     const std::filesystem::path& exchange_folder,
                                                     bool merged, const core::CancelFlag& cancel);

// The gozwright run of a GoZ package started ahead of the package's commit stage, as soon as the
// description's parts are final (their triangles written) while the rest of the exchange package
// is still being written: the same parts list and run write_goz_package makes, on a thread of
// its own. Dropping it unfinished ends the run (and gozwright with it) and waits for it.
class GozRunAhead {
 public:
  // The run of the package write_goz_package would write for `description`: its folder made,
  // its parts list written and gozwright started. None when the package cannot be planned or
  // its list written: write_goz_package then repeats the step and reports why.
  static std::unique_ptr<GozRunAhead> start(const Json& description,
                                            const std::filesystem::path& exchange_folder,
                                            const std::filesystem::path& package_folder,
                                            bool merged);
  ~GozRunAhead();
  GozRunAhead(const GozRunAhead&) = delete;
  GozRunAhead& operator=(const GozRunAhead&) = delete;

  // write_goz_package of the final `description`: the run ahead waited for (a cancel of
  // `cancel` ends it) when the description plans the same parts list for the same folders,
  // else ended and the package written anew. The same results and errors as write_goz_package.
  std::expected<Json, std::string> finish(const Json& description,
                                          const std::filesystem::path& exchange_folder,
                                          const std::filesystem::path& package_folder, bool merged,
                                          const core::CancelFlag& cancel);

 private:
  GozRunAhead() = default;
  void stop();

  std::string parts_list_;
  std::string title_;
  std::filesystem::path exchange_folder_;
  std::filesystem::path package_folder_;
  bool merged_ = true;
  core::CancelFlag stop_;
  std::future<std::optional<std::string>> run_;
};

// A relative `mesh` path inside its folder: not absolute, no "..", not empty.
bool contained_relative_path(std::string_view text);

}  // namespace ov::exporter::exchange
