/*
 * Runs the command line. Run picks one of three modes from the first argument, reads the options,
 * makes both paths absolute and hands over to RunOneFile or RunSplit. These gather facets into a
 * CombinedMesh with ReadStlRanges and pass it to WriteAndVerifyGoz for output. Refusals travel as
 * exceptions up to GozwrightMain, which turns them into error text and exit code 1.
 */
#include "gozwright/program.hpp"

#include <cstdint>
#include <filesystem>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "gozwright/absolute_path.hpp"
#include "gozwright/combined_mesh.hpp"
#include "gozwright/errors.hpp"
#include "gozwright/parts_manifest.hpp"
#include "gozwright/unicode.hpp"
#include "gozwright/value_parsers.hpp"
#include "gozwright/write_and_verify.hpp"

namespace ov::gozwright {
namespace {

enum class Mode { kSingle, kMerged, kSplit };

std::string_view Presence(bool present) { return present ? "verified" : "absent"; }

// Single and merged modes: every part into one mesh, one file.
std::string RunOneFile(Mode mode, const std::filesystem::path& input,
                       const std::filesystem::path& output, const GozPart& options) {
  CombinedMesh mesh(MakeStlFileCache());
  std::size_t source_parts = 1;
  if (mode == Mode::kMerged) {
    const std::vector<GozPart> parts = ReadGozPartsManifest(input, false);
    // Each call starts a new weld table, so equal corners are joined within one part but stay
    // separate vertices across parts.
    for (const GozPart& part : parts) ReadStlRanges(mesh, part);
    source_parts = parts.size();
  } else {
    GozPart part = options;
    part.stl_path = input;
    ReadStlRanges(mesh, part);
  }
  const GozVerifyResult result = WriteAndVerifyGoz(mesh, options.name, output);
  std::string summary = fmt::format(
      "GoZ verified: {} vertices, {} triangles, {} source parts; name verified; RGB {}; "
      "polygroup {}\n",
      result.vertex_count, result.triangle_count, source_parts, Presence(result.has_colors),
      Presence(result.has_groups));
  // Alpha comes only from --color, so the note belongs to single mode alone; an alpha of 255 loses
  // nothing and is not mentioned.
  if (mode == Mode::kSingle && options.has_color && options.alpha != 255)
    summary += "GoZ does not store RGBA alpha; RGB retained, material channel zero\n";
  return summary;
}

// Split mode: one file per manifest part, part-00001.GoZ onwards, in an existing folder.
std::string RunSplit(const std::filesystem::path& manifest, const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  // A missing folder (or a missing element of its path) is the refusal below, not an error.
  if (error && status.type() != std::filesystem::file_type::not_found)
    FailFileSystem("status", error, folder);
  if (!std::filesystem::is_directory(status)) Fail("Split output directory must already exist");

  // The whole manifest is parsed before the loop, so a malformed line stops the run before any
  // part file is written.
  const std::vector<GozPart> parts = ReadGozPartsManifest(manifest, true);
  // One cache for the whole run: a container named by many parts is opened once.
  const std::shared_ptr<StlFileCache> cache = MakeStlFileCache();
  std::int64_t vertices = 0;
  std::int64_t triangles = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // A fresh mesh for each part keeps vertex indices starting at 0 in every file, while the cache
    // carries the open containers over.
    CombinedMesh mesh(cache);
    ReadStlRanges(mesh, parts[i]);
    const GozVerifyResult result =
        WriteAndVerifyGoz(mesh, parts[i].name, folder / SplitPartFileName(i + 1));
    vertices += result.vertex_count;
    triangles += result.triangle_count;
  }
  // Doubled braces are how fmt writes a literal brace; the result is one line of JSON.
  return fmt::format(
      "{{\"schema\":\"KZ-GOZ-SPLIT-1\",\"parts\":{},\"vertices\":{},\"triangles\":{},"
      "\"official_readback\":true,\"geometry_exact\":true,\"names_rgb_groups_exact\":true}}\n",
      parts.size(), vertices, triangles);
}

std::string Run(std::span<const std::string_view> args) {
  Mode mode = Mode::kSingle;
  if (args.size() > 1 && args[1] == "--split-parts")
    mode = Mode::kSplit;
  else if (args.size() > 1 && args[1] == "--parts")
    mode = Mode::kMerged;
  // Split mode takes exactly a manifest and a folder. With four arguments the option loop has
  // nothing to read, so names, colors and groups come from the manifest only.
  if (mode == Mode::kSplit && args.size() != 4) Fail(k_split_usage);

  // Index of the first option: after program, input and output it is 3, and a mode word shifts it
  // to 4. The input and output are therefore always the two arguments before it, and what follows
  // must come in pairs.
  const std::size_t fixed = mode == Mode::kSingle ? 3 : 4;
  if (args.size() < fixed || (args.size() - fixed) % 2 != 0) Fail(k_general_usage);
  GozPart options;
  ParseGozOptions(args, fixed, mode == Mode::kMerged, options);

  const std::filesystem::path input = AbsolutePath(std::filesystem::path(args[fixed - 2]));
  const std::filesystem::path output = AbsolutePath(std::filesystem::path(args[fixed - 1]));
  if (mode == Mode::kSplit) return RunSplit(input, output);
  return RunOneFile(mode, input, output, options);
}

}  // namespace

// Walks word and value pairs from index first, each option allowed once. The has_ flags in options
// double as the duplicate check, so the caller must pass a fresh GozPart.
void ParseGozOptions(std::span<const std::string_view> args, std::size_t first, bool merged,
                     GozPart& options) {
  bool has_name = false;
  for (std::size_t i = first; i + 1 < args.size(); i += 2) {
    const std::string_view word = args[i];
    const std::u16string value = ArgumentToUtf16(args[i + 1]);
    if (word == "--name") {
      if (has_name) Fail("Duplicate --name");
      options.name = GozObjectNameToUtf8(value);
      has_name = true;
    } else if (word == "--color") {
      if (merged) Fail("--parts uses the colors in its manifest");
      if (options.has_color) Fail("Duplicate --color");
      ParseGozColor(value, options);
    } else if (word == "--group") {
      if (merged) Fail("--parts uses the groups in its manifest");
      if (options.has_group) Fail("Duplicate --group");
      const std::uint32_t group =
          ParseDecimalU32(value, k_max_group, "Group ID must be in 1..65535");
      // The parser is given only an upper limit, so zero is refused here.
      if (group == 0) Fail("Group ID must be in 1..65535");
      options.group = static_cast<std::uint16_t>(group);
      options.has_group = true;
    } else if (word == "--offset") {
      if (merged || options.has_range_offset) Fail("Duplicate or inappropriate --offset");
      options.range_offset = ParseDecimalU64(value, UINT64_MAX, "Invalid STL range offset");
      options.has_range_offset = true;
    } else if (word == "--count") {
      if (merged || options.has_range_count) Fail("Duplicate or inappropriate --count");
      options.range_count =
          ParseDecimalU32(value, k_max_triangles, "Invalid STL range triangle count");
      if (options.range_count == 0) Fail("STL range triangle count must be positive");
      options.has_range_count = true;
    } else {
      Fail("Unknown option");
    }
  }
  // ReadStlRanges uses a range only when both flags are set; with one alone it would read the
  // whole container without a word.
  if (options.has_range_offset != options.has_range_count)
    Fail("--offset and --count must be supplied together");
}

// The number is padded to at least five digits: 1 gives part-00001.GoZ and 100000 gives
// part-100000.GoZ.
std::string SplitPartFileName(std::size_t number) { return fmt::format("part-{:05}.GoZ", number); }

// On success only out is written and on failure only err holds new text, so the caller can print
// both.
int GozwrightMain(std::span<const std::string_view> args, std::string& out, std::string& err) {
  try {
    out = Run(args);
    return 0;
  } catch (const std::bad_alloc&) {
    // Handled ahead of std::exception, its base class, to give a fixed message instead of the
    // library's own.
    err = fmt::format("{}\n", k_bad_allocation);
  } catch (const std::exception& error) {
    err = fmt::format("{}\n", error.what());
  }
  out.clear();
  return 1;
}

}  // namespace ov::gozwright
