/*
 * Applies a line-based text manifest to a 3DM model through the library, and later compares a
 * model with what was applied. The first manifest line names the schema; each further line is an
 * operation letter, an index and operands, which the applier hands to the material or mapping
 * code. That code collects counts, roughness records and source UVs in an AppearanceResult, which
 * the readback check takes as its expectation. Every failure is thrown as a runtime_error and ends
 * the run; nothing here undoes lines already applied.
 */
#include "ov-3dm/appearance.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string_view>

#include "ov-3dm/text_fields.hpp"
#include "ov-io/bounded_read.hpp"

namespace ov::threedm {

namespace {

using Matrix = std::array<std::array<double, 4>, 4>;

// A manifest larger than this is not read (no real manifest comes near it).
constexpr std::uint64_t k_max_manifest_bytes = 256ULL << 20;

// Sent along with a plane mapping request to record how the mesh got its UVs: by a U line, or by
// mode 0 from the bounding box. Modes 1 to 3 send no such note.
constexpr const char* k_uv_policy_key = "KZ.UVPolicy";
constexpr const char* k_source_facet_policy =
    "Source facet payload XY; inverse reference placement; no bbox normalization";
constexpr const char* k_bbox_policy = "STL has no source UV; planar bounding-box approximation";

// Being noreturn, it lets callers dereference an optional right after the check that calls it.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

using LineReader = TextFields;

// Strict decoding: truncated sequences, stray continuation bytes, overlong forms, surrogates and
// values past 0x10FFFF are all refused.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n and must lie inside the text. A lone 0xC3 at the
    // end gives 0 + 1 >= 1 and is refused before any read past the end.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // Smallest code point that needs n continuation bytes. The pair C0 AF decodes to 0x2F, below
    // min[1] = 0x80, so a slash cannot slip through in a longer spelling.
    const std::uint32_t min[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// A texture file name other programs will resolve: one bare name. Besides the separators, a
// parent reference, a drive or stream colon, control bytes and broken UTF-8 are refused.
bool acceptable_file_name(std::string_view name) {
  if (name == "..") return false;
  for (char c : name) {
    // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and
    // count as control bytes.
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || b < 0x20 || b == 0x7F) return false;
  }
  return valid_utf8(name);
}

// Row-major order: element (r, c) lands at 4r + c, so the x translation (0, 3) is at index 3.
std::array<double, 16> rows_of(const Matrix& m) {
  std::array<double, 16> out{};
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 4; ++c) out[4 * r + c] = m[r][c];
  return out;
}

Matrix identity() {
  Matrix m{};
  for (std::size_t i = 0; i < 4; ++i) m[i][i] = 1.0;
  return m;
}

// Serves a single run: run() moves the result out at its end. The library is held by reference and
// must outlive the object.
class Applier {
 public:
  Applier(Library& library, Handle model) : library_(library), model_(model) {}

  AppearanceResult run(const std::filesystem::path& manifest) {
    // Fetched once, so the object index of every M and U line refers to this one order.
    objects_ = must(library_.objects(model_));
    auto bytes = io::read_bounded(manifest, k_max_manifest_bytes);
    if (!bytes) fail("Cannot read appearance manifest");
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t pos = 0;
    bool first = true;
    // The test on first lets an empty manifest enter the loop once, where it fails the schema
    // check instead of passing as a manifest without operations.
    while (pos < text.size() || first) {
      std::size_t end = text.find('\n', pos);
      const bool had_newline = end != std::string_view::npos;
      if (!had_newline) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      // A carriage return is dropped only in front of a newline. The schema line is compared
      // exactly, so one left at the end of an unterminated first line fails it.
      if (had_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = had_newline ? end + 1 : text.size();
      if (first) {
        if (line != "KZ_APPEARANCE_1") fail("Invalid appearance schema");
        first = false;
        continue;
      }
      if (!line.empty()) apply_line(line);
      if (!had_newline) break;
    }
    result_.object_count = objects_.size();
    return std::move(result_);
  }

 private:
  template <class T>
  T must(std::expected<T, ThreedmError> r) {
    if (!r) throw std::runtime_error(r.error().display());
    return std::move(*r);
  }
  // Preferred over the template for expected<void>, which has no value to move out.
  void must(std::expected<void, ThreedmError> r) {
    if (!r) throw std::runtime_error(r.error().display());
  }

  void apply_line(std::string_view line) {
    LineReader in(line);
    const auto op = in.byte();
    // The 32-bit range keeps the later cast of a material index to int lossless.
    const auto index = in.integer(std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
    if (!op || !index || *index < 0) fail("Invalid appearance index");
    const auto i = static_cast<std::size_t>(*index);
    switch (*op) {
      case 'E':
        environment(i);
        break;
      case 'S':
        specular(in, i);
        break;
      case 'M':
      case 'U':
        mapping(in, *op == 'U', i);
        break;
      default:
        fail("Unknown appearance operation");
    }
    // Whatever the handler left unread must be whitespace. The handler has already made its
    // library calls by now.
    if (in.word()) fail("Extra appearance manifest data");
  }

  // The material at an index; an index past the table falls back to the library's default
  // material, which no model holds.
  const MaterialInfo* material(std::size_t index) {
    // Loaded at the first E or S line and not refreshed, so names and shine stay as they were
    // before this run's changes. Returned pointers stay valid because the vector is assigned only
    // once.
    if (!materials_) materials_ = must(library_.materials(model_));
    return index < materials_->size() ? &(*materials_)[index] : nullptr;
  }

  // Every path throws; the material only decides which message is given.
  void environment(std::size_t index) {
    const MaterialInfo* m = material(index);
    if (!m) fail("Environment material is not exclusively owned");
    if (!m->has_environment_texture) fail("Environment texture missing");
    // Without its mapping channel the texture would render as a plain UV texture.
    fail("Environment texture projection cannot be stored with this 3DM library");
  }

  void specular(LineReader& in, std::size_t index) {
    const auto file = in.word();
    if (!file || !acceptable_file_name(*file)) fail("Invalid specular filename");
    const MaterialInfo* m = material(index);
    if (!m) fail("Material is not exclusively owned");
    // Shine from 0 to 255 turns into roughness from 1 down to 0, held within 0.02 and 1: shine 51
    // gives 0.8, shine 255 gives 0 and is raised to 0.02.
    double r = 1.0 - m->shine / 255.0;
    if (r < 0.02) r = 0.02;
    if (r > 1.0) r = 1.0;
    const std::string name(*file);
    const auto held = must(library_.set_specular(model_, static_cast<int>(index), r, name));
    result_.gloss_records.push_back({m->name, r});
    // The library answers with the file name it holds; none, or another one, means the binding did
    // not take.
    if (!held || *held != name) fail("Cannot bind PBR specular texture");
    ++result_.pbr_specular_textures;
  }

  // An M line carries a mode from 0 to 3 before its sixteen matrix numbers; a U line has the
  // matrix only. All checks on the request come before the first library call that changes the
  // mesh.
  void mapping(LineReader& in, bool source_facet, std::size_t k) {
    std::int64_t mode = 0;
    if (!source_facet) {
      const auto m = in.integer(0, std::numeric_limits<std::uint32_t>::max());
      if (!m || k >= objects_.size() || *m > 3) fail("Invalid mapping object or mode");
      mode = *m;
    } else if (k >= objects_.size()) {
      fail("Invalid mapping object or mode");
    }
    Matrix g{};
    for (std::size_t n = 0; n < 16; ++n) {
      const auto v = in.real();
      if (!v || !std::isfinite(*v)) fail("Invalid source mapping matrix");
      // The numbers arrive column by column: n = 12 goes to row 0, column 3, the x translation.
      g[n % 4][n / 4] = *v;
    }
    const ModelObject& object = objects_[k];

    MeshMapping request;
    request.mesh = object.geometry;
    Matrix mesh_xform = identity();  // the library evaluates the mapping at mesh_xform⁻¹ · P
    if (source_facet) {
      if (!object.is_mesh()) fail("Source facet UV requires a mesh");
      // From here on g is the inverse placement, and source_facet_uvs gets it in that form.
      if (!invert(g)) fail("Source facet placement is singular");
      request.kind = MappingKind::plane;
      request.intervals = {0.0, 1.0, 0.0, 1.0, -1.0, 1.0};
      request.attributes = object.attributes;
      request.key = k_uv_policy_key;
      request.value = k_source_facet_policy;
      // The mapping's points go through the inverted placement first: pass its inverse.
      Matrix placement = g;
      if (!invert(placement)) fail("Source facet placement is singular");
      mesh_xform = placement;
    } else if (mode == 0) {
      if (object.is_mesh()) {
        // A side of almost no width would give the plane an empty interval, so 5..5 becomes -1..1
        // while 0..4 is kept.
        auto interval = [](double lo, double hi) {
          return hi - lo < 1e-12 ? std::pair{-1.0, 1.0} : std::pair{lo, hi};
        };
        const auto [x0, x1] = interval(object.bbox[0], object.bbox[3]);
        const auto [y0, y1] = interval(object.bbox[1], object.bbox[4]);
        request.kind = MappingKind::plane;
        request.intervals = {x0, x1, y0, y1, -1.0, 1.0};
        request.attributes = object.attributes;
        request.key = k_uv_policy_key;
        request.value = k_bbox_policy;
      } else {
        request.kind = MappingKind::surface;
      }
    } else {
      request.kind = mode == 1 ? MappingKind::plane
                               : (mode == 2 ? MappingKind::cylinder : MappingKind::sphere);
      request.intervals = {-1.0, 1.0, -1.0, 1.0, -1.0, 1.0};
      // With the inverse as mesh_xform the mapping is evaluated at g · P, so here the manifest
      // matrix acts on points directly, whereas a U line's matrix is inverted first.
      Matrix inverse = g;
      // The library takes the placement only through the mesh transform, as its inverse.
      if (!invert(inverse)) fail("Cannot create source texture mapping");
      mesh_xform = inverse;
    }
    // Only meshes keep what a mapping gives them; on other objects the mapping record would
    // be the whole effect, and the library cannot store it.
    if (!object.is_mesh()) fail("Cannot add texture mapping");
    // One mapping per object. This also keeps mesh_uv_objects a count of distinct meshes, which
    // the readback check compares with the meshes that have UVs.
    if (!bound_.insert(k).second) fail("Cannot bind renderer texture mapping");

    request.mesh_xform = rows_of(mesh_xform);
    const auto counts = must(library_.mesh_mapping_uv(request));
    if (!counts.ok) fail("Cannot generate mesh texture coordinates");
    if (counts.uv_count != counts.vertex_count) fail("Incomplete mesh texture coordinates");
    // Comes after mesh_mapping_uv, so the UVs computed here are the last ones given to the mesh.
    if (source_facet) source_facet_uvs(k, g);
    ++result_.mesh_uv_objects;
  }

  // Computes UVs as the XY of each vertex moved by the inverse placement g. With a placement
  // shifted by 10 in x, a vertex at x = 12 gets u = 2.
  void source_facet_uvs(std::size_t k, const Matrix& g) {
    // Sized for all objects at the first U line, so index k matches objects_; an entry left empty
    // tells the readback check to skip that object.
    if (result_.source_facet_uvs.empty()) {
      result_.source_facet_uvs.resize(objects_.size());
      result_.source_facet_object_ids.resize(objects_.size());
    }
    result_.source_facet_object_ids[k] = objects_[k].id;
    const auto vertices = must(library_.mesh_vertices(objects_[k].geometry));
    auto& uvs = result_.source_facet_uvs[k];
    uvs.reserve(vertices.size() / 3);
    std::vector<float> flat;
    flat.reserve(vertices.size() / 3 * 2);
    for (std::size_t j = 0; j + 2 < vertices.size(); j += 3) {
      const double p[4] = {vertices[j], vertices[j + 1], vertices[j + 2], 1.0};
      auto row = [&](std::size_t r) {
        return ((g[r][0] * p[0] + g[r][1] * p[1]) + g[r][2] * p[2]) + g[r][3] * p[3];
      };
      double x = row(0);
      double y = row(1);
      const double w = row(3);
      // An affine matrix gives w = 1 and the division changes nothing; a w of zero is skipped to
      // avoid dividing by it.
      if (w != 0.0) {
        x /= w;
        y /= w;
      }
      const auto u = static_cast<float>(x);
      const auto v = static_cast<float>(y);
      // Tested after narrowing, because a finite double such as 1e39 is too large for a float.
      if (!std::isfinite(u) || !std::isfinite(v)) fail("Source facet UV is not finite");
      // The same floats are kept for the readback check and sent to the library, which is what
      // makes an exact comparison possible.
      uvs.push_back({u, v});
      flat.push_back(u);
      flat.push_back(v);
    }
    must(library_.set_mesh_uv(objects_[k].geometry, flat));
    ++result_.source_facet_uv_objects;
  }

  Library& library_;
  Handle model_;
  std::vector<ModelObject> objects_;
  std::optional<std::vector<MaterialInfo>> materials_;
  std::set<std::size_t> bound_;  // objects whose channel 1 this run has bound
  AppearanceResult result_;
};

}  // namespace

// Gauss-Jordan elimination: the steps that reduce m to identity turn inv into the inverse. On
// false, m may be left partly reduced and must not be used further.
bool invert(Matrix& m) {
  Matrix inv = identity();
  for (std::size_t col = 0; col < 4; ++col) {
    std::size_t pivot = col;
    // Taking the largest entry limits rounding error and gets past a zero on the diagonal by
    // swapping rows.
    for (std::size_t r = col + 1; r < 4; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (m[pivot][col] == 0.0 || !std::isfinite(m[pivot][col])) return false;
    std::swap(m[pivot], m[col]);
    std::swap(inv[pivot], inv[col]);
    // Copied first, since the loop overwrites m[col][col] when c reaches col; f below is copied
    // for the same reason.
    const double d = m[col][col];
    for (std::size_t c = 0; c < 4; ++c) {
      m[col][c] /= d;
      inv[col][c] /= d;
    }
    for (std::size_t r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = m[r][col];
      if (f == 0.0) continue;
      for (std::size_t c = 0; c < 4; ++c) {
        m[r][c] -= f * m[col][c];
        inv[r][c] -= f * inv[col][c];
      }
    }
  }
  // A tiny pivot passes the zero test but can overflow: dividing 1 by 1e-310 gives infinity, which
  // is caught here before m is replaced.
  for (const auto& row : inv)
    for (double x : row)
      if (!std::isfinite(x)) return false;
  m = inv;
  return true;
}

AppearanceResult apply_appearance_manifest(Library& library, Handle model,
                                           const std::filesystem::path& manifest) {
  return Applier(library, model).run(manifest);
}

// Objects are matched by position, so the model must list them in the same order as when the
// manifest was applied.
void verify_appearance_readback(Library& library, Handle model, const AppearanceResult& result) {
  auto fail_on = [](const ThreedmError& e) { throw std::runtime_error(e.display()); };
  auto objects = library.objects(model);
  if (!objects) fail_on(objects.error());
  std::uint32_t textured = 0;
  for (std::size_t k = 0; k < objects->size(); ++k) {
    const ModelObject& o = (*objects)[k];
    if (!o.is_mesh()) continue;
    const auto t = static_cast<std::size_t>(o.uv_count);
    if (t != 0) {
      if (o.uv_count != o.vertex_count) fail("UV count differs after readback");
      ++textured;
    }
    if (k < result.source_facet_uvs.size() && !result.source_facet_uvs[k].empty()) {
      const auto& expected = result.source_facet_uvs[k];
      if (o.id != result.source_facet_object_ids[k]) fail("Source UV object identity differs");
      if (t != expected.size()) fail("Source facet UV count differs");
      auto uv = library.mesh_uv(o.geometry);
      if (!uv) fail_on(uv.error());
      if (uv->size() != 2 * t) fail("Source facet UV count differs");
      // No tolerance: the stored floats must come back exactly.
      for (std::size_t j = 0; j < t; ++j)
        if (!((*uv)[2 * j] == expected[j][0]) || !((*uv)[2 * j + 1] == expected[j][1]))
          fail("Source facet UV differs after readback");
    }
  }
  // Counts every mesh with UVs, so one that had them without a manifest line also makes the totals
  // differ.
  if (objects->size() != result.object_count || textured != result.mesh_uv_objects)
    fail("Appearance geometry or mapping binding count differs");

  auto materials = library.materials(model);
  if (!materials) fail_on(materials.error());
  std::uint32_t specular = 0;
  for (const auto& m : *materials) {
    // Matched by name: each material sharing a recorded name must carry that roughness. The
    // negated comparison makes a NaN roughness fail too.
    for (const auto& g : result.gloss_records) {
      if (g.material_name != m.name) continue;
      if (!m.is_pbr || !m.roughness || !(std::fabs(*m.roughness - g.roughness) < 1e-12))
        fail("Source gloss roughness differs after readback");
    }
    if (m.specular_file) ++specular;
  }
  if (specular != result.pbr_specular_textures) fail("PBR specular readback count differs");
}

// The value of official_readback is fixed text, not taken from r, so call this after
// verify_appearance_readback has returned.
std::string appearance_counts(const AppearanceResult& r) {
  return fmt::format(
      "{{\"mappings\":{},\"mesh_uv_objects\":{},\"pbr_specular_textures\":{},"
      "\"environment_textures\":{},\"source_facet_uv_objects\":{},\"official_readback\":true}}",
      r.mappings, r.mesh_uv_objects, r.pbr_specular_textures, r.environment_textures,
      r.source_facet_uv_objects);
}

}  // namespace ov::threedm
