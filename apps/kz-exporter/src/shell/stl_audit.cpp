/*
 * Measures how one model triangulates under several kinds of preparation and writes the figures as
 * a JSON record. run_stl_audit checks the argument count, then audit hashes the source, opens a
 * session, classifies its text and prepares the document as loaded, first as a grid job and then
 * natively. After that it replaces the live objects with copies from positive_copy and prepares
 * the grid again. The replacement edits the session's document in place, so the figures for the
 * loaded state have to be taken first. Errors come back as a string, and an empty optional means
 * success.
 */
#include "kz-exporter/shell/stl_audit.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <fmt/core.h>

#include "ov-export/job/io_error_text.hpp"
#include "ov-export/job/export_session.hpp"
#include "ov-export/job/json.hpp"
#include "ov-export/job/progress_event.hpp"
#include "ov-export/job/record_json.hpp"
#include "ov-api/group_state.hpp"
#include "ov-api/object_edits.hpp"
#include "ov-api/staging.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/files/finished_stl.hpp"
#include "ov-text-filter/text_filter.hpp"
#include "ov-core/hash.hpp"
#include "ov-io/temp_file.hpp"
#include "ov-platform/process_paths.hpp"
#include "ov-platform/same_file.hpp"

namespace ov::exporter {
namespace {

using Clock = std::chrono::steady_clock;

// The value after the first occurrence of `name`, when one follows it.
std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        std::string_view name) {
  // The scan stops at the first match, so a later repeat of the option is ignored. A name in last
  // position counts as absent.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The assets folder is looked for beside the executable, or under the working directory when the
// executable's folder cannot be determined.
std::filesystem::path audit_resource_root() {
  auto folder = platform::executable_folder();
  return (folder ? *folder : std::filesystem::current_path()) / "assets";
}

Json sample_record(const std::string& path, const production::ExchangeStlSummary& stl) {
  return Json{
      {"bytes", stl.bytes}, {"faces", stl.triangles}, {"path", path}, {"sha256", stl.sha256}};
}

// The text goes to a temporary sibling and reaches the target only through commit, so a failed
// write returns before the target is replaced.
std::expected<void, std::string> write_result(const std::filesystem::path& target,
                                              const std::string& text) {
  auto temp = io::create_temp_sibling(target);
  if (!temp) return std::unexpected(io_error_text(temp.error()));
  if (auto w = temp->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); !w)
    return std::unexpected(io_error_text(w.error()));
  if (auto c = std::move(*temp).commit(target); !c)
    return std::unexpected(io_error_text(c.error()));
  return {};
}

// The refusal of an output that would land on the source, checked before anything is written:
// the audit only reads the model.
std::optional<std::string> output_over_source(const std::string& source,
                                              const std::vector<std::string>& outputs) {
  for (const std::string& output : outputs) {
    if (platform::names_same_file(source, output))
      return "诊断输出与来源 JCD 是同一文件：" + output;
  }
  return std::nullopt;
}

std::optional<std::string> audit(const std::vector<std::string>& args, const StlAuditSteps& steps) {
  const std::string& source = args[0];
  const std::filesystem::path result_path(args[1]);
  const auto raw_positive = option_value(args, "--raw-positive");
  const auto positive_csg = option_value(args, "--positive-csg");
  // The result path is always checked against the source, the two sample paths only when their
  // options were given.
  std::vector<std::string> outputs{args[1]};
  if (raw_positive) outputs.push_back(*raw_positive);
  if (positive_csg) outputs.push_back(*positive_csg);
  if (auto refused = output_over_source(source, outputs)) return refused;

  // Taken before the session opens, so that the comparison with the second hash further down spans
  // all the work in between.
  auto digest = core::hash::sha256_file(source);
  if (!digest) return platform::io_error_text(digest.error());
  auto session = open_export_session(source, audit_resource_root(), std::nullopt);
  if (!session) return session.error();
  auto classified = text_filter::classify_model_text(**session, std::nullopt, *digest);
  if (!classified) return classified.error();
  const TextRemovalReport text = std::move(*classified);
  // Text that is still undecided ends the audit here, before any job is prepared.
  if (!text.unresolved_paths.empty()) return "文字身份待确认";

  const session::DocumentEntry* entry = (*session)->current_document();
  if (entry == nullptr) return "没有文档";
  // The saved grid job lives only for its count and the raw sample; it is never exported.
  std::uint64_t saved_triangles = 0;
  double saved_seconds = 0;
  // Stays null in the result unless --raw-positive was given.
  Json raw_record = nullptr;
  {
    const auto start = Clock::now();
    auto saved = production::ProductionJob::prepare_grid(*entry, production::RootSelection::All);
    if (!saved) return saved.error().message();
    saved_triangles = saved->expected_triangle_count();
    // Read before the optional raw sample, so the time for that export is not counted as
    // preparation.
    saved_seconds = seconds_since(start);
    if (raw_positive) {
      auto native =
          production::ProductionJob::prepare_native(*entry, production::RootSelection::All);
      // With a sample requested, a failed native preparation ends the audit. The native count
      // further down only records such a failure.
      if (!native) return native.error().message();
      auto written = production::export_finished_stl_unobserved(
          *native, {.path = *raw_positive, .binary = true});
      if (!written) return written.error().message();
      raw_record = sample_record(*raw_positive, *written);
    }
  }

  auto start = Clock::now();
  // Holds either outcome under its own key, for example {"Ok": 1200} or {"Err": "message"}, so a
  // model that cannot be prepared natively still gets a full record.
  Json native_count;
  if (auto native =
          production::ProductionJob::prepare_native(*entry, production::RootSelection::All)) {
    native_count = Json{{"Ok", native->expected_triangle_count()}};
  } else {
    native_count = Json{{"Err", native.error().message()}};
  }
  const double native_seconds = seconds_since(start);

  // From here on the document in the session is changed. Nothing that needs the loaded state may
  // be moved below this point.
  session::DocumentEntry* editable = (*session)->current_document_mut();
  if (editable == nullptr) return "没有文档";
  auto live = api::collect_live_objects(editable->document);
  if (!live) return live.error().display();
  // The replacements are gathered first and applied together, so the loop reads only objects that
  // have not been replaced yet.
  std::vector<std::pair<std::uint64_t, jcd::JcdObject>> copies;
  for (const auto& object : *live) {
    jcd::JcdObject copy = positive_copy(object.entry.object);
    auto root_class = api::classify_root(object.entry.object);
    if (!root_class) return root_class.error().display();
    if (*root_class == api::RootClass::kCutter) {
      // Sets the low 16 bits to 2 and keeps the high 16, so 0x00050001 becomes 0x00050002. This
      // has to happen here because positive_copy leaves the header of the object it is given
      // unchanged.
      copy.header().state = (copy.header().state & 0xFFFF0000u) | 2u;
    }
    copies.emplace_back(object.index, std::move(copy));
  }
  if (auto applied = api::apply_object_list(editable->edit_content(), std::move(copies)); !applied)
    return applied.error().display();

  // The clock restarts after the copies are applied, so the time covers the preparation alone.
  start = Clock::now();
  auto positive =
      production::ProductionJob::prepare_grid(*editable, production::RootSelection::All);
  if (!positive) return positive.error().message();
  const std::uint64_t positive_triangles = positive->expected_triangle_count();
  const double positive_seconds = seconds_since(start);

  Json csg_record = nullptr;
  if (positive_csg) {
    start = Clock::now();
    // Exports the same job whose triangles were counted above, so the sample and the count
    // describe one preparation.
    auto written = production::export_finished_stl_unobserved(
        *positive, {.path = *positive_csg, .binary = true});
    if (!written) return written.error().message();
    csg_record = sample_record(*positive_csg, *written);
    csg_record["seconds"] = seconds_since(start);
  }

  // The hook runs before the second hash, so a change it makes to the source is still noticed.
  if (steps.after_samples) steps.after_samples(source);
  auto again = core::hash::sha256_file(source);
  if (!again) return platform::io_error_text(again.error());
  // A differing hash means the figures may not belong to one state of the model, so no result is
  // written.
  if (*again != *digest) return kStlAuditSourceChanged;

  // source_unchanged can be the constant true because a differing hash has already returned above.
  const Json result{{"native_positive_triangles", native_count},
                    {"native_preparation_seconds", native_seconds},
                    {"note", kStlAuditNote},
                    {"positive_csg_diagnostic", csg_record},
                    {"positive_preparation_seconds", positive_seconds},
                    {"raw_positive_diagnostic", raw_record},
                    {"saved_pre_boolean_triangles", saved_triangles},
                    {"saved_preparation_seconds", saved_seconds},
                    {"saved_without_explicit_cutters_triangles", positive_triangles},
                    {"source", source},
                    {"source_sha256", *digest},
                    {"source_unchanged", true},
                    {"text", text_removal_report_to_json(text)}};
  const std::string pretty = pretty_json(result);
  const std::string compact = compact_json(result);
  // The compact line is printed only once the result file is in place, so a reader of the output
  // can rely on the file being there.
  if (auto written = write_result(result_path, pretty); !written) return written.error();
  fmt::print("{}\n", compact);
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace

// Returns a copy of the node in which subtractive groups, at every depth, keep at most their first
// member. A node that is not a group is copied as it stands. Members without a state are dropped,
// and the others are copied recursively and given a rebuilt state word. The group's own header and
// subtype stay as they were.
jcd::JcdObject positive_copy(const jcd::JcdObject& node) {
  jcd::JcdObject copy = node;
  const auto* group = std::get_if<jcd::Group>(&node.kind);
  if (group == nullptr) return copy;
  const bool difference = api::group_subtype(*group) == api::kSubtractiveSubtype;
  // A subtractive group with three members gives 1 and an empty one gives 0, so the loop never
  // indexes past the end.
  const std::size_t considered =
      difference ? std::min<std::size_t>(1, group->members.size()) : group->members.size();
  std::vector<jcd::JcdObject> members;
  for (std::size_t i = 0; i < considered; ++i) {
    // Asked of the original node with the original index, because positions in the new list shift
    // once a member is skipped.
    const auto state = api::group_member_state(node, i);
    if (!state) continue;
    const jcd::JcdObject& member = group->members[i];
    const std::uint32_t stored = member.header().state;
    std::uint32_t layer = stored >> 16;
    const auto* member_group = std::get_if<jcd::Group>(&member.kind);
    // The first member of a subtractive group loses its layer when the top bit of its state is set
    // or when it is an empty group. A stored 0x80030001 gives layer 0, while 0x00030001 on a
    // non-empty member keeps layer 3.
    if (difference && i == 0 &&
        (static_cast<std::int32_t>(stored) < 0 ||
         (member_group != nullptr && member_group->members.empty())))
      layer = 0;
    jcd::JcdObject kept = positive_copy(member);
    // The recursive call leaves the member's own header alone, so the new state word, layer above
    // and state below, is set here.
    kept.header().state = (layer << 16) | static_cast<std::uint32_t>(*state);
    members.push_back(std::move(kept));
  }
  std::get<jcd::Group>(copy.kind).members = std::move(members);
  return copy;
}

std::optional<std::string> run_stl_audit(const std::vector<std::string>& arguments,
                                         const StlAuditSteps& steps) {
  // audit reads the first two arguments without checking, so both tests must come before the call.
  if (arguments.empty()) return "--audit-stl 缺 JCD 文件";
  if (arguments.size() == 1) return "--audit-stl 缺结果 JSON 路径";
  return audit(arguments, steps);
}

}  // namespace ov::exporter
