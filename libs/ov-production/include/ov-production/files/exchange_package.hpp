// The model exchange package: a new exchange folder holding one binary STL container with every
// finished part, separate STL files for parts split into appearance partitions, the precise-mesh
// and face-appearance sidecars of each part (evaluated jobs), and the manifest "bundle.json" that
// ties them together, committed last.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/evaluation/exchange_evaluation.hpp"
#include "ov-production/files/exchange_stl.hpp"
#include "ov-production/job/face_provenance.hpp"
#include "ov-production/job/stl_target.hpp"

namespace ov::production {

inline constexpr std::string_view kPreparePackageStage = "正在准备对象交换包";
inline constexpr std::string_view kRecordPartsStage = "正在记录交换部件";

struct ExchangePackage {
  ExchangeStlSummary container;                    // without its ranges
  std::optional<SimplificationReport> compaction;  // of the evaluation, when it simplified
  nlohmann::json bundle;                           // as written to bundle.json
};

// Told the package's part records once the files that hold the parts' triangles (the container
// and any appearance partition files) are final and every record holds what describes its part
// (geometry ranges, identity, appearance), before the precise-mesh and face-appearance sidecars
// are written when it can (every part a range of the container): a reader of the triangles may
// start then. The records then lack only what the sidecars add ("render_mesh", and for a part
// of several face profiles "face_appearances" and "face_profiles"); a package with partition
// files tells its finished records after its sidecars. Not told when the package fails first.
using PartsRecorded = std::function<void(const nlohmann::json& records)>;

// Writes the package of `job` into `folder`, which must not exist yet (its parent must). Checked
// before anything is created: a binary target ("生产导出：模型交换模式只支持二进制 STL"), a
// container inside the folder ("生产导出：打包 STL 容器须位于交换目录内") as a single plain name
// ("生产导出：打包 STL 容器须为交换目录内的单个文件") that does not exist yet
// ("生产导出：交换聚合目标须为新的隔离路径"). Then the folder is created, the parts are evaluated
// (evaluate_exchange_solids, simplified within `compact_within` mm when given), the container
// written, each part with triangles recorded (shared-container range, or its appearance
// partitions in files of their own), and bundle.json committed on `progress`. Files committed
// before an error stay in the folder.
std::expected<ExchangePackage, session::SessionError> export_exchange_package(
    const ProductionJob& job, const StlTarget& target, const session::ProgressHandle& progress,
    std::optional<double> compact_within, const std::filesystem::path& folder,
    const PartsRecorded& recorded = {});

// Produces the finished parts once the folder exists.
using ExchangePartsSource = std::function<std::expected<ExchangeEvaluation, session::SessionError>()>;

// export_exchange_package with the evaluation supplied by `evaluate` (called once, after the
// checks and after the folder was created).
std::expected<ExchangePackage, session::SessionError> export_exchange_package(
    const ProductionJob& job, const StlTarget& target, const session::ProgressHandle& progress,
    const std::filesystem::path& folder, const ExchangePartsSource& evaluate,
    const PartsRecorded& recorded = {});

// The text of bundle.json: two-space indentation, keys in byte order, no final line break.
std::string bundle_text(const nlohmann::json& bundle);

}  // namespace ov::production
