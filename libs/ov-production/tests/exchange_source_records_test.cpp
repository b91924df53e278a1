#include "ov-production/exchange_source/object_record.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "exchange_source_fixtures.hpp"
#include "ov-production/exchange_source/json_text.hpp"
#include "ov-doc/json/number_text.hpp"

namespace ov::production::exchange_source {
namespace {

using nlohmann::json;

doc::PersistentRootIds ids_for(std::vector<std::uint64_t> named_roots) {
  const doc::PersistentId a{0xABC, 7};
  const doc::PersistentId b{0xABC, 8};
  auto ids = doc::PersistentRootIds::from_saved(0x1234, 0x5678, std::vector{a, b});
  ids->ensure_roots(named_roots);
  return *ids;
}

SourceObjectRecord record(const jcd::JcdObject& object, std::vector<std::uint64_t> path,
                          std::int32_t layer = 0, const doc::PersistentRootIds& ids = {}) {
  return object_record(ids, object, path, layer, {}, "source");
}

TEST(ExchangeSourceJson, KeysInByteOrderIntegersAndDoublesApart) {
  json value = {{"units", "mm"}, {"b", -3.0}, {"a", 3}, {"B", nullptr}, {"x", 0.1f}};
  value["n"] = json::array({std::numeric_limits<double>::quiet_NaN(), 1e-7, -0.0, 12345u});
  EXPECT_EQ(
      json_text(value),
      R"({"B":null,"a":3,"b":-3.0,"n":[null,1e-7,-0.0,12345],"units":"mm","x":0.10000000149011612})");
  EXPECT_EQ(json_text(number(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(json_text(json("tab\t\"q\"")), R"("tab\t\"q\"")");
}

TEST(ExchangeSourceJson, NumbersAreTheDocumentWritersText) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -3.0,
                                0.5,
                                1e-5,
                                1.5e-5,
                                9.99e-6,
                                1e-6,
                                123.25,
                                999999999999999.0,
                                1e15,
                                1e15 + 0.5,
                                4503599627370495.5,
                                1e16,
                                -2.5e300,
                                5e-324,
                                std::numeric_limits<double>::max()};
  std::mt19937_64 random(41);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(std::bit_cast<double>(random()));
    const auto f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    values.push_back(static_cast<double>(f));
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), -(int(random() % 80))));
  }
  for (const double v : values) {
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(json_text(number(v)), doc::json::f64_text(v)) << v;
  }
}

TEST(ExchangeSourceObjectRecord, NamesTheObjectByItsPath) {
  jcd::Block block = session::test::square_block();
  block.header.flags = 0x05;               // mapping mode 5
  block.header.placement = jcd::Matrix{};  // singular: the mapping falls back to the identity
  const json r = record(block, {7}, -3);
  EXPECT_EQ(json_text(r),
            R"({"boolean_path":[],"id":"root/7","layer":-3,"material_mapping":{"inverse_matrix":)"
            R"([1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0],"mode":5},)"
            R"("material_name":"","material_name_bytes":[],"name":"JCD 5 7","path":[7],)"
            R"("persistent_root_id":null,"role":"source","root_arena":7,"source_type":5})");

  const json nested = object_record({}, test::curve_of(2), std::vector<std::uint64_t>{12, 0, 3}, 2,
                                    std::vector<json>{json{{"mode", 4}}}, "cutter");
  EXPECT_EQ(nested["id"], "root/12/0/3");
  EXPECT_EQ(nested["name"], "JCD 2 12.0.3");
  EXPECT_EQ(nested["root_arena"], 12);
  EXPECT_EQ(json_text(nested["boolean_path"]), R"([{"mode":4}])");
  EXPECT_EQ(nested["role"], "cutter");
}

TEST(ExchangeSourceObjectRecord, MaterialNameIsDecodedAndTrimmedBytesKept) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string name;
  };
  const Case cases[] = {
      {{71, 111, 108, 100, 0, 0}, "Gold"},
      {{' ', ' ', 'R', 'o', 's', 'e', ' ', ' '}, "Rose"},
      {{0, ' ', 'A', 0xFF, 'B', 0},
       "A\xEF\xBF\xBD"
       "B"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    jcd::Curve curve = test::curve_of(2);
    curve.header.name = c.bytes;
    const json r = record(curve, {0});
    EXPECT_EQ(r["material_name"], c.name);
    EXPECT_EQ(r["material_name_bytes"].get<std::vector<std::uint8_t>>(), c.bytes);
  }
}

TEST(ExchangeSourceObjectRecord, MappingIsTheInverseOrTheIdentityWhenSingular) {
  jcd::Curve scaled = test::curve_of(2);
  scaled.header.placement = session::test::words(session::test::scaled(2, 4, 0.1f));
  const json inverse = record(scaled, {0})["material_mapping"]["inverse_matrix"];
  EXPECT_EQ(inverse[0], 0.5);
  EXPECT_EQ(inverse[5], 0.25);
  EXPECT_EQ(inverse[10], static_cast<double>(1.0f / 0.1f));

  jcd::Curve singular = test::curve_of(2);
  singular.header.placement = session::test::words(session::test::scaled(1, 0, 1));
  EXPECT_EQ(json_text(record(singular, {0})["material_mapping"]["inverse_matrix"]),
            "[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0]");

  // A Facet maps through its local frame as well.
  jcd::Facet facet = session::test::tetra();
  facet.header.placement = session::test::words(session::test::scaled(2, 2, 2));
  facet.header.facet_frame = session::test::words(session::test::scaled(5, 5, 5));
  EXPECT_EQ(record(facet, {0})["material_mapping"]["inverse_matrix"][0],
            static_cast<double>(1.0f / 10.0f));
}

TEST(ExchangeSourceObjectRecord, PersistentIdOnlyWhenTheReverseMapAgrees) {
  const jcd::Curve curve = test::curve_of(2);
  const auto both = ids_for({0, 1});
  EXPECT_EQ(record(curve, {1, 4}, 0, both)["persistent_root_id"],
            "00000000000000000000000000000abc-0000000000000008");
  EXPECT_TRUE(record(curve, {2}, 0, both)["persistent_root_id"].is_null());
  // Root 0 keeps its identity, but the reverse index no longer leads back to it.
  const auto only_second = ids_for({1});
  EXPECT_TRUE(record(curve, {0}, 0, only_second)["persistent_root_id"].is_null());
}

}  // namespace
}  // namespace ov::production::exchange_source
