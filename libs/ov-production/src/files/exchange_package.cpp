#include "ov-production/files/exchange_package.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "ov-production/files/appearance_partitions.hpp"
#include "ov-production/files/committed_file.hpp"
#include "ov-production/errors.hpp"
#include "ov-production/job/part_record.hpp"
#include "ov-production/files/face_profiles.hpp"
#include "ov-production/files/precise_mesh_file.hpp"
#include "pending_commits.hpp"
#include "spare_files.hpp"

namespace ov::production {
namespace {

// The container's name inside the folder, or the refusal of a container elsewhere.
std::expected<std::string, session::SessionError> container_name(const std::filesystem::path& folder,
                                                        const std::filesystem::path& container) {
  auto f = folder.begin();
  auto c = container.begin();
  for (; f != folder.end(); ++f, ++c)
    if (c == container.end() || *f != *c)
      return std::unexpected(production_export_error("打包 STL 容器须位于交换目录内"));
  std::vector<std::filesystem::path> rest(c, container.end());
  const bool plain = rest.size() == 1 && rest[0] != "." && rest[0] != ".." &&
                     !rest[0].has_root_path() && !rest[0].empty();
  if (!plain)
    return std::unexpected(production_export_error("打包 STL 容器须为交换目录内的单个文件"));
  return rest[0].string();
}

// A part's record as its range of triangle records in the shared STL container.
void describe_container_range(nlohmann::json& record, const std::string& container_name,
                              PartTriangleRange range, const std::string& container_sha256) {
  record["mesh"] = container_name;
  record["mesh_encoding"] = "stl_range";
  record["mesh_offset_bytes"] = kStlHeaderBytes + kStlRecordBytes * range.first;
  record["triangles"] = range.count;
  record["bytes"] = kStlRecordBytes * range.count;
  record["bytes_scope"] = "triangle_record_range";
  record["sha256"] = container_sha256;
  record["sha256_scope"] = "shared_container";
}

}  // namespace

std::string bundle_text(const nlohmann::json& bundle) { return bundle.dump(2); }

std::expected<ExchangePackage, session::SessionError> export_exchange_package(
    const ProductionJob& job, const StlTarget& target, const session::ProgressHandle& progress,
    std::optional<double> compact_within, const std::filesystem::path& folder,
    const PartsRecorded& recorded) {
  return export_exchange_package(
      job, target, progress, folder,
      [&] {
        return evaluate_exchange_solids(job, progress, compact_within.has_value(),
                                        compact_within.value_or(0.0));
      },
      recorded);
}

std::expected<ExchangePackage, session::SessionError> export_exchange_package(
    const ProductionJob& job, const StlTarget& target, const session::ProgressHandle& progress,
    const std::filesystem::path& folder, const ExchangePartsSource& evaluate,
    const PartsRecorded& recorded) {
  if (!target.binary)
    return std::unexpected(production_export_error("模型交换模式只支持二进制 STL"));
  if (auto stage = progress.set_stage(kPreparePackageStage); !stage)
    return std::unexpected(stage.error());
  auto name = container_name(folder, target.path);
  if (!name) return std::unexpected(std::move(name.error()));
  if (path_is_taken(target.path))
    return std::unexpected(production_export_error("交换聚合目标须为新的隔离路径"));
  if (::mkdir(folder.c_str(), 0777) != 0)
    return std::unexpected(session::SessionError::io(io::IoError::from_errno(errno)));

  auto evaluation = evaluate();
  if (!evaluation) return std::unexpected(std::move(evaluation.error()));
  const auto& parts = evaluation->parts;
  const auto partitioned = [&](const ExchangePart& part) {
    return job.native || !part.provenance.face_sources;
  };
  const bool any_partitioned = std::any_of(parts.begin(), parts.end(), [&](const auto& part) {
    return partitioned(part);
  });
  // Each sidecar makes a lock file and a temporary: they are made beside the container's write
  // and the records, and taken by the sidecars as they come.
  std::optional<SpareFiles> spares;
  if (!any_partitioned && !job.native) {
    const auto sidecars = static_cast<std::size_t>(std::count_if(
        parts.begin(), parts.end(), [](const auto& part) { return !part.mesh.triangles.empty(); }));
    spares.emplace(folder);
    spares->reserve(sidecars, sidecars);
  }
  // The sidecars' flushes run side by side; their renames keep the order of the parts.
  std::optional<PendingCommits> pending;
  if (spares) pending.emplace();
  auto container = write_exchange_stl(job, parts, target.path, progress, false, true);
  if (!container) return std::unexpected(std::move(container.error()));

  const std::string_view mode = job.native ? "native" : "evaluated";
  nlohmann::json records = nlohmann::json::array();
  // The sidecars' flushes are most of a package's time after the container: when every part is
  // a range of the container, all records are made first and the sidecars written after them,
  // so a reader of the container can start before the sidecars. Every step runs in the order
  // and with the first error of recording each part with its sidecars in turn: a failure while
  // recording part k comes after the sidecars of the parts before k.
  if (!any_partitioned) {
    struct Recorded {
      std::size_t part;
      std::size_t record;
      PreparedFaceProfiles profiles;
    };
    std::vector<Recorded> made;
    std::optional<session::SessionError> failed;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (auto stage = progress.set_stage(kRecordPartsStage); !stage) {
        failed = std::move(stage.error());
        break;
      }
      const auto& part = parts[i];
      const auto range = container->ranges[i];
      if (range.count == 0) continue;
      auto record = exchange_part_record(job, part, records.size(), mode);
      if (!record) {
        failed = std::move(record.error());
        break;
      }
      describe_container_range(*record, *name, range, container->sha256);
      made.push_back({i, records.size(),
                      face_provenance::face_profiles_of(job, part.mesh.triangles.size(),
                                                        part.provenance.face_sources)});
      records.push_back(std::move(*record));
      // A part of several face profiles has a face appearance file as well.
      const auto& profiles = made.back().profiles;
      if (spares && profiles && profiles->is_array() && profiles->size() > 1) spares->reserve(1, 1);
    }
    if (!failed && recorded) {
      // What the records say of each part once its sidecars are written: the profiles' fields.
      nlohmann::json described = records;
      for (const Recorded& entry : made) {
        if (!entry.profiles || entry.profiles->is_null() || entry.profiles->size() != 1) continue;
        for (const auto& [key, value] : (*entry.profiles)[0].items())
          if (key != "profile" && key != "triangles") described[entry.record][key] = value;
      }
      recorded(described);
    }
    // A sidecar's error comes after the commits of the files before it, and any failure of
    // those commits comes first.
    const auto commit_pending = [&]() -> std::expected<void, session::SessionError> {
      if (!pending) return {};
      return pending->commit_all(progress);
    };
    for (Recorded& entry : made) {
      if (auto sidecar =
              write_precise_mesh_sidecar(job, parts[entry.part], records[entry.record], progress,
                                         folder, std::move(entry.profiles),
                                         spares ? &*spares : nullptr, pending ? &*pending : nullptr);
          !sidecar) {
        if (auto committed = commit_pending(); !committed)
          return std::unexpected(std::move(committed.error()));
        return std::unexpected(std::move(sidecar.error()));
      }
    }
    if (auto committed = commit_pending(); !committed)
      return std::unexpected(std::move(committed.error()));
    if (failed) return std::unexpected(std::move(*failed));
  }
  for (std::size_t i = 0; any_partitioned && i < parts.size(); ++i) {
    if (auto stage = progress.set_stage(kRecordPartsStage); !stage)
      return std::unexpected(stage.error());
    const auto& part = parts[i];
    const auto range = container->ranges[i];
    if (range.count == 0) continue;

    std::optional<std::vector<ExchangePart>> partitions;
    if (partitioned(part)) {
      auto split = appearance::partition_by_source(job, part, progress);
      if (!split) return std::unexpected(std::move(split.error()));
      partitions = std::move(*split);
    }
    if (!partitions) {
      auto record = exchange_part_record(job, part, records.size(), mode);
      if (!record) return std::unexpected(std::move(record.error()));
      describe_container_range(*record, *name, range, container->sha256);
      if (auto sidecar = write_precise_mesh_sidecar(job, part, *record, progress, folder); !sidecar)
        return std::unexpected(std::move(sidecar.error()));
      records.push_back(std::move(*record));
      continue;
    }
    for (const auto& piece : *partitions) {
      auto record = exchange_part_record(job, piece, records.size(), mode);
      if (!record) return std::unexpected(std::move(record.error()));
      const auto file = folder / (*record)["mesh"].get<std::string>();
      auto summary = write_exchange_stl(job, std::span(&piece, 1), file, progress, true, true);
      if (!summary) return std::unexpected(std::move(summary.error()));
      if (summary->triangles == 0) {
        std::error_code ec;
        if (!std::filesystem::remove(file, ec) || ec)
          return std::unexpected(session::SessionError::io(io::IoError::from_errno(ec.value())));
        continue;
      }
      (*record)["triangles"] = summary->triangles;
      (*record)["bytes"] = summary->bytes;
      (*record)["sha256"] = summary->sha256;
      if (auto sidecar = write_precise_mesh_sidecar(job, piece, *record, progress, folder);
          !sidecar)
        return std::unexpected(std::move(sidecar.error()));
      (*record)["appearance_provenance"] = "exact oriented source triangles on the output grid";
      records.push_back(std::move(*record));
    }
  }
  // Partition files are written as their parts are recorded: their readers start only now.
  if (any_partitioned && recorded) recorded(records);

  ExchangePackage package;
  package.container = *container;
  package.container.ranges.clear();
  package.compaction = std::move(evaluation->compaction);
  package.bundle = {
      {"aggregate_stl",
       {{"bytes", container->bytes},
        {"faces", container->triangles},
        {"mesh", *name},
        {"sha256", container->sha256}}},
      {"attribute_policy",
       "exact source-triangle partitions preserve mixed materials and normal policies; newly "
       "created Boolean faces retain explicit unresolved provenance"},
      {"io_policy",
       "shared STL ranges plus exact appearance partition files; aggregate geometry and triangle "
       "order unchanged"},
      {"mode", mode},
      {"objects", std::move(records)},
      {"schema", "EXCHANGE1"},
      {"units", "mm"},
  };
  std::string text;
  try {
    text = bundle_text(package.bundle);
  } catch (const nlohmann::json::exception& e) {
    doc::json::ReadError error;
    error.message = e.what();
    return std::unexpected(command_from_json_error(error));
  }
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto committed = write_committed_file(folder / "bundle.json", bytes, progress); !committed)
    return std::unexpected(std::move(committed.error()));
  return package;
}

}  // namespace ov::production
