// The model exchange package: a new exchange folder holding one binary STL container with every
// finished part, separate STL files for parts split into appearance partitions, the precise-mesh
// and face-appearance sidecars of each part (evaluated jobs), and the manifest "bundle.json" that
// ties them together, committed last.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ov-app/progress.hpp"
#include "ov-app/session_error.hpp"
#include "ov-app/storage/production_export.hpp"
#include "ov-app/storage/production_export/exchange_stl.hpp"
#include "ov-app/storage/production_export/face_provenance.hpp"

namespace ov::app {

inline constexpr std::string_view kPreparePackageStage = "正在准备对象交换包";
inline constexpr std::string_view kRecordPartsStage = "正在记录交换部件";

// Where the container goes and in which STL format the caller's settings ask for it.
struct StlTarget {
  std::filesystem::path path;
  bool binary = true;
};

struct ExchangePackage {
  ExchangeStlSummary container;  // without its ranges
  nlohmann::json bundle;         // as written to bundle.json
};

// Produces the finished parts once the folder exists (the solid evaluation of the job).
using ExchangePartsSource = std::function<std::expected<std::vector<ExchangePart>, SessionError>()>;

// Writes the package into `folder`, which must not exist yet (its parent must). Checked before
// anything is created: a binary target ("生产导出：模型交换模式只支持二进制 STL"), a container
// inside the folder ("生产导出：打包 STL 容器须位于交换目录内") as a single plain name
// ("生产导出：打包 STL 容器须为交换目录内的单个文件") that does not exist yet
// ("生产导出：交换聚合目标须为新的隔离路径"). Then the folder is created, the parts are evaluated
// by `evaluate`, the container written, each part with triangles recorded (shared-container range,
// or its appearance partitions in files of their own), and bundle.json committed on `progress`.
// Files committed before an error stay in the folder.
std::expected<ExchangePackage, SessionError> export_exchange_package(
    const ProductionJob& job, const StlTarget& target, const ProgressHandle& progress,
    const std::filesystem::path& folder, const ExchangePartsSource& evaluate);

// The text of bundle.json: two-space indentation, keys in byte order, no final line break.
std::string bundle_text(const nlohmann::json& bundle);

}  // namespace ov::app
