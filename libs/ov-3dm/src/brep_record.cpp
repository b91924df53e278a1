#include "ov-3dm/brep_record.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace ov::threedm {

namespace {

static_assert(std::endian::native == std::endian::little, "records are little-endian");

// Chunk type codes of the archive. A code with 0x8000 set carries a CRC-32 of its own direct
// bytes at its end (nested chunks are not part of it); a code with the top bit set is a short
// chunk whose 8-byte field is a value, not a length.
constexpr std::uint32_t k_class = 0x00027FFA;
constexpr std::uint32_t k_class_uuid = 0x0002FFFB;
constexpr std::uint32_t k_class_data = 0x0002FFFC;
constexpr std::uint32_t k_class_end = 0x80027FFF;
constexpr std::uint32_t k_anonymous = 0x40008000;
constexpr std::uint32_t k_crc_bit = 0x8000;
constexpr std::uint32_t k_short_bit = 0x80000000;

using Uuid = std::array<std::uint8_t, 16>;
// Class ids as stored (first three fields little-endian).
constexpr Uuid k_brep_id{0xc5, 0xdb, 0xb5, 0x60, 0x60, 0xe6, 0xd3, 0x11,
                         0xbf, 0xe4, 0x00, 0x10, 0x83, 0x01, 0x22, 0xf0};
constexpr Uuid k_line_curve_id{0xdb, 0xd4, 0xd7, 0x4e, 0x47, 0xe9, 0xd3, 0x11,
                               0xbf, 0xe5, 0x00, 0x10, 0x83, 0x01, 0x22, 0xf0};
constexpr Uuid k_nurbs_surface_id{0xde, 0xd4, 0xd7, 0x4e, 0x47, 0xe9, 0xd3, 0x11,
                                  0xbf, 0xe5, 0x00, 0x10, 0x83, 0x01, 0x22, 0xf0};

// Versions of the pieces of a B-rep record, one byte each: major in the high nibble.
constexpr std::uint8_t k_brep_version = 0x33;
constexpr std::uint8_t k_array_version = 0x10;
constexpr std::uint8_t k_face_array_version = 0x11;
constexpr std::uint8_t k_line_version = 0x10;
constexpr std::uint8_t k_nurbs_surface_version = 0x10;

// The unset value of the library's doubles.
constexpr double k_unset = -1.23432101234321e+308;

// The fixed trailer of a B-rep record after its mesh chunks, as the library writes it.
constexpr std::array<std::uint8_t, 9> k_brep_trailer{1, 0, 0, 0, 1, 0, 0, 0, 0};

std::uint32_t crc32_of(std::uint32_t crc, const void* data, std::size_t n) {
  return static_cast<std::uint32_t>(
      ::crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(n)));
}

// Writes an archive stream: plain values go into the innermost open chunk and its CRC.
class RecordWriter {
 public:
  void raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::byte*>(data);
    out_.insert(out_.end(), p, p + n);
    if (!open_.empty()) open_.back().crc = crc32_of(open_.back().crc, data, n);
  }
  void u8(std::uint8_t v) { raw(&v, 1); }
  void i32(std::int32_t v) { raw(&v, 4); }
  void f64(double v) { raw(&v, 8); }
  void point(const Point3& p) {
    for (double c : p) f64(c);
  }
  void ints(const std::vector<int>& v) {
    i32(static_cast<std::int32_t>(v.size()));
    for (int x : v) i32(x);
  }

  void begin(std::uint32_t code) {
    header(code, 0);
    open_.push_back({code, out_.size() - 8, crc32_of(0, nullptr, 0)});
  }
  void end() {
    const Open o = open_.back();
    open_.pop_back();
    if (o.code & k_crc_bit) {
      const std::uint32_t crc = o.crc;
      const auto* p = reinterpret_cast<const std::byte*>(&crc);
      out_.insert(out_.end(), p, p + 4);
    }
    const auto length = static_cast<std::int64_t>(out_.size() - (o.length_at + 8));
    std::memcpy(out_.data() + o.length_at, &length, 8);
  }
  void short_chunk(std::uint32_t code, std::int64_t value) { header(code, value); }

  std::vector<std::byte> take() { return std::move(out_); }

 private:
  // Chunk headers belong to no chunk's CRC.
  void header(std::uint32_t code, std::int64_t value) {
    const auto* c = reinterpret_cast<const std::byte*>(&code);
    const auto* v = reinterpret_cast<const std::byte*>(&value);
    out_.insert(out_.end(), c, c + 4);
    out_.insert(out_.end(), v, v + 8);
  }

  struct Open {
    std::uint32_t code;
    std::size_t length_at;
    std::uint32_t crc;
  };
  std::vector<std::byte> out_;
  std::vector<Open> open_;
};

// One object in its class chunk: the class id, the class data, the end mark.
template <class Body>
void write_object(RecordWriter& w, const Uuid& id, Body&& body) {
  w.begin(k_class);
  w.begin(k_class_uuid);
  w.raw(id.data(), id.size());
  w.end();
  w.begin(k_class_data);
  body();
  w.end();
  w.short_chunk(k_class_end, 0);
  w.end();
}

void write_line(RecordWriter& w, const LineCurve& c) {
  write_object(w, k_line_curve_id, [&] {
    w.u8(k_line_version);
    w.point(c.from);
    w.point(c.to);
    w.f64(c.domain.t0);
    w.f64(c.domain.t1);
    w.i32(c.dimension);
  });
}

void write_surface(RecordWriter& w, const NurbsSurface& s) {
  write_object(w, k_nurbs_surface_id, [&] {
    w.u8(k_nurbs_surface_version);
    w.i32(s.dimension);
    w.i32(s.rational ? 1 : 0);
    w.i32(s.order[0]);
    w.i32(s.order[1]);
    w.i32(s.cv_count[0]);
    w.i32(s.cv_count[1]);
    w.i32(0);
    w.i32(0);
    w.point({1.0, 0.0, 0.0});  // the unset box the library writes here
    w.point({-1.0, 0.0, 0.0});
    for (const auto& k : s.knots) {
      w.i32(static_cast<std::int32_t>(k.size()));
      for (double x : k) w.f64(x);
    }
    w.i32(s.cv_count[0] * s.cv_count[1]);
    for (double x : s.cvs) w.f64(x);
  });
}

template <class T, class Each>
void write_object_array(RecordWriter& w, const std::vector<T>& items, Each&& each) {
  w.begin(k_anonymous);
  w.u8(k_array_version);
  w.i32(static_cast<std::int32_t>(items.size()));
  for (const auto& item : items) {
    w.i32(1);
    each(item);
  }
  w.end();
}

// Reads an archive stream. Every failure is a text naming where the record stopped making
// sense.
class RecordReader {
 public:
  explicit RecordReader(std::span<const std::byte> data) : data_(data) {}

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }
  void fail(std::string what) {
    if (!error_) error_ = fmt::format("B-rep record: {} at byte {}", what, pos_);
  }

  void raw(void* out, std::size_t n) {
    if (error_) return;
    if (n > limit() - pos_) {
      fail("truncated");
      std::memset(out, 0, n);
      return;
    }
    std::memcpy(out, data_.data() + pos_, n);
    if (!open_.empty()) open_.back().crc = crc32_of(open_.back().crc, out, n);
    pos_ += n;
  }
  std::uint8_t u8() {
    std::uint8_t v = 0;
    raw(&v, 1);
    return v;
  }
  std::int32_t i32() {
    std::int32_t v = 0;
    raw(&v, 4);
    return v;
  }
  double f64() {
    double v = 0;
    raw(&v, 8);
    return v;
  }
  Point3 point() { return {f64(), f64(), f64()}; }
  // A count of items of `item_bytes` each that must fit in what is left of the chunk.
  int count(std::size_t item_bytes) {
    const std::int32_t n = i32();
    if (n < 0 || static_cast<std::uint64_t>(n) * item_bytes > limit() - pos_) {
      fail("count beyond the record");
      return 0;
    }
    return n;
  }
  std::vector<int> ints() {
    std::vector<int> v(static_cast<std::size_t>(count(4)));
    for (int& x : v) x = i32();
    return v;
  }

  // Enters a chunk of the given code; false (with the error set) when another stands here.
  bool begin(std::uint32_t code) {
    std::uint32_t got = 0;
    std::int64_t length = 0;
    if (!header(got, length)) return false;
    if (got != code) {
      fail(fmt::format("chunk 0x{:08x} where 0x{:08x} was due", got, code));
      return false;
    }
    if (length < 0 || static_cast<std::uint64_t>(length) > limit() - pos_ ||
        ((code & k_crc_bit) && length < 4)) {
      fail("chunk length beyond the record");
      return false;
    }
    const std::size_t end = pos_ + static_cast<std::size_t>(length);
    open_.push_back({code, end, crc32_of(0, nullptr, 0)});
    return true;
  }
  // Leaves the innermost chunk: unread direct bytes are skipped into its CRC, which must match.
  void end() {
    if (open_.empty()) return;
    if (!error_) {
      const std::size_t stop = limit();
      if (pos_ < stop) {
        std::vector<std::byte> rest(stop - pos_);
        raw(rest.data(), rest.size());
      }
    }
    const Open o = open_.back();
    open_.pop_back();
    if (error_) return;
    if (o.code & k_crc_bit) {
      std::uint32_t stored = 0;
      std::memcpy(&stored, data_.data() + pos_, 4);
      if (stored != o.crc) fail(fmt::format("CRC mismatch in chunk 0x{:08x}", o.code));
    }
    pos_ = o.end;
  }
  // Skips a whole chunk of the given code without looking inside.
  void skip_chunk(std::uint32_t code) {
    if (!begin(code)) return;
    const Open o = open_.back();
    open_.pop_back();
    pos_ = o.end;
  }
  void short_chunk(std::uint32_t code) {
    std::uint32_t got = 0;
    std::int64_t value = 0;
    if (header(got, value) && got != code)
      fail(fmt::format("chunk 0x{:08x} where 0x{:08x} was due", got, code));
  }
  bool at_chunk_end() const { return pos_ >= limit(); }
  std::uint32_t peek_code() const {
    std::uint32_t code = 0;
    if (limit() - pos_ >= 4) std::memcpy(&code, data_.data() + pos_, 4);
    return code;
  }

 private:
  // The end of what the innermost chunk may hold (its CRC excluded).
  std::size_t limit() const {
    if (open_.empty()) return data_.size();
    return open_.back().end - ((open_.back().code & k_crc_bit) ? 4 : 0);
  }
  bool header(std::uint32_t& code, std::int64_t& value) {
    if (error_) return false;
    if (limit() - pos_ < 12) {
      fail("truncated chunk header");
      return false;
    }
    std::memcpy(&code, data_.data() + pos_, 4);
    std::memcpy(&value, data_.data() + pos_ + 4, 8);
    pos_ += 12;
    return true;
  }

  struct Open {
    std::uint32_t code;
    std::size_t end;
    std::uint32_t crc;
  };
  std::span<const std::byte> data_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
  std::optional<std::string> error_;
};

// Reads one object's class chunk; `body` reads the class data of the expected class.
template <class Body>
void read_object(RecordReader& r, const Uuid& id, const char* kind, Body&& body) {
  if (!r.begin(k_class)) return;
  if (r.begin(k_class_uuid)) {
    Uuid got{};
    r.raw(got.data(), got.size());
    if (r.ok() && got != id) r.fail(fmt::format("{} of a kind this reader does not hold", kind));
    r.end();
  }
  if (r.ok() && r.begin(k_class_data)) {
    body();
    r.end();
  }
  // User data chunks may follow the class data; they are not part of the geometry.
  while (r.ok() && !r.at_chunk_end() && r.peek_code() != k_class_end) {
    const std::uint32_t code = r.peek_code();
    if (code & k_short_bit)
      r.short_chunk(code);
    else
      r.skip_chunk(code);
  }
  r.short_chunk(k_class_end);
  r.end();
}

LineCurve read_line(RecordReader& r) {
  LineCurve c;
  read_object(r, k_line_curve_id, "curve", [&] {
    if (r.u8() >> 4 != 1) r.fail("line curve version");
    c.from = r.point();
    c.to = r.point();
    c.domain.t0 = r.f64();
    c.domain.t1 = r.f64();
    c.dimension = r.i32();
  });
  return c;
}

NurbsSurface read_surface(RecordReader& r) {
  NurbsSurface s;
  read_object(r, k_nurbs_surface_id, "surface", [&] {
    if (r.u8() >> 4 != 1) r.fail("NURBS surface version");
    s.dimension = r.i32();
    s.rational = r.i32() != 0;
    s.order = {r.i32(), r.i32()};
    s.cv_count = {r.i32(), r.i32()};
    r.i32();
    r.i32();
    r.point();
    r.point();
    if (s.dimension < 1 || s.dimension > 3 || s.order[0] < 2 || s.order[1] < 2 ||
        s.cv_count[0] < s.order[0] || s.cv_count[1] < s.order[1])
      r.fail("NURBS surface shape");
    for (auto& k : s.knots) {
      k.resize(static_cast<std::size_t>(r.count(8)));
      for (double& x : k) x = r.f64();
    }
    const int cv_total = r.i32();
    if (r.ok() &&
        (static_cast<std::int64_t>(cv_total) !=
             static_cast<std::int64_t>(s.cv_count[0]) * s.cv_count[1] ||
         static_cast<std::uint64_t>(cv_total) * static_cast<std::uint64_t>(s.cv_size()) * 8 >
             (1ULL << 40))) {
      r.fail("NURBS surface control count");
      return;
    }
    s.cvs.resize(static_cast<std::size_t>(cv_total) * static_cast<std::size_t>(s.cv_size()));
    for (double& x : s.cvs) x = r.f64();
  });
  return s;
}

template <class T, class Each>
std::vector<T> read_object_array(RecordReader& r, Each&& each) {
  std::vector<T> items;
  if (!r.begin(k_anonymous)) return items;
  if (r.u8() >> 4 != 1) r.fail("array version");
  const int n = r.count(4);
  for (int i = 0; i < n && r.ok(); ++i) {
    if (r.i32() != 1) {
      r.fail("missing array entry");
      break;
    }
    items.push_back(each());
  }
  r.end();
  return items;
}

// An array of fixed records: version byte, count, then each record.
template <class T, class Each>
std::vector<T> read_record_array(RecordReader& r, std::size_t min_bytes, Each&& each) {
  std::vector<T> items;
  if (!r.begin(k_anonymous)) return items;
  if (r.u8() >> 4 != 1) r.fail("array version");
  const int n = r.count(min_bytes);
  items.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n && r.ok(); ++i) {
    if (r.i32() != i) r.fail("record out of order");
    items.push_back(each());
  }
  r.end();
  return items;
}

}  // namespace

std::expected<std::vector<std::byte>, std::string> encode_brep_record(const Brep& b) {
  RecordWriter w;
  write_object(w, k_brep_id, [&] {
    w.u8(k_brep_version);
    write_object_array(w, b.curves2, [&](const LineCurve& c) { write_line(w, c); });
    write_object_array(w, b.curves3, [&](const LineCurve& c) { write_line(w, c); });
    write_object_array(w, b.surfaces, [&](const NurbsSurface& s) { write_surface(w, s); });

    w.begin(k_anonymous);
    w.u8(k_array_version);
    w.i32(static_cast<std::int32_t>(b.vertices.size()));
    for (std::size_t i = 0; i < b.vertices.size(); ++i) {
      const auto& v = b.vertices[i];
      w.i32(static_cast<std::int32_t>(i));
      w.point(v.point);
      w.ints(v.edges);
      w.f64(v.tolerance);
    }
    w.end();

    w.begin(k_anonymous);
    w.u8(k_array_version);
    w.i32(static_cast<std::int32_t>(b.edges.size()));
    for (std::size_t i = 0; i < b.edges.size(); ++i) {
      const auto& e = b.edges[i];
      const auto& curve = b.curves3.at(static_cast<std::size_t>(e.curve));
      w.i32(static_cast<std::int32_t>(i));
      w.i32(e.curve);
      w.i32(0);  // the edge uses its curve in the curve's own direction
      w.f64(curve.domain.t0);
      w.f64(curve.domain.t1);
      w.i32(e.vi[0]);
      w.i32(e.vi[1]);
      w.ints(e.trims);
      w.f64(e.tolerance);
      w.f64(curve.domain.t0);
      w.f64(curve.domain.t1);
    }
    w.end();

    w.begin(k_anonymous);
    w.u8(k_array_version);
    w.i32(static_cast<std::int32_t>(b.trims.size()));
    for (std::size_t i = 0; i < b.trims.size(); ++i) {
      const auto& t = b.trims[i];
      const auto& curve = b.curves2.at(static_cast<std::size_t>(t.curve));
      w.i32(static_cast<std::int32_t>(i));
      w.i32(t.curve);
      w.f64(curve.domain.t0);
      w.f64(curve.domain.t1);
      w.i32(t.edge);
      w.i32(t.vi[0]);
      w.i32(t.vi[1]);
      w.i32(t.rev3d ? 1 : 0);
      w.i32(static_cast<std::int32_t>(t.type));
      w.i32(t.iso);
      w.i32(t.loop);
      w.f64(t.tolerance[0]);
      w.f64(t.tolerance[1]);
      w.f64(curve.domain.t0);
      w.f64(curve.domain.t1);
      for (int k = 0; k < 4; ++k) w.f64(0.0);
      w.f64(k_unset);
      w.f64(k_unset);
    }
    w.end();

    w.begin(k_anonymous);
    w.u8(k_array_version);
    w.i32(static_cast<std::int32_t>(b.loops.size()));
    for (std::size_t i = 0; i < b.loops.size(); ++i) {
      const auto& l = b.loops[i];
      w.i32(static_cast<std::int32_t>(i));
      w.ints(l.trims);
      w.i32(static_cast<std::int32_t>(l.type));
      w.i32(l.face);
    }
    w.end();

    w.begin(k_anonymous);
    w.u8(k_face_array_version);
    w.i32(static_cast<std::int32_t>(b.faces.size()));
    for (std::size_t i = 0; i < b.faces.size(); ++i) {
      const auto& f = b.faces[i];
      w.i32(static_cast<std::int32_t>(i));
      w.ints(f.loops);
      w.i32(f.surface);
      w.i32(f.reversed ? 1 : 0);
      w.i32(0);  // material channel
    }
    // After the faces, each face's id (none).
    for (std::size_t i = 0; i < b.faces.size(); ++i) {
      const Uuid none{};
      w.raw(none.data(), none.size());
    }
    w.end();

    w.point({1.0, 0.0, 0.0});  // bounding box: unset, computed by the library when needed
    w.point({-1.0, 0.0, 0.0});
    for (int meshes = 0; meshes < 2; ++meshes) {  // render and analysis meshes: none per face
      w.begin(k_anonymous);
      for (std::size_t i = 0; i < b.faces.size(); ++i) w.u8(0);
      w.end();
    }
    w.i32(0);
    w.begin(k_anonymous);
    w.raw(k_brep_trailer.data(), k_brep_trailer.size());
    w.end();
  });
  return w.take();
}

std::expected<Brep, std::string> decode_brep_record(std::span<const std::byte> record) {
  RecordReader r(record);
  Brep b;
  read_object(r, k_brep_id, "object", [&] {
    if (r.u8() >> 4 != 3) r.fail("B-rep version");
    b.curves2 = read_object_array<LineCurve>(r, [&] { return read_line(r); });
    b.curves3 = read_object_array<LineCurve>(r, [&] { return read_line(r); });
    b.surfaces = read_object_array<NurbsSurface>(r, [&] { return read_surface(r); });
    b.vertices = read_record_array<BrepVertex>(r, 40, [&] {
      BrepVertex v;
      v.point = r.point();
      v.edges = r.ints();
      v.tolerance = r.f64();
      return v;
    });
    b.edges = read_record_array<BrepEdge>(r, 64, [&] {
      BrepEdge e;
      e.curve = r.i32();
      r.i32();
      r.f64();
      r.f64();
      e.vi = {r.i32(), r.i32()};
      e.trims = r.ints();
      e.tolerance = r.f64();
      r.f64();
      r.f64();
      return e;
    });
    b.trims = read_record_array<BrepTrim>(r, 128, [&] {
      BrepTrim t;
      t.curve = r.i32();
      r.f64();
      r.f64();
      t.edge = r.i32();
      t.vi = {r.i32(), r.i32()};
      t.rev3d = r.i32() != 0;
      t.type = static_cast<TrimType>(r.i32());
      t.iso = r.i32();
      t.loop = r.i32();
      t.tolerance = {r.f64(), r.f64()};
      for (int k = 0; k < 8; ++k) r.f64();
      return t;
    });
    b.loops = read_record_array<BrepLoop>(r, 16, [&] {
      BrepLoop l;
      l.trims = r.ints();
      l.type = static_cast<LoopType>(r.i32());
      l.face = r.i32();
      return l;
    });
    // Faces: the ids that follow the last face are stepped over by end().
    b.faces = read_record_array<BrepFace>(r, 20, [&] {
      BrepFace f;
      f.loops = r.ints();
      f.surface = r.i32();
      f.reversed = r.i32() != 0;
      r.i32();  // material channel
      return f;
    });
    // The rest (bounding box, display meshes, flags) is not part of what is compared; the
    // chunks among it are stepped over whole.
    r.point();
    r.point();
    while (r.ok() && !r.at_chunk_end()) {
      if (r.peek_code() == k_anonymous)
        r.skip_chunk(k_anonymous);
      else
        r.i32();
    }
  });
  if (!r.ok()) return std::unexpected(r.error());
  return b;
}

}  // namespace ov::threedm
