// Generates the glyph catalogue of the text filter: Latin capitals and digits of DejaVu Sans and
// DejaVu Sans Bold, flattened at a fixed parameter step, normalised and digested exactly as the
// filter does, plus the outlines the filter treats as text only among other glyphs (a square and
// four flat rectangles). Also writes the outlines of the sample ring's lettering as integer rings
// on the 0..10000 grid.
//
// Usage: glyph-catalogue CATALOGUE.json LETTERING.inc [FONT_FOLDER]
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "ov-text-filter/text_filter.hpp"

namespace {

using ov::jcd::Point3f;

// Segments per curve piece: every conic or cubic piece becomes this many straight segments.
constexpr int kCurveSteps = 4;

// The points of all contours lie end to end, and counts gives the length of each contour in turn,
// so the counts add up to the number of points.
struct Outline {
  std::vector<Point3f> points;
  std::vector<std::int32_t> counts;
};

// Collects what FreeType's outline walk reports. The callbacks below get a pointer to it and
// append to its outline.
struct Flattener {
  Outline outline;
  // The last point added. FreeType passes only the control and end points of a piece, so its
  // starting point has to be remembered here.
  double x = 0, y = 0;

  // Opens a contour with a count of 0, which add() raises to 1. It must come before any other
  // point, because add() increments the last count.
  void start(double px, double py) {
    outline.counts.push_back(0);
    add(px, py);
  }
  void add(double px, double py) {
    outline.points.push_back({static_cast<float>(px), static_cast<float>(py), 0.0f});
    ++outline.counts.back();
    x = px;
    y = py;
  }
};

Flattener& as(void* user) { return *static_cast<Flattener*>(user); }

// Like the other callbacks it returns 0, which tells FreeType to carry on; any other value would
// end the walk with an error.
int move_to(const FT_Vector* to, void* user) {
  as(user).start(static_cast<double>(to->x), static_cast<double>(to->y));
  return 0;
}
int line_to(const FT_Vector* to, void* user) {
  as(user).add(static_cast<double>(to->x), static_cast<double>(to->y));
  return 0;
}
int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
  Flattener& f = as(user);
  // Copied before the loop because add() moves x and y at each step, while the formula needs the
  // fixed start of the whole piece.
  const double x0 = f.x, y0 = f.y;
  for (int k = 1; k <= kCurveSteps; ++k) {
    // The cast keeps this from being an integer division. At k = 1, t is 0.25 and the weights of
    // start, control and end point are 0.5625, 0.375 and 0.0625; at k = 4, t is exactly 1 and the
    // end point is hit without rounding.
    const double t = static_cast<double>(k) / kCurveSteps, s = 1 - t;
    f.add(s * s * x0 + 2 * s * t * static_cast<double>(c->x) + t * t * static_cast<double>(to->x),
          s * s * y0 + 2 * s * t * static_cast<double>(c->y) + t * t * static_cast<double>(to->y));
  }
  return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  Flattener& f = as(user);
  const double x0 = f.x, y0 = f.y;
  for (int k = 1; k <= kCurveSteps; ++k) {
    const double t = static_cast<double>(k) / kCurveSteps, s = 1 - t;
    // The cubic Bernstein weights, which add up to 1. At t = 0.5 they are 0.125, 0.375, 0.375 and
    // 0.125.
    const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    f.add(a * x0 + b * static_cast<double>(c1->x) + c * static_cast<double>(c2->x) +
              d * static_cast<double>(to->x),
          a * y0 + b * static_cast<double>(c1->y) + c * static_cast<double>(c2->y) +
              d * static_cast<double>(to->y));
  }
  return 0;
}

std::optional<Outline> glyph_outline(FT_Face face, char letter) {
  // Without scaling the outline comes in the font's own units, so no character size has to be set
  // and no pixel grid distorts the shape.
  if (FT_Load_Char(face, static_cast<FT_ULong>(letter), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
    return std::nullopt;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
  // The two zeros are the shift and the offset FreeType would apply to the coordinates, so they
  // arrive unchanged.
  const FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
  Flattener f;
  // FreeType closes each contour by drawing back to its first point, so the last point collected
  // repeats the first.
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &f) != 0) return std::nullopt;
  return f.outline;
}

// The canonical rings of an outline, read back from the bytes the digest hashes.
std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> rings_of(
    const std::vector<std::uint8_t>& bytes) {
  // Puts the bytes together lowest first, whatever the byte order of the machine. Each byte is
  // widened before the shift so that the top one cannot overflow an int.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> rings;
  std::size_t at = 0;
  // A ring is a 4-byte point count followed by 8 bytes a point, so a ring of four points takes 36
  // bytes. The inner loop leaves at on the next ring's count.
  while (at < bytes.size()) {
    const std::uint32_t n = u32(at);
    at += 4;
    auto& ring = rings.emplace_back();
    for (std::uint32_t k = 0; k < n; ++k, at += 8)
      ring.emplace_back(static_cast<std::int32_t>(u32(at)), static_cast<std::int32_t>(u32(at + 4)));
  }
  return rings;
}

struct Entry {
  bool ambiguous = false;
  // Counted on the canonical rings, not on the points the flattening produced.
  std::size_t points = 0;
  std::vector<std::pair<std::string, std::string>> references;  // (source, path)
};

// The map is sorted by digest, so the same glyphs give the same text whatever order they were
// added in. Source and path are inserted without escaping and must hold no quotes or backslashes.
std::string crlf_json(const std::map<std::string, Entry>& glyphs) {
  std::string out = "{\r\n  \"version\": 1,\r\n";
  out +=
      "  \"normalization\": \"planar bbox uniform scale; 1/10000; cyclic rings; direction and "
      "contour order ignored\",\r\n  \"glyphs\": {";
  bool first = true;
  for (const auto& [digest, e] : glyphs) {
    // The separator goes in front of each entry, so no comma follows the last one.
    out += first ? "\r\n" : ",\r\n";
    first = false;
    out += fmt::format(
        "    \"{}\": {{\r\n      \"points\": {},\r\n      \"ambiguous\": {},\r\n"
        "      \"references\": [",
        digest, e.points, e.ambiguous ? "true" : "false");
    for (std::size_t i = 0; i < e.references.size(); ++i)
      out += fmt::format(
          "{}\r\n        {{\r\n          \"source\": \"{}\",\r\n          \"path\": "
          "\"{}\"\r\n        }}",
          i == 0 ? "" : ",", e.references[i].first, e.references[i].second);
    out += "\r\n      ]\r\n    }";
  }
  out += "\r\n  }\r\n}\r\n";
  return out;
}

// Returns false when the outline has no canonical form or is too plain, and leaves the map
// untouched in both cases.
bool add(std::map<std::string, Entry>& glyphs, const Outline& outline, bool ambiguous,
         const std::string& source, const std::string& path) {
  auto bytes = ov::text_filter::outline_bytes(outline.points, outline.counts, 0, 1, 2);
  if (!bytes) return false;
  std::size_t points = 0;
  for (const auto& ring : rings_of(*bytes)) points += ring.size();
  // A lone quadrilateral is too plain a shape to be text on its own.
  if (!ambiguous && points <= 4) return false;
  const auto digest =
      *ov::text_filter::outline_digest(outline.points, outline.counts, 0, 1, 2);
  // Outlines with the same digest, from either font, share one entry and only add a reference to
  // it.
  Entry& e = glyphs[digest];
  e.ambiguous = ambiguous;
  e.points = points;
  e.references.emplace_back(source, path);
  return true;
}

// One contour of four corners, 10000 along x and short_side along y; a short side of 10000 makes
// the square.
Outline rectangle(std::int32_t short_side) {
  const float h = static_cast<float>(short_side);
  return {{{0, 0, 0}, {0, h, 0}, {10000, h, 0}, {10000, 0, 0}}, {4}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: glyph-catalogue CATALOGUE.json LETTERING.inc [FONT_FOLDER]\n", stderr);
    return 1;
  }
  const std::filesystem::path folder = argc > 3 ? argv[3] : "/usr/share/fonts/truetype/dejavu";
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return 1;
  std::map<std::string, Entry> glyphs;
  // The shapes are marked ambiguous, which lets them past the limit of four points that turns away
  // a letter made of one plain bar.
  add(glyphs, rectangle(10000), true, "shape", "square");
  for (const std::int32_t side : {937, 938, 952, 1154})
    add(glyphs, rectangle(side), true, "shape", fmt::format("rectangle 10000x{}", side));

  std::string lettering =
      "// Generated by tools/glyph-catalogue from DejaVuSans.ttf (fonts-dejavu-core); do not "
      "edit.\n// Each letter: its contours' point counts, then x, y pairs on the 0..10000 grid.\n";
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (const char* font : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
    FT_Face face;
    const std::string path = (folder / font).string();
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      return 1;
    }
    for (const char letter : letters) {
      auto outline = glyph_outline(face, letter);
      // A character that yields no outline is left out, and the run goes on.
      if (!outline) continue;
      add(glyphs, *outline, false, font, fmt::format("U+{:04X} {}", letter, letter));
      // The lettering comes from the regular font only; the bold face adds to the catalogue alone.
      if (std::string(font) == "DejaVuSans.ttf" && (letter == 'K' || letter == 'Z')) {
        // Computed again because add() stores the digest and the point total but not the
        // coordinates.
        auto bytes = ov::text_filter::outline_bytes(outline->points, outline->counts, 0, 1, 2);
        const auto rings = rings_of(*bytes);
        std::string counts, coords;
        for (const auto& ring : rings) {
          // Each number is followed by a comma and a space, and the substr calls below cut the
          // last two characters: a single ring of 11 points goes from "11, " to "11".
          counts += fmt::format("{}, ", ring.size());
          for (const auto& [x, y] : ring) coords += fmt::format("{}, {}, ", x, y);
        }
        // In the format text a doubled brace stands for a literal one, so three in a row are a
        // brace of the C++ initialiser next to the placeholder.
        lettering += fmt::format("constexpr std::int32_t kLetter{}Counts[] = {{{}}};\n", letter,
                                 counts.substr(0, counts.size() - 2));
        lettering += fmt::format("constexpr std::int32_t kLetter{}Points[] = {{{}}};\n", letter,
                                 coords.substr(0, coords.size() - 2));
      }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);

  // Binary mode keeps the line endings as built: CR LF in the catalogue, LF in the lettering.
  std::ofstream(argv[1], std::ios::binary) << crlf_json(glyphs);
  std::ofstream(argv[2], std::ios::binary) << lettering;
  // Counts distinct digests, shapes included, so it can be lower than the number of outlines
  // added.
  std::fprintf(stderr, "%zu glyphs\n", glyphs.size());
  return 0;
}
