/*
 * Pins three lookups on gem data: the digests that mark a library as standard, the table of cut
 * names, and the size text read from a cut name. The digest tests hash the built-in library
 * itself, so changed bytes show up here.
 */
#include "ov-schedule/cut_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ov-core/hash.hpp"
#include "ov-scene/embedded_gemlib.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::schedule {
namespace {

std::string digest_of(std::span<const std::uint8_t> bytes) {
  return scene::lower_hex(core::hash::sha256(bytes));
}

// A regenerated built-in library must not silently stop counting as standard.
TEST(StandardDigests, NameTheBuiltInLibraryInBothTerminators) {
  const auto bytes = scene::embedded_gemlib::standard_gemlib_bytes();
  // Slot 0 is the digest of the bytes ending in '#'; slot 1, checked below, is that of the same
  // bytes ending in 0xFF.
  EXPECT_EQ(digest_of(bytes), embedded_gemlib::kStandardGemlibDigests[0]);
  EXPECT_EQ(scene::embedded_gemlib::standard_gemlib().digest_hex,
            embedded_gemlib::kStandardGemlibDigests[0]);

  std::vector<std::uint8_t> ff(bytes.begin(), bytes.end());
  ASSERT_EQ(ff.back(), '#');
  ff.back() = 0xFF;
  EXPECT_EQ(digest_of(ff), embedded_gemlib::kStandardGemlibDigests[1]);
  EXPECT_TRUE(scene::load_gem_library(ff).has_value());
}

bool standard(std::string sha256_hex) {
  // Only the digest is filled in, so the answer rests on it alone.
  session::GemLibrarySummary summary;
  summary.sha256_hex = std::move(sha256_hex);
  return is_standard_gem_library(std::move(summary));
}

TEST(StandardDigests, MatchInEitherCaseAndOnlyAtFullLength) {
  const std::string first(embedded_gemlib::kStandardGemlibDigests[0]);
  std::string upper = first;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  const std::string second(embedded_gemlib::kStandardGemlibDigests[1]);
  EXPECT_TRUE(standard(first));
  EXPECT_TRUE(standard(upper));
  EXPECT_TRUE(standard(second));
  // One digit short and one digit long must both fail, so a matching prefix is not enough.
  EXPECT_FALSE(standard(first.substr(0, 63)));
  EXPECT_FALSE(standard(first + "0"));
  EXPECT_FALSE(standard(std::string(64, '0')));
  EXPECT_FALSE(is_standard_gem_library(std::nullopt));
  EXPECT_TRUE(digest_text_eq(upper, first));
  // Case is folded on the first argument only: upper against lower matches above, lower against
  // upper does not. The stored digest therefore goes second.
  EXPECT_FALSE(digest_text_eq("ab", "AB"));
}

TEST(CutNames, TableHoldsIndicesTenToTwentyNine) {
  const auto& names = embedded_gemlib::cut_names();
  // Indices 10 to 29 make 20 entries. The assertion stops the test before front() and back() touch
  // an empty table.
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(names.front(), (embedded_gemlib::CutName{10, "垫形钻石"}));
  EXPECT_EQ(names.back(), (embedded_gemlib::CutName{29, "三角阶梯钻"}));
  EXPECT_EQ(embedded_gemlib::cut_name_of(17), "梯形钻石");
  EXPECT_EQ(embedded_gemlib::cut_name_of(30), std::nullopt);
  EXPECT_EQ(embedded_gemlib::cut_name_of(9), std::nullopt);
  EXPECT_EQ(embedded_gemlib::cut_names_json().size(), 1792u);
}

TEST(SizeText, ReadsTheSuffixOrFallsBackToTheDiameter) {
  struct Case {
    std::string name;
    double diameter;
    std::string text;
  };
  // Ties round away from zero, so 1.25 gives 1.3 and 2.25 gives 2.3, where "%.1f" would print 1.2
  // and 2.2. If a part is not a number, as in "3×x", the suffix text is kept as written.
  const Case cases[] = {
      {"切型 #4（5.04×2.96×1.85 mm）", 5.04, "5.0×3.0×1.9 mm"},
      {"切型 #4（3×x mm）", 3, "3×x mm"},
      {"圆形钻石", 1.25, "1.3 mm"},
      {"切型（× mm）", 2, "× mm"},
      {"切型（ 2.25 × 1.04 mm）", 2, "2.3×1.0 mm"},
      {"切型（5.04 mm）", 5.04, "5.0 mm"},  // no "×": the diameter
      {"切型（5×3 mm) ", 0.04, "0.0 mm"},   // not the full-width close
  };
  for (const Case& c : cases) {
    StoneScheduleEntry entry;
    entry.cut_name = c.name;
    entry.diameter_mm = c.diameter;
    EXPECT_EQ(parse_size_suffix(entry), c.text) << c.name;
  }
}

}  // namespace
}  // namespace ov::schedule
