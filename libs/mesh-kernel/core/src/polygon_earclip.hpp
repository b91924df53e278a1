#pragma once
// The general path of polygon triangulation: ring building, degenerate-vertex removal, ring
// classification, keyhole joins of holes and ear clipping with a lazy priority queue.

#include <cstdint>
#include <limits>
#include <map>
#include <queue>
#include <vector>

#include "mesh-kernel/box.hpp"
#include "mesh-kernel/polygon.hpp"

namespace ov::kernel::polygon_earclip {

inline constexpr std::size_t kUnset = std::numeric_limits<std::size_t>::max();

struct EarVertex {
  Vec2 pos;
  Vec2 right_dir;  // unit vector towards the right neighbour, (0, 0) when degenerate
  double cost = 0.0;
  std::size_t left = kUnset;
  std::size_t right = kUnset;
  std::int32_t index = 0;
  std::int32_t generation = 0;
};

struct EarQueueEntry {
  double cost;
  std::size_t vertex;
  std::uint64_t sequence;
  std::int32_t generation;
};

// Triangulates the rings of one call; construct, then run() once.
class EarClipper {
 public:
  EarClipper(const IndexedPolygons& polygons, double epsilon);
  std::vector<PolygonTriangle> run();

  double epsilon() const { return eps_; }

 private:
  struct Later {  // min-heap order: smaller cost first, then the earlier push
    bool operator()(const EarQueueEntry& a, const EarQueueEntry& b) const {
      if (a.cost != b.cost) return a.cost > b.cost;
      return a.sequence > b.sequence;
    }
  };

  bool live(std::size_t v) const;
  void clip_degenerate(std::size_t v);
  bool list_ring(std::size_t start, std::vector<std::size_t>& out) const;
  bool inside_at(std::size_t a, std::size_t b, bool to_left) const;
  void classify_rings();
  void join_holes();
  void join_hole(std::size_t s);
  void clip_ring(std::size_t start);
  void update_ear(std::size_t v);
  double signed_distance(Vec2 base, Vec2 dir, std::size_t b) const;
  void emit(std::size_t l, std::size_t v, std::size_t r);
  void relink_around(std::size_t v);

  std::vector<EarVertex> verts_;
  std::vector<std::size_t> ring_starts_;
  std::vector<std::size_t> holes_;
  std::vector<std::size_t> outers_;
  std::vector<std::size_t> simples_;
  std::map<std::size_t, Box> hole_boxes_;  // 2-D boxes (z unused)
  std::priority_queue<EarQueueEntry, std::vector<EarQueueEntry>, Later> queue_;
  std::vector<PolygonTriangle> triangles_;
  std::uint64_t sequence_ = 0;
  double eps_ = 0.0;

  // The ring being clipped: its listing and a 2-D tree over its initial positions.
  std::vector<std::size_t> listing_;
  // clip_degenerate's stack of vertices still to look at.
  std::vector<std::size_t> pending_;
  struct TreePoint {
    double x, y;
    std::int32_t position;
  };
  std::vector<TreePoint> tree_;
  void build_tree(std::size_t lo, std::size_t hi, int depth);
  template <class F>
  void query_tree(Vec2 lo, Vec2 hi, F&& f) const;
};

}  // namespace ov::kernel::polygon_earclip
