// The records of the native sweep kind: a pipe along one path or a sweep along guide rails, with
// the sections taken from the feature's sources.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include <vector>
#include "ov-doc/feature/check_result.hpp"

namespace ov::doc::feature {

struct SweepSectionKey {
  std::uint32_t row = 0;           // control-point row of the guide rails
  std::uint32_t source_index = 0;  // position in the recipe's sources
  friend bool operator==(const SweepSectionKey&, const SweepSectionKey&) = default;
};

// Which sources are the sections, tagged by "kind"; "circular" is a unit variant.
struct SweepSections {
  struct Circular {
    friend bool operator==(const Circular&, const Circular&) = default;
  };
  struct Single {
    std::uint32_t source_index;
    friend bool operator==(const Single&, const Single&) = default;
  };
  struct Blend {
    std::uint32_t start;
    std::uint32_t end;
    friend bool operator==(const Blend&, const Blend&) = default;
  };
  struct Symmetric {
    std::uint32_t outer;
    std::uint32_t middle;
    friend bool operator==(const Symmetric&, const Symmetric&) = default;
  };
  struct Multiple {
    std::vector<SweepSectionKey> keys;
    friend bool operator==(const Multiple&, const Multiple&) = default;
  };
  std::variant<Circular, Single, Blend, Symmetric, Multiple> value;
  friend bool operator==(const SweepSections&, const SweepSections&) = default;
};

enum class RailSweepMode : std::uint8_t {
  proportional,
  keep_height,
  keep_size,
  single_longitudinal,
  single_transverse,
  single_around_origin,
  single_around_centroid,
};

enum class SectionAnchor : std::uint8_t { minimum, center, maximum };

using Matrix16f = std::array<float, 16>;

// "parameters" of the native_sweep kind, tagged by "kind".
struct NativeSweepParameters {
  struct Pipe {
    SweepSections sections;
    double scale;
    bool swap_section_axes;
    Matrix16f inverse_view;
    friend bool operator==(const Pipe&, const Pipe&) = default;
  };
  struct Rail {
    std::uint32_t guide_count;
    SweepSections sections;
    RailSweepMode mode;
    bool swap_axes_and_rails;
    SectionAnchor anchor_x;
    SectionAnchor anchor_y;
    Matrix16f view_matrix;
    std::array<float, 3> fallback_normal;
    friend bool operator==(const Rail&, const Rail&) = default;
  };
  std::variant<Pipe, Rail> value;
  // The value checks of this record: success or the first failing rule's message.
  CheckResult validate() const;
  friend bool operator==(const NativeSweepParameters&, const NativeSweepParameters&) = default;
};

}  // namespace ov::doc::feature
