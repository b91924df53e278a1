#include "meshwright/program.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "meshwright/appearance_partition.hpp"
#include "meshwright/assembly.hpp"
#include "meshwright/coverage.hpp"
#include "meshwright/mesh_manifest.hpp"
#include "meshwright/part_mesh.hpp"
#include "meshwright/readback.hpp"
#include "meshwright/stl_closedness.hpp"
#include "meshwright/summary.hpp"
#include "ov-3dm/appearance.hpp"
#include "ov-3dm/bridge.hpp"
#include "ov-3dm/library.hpp"
#include "ov-3dm/mesh.hpp"
#include "ov-3dm/verified_output.hpp"
#include "ov-io/bounded_read.hpp"

namespace ov::meshwright {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

double seconds_since(Clock::time_point start) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
         1e9;
}

std::vector<std::byte> read_file(const std::filesystem::path& path, const char* message) {
  // The model crosses the bridge's pipe whole, whose frames count in 32 bits.
  auto bytes = io::read_bounded(path, std::numeric_limits<std::uint32_t>::max());
  if (!bytes) {
    log_line(bytes.error().text());
    fail(message);
  }
  std::vector<std::byte> out(bytes->size());
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return out;
}

// Parts read before the caller says go: at most about this many bytes of arrays.
constexpr std::size_t k_read_ahead_bytes = std::size_t{1} << 30;

// True once standard input has something to read, or has ended.
bool standard_input_waiting() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return ::poll(&in, 1, 0) != 0;
}

// Meshes read back in one request: each of fewer faces than this, at most this many of them,
// or about this many bytes of arrays.
constexpr std::size_t k_listed_readback_faces = 100'000;
constexpr std::size_t k_listed_readbacks = 4096;
constexpr std::size_t k_listed_readback_bytes = std::size_t{16} << 20;

// About what the readback of `mesh` brings back.
std::size_t readback_bytes(const threedm::MeshArrays& mesh) {
  return mesh.v.size() * (2 * sizeof(float) + sizeof(double)) +
         mesh.f.size() * sizeof(std::int32_t);
}

}  // namespace

int run_meshwright(const std::vector<std::string>& given) {
  MeshRunReport report;
  // Options of the assemble form, before it:
  // --tell-written: the name of the written temporary goes out on a line of its own ("written",
  //   a tab, the file name in the output's folder) as soon as the file is flushed, so that a
  //   caller may read it beside this program's own reading back; the summary stays the last
  //   line. The file is renamed onto the output only if everything after that passes.
  // --skeleton-after-go: the library starts loading at once, and the skeleton and appearance
  //   files are read only once a line "go" arrives on standard input, so that a caller may
  //   start this program while it still writes them; an input that ends first fails the run.
  bool tell_written = false;
  bool skeleton_after_go = false;
  std::size_t options = 0;
  while (given.size() > 5 + options) {
    if (given[options] == "--tell-written" && !tell_written)
      tell_written = true;
    else if (given[options] == "--skeleton-after-go" && !skeleton_after_go)
      skeleton_after_go = true;
    else
      fail(k_usage);
    ++options;
  }
  const std::vector<std::string> args(given.begin() + static_cast<std::ptrdiff_t>(options),
                                      given.end());
  if (options > 0 && args[0] != "--assemble") fail(k_usage);
  std::size_t first = 0;
  if (args.size() == 2) {
    report.mode = MeshMode::write;
  } else if (args.size() == 3 && args[0] == "--verify") {
    report.mode = MeshMode::verify;
    first = 1;
  } else if (args.size() == 5 && args[0] == "--assemble") {
    report.mode = MeshMode::assemble;
    first = 1;
  } else {
    fail(k_usage);
  }
  const auto total_start = Clock::now();
  const bool assemble = report.mode == MeshMode::assemble;
  const auto manifest_path = full_path(args[first]);
  const auto output = full_path(args.back());

  const auto parts = read_mesh_manifest(manifest_path);
  check_source_appearance_coverage(parts);

  threedm::Bridge bridge;
  threedm::Library library(bridge);
  threedm::MeshCalls calls(bridge);
  constexpr const char* k_bridge_failed = "Official mesh creation failed";
  threedm::Handle model;
  std::vector<threedm::ModelObject> skeleton;
  StlContainerCache stl_cache;
  PartsReadAhead ahead;
  if (assemble) {
    if (skeleton_after_go) {
      // A failed start is reported by the first request, as without the option.
      (void)bridge.launch();
      // While the caller still writes the skeleton, the parts' triangles are read (until it
      // says go); a failed read is met at its part's turn, after the skeleton's checks.
      ahead = read_parts_ahead(parts, stl_cache, standard_input_waiting, k_read_ahead_bytes);
      char line[8] = {};
      if (std::fgets(line, sizeof line, stdin) == nullptr || std::strcmp(line, "go\n") != 0)
        fail("Mesh assembly skeleton was not given");
    }
    constexpr const char* k_skeleton = "Cannot read mesh assembly skeleton";
    const auto bytes = read_file(args[2], k_skeleton);
    model = bridge_value(library.read(bytes), k_skeleton).model;
    skeleton =
        model_geometry(bridge_value(library.objects(model), "Invalid skeleton geometry component"));
  } else {
    model = bridge_value(library.new_model(), k_bridge_failed);
    bridge_value(library.add_layer(model, k_transfer_layer), k_bridge_failed);
  }
  bridge_value(library.set_units(model, threedm::k_units_millimeters, 0.001), k_bridge_failed);

  StlClosedness side_closedness;
  if (std::any_of(parts.begin(), parts.end(), StlClosedness::may_take)) side_closedness.prepare();
  const auto construct_start = Clock::now();
  std::vector<threedm::MeshArrays> built;
  std::vector<threedm::ObjectReplacement> replacements;
  built.reserve(parts.size());
  const auto take = [&](std::size_t i, BuiltMesh mesh, const PreciseFaceCounts& counts) {
    const auto& part = parts[i];
    MeshPartSummary summary;
    summary.final_object_index = part.final_object_index;
    summary.vertices = static_cast<std::int32_t>(mesh.arrays.vertex_count());
    summary.triangles = static_cast<std::int32_t>(mesh.arrays.face_count());
    summary.precise_f64 = part.precise_f64;
    // A large STL part's flag comes from the second library process, taken before the summary
    // line is made.
    if (mesh.closed) {
      summary.closed = *mesh.closed;
    } else if (StlClosedness::takes(part, mesh.arrays)) {
      // Asked while the part was built, unless it was built otherwise.
      if (!side_closedness.asked(i)) side_closedness.ask(i, mesh.arrays);
    } else {
      summary.closed = bridge_value(calls.is_closed(mesh.handle), k_bridge_failed);
    }
    summary.counts = counts;
    if (!part.sidecar_path.empty())
      summary.source_component_closed = precise_source_cache().source_info.closed;
    report.parts.push_back(summary);
    report.vertices += mesh.arrays.vertex_count();
    add_part_triangles(report.triangles, mesh.arrays.face_count());
    if (assemble) {
      const auto k = part.final_object_index;
      if (k < 0 || static_cast<std::size_t>(k) >= skeleton.size())
        fail("Mesh assembly object index out of range");
      if (!is_placeholder(skeleton[static_cast<std::size_t>(k)]))
        fail("Mesh assembly requires an owned placeholder");
      replacements.push_back({k, mesh.handle, k_placeholder_key});
    } else if (report.mode == MeshMode::write) {
      // The model takes a copy; ours is dropped at once.
      threedm::ObjectAttributes attributes;
      attributes.name = "KZ mesh part " + std::to_string(i);
      bridge_value(library.add_object(model, mesh.handle, attributes),
                   "Official mesh insertion failed");
      bridge_value(calls.release(mesh.handle), k_bridge_failed);
    }
    built.push_back(std::move(mesh.arrays));
  };
  // A large part's flag is asked of the second process while the first one builds the part.
  const auto ask_beside = [&](std::size_t i, const threedm::MeshArrays& mesh) {
    if (StlClosedness::takes(parts[i], mesh)) side_closedness.ask(i, mesh);
  };
  build_part_meshes(parts, stl_cache, calls, report.normal_seconds, take, &ahead, ask_beside);

  std::optional<threedm::AppearanceResult> appearance;
  if (assemble) {
    std::sort(replacements.begin(), replacements.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    const auto ids = bridge_value(calls.replace_objects(model, replacements),
                                  "Mesh assembly replacement failed");
    if (ids.size() != skeleton.size()) fail("Mesh assembly replacement failed");
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] != skeleton[i].id) fail("Mesh assembly replacement failed");
    std::vector<threedm::Handle> replaced;
    replaced.reserve(replacements.size());
    for (const auto& r : replacements) replaced.push_back(r.geometry);
    bridge_value(calls.release(replaced), k_bridge_failed);
    appearance = threedm::apply_appearance_manifest(library, model, args[3]);
    check_assembled_bounding_box(bridge_value(calls.bounding_boxes(model), k_bridge_failed));
    // The library compresses its archives always; the variable is read but cannot turn that
    // off, and the summary reports what the archive did.
    [[maybe_unused]] const char* requested = std::getenv("KZ_3DM_BUFFER_COMPRESSION");
  }
  report.construct_seconds = seconds_since(construct_start);
  report.buffer_compression = true;

  constexpr const char* k_write_failed = "Official mesh transfer write failed";
  constexpr const char* k_read_failed = "Official mesh readback failed";
  std::optional<threedm::PendingOutput> pending;
  std::vector<std::byte> file_bytes;
  std::optional<threedm::ReadModel> back;
  if (report.mode != MeshMode::verify) {
    const auto write_start = Clock::now();
    auto created = threedm::PendingOutput::create(output);
    if (!created) {
      log_line(created.error());
      fail(k_write_failed);
    }
    pending.emplace(std::move(*created));
    // The library writes the file itself: the model's bytes do not cross the pipe.
    const auto size = bridge_value(
        library.write_file(model, threedm::k_archive_version, pending->descriptor_path()),
        k_write_failed);
    if (auto flushed = pending->flush(size); !flushed) {
      log_line(flushed.error());
      fail(k_write_failed);
    }
    report.write_seconds = seconds_since(write_start);
    if (tell_written) {
      const std::string line = "written\t" + pending->temporary_path().filename().string() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    // What is compared is what reached the disk: the library reads the file itself.
    const auto read_start = Clock::now();
    back = bridge_value(library.read_file(pending->temporary_path()), k_read_failed);
    report.read_seconds = seconds_since(read_start);
  } else {
    file_bytes = read_file(output, k_read_failed);
    const auto read_start = Clock::now();
    back = bridge_value(library.read(file_bytes), k_read_failed);
    report.read_seconds = seconds_since(read_start);
    file_bytes = {};
  }
  if (back->unit_system != threedm::k_units_millimeters) fail("Mesh 3DM units differ");
  const auto objects = model_geometry(bridge_value(library.objects(back->model), k_read_failed));
  if ((report.mode == MeshMode::write && objects.size() != parts.size()) ||
      (assemble && objects.size() != skeleton.size()))
    fail("Mesh transfer object count differs");

  const auto verify_start = Clock::now();
  // Each part's readback is dropped after its comparison. A large part is read back alone; small
  // ones wait to be read back in one request with the small parts after them, and are compared
  // in order before anything about a later part is checked.
  const auto compare = [&](std::size_t i, const threedm::MeshReadback& readback) {
    if (!readback.validity.valid) log_line(readback.validity.log);
    compare_mesh_readback(built[i], readback.arrays, readback.validity.valid);
    built[i] = {};
  };
  std::vector<std::size_t> waiting_parts;
  std::vector<threedm::Handle> waiting_meshes;
  std::size_t waiting_bytes = 0;
  const auto flush = [&] {
    if (waiting_parts.empty()) return;
    auto answers = bridge_value(calls.readback_list(waiting_meshes), k_read_failed);
    const auto asked = std::move(waiting_parts);
    waiting_parts.clear();
    waiting_meshes.clear();
    waiting_bytes = 0;
    for (std::size_t k = 0; k < asked.size(); ++k) {
      // The bridge stops only after an answer that fails here.
      if (k >= answers.size()) fail(k_read_failed);
      compare(asked[k], bridge_value(std::move(answers[k]), k_read_failed));
    }
  };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::int64_t target = report.mode == MeshMode::write
                                    ? static_cast<std::int64_t>(i)
                                    : std::int64_t{parts[i].final_object_index};
    if (target < 0 || static_cast<std::size_t>(target) >= objects.size() ||
        !objects[static_cast<std::size_t>(target)].is_mesh()) {
      flush();
      fail("Expected mesh absent at final object index");
    }
    const auto geometry = objects[static_cast<std::size_t>(target)].geometry;
    if (built[i].face_count() < k_listed_readback_faces) {
      waiting_parts.push_back(i);
      waiting_meshes.push_back(geometry);
      waiting_bytes += readback_bytes(built[i]);
      if (waiting_parts.size() >= k_listed_readbacks || waiting_bytes >= k_listed_readback_bytes)
        flush();
      continue;
    }
    flush();
    compare(i, bridge_value(calls.readback(geometry), k_read_failed));
  }
  flush();
  if (assemble) threedm::verify_appearance_readback(library, back->model, *appearance);
  report.verify_seconds = seconds_since(verify_start);

  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto& summary = report.parts[i];
    if (side_closedness.asked(i)) summary.closed = side_closedness.closed(i);
    if (parts[i].sidecar_path.empty()) summary.source_component_closed = summary.closed;
  }
  // Nothing more is asked of the library: both processes end while the file is committed, and
  // the run waits for them together at its end.
  side_closedness.let_go();
  bridge.let_go();

  if (pending) {
    auto committed = std::move(*pending).commit();
    if (!committed) {
      log_line(committed.error());
      fail(k_write_failed);
    }
  }
  if (appearance) report.appearance = threedm::appearance_counts(*appearance);
  report.total_seconds = seconds_since(total_start);
  const std::string line = summary_line(report);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace ov::meshwright
