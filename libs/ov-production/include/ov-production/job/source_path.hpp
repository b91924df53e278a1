// Where each source node of a production job sits in the document, and the check that turns a
// finished f64 point into the f32 point that is stored.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ov-api/staging.hpp"
#include "ov-session/session_error.hpp"
#include "ov-geometry/point.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::production {

// Marker bits of a gem in an object's flags word.
inline constexpr std::uint32_t kGemFlagMask = 0x80200;
// Most levels a node may lie below its root.
inline constexpr std::uint32_t kSourcePathDepthLimit = 128;
// Finished coordinates stay within +-100,000 mm and move at most 0.01 mm by f32 storage.
inline constexpr double kFinishedCoordinateLimit = 100'000.0;
inline constexpr double kFinishedStorageError = 0.01;

// One node of the source node table: "12" for a root, "12/3/0" for member 0 of member 3.
struct ExchangeSourcePath {
  std::string path;
  std::uint64_t root_index = 0;  // the document index of the root object
  bool gem = false;              // the root or a member on the path carries a gem marker bit
  bool reference = false;        // the node's own object is a Ref
  bool flat = false;             // the node's own object holds a flat-shaded Facet
  friend bool operator==(const ExchangeSourcePath&, const ExchangeSourcePath&) = default;
};

// What the paths are read from: the node table, its parentless nodes in table order and the
// document's export roots paired with them by position.
struct SourcePathTable {
  std::span<const scene::SceneNode> nodes;
  std::span<const std::uint64_t> roots;
  std::span<const api::LiveObject> root_objects;
  const scene::GemLibrary* library = nullptr;
};

// The path of `node`. Errors after "生产导出：": "交换来源路径嵌套过深" (more than 128 levels
// below its root), "交换来源子对象映射不一致", "交换来源根对象缺失", "交换来源路径不指向原对象",
// and the flat-facet walk's texts.
std::expected<ExchangeSourcePath, session::SessionError> next_source_path_record(
    const SourcePathTable& table, std::uint64_t node);

// The point as f32 when every coordinate is finite and within +-100,000 (tested x, y, z) and the
// f32 rounding lies at most 0.01 away; else "生产导出：成品坐标越界或 f32 存储误差超过 0.01 mm".
std::expected<geometry::Point3f, session::SessionError> next_finished_point(const geometry::Point3d& point);

// Walks the render-tree node at `cursor` and its subtree (advancing the cursor) and ORs `flag`
// into the mark of every leaf's object reached without passing the cutter side of a difference.
// Errors after "生产导出：": "原版 STL 树嵌套过深" (depth above 128), "原版 STL 树越界",
// "原版 STL 路径尚未确认交集组；请使用实体求值导出" (an intersection), "原版 STL 面索引越界".
std::expected<void, session::SessionError> mark_source_face_positives(
    std::span<const scene::RenderNode> tree, std::uint64_t& cursor, std::uint8_t flag,
    std::vector<std::uint8_t>& marks, std::uint32_t depth);

}  // namespace ov::production
