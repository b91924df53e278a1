// Exports small fixture documents, native and evaluated, into this test's build folder
// ("export_fixtures/<document>-<mode>/": "model.stl" and the exchange package in "exchange/"),
// where they stay for inspection, and checks that every file the outputs name is there and whole.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ov-api/staging.hpp"
#include "ov-production/files/exchange_package.hpp"
#include "ov-production/files/finished_stl.hpp"
#include "../../ov-session/tests/object_fixtures.hpp"

namespace ov::production {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

jcd::Facet named(jcd::Facet facet, std::string_view name) {
  facet.header.name.assign(name.begin(), name.end());
  return facet;
}

// A tetrahedron of edge 1 with its corner at (o, o, o).
jcd::Facet tetra_at(float o) {
  jcd::Facet facet = session::test::tetra();
  for (auto& p : facet.points) {
    p.x += o;
    p.y += o;
    p.z += o;
  }
  return facet;
}

struct FixtureDocument {
  std::string name;
  std::vector<jcd::JcdObject> objects;
};

std::vector<FixtureDocument> fixture_documents() {
  jcd::Facet cutter = tetra_at(0.5f);
  cutter.header.flags |= api::kCutterFlag;
  return {
      {"tetrahedra",
       {named(session::test::tetra(), "Gold"), named(tetra_at(3), "Silver"),
        named(session::test::tetra(true, 0x20000), "Gold")}},
      {"block-minus-tetra", {session::test::square_block(3), cutter}},
  };
}

TEST(ExportFixtures, NativeAndEvaluatedOutputsStayInTheBuildTree) {
  const auto root = std::filesystem::current_path() / "export_fixtures";
  for (const auto& document : fixture_documents()) {
    const session::DocumentEntry entry = session::test::entry_of(document.objects);
    for (const bool native : {true, false}) {
      SCOPED_TRACE(document.name + (native ? " native" : " evaluated"));
      const auto folder = root / (document.name + (native ? "-native" : "-evaluated"));
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      auto job = native ? ProductionJob::prepare_native(entry, RootSelection::All)
                        : ProductionJob::prepare_grid(entry, RootSelection::All);
      ASSERT_TRUE(job) << job.error().message();

      auto stl = export_finished_stl(*job, {folder / "model.stl", true}, session::ProgressHandle{});
      ASSERT_TRUE(stl) << stl.error().message();
      EXPECT_GT(stl->triangles, 0u);
      EXPECT_EQ(std::filesystem::file_size(folder / "model.stl"), stl->bytes);

      const auto exchange = folder / "exchange";
      auto package = export_exchange_package(*job, {exchange / "mesh.stl", true},
                                             session::ProgressHandle{}, std::nullopt, exchange);
      ASSERT_TRUE(package) << package.error().message();
      EXPECT_EQ(package->container.sha256, stl->sha256);
      const auto bundle = nlohmann::json::parse(read_text(exchange / "bundle.json"));
      EXPECT_EQ(bundle["mode"], native ? "native" : "evaluated");
      EXPECT_EQ(bundle["aggregate_stl"]["bytes"],
                std::filesystem::file_size(exchange / "mesh.stl"));
      ASSERT_FALSE(bundle["objects"].empty());
      for (const auto& record : bundle["objects"]) {
        EXPECT_TRUE(std::filesystem::exists(exchange / record["mesh"].get<std::string>()));
        EXPECT_EQ(record.contains("render_mesh"), !native);
        if (record.contains("render_mesh")) {
          EXPECT_TRUE(
              std::filesystem::exists(exchange / record["render_mesh"]["path"].get<std::string>()));
        }
      }
    }
  }
}

}  // namespace
}  // namespace ov::production
