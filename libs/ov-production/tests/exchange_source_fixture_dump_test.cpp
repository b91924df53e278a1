// Writes the manifests of a few fixture documents into the build tree
// (exchange-source-fixtures/NAME.json beside this test's binary), so that a reviewer can read
// what the exporter hands on, and checks that every text reads back as the same tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "exchange_source_fixtures.hpp"
#include "ov-production/exchange_source/json_text.hpp"
#include "ov-production/exchange_source/manifest.hpp"

namespace ov::production::exchange_source {
namespace {

using test::curve_of;
using session::test::entry_of;
using session::test::group_of;
using test::surface_of;

// Each document shows a different outcome: plain curves, a Group of subtype 4 with its operands, a
// Mesh that drags its whole root into the fallback, B-rep recipes and references.
std::vector<std::pair<std::string, session::DocumentEntry>> fixtures() {
  std::vector<std::pair<std::string, session::DocumentEntry>> out;
  out.emplace_back("curves", entry_of({curve_of(5), curve_of(5, 8), curve_of(4, 0, 0, 0, 1)}));
  out.emplace_back("subtraction-group",
                   entry_of({group_of({surface_of(4, 4), surface_of(4, 4), surface_of(4, 4)}, 4)}));
  out.emplace_back(
      "whole-root-fallback",
      entry_of({group_of({curve_of(3), surface_of(4, 4), session::test::tetra()}), curve_of(3)}));
  // The axes are mere carriers: attach_brep writes a recipe into each one's extension, and the
  // geometry comes from there.
  session::DocumentEntry brep = entry_of({session::test::axis(), session::test::axis()});
  test::attach_brep(brep, 0, test::box());
  test::attach_brep(brep, 1, test::box_with_fifth_point());
  out.emplace_back("brep-roots", std::move(brep));
  // The library gets a single entry, so reference 0 resolves and reference 9 does not.
  session::DocumentEntry refs = entry_of({session::test::ref_to(0), session::test::ref_to(9)});
  auto library = std::make_shared<api::ReferenceLibrary>();
  library->entries.push_back({curve_of(4), ':'});
  refs.reference_library = library;
  out.emplace_back("references", std::move(refs));
  return out;
}

// The folder is a relative path, so the working directory of the test run decides where the files
// land.
TEST(ExchangeSourceFixtureDump, WritesEachManifestIntoTheBuildTree) {
  const std::filesystem::path folder = "exchange-source-fixtures";
  std::filesystem::create_directories(folder);
  for (const auto& [name, entry] : fixtures()) {
    const auto manifest = build(entry, RootSelection::All);
    ASSERT_TRUE(manifest) << name << ": " << manifest.error().message();
    const std::string text = json_text(*manifest);
    const auto file = folder / (name + ".json");
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read back. Binary mode keeps line ends unchanged for the byte comparison.
    std::ofstream(file, std::ios::binary) << text << '\n';
    std::stringstream back;
    back << std::ifstream(file, std::ios::binary).rdbuf();
    EXPECT_EQ(back.str(), text + '\n') << name;
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed, *manifest) << name;
    // The tree comparison treats 1 and 1.0 as equal, so the text is compared as well to catch a
    // number that changed between integer and float.
    EXPECT_EQ(json_text(parsed), text) << name;
  }
}

}  // namespace
}  // namespace ov::production::exchange_source
