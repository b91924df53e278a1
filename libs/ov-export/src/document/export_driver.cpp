/*
 * Produces the files of one requested format for one document and appends a record of the result
 * to the run's reports. run_document_export picks the session first: BMP, JPG and PDF draw from
 * the loaded one, while the other formats need the text-removed one. GoZ and STL then rest on one
 * geometry stage, whose outcome is kept in the request's ExchangeState so that a later request on
 * the same state neither repeats it nor retries a failure. 3DM prepares its own configuration, but
 * reads that state and can fill it too. GoZ and 3DM results are built in the work folder and moved
 * or copied into the run folder at the end, with the source's hash and stamp passed along to
 * detect a changed source.
 */
#include "ov-export/document/export_driver.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include <fmt/core.h>

#include "ov-export/job/activity.hpp"
#include "ov-export/document/document_image.hpp"
#include "ov-export/document/exchange.hpp"
#include "ov-export/job/export_session.hpp"
#include "ov-export/job/file_commit.hpp"
#include "ov-export/job/helper_invocations.hpp"
#include "ov-export/job/io_error_text.hpp"
#include "ov-export/job/output_names.hpp"
#include "ov-export/document/pdf_drawing.hpp"
#include "ov-export/job/progress_event.hpp"
#include "ov-export/job/record_json.hpp"
#include "ov-session/progress.hpp"
#include "ov-production/exchange_source/manifest.hpp"
#include "ov-production/files/exchange_package.hpp"
#include "ov-production/files/finished_stl.hpp"
#include "ov-io/bounded_read.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {
namespace {

// The stamp of the source behind the format's session: the loaded one, or the text-removed one
// when the text stage took the loaded session over. Both were read from the same bytes.
const io::FileStamp* document_source_stamp(const DocumentContext& doc) {
  if (const io::FileStamp* stamp = source_stamp(doc.loaded)) return stamp;
  // Null when neither session yields a stamp; callers pass the pointer on as it is.
  return doc.text_removed ? source_stamp(*doc.text_removed) : nullptr;
}

// Decides which session run_document_export uses. PDF counts as an image here because it is drawn
// from the loaded session, as BMP and JPG are, and so does not depend on the text stage.
bool image_format(ExportFormat f) {
  return f == ExportFormat::Bmp || f == ExportFormat::Pdf || f == ExportFormat::Jpg;
}

// The GoZ package written in the work folder, then renamed whole into the run folder once the
// source is known unchanged.
std::expected<std::vector<std::filesystem::path>, std::string> commit_goz_package(
    const RunContext& run, const DocumentContext& doc, const FormatRequest& request) {
  // Must be the same folder that run_exchange_geometry_stage gives to GozRunAhead::start, because
  // the early run and this commit work on one package.
  const auto package_folder = doc.work_folder / "goz-package";
  // Moving the pointer empties the shared state, so an early run is finished at most once. A
  // further GoZ request on the same state finds null and converts through write_goz_package.
  std::shared_ptr<exchange::GozRunAhead> ahead = std::move(request.exchange.goz_ahead);
  // Hides from run_goz_stage whether the conversion was already started during the geometry stage
  // or has to run from the beginning now.
  const GozPackageWriter write = [&](const Json& description, const std::filesystem::path& folder,
                                     const std::filesystem::path& goz_folder, bool merged,
                                     const core::CancelFlag& cancel) {
    if (ahead) return ahead->finish(description, folder, goz_folder, merged, cancel);
    return exchange::write_goz_package(description, folder, goz_folder, merged, cancel);
  };
  auto manifest = run_goz_stage(request.exchange.package, request.exchange_folder, package_folder,
                                doc.settings.goz_split, write, run.cancel, run.sink);
  // Lets go of the early run before the error check and the rename, so this function holds it no
  // longer on either path.
  ahead.reset();
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const auto target = run.run_folder / (doc.output_stem + "-GoZ");
  // Cancellation and the source are checked right before the rename, the last moment at which
  // stopping still leaves nothing of this package in the run folder.
  if (auto cancelled = cancelled_text(run.cancel)) return std::unexpected(*cancelled);
  if (auto changed =
          ensure_source_unchanged(doc.source, doc.source_sha256, document_source_stamp(doc)))
    return std::unexpected(*changed);
  std::error_code error;
  // A rename shows the folder under its final name in one step, never half filled. It needs both
  // folders on one file system and fails if the target is a folder with content; either case comes
  // back as error text.
  std::filesystem::rename(package_folder, target, error);
  if (error) return std::unexpected(platform::io_error_text(error));
  auto source = path_to_json(doc.source);
  if (!source) return std::unexpected(std::move(source.error()));
  run.reports.exchange_reports.push_back(
      Json{{"format", "GoZ"}, {"geometry", std::move(*manifest)}, {"source", std::move(*source)}});
  return std::vector<std::filesystem::path>{target};
}

using Paths = std::vector<std::filesystem::path>;

// A missing key, a value that is not an array and an empty array all count as "nothing there".
bool non_empty_array(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_array() && !it->empty();
}

// Step A of a 3DM export: the configuration (source objects where they are exact, finished
// meshes where they are not), with the mesh package it needs reused or built.
std::expected<Json, std::string> prepare_three_dm(const DocumentContext& doc,
                                                  const FormatRequest& request,
                                                  const session::Session& session,
                                                  const session::ProgressHandle& handle) {
  const session::DocumentEntry* entry = session.current_document();
  if (entry == nullptr) return std::unexpected(std::string("没有文档"));
  const ThreeDmGeometry mode = doc.settings.three_dm_geometry;
  std::optional<Json> manifest;
  // The manifest stays empty in Mesh mode only. The tests below rely on this: each dereference is
  // guarded by another mode or by need_evaluated, which is true without a manifest.
  if (mode != ThreeDmGeometry::Mesh) {
    auto built = production::exchange_source::build(*entry, production::RootSelection::All);
    if (!built) return std::unexpected(built.error().message());
    manifest = std::move(*built);
  }
  const Json empty_bundle = Json{{"objects", Json::array()}};
  // Strict mode with such entries is put to the configuration builder with no meshes at all, so a
  // refusal arrives before any costly mesh work. If the builder accepts, preparation goes on as
  // usual.
  if (mode == ThreeDmGeometry::Strict && (non_empty_array(*manifest, "fallback_paths") ||
                                          non_empty_array(*manifest, "evaluated_roots"))) {
    auto refused = exchange::build_source_exchange_config(*manifest, empty_bundle, mode);
    if (!refused) return std::unexpected(std::move(refused.error()));
  }
  std::error_code error;
  std::filesystem::create_directories(doc.work_folder / "source-exchange", error);
  if (error) return std::unexpected(platform::io_error_text(error));

  // Mesh mode always needs evaluated meshes; the other modes need them only when the manifest
  // lists evaluated roots.
  const bool need_evaluated = !manifest || non_empty_array(*manifest, "evaluated_roots");
  const bool native_general = doc.settings.mesh_mode == MeshMode::Native;
  const std::string title = sanitize_output_stem(doc.source);
  Json bundle = empty_bundle;
  std::filesystem::path package_folder = request.exchange_folder;
  // A package without a "mode" reads as an empty text here and so does not qualify as evaluated.
  const bool reuse_evaluated =
      request.exchange.package &&
      request.exchange.package->value("mode", "") == std::string("evaluated");
  // With a manifest whose evaluated_roots and fallback_roots are both empty, this is false: no job
  // is prepared and the bundle keeps its empty object list.
  const bool needs_mesh = need_evaluated || non_empty_array(*manifest, "fallback_roots");
  // Evaluated roots accept only a package marked "evaluated"; fallback roots alone accept
  // whichever package is present. On reuse, package_folder stays the exchange folder, where that
  // package's mesh files lie.
  if (needs_mesh && (need_evaluated ? reuse_evaluated : request.exchange.package.has_value())) {
    bundle = *request.exchange.package;
  } else if (needs_mesh) {
    // In native mesh mode the meshes go to a private folder and are not published, so they cannot
    // overwrite the exchange package that other formats read. Otherwise this build fills the
    // exchange folder itself and serves those formats as well.
    const bool shared = !native_general;
    package_folder = shared ? request.exchange_folder : doc.work_folder / "three-dm-meshes";
    // The shared geometry has already failed for another format, so its stored error is returned
    // instead of running the same work again.
    if (shared && request.exchange.geometry == ExchangeState::Geometry::Failed)
      return std::unexpected(request.exchange.error);
    // Only a starting value: each branch below assigns the job or returns.
    std::expected<production::ProductionJob, std::string> job = std::unexpected(std::string("没有文档"));
    // Native preparation suffices only without evaluated roots. If there are some, the evaluated
    // job is used even in native mesh mode, though its output still goes to the private folder.
    if (native_general && !need_evaluated) {
      auto native =
          production::ProductionJob::prepare_native(*entry, production::RootSelection::All);
      if (!native) return std::unexpected(native.error().message());
      job = with_csg_settings(std::move(*native), doc.settings);
    } else {
      job = prepare_original_stl_job(*entry, doc.settings);
    }
    if (!job) return std::unexpected(std::move(job.error()));
    // Compaction applies to the shared package only; the private meshes are written without it.
    const std::optional<double> compact_within =
        shared ? doc.settings.compact_mm : std::optional<double>();
    auto package = production::export_exchange_package(
        *job, production::StlTarget{.path = package_folder / "mesh.stl", .binary = true}, handle,
        compact_within, package_folder);
    if (!package) return std::unexpected(package.error().message());
    auto described =
        exchange::write_source_json(std::move(package->bundle), session, doc.source_sha256, title);
    if (!described) return std::unexpected(std::move(described.error()));
    bundle = std::move(*described);
    if (shared) {
      // The state receives a copy that still has relative mesh paths, since the loop below
      // rewrites only the local bundle. Marking the geometry as computed lets a later GoZ or STL
      // request skip its stage.
      request.exchange.package = bundle;
      request.exchange.geometry = ExchangeState::Geometry::Computed;
    }
  }
  if (auto objects = bundle.find("objects"); objects != bundle.end() && objects->is_array()) {
    // Mesh names are relative to the package folder, so "parts/a.stl" becomes that folder's path
    // followed by "parts/a.stl". The containment check has to come before the join, because
    // joining an absolute path would discard the folder. Records without a mesh text are left
    // alone.
    for (Json& record : *objects) {
      const auto mesh = record.find("mesh");
      if (mesh == record.end() || !mesh->is_string()) continue;
      // The writers open whatever the configuration names: only files of the package qualify.
      if (!exchange::contained_relative_path(mesh->get_ref<const std::string&>()))
        return std::unexpected(std::string("3DM 部件网格路径须在交换目录内"));
      *mesh = (package_folder / mesh->get<std::string>()).native();
    }
  }
  Json config = std::move(bundle);
  // In Mesh mode the bundle itself is the configuration; in the other modes the manifest is merged
  // with it, and the merge can still refuse.
  if (manifest) {
    auto merged = exchange::build_source_exchange_config(*manifest, std::move(config), mode);
    if (!merged) return std::unexpected(std::move(merged.error()));
    config = std::move(*merged);
  }
  // The writers need to know what the configuration's "mode" cannot say: strict reads "source".
  config["three_dm_geometry"] = three_dm_geometry_text(mode);
  return exchange::write_source_json(std::move(config), session, doc.source_sha256, title);
}

// Runs two stages, preparing the configuration and writing the model, and then copies the model
// and its JSON summary into the run folder. Both files are complete in the work folder before the
// first copy begins.
std::expected<Paths, std::string> export_three_dm(const RunContext& run, const DocumentContext& doc,
                                                  const FormatRequest& request,
                                                  const session::Session& session) {
  // The same handle goes to the activity and to the mesh export inside prepare_three_dm; the
  // writing stage has none.
  const session::ProgressHandle handle;
  auto config =
      run_with_activity(kPrepareThreeDmStageLabel, &handle, run.cancel, run.sink,
                        [&](Activity&) { return prepare_three_dm(doc, request, session, handle); });
  if (!config) return std::unexpected(std::move(config.error()));
  const auto model = doc.work_folder / "source.3dm";
  auto written =
      run_with_activity(kWriteThreeDmStageLabel, nullptr, run.cancel, run.sink, [&](Activity&) {
        // The folder of config.json was created by prepare_three_dm, so this stage cannot run on
        // its own.
        return exchange::write_3dm_bundle(*config, session,
                                          doc.work_folder / "source-exchange" / "config.json",
                                          model, run.cancel);
      });
  if (!written) return std::unexpected(std::move(written.error()));
  const auto summary_path = doc.work_folder / "source.3dm.json";
  // Read before either copy, so an unreadable summary ends the export with nothing placed in the
  // run folder.
  auto summary = read_json_file(summary_path);
  if (!summary) return std::unexpected(std::move(summary.error()));
  // For the stem "ring" these are "ring.3dm" and "ring.3dm.json", in the order in which they are
  // copied and returned.
  const Paths targets{run.run_folder / (doc.output_stem + ".3dm"),
                      run.run_folder / (doc.output_stem + ".3dm.json")};
  if (auto failed = copy_file_atomically(model, targets[0], doc.source, doc.source_sha256,
                                         run.cancel, document_source_stamp(doc)))
    return std::unexpected(*failed);
  if (auto failed = copy_file_atomically(summary_path, targets[1], doc.source, doc.source_sha256,
                                         run.cancel, document_source_stamp(doc)))
    return std::unexpected(*failed);
  auto source = path_to_json(doc.source);
  if (!source) return std::unexpected(std::move(source.error()));
  run.reports.exchange_reports.push_back(
      Json{{"format", "3DM"}, {"geometry", std::move(*summary)}, {"source", std::move(*source)}});
  return targets;
}

// A format's result, its stage's error text made the exporter's error.
std::expected<Paths, ExportError> as_export_result(std::expected<Paths, std::string> result) {
  if (!result) return std::unexpected(ExportError::stage(std::move(result.error())));
  return std::move(*result);
}

}  // namespace

// Reads only the first 84 bytes of a binary STL: an 80-byte header followed by the triangle count.
// The count is taken as written and is not compared with the file's length.
std::expected<std::uint32_t, std::string> read_stl_triangle_count(
    const std::filesystem::path& stl) {
  auto file = io::open_regular_file(stl);
  if (!file) return std::unexpected(io_error_text(file.error()));
  std::array<std::uint8_t, 84> header{};
  std::size_t filled = 0;
  // One read may deliver fewer bytes than asked for, so the loop continues from what is filled. An
  // interrupted call is repeated, and a file that ends before byte 84 is an error rather than a
  // count of zero.
  while (filled < header.size()) {
    const ssize_t got = ::read(file->fd(), header.data() + filled, header.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(io_error_text(io::IoError::from_errno(errno)));
    if (got == 0) return std::unexpected(std::string(kUnexpectedEofText));
    filled += static_cast<std::size_t>(got);
  }
  // The count is little-endian: bytes 2C 01 00 00 give 44 + 256 = 300. Each byte is widened before
  // its shift, because a plain byte would be promoted to a signed int, which the shift by 24 could
  // overflow.
  return static_cast<std::uint32_t>(header[80]) | static_cast<std::uint32_t>(header[81]) << 8 |
         static_cast<std::uint32_t>(header[82]) << 16 |
         static_cast<std::uint32_t>(header[83]) << 24;
}

// GroupedFrontier with the adaptive setting is reported under the name of Grouped; every other
// combination keeps its strategy's own name.
std::string_view mesh_report_strategy(CsgStrategy strategy, bool adaptive) {
  if (strategy == CsgStrategy::GroupedFrontier && adaptive)
    return csg_strategy_text(CsgStrategy::Grouped);
  return csg_strategy_text(strategy);
}

// Builds the mesh that the exchange formats share: it prepares a job, writes either a whole
// package or a single STL, and then measures the written file for the report. It stores the
// package in the exchange state but leaves the geometry status to its caller, which derives it
// from the returned result.
std::expected<void, std::string> run_exchange_geometry_stage(const ExchangeGeometryRequest& r) {
  const session::ProgressHandle handle;
  return run_with_activity(
      kExchangeGeometryStageLabel, &handle, r.run.cancel, r.run.sink,
      [&](Activity& activity) -> std::expected<void, std::string> {
        if (auto staged = handle.set_stage(kPrepareExchangeGeometryStage); !staged)
          return std::unexpected(staged.error().message());
        const session::DocumentEntry* entry = r.session.current_document();
        if (entry == nullptr) return std::unexpected(std::string("没有文档"));
        const auto t0 = std::chrono::steady_clock::now();
        std::expected<production::ProductionJob, std::string> job =
            std::unexpected(std::string("没有文档"));
        // The request's own flag decides here, not the document's mesh_mode, so an STL request may
        // ask for a different mesh from the one GoZ uses.
        if (!r.request.native_mesh) {
          job = prepare_original_stl_job(*entry, r.document.settings);
        } else if (auto native = production::ProductionJob::prepare_native(
                       *entry, production::RootSelection::All)) {
          job = with_csg_settings(std::move(*native), r.document.settings);
        } else {
          job = std::unexpected(native.error().message());
        }
        if (!job) return std::unexpected(job.error());
        // Taken before any writing, because write_finished_stl_releasing gives up the job's scene.
        const std::uint64_t input_triangles = job->expected_triangle_count();
        const double preparation_seconds = seconds_since(t0);
        activity.set_detail(fmt::format("输入 {} 面", input_triangles));

        const auto t1 = std::chrono::steady_clock::now();
        // Native meshes are never compacted, even when a tolerance is set.
        const bool compact = !r.request.native_mesh && r.document.settings.compact_mm.has_value();
        // The 0.0 only fills the parameter: without a configured tolerance, compact is false.
        const double tolerance = r.document.settings.compact_mm.value_or(0.0);
        const production::StlTarget target{.path = r.request.mesh_stl, .binary = true};
        std::optional<production::SimplificationReport> compaction;
        // Depends on all formats chosen in the settings, not just on the current one: an STL
        // request also writes the full package if 3DM or GoZ is among them. Otherwise the single
        // STL is enough.
        if (r.document.settings.has(ExportFormat::ThreeDm) ||
            r.document.settings.has(ExportFormat::GoZ)) {
          // gozwright reads only the container and the records: it runs beside the sidecars.
          production::PartsRecorded recorded;
          // Only the package GoZ reads: an STL of its own mesh mode has a folder of its own.
          const bool goz_reads_this = r.document.settings.has(ExportFormat::GoZ) &&
                                      r.request.native_mesh ==
                                          (r.document.settings.mesh_mode == MeshMode::Native);
          // With mesh_mode Native, a request with native_mesh set matches and may start the GoZ
          // run early. An evaluated STL request in the same document does not, and leaves the
          // callback empty.
          if (goz_reads_this) {
            recorded = [&](const Json& records) {
              auto described = exchange::write_source_json(
                  Json{{"objects", records}}, r.session, r.document.source_sha256,
                  sanitize_output_stem(r.document.source));
              // A failure here costs only the head start: goz_ahead stays null, and
              // commit_goz_package then does the conversion itself.
              if (!described) return;
              r.request.exchange.goz_ahead = exchange::GozRunAhead::start(
                  *described, r.request.exchange_folder, r.document.work_folder / "goz-package",
                  !r.document.settings.goz_split);
            };
          }
          auto package = production::export_exchange_package(
              *job, target, handle, compact ? r.document.settings.compact_mm : std::nullopt,
              r.request.exchange_folder, recorded);
          // The early run works from a package that has just failed, so it is dropped before the
          // error is returned.
          if (!package) r.request.exchange.goz_ahead.reset();
          if (!package) return std::unexpected(package.error().message());
          compaction = std::move(package->compaction);
          auto described = exchange::write_source_json(std::move(package->bundle), r.session,
                                                       r.document.source_sha256,
                                                       sanitize_output_stem(r.document.source));
          if (!described) return std::unexpected(std::move(described.error()));
          r.request.exchange.package = std::move(*described);
        } else {
          std::error_code error;
          std::filesystem::create_directories(r.request.mesh_stl.parent_path(), error);
          if (error) return std::unexpected(platform::io_error_text(error));
          // The job is this stage's own: past the parts, only its scheduler report and worker
          // limit are read below, so its scene is let go before the file is encoded.
          auto written = production::write_finished_stl_releasing(*job, target, handle, compact,
                                                                  tolerance);
          if (!written) return std::unexpected(written.error().message());
          // Without compaction the field stays unset, so the report shows no simplification that
          // was not asked for.
          if (compact) compaction = std::move(written->compaction);
        }
        const double calculation_seconds = seconds_since(t1);

        // The output count comes from the file on disk, so it reflects compaction, while
        // input_triangles is what the job expected beforehand.
        auto output_triangles = read_stl_triangle_count(r.request.mesh_stl);
        if (!output_triangles) return std::unexpected(std::move(output_triangles.error()));
        auto source = path_to_json(r.document.source);
        if (!source) return std::unexpected(std::move(source.error()));
        std::error_code error;
        // On failure file_size returns the largest possible value, so the error must be checked
        // before the number is used.
        const std::uintmax_t bytes = std::filesystem::file_size(r.request.mesh_stl, error);
        if (error) return std::unexpected(platform::io_error_text(error));
        auto scheduler = job->scheduler_report();
        // Added only after every step has succeeded, so a failed stage leaves no mesh report. A
        // job without a scheduler report gets a JSON null in that field.
        r.run.reports.mesh_reports.push_back(
            Json{{"source", std::move(*source)},
                 {"input_triangles", input_triangles},
                 {"output_triangles", *output_triangles},
                 {"bytes", static_cast<std::uint64_t>(bytes)},
                 {"preparation_seconds", preparation_seconds},
                 {"calculation_and_write_seconds", calculation_seconds},
                 {"compaction", simplification_report_to_json(compaction)},
                 {"mesh_mode", r.request.native_mesh ? "native" : "evaluated"},
                 {"format", format_label(r.request.format)},
                 {"csg_strategy", mesh_report_strategy(r.document.settings.csg_strategy,
                                                       r.document.settings.csg_adaptive)},
                 {"csg_workers", job->worker_limit},
                 {"csg_adaptive", r.document.settings.csg_adaptive},
                 {"csg_scheduler", scheduler ? Json(*scheduler) : Json(nullptr)},
                 {"result_audit_seconds", nullptr}});
        return {};
      });
}

// Checks for cancellation, picks the session and hands over to the format's own path; whatever is
// not handled before the end is saved as an STL. The geometry stage comes in as a parameter and is
// called at most once per exchange state.
std::expected<std::vector<std::filesystem::path>, ExportError> run_document_export(
    const RunContext& run, const DocumentContext& doc, const FormatRequest& request,
    const ExchangeGeometryStage& exchange_geometry) {
  using Paths = std::vector<std::filesystem::path>;
  if (run.cancel.is_cancelled()) return std::unexpected(ExportError::cancelled());
  const ExportFormat format = request.format;
  const session::Session* session = nullptr;
  if (image_format(format)) {
    if (!doc.loaded) return std::unexpected(ExportError::stage(doc.loaded.error()));
    session = doc.loaded->get();
  } else {
    // No text-removed result at all has an error kind of its own, apart from a text stage that ran
    // and failed, whose error text is passed on below.
    if (!doc.text_removed)
      return std::unexpected(ExportError{.kind = ExportError::Kind::NoTextFreeModel, .detail = {}});
    if (!*doc.text_removed) return std::unexpected(ExportError::stage(doc.text_removed->error()));
    session = doc.text_removed->value().get();
  }
  if (format == ExportFormat::Bmp || format == ExportFormat::Jpg) {
    return as_export_result(export_document_image(run, doc, format, *session));
  }
  if (format == ExportFormat::Pdf) return as_export_result(export_pdf_drawing(run, doc, *session));
  if (format == ExportFormat::ThreeDm)
    return as_export_result(export_three_dm(run, doc, request, *session));
  // Requests that refer to the same state see what is written here, although the request itself is
  // const.
  ExchangeState& exchange = request.exchange;
  // Skipped when an earlier request, or a 3DM export with a shared package, has already settled
  // the geometry.
  if (exchange.geometry == ExchangeState::Geometry::NotComputed) {
    auto computed =
        exchange_geometry({.run = run, .document = doc, .request = request, .session = *session});
    if (computed) {
      exchange.geometry = ExchangeState::Geometry::Computed;
    } else {
      exchange.geometry = ExchangeState::Geometry::Failed;
      exchange.error = std::move(computed.error());
      // After a failure no commit will take over the early GoZ run, so the state must not keep it.
      exchange.goz_ahead.reset();
    }
  }
  // Tests the stored status instead of the call above, so a failure from an earlier request gives
  // the same error again.
  if (exchange.geometry == ExchangeState::Geometry::Failed)
    return std::unexpected(ExportError::stage(exchange.error));
  if (format == ExportFormat::GoZ) return as_export_result(commit_goz_package(run, doc, request));
  const auto target = run.run_folder / (doc.output_stem + ".stl");
  // The finished mesh is saved under the run folder's name for it, with the source's hash and
  // stamp handed over for the unchanged-source check.
  auto saved = run_save_files_stage(request.mesh_stl, target, doc.source, doc.source_sha256,
                                    document_source_stamp(doc), run.cancel, run.sink);
  if (!saved) return std::unexpected(ExportError::stage(std::move(saved.error())));
  return Paths{target};
}

}  // namespace ov::exporter
