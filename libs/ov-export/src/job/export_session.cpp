/*
 * Builds the sessions an export works with and prepares production jobs from the documents they
 * hold. The resource folders are worked out first, the session is configured with them, and then
 * the document is opened, either from a path or again from an entry another session holds. A
 * failure at any step ends the chain and comes back as the error of a std::expected, as text for
 * callers that take strings. Small readers hand out the open document's file stamp and digest, and
 * the job helpers apply the precision and CSG choices of the settings.
 */
#include "ov-export/job/export_session.hpp"

#include <algorithm>
#include <thread>

namespace ov::exporter {
namespace {

// Metadata read through links; a path whose metadata cannot be read counts as absent.
bool directory_at(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool file_at(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

// A given material directory is kept without checking that it exists; only the texture root is
// probed for. With /lib/Material given and TxtrMap present just in /lib, texture_root becomes
// /lib. If neither place has a TxtrMap folder it stays resource_root.
ResourceLayout resource_layout(const std::filesystem::path& resource_root,
                               const std::optional<std::filesystem::path>& material_directory) {
  ResourceLayout layout;
  layout.texture_root = resource_root;
  if (material_directory) {
    layout.material_directory = material_directory;
    // The second probe needs a parent path: for a bare relative name the parent is empty, and
    // joining TxtrMap to it would look in the working directory.
    if (directory_at(*material_directory / "TxtrMap")) {
      layout.texture_root = *material_directory;
    } else if (material_directory->has_parent_path() &&
               directory_at(material_directory->parent_path() / "TxtrMap")) {
      layout.texture_root = material_directory->parent_path();
    }
  } else if (directory_at(resource_root / "Material")) {
    layout.material_directory = resource_root / "Material";
  }
  // Looked up in resource_root alone, whatever material directory was given; gem_library stays
  // unset without the file.
  if (file_at(resource_root / "gemlib")) layout.gem_library = resource_root / "gemlib";
  return layout;
}

namespace {

// A session charging `coordinator` with the resources of the layout configured and no document
// open yet.
std::expected<std::unique_ptr<session::Session>, session::SessionError> configured_session(
    const std::filesystem::path& resource_root,
    const std::optional<std::filesystem::path>& material_directory,
    resources::Coordinator* coordinator) {
  auto session = std::make_unique<session::Session>(coordinator);
  const ResourceLayout layout = resource_layout(resource_root, material_directory);
  if (auto configured = session->configure_resources(layout.material_directory, layout.texture_root,
                                                     std::nullopt, layout.gem_library);
      !configured) {
    return std::unexpected(std::move(configured.error()));
  }
  return session;
}

}  // namespace

std::expected<std::unique_ptr<session::Session>, std::string> open_export_session(
    const std::filesystem::path& model, const std::filesystem::path& resource_root,
    const std::optional<std::filesystem::path>& material_directory) {
  auto session = open_charged_export_session(model, resource_root, material_directory, nullptr);
  if (!session) return std::unexpected(session.error().message());
  // The two expected types differ in their error, so the pointer is moved out into a new one.
  return std::move(*session);
}

std::expected<std::unique_ptr<session::Session>, session::SessionError> open_charged_export_session(
    const std::filesystem::path& model, const std::filesystem::path& resource_root,
    const std::optional<std::filesystem::path>& material_directory,
    resources::Coordinator* coordinator) {
  auto session = configured_session(resource_root, material_directory, coordinator);
  if (!session) return session;
  // On failure the configured session is destroyed with the local, so the caller gets no session
  // without its document.
  if (auto opened = (*session)->open_document(model); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return session;
}

// The result points into the record behind the session's current document and owns nothing, so use
// it only while `loaded` keeps that document. Null stands for a failed load, a null session, no
// document or no stamp, and makes ensure_source_unchanged fall back to the digest.
const io::FileStamp* source_stamp(
    const std::expected<std::unique_ptr<session::Session>, std::string>& loaded) {
  if (!loaded || !*loaded) return nullptr;
  const session::DocumentEntry* entry = (*loaded)->current_document();
  if (entry == nullptr || !entry->source_record || !entry->source_record->stamp) return nullptr;
  return &*entry->source_record->stamp;
}

std::string source_sha256_text(const session::Session& session) {
  const session::DocumentEntry* entry = session.current_document();
  // An empty text means no digest is known; ensure_source_unchanged does not accept it as a match.
  if (entry == nullptr || !entry->source_sha256) return {};
  return entry->source_sha256->text();
}

std::expected<std::unique_ptr<session::Session>, std::string> reopen_export_session(
    const session::Session& loaded, const std::filesystem::path& resource_root,
    const std::optional<std::filesystem::path>& material_directory) {
  const session::DocumentEntry* entry = loaded.current_document();
  if (entry == nullptr) return std::unexpected(std::string("没有文档"));
  // The resource folders are resolved afresh from the arguments and not taken from `loaded`, so
  // pass the ones it was opened with if both sessions must look in the same places.
  auto session = configured_session(resource_root, material_directory, nullptr);
  if (!session) return std::unexpected(session.error().message());
  if (auto opened = (*session)->open_document_again(*entry); !opened) {
    return std::unexpected(opened.error().message());
  }
  return std::move(*session);
}

std::expected<production::ProductionJob, std::string> prepare_original_stl_job(
    const session::DocumentEntry& entry, const ExportSettings& settings) {
  // Only Custom precision reads settings.tolerance; otherwise the value is ignored and the grid
  // preparation is used.
  auto job = settings.precision == Precision::Custom
                 ? production::ProductionJob::prepare_with_tolerance(
                       entry, production::RootSelection::All, settings.tolerance)
                 : production::ProductionJob::prepare_grid(entry, production::RootSelection::All);
  if (!job) return std::unexpected(job.error().message());
  return with_csg_settings(std::move(*job), settings);
}

// Keeps the count between 1 and the number of processors: 16 requested on 8 processors gives 8.
// hardware_concurrency may return 0 when the number is unknown, which counts as one processor
// here, so the result is never 0.
std::uint64_t csg_worker_limit(std::uint64_t requested, std::uint64_t processors) {
  if (requested == 0) return 1;
  return std::min(requested, std::max<std::uint64_t>(1, processors));
}

production::ProductionJob with_csg_settings(production::ProductionJob job, const ExportSettings& settings) {
  job.worker_limit = csg_worker_limit(settings.csg_workers, std::thread::hardware_concurrency());
  job.csg_strategy = settings.csg_strategy;
  // The limit and strategy go in before the job is moved away; afterwards only the returned job
  // may be used.
  return production::ProductionJob::with_adaptive_csg(std::move(job), settings.csg_adaptive);
}

}  // namespace ov::exporter
