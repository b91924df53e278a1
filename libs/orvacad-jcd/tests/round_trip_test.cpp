// Damaged documents: every truncation and random byte changes of valid documents either fail
// with an error or read a document that writes back byte for byte.
#include <gtest/gtest.h>

#include <random>

#include "jcd_samples.hpp"
#include "orvacad-jcd/reader.hpp"
#include "orvacad-jcd/writer.hpp"

using namespace ov::jcd;
using namespace jcd_samples;

namespace {

Bytes valid_document() {
  Group g = sample_group('%');
  g.members.push_back(sample_block());
  g.members.push_back(sample_surface(-1));
  return write_jcd_document(
      document_of({{std::move(g), ':'}, {sample_facet(), '%'}, {sample_curve(), ':'}}, 0xFF));
}

// Returns an empty string when the bytes are refused or round-trip, else what went wrong.
std::string check(const Bytes& bytes) {
  const auto doc = read_jcd_document(bytes);
  if (!doc) return doc.error().message().empty() ? "empty error text" : "";
  return write_jcd_document(*doc) == bytes ? "" : "accepted bytes do not round-trip";
}

TEST(JcdDamage, EveryTruncationIsRefused) {
  const Bytes full = valid_document();
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(read_jcd_document(cut)) << n;
  }
}

TEST(JcdDamage, RandomByteChangesNeverBreakTheRoundTrip) {
  const Bytes full = valid_document();
  std::mt19937_64 rng(20261217);
  std::size_t accepted = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    Bytes bytes = full;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < changes; ++k) {
      const std::size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0:
          bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        case 1:
          bytes[at] = static_cast<std::uint8_t>(rng());
          break;
        default:
          bytes[at] = std::array<std::uint8_t, 6>{0, 0xFF, ':', '%', '#', 0x80}[rng() % 6];
      }
    }
    if (rng() % 4 == 0) bytes.resize(rng() % (bytes.size() + 1));
    const std::string problem = check(bytes);
    ASSERT_EQ(problem, "") << "trial " << trial;
    accepted += read_jcd_document(bytes).has_value();
  }
  EXPECT_GT(accepted, 0u);  // the changes reach bytes the format carries
}

// The document with its Facets' meshes emptied, as an outline read leaves them.
void empty_meshes(JcdObject& object) {
  if (auto* facet = std::get_if<Facet>(&object.kind)) {
    facet->points.clear();
    facet->polygon_sizes.clear();
    facet->polygon_indices.clear();
  } else if (auto* group = std::get_if<Group>(&object.kind)) {
    for (auto& member : group->members) empty_meshes(member);
  }
}

// An outline read fails exactly where a whole read fails, with the same error, and otherwise
// gives the whole read's document less its Facets' meshes.
TEST(JcdOutline, ReadsAsTheWholeDocumentLessItsMeshesAndFailsAlike) {
  const Bytes full = valid_document();
  std::mt19937_64 rng(20261219);
  std::size_t accepted = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    Bytes bytes = full;
    if (trial > 0) {
      const int changes = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < changes; ++k)
        bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
      if (rng() % 4 == 0) bytes.resize(rng() % (bytes.size() + 1));
    }
    auto whole = read_jcd_document(bytes);
    const auto outline = read_jcd_outline(bytes);
    ASSERT_EQ(whole.has_value(), outline.has_value()) << "trial " << trial;
    if (!whole) {
      EXPECT_EQ(whole.error(), outline.error()) << "trial " << trial;
      continue;
    }
    ++accepted;
    if (whole->objects)
      for (auto& entry : *whole->objects) empty_meshes(entry.object);
    EXPECT_EQ(*whole, *outline) << "trial " << trial;
  }
  EXPECT_GT(accepted, 1u);
}

}  // namespace
