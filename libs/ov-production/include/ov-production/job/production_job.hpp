// The production export of one open document, prepared once: its export sources collected into
// scene root lists (Surfaces and Blocks as meshes, B-rep features meshed exactly, Groups member by
// member, references checked against the mounted gem library), one source path per source node,
// the vertex precision applied, and the settings of the later evaluation. Every error reads
// "生产导出：" + its text unless a called step's error passes through.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvacad-jcd/model.hpp"
#include "ov-api/staging.hpp"
#include "ov-session/session.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/source_path.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::production {

// Which of the document's roots a job takes: all of them, or only the selected ones.
enum class RootSelection : std::uint8_t { All, SelectedOnly };

// How the evaluation schedules its Boolean work.
enum class CsgStrategy : std::uint8_t { Baseline = 0, Grouped = 1, GroupedFrontier = 2 };

// The vertex precision of a job.
struct ProductionPrecision {
  // Every coordinate rounded to the 0.0001 mm grid and stored as f32.
  struct Grid {
    friend bool operator==(const Grid&, const Grid&) = default;
  };
  // Coordinates snapped to a step derived from the tolerance (mm), or kept as sampled in native
  // jobs.
  struct Tolerance {
    double mm = 0.0;
    friend bool operator==(const Tolerance&, const Tolerance&) = default;
  };
  std::variant<Grid, Tolerance> value;
};

inline constexpr double kGridStep = 0.0001;
inline constexpr double kNativeTolerance = 0.005;
inline constexpr double kMinStlTolerance = 0.000001;
inline constexpr double kMaxStlTolerance = 0.1;
// The sampling tolerance of a tolerance job is this share of its tolerance.
inline constexpr double kSamplingToleranceShare = 0.7;
// Nesting of Groups and references that an export converts below a root.
inline constexpr std::uint32_t kConversionDepthLimit = 64;

class ProductionJob {
 public:
  // Grid precision, evaluated (not native).
  static std::expected<ProductionJob, session::SessionError> prepare_grid(const session::DocumentEntry& entry,
                                                                 RootSelection roots);
  // The saved tessellation, tolerance 0.005, coordinates kept as sampled.
  static std::expected<ProductionJob, session::SessionError> prepare_native(const session::DocumentEntry& entry,
                                                                   RootSelection roots);
  // Tolerance t in 0.000001..0.1 mm ("STL tolerance must be 0.000001..0.1 mm", checked before
  // anything is collected); sources sampled at 0.7 t and snapped to min(0.1 t, 0.0001), each
  // vertex within 0.1 t of where it was ("STL 输入坐标超过误差预算").
  static std::expected<ProductionJob, session::SessionError> prepare_with_tolerance(
      const session::DocumentEntry& entry, RootSelection roots, double tolerance);

  // Sets `adaptive` and empties the scheduler report; `worker_limit` stays.
  static ProductionJob with_adaptive_csg(ProductionJob job, bool adaptive);

  // A copy of the report of the last adaptive evaluation; empty before one.
  std::optional<nlohmann::ordered_json> scheduler_report() const;
  // Stores or empties the report (the evaluation's side of the report lock).
  void set_scheduler_report(std::optional<nlohmann::ordered_json> report) const;

  // Triangles the mesh sources contribute: every polygon of 3 or more corners whose run lies in
  // the index list, fanned from its first corner; a triangle counts when its corners are vertices
  // and its edge cross product is not exactly zero (NaN counts).
  std::uint64_t expected_triangle_count() const;

  // Empties `sources` and `source_paths` (their memory returned), for a caller that has built
  // the job's parts and reads only its settings and scheduler report from then on.
  void release_sources();

  ProductionPrecision precision;
  scene::SceneRootLists sources;
  std::vector<ExchangeSourcePath> source_paths;  // one per node of `sources`
  std::uint64_t worker_limit = 1;
  bool native = false;
  bool grid = false;
  bool adaptive = false;
  CsgStrategy csg_strategy = CsgStrategy::Baseline;

 private:
  struct ReportSlot {
    std::mutex mutex;
    std::optional<nlohmann::ordered_json> report;
  };
  std::unique_ptr<ReportSlot> report_ = std::make_unique<ReportSlot>();
};

// Whether a live object is an export root: not a Group without members, shown (visibility
// below 2), on a layer 0..19 that the layer table enables, and selected when `selected`.
bool is_export_root(const jcd::JcdObject& object, std::uint64_t index,
                    const std::array<std::uint8_t, 40>& layers,
                    const std::vector<std::size_t>* selected);

// The scene root lists of the document's converted export roots and the library slots they use.
// Errors: "no objects selected for export", the live objects' read error, the walks' and
// conversions' errors, "无法完整解析引用或曲面：[(3, \"…\")]" for admission errors and
// reference failures of the lists.
std::expected<scene::SceneRootLists, session::SessionError> collect_export_sources(
    const session::DocumentEntry& entry, bool selected_only, std::optional<double> tolerance, bool native,
    bool grid);

// The sampling tolerance of library objects: `tolerance` divided by the largest placement scale
// (reference_placement_scale, at least 1) of the export roots among `live`, so a library object
// magnified by a reference keeps the document's error. The first walk error is returned.
std::expected<double, session::SessionError> library_sampling_tolerance(
    const session::DocumentEntry& entry, std::span<const api::LiveObject> live, bool selected_only,
    double tolerance);

// One object made ready for the export (the document is never changed; an object that needs no
// change is handed back as given). Errors:
// "组或引用嵌套过深" (depth above 64), "引用需要挂载原石库", "组成员状态无效", and the errors of
// the recipe, B-rep, sampling, sharp Block and walk steps.
std::expected<jcd::JcdObject, session::SessionError> convert_export_object(
    const session::DocumentEntry& entry, jcd::JcdObject object, bool top_level, std::uint64_t index,
    std::uint32_t depth, std::optional<double> tolerance, bool native, bool grid);

// One source path per node of `sources`, in table order. Errors: the live objects' read error,
// "交换来源根对象映射不一致", and those of next_source_path_record.
std::expected<std::vector<ExchangeSourcePath>, session::SessionError> build_exchange_source_paths(
    const session::DocumentEntry& entry, const scene::SceneRootLists& sources, bool selected_only);

// The error entries of root lists in list form: [(3, "text"), (5, "a\"b")], with '"', '\' and
// control characters escaped by a backslash.
std::string root_list_error_entries(const scene::SceneRootLists& lists);

// Rounding and snapping of one coordinate, in double from the f32 value, halves away from zero.
float grid_rounded(float c);
float tolerance_snapped(float c, double step);

}  // namespace ov::production
