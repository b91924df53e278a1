// Repeated pieces of jewellery in one model (the two earrings of a pair, a ring shown twice):
// rigidly placed groups whose contents, expressed in each group's own frame, are the same. The
// later of two equal groups is a copy, and the deduplicated schedule leaves it out.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-session/session.hpp"
#include "ov-schedule/stone_schedule.hpp"
#include "ov-schedule/scope_stones.hpp"

namespace ov::schedule::assembly_copies {

// A group placement held as f64, element (r, c) at 4r + c.
using Placement = std::array<double, 16>;

// Values of two signatures match when each pair differs by at most this much (mm).
inline constexpr double kCopyTolerance = 1e-5;
// Groups nested deeper than this are not compared.
inline constexpr std::uint32_t kMaxSignatureDepth = 512;

// Everything that must be equal for two groups to be copies: the exact properties as a byte
// string, the coordinates in the group's frame, and what kind of geometry was signed.
struct CopySignature {
  std::string key;              // 8-byte little-endian words (and name bytes), compared exactly
  std::vector<double> values;   // compared within kCopyTolerance
  bool holds_gems = false;      // a marked Surface or Facet, or a Ref
  bool holds_unmarked = false;  // an unmarked Surface or Facet

  bool operator==(const CopySignature&) const = default;
};

// One rigidly placed group that can be compared.
struct CopyCandidate {
  CopySignature signature;
  std::uint64_t index = 0;  // object index
  Placement placement{};
};

// Whether the f32 header matrix, widened, is a rigid motion within 1e-5 per test: finite, last
// column (0, 0, 0, 1), unit orthogonal rows of determinant 1.
bool rigid_placement(const Placement& m);

// Appends `p` expressed in the frame of `m` (rows R0..R2 of its linear part, origin m12..m14):
// (R0 · (p − t), R1 · (p − t), R2 · (p − t)). False, appending nothing, when a result is not
// finite.
bool append_frame_point(CopySignature& signature, const std::array<double, 3>& p,
                        const Placement& m);

// Appends the stored points: their count, then per point its fourth word and its position in
// the frame. Sets the stage "正在核对首饰副本几何" every 1024 points from the first (a
// cancellation comes back as "操作已取消"). False when a position is not finite.
std::expected<bool, session::SessionError> append_signature_points(CopySignature& signature,
                                                          std::span<const jcd::JcdPoint> points,
                                                          const Placement& m,
                                                          const session::ProgressHandle& progress);

// Appends one object and everything below it. False (not comparable) for a Block or Axis, a
// non-finite coordinate or reference matrix, or nesting deeper than 512. Sets the stage
// "正在核对首饰副本" first.
std::expected<bool, session::SessionError> append_signature(CopySignature& signature,
                                                   const jcd::JcdObject& object, const Placement& m,
                                                   bool inherited_mark, std::uint32_t depth,
                                                   const session::ProgressHandle& progress);

// The indices of the copies among `candidates` (in document order): a candidate holding gems
// that matches an earlier one not already a copy. A whole piece (gems and metal) matches a whole
// piece; a group of gems alone matches another only when a metal-only group sits at each of the
// two placements and those two metal groups match too.
std::set<std::uint64_t> find_copies(std::span<const CopyCandidate> candidates);

// The copies of the entry's top-level, rigidly placed subtype-2 groups shown (all with
// `include_hidden`), and with a scope only those wholly inside it. Each object is decoded under
// a nested budget of 8 bytes per payload byte + 64 KiB; each candidate's key and values stay
// charged to `budget`. Errors: "石单统计失败：" + the budget's texts or "object N is absent or
// deleted", the scope test's, "范围统计失败：对象没有可统计几何", and "操作已取消" from a stage.
std::expected<std::set<std::uint64_t>, session::SessionError> identify(
    const session::DocumentEntry& entry, bool include_hidden, const session::ProgressHandle& progress,
    ScheduleBudget& budget, const std::optional<views::SelectionScope>& scope);

}  // namespace ov::schedule::assembly_copies
