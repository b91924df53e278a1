// Generates the built-in gem library: ten slots, each stone one millimetre across its girdle, in
// the order the stone schedule names them by index:
//   0-4  faceted blanks: round, marquise, pear, heart, octagon
//   5    a cabochon dome as a surface
//   6    a Ref to slot 0 stretched to 0.8 x 1.2 x 1.0 (an oval)
//   7    a Ref to slot 4 stretched to 1.0 x 1.2 x 1.0 (an elongated octagon)
//   8-9  faceted blanks: square (tapered to its culet), trillion
// Every coordinate comes from literals and the four arithmetic operations, so the bytes (and
// the digest the scene pins) never depend on a maths library.
//
// Usage: gemlib_gen <out.jcd> <out.cpp>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "orvacad-jcd/writer.hpp"

namespace {

using ov::jcd::JcdPoint;
using Outline = std::vector<std::pair<double, double>>;  // girdle, anticlockwise from above

// The unit circle at every 22.5 degrees, anticlockwise from +x.
constexpr double kC1 = 0.92387953251128674;  // cos 22.5
constexpr double kC2 = 0.70710678118654757;  // cos 45
constexpr double kC3 = 0.38268343236508978;  // cos 67.5
constexpr std::pair<double, double> kCircle[16] = {
    {1, 0},      {kC1, kC3},  {kC2, kC2},  {kC3, kC1},   {0, 1},       {-kC3, kC1},
    {-kC2, kC2}, {-kC1, kC3}, {-1, 0},     {-kC1, -kC3}, {-kC2, -kC2}, {-kC3, -kC1},
    {0, -1},     {kC3, -kC1}, {kC2, -kC2}, {kC1, -kC3}};

// The 16 points of an ellipse with half-axes a (x) and b (y).
Outline ellipse(double a, double b) {
  Outline out;
  for (const auto& [x, y] : kCircle) out.emplace_back(a * x, b * y);
  return out;
}

ov::jcd::Matrix matrix(double sx, double sy, double sz) {
  ov::jcd::Matrix m{};
  m[0] = std::bit_cast<std::uint32_t>(static_cast<float>(sx));
  m[5] = std::bit_cast<std::uint32_t>(static_cast<float>(sy));
  m[10] = std::bit_cast<std::uint32_t>(static_cast<float>(sz));
  m[15] = std::bit_cast<std::uint32_t>(1.0f);
  return m;
}

ov::jcd::JcdObjectHeader header(const std::string& name) {
  ov::jcd::JcdObjectHeader h;
  h.facet_frame = matrix(1, 1, 1);
  h.placement = matrix(1, 1, 1);
  h.name.assign(name.begin(), name.end());
  return h;
}

JcdPoint point(double x, double y, double z) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0};
}

// A closed faceted blank over the girdle outline: table, crown, girdle band, pavilion to a
// culet point; every polygon anticlockwise seen from outside.
ov::jcd::Facet faceted(const std::string& name, const Outline& girdle) {
  constexpr double kTableScale = 0.56, kTableZ = 0.16, kGirdleHalf = 0.015, kCuletZ = -0.43;
  ov::jcd::Facet f;
  f.header = header(name);
  const auto n = static_cast<std::uint32_t>(girdle.size());
  for (const auto& [x, y] : girdle)
    f.points.push_back(point(kTableScale * x, kTableScale * y, kTableZ));
  for (const auto& [x, y] : girdle) f.points.push_back(point(x, y, kGirdleHalf));
  for (const auto& [x, y] : girdle) f.points.push_back(point(x, y, -kGirdleHalf));
  f.points.push_back(point(0, 0, kCuletZ));
  const std::uint32_t table = 0, top = n, bottom = 2 * n, culet = 3 * n;
  f.polygon_sizes.push_back(static_cast<std::int32_t>(n));
  for (std::uint32_t i = 0; i < n; ++i) f.polygon_indices.push_back(table + i);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t j = (i + 1) % n;
    f.polygon_sizes.push_back(4);
    f.polygon_indices.insert(f.polygon_indices.end(), {top + i, top + j, table + j, table + i});
    f.polygon_sizes.push_back(4);
    f.polygon_indices.insert(f.polygon_indices.end(), {bottom + i, bottom + j, top + j, top + i});
    f.polygon_sizes.push_back(3);
    f.polygon_indices.insert(f.polygon_indices.end(), {culet, bottom + j, bottom + i});
  }
  return f;
}

// A dome: rings of the girdle outline narrowing towards the top, closed around.
ov::jcd::Surface cabochon(const std::string& name) {
  ov::jcd::Surface s;
  s.header = header(name);
  const Outline ring = ellipse(0.5, 0.5);
  constexpr double kScale[] = {0.0, 0.6, 1.0, 1.0};
  constexpr double kHeight[] = {0.3, 0.27, 0.1, 0.0};
  for (int r = 0; r < 4; ++r) {
    for (const auto& [x, y] : ring)
      s.points.push_back(point(kScale[r] * x, kScale[r] * y, kHeight[r]));
  }
  s.rows = 4;
  s.columns = static_cast<std::uint32_t>(ring.size());
  s.row_start_flag = 1;
  s.row_end_flag = 1;
  s.row_subdivision = 4;
  s.column_closed = 1;
  s.column_subdivision = 4;
  s.orientation = 1;
  return s;
}

ov::jcd::Ref stretched(const std::string& name, std::uint32_t target, double sx, double sy) {
  ov::jcd::Ref r;
  r.header = header(name);
  r.transform = matrix(sx, sy, 1.0);
  r.target = target;
  return r;
}

ov::jcd::JcdDocument library() {
  const Outline princess = {{0.5, 0},  {0.5, 0.25},   {0.5, 0.5},   {0.25, 0.5},
                            {0, 0.5},  {-0.25, 0.5},  {-0.5, 0.5},  {-0.5, 0.25},
                            {-0.5, 0}, {-0.5, -0.25}, {-0.5, -0.5}, {-0.25, -0.5},
                            {0, -0.5}, {0.25, -0.5},  {0.5, -0.5},  {0.5, -0.25}};
  const Outline heart = {{0, -0.5},     {0.25, -0.25}, {0.45, 0},  {0.5, 0.2},    {0.42, 0.38},
                         {0.25, 0.45},  {0.1, 0.4},    {0, 0.3},   {-0.1, 0.4},   {-0.25, 0.45},
                         {-0.42, 0.38}, {-0.5, 0.2},   {-0.45, 0}, {-0.25, -0.25}};
  Outline octagon;
  for (std::size_t k = 1; k < 16; k += 2) {
    octagon.emplace_back(0.5 * kCircle[k].first, 0.5 * kCircle[k].second);
  }
  const Outline marquise = {{0.5, 0},       {0.35, 0.12},  {0.15, 0.22},  {0, 0.25},
                            {-0.15, 0.22},  {-0.35, 0.12}, {-0.5, 0},     {-0.35, -0.12},
                            {-0.15, -0.22}, {0, -0.25},    {0.15, -0.22}, {0.35, -0.12}};
  const Outline pear = {{0.5, 0},     {0.3, 0.16},   {0.1, 0.28},  {-0.1, 0.33},
                        {-0.3, 0.3},  {-0.45, 0.17}, {-0.5, 0},    {-0.45, -0.17},
                        {-0.3, -0.3}, {-0.1, -0.33}, {0.1, -0.28}, {0.3, -0.16}};
  const Outline trillion = {{0.5, 0},    {0.1, 0.3},      {-0.25, 0.433},
                            {-0.3, 0.1}, {-0.25, -0.433}, {0.1, -0.3}};
  std::vector<ov::jcd::JcdObject> objects;
  objects.emplace_back(faceted("round", ellipse(0.5, 0.5)));
  objects.emplace_back(faceted("marquise", marquise));
  objects.emplace_back(faceted("pear", pear));
  objects.emplace_back(faceted("heart", heart));
  objects.emplace_back(faceted("octagon", octagon));
  objects.emplace_back(cabochon("cabochon"));
  objects.emplace_back(stretched("oval", 0, 0.8, 1.2));
  objects.emplace_back(stretched("long octagon", 4, 1.0, 1.2));
  objects.emplace_back(faceted("square", princess));
  objects.emplace_back(faceted("trillion", trillion));
  ov::jcd::JcdDocument document;
  document.objects.emplace();
  for (auto& object : objects)
    document.objects->push_back({std::move(object), ov::jcd::kMarkerColon});
  return document;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: gemlib_gen <out.jcd> <out.cpp>\n", stderr);
    return 1;
  }
  const ov::jcd::Bytes bytes = ov::jcd::write_jcd_document(library());
  std::ofstream jcd(argv[1], std::ios::binary);
  jcd.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  std::ofstream cpp(argv[2]);
  cpp << "// Generated by tools/gemlib-gen: the built-in gem library.\n"
         "#include <cstddef>\n#include <cstdint>\n\n"
         "namespace ov::scene::embedded_gemlib {\n"
         "extern const std::uint8_t kStandardGemlibBytes[];\n"
         "extern const std::size_t kStandardGemlibSize;\n"
         "const std::uint8_t kStandardGemlibBytes[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    cpp << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ',';
  }
  cpp << "\n};\nconst std::size_t kStandardGemlibSize = " << bytes.size() << ";\n}\n";
  jcd.close();
  cpp.close();
  return jcd && cpp ? 0 : 1;
}
