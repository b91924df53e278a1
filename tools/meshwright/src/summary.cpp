/*
 * Renders a finished mesh run as one line of JSON and holds the running triangle total to its
 * limit. summary_line appends to one string in a fixed sequence: run totals, timings, one object
 * per part, then the fields that depend on the mode. Key order follows the format strings, and the
 * program test compares it exactly.
 */
#include "meshwright/summary.hpp"

#include <fmt/format.h>

#include <iterator>
#include <stdexcept>

namespace ov::meshwright {

// The sum is stored before the check, so after a throw total already includes the refused part. A
// sum equal to the limit passes.
void add_part_triangles(std::uint64_t& total, std::uint64_t triangles) {
  total += triangles;
  if (total > k_max_total_triangles)
    throw std::runtime_error("Combined mesh triangle count exceeds 20 million");
}

// Nine significant digits: 0.12345678912 prints as 0.123456789, and zero as 0.
std::string format_duration(double seconds) { return fmt::format("{:.9g}", seconds); }

std::string summary_line(const MeshRunReport& r) {
  // Indexed by the numeric value of MeshMode, so a new or moved enumerator needs the same change
  // here.
  static constexpr const char* k_modes[] = {"write", "verify", "assemble"};
  const auto b = [](bool v) { return v ? "true" : "false"; };
  std::string out;
  auto it = std::back_inserter(out);
  fmt::format_to(it,
                 "{{\"schema\":\"KZ-NATIVE-MESH-3DM-1\",\"mode\":\"{}\",\"object_count\":{},"
                 "\"vertices\":{},\"triangles\":{},\"units\":\"mm\",\"official_readback\":true,"
                 "\"coordinates_topology_exact\":true,\"vertex_normals_exact\":true,",
                 k_modes[static_cast<int>(r.mode)], r.parts.size(), r.vertices, r.triangles);
  fmt::format_to(it,
                 "\"construct_seconds\":{},\"normal_seconds\":{},\"write_seconds\":{},"
                 "\"read_seconds\":{},\"verify_seconds\":{},\"total_seconds\":{},\"objects\":[",
                 format_duration(r.construct_seconds), format_duration(r.normal_seconds),
                 format_duration(r.write_seconds), format_duration(r.read_seconds),
                 format_duration(r.verify_seconds), format_duration(r.total_seconds));
  for (std::size_t i = 0; i < r.parts.size(); ++i) {
    const auto& p = r.parts[i];
    fmt::format_to(it,
                   "{}{{\"part_index\":{},\"final_object_index\":{},\"vertices\":{},"
                   "\"triangles\":{},\"precise_f64\":{},\"closed\":{},"
                   "\"source_component_closed\":{},\"normal_recovered_faces\":{},"
                   "\"collinear_faces_preserved\":{},\"collapsed_zero_area_faces_omitted\":{}}}",
                   i == 0 ? "" : ",", i, p.final_object_index, p.vertices, p.triangles,
                   b(p.precise_f64), b(p.closed), b(p.source_component_closed),
                   p.counts.normal_recovered_faces, p.counts.collinear_faces_preserved,
                   p.counts.collapsed_zero_area_faces_omitted);
  }
  out += ']';
  // A verify run writes no model, so it has no compression to report.
  if (r.mode != MeshMode::verify)
    fmt::format_to(it, ",\"buffer_compression\":{}", b(r.buffer_compression));
  // The text goes in unquoted and unescaped, so it must already be a JSON value.
  if (r.mode == MeshMode::assemble && r.appearance)
    fmt::format_to(it, ",\"appearance\":{}", *r.appearance);
  out += "}\n";
  return out;
}

}  // namespace ov::meshwright
