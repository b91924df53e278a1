/*
 * Runs the tool in one of two modes: one writes a described solid to a new 3DM file, the other
 * checks that an existing file holds it. Both first build the solid from its description and have
 * the library confirm it, then compare what the library reads out of the file with that source.
 * Failures travel as std::runtime_error with a message for the step, while the library's own
 * details go to standard error. Standard output gets a single JSON line, and only after the checks
 * have passed.
 */
#include "brepwright/program.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <limits>
#include <stdexcept>

#include "brepwright/brep_checks.hpp"
#include "brepwright/planar_brep_builder.hpp"
#include "brepwright/planar_brep_input.hpp"
#include "ov-3dm/brep_record.hpp"
#include "ov-3dm/bridge.hpp"
#include "ov-3dm/library.hpp"
#include "ov-3dm/verified_output.hpp"
#include "ov-io/bounded_read.hpp"

namespace ov::brepwright {

namespace {

using threedm::Brep;
using threedm::Handle;
using threedm::Library;
using threedm::ThreedmError;
using threedm::ThreedmErrorKind;

constexpr const char* k_not_buildable =
    "planar B-rep construction is not available with this 3DM library";
constexpr const char* k_absent = "Expected Brep object absent or unexpected object count";

// Goes straight to descriptor 2 in one call, with a line end added if the text has none; an empty
// text writes nothing.
void log_line(const std::string& text) {
  if (text.empty()) return;
  const std::string line = text.back() == '\n' ? text : text + "\n";
  [[maybe_unused]] const auto n = ::write(2, line.data(), line.size());
}

// A failed library call: a refusal becomes the step's own message (the library's words go to
// standard error first); a missing or ended bridge keeps its own sentence.
[[noreturn]] void fail_step(const ThreedmError& error, const char* step_message) {
  if (error.kind == ThreedmErrorKind::refused) {
    log_line(error.display());
    throw std::runtime_error(step_message);
  }
  throw std::runtime_error(error.display());
}

// Unwraps a library result or leaves through fail_step, so the calling code reads as a plain list
// of steps. The value is moved out of the result; steps that return nothing take the overload
// below.
template <class T>
T must(std::expected<T, ThreedmError> result, const char* step_message) {
  if (!result) fail_step(result.error(), step_message);
  return std::move(*result);
}

void must(std::expected<void, ThreedmError> result, const char* step_message) {
  if (!result) fail_step(result.error(), step_message);
}

// The returned function holds a reference to library and must not be called after that object is
// gone. A failed evaluation throws the library's own sentence, without a step message.
PatchEvaluator evaluator(Library& library) {
  return [&library](const PatchQuery& q) {
    auto points = library.bilinear_points(q.controls, q.knots, q.counts, q.uv);
    if (!points) throw std::runtime_error(points.error().display());
    return std::move(*points);
  };
}

// A B-rep as the library holds it: its handle and our reading of its arrays.
struct LibraryBrep {
  Handle handle;
  Brep brep;
};

// The source B-rep handed to the library; accepted only when the library's own record of it
// reads back as the very same arrays.
LibraryBrep to_library(Library& library, const Brep& source) {
  // The record goes in and comes back out: encode, library decode, library encode, decode. Each
  // way this can fail ends in the same k_not_buildable message, with the particular reason logged
  // first.
  auto record = threedm::encode_brep_record(source);
  if (!record) {
    log_line(record.error());
    throw std::runtime_error(k_not_buildable);
  }
  const Handle handle = must(library.decode(*record), k_not_buildable);
  auto again = threedm::decode_brep_record(must(library.encode(handle), k_not_buildable));
  if (!again) {
    log_line(again.error());
    throw std::runtime_error(k_not_buildable);
  }
  try {
    // This comparison's message would speak of a difference from the source, though nothing has
    // been read from a file yet, so it is only logged and replaced.
    compare_planar_brep(source, *again);
  } catch (const std::runtime_error& e) {
    log_line(e.what());
    throw std::runtime_error(k_not_buildable);
  }
  // Hands on the arrays as the library gave them back, not the ones passed in.
  return {handle, std::move(*again)};
}

// The library's log is printed before the call that throws on an invalid check, or it would be
// lost. The volume is measured on our reading of the arrays, the structure on the library's
// handle.
void validate(Library& library, const LibraryBrep& b, double volume) {
  const auto check =
      must(library.check_brep(b.handle), "Official Brep structural validation failed");
  if (!check.valid) log_line(check.log);
  validate_planar_brep(b.brep, check, volume, evaluator(library));
}

// The B-rep of the index-th model-geometry object of a read model.
LibraryBrep find_brep_object(Library& library, Handle model, int index, bool must_be_last) {
  const auto objects = must(library.objects(model), k_absent);
  const auto i = static_cast<std::size_t>(index);
  // The bound is tested before the element is read; an index past the end and an object of another
  // type get the same message.
  if (i >= objects.size() || objects[i].object_type != threedm::k_object_type_brep)
    throw std::runtime_error(k_absent);
  // With index 0 this demands that the model holds exactly one object.
  if (must_be_last && i + 1 != objects.size()) throw std::runtime_error(k_absent);
  auto record = must(library.encode(objects[i].geometry), k_absent);
  auto brep = threedm::decode_brep_record(record);
  if (!brep) {
    // A B-rep whose record holds kinds this reader does not know cannot be the source.
    log_line(brep.error());
    throw std::runtime_error("Brep source surface type or control counts differ");
  }
  return {objects[i].geometry, std::move(*brep)};
}

void print_summary(const Brep& b, double volume) {
  const std::string line =
      brep_summary(static_cast<int>(b.faces.size()), static_cast<int>(b.loops.size()),
                   static_cast<int>(b.edges.size()), static_cast<int>(b.vertices.size()), volume) +
      "\n";
  // Flushed at once so that a caller reading a pipe has the line without waiting for the process
  // to end.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// What a finished preparation hands on: the parsed description for its volume and tolerance, the
// built arrays as the reference for comparisons, and the library's copy, whose handle is the
// object that gets written.
struct Prepared {
  PlanarBrepInput input;
  Brep source;
  LibraryBrep library_source;
};

// Steps shared by both modes: read, build and validate the description before any 3DM file is
// touched.
Prepared prepare(Library& library, const std::string& input_path) {
  // Each step uses the result of the one before, and validation comes last because it needs the
  // library's handle.
  Prepared p;
  p.input = read_planar_brep_input(input_path);
  p.source = build_planar_brep(p.input, evaluator(library));
  p.library_source = to_library(library, p.source);
  validate(library, p.library_source, p.input.volume);
  return p;
}

// Builds the model in memory, writes it to a pending output, reads that back and commits it only
// when it matches the source. An exception anywhere before the commit leaves the function without
// giving the file its name.
int write_mode(const std::string& input_path, const std::string& output_path) {
  // Declared before library, which is constructed on it, so that it is destroyed after it.
  threedm::Bridge bridge;
  Library library(bridge);
  const Prepared p = prepare(library, input_path);
  const auto& s = p.source;

  constexpr const char* k_write_failed = "Official Brep 3DM write failed";
  const Handle model = must(library.new_model(), k_write_failed);
  must(library.add_layer(model, "KZ planar Brep"), k_write_failed);
  must(library.set_units(model, threedm::k_units_millimeters, p.input.tolerance), k_write_failed);
  must(library.add_object(
           model, p.library_source.handle,
           {.name = "KZ planar source Brep",
            .layer = 0,
            .user_strings = {{"KZ.Geometry",
                              "validated affine planar source Brep; not Boolean reconstruction"}}}),
       k_write_failed);
  const auto bytes = must(library.write(model, threedm::k_archive_version), k_write_failed);

  // The file reaches its name only after it has been read back from disk and compared.
  auto pending = threedm::PendingOutput::write(output_path, bytes);
  if (!pending) {
    log_line(pending.error());
    throw std::runtime_error(k_write_failed);
  }
  constexpr const char* k_read_failed = "Official Brep 3DM readback failed";
  auto on_disk = pending->read_back();
  if (!on_disk) {
    log_line(on_disk.error());
    throw std::runtime_error(k_read_failed);
  }
  // Parses the bytes taken from disk rather than those still in memory, so damage done while
  // storing them shows up here.
  const auto read = must(library.read(*on_disk), k_read_failed);
  const LibraryBrep back = find_brep_object(library, read.model, 0, true);
  const auto& r = back.brep;
  // compare_planar_brep tests these counts as well; doing it here first gives a lost face or edge
  // a message that names the readback.
  if (r.faces.size() != s.faces.size() || r.loops.size() != s.loops.size() ||
      r.edges.size() != s.edges.size() || r.vertices.size() != s.vertices.size())
    throw std::runtime_error("Official Brep readback geometry/topology counts differ");
  validate(library, back, p.input.volume);
  compare_planar_brep(s, r);
  // Computed before the commit because the evaluation can fail, and a failure must not come after
  // the file already has its name.
  const double volume = compute_brep_volume(r, evaluator(library));
  // The commit uses up the pending output, which is why it is moved; pending must not be used
  // afterwards.
  auto committed = std::move(*pending).commit();
  if (!committed) {
    log_line(committed.error());
    throw std::runtime_error(k_write_failed);
  }
  print_summary(r, volume);
  return 0;
}

// Changes no file. The description is prepared before the index is parsed, so with both wrong the
// description's message is the one seen.
int verify_mode(const std::string& input_path, const std::string& final_path,
                const std::string& index_text) {
  threedm::Bridge bridge;
  Library library(bridge);
  const Prepared p = prepare(library, input_path);
  const int index = parse_object_index(index_text);

  constexpr const char* k_read_failed = "Final 3DM official readback failed";
  auto bytes = [&] {
    // Outside files are read within the library's own reach: a 3DM file is not read whole
    // beyond what the pipe can carry.
    auto read = io::read_bounded(final_path, std::numeric_limits<std::uint32_t>::max());
    if (!read) {
      log_line(read.error().text());
      throw std::runtime_error(k_read_failed);
    }
    std::vector<std::byte> out(read->size());
    // An empty file skips the copy, since memcpy must not be given null pointers even for zero
    // bytes.
    if (!out.empty()) std::memcpy(out.data(), read->data(), out.size());
    return out;
  }();
  const auto read = must(library.read(bytes), k_read_failed);
  // Unlike in write mode, further objects may follow the one asked for.
  const LibraryBrep found = find_brep_object(library, read.model, index, false);
  validate(library, found, p.input.volume);
  compare_planar_brep(p.source, found.brep);
  print_summary(found.brep, compute_brep_volume(found.brep, evaluator(library)));
  return 0;
}

}  // namespace

// Accepts digits only, so an empty text, "-1", "+1" and " 1" are refused, while "007" is 7.
int parse_object_index(const std::string& text) {
  if (text.empty()) throw std::runtime_error("Invalid object index");
  for (char c : text)
    if (c < '0' || c > '9') throw std::runtime_error("Invalid object index");
  long long value = 0;
  for (char c : text) {
    // value is at most 2147483647 before this line, so ten times it plus a digit still fits a long
    // long. 2147483647 is accepted and 2147483648 is refused.
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int>::max())
      throw std::runtime_error("stoi argument out of range");
  }
  return static_cast<int>(value);
}

// The three flags at the end are fixed text, so this may be printed only after validation and
// comparison have passed. Seventeen significant digits let the volume be read back as the same
// double; 1000.0 appears as 1000.
std::string brep_summary(int faces, int loops, int edges, int vertices, double volume) {
  return fmt::format(
      "{{\"faces\":{},\"loops\":{},\"edges\":{},\"vertices\":{},\"volume_mm3\":{:.17g},"
      "\"solid\":true,\"official_readback\":true,\"source_topology_exact\":true}}",
      faces, loops, edges, vertices, volume);
}

// The number of arguments picks the mode: two are input and output, four start with --verify and
// go on with input, 3DM file and object index.
int run_brepwright(const std::vector<std::string>& args) {
  if (args.size() == 2) return write_mode(args[0], args[1]);
  if (args.size() == 4 && args[0] == "--verify") return verify_mode(args[1], args[2], args[3]);
  throw std::runtime_error(k_usage);
}

}  // namespace ov::brepwright
