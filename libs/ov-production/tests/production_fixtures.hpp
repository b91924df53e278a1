// Production trees of boxes and parts for the evaluated production export's tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ov-production/job/face_provenance.hpp"
#include "ov-scene/scene_root_lists.hpp"
#include "ov-solid/representation.hpp"

namespace ov::production::test {

struct Box {
  double x0, y0, z0, x1, y1, z1;
};

// The six outward quads of a box whose corner i has bit 0 x, bit 1 y, bit 2 z.
inline const std::vector<std::uint32_t>& box_quads() {
  static const std::vector<std::uint32_t> quads = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4,
                                                   2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
  return quads;
}

inline std::vector<geometry::Point3f> box_corners(const Box& b) {
  std::vector<geometry::Point3f> out;
  for (int i = 0; i < 8; ++i)
    out.push_back({static_cast<float>(i & 1 ? b.x1 : b.x0), static_cast<float>(i & 2 ? b.y1 : b.y0),
                   static_cast<float>(i & 4 ? b.z1 : b.z0)});
  return out;
}

// A triangulated closed box mesh.
inline solid::SolidMesh box_mesh(const Box& b) {
  solid::SolidMesh m;
  for (const auto& p : box_corners(b)) m.positions.push_back({p.x, p.y, p.z});
  const auto& q = box_quads();
  for (std::size_t f = 0; f < q.size(); f += 4) {
    m.triangles.push_back({q[f], q[f + 1], q[f + 2]});
    m.triangles.push_back({q[f], q[f + 2], q[f + 3]});
  }
  return m;
}

// A part of one source: key source x 0x1_0000_0001 on every face.
inline ExchangePart source_part(solid::SolidMesh mesh, std::uint64_t source,
                                std::string material = "m", std::uint32_t layer = 0) {
  PartProvenance p;
  p.material_name = material;
  p.face_sources =
      std::make_shared<const FaceSources>(FaceSources::Uniform{source * kSingleSourceKeyFactor});
  p.primary_sources = {source};
  p.all_sources = {source};
  p.primary_material_names = {material};
  p.material_names = {material};
  return {std::move(mesh), std::move(p), layer};
}

// A production tree under construction: objects (one per box, node = object index) and the
// render tree in preorder.
struct TreeBuilder {
  scene::SceneRootLists lists;

  // A box object; returns its object index.
  std::int32_t box(const Box& b, std::int32_t layer = 0) {
    scene::SceneObject o;
    o.points = box_corners(b);
    o.placed_points = o.points;
    o.facet = scene::FacetTopology{{4, 4, 4, 4, 4, 4}, box_quads(), 0};
    o.node = lists.objects.size();
    o.material_name = "metal" + std::to_string(o.node);
    lists.objects.push_back(std::move(o));
    scene::SceneNode n;
    n.layer = layer;
    lists.nodes.push_back(n);
    return static_cast<std::int32_t>(lists.objects.size() - 1);
  }
  TreeBuilder& leaf(std::int32_t object) {
    lists.render_tree.push_back(scene::RenderNode::leaf(object));
    return *this;
  }
  TreeBuilder& branch(std::uint32_t mode, std::uint32_t children) {
    lists.render_tree.push_back(scene::RenderNode::container(mode, children));
    return *this;
  }
};

}  // namespace ov::production::test
