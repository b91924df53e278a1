/*
 * Pins the exact bytes the JSON helpers write and the exact messages they give for bad input.
 * Values go out through compact_json and pretty_json, text comes in through parse_json, and the
 * last test sends a value through a file and back. Expected texts are mostly compared whole, so a
 * change in key order, number form or escaping fails here.
 */
#include "ov-export/job/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exporter_test_support.hpp"

namespace ov::exporter {
namespace {

using testing::read_all;
using testing::ScratchFolder;

TEST(Json, CompactTextSortsKeysAndWritesNumbersOurWay) {
  Json value = Json::object();
  value["z"] = 1;
  // The float 0.1f widened to double keeps its own value, so it prints as 0.10000000149011612 and
  // not 0.1. NaN and infinity have no JSON form and become null.
  value["a"] = Json::array({2.0, static_cast<double>(0.1f), std::nan(""),
                            std::numeric_limits<double>::infinity(), -3, 1e-6, 1e16, 0.5});
  // Keys sort by byte: "M" comes before "a", and this key, starting with 0xE4, comes last. In the
  // value \x01 needs an escape, while 0x7F and the three-byte character pass through unchanged.
  value["\xE4\xB8\xAD"] = "q\"\\\b\f\n\r\t\x01\x7F\xE7\x9F\xB3";
  value["M"] = Json::object();
  value["e"] = Json::array();
  EXPECT_EQ(compact_json(value),
            "{\"M\":{},\"a\":[2.0,0.10000000149011612,null,null,-3,1e-6,1e+16,0.5],\"e\":[],"
            "\"z\":1,\"\xE4\xB8\xAD\":\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\x7F\xE7\x9F\xB3\"}");
  // Bytes that are not UTF-8 never make the text invalid.
  EXPECT_EQ(compact_json(Json("a\xFF"
                              "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(Json, PrettyTextHasTwoSpaceIndentAndNoFinalLineFeed) {
  Json value = Json::object();
  value["b"] = Json::array({1, Json::object(), Json::array()});
  value["a"] = Json::object({{"k", nullptr}});
  EXPECT_EQ(pretty_json(value),
            "{\n  \"a\": {\n    \"k\": null\n  },\n  \"b\": [\n    1,\n    {},\n    []\n  ]\n}");
  EXPECT_EQ(pretty_json(Json::object()), "{}");
  EXPECT_EQ(pretty_json(Json("x")), "\"x\"");
}

TEST(Json, ParsesOneValueAndRefusesWithThePlace) {
  // The key "a" appears twice and the later value wins, so null replaces true.
  auto parsed = parse_json(" \r\n\t{\"b\":[1,-2,2.5,\"\\u4e2d\"],\"a\":true,\"a\":null} \n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(compact_json(*parsed), "{\"a\":null,\"b\":[1,-2,2.5,\"\xE4\xB8\xAD\"]}");

  // Lines and columns count from 1. In the last case the quote is column 1, "a" is column 2, and
  // the lead byte without its continuation is column 3.
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1]\xFF", "invalid UTF-8 at line 1 column 4"},
      {"\n\"a\xC3\"", "invalid UTF-8 at line 2 column 3"},
  };
  for (const auto& c : refused) {
    auto result = parse_json(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parse_json(nested(kJsonNestingLimit)));
  auto deep = parse_json(nested(kJsonNestingLimit + 1));
  ASSERT_FALSE(deep);
  // The 129th opening bracket is the first one past a limit of 128.
  EXPECT_NE(deep.error().find("nesting too deep at line 1 column 129"), std::string::npos)
      << deep.error();
}

TEST(Json, FilesRoundTripAndReportIoErrors) {
  ScratchFolder folder;
  const auto path = folder.path() / "a.json";
  // For a write, std::nullopt means success and a value holds the error.
  EXPECT_EQ(write_pretty_json_file(Json::object(), path), std::nullopt);
  EXPECT_EQ(read_all(path), "{}");
  Json value = {{"x", Json::array({1.5, "y"})}};
  EXPECT_EQ(write_pretty_json_file(value, path), std::nullopt);
  auto back = read_json_file(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, value);
  EXPECT_EQ(read_json_file(folder.path() / "missing.json").error(),
            "No such file or directory (os error 2)");
  // The parent folder "no" is not created on demand, so the write reports an error.
  EXPECT_TRUE(write_pretty_json_file(value, folder.path() / "no" / "a.json").has_value());
}

}  // namespace
}  // namespace ov::exporter
