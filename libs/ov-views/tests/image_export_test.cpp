/*
 * Checks how a view render is prepared from an open document: which sizes are accepted, how the
 * output and sample cameras relate, which default colours apply, and what exporting the selection
 * alone changes. The fixture opens a three-curve document in a session, and every test goes
 * through its prepare helper, which always asks for the top view. Nothing is rendered here; the
 * tests look only at the prepared values.
 */
#include "ov-views/image_export.hpp"

#include <gtest/gtest.h>

#include "../../ov-session/tests/app_fixtures.hpp"

namespace ov::views::image_export {
namespace {

// Messages are compared in full, so the "command: " prefix is part of what is expected.
constexpr const char* kImageSize = "command: 图片尺寸须在 1..8192，抗锯齿为 1/2/3";
constexpr const char* kPdfSize = "command: PDF分段尺寸须在1..32768，额外抗锯齿为1×";
constexpr const char* kImageSamples =
    "command: 当前图片与抗锯齿组合超过 6400 万采样像素，请降低尺寸或抗锯齿";
constexpr const char* kPdfSamples = "command: PDF单页超过3.2亿像素，请降低DPI";

// Gives each test a fresh session with the document already open. entry_ points into session_ and
// does not own the entry.
class ViewRenders : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.open_document(folder_.write("ring.jcd", session::test::three_curves())));
    entry_ = session_.current_document_mut();
  }
  std::expected<PreparedViewRender, session::SessionError> prepare(std::uint32_t w, std::uint32_t h,
                                                          std::uint32_t a, bool pdf,
                                                          bool selected_only = false) {
    ViewRenderRequest request;
    request.width = w;
    request.height = h;
    request.anti_alias = a;
    request.view = StandardView::Top;
    return prepare_view_render(*entry_, selected_only, request, pdf);
  }

  // Declared before session_, so the folder is destroyed after the session that opened a file in
  // it.
  session::test::ScratchFolder folder_;
  session::Session session_;
  session::DocumentEntry* entry_ = nullptr;
};

TEST_F(ViewRenders, Limits) {
  struct Case {
    std::uint32_t w, h, a;
    bool pdf;
    const char* error;  // null: accepted
  };
  // Samples are w * h * a * a. 8000x8000 is exactly 64 million and passes, while 8192x8192 is
  // 67,108,864 and 4000x3000 at 3 is 108 million. For PDF, 32768 * 9765 = 319,979,520 stays under
  // 320 million and one more row gives 320,012,288.
  const Case cases[] = {
      {0, 10, 1, false, kImageSize},
      {10, 8193, 1, false, kImageSize},
      {10, 10, 4, false, kImageSize},
      {10, 10, 0, false, kImageSize},
      {0, 10, 1, true, kPdfSize},
      {10, 10, 2, true, kPdfSize},
      {32769, 10, 1, true, kPdfSize},
      {8192, 8192, 1, false, kImageSamples},
      {4000, 3000, 3, false, kImageSamples},
      {32768, 9766, 1, true, kPdfSamples},
      {8000, 8000, 1, false, nullptr},
      {4000, 3000, 2, false, nullptr},
      {32768, 9765, 1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " a" << c.a << (c.pdf ? " pdf" : ""));
    const auto prepared = prepare(c.w, c.h, c.a, c.pdf);
    if (c.error == nullptr) {
      ASSERT_TRUE(prepared) << prepared.error().message();
      // The snapshot and the sample camera use the enlarged size, not the requested one.
      EXPECT_EQ(prepared->snapshot.width, c.w * c.a);
      EXPECT_EQ(prepared->sample_camera.height, c.h * c.a);
    } else {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error().message(), c.error);
    }
  }
}

// A 3x2 request at anti-alias 3 is sampled at 9x6.
TEST_F(ViewRenders, CamerasAndDefaults) {
  const auto prepared = prepare(3, 2, 3, false);
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(prepared->snapshot.width, 9u);
  EXPECT_EQ(prepared->snapshot.height, 6u);
  EXPECT_EQ(prepared->snapshot.view, 1u);
  EXPECT_TRUE(prepared->materials) << prepared->materials.error();
  // Two visible unit curves along x on the top view: fitted to their box.
  const Bounds box = {0, 0, 0, 1, 0, 0};
  EXPECT_EQ(prepared->camera, RenderCamera::from_view_camera(StandardView::Top, box, 3, 2, {}));
  const RenderCamera& sample = prepared->sample_camera;
  EXPECT_EQ(sample.width, 9u);
  EXPECT_EQ(sample.height, 6u);
  EXPECT_EQ(sample.scale, prepared->camera.scale * 3);
  EXPECT_EQ(sample.view, prepared->camera.view);
  EXPECT_EQ(prepared->camera.project_point({0.5f, 0, 0}), (std::array<float, 2>{1, 0.5f}));
  // Each output pixel spans three samples with the middle one at offset 1, so output position p
  // becomes 3 * p + 1: 1 becomes 4, and 0.5 becomes 2.5. Scaling by 3 alone would shift the
  // picture by one sample.
  EXPECT_EQ(sample.project_point({0.5f, 0, 0}), (std::array<float, 2>{4, 2.5f}));
  const auto out = prepared->camera.project_point({1, 0, 0});
  const auto in = sample.project_point({1, 0, 0});
  EXPECT_FLOAT_EQ(in[0], 3 * out[0] + 1);
  EXPECT_EQ(prepared->curve_line_colour, (Rgb{177, 181, 65}));
  EXPECT_EQ(prepared->net_line_colour, (Rgb{169, 152, 142}));
  EXPECT_EQ(prepared->background, (Rgb{200, 200, 200}));
  EXPECT_EQ(prepared->options, (std::array<bool, 2>{false, false}));
}

TEST_F(ViewRenders, SelectedObjectsOnly) {
  // With nothing selected, a selection export is an error and not an empty picture.
  const auto none = prepare(20, 20, 1, false, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "command: 没有选中对象可导出");

  // Selects by object index, so this is the third and last object.
  entry_->edit_content().selected_objects = {2};
  const auto whole = prepare(20, 20, 1, false);
  const auto selected = prepare(20, 20, 1, false, true);
  ASSERT_TRUE(selected) << selected.error().message();
  ASSERT_EQ(selected->snapshot.document->objects->size(), 1u);
  // The state value shows that the one remaining object is the selected one.
  EXPECT_EQ((*selected->snapshot.document->objects)[0].object.header().state, 2u);
  // The view stays framed as for the whole document, so a selection export lines up with a full
  // one.
  EXPECT_EQ(selected->camera, whole->camera);
  // The session's own snapshot keeps every object.
  EXPECT_EQ(whole->snapshot.document->objects->size(), 3u);
}

}  // namespace
}  // namespace ov::views::image_export
