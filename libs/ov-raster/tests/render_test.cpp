/*
 * Renders small scenes on the CPU and compares chosen pixels with values worked out by hand. Most
 * tests go from a setup through prepare_scene to render_image; those that need a band, a cancel
 * flag, a depth buffer or their own coordinator fill in a request themselves. A few call the
 * chunking, thread count and background row functions directly. Tests that set environment
 * variables run their body under EXPECT_ISOLATED and return the mismatches as text.
 */
#include "ov-raster/render/render.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "isolated.hpp"
#include "ov-raster/cpu_image_pool.hpp"
#include "ov-raster/raster_pool.hpp"
#include "ov-resources/coordinator.hpp"
#include "render_fixture.hpp"

namespace ov::raster {
namespace {

using test::box;
using test::pixel_at;
using test::prepare_scene;
using test::quad;
using test::render_image;
using test::SceneSetup;

constexpr std::array<int, 3> kGrey{200, 200, 200};
// The default diffuse colour at full light, rounded: 0.25, 0.68 and 0.85 times 255 are 63.75,
// 173.4 and 216.75.
constexpr std::array<int, 3> kLitDefault{64, 173, 217};  // blue, green, red

// An octagonal prism around the z axis through (cx, cy), from z0 to z1.
test::Facet prism(float cx, float cy, float r, float z0, float z1) {
  // Points are stored in pairs, so 2 * k is the corner of side k at z0 and 2 * k + 1 the one above
  // it at z1.
  test::Facet f;
  constexpr int kSides = 8;
  for (int k = 0; k < kSides; ++k) {
    const double a = 2 * 3.14159265358979 * k / kSides;
    const auto x = static_cast<float>(cx + r * std::cos(a));
    const auto y = static_cast<float>(cy + r * std::sin(a));
    f.points.push_back({x, y, z0});
    f.points.push_back({x, y, z1});
  }
  for (std::uint32_t k = 0; k < kSides; ++k) {
    // Closes the ring: side 7 joins corner 7 to corner 0 with the indices 14, 0, 1, 15.
    const std::uint32_t n = (k + 1) % kSides;
    f.sizes.push_back(4);
    f.indices.insert(f.indices.end(), {2 * k, 2 * n, 2 * n + 1, 2 * k + 1});
  }
  f.sizes.push_back(kSides);
  // Runs backwards so that the cap at z0 faces away from the one at z1. The test before the
  // decrement lets the unsigned counter stop after 0.
  for (std::uint32_t k = kSides; k-- > 0;) f.indices.push_back(2 * k);
  f.sizes.push_back(kSides);
  for (std::uint32_t k = 0; k < kSides; ++k) f.indices.push_back(2 * k + 1);
  return f;
}

TEST(Render, CubeFacingTheViewerOverTheBackground) {
  SceneSetup setup;
  setup.facets = {box(16, 16, -10, 48, 48, 10)};
  // A tree of one leaf has to give the same pixels as no tree at all, for a closed body.
  for (const bool with_tree : {false, true}) {
    if (with_tree) setup.tree = {RenderNode::leaf(0)};
    const auto s = prepare_scene(setup);
    const auto image = render_image(s);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(pixel_at(image, 64, 32, 32), kLitDefault) << with_tree;
    EXPECT_EQ(pixel_at(image, 64, 2, 2), kGrey) << with_tree;
  }
}

TEST(Render, VertexColourShadingFloorsTheInterpolatedColour) {
  SceneSetup setup;
  // Rounding would fail here: blue is 0.25 x 0.57735 x 255 = 36.8, expected as 36.
  setup.shading_mode = 0;
  setup.facets = {box(16, 16, -10, 48, 48, 10)};
  for (const bool with_tree : {false, true}) {
    if (with_tree) setup.tree = {RenderNode::leaf(0)};
    const auto image = render_image(prepare_scene(setup));
    ASSERT_FALSE(image.empty());
    // The smooth corner normals (±1, ±1, 1) / √3 light every corner by 0.57735:
    // floor(0.25 x 0.57735 x 255), floor(0.68 x ...), floor(0.85 x ...).
    EXPECT_EQ(pixel_at(image, 64, 32, 32), (std::array<int, 3>{36, 100, 125})) << with_tree;
    EXPECT_EQ(pixel_at(image, 64, 2, 2), kGrey) << with_tree;
  }
}

// Vertices at rows near +-1.8e21 (finite floats) saturate the first row of their edges to the
// smallest i32: the edge walks from there to each image row must not cost one addition per row
// in between (one 8 x 6 image took billions of them per edge and never finished). A box reaching
// that far up and down renders at once in both shading modes, with and without a tree, drawn
// over its columns only.
TEST(Render, VerticesFarOffTheImageCostNoMoreThanNearOnes) {
  for (const std::uint32_t mode : {0u, 1u}) {
    for (const bool with_tree : {false, true}) {
      SceneSetup setup;
      setup.width = 8;
      setup.height = 6;
      setup.shading_mode = mode;
      if (with_tree) setup.tree = {RenderNode::leaf(0)};
      // Only the rows are extreme. The columns run from 1 to 6, so columns 0 and 7 must stay
      // background and column 3 must be covered in all six rows.
      setup.facets = {box(1, -1.79856e21f, -2, 6, 1.79856e21f, 2)};
      const auto image = render_image(prepare_scene(setup));
      ASSERT_FALSE(image.empty()) << mode << with_tree;
      for (std::uint32_t y = 0; y < 6; ++y) {
        EXPECT_EQ(pixel_at(image, 8, 0, y), kGrey) << mode << with_tree << y;
        EXPECT_NE(pixel_at(image, 8, 3, y), kGrey) << mode << with_tree << y;
        EXPECT_EQ(pixel_at(image, 8, 7, y), kGrey) << mode << with_tree << y;
      }
    }
  }
}

TEST(Render, OpenSurfaceUnderATreeIsInvisible) {
  SceneSetup setup;
  setup.facets = {quad(16, 16, 48, 48, 0)};
  EXPECT_EQ(pixel_at(render_image(prepare_scene(setup)), 64, 32, 32), kLitDefault);
  // Under a tree, facets count as solids. A single quad is entered but never left, so it encloses
  // nothing and the background shows, although the same quad was drawn without the tree.
  setup.tree = {RenderNode::leaf(0)};
  EXPECT_EQ(pixel_at(render_image(prepare_scene(setup)), 64, 32, 32), kGrey);
}

TEST(Render, CubeMinusThroughCylinderShowsTheBackgroundThroughTheHole) {
  SceneSetup setup;
  // The prism runs from z -20 to 20, past both faces of the box at -10 and 10, so the cut goes
  // right through. Pixel (12, 12) is inside the box but well outside the hole's radius of 8.
  setup.facets = {box(8, 8, -10, 56, 56, 10), prism(32, 32, 8, -20, 20)};
  // The 2 is the number of children. Their order matters for a difference: the first leaf, the
  // box, is kept and the second is taken away.
  setup.tree = {RenderNode{RenderNode::kContainer, RenderNode::kDifference, -1, 2},
                RenderNode::leaf(0), RenderNode::leaf(1)};
  const auto image = render_image(prepare_scene(setup));
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(pixel_at(image, 64, 32, 32), kGrey);
  EXPECT_EQ(pixel_at(image, 64, 12, 12), kLitDefault);
  // A union shows the cylinder's cap over the hole instead.
  setup.tree[0].mode = RenderNode::kUnion;
  EXPECT_NE(pixel_at(render_image(prepare_scene(setup)), 64, 32, 32), kGrey);
}

TEST(Render, ImagesDoNotDependOnTheThreadCount) {
  EXPECT_ISOLATED([] {
    ::setenv("OV_KELVO_RASTER_THREADS", "16", 1);
    SceneSetup setup;
    setup.width = 96;
    setup.height = 80;
    setup.facets = {box(8, 8, -10, 70, 70, 10), prism(40, 40, 12, -20, 20),
                    box(50, 30, -5, 90, 78, 30)};
    // Nodes are listed parent first, and a container counts direct children only: the root's two
    // are the difference, which owns leaves 0 and 1, and leaf 2.
    setup.tree = {RenderNode{RenderNode::kContainer, RenderNode::kUnion, -1, 2},
                  RenderNode{RenderNode::kContainer, RenderNode::kDifference, -1, 2},
                  RenderNode::leaf(0), RenderNode::leaf(1), RenderNode::leaf(2)};
    const auto s = prepare_scene(setup);
    // The single-threaded image is the reference for the other runs, so an empty one ends the test
    // at once; otherwise two failed renders would compare as equal.
    const auto one = render_image(s, 1);
    std::string failure;
    if (one.empty()) return std::string("render failed");
    for (const std::uint64_t threads : {4u, 16u})
      if (render_image(s, threads) != one) failure += fmt::format("{} threads differ; ", threads);
    // A refused admission runs every chunk on the caller with the same result.
    resources::Coordinator coordinator(resources::make_local_store(), resources::machine_probe());
    const auto hog = coordinator.admit_workers(1u << 20, false);
    std::vector<std::uint8_t> image;
    // Built by hand because render_image has no way to pass a coordinator.
    const RenderRequest rq = test::request_for(s, image, 0, 80);
    if (!render_snapshot_threads(rq, 8, &coordinator) || image != one)
      failure += "inline chunks differ; ";
    coordinator.release_workers(hog);
    return failure;
  });
}

TEST(Render, ChunksAndThreadCounts) {
  // The expected lists fit a chunk height of the rows divided by the smaller of the two counts,
  // rounded up: 10 rows over 4 give 3, and the last chunk takes the 1 left over. A count of 0 acts
  // as 1, so the rows stay in one piece.
  EXPECT_EQ(row_chunks(10, 4, 8), (std::vector<std::uint32_t>{3, 3, 3, 1}));
  EXPECT_EQ(row_chunks(10, 4, 0), (std::vector<std::uint32_t>{10}));
  EXPECT_EQ(row_chunks(1, 16, 8), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(row_chunks(64, 1, 8), (std::vector<std::uint32_t>{64}));
  EXPECT_EQ(row_chunks(64, 16, 2), (std::vector<std::uint32_t>{32, 32}));
  EXPECT_TRUE(row_chunks(0, 4, 8).empty());
  // Fewer than 64 rows stay on one thread, and so does any height when the second argument is
  // false.
  EXPECT_EQ(raster_thread_count(63, true), 1u);
  EXPECT_EQ(raster_thread_count(4096, false), 1u);
  // Only a lower bound, since the actual count depends on the machine and the environment.
  EXPECT_GE(raster_thread_count(64, true), 1u);
}

TEST(Render, ThreadBudgetFromTheEnvironment) {
  EXPECT_ISOLATED([] {
    std::string failure;
    // The limit an unusable value falls back to is the one with no value set: a value the
    // caller's environment sets must not become it.
    ::unsetenv("OV_KELVO_RASTER_THREADS");
    const std::uint64_t limit = raster_thread_count(1u << 20, true);
    // A plus sign is accepted and 0 is raised to 1. A trailing space, a minus sign and a number
    // beyond 64 bits count as unusable and give the limit, not a partly read value.
    for (const auto& [value, want] : std::vector<std::pair<const char*, std::uint64_t>>{
             {"+4", 4}, {"0", 1}, {"4 ", limit}, {"-4", limit}, {"99999999999999999999", limit}}) {
      ::setenv("OV_KELVO_RASTER_THREADS", value, 1);
      const std::uint64_t got = raster_thread_count(1u << 20, true);
      // The wanted count is capped by the processors: on a machine with two, "+4" must give 2.
      const std::uint64_t expected =
          std::min<std::uint64_t>(want, std::thread::hardware_concurrency());
      if (got != expected) failure += fmt::format("'{}' gave {}; ", value, got);
    }
    return failure;
  });
}

TEST(Render, EmptyBandAndCancellation) {
  SceneSetup setup;
  setup.facets = {box(16, 16, -10, 48, 48, 10)};
  const auto s = prepare_scene(setup);
  std::vector<std::uint8_t> image;
  // Start equals end, so the output holds no bytes, and having nothing to draw counts as success.
  RenderRequest rq = test::request_for(s, image, 5, 5);
  EXPECT_TRUE(render_snapshot_threads(rq, 4));
  rq = test::request_for(s, image, 0, 64);
  core::CancelFlag cancel;
  // Set before the render starts, so false is due even on one thread; the caller must not use the
  // image then.
  cancel.cancel();
  rq.cancel = &cancel;
  EXPECT_FALSE(render_snapshot_threads(rq, 1));
}

TEST(Render, DepthTiesAndTheDepthTestFlag) {
  // Two quads at the same depth: the one added first wins (red vs. blue diffuse).
  SceneSetup setup;
  setup.facets = {quad(16, 16, 48, 48, 5), quad(16, 16, 48, 48, 5)};
  auto red = test::default_material();
  // Without ambient light and with one diffuse channel at 1, each quad gives 255 in a single byte,
  // red in the last and blue in the first.
  red.ambient = {0, 0, 0};
  red.diffuse = {1, 0, 0};
  auto blue = red;
  blue.diffuse = {0, 0, 1};
  setup.materials = {red, blue};
  EXPECT_EQ(pixel_at(render_image(prepare_scene(setup)), 64, 32, 32),
            (std::array<int, 3>{0, 0, 255}));
  setup.materials = {blue, red};
  EXPECT_EQ(pixel_at(render_image(prepare_scene(setup)), 64, 32, 32),
            (std::array<int, 3>{255, 0, 0}));

  // With the depth test flag, a depth buffer already holding the seen depth keeps the pixel.
  setup.depth_test = true;
  const auto s = prepare_scene(setup);
  std::vector<std::uint8_t> image;
  // A band of one row, so image row 32 is found at y 0 of the buffer.
  RenderRequest rq = test::request_for(s, image, 32, 33);
  // One depth for each of the 64 columns, equal to the depth of the quads. Equal is not nearer, so
  // the quads lose everywhere in the row.
  std::vector<float> depth(64, 5.0f);
  ASSERT_TRUE(render_row_job(rq, 32, 33, 32, image, depth));
  // Grey and not the zeros the buffer started with: the row job paints the background even where
  // the objects lose.
  EXPECT_EQ(pixel_at(image, 64, 32, 0), kGrey);
  // Now 5 is nearer than 4.5, so the first quad is drawn and its depth is written back, as the
  // last check shows.
  std::fill(depth.begin(), depth.end(), 4.5f);
  ASSERT_TRUE(render_row_job(rq, 32, 33, 32, image, depth));
  EXPECT_EQ(pixel_at(image, 64, 32, 0), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(depth[32], 5.0f);
}

TEST(Render, DepthTiesBetweenFacingsKeepTheFirstAddedWithAndWithoutTheDepthTestFlag) {
  // Quads wound either way at equal or near depths: the first added keeps a tie, a strictly
  // nearer one wins, whichever way each faces the viewer.
  const auto reversed = [](test::Facet f) {
    // Reversing the whole index list flips the winding because the facet has one polygon; with
    // several, the corners would move between them.
    std::reverse(f.indices.begin(), f.indices.end());
    return f;
  };
  auto red = test::default_material();
  red.ambient = {0, 0, 0};
  red.diffuse = {1, 0, 0};
  auto blue = red;
  blue.diffuse = {0, 0, 1};
  const std::array<int, 3> kRed{0, 0, 255};
  const std::array<int, 3> kBlue{255, 0, 0};
  for (const bool depth_test : {false, true}) {
    for (const bool away_first : {false, true}) {
      SceneSetup setup;
      setup.depth_test = depth_test;
      const test::Facet near = quad(8, 8, 56, 56, 5);
      // Exactly one of the two faces away in either case. Materials go by position, so the first
      // added is red whichever way it faces.
      setup.facets = {away_first ? reversed(near) : near, away_first ? near : reversed(near)};
      setup.materials = {red, blue};
      const auto tie = render_image(prepare_scene(setup));
      EXPECT_EQ(pixel_at(tie, 64, 32, 32), kRed) << depth_test << away_first;
      EXPECT_EQ(pixel_at(tie, 64, 9, 50), kRed) << depth_test << away_first;
      // The second, reversed or not, a little nearer over part of the first.
      const test::Facet nearer = quad(20, 8, 40, 56, 5.001f);
      // Replaces the second quad, keeping the way it faces, with one at 5.001 over columns 20 to
      // 40. Column 30 must turn blue, while 10 and 50 stay red.
      setup.facets[1] = away_first ? nearer : reversed(nearer);
      const auto over = render_image(prepare_scene(setup));
      EXPECT_EQ(pixel_at(over, 64, 30, 32), kBlue) << depth_test << away_first;
      EXPECT_EQ(pixel_at(over, 64, 10, 32), kRed) << depth_test << away_first;
      EXPECT_EQ(pixel_at(over, 64, 50, 32), kRed) << depth_test << away_first;
    }
  }
}

TEST(Render, BackgroundPictureMapping) {
  // A 2 x 2 picture stretched so that output row 8 maps exactly to its last row.
  const std::vector<std::uint8_t> pixels = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  RasterBackground bg;
  // Byte offsets of the picture's rows: two pixels of three bytes put the second row at 6.
  bg.row_offsets = std::vector<std::uint64_t>{0, 6};
  bg.pixels = pixels;
  bg.width = 2;
  bg.height = 2;
  bg.x_scale = 0.5f;
  bg.y_scale = 0.125f;
  const std::uint8_t colour[3] = {9, 8, 7};
  std::vector<std::uint8_t> row(3 * 4);
  fill_background_row(bg, colour, 8, 4, row.data());
  // Columns 0..3 map to 0, 0.5, 1, 1.5: rounds to 0, 1, 1, outside.
  EXPECT_EQ(row, (std::vector<std::uint8_t>{3, 3, 3, 4, 4, 4, 4, 4, 4, 9, 8, 7}));
  // Row 9 maps to 1.125, which would still round to 1, so the range has to be tested on the value
  // before rounding.
  fill_background_row(bg, colour, 9, 4, row.data());  // beyond the last row
  EXPECT_EQ(row[0], 9);
  // Comparisons with NaN are false, so the range test has to treat a position it cannot place as
  // outside; the plain colour is expected.
  bg.x_offset = std::nanf("");
  fill_background_row(bg, colour, 0, 1, row.data());
  EXPECT_EQ(row[0], 9);
}

TEST(Render, PlainBackgroundFillsEveryPixelAndNothingPast) {
  const RasterBackground none;
  const std::uint8_t colour[3] = {9, 8, 7};
  for (const std::uint32_t width : {0u, 1u, 2u, 3u, 5u, 64u, 4097u}) {
    // Three zero bytes beyond the row act as a guard. With width 0 they are the whole buffer and
    // must stay untouched.
    std::vector<std::uint8_t> row(3 * std::size_t{width} + 3, 0);
    fill_background_row(none, colour, 0, width, row.data());
    for (std::size_t k = 0; k < width; ++k)
      EXPECT_EQ((std::array<int, 3>{row[3 * k], row[3 * k + 1], row[3 * k + 2]}),
                (std::array<int, 3>{9, 8, 7}))
          << width << " " << k;
    EXPECT_EQ((std::array<int, 3>{row[3 * width], row[3 * width + 1], row[3 * width + 2]}),
              (std::array<int, 3>{0, 0, 0}))
        << width;
  }
}

// Runs `body` with standard error going into a file and returns what was written.
template <class Body>
std::string captured_stderr(Body&& body) {
  std::FILE* file = std::tmpfile();
  // The redirection works on descriptor 2 itself, so it also catches output that does not go
  // through this function's streams. The copy is what allows the old target to be put back.
  const int saved = ::dup(2);
  ::dup2(::fileno(file), 2);
  body();
  ::dup2(saved, 2);
  ::close(saved);
  std::string text;
  // The duplicated descriptor shares the file position, which now stands behind the written text.
  std::rewind(file);
  // `c` is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

TEST(Render, PixelDiagnosticsExplainOnePixelOnOneThread) {
  EXPECT_ISOLATED([] {
    ::setenv("OV_KELVO_PIX_DBG", "", 1);
    ::setenv("OV_KELVO_PIX_AT", "32, 40", 1);
    ::setenv("OV_KELVO_RASTER_THREADS", "8", 1);
    SceneSetup setup;
    // Above the 64 rows from which several threads may be used, so the height alone would not keep
    // the render on one thread.
    setup.height = 80;
    setup.facets = {box(16, 16, -10, 48, 48, 10)};
    const auto plain = prepare_scene(setup);
    setup.tree = {RenderNode::leaf(0)};
    const auto tree = prepare_scene(setup);
    std::string failure;
    std::vector<std::uint8_t> image;
    const std::string lines = captured_stderr([&] {
      // Both renders write into one captured text, so each expected line may come from either
      // scene.
      for (const auto* s : {&plain, &tree}) {
        const RenderRequest rq = test::request_for(*s, image, 0, 80);
        if (!render_snapshot(rq) || pixel_at(image, 64, 32, 40) != kLitDefault)
          failure += "diagnostics changed the image; ";
      }
    });
    // Eight threads were asked for, yet no pool job may have run: the probed render stays on the
    // calling thread.
    if (peak_active_jobs() != 0) failure += "rendered on the pool; ";
    for (const char* expected :
         {"CAND (32,40) i=", "win=true", "PIXM (32,40) mat=0", "MATDBG (32,40)", "BLENDDBG (32,40)",
          "CHAIN (32,40) [0]", "HEAD (32,40) depth=10.0"})
      if (lines.find(expected) == std::string::npos) failure += fmt::format("no '{}'; ", expected);
    // The right-hand neighbour is covered by the box too, so a probe that ignored the column would
    // print it.
    if (lines.find("(33,40)") != std::string::npos) failure += "another pixel was probed; ";
    return failure;
  });
}

TEST(Render, TreeDumpLinesOfTheListedPixels) {
  EXPECT_ISOLATED([] {
    // The process id keeps test processes that run at the same time from writing to one file.
    const std::string path = fmt::format("/tmp/ov-raster-tree-dump-{}.txt", ::getpid());
    ::setenv("OV_KELVO_TREE_DUMP", path.c_str(), 1);
    ::setenv("OV_KELVO_TREE_DUMP_PIXELS", "32,32", 1);
    SceneSetup setup;
    setup.facets = {box(16, 16, -10, 48, 48, 10)};
    setup.tree = {RenderNode::leaf(0)};
    const auto image = render_image(prepare_scene(setup), 4);
    std::string failure;
    if (image.empty() || pixel_at(image, 64, 32, 32) != kLitDefault) failure += "image; ";
    std::string text;
    // If the file is missing the text stays empty and every expected line is reported.
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
      for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
      std::fclose(f);
    }
    // Removed before the checks, so no file is left behind when a line is missing.
    std::remove(path.c_str());
    // Depth 10 and normal (0, 0, 1) belong to the box face towards the viewer. A leading newline
    // ties the letter to the start of a line; the first pattern has none, so it can match on the
    // first line of the file.
    for (const char* expected :
         {"L 32 32 0 2 10.000000000 ", "\nC 32 32 0 10.000000000 ", "\nA 32 32 ",
          "\nR 32 32 2 10.000000000 ", "\nN 32 32 0 normal=[0.0, 0.0, 1.0]"})
      if (text.find(expected) == std::string::npos) failure += fmt::format("no '{}'; ", expected);
    if (text.find(" 33 32 ") != std::string::npos) failure += "another pixel was dumped; ";
    return failure;
  });
}

}  // namespace
}  // namespace ov::raster
