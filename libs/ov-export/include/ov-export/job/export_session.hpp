// A model opened for export work outside the window's own session: a fresh session whose
// materials, textures and reference gem library come from a resource root (and an optional
// material folder), with the model as its current document. Stages, audits and the preview all
// open documents this way, so a model exports, previews and audits with the same resources.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ov-export/job/export_settings.hpp"
#include "ov-session/session.hpp"
#include "ov-production/job/production_job.hpp"

namespace ov::exporter {

// Where the session's resources are found under a resource root.
struct ResourceLayout {
  std::optional<std::filesystem::path> material_directory;  // given, else an existing "Material"
  std::filesystem::path texture_root;  // the folder holding "TxtrMap", else the resource root
  std::optional<std::filesystem::path> gem_library;  // "gemlib" when it is a file
};

ResourceLayout resource_layout(const std::filesystem::path& resource_root,
                               const std::optional<std::filesystem::path>& material_directory);

// The stamp of the source file taken before the current document of `loaded` was read, or none
// (a failed load, or a document that keeps no stamp).
const io::FileStamp* source_stamp(
    const std::expected<std::unique_ptr<session::Session>, std::string>& loaded);

// The SHA-256 of the source bytes the current document of `session` was read from; empty when
// it has none.
std::string source_sha256_text(const session::Session& session);

// A second session with the current document of `loaded` open again from the source bytes that
// session read: what open_export_session gives for the unchanged file, without reading it.
std::expected<std::unique_ptr<session::Session>, std::string> reopen_export_session(
    const session::Session& loaded, const std::filesystem::path& resource_root,
    const std::optional<std::filesystem::path>& material_directory);

// The session with the model open and current, or the session error's display text.
std::expected<std::unique_ptr<session::Session>, std::string> open_export_session(
    const std::filesystem::path& model, const std::filesystem::path& resource_root,
    const std::optional<std::filesystem::path>& material_directory);
// The same with the session's file reads charged to `coordinator` (the process coordinator when
// null), failing with the session error itself, so that a refused memory charge can be told
// from other failures.
std::expected<std::unique_ptr<session::Session>, session::SessionError> open_charged_export_session(
    const std::filesystem::path& model, const std::filesystem::path& resource_root,
    const std::optional<std::filesystem::path>& material_directory,
    resources::Coordinator* coordinator);

// The job that evaluates the document's Booleans for STL: sampled within the settings' tolerance
// (custom precision) or on the fixed grid, with the settings' workers (at most the machine's
// processors, 1 for 0), strategy and adaptive scheduling; errors are the session error's text.
std::expected<production::ProductionJob, std::string> prepare_original_stl_job(
    const session::DocumentEntry& entry, const ExportSettings& settings);

// The workers a job may use: 1 for a request of 0, else the request capped at the machine's
// logical processors (at least 1).
std::uint64_t csg_worker_limit(std::uint64_t requested, std::uint64_t processors);
// The job with the settings' worker limit (capped at this machine's processors), CSG strategy
// and adaptive scheduling; an earlier scheduler report is dropped.
production::ProductionJob with_csg_settings(production::ProductionJob job, const ExportSettings& settings);

}  // namespace ov::exporter
