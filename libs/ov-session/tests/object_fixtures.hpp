// Small JCD objects, libraries and meshes for the tests of the session and the libraries above it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orvacad-jcd/model.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-api/staging.hpp"
#include "ov-session/session.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::session::test {

inline jcd::Matrix words(const geometry::Mat4& m) {
  jcd::Matrix out{};
  for (std::size_t i = 0; i < 16; ++i) out[i] = std::bit_cast<std::uint32_t>(m[i]);
  return out;
}

inline geometry::Mat4 scaled(float sx, float sy, float sz) {
  geometry::Mat4 m = geometry::Mat4::identity();
  m[0] = sx;
  m[5] = sy;
  m[10] = sz;
  return m;
}

inline jcd::JcdObjectHeader header(std::uint32_t state = 0, std::uint32_t flags = 0) {
  jcd::JcdObjectHeader h;
  h.state = state;
  h.flags = flags;
  h.facet_frame = words(geometry::Mat4::identity());
  h.placement = words(geometry::Mat4::identity());
  return h;
}

// A closed tetrahedron with outward faces, smooth flag as asked.
inline jcd::Facet tetra(bool smooth = true, std::uint32_t state = 0) {
  jcd::Facet f;
  f.header = header(state, smooth ? 0x20000u : 0u);
  f.points = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  f.polygon_sizes = {3, 3, 3, 3};
  f.polygon_indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return f;
}

inline jcd::Group group_of(std::vector<jcd::JcdObject> members, std::uint16_t kind = 2,
                           std::uint32_t state = 0) {
  jcd::Group g;
  g.header = header(state);
  g.group_kind = kind;
  g.members = std::move(members);
  return g;
}

inline jcd::Ref ref_to(std::uint32_t slot, const geometry::Mat4& m = geometry::Mat4::identity(),
                       std::uint32_t state = 0) {
  jcd::Ref r;
  r.header = header(state);
  r.transform = words(m);
  r.target = slot;
  return r;
}

inline jcd::Axis axis() {
  jcd::Axis a;
  a.header = header();
  return a;
}

// A library slot holding `object`; a Ref slot names its target.
inline scene::LibrarySlot slot(jcd::JcdObject object, std::uint64_t index) {
  scene::LibrarySlot s;
  s.kind = object.type_id();
  if (const auto* r = std::get_if<jcd::Ref>(&object.kind))
    s.reference =
        scene::SlotReference{static_cast<std::int32_t>(r->target), scene::matrix_of(r->transform)};
  s.object = std::move(object);
  s.library_index = index;
  return s;
}

// A sharp square Block of side 4 and the given thickness, placed by `placement`.
inline jcd::Block square_block(float thickness = 3,
                               const geometry::Mat4& placement = geometry::Mat4::identity()) {
  jcd::Block b;
  b.header = header();
  b.aux_matrix = words(placement);
  b.block_points = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
  b.segments = {{4, 4}};
  b.segment_count = 1;
  b.block_params = {0, 1, 2, 0, 0, std::bit_cast<std::uint32_t>(thickness), 0};
  return b;
}

// An open document of these top-level objects (each led by ':'), with `library` mounted.
inline DocumentEntry entry_of(std::vector<jcd::JcdObject> objects,
                              scene::SharedGemLibrary library = nullptr) {
  jcd::JcdDocument document;
  document.objects.emplace();
  for (auto& object : objects) document.objects->push_back({std::move(object), ':'});
  auto staged = api::stage_jcd_document(jcd::write_jcd_document(document));
  EXPECT_TRUE(staged);
  DocumentEntry entry(DocumentId::from_number(1), std::move(*staged), {});
  entry.refresh_indexes();
  entry.gem_library = std::move(library);
  return entry;
}

}  // namespace ov::session::test
