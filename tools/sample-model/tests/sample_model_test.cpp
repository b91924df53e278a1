#include "sample-model/sample_model.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <map>
#include <utility>

#include "orvacad-jcd/reader.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-app/session.hpp"
#include "ov-app/storage/production_export.hpp"
#include "ov-app/text_filter.hpp"
#include "ov-core/hash.hpp"

namespace ov::sample {
namespace {

const jcd::Facet& shank_of(const jcd::JcdDocument& document) {
  return std::get<jcd::Facet>(document.objects->front().object.kind);
}

TEST(SampleModel, DefaultRingBytesArePinnedAndReadBack) {
  const jcd::JcdDocument document = build_sample_ring({});
  const jcd::Bytes bytes = jcd::write_jcd_document(document);
  EXPECT_EQ(core::hash::digest_hex(core::hash::sha256(bytes)),
            "b9b2371cd2cd9367afce8255ad0c1d48e7ffd0eb5fddbfa86453219b5f79ccb7");
  auto read = jcd::read_jcd_document(bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, document);
  // Shank, bezel, nine stones, two letters, the hidden helper last.
  ASSERT_EQ(document.objects->size(), 14u);
  EXPECT_EQ(document.objects->at(1).object.type_id(), jcd::Block::kTypeId);
  for (std::size_t i = 2; i < 11; ++i)
    EXPECT_EQ(document.objects->at(i).object.type_id(), jcd::Ref::kTypeId);
  for (std::size_t i = 11; i < 13; ++i)
    EXPECT_EQ(document.objects->at(i).object.type_id(), jcd::Block::kTypeId);
  EXPECT_EQ(document.objects->back().object.header().state & 0xFFFFu, 2u);
}

// Every edge is used once in each direction (closed, consistently wound) and the signed volume
// is positive (faces outward), at both tube resolutions.
TEST(SampleModel, ShankIsAClosedOutwardMesh) {
  for (const std::uint64_t asked : {96ull, 100'001ull}) {
    const SampleOptions options{.stones = 0, .shank_triangles = asked};
    const jcd::JcdDocument document = build_sample_ring(options);
    const jcd::Facet& f = shank_of(document);
    ASSERT_EQ(f.polygon_sizes.size(), shank_triangle_count(options));
    EXPECT_GE(shank_triangle_count(options), asked);
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    double volume = 0;
    for (std::size_t t = 0; t < f.polygon_sizes.size(); ++t) {
      const std::uint32_t* c = &f.polygon_indices[3 * t];
      for (int k = 0; k < 3; ++k) ++edges[{c[k], c[(k + 1) % 3]}];
      const auto& a = f.points[c[0]];
      const auto& b = f.points[c[1]];
      const auto& d = f.points[c[2]];
      volume += (double{a.x} * (double{b.y} * d.z - double{b.z} * d.y) -
                 double{a.y} * (double{b.x} * d.z - double{b.z} * d.x) +
                 double{a.z} * (double{b.x} * d.y - double{b.y} * d.x)) /
                6;
    }
    for (const auto& [edge, uses] : edges) {
      ASSERT_EQ(uses, 1);
      ASSERT_EQ(edges.count({edge.second, edge.first}), 1u);
    }
    EXPECT_GT(volume, 0);
    // A torus of elliptic section holds 2π² R a b; the fine one comes within 1%.
    if (asked > 100'000) {
      EXPECT_NEAR(volume, 2 * 3.14159265 * 3.14159265 * 9.5 * 1.0 * 1.5, 3.0);
    }
  }
}

TEST(SampleModel, OptionsOutsideTheirRangesAreRefused) {
  const std::pair<SampleOptions, const char*> cases[] = {
      {{.stones = 100'001, .shank_triangles = 8192}, "--stones 须在 0..100000"},
      {{.stones = 1, .shank_triangles = 95}, "--shank-triangles 须在 96..20000000"},
      {{.stones = 1, .shank_triangles = 20'000'001}, "--shank-triangles 须在 96..20000000"},
  };
  for (const auto& [options, message] : cases) EXPECT_EQ(options_problem(options), message);
  EXPECT_EQ(options_problem({.stones = 0, .shank_triangles = 96}), std::nullopt);
}

// The written file opens in a session, and its native export counts the shank and the stones
// but not the hidden helper.
TEST(SampleModel, WrittenRingOpensAndExportsItsVisibleParts) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("sample-model-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "ring.jcd";
  const SampleOptions with_stones{.stones = 3, .shank_triangles = 96};
  ASSERT_TRUE(write_sample_ring(with_stones, path).has_value());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  auto count = [&](const SampleOptions& options) -> std::uint64_t {
    EXPECT_TRUE(write_sample_ring(options, path).has_value());
    app::Session session;
    EXPECT_TRUE(session.open_document(path).has_value());
    auto job = app::ProductionJob::prepare_native(*session.current_document(), false);
    EXPECT_TRUE(job.has_value()) << job.error().message();
    return job ? job->expected_triangle_count() : 0;
  };
  const std::uint64_t three = count(with_stones);
  const std::uint64_t none = count({.stones = 0, .shank_triangles = 96});
  EXPECT_GT(none, shank_triangle_count(with_stones));  // the shank and the bezel
  EXPECT_GT(three, none);
  EXPECT_EQ((three - none) % 3, 0u);  // three equal stones
  std::filesystem::remove_all(folder);
}

// The text filter knows both letters and nothing else of the ring: it removes exactly them.
TEST(SampleModel, TheTextFilterRemovesTheLetteringAlone) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("sample-text-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "ring.jcd";
  ASSERT_TRUE(write_sample_ring({.stones = 2, .shank_triangles = 96}, path).has_value());
  app::Session session;
  ASSERT_TRUE(session.open_document(path).has_value());
  auto native_triangles = [&] {
    auto job = app::ProductionJob::prepare_native(*session.current_document(), false);
    return job ? job->expected_triangle_count() : 0;
  };
  const std::uint64_t with_lettering = native_triangles();
  const auto report = app::text_filter::classify_model_text(session, std::nullopt, "ring");
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->removed_paths, (std::vector<std::string>{"4", "5"}));
  EXPECT_TRUE(report->unresolved_paths.empty());
  // The letters leave the mesh: the count falls to that of a ring without lettering.
  ASSERT_TRUE(write_sample_ring({.stones = 2, .shank_triangles = 96, .lettering = false}, path)
                  .has_value());
  app::Session plain;
  ASSERT_TRUE(plain.open_document(path).has_value());
  auto plain_job = app::ProductionJob::prepare_native(*plain.current_document(), false);
  ASSERT_TRUE(plain_job.has_value());
  EXPECT_EQ(native_triangles(), plain_job->expected_triangle_count());
  EXPECT_GT(with_lettering, plain_job->expected_triangle_count());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ov::sample
