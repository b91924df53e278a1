/*
 * Converts a B-rep between its in-memory form and a little-endian byte block. Reading checks size,
 * magic and header, then moves one Reader through the faces, which share its cursor and value
 * budget. Array lengths are bounded before storage is allocated, the bytes must be used up
 * exactly, and validate then judges the result. Writing validates first, computes the exact size
 * and appends the fields in the order read_face takes them.
 */
#include "ov-geometry/brep_block.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "ov-geometry/brep_validation.hpp"

namespace ov::geometry::brep {
namespace {

constexpr char kMagic[8] = {'Q', 'B', 'R', 'E', 'P', '0', '0', '1'};
// 8 bytes of magic, 8 of tolerance and 4 of face count.
constexpr std::size_t kHeaderSize = 20;
constexpr std::uint64_t kMaxBlockBytes = 67'108'864;
// Counts f64 values over all faces of a block, so array data stays within 8,000,000 bytes however
// many faces share it. The tolerance is not charged.
constexpr std::uint64_t kValueBudget = 1'000'000;
constexpr std::uint32_t kMaxFaces = 4096;
constexpr std::uint32_t kMinCount = 2, kMaxCount = 8192;
constexpr std::uint32_t kMinDegree = 1, kMaxDegree = 16;
// Limits u_count times v_count for one face; the two counts may each reach 8192, but not together.
constexpr std::uint64_t kMaxControls = 65'536;
constexpr std::uint32_t kMinLoopPoints = 3, kMaxLoopPoints = 8192;
constexpr std::uint32_t kMaxInnerLoops = 128;

constexpr const char* kTruncated = "B-rep block truncated";
constexpr const char* kCountRange = "B-rep block count out of range";

// A forward cursor over the block that charges every f64 array to the value budget.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Cannot wrap below zero, because pos_ moves only after the bytes it passes are known to exist.
  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::expected<std::uint8_t, GeometryError> u8() {
    if (remaining() < 1) return fail(kTruncated);
    return bytes_[pos_++];
  }

  std::expected<std::uint32_t, GeometryError> u32() {
    if (remaining() < 4) return fail(kTruncated);
    std::uint32_t v = 0;
    // Folds from the highest byte down, so the host's byte order does not matter: bytes 01 02 00
    // 00 give 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += 4;
    return v;
  }

  // A u32 that must lie in [lo, hi], else "B-rep block count out of range".
  std::expected<std::uint32_t, GeometryError> count(std::uint32_t lo, std::uint32_t hi) {
    auto v = u32();
    // A failed read skips the range test and passes on its own truncation error.
    if (v && (*v < lo || *v > hi)) return fail(kCountRange);
    return v;
  }

  // The caller must already know that eight bytes remain, through reserve_values or the header
  // size check. Bits are kept exactly, so NaN and infinity pass through here.
  double f64_unchecked() {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += 8;
    return std::bit_cast<double>(v);
  }

  // Charges k values to the budget, then checks that their `bytes` are present.
  std::expected<void, GeometryError> reserve_values(std::uint64_t k, std::uint64_t bytes) {
    std::uint64_t total = 0;
    // The budget is tested before the byte count, so a request that breaks both reports the
    // budget. Callers allocate only after both tests, so a short block cannot obtain a large
    // vector by claiming a large count.
    if (__builtin_add_overflow(values_, k, &total) || total > kValueBudget) {
      return fail("B-rep block value budget exceeded");
    }
    values_ = total;
    if (remaining() < bytes) return fail(kTruncated);
    return {};
  }

  std::expected<std::vector<double>, GeometryError> f64_array(std::uint64_t k) {
    // 8 * k cannot overflow: k is either a knot count, at most 8192 + 16 + 1, or a control count
    // capped by kMaxControls.
    if (auto r = reserve_values(k, 8 * k); !r) return std::unexpected(r.error());
    std::vector<double> out(k);
    for (double& d : out) d = f64_unchecked();
    return out;
  }

  std::expected<std::vector<Point3d>, GeometryError> point3_array(std::uint64_t n) {
    // Each point costs three values and 24 bytes, so four control points charge 12 values and need
    // 96 bytes.
    if (auto r = reserve_values(3 * n, 24 * n); !r) return std::unexpected(r.error());
    std::vector<Point3d> out(n);
    for (Point3d& p : out) {
      p.x = f64_unchecked();
      p.y = f64_unchecked();
      p.z = f64_unchecked();
    }
    return out;
  }

  std::expected<std::vector<Point2d>, GeometryError> loop() {
    const auto n = count(kMinLoopPoints, kMaxLoopPoints);
    if (!n) return std::unexpected(n.error());
    const std::uint64_t k = *n;
    if (auto r = reserve_values(2 * k, 16 * k); !r) return std::unexpected(r.error());
    std::vector<Point2d> out(k);
    for (Point2d& p : out) {
      p.u = f64_unchecked();
      p.v = f64_unchecked();
    }
    return out;
  }

  // The knot vector of one direction: its count must be count + degree + 1.
  std::expected<std::vector<double>, GeometryError> knots(std::uint64_t expected) {
    const auto k = u32();
    if (!k) return std::unexpected(k.error());
    // Four control points of degree 3 need exactly 8 knots; the stored count is redundant and
    // serves as a check before the array is read.
    if (*k != expected) return fail(kCountRange);
    return f64_array(*k);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::uint64_t values_ = 0;
};

// Leaves var holding the expected itself, so the value is read as *var, and returns from the
// enclosing function on error. It expands to two statements and cannot be the body of an unbraced
// if.
#define OV_TRY(var, expr) \
  auto var = (expr);      \
  if (!var) return std::unexpected(std::move(var.error()))

// Reads one face from the shared cursor. Counts and degrees come first because the lengths of the
// arrays that follow are derived from them.
std::expected<BrepFace, GeometryError> read_face(Reader& r) {
  BrepFace face;
  OV_TRY(reversed, r.u8());
  if (*reversed > 1) return fail("invalid B-rep orientation byte");
  face.reversed = *reversed == 1;
  OV_TRY(u_count, r.count(kMinCount, kMaxCount));
  OV_TRY(v_count, r.count(kMinCount, kMaxCount));
  OV_TRY(u_degree, r.count(kMinDegree, kMaxDegree));
  OV_TRY(v_degree, r.count(kMinDegree, kMaxDegree));
  const std::uint64_t n = std::uint64_t{*u_count} * *v_count;
  if (n > kMaxControls) return fail("B-rep surface control budget exceeded");
  NurbsSurface& s = face.surface;
  s.u_count = *u_count;
  s.v_count = *v_count;
  s.u_degree = *u_degree;
  s.v_degree = *v_degree;
  OV_TRY(u_knots, r.knots(std::uint64_t{*u_count} + *u_degree + 1));
  OV_TRY(v_knots, r.knots(std::uint64_t{*v_count} + *v_degree + 1));
  // Weights and controls have no stored count; both take n, so a 2 x 2 patch reads 4 weights and
  // then 12 coordinates.
  OV_TRY(weights, r.f64_array(n));
  OV_TRY(controls, r.point3_array(n));
  s.u_knots = std::move(*u_knots);
  s.v_knots = std::move(*v_knots);
  s.weights = std::move(*weights);
  s.controls = std::move(*controls);
  OV_TRY(outer, r.loop());
  face.outer_loop = std::move(*outer);
  OV_TRY(inner_count, r.count(0, kMaxInnerLoops));
  face.inner_loops.reserve(*inner_count);
  for (std::uint32_t i = 0; i < *inner_count; ++i) {
    OV_TRY(inner, r.loop());
    face.inner_loops.push_back(std::move(*inner));
  }
  return face;
}

// Appends little-endian fields to a block of known final size.
class Writer {
 public:
  explicit Writer(std::size_t size) { bytes_.reserve(size); }
  void raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  // Writes the low 32 bits of v, so the value passed must fit in 32 bits.
  void u32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(std::uint8_t(v >> (8 * i)));
  }
  void f64(double d) {
    const auto v = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) bytes_.push_back(std::uint8_t(v >> (8 * i)));
  }
  // Puts the count in front, as Reader::knots expects. Weights must not go through here, since the
  // reader would take the count for data.
  void f64s(const std::vector<double>& values) {
    u32(values.size());
    for (double d : values) f64(d);
  }
  void loop(const std::vector<Point2d>& points) {
    u32(points.size());
    for (const Point2d& p : points) {
      f64(p.u);
      f64(p.v);
    }
  }
  // Moves the buffer out, so this is the last call on a writer.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Must mirror write_qbrep field by field. A 2 x 2 patch of degree 1 with a three-point outer loop
// and no holes takes 17 bytes of orientation and counts, 36 per knot vector, 32 of weights, 96 of
// controls, 52 of loop and 4 of inner count: 273, or 293 with the header.
std::uint64_t block_size(const Brep& brep) {
  std::uint64_t size = kHeaderSize;
  for (const BrepFace& f : brep.faces) {
    size += 1 + 16 + 4 + 8 * f.surface.u_knots.size() + 4 + 8 * f.surface.v_knots.size() +
            8 * f.surface.weights.size() + 24 * f.surface.controls.size() + 4 +
            16 * f.outer_loop.size() + 4;
    for (const auto& loop : f.inner_loops) size += 4 + 16 * loop.size();
  }
  return size;
}

}  // namespace

std::expected<Brep, GeometryError> read_qbrep(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxBlockBytes) return fail("B-rep block exceeds 64 MiB");
  if (bytes.size() < sizeof kMagic) return fail(kTruncated);
  // Tested before the full header length, so a foreign input of 8 to 19 bytes is reported as the
  // wrong format, not as truncated.
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return fail("not a QBREP001 block");
  // Guarantees the eight tolerance bytes that are read unchecked below.
  if (bytes.size() < kHeaderSize) return fail(kTruncated);
  Reader r(bytes.subspan(sizeof kMagic));
  Brep brep;
  brep.tolerance = r.f64_unchecked();  // range checked by validation
  OV_TRY(face_count, r.count(1, kMaxFaces));
  brep.faces.reserve(*face_count);
  for (std::uint32_t i = 0; i < *face_count; ++i) {
    OV_TRY(face, read_face(r));
    brep.faces.push_back(std::move(*face));
  }
  if (r.remaining() != 0) return fail("B-rep block has trailing bytes");
  if (auto valid = validate(brep); !valid) return std::unexpected(valid.error());
  return brep;
}

std::expected<std::vector<std::uint8_t>, GeometryError> write_qbrep(const Brep& brep) {
  // The same test that ends read_qbrep, so a B-rep it refuses is never serialised.
  if (auto valid = validate(brep); !valid) return std::unexpected(valid.error());
  const std::uint64_t size = block_size(brep);
  if (size > kMaxBlockBytes) return fail("B-rep block exceeds 64 MiB");
  Writer w(size);
  w.raw(kMagic, sizeof kMagic);
  w.f64(brep.tolerance);
  w.u32(brep.faces.size());
  for (const BrepFace& f : brep.faces) {
    const NurbsSurface& s = f.surface;
    w.u8(f.reversed ? 1 : 0);
    w.u32(s.u_count);
    w.u32(s.v_count);
    w.u32(s.u_degree);
    w.u32(s.v_degree);
    w.f64s(s.u_knots);
    w.f64s(s.v_knots);
    for (double d : s.weights) w.f64(d);
    for (const Point3d& p : s.controls) {
      w.f64(p.x);
      w.f64(p.y);
      w.f64(p.z);
    }
    w.loop(f.outer_loop);
    w.u32(f.inner_loops.size());
    for (const auto& loop : f.inner_loops) w.loop(loop);
  }
  return w.take();
}

}  // namespace ov::geometry::brep
#undef OV_TRY
