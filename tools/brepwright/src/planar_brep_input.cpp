/*
 * Reads the text description of a planar solid into faces with oriented loops, and stops with an
 * exception at the first field that breaks a rule. Fields are checked in file order and counts are
 * checked before storage is made for them, so the message names the earliest fault. What comes out
 * can be relied on by the builder: each domain has a positive width and height, each patch is an
 * exact parallelogram, and each loop lies in its domain with a nonzero area. The file reader adds
 * a size limit and hands the whole text to the same parser.
 */
#include "brepwright/planar_brep_input.hpp"

#include "ov-3dm/text_fields.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace ov::brepwright {

namespace {

// These texts reach the caller through what() and the tests compare them literally, so a changed
// word breaks a test.
constexpr const char* k_bad_schema = "Invalid planar Brep schema";
constexpr const char* k_bad_count = "Invalid count or orientation flag";
constexpr const char* k_bad_number = "Invalid finite numeric value";
constexpr const char* k_bad_volume = "Invalid volume or modeling tolerance";
constexpr const char* k_bad_domain = "Invalid plane parameter domain";
constexpr const char* k_bad_patch = "Only nondegenerate affine planar patches are supported";
constexpr const char* k_budget = "Trim storage budget exceeded";
constexpr const char* k_outside = "Trim leaves surface parameter domain";
constexpr const char* k_duplicate = "Duplicate adjacent trim point";
constexpr const char* k_degenerate = "Degenerate trim loop";
constexpr const char* k_trailing = "Unexpected trailing Brep data";

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

using FieldReader = threedm::TextFields;

// Missing, unreadable, infinite and oversized numbers share one message; the limit itself is still
// accepted.
double bounded_real(FieldReader& in) {
  const auto value = in.real();
  if (!value || !std::isfinite(*value) || std::fabs(*value) > k_max_magnitude) fail(k_bad_number);
  return *value;
}

// Also reads the orientation flag, as a count between 0 and 1.
int count_in(FieldReader& in, int lo, int hi) {
  // A number outside 32 bits fails to read, like one outside [lo, hi].
  const auto value = in.integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!value || *value < lo || *value > hi) fail(k_bad_count);
  return static_cast<int>(*value);
}

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The fourth corner must equal corner 1 plus corner 2 minus corner 0 with no tolerance: (0,0,0),
// (10,0,0) and (0,10,0) demand exactly (10,10,0). That makes the bilinear patch a flat
// parallelogram on which straight uv lines stay straight in space.
void check_patch(const PlanarBrepFace& f) {
  const Vec3 d1 = sub(f.corners[1], f.corners[0]);
  const Vec3 d2 = sub(f.corners[2], f.corners[0]);
  const Vec3 d3 = sub(f.corners[3], f.corners[0]);
  for (int i = 0; i < 3; ++i)
    if (d3[i] != d2[i] + d1[i]) fail(k_bad_patch);
  const Vec3 c{d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2],
               d1[0] * d2[1] - d1[1] * d2[0]};
  // A zero cross product means the two sides are parallel or one has no length, as with corners at
  // x = 0, 1, 2 and 3 on one line.
  if (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] == 0.0) fail(k_bad_patch);
}

// Refuses repeated neighbours and zero-area loops, then orients the loop: the outer one
// counter-clockwise, holes clockwise.
void check_and_orient(std::vector<UvPoint>& loop, bool outer) {
  const std::size_t n = loop.size();
  const UvPoint p0 = loop[0];
  double s = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const UvPoint& a = loop[k];
    const UvPoint& b = loop[(k + 1) % n];
    // The remainder pairs the last point with the first, so a loop that repeats its first point to
    // close itself is refused too.
    if (a.u == b.u && a.v == b.v) fail(k_duplicate);
    // Adds up twice the signed area, measured from the first point to keep the terms small. The
    // square (0,0), (10,0), (10,10), (0,10) gives 0 + 100 + 100 + 0 = 200, positive for
    // counter-clockwise.
    s += (b.v - p0.v) * (a.u - p0.u) - (a.v - p0.v) * (b.u - p0.u);
  }
  if (s == 0.0 || !std::isfinite(s)) fail(k_degenerate);
  // Reversing the whole list also moves the start: the former last point becomes the first.
  if ((outer && s < 0.0) || (!outer && s > 0.0)) std::reverse(loop.begin(), loop.end());
}

}  // namespace

// After the schema word come the face count, volume and tolerance, then for each face its flag,
// domain, four corners and loops. Whether the faces close up or enclose the stated volume is not
// decided here.
PlanarBrepInput parse_planar_brep_input(std::string_view text) {
  FieldReader in(text);
  if (in.word().value_or("") != "KZ_PLANAR_BREP_1") fail(k_bad_schema);
  PlanarBrepInput input;
  const int face_count = count_in(in, 1, k_max_faces);
  input.volume = bounded_real(in);
  input.tolerance = bounded_real(in);
  if (!(input.volume > 0.0) || !(input.tolerance >= 1e-6 && input.tolerance <= 1.0))
    fail(k_bad_volume);

  // Counts over all faces together, not for each loop or face.
  std::uint64_t trim_points = 0;
  input.faces.reserve(static_cast<std::size_t>(face_count));
  for (int f = 0; f < face_count; ++f) {
    PlanarBrepFace face;
    face.reversed = count_in(in, 0, 1) == 1;
    face.umin = bounded_real(in);
    face.umax = bounded_real(in);
    face.vmin = bounded_real(in);
    face.vmax = bounded_real(in);
    if (!(face.umin < face.umax) || !(face.vmin < face.vmax)) fail(k_bad_domain);
    for (auto& corner : face.corners)
      for (double& c : corner) c = bounded_real(in);
    check_patch(face);
    const int loop_count = count_in(in, 1, k_max_loops);
    face.loops.resize(static_cast<std::size_t>(loop_count));
    for (int l = 0; l < loop_count; ++l) {
      const int n = count_in(in, k_min_points, k_max_points);
      trim_points += static_cast<std::uint64_t>(n);
      // Tested before the resize, so a refused count costs no memory.
      if (trim_points > k_max_trim_points) fail(k_budget);
      auto& loop = face.loops[static_cast<std::size_t>(l)];
      loop.resize(static_cast<std::size_t>(n));
      for (auto& p : loop) {
        p.u = bounded_real(in);
        p.v = bounded_real(in);
        if (p.u < face.umin || p.u > face.umax || p.v < face.vmin || p.v > face.vmax)
          fail(k_outside);
      }
      // The first loop of a face is its outer border; those after it are holes.
      check_and_orient(loop, l == 0);
    }
    input.faces.push_back(std::move(face));
  }
  if (!in.at_end()) fail(k_trailing);
  return input;
}

PlanarBrepInput read_planar_brep_input(const std::filesystem::path& path) {
  if (std::filesystem::file_size(path) > k_max_input_bytes)
    throw std::runtime_error("Brep input exceeds 64 MiB");
  std::string text;
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer; the
  // regular-file test below then skips it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // If the open fails or the path is not a regular file, text stays empty and the parser answers
  // with its schema message.
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      // Read at most one byte past the limit: a file that grew since its size was taken is
      // refused like one that was too large from the start.
      std::array<char, 1 << 16> buffer{};
      for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal may interrupt the read before it delivers anything; that is no error, so it is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        if (text.size() > k_max_input_bytes) {
          ::close(fd);
          throw std::runtime_error("Brep input exceeds 64 MiB");
        }
      }
    }
    ::close(fd);
  }
  return parse_planar_brep_input(text);
}

}  // namespace ov::brepwright
