#pragma once
// The one JSON line a successful run prints ("KZ-NATIVE-MESH-3DM-1"), members in a fixed
// order, no whitespace, durations in the %.9g form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::meshwright {

struct PreciseFaceCounts {
  std::uint32_t normal_recovered_faces = 0;
  std::uint32_t collinear_faces_preserved = 0;
  std::uint32_t collapsed_zero_area_faces_omitted = 0;
  friend bool operator==(const PreciseFaceCounts&, const PreciseFaceCounts&) = default;
};

struct MeshPartSummary {
  std::int32_t final_object_index = 0;
  std::int32_t vertices = 0;
  std::int32_t triangles = 0;
  bool precise_f64 = false;
  bool closed = false;
  PreciseFaceCounts counts;
  bool source_component_closed = false;
};

enum class MeshMode { write, verify, assemble };

struct MeshRunReport {
  MeshMode mode = MeshMode::write;
  std::uint64_t vertices = 0;
  std::uint64_t triangles = 0;
  double construct_seconds = 0.0;
  double normal_seconds = 0.0;
  double write_seconds = 0.0;
  double read_seconds = 0.0;
  double verify_seconds = 0.0;
  double total_seconds = 0.0;
  std::vector<MeshPartSummary> parts;
  bool buffer_compression = true;
  // The appearance counts object, formatted whole (assemble mode only).
  std::optional<std::string> appearance;
};

inline constexpr std::uint64_t k_max_total_triangles = 20'000'000;

// Adds a built part's triangles to the run's total; throws "Combined mesh triangle count
// exceeds 20 million" when the total passes 20,000,000 (exactly that many is accepted).
void add_part_triangles(std::uint64_t& total, std::uint64_t triangles);

// A duration as %.9g prints it: 0, 0.5, 1.23e-05, 1.23456789e+09.
std::string format_duration(double seconds);

// The summary line, ending in a line feed.
std::string summary_line(const MeshRunReport& report);

}  // namespace ov::meshwright
