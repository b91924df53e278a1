#include "sample-model/sample_model.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "orvacad-jcd/reader.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-session/session.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/files/finished_stl.hpp"
#include "ov-text-filter/text_filter.hpp"
#include "ov-core/hash.hpp"
#include "stl_shells.hpp"

namespace ov::sample {
namespace {

using testing::Shell;
using testing::Vec;

// The shank: the first root, or the base of that root when seats cut it.
const jcd::JcdObject& shank_of(const jcd::JcdDocument& document) {
  const jcd::JcdObject& first = document.objects->front().object;
  if (const auto* group = std::get_if<jcd::Group>(&first.kind)) return group->members.front();
  return first;
}

TEST(SampleModel, DefaultRingBytesArePinnedAndReadBack) {
  const jcd::JcdDocument document = build_sample_ring({});
  const jcd::Bytes bytes = jcd::write_jcd_document(document);
  EXPECT_EQ(core::hash::digest_hex(core::hash::sha256(bytes)),
            "0fd554e468fef97e6253bd6425375af1884eb7db9d612243c4ab10e2823e89e5");
  auto read = jcd::read_jcd_document(bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, document);
  // The shank and the bezel, each a Boolean Group with its seats; nine stones flagged as gems;
  // two letters; the hidden helper last.
  ASSERT_EQ(document.objects->size(), 14u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& group = std::get<jcd::Group>(document.objects->at(i).object.kind);
    EXPECT_EQ(group.group_kind, 4u);
    EXPECT_EQ(std::string(group.header.name.begin(), group.header.name.end()), kMetalName);
    EXPECT_EQ(group.members.front().type_id(), jcd::Block::kTypeId);
    for (std::size_t m = 1; m < group.members.size(); ++m)
      EXPECT_EQ(group.members[m].header().flags, kCutterFlag);
  }
  EXPECT_EQ(std::get<jcd::Group>(document.objects->at(0).object.kind).members.size(), 9u);
  EXPECT_EQ(std::get<jcd::Group>(document.objects->at(1).object.kind).members.size(), 2u);
  for (std::size_t i = 2; i < 11; ++i) {
    EXPECT_EQ(document.objects->at(i).object.type_id(), jcd::Ref::kTypeId);
    EXPECT_EQ(document.objects->at(i).object.header().flags, kGemFlag);
  }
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
    const auto& f = std::get<jcd::Facet>(shank_of(document).kind);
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
      EXPECT_NEAR(volume, 2 * 3.14159265 * 3.14159265 * 9.7 * 0.8 * 1.5, 2.3);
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
    session::Session session;
    EXPECT_TRUE(session.open_document(path).has_value());
    auto job = production::ProductionJob::prepare_native(*session.current_document(),
                                                         production::RootSelection::All);
    EXPECT_TRUE(job.has_value()) << job.error().message();
    return job ? job->expected_triangle_count() : 0;
  };
  const std::uint64_t three = count(with_stones);
  const std::uint64_t none = count({.stones = 0, .shank_triangles = 96});
  EXPECT_GT(none, shank_triangle_count(with_stones));  // the shank and the bezel
  EXPECT_GT(three, none);
  EXPECT_EQ((three - none) % 3, 0u);  // three equal stones; their seats stay out of it
  std::filesystem::remove_all(folder);
}

// The text filter knows both letters and nothing else of the ring: it removes exactly them.
TEST(SampleModel, TheTextFilterRemovesTheLetteringAlone) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("sample-text-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "ring.jcd";
  ASSERT_TRUE(write_sample_ring({.stones = 2, .shank_triangles = 96}, path).has_value());
  session::Session session;
  ASSERT_TRUE(session.open_document(path).has_value());
  auto native_triangles = [&] {
    auto job = production::ProductionJob::prepare_native(*session.current_document(),
                                                         production::RootSelection::All);
    return job ? job->expected_triangle_count() : 0;
  };
  const std::uint64_t with_lettering = native_triangles();
  const auto report = text_filter::classify_model_text(session, std::nullopt, "ring");
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->removed_paths, (std::vector<std::string>{"4", "5"}));
  EXPECT_TRUE(report->unresolved_paths.empty());
  // The letters leave the mesh: the count falls to that of a ring without lettering.
  ASSERT_TRUE(write_sample_ring({.stones = 2, .shank_triangles = 96, .lettering = false}, path)
                  .has_value());
  session::Session plain;
  ASSERT_TRUE(plain.open_document(path).has_value());
  auto plain_job = production::ProductionJob::prepare_native(*plain.current_document(),
                                                             production::RootSelection::All);
  ASSERT_TRUE(plain_job.has_value());
  EXPECT_EQ(native_triangles(), plain_job->expected_triangle_count());
  EXPECT_GT(with_lettering, plain_job->expected_triangle_count());
  std::filesystem::remove_all(folder);
}

// ---- the default ring's geometry, measured on its exported STL ----

// The roots of a document, exported to STL in one mode and read back as shells.
class Exporter {
 public:
  Exporter()
      : folder_(std::filesystem::temp_directory_path() /
                ("sample-geometry-test-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
  }
  ~Exporter() { std::filesystem::remove_all(folder_); }

  // Native: the saved tessellation; evaluated: the Booleans evaluated on the grid. With
  // `remove_text` the text filter runs first, as the batch export does for mesh formats.
  std::vector<Shell> shells(std::vector<jcd::JcdObject> roots, bool evaluated,
                            bool remove_text = false) {
    jcd::JcdDocument document;
    document.objects.emplace();
    for (auto& root : roots) document.objects->push_back({std::move(root), jcd::kMarkerColon});
    document.terminator = jcd::kTerminatorHash;
    const auto path = folder_ / "ring.jcd";
    const jcd::Bytes bytes = jcd::write_jcd_document(document);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    session::Session session;
    EXPECT_TRUE(session.open_document(path).has_value());
    if (remove_text) {
      EXPECT_TRUE(text_filter::classify_model_text(session, std::nullopt, "ring").has_value());
    }
    auto job = evaluated ? production::ProductionJob::prepare_grid(*session.current_document(),
                                                                   production::RootSelection::All)
                         : production::ProductionJob::prepare_native(
                               *session.current_document(), production::RootSelection::All);
    EXPECT_TRUE(job.has_value()) << job.error().message();
    if (!job) return {};
    const auto stl = folder_ / "ring.stl";
    auto written = production::export_finished_stl_unobserved(*job, {stl, true});
    EXPECT_TRUE(written.has_value()) << written.error().message();
    return testing::split_shells(testing::read_stl(stl));
  }

 private:
  std::filesystem::path folder_;
};

// The default ring taken apart: the two metal Groups, their bases, their seats, the stones and
// the letters.
struct RingParts {
  std::vector<jcd::JcdObject> all, metal, bases, seats, stones, letters;
};

RingParts ring_parts() {
  RingParts p;
  const jcd::JcdDocument ring = build_sample_ring({});
  for (const jcd::JcdEntry& e : *ring.objects) {
    p.all.push_back(e.object);
    if (const auto* group = std::get_if<jcd::Group>(&e.object.kind)) {
      p.metal.push_back(e.object);
      p.bases.push_back(group->members.front());
      for (std::size_t m = 1; m < group->members.size(); ++m) p.seats.push_back(group->members[m]);
    } else if (e.object.type_id() == jcd::Ref::kTypeId) {
      p.stones.push_back(e.object);
    } else if (e.object.type_id() == jcd::Block::kTypeId) {
      p.letters.push_back(e.object);
    }
  }
  return p;
}

std::vector<jcd::JcdObject> without(const std::vector<jcd::JcdObject>& objects,
                                    const std::vector<jcd::JcdObject>& left_out) {
  std::vector<jcd::JcdObject> out;
  for (const auto& o : objects)
    if (std::find(left_out.begin(), left_out.end(), o) == left_out.end()) out.push_back(o);
  return out;
}

// Every shell of both mesh outputs encloses a positive volume, and the text filter takes the
// lettering out of both: what is left equals the ring exported without its letters.
TEST(SampleGeometry, MeshOutputsHaveOutwardShellsAndNoLettering) {
  Exporter exporter;
  const RingParts p = ring_parts();
  ASSERT_EQ(p.letters.size(), 2u);
  for (const bool evaluated : {false, true}) {
    const auto filtered = exporter.shells(p.all, evaluated, true);
    const auto plain = exporter.shells(without(p.all, p.letters), evaluated);
    const auto lettered = exporter.shells(p.all, evaluated);
    ASSERT_FALSE(filtered.empty());
    for (const Shell& s : filtered) EXPECT_GT(testing::volume(s), 0.1) << "evaluated " << evaluated;
    for (const Shell& s : lettered) EXPECT_GT(testing::volume(s), 0.0) << "evaluated " << evaluated;
    EXPECT_EQ(filtered.size(), plain.size());
    EXPECT_DOUBLE_EQ(testing::total_volume(filtered), testing::total_volume(plain));
    EXPECT_GT(testing::total_volume(lettered), testing::total_volume(plain));
  }
}

// The bezel stands on the band: some of its corners lie inside the band (it reaches into the
// band's top), most lie outside, and it rises well above the band.
TEST(SampleGeometry, BezelStandsOnTheShank) {
  Exporter exporter;
  const RingParts p = ring_parts();
  const auto parts = exporter.shells(p.bases, false);
  ASSERT_EQ(parts.size(), 2u);
  const bool first_is_band =
      parts[0].high[0] - parts[0].low[0] > parts[1].high[0] - parts[1].low[0];
  const Shell& band = parts[first_is_band ? 0 : 1];
  const Shell& bezel = parts[first_is_band ? 1 : 0];
  EXPECT_LT(bezel.low[2], band.high[2]);
  EXPECT_GT(bezel.low[2], band.high[2] - 0.5);
  EXPECT_GT(bezel.high[2], band.high[2] + 1.5);
  std::set<Vec> corners;
  for (const auto& t : bezel.triangles) corners.insert(t.begin(), t.end());
  const auto inside = std::count_if(corners.begin(), corners.end(), [&](const Vec& v) {
    return testing::winding_number(band, v) > 0.5;
  });
  EXPECT_GT(inside, 0);
  EXPECT_LT(static_cast<std::size_t>(inside), corners.size() / 4);
}

// Each seat takes metal away in the evaluated STL, and all of them together take exactly what
// the evaluated ring lacks against its uncut metal: each seat's share is its own volume less
// its part outside the metal (the seat cut by the metal), all measured on exported STLs.
TEST(SampleGeometry, EverySeatIsCutInTheEvaluatedStl) {
  Exporter exporter;
  const RingParts p = ring_parts();
  ASSERT_EQ(p.seats.size(), 9u);
  const double uncut = testing::total_volume(exporter.shells(p.bases, true));
  const double cut = testing::total_volume(exporter.shells(p.metal, true));
  double removed = 0;
  for (jcd::JcdObject seat : p.seats) {
    seat.header().flags = 0;
    const double whole = testing::total_volume(exporter.shells({seat}, false));
    jcd::Group outside;
    outside.header = seat.header();
    outside.aux_matrix = std::get<jcd::Group>(p.metal.front().kind).aux_matrix;
    outside.group_kind = 4;
    outside.members.push_back(seat);
    for (const auto& base : p.bases) outside.members.push_back(base);
    const double above = testing::total_volume(exporter.shells({jcd::JcdObject(outside)}, true));
    EXPECT_GT(whole - above, 0.2) << "a seat that cuts no metal";
    removed += whole - above;
  }
  EXPECT_NEAR(uncut - cut, removed, 0.01);
}

// Every stone touches the metal it is set in: some vertex of the evaluated metal lies on or
// within the stone (a seat's rim against the pavilion).
TEST(SampleGeometry, EveryStoneTouchesMetal) {
  Exporter exporter;
  const RingParts p = ring_parts();
  const auto stones = exporter.shells(p.stones, false);
  ASSERT_EQ(stones.size(), 9u);
  std::vector<Vec> metal;
  for (const Shell& s : exporter.shells(p.metal, true))
    for (const auto& t : s.triangles) metal.insert(metal.end(), t.begin(), t.end());
  for (const Shell& stone : stones) {
    double nearest = std::numeric_limits<double>::infinity();
    for (const Vec& v : metal) {
      bool near_box = true;
      for (int k = 0; k < 3; ++k)
        near_box = near_box && v[k] > stone.low[k] - 0.01 && v[k] < stone.high[k] + 0.01;
      if (near_box) nearest = std::min(nearest, testing::convex_excess(stone, v));
    }
    EXPECT_LT(nearest, 0.005) << "a stone at x " << stone.low[0] << " touches no metal";
  }
}

}  // namespace
}  // namespace ov::sample
