// The strict reader against an independent JSON parser on many small changes of one text: both
// accept or both refuse (syntax only; nesting stays far below the budget here).
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ov-doc/json/reader.hpp"

namespace ov::doc::json {
namespace {

constexpr std::string_view k_seed =
    R"({"output":"0000000000000000000000000000000a-0000000000000001","recipe":{"sources":[],)"
    R"("parameters":{"kind":"transform","operation":["rotation",2,-90.5e1,[0,1E-2,3.25]],)"
    R"("storage_error_mm":0.001,"note":"a\"b\\c\/\u00e9\ud83d\ude00\n","flags":[true,false,null,{}]}}})";

bool ours(const std::string& text) {
  Reader reader(text);
  auto skipped = reader.skip_value();
  const bool skip_ok = skipped && reader.finish();
  EXPECT_EQ(skip_ok, parse(text).has_value()) << text;
  return skip_ok;
}

TEST(JsonSyntaxOracle, AgreesOnSingleChanges) {
  const std::string alphabet = "{}[]\":,.-+eE0123456789 \t\nabfnrtu\\/xl";
  std::mt19937 random(20261218);
  std::size_t refused = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    std::string text(k_seed);
    const std::size_t changes = 1 + random() % 2;
    for (std::size_t c = 0; c < changes; ++c) {
      const std::size_t at = random() % text.size();
      const char ch = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text[at] = ch;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), ch);
          break;
        default:
          text.erase(at, 1);
          break;
      }
    }
    const bool accepted = ours(text);
    refused += accepted ? 0 : 1;
    EXPECT_EQ(accepted, nlohmann::json::accept(text)) << text;
  }
  EXPECT_GT(refused, 1000u);  // the changes do exercise refusals
}

}  // namespace
}  // namespace ov::doc::json
