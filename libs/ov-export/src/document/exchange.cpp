/*
 * Turns a document's geometry description into the files of a 3DM or GoZ export. For source-based
 * 3DM, objects that cannot stay as exact geometry are first swapped for finished mesh parts; the
 * description is then completed with layers, materials, colours and names. The 3DM path adds
 * texture files and runs a Python helper on the written config. The GoZ path plans a manifest and
 * a tab-separated parts table, runs gozwright on the table and then writes the package's own
 * files. GozRunAhead can start that gozwright run early and keeps its result only if the final
 * plan still matches.
 */
#include "ov-export/document/exchange.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "ov-export/job/export_outcome.hpp"
#include "ov-export/job/file_commit.hpp"
#include "ov-export/job/helper_invocations.hpp"
#include "ov-session/resources.hpp"
#include "ov-core/hash.hpp"
#include "ov-platform/process_paths.hpp"
#include "ov-texture/bmp_reader.hpp"
#include "ov-scene/gem_library.hpp"
#include "ov-scene/material_resources/material_textures.hpp"

namespace ov::exporter::exchange {
namespace {

using Path = std::filesystem::path;

// Classifies a number by value instead of by how the JSON library stores it: a 5 held as signed
// and a 5 held as unsigned are both Unsigned, while 5.0 is Float.
enum class NumberKind : std::uint8_t { Unsigned, Negative, Float };

// Expects a number. The unsigned test comes before the signed read, because a value above the
// signed 64-bit range would otherwise come out negative.
NumberKind number_kind(const Json& v) {
  if (v.is_number_float()) return NumberKind::Float;
  if (v.is_number_unsigned()) return NumberKind::Unsigned;
  return v.get<std::int64_t>() < 0 ? NumberKind::Negative : NumberKind::Unsigned;
}

// Accepts only non-negative integers: 84 passes, while -1, 84.0 and the string "84" give nullopt.
std::optional<std::uint64_t> as_unsigned(const Json& v) {
  if (!v.is_number_integer() || number_kind(v) != NumberKind::Unsigned) return std::nullopt;
  return v.get<std::uint64_t>();
}

// Returns a pointer into the object, valid only while that object is not changed or destroyed. A
// value that is not an object gives nullptr like a missing key, so callers can probe untrusted
// shapes directly; a key holding null gives a non-null pointer.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Returns a copy, and treats a value of the wrong type like a missing one, so the result can be
// looped over without further tests.
Json array_or_empty(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v != nullptr && v->is_array() ? *v : Json::array();
}

Json copy_or_null(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v != nullptr ? *v : Json(nullptr);
}

// Linear search with json_equal, so 1 and 1.0 count as different roots.
bool contains_equal(const Json& list, const Json& value) {
  return std::any_of(list.begin(), list.end(), [&](const Json& e) { return json_equal(e, value); });
}

// "0/3/1" from the path [0, 3, 1].
std::string path_text(const Json& path) {
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text += '/';
    append_compact_json(text, path[i]);
  }
  return text;
}

// One shared arena is enough: a record with arenas [3, 7] matches roots [7]. A true result also
// guarantees that source_root_arenas exists and is a non-empty array, which callers rely on when
// they index it directly.
bool names_a_root(const Json& record, const Json& roots) {
  const Json* arenas = member(record, "source_root_arenas");
  if (arenas == nullptr || !arenas->is_array() || arenas->empty()) return false;
  return std::any_of(arenas->begin(), arenas->end(),
                     [&](const Json& e) { return contains_equal(roots, e); });
}

// Builds the refusal text for strict mode. With five fallbacks, two of them with source_type 4, it
// reports 2 native meshes and 3 others.
std::string strict_message(const Json& fallbacks, const Json& evaluated) {
  std::size_t native_meshes = 0;
  std::vector<std::string> examples;
  for (std::size_t i = 0; i < fallbacks.size(); ++i) {
    const Json& entry = fallbacks[i];
    const Json* type = member(entry, "source_type");
    if (type != nullptr && type->is_number_integer() && type->get<std::int64_t>() == 4 &&
        number_kind(*type) == NumberKind::Unsigned) {
      ++native_meshes;
    }
    const Json* path = member(entry, "path");
    // Examples come from the first three entries only; one without a path array is skipped and not
    // replaced by a later entry.
    if (i < 3 && path != nullptr && path->is_array()) examples.push_back(path_text(*path));
  }
  std::string joined = fmt::format("{}", fmt::join(examples, "、"));
  if (joined.empty()) joined = "无";
  // Each entry raises native_meshes at most once, so the unsigned subtraction below cannot wrap.
  const std::size_t f = fallbacks.size();
  return fmt::format(
      "无法按“严格曲面”导出，未生成 3DM：{} 个来源叶对象没有可用精确曲面（原生网格 {} 个，其它 "
      "{} 个），另有 {} 个布尔成品根缺少精确成品曲面。两类计数可能重叠。来源示例：{}。请选择"
      "“保留曲面”，保留可用曲线/曲面，其余关联成品以网格输出；或选择“网格”。",
      f, native_meshes, f - native_meshes, evaluated.size(), joined);
}

// The integer test must come first because number_kind expects a number. A type stored as 2.0 does
// not match 2.
bool has_source_type(const Json& entry, std::int64_t type) {
  const Json* t = member(entry, "source_type");
  return t != nullptr && t->is_number_integer() && number_kind(*t) == NumberKind::Unsigned &&
         t->get<std::int64_t>() == type;
}

std::array<Json, 3> rgb(const std::array<std::int32_t, 3>& c) { return {c[0], c[1], c[2]}; }

Json grey() { return Json::array({128, 128, 128}); }

// An unused texture slot becomes null instead of being dropped. The position in texture_paths is
// the slot number that the texture step later uses, so a lone texture in slot 2 has to stay at
// index 2.
Json resolved_material(const scene::MtlMaterial& m) {
  Json paths = Json::array();
  for (const auto& p : m.texture_paths) paths.push_back(p ? Json(*p) : Json(nullptr));
  return Json{{"ambient", rgb(m.ambient)},
              {"diffuse", rgb(m.diffuse)},
              {"specular", rgb(m.specular)},
              {"shininess_percent", m.shininess_percent},
              {"transparency_percent", m.transparency_percent},
              {"texture_paths", std::move(paths)}};
}

// Has the same keys as a resolved material plus the unresolved flag, so later steps can read both
// alike. Its null paths make the texture step skip each slot.
Json unresolved_material() {
  return Json{{"ambient", Json::array({0, 0, 0})},
              {"diffuse", grey()},
              {"specular", Json::array({255, 255, 255})},
              {"shininess_percent", 100},
              {"transparency_percent", 0},
              {"texture_paths", Json::array({nullptr, nullptr, nullptr, nullptr})},
              {"unresolved", true}};
}

// UTF-16 code units as UTF-8, every unpaired surrogate as U+FFFD.
std::string utf8_from_utf16(const std::u16string& units) {
  std::string out;
  // Appends one code point in one to four bytes, chosen by the thresholds 0x80, 0x800 and 0x10000.
  auto put = [&](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // The bounds test keeps a high surrogate at the end of the text from reading past it; it then
    // falls to the next branch and is replaced.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80. The
      // extra step of i below skips the low half, which would otherwise be taken for an unpaired
      // one.
      put(0x10000 + ((u - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

// A listed kind wins over the role. An unlisted one, such as mesh, falls through to the role test
// and then to the general word for a part.
std::string_view role_text(const Json& record) {
  const Json* kind = member(record, "kind");
  if (kind != nullptr && kind->is_string()) {
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "brep") return "实体";
    if (k == "curve" || k == "polyline") return "曲线";
    if (k == "surface") return "曲面";
  }
  const Json* role = member(record, "role");
  if (role != nullptr && role->is_string() && (*role == "gem" || *role == "orva")) return "宝石";
  return "部件";
}

// The parts table has one row per line and tabs between columns, so one of these characters inside
// a path or name would split a row or shift its columns.
bool has_line_break_or_tab(std::string_view text) {
  return text.find_first_of("\t\n\r") != std::string_view::npos;
}

// Returns the error text, or nullopt on success, so a result that tests true means failure.
std::optional<std::string> write_text(const Path& path, const std::string& text) {
  return write_file_bytes(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

// Stricter than the library's own comparison, which treats 1 and 1.0 as equal. It recurses by hand
// through arrays and objects so that nested numbers follow the same rule.
bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    const NumberKind ka = number_kind(a);
    if (ka != number_kind(b)) return false;
    switch (ka) {
      case NumberKind::Float:
        return a.get<double>() == b.get<double>();
      case NumberKind::Unsigned:
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
      case NumberKind::Negative:
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
  }
  // Comes after the number branch on purpose: signed and unsigned storage are different types
  // here, yet may hold equal integers.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects are walked in step, so they match only if their keys come up in the same order.
    // The size test above keeps ib inside b.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
    return true;
  }
  return a == b;
}

// Merges the manifest's source objects with the bundle's mesh parts. Source objects whose root
// must be replaced are left out, and the parts covering those roots are added in their place. The
// bundle is taken by value and returned with its objects and mode rewritten.
std::expected<Json, std::string> build_source_exchange_config(const Json& manifest, Json bundle,
                                                              ThreeDmGeometry mode) {
  const Json fallbacks = array_or_empty(manifest, "fallback_paths");
  const Json evaluated = array_or_empty(manifest, "evaluated_roots");
  // Runs before the mode is looked at, so an unsupported curve stops the export in every mode.
  for (const Json& entry : fallbacks) {
    if (has_source_type(entry, 2))
      return std::unexpected(std::string("有未支持的来源曲线，网格后备无法保留该曲线；停止导出"));
  }
  // Strict mode accepts neither kind of replacement, so a single fallback or evaluated root is
  // enough to refuse.
  if (mode == ThreeDmGeometry::Strict && (!fallbacks.empty() || !evaluated.empty()))
    return std::unexpected(strict_message(fallbacks, evaluated));
  // Evaluated roots need meshes computed after the Boolean operation; parts from a bundle in
  // another mode could bring the subtracted body back.
  if (!evaluated.empty()) {
    const Json* bundle_mode = member(bundle, "mode");
    if (bundle_mode == nullptr || !bundle_mode->is_string() || *bundle_mode != "evaluated")
      return std::unexpected(std::string("布尔部件缺少计算后的成品网格，停止导出以免恢复减体"));
  }
  const Json fallback_roots = array_or_empty(manifest, "fallback_roots");
  // Starts as a copy because the original fallback list is still needed for the coverage check and
  // the output. Evaluated roots already in it are not added twice.
  Json replacement = fallback_roots;
  for (const Json& root : evaluated)
    if (!contains_equal(replacement, root)) replacement.push_back(root);
  // Points into bundle, so bundle["objects"] may only be overwritten after the last use of parts.
  const Json* parts = member(bundle, "objects");
  if (parts == nullptr || !parts->is_array()) return std::unexpected(std::string("没有网格后备"));

  // A part is swapped in whole, so each root it touches must be replaced too, which can pull in
  // further parts. With replacement [1] and parts [2, 3] and [1, 2], the first pass adds 2, the
  // second adds 3 and the third adds nothing and ends the loop. It terminates because each growing
  // pass adds a root not yet listed.
  for (bool grew = true; grew;) {
    grew = false;
    for (const Json& part : *parts) {
      if (!names_a_root(part, replacement)) continue;
      for (const Json& root : part["source_root_arenas"]) {
        if (contains_equal(replacement, root)) continue;
        replacement.push_back(root);
        grew = true;
      }
    }
  }

  Json objects = Json::array();
  for (const Json& record : array_or_empty(manifest, "objects")) {
    // Without root_arena the first path element serves as the root, so path [3, 0, 1] belongs to
    // root 3. A record with neither is kept.
    const Json* root = member(record, "root_arena");
    const Json* path = member(record, "path");
    if (root == nullptr && path != nullptr && path->is_array() && !path->empty())
      root = &(*path)[0];
    if (root != nullptr && contains_equal(replacement, *root)) continue;
    Json kept = record;
    // Gives kept source objects the path as text, such as "3/0/1", in a list with one entry.
    if (path != nullptr && path->is_array()) kept["source_paths"] = Json::array({path_text(*path)});
    objects.push_back(std::move(kept));
  }
  // Collects the roots named by the parts actually added, for the completeness check that follows.
  Json covered = Json::array();
  for (const Json& part : *parts) {
    if (!names_a_root(part, replacement)) continue;
    objects.push_back(part);
    for (const Json& root : part["source_root_arenas"]) covered.push_back(root);
  }
  // Each fallback root must be covered by an added mesh, or geometry would silently vanish from
  // the export. An evaluated root is exempt, since a Boolean result may be empty and leave no
  // mesh.
  for (const Json& root : fallback_roots) {
    if (!contains_equal(covered, root) && !contains_equal(evaluated, root))
      return std::unexpected(
          fmt::format("来源对象 {} 无可用网格后备，停止导出以免遗漏", compact_json(root)));
  }

  bundle["objects"] = std::move(objects);
  bundle["mode"] = "source";
  bundle["fallbacks"] = fallbacks;
  bundle["source_diagnostics"] = copy_or_null(manifest, "diagnostics");
  // evaluate_subtraction is true only when the manifest listed at least one evaluated root.
  bundle["geometry_policy"] =
      Json{{"editable_curves_surfaces", true},
           {"evaluate_subtraction", !evaluated.empty()},
           {"fallback",
            "whole connected component mesh; Boolean operands replaced by evaluated results"},
           {"representation", "source_with_finished_components"}};
  bundle["converted_roots"] = copy_or_null(manifest, "converted_roots");
  bundle["fallback_roots"] = fallback_roots;
  bundle["evaluated_roots"] = evaluated;
  // The full set after the loop above, so it can hold roots that appear in neither the fallback
  // nor the evaluated list.
  bundle["replacement_roots"] = std::move(replacement);
  return bundle;
}

// Looks up the record's material, writes color and material_resolved into the record and adds the
// material to the shared table under its key. Records with the same key therefore share one entry.
// A null library leaves each record unresolved and grey.
void material_binding(const scene::MaterialLibrary* library, Json& record, Json& materials) {
  const Json* name = member(record, "material_name");
  const std::string key =
      name != nullptr && name->is_string() ? scene::material_key(name->get<std::string>()) : "";
  const scene::MtlMaterial* found = library != nullptr ? library->find(key) : nullptr;
  if (found != nullptr) {
    materials[key] = resolved_material(*found);
    record["color"] = rgb(found->diffuse);
    record["material_resolved"] = true;
    return;
  }
  record["color"] = grey();
  record["material_resolved"] = false;
  if (!materials.contains(key)) materials[key] = unresolved_material();
}

// Completes the description and returns it; despite its name it writes no file. Both export paths
// build on the result: the 3DM step needs its materials table, the GoZ step its colours and names.
std::expected<Json, std::string> write_source_json(Json description, const session::Session& session,
                                                   std::string_view source_sha256,
                                                   std::string_view title) {
  const session::DocumentEntry* entry = session.current_document();
  if (entry == nullptr) return std::unexpected(std::string("没有文档"));
  description["source_sha256"] = std::string(source_sha256);
  description["title"] = std::string(title);
  Json layers = Json::array();
  for (std::size_t i = 0; i < entry->document.layers.size(); ++i) {
    const auto& layer = entry->document.layers[i];
    // The lowest byte comes first: a colour value of 0x00FF8040 gives [64, 128, 255].
    layers.push_back(Json{{"color", Json::array({layer.colour & 0xFF, (layer.colour >> 8) & 0xFF,
                                                 (layer.colour >> 16) & 0xFF})},
                          {"index", i},
                          {"name", utf8_from_utf16(layer.name)}});
  }
  description["layers"] = std::move(layers);
  // Looked up after title and layers are inserted, and the materials are gathered separately and
  // stored after the loop, so nothing is added to description while this iterator is in use.
  const auto objects = description.find("objects");
  if (objects == description.end() || !objects->is_array())
    return std::unexpected(std::string("交换对象列表无效"));
  const scene::MaterialLibrary* library = entry->material_library.get();
  Json materials = Json::object();
  std::size_t n = 0;
  for (Json& record : *objects) {
    if (!record.is_object()) continue;
    material_binding(library, record, materials);
    const auto faces = record.find("face_appearances");
    // Faces can carry their own material name; they are bound like the record and feed the same
    // materials table.
    if (faces != record.end() && faces->is_array()) {
      for (Json& face : *faces)
        if (face.is_object()) material_binding(library, face, materials);
    }
    const Json* binding = member(record, "material_binding");
    // Has to follow material_binding, which has just set a colour from one material. A record with
    // mixed materials shows neutral grey instead.
    if (binding != nullptr && binding->is_string() && *binding == "mixed") record["color"] = grey();
    ++n;
    // The counter rises only for real objects, so skipped entries leave no gap. The first brep
    // under the title "Ring" becomes "Ring · 实体0001".
    record["name"] = fmt::format("{} · {}{:04}", title, role_text(record), n);
    if (!record.contains("kind")) record["kind"] = "mesh";
  }
  description["materials"] = std::move(materials);
  return description;
}

// Writes the textures used by the materials next to the config and returns a copy of the config
// that points to them. An unusable texture is recorded in texture_issues and the export goes on; a
// cancel or a failed write ends it.
std::expected<Json, std::string> gather_3dm_textures(const Json& config,
                                                     const session::Session& session,
                                                     const Path& config_path,
                                                     const core::CancelFlag& cancel) {
  if (cancel.is_cancelled()) return std::unexpected(std::string(kCancelledText));
  const Json* objects = member(config, "objects");
  if (objects == nullptr || !objects->is_array())
    return std::unexpected(std::string("3DM 交换数据缺少对象列表"));
  // Refused before the texture folder is created, so an export without geometry leaves nothing
  // behind here.
  if (objects->empty())
    return std::unexpected(
        std::string("没有可导出的几何对象，未生成 3DM "
                    "文件。请检查对象与图层的显示状态；布尔运算结果也可能为空。"));
  Json copy = config;
  const session::DocumentEntry* entry = session.current_document();
  if (entry == nullptr) return std::unexpected(std::string("没有文档"));
  const Path folder = config_path.parent_path();
  if (folder.empty()) return std::unexpected(std::string("缺交换目录"));
  const session::DocumentResources resources = session::resolve_document_resources(*entry);
  scene::TextureSources sources;
  sources.texture_root = resources.texture_root;
  sources.texture_folders = resources.material_folders;
  sources.texture_path_overrides = resources.texture_overrides;
  const Path textures = folder / "textures";
  std::error_code error;
  std::filesystem::create_directories(textures, error);
  if (error) return std::unexpected(platform::io_error_text(error));
  const auto materials = copy.find("materials");
  if (materials == copy.end() || !materials->is_object())
    return std::unexpected(std::string("缺交换材料"));
  const scene::MaterialLibrary* library = entry->material_library.get();
  Json issues = Json::array();
  for (auto it = materials->begin(); it != materials->end(); ++it) {
    const std::string& key = it.key();
    // Keeps four places whatever the material provides, with null for a slot that has no usable
    // texture, so the index still names the slot.
    Json assets = Json::array({nullptr, nullptr, nullptr, nullptr});
    const Json* paths = member(*it, "texture_paths");
    for (std::size_t slot = 0;
         paths != nullptr && paths->is_array() && slot < 4 && slot < paths->size(); ++slot) {
      if (cancel.is_cancelled()) return std::unexpected(std::string(kCancelledText));
      const Json& text = (*paths)[slot];
      // A null or empty path means the slot is unused, which is not reported as an issue.
      if (!text.is_string() || text.get_ref<const std::string&>().empty()) continue;
      std::expected<std::vector<std::uint8_t>, std::string> bytes = std::unexpected(std::string());
      const auto embedded = resources.embedded_textures.find({key, slot});
      if (embedded != resources.embedded_textures.end() && embedded->second.bytes) {
        const auto& held = *embedded->second.bytes;
        // Decoding serves only as a check; the original bytes are what gets stored. An embedded
        // image that does not decode becomes an issue, with no second try from disk.
        auto decoded = texture::read_bmp(held, scene::kMaxTexturePixelBytes);
        bytes = decoded ? std::expected<std::vector<std::uint8_t>, std::string>(held)
                        : std::unexpected(std::move(decoded.error()));
      } else {
        const Path* own_folder = library != nullptr ? library->source_directory(key) : nullptr;
        bytes = scene::load_material_texture_bytes(text.get<std::string>(), own_folder, sources,
                                                   nullptr, "texture file not found");
      }
      if (!bytes) {
        issues.push_back(Json{{"material", key},
                              {"path", text},
                              {"reason", std::move(bytes.error())},
                              {"slot", slot}});
        continue;
      }
      // Naming by content hash lets materials that use identical images share one file, and a file
      // left by an earlier run is reused.
      const std::string name = scene::lower_hex(core::hash::sha256(*bytes)) + ".bmp";
      const Path file = textures / name;
      if (!std::filesystem::exists(file, error)) {
        // Written under a temporary name so a cut-off run never leaves a short image under its
        // content address.
        const Path temporary = textures / (name + ".tmp");
        if (auto failed = write_file_bytes(temporary, *bytes)) return std::unexpected(*failed);
        std::filesystem::rename(temporary, file, error);
        if (error) return std::unexpected(platform::io_error_text(error));
      }
      // Relative to the config's folder, with a forward slash, so the entry does not depend on
      // where that folder lies.
      assets[slot] = "textures/" + name;
    }
    (*it)["texture_assets"] = std::move(assets);
  }
  copy["texture_issues"] = std::move(issues);
  return copy;
}

// The order matters: the texture step supplies the asset paths, the config must be on disk with
// them, and only then can the helper read it and write the model.
std::expected<void, std::string> write_3dm_bundle(const Json& config, const session::Session& session,
                                                  const Path& config_path, const Path& model_path,
                                                  const core::CancelFlag& cancel) {
  auto completed = gather_3dm_textures(config, session, config_path, cancel);
  if (!completed) return std::unexpected(std::move(completed.error()));
  if (auto failed = write_pretty_json_file(*completed, config_path))
    return std::unexpected(*failed);
  if (auto failed = run_python_export_helper("3dm-bundle", config_path, model_path, cancel))
    return std::unexpected(*failed);
  return {};
}

// Judges the text alone, without touching the disk. "parts/a.stl" passes; "/a.stl", "../a.stl" and
// also "parts/../a.stl" fail. Whole components are compared, so a name like "a..b" is accepted.
bool contained_relative_path(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  const Path path(text);
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  return std::none_of(path.begin(), path.end(), [](const Path& part) { return part == ".."; });
}

// Works in memory only and writes no file, which lets GozRunAhead plan a second time just to
// compare. Each part yields one table row and an updated manifest entry.
std::expected<GozPlan, std::string> plan_goz_package(const Json& description,
                                                     const Path& exchange_folder, bool merged,
                                                     const core::CancelFlag& cancel) {
  const Json* parts = member(description, "objects");
  if (parts == nullptr || !parts->is_array())
    return std::unexpected(std::string("GoZ 部件列表无效"));
  if (parts->empty() || parts->size() > kMaxGozParts)
    return std::unexpected(std::string("GoZ 部件数量须在 1..65535"));
  GozPlan plan;
  // The manifest is a copy, while parts still points into description. Editing manifest entry i
  // therefore leaves the input intact, and both lists keep the same order.
  plan.manifest = description;
  plan.manifest["schema"] = "KZ-GOZ-1";
  plan.manifest["split"] = !merged;
  plan.manifest["coordinate_policy"] =
      "world coordinates; source millimeters; GoZ has no unit declaration";
  plan.manifest["retained"] =
      Json::array({"XYZ", "triangles", "name", "vertex RGB", "face groups", "source mapping"});
  plan.manifest["not_encoded"] = Json::array(
      {"alpha", "JCD shader", "UV", "texture pixels", "subdivision levels", "sculpt layers"});
  for (std::size_t i = 0; i < parts->size(); ++i) {
    if (cancel.is_cancelled()) return std::unexpected(std::string(kCancelledText));
    const Json& part = (*parts)[i];
    const Json* mesh = member(part, "mesh");
    if (mesh == nullptr || !mesh->is_string())
      return std::unexpected(std::string("GoZ 部件缺网格"));
    // A mesh path outside the exchange folder would hand gozwright any file of the machine.
    if (!contained_relative_path(mesh->get_ref<const std::string&>()))
      return std::unexpected(std::string("GoZ 部件网格路径须在交换目录内"));
    const std::string path = (exchange_folder / mesh->get<std::string>()).native();
    const Json* color = member(part, "color");
    if (color == nullptr || !color->is_array()) return std::unexpected(std::string("GoZ 缺颜色"));
    std::string rgb_text;
    for (std::size_t c = 0; c < color->size(); ++c) {
      if (c > 0) rgb_text += ',';
      append_compact_json(rgb_text, (*color)[c]);
    }
    // Groups count from 1, and the size check above keeps them within kMaxGozParts. In split mode
    // the number also names the file: group 1 becomes part-00001.GoZ.
    const std::size_t group = i + 1;
    Json& out = plan.manifest["objects"][i];
    out["file"] = merged ? std::string("model.GoZ") : fmt::format("part-{:05}.GoZ", group);
    out["group"] = group;
    // The table row carries the mesh path; the manifest drops it because it points into the
    // exchange folder and not into the package.
    out.erase("mesh");
    const Json* offset = member(part, "mesh_offset_bytes");
    const Json* triangles = member(part, "triangles");
    if (!merged) {
      const Json* name_value = member(part, "name");
      const std::string name = name_value != nullptr && name_value->is_string()
                                   ? name_value->get<std::string>()
                                   : std::string("KZ");
      // The name is a column only in split rows, so merged mode tests the path alone.
      if (has_line_break_or_tab(path) || has_line_break_or_tab(name))
        return std::unexpected(std::string("GoZ 路径或名称含制表或换行符"));
      const auto offset_value = offset != nullptr ? as_unsigned(*offset) : std::nullopt;
      const auto count = triangles != nullptr ? as_unsigned(*triangles) : std::nullopt;
      if (!count) return std::unexpected(std::string("GoZ 缺面数"));
      // Six columns: path, group, colour, offset, triangle count, name. A missing or invalid
      // offset is written as 84, while a missing count has already been refused.
      plan.parts_list += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", path, group, rgb_text,
                                     offset_value.value_or(84), *count, name);
      continue;
    }
    if (has_line_break_or_tab(path))
      return std::unexpected(std::string("GoZ 部件路径含制表或换行符"));
    const Json* encoding = member(part, "mesh_encoding");
    // Merged rows have five columns for a range inside a mesh file and three for any other
    // encoding, so the number of columns tells the two apart.
    if (encoding != nullptr && encoding->is_string() && *encoding == "stl_range") {
      // A range without its offset or count would reach gozwright as "null".
      const auto offset_value = offset != nullptr ? as_unsigned(*offset) : std::nullopt;
      const auto count = triangles != nullptr ? as_unsigned(*triangles) : std::nullopt;
      if (!offset_value || !count) return std::unexpected(std::string("GoZ 缺面数"));
      plan.parts_list +=
          fmt::format("{}\t{}\t{}\t{}\t{}\n", path, group, rgb_text, *offset_value, *count);
    } else {
      plan.parts_list += fmt::format("{}\t{}\t{}\n", path, group, rgb_text);
    }
  }
  return plan;
}

namespace {

std::string package_title(const Json& description) {
  const Json* title = member(description, "title");
  return title != nullptr && title->is_string() ? title->get<std::string>() : std::string("KZ");
}

// Each mode has its own table name, so a merged and a split run on the same exchange folder do not
// overwrite each other's input.
Path parts_table(const Path& exchange_folder, bool merged) {
  return exchange_folder / (merged ? "goz-parts.tsv" : "goz-split-parts.tsv");
}

// Only the merged call takes the title; in split mode the names come from the table rows.
std::optional<std::string> run_gozwright_for(const Path& table, const Path& package_folder,
                                             bool merged, const std::string& title,
                                             const core::CancelFlag& cancel) {
  if (merged) return run_gozwright_parts(table, package_folder / "model.GoZ", title, cancel);
  return run_gozwright_split_parts(table, package_folder, cancel);
}

// The package's files after gozwright: the manifest and the file list.
std::expected<Json, std::string> write_goz_package_files(GozPlan& plan, const Path& package_folder,
                                                         bool merged,
                                                         const core::CancelFlag& cancel) {
  if (auto failed = write_pretty_json_file(plan.manifest, package_folder / "manifest.json"))
    return std::unexpected(*failed);
  const std::string files =
      merged ? std::string("model.GoZ\n") : goz_split_file_list(plan.manifest["objects"].size());
  if (auto failed = write_text(package_folder / "files.txt", files))
    return std::unexpected(*failed);
  // Tested after the writes, so a cancel that arrives during them is reported as cancelled and not
  // as a finished package.
  if (auto cancelled = cancelled_text(cancel)) return std::unexpected(*cancelled);
  // Moves the manifest out, so the caller's plan must not be used for it again.
  return std::move(plan.manifest);
}

}  // namespace

// Plans, writes the table, runs gozwright and then writes the package files. The plan is checked
// before the table is written, so an invalid description never reaches gozwright.
std::expected<Json, std::string> write_goz_package(const Json& description,
                                                   const Path& exchange_folder,
                                                   const Path& package_folder, bool merged,
                                                   const core::CancelFlag& cancel) {
  if (cancel.is_cancelled()) return std::unexpected(std::string(kCancelledText));
  std::error_code error;
  std::filesystem::create_directories(package_folder, error);
  if (error) return std::unexpected(platform::io_error_text(error));
  auto plan = plan_goz_package(description, exchange_folder, merged, cancel);
  if (!plan) return std::unexpected(std::move(plan.error()));
  const Path table = parts_table(exchange_folder, merged);
  if (auto failed = write_text(table, plan->parts_list)) return std::unexpected(*failed);
  if (auto failed =
          run_gozwright_for(table, package_folder, merged, package_title(description), cancel))
    return std::unexpected(*failed);
  return write_goz_package_files(*plan, package_folder, merged, cancel);
}

// Starts gozwright in the background on a description that may still change. A null result means
// only that there is no head start: the reason is dropped, and write_goz_package can still do the
// whole job and report its own errors.
std::unique_ptr<GozRunAhead> GozRunAhead::start(const Json& description,
                                                const Path& exchange_folder,
                                                const Path& package_folder, bool merged) {
  std::unique_ptr<GozRunAhead> ahead(new GozRunAhead());
  std::error_code error;
  std::filesystem::create_directories(package_folder, error);
  if (error) return nullptr;
  auto plan = plan_goz_package(description, exchange_folder, merged, ahead->stop_);
  if (!plan) return nullptr;
  const Path table = parts_table(exchange_folder, merged);
  if (write_text(table, plan->parts_list)) return nullptr;
  // These copies record what the early run was given; finish compares them with the final request.
  ahead->parts_list_ = std::move(plan->parts_list);
  ahead->title_ = package_title(description);
  ahead->exchange_folder_ = exchange_folder;
  ahead->package_folder_ = package_folder;
  ahead->merged_ = merged;
  try {
    // Captured by value because the parameters are references that may be gone while the run is
    // still going.
    ahead->run_ = std::async(std::launch::async, [table, package_folder, merged,
                                                  title = ahead->title_, stop = ahead->stop_] {
      return run_gozwright_for(table, package_folder, merged, title, stop);
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return ahead;
}

// Cancels before waiting; the future's own destructor would wait for the run as well, but without
// asking it to end.
GozRunAhead::~GozRunAhead() { stop(); }

// Does nothing if no run was started or finish has already taken its result. It waits without
// reading the result, so an error from an abandoned run is dropped. Calling it twice is harmless.
void GozRunAhead::stop() {
  if (!run_.valid()) return;
  stop_.cancel();
  run_.wait();
}

// Plans again from the final description and either adopts the early run or replaces it. Each
// early return first stops the run, so it no longer writes files once the caller has its answer.
std::expected<Json, std::string> GozRunAhead::finish(const Json& description,
                                                     const Path& exchange_folder,
                                                     const Path& package_folder, bool merged,
                                                     const core::CancelFlag& cancel) {
  if (cancel.is_cancelled()) {
    stop();
    return std::unexpected(std::string(kCancelledText));
  }
  std::error_code error;
  std::filesystem::create_directories(package_folder, error);
  if (error) {
    stop();
    return std::unexpected(platform::io_error_text(error));
  }
  auto plan = plan_goz_package(description, exchange_folder, merged, cancel);
  if (!plan) {
    stop();
    return std::unexpected(std::move(plan.error()));
  }
  // Compares just what gozwright was given. A changed part colour alters a table row and forces a
  // new run; a changed layer name touches only the manifest, which is written from the new plan
  // anyway.
  const bool same = run_.valid() && plan->parts_list == parts_list_ &&
                    package_title(description) == title_ && exchange_folder == exchange_folder_ &&
                    package_folder == package_folder_ && merged == merged_;
  if (!same) {
    // The old run must have ended before the new one starts, since both can use the same table and
    // output files.
    stop();
    return write_goz_package(description, exchange_folder, package_folder, merged, cancel);
  }
  constexpr auto kCheckpointEvery = std::chrono::milliseconds(5);
  // Wakes every 5 ms to pass the caller's cancel on to the run's own flag. The loop still waits
  // for the run to end, so no process is left writing.
  while (run_.wait_for(kCheckpointEvery) != std::future_status::ready)
    if (cancel.is_cancelled()) stop_.cancel();
  // Taking the result makes run_ invalid, so the destructor's stop returns at once.
  const std::optional<std::string> failed = run_.get();
  if (failed) return std::unexpected(*failed);
  return write_goz_package_files(*plan, package_folder, merged, cancel);
}

}  // namespace ov::exporter::exchange
