// GCC 12 reports -Wmaybe-uninitialized on moves of the nested result variants once the test
// bodies are inlined; the values are always initialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

// Width and height shared by the app's preview area and the results below, so that an image of the
// right length is accepted as fitting.
constexpr std::array<std::uint32_t, 2> kSize{4, 2};

// The default of 32 bytes is 4 by 2 pixels at four bytes each, which fits kSize. Passing another
// count makes an image whose length disagrees with its stated size.
std::vector<std::uint8_t> pixels(std::size_t bytes = 4 * 2 * 4) {
  return std::vector<std::uint8_t>(bytes, 7);
}

// Textures the preview intake registered: those after the ones the app made at its start.
struct NewTextures {
  const World& world;
  // Read when the struct is built, so build it after the app has made its own textures and before
  // the results under test are polled. Built later, it would leave some preview uploads out of the
  // count.
  std::size_t base = world.textures->size();
  std::size_t count() const { return world.textures->size() - base; }
  // Ids and n both count from one, while the list of names counts from zero. With two textures at
  // the start, id(1) is 3 and name(1) reads entry 2 of the list.
  TextureId id(std::size_t n) const { return static_cast<TextureId>(base + n); }
  const std::string& name(std::size_t n) const { return (*world.textures)[base + n - 1]; }
};

// A page-mode app with one current document whose first request was sent.
std::unique_ptr<ExporterApp> current_page(World& world) {
  // The size is set before the request because a request waits for a known preview area. Reading
  // world.requests() afterwards empties the queue, so a later read shows just what the test itself
  // caused.
  auto app = world.make({world.model("a.jcd").string()});
  app->viewport_size = {4, 2};
  app->request_preview();
  world.requests();
  return app;
}

// Builds a result the intake accepts: it copies the app's present generation and page mode, the
// two values a result is checked against. A test for refusal changes one of them afterwards. Call
// it after the last request_preview(), or the generation is already old.
PreviewResult viewport_result(const ExporterApp& app, std::vector<PreviewImageItem> items) {
  PreviewResult result;
  result.generation = app.preview_generation->load();
  result.document_page = app.document_page;
  result.size = kSize;
  ViewportImagesOutcome views;
  // Slot k shows view k through a default camera, so a slot number and a view number can be
  // compared directly in the checks.
  for (std::size_t k = 0; k < 4; ++k) views.views.push_back({k, k, views::ViewCamera{}});
  views.items = std::move(items);
  // Travels with good images on purpose: a missing schedule has to reach the window without
  // hindering the upload.
  views.schedule_error = "没有宝石";
  result.outcome = std::move(views);
  return result;
}

// One fitting image per slot in slot order, so the n-th upload of such a result belongs to slot n
// - 1.
std::vector<PreviewImageItem> four_images() {
  std::vector<PreviewImageItem> items;
  for (std::size_t k = 0; k < 4; ++k) items.push_back({k, pixels()});
  return items;
}

// Each of the two results breaks one condition and meets the other: the first has an old
// generation, the second the wrong page mode. Either one being taken in would end the pending
// state or add textures.
TEST(PreviewIntake, StaleResultsAreDiscarded) {
  World world;
  auto app = current_page(world);
  const NewTextures made{world};
  const std::uint64_t old = app->preview_generation->load();
  app->request_preview();  // moves the generation on
  PreviewResult stale = viewport_result(*app, four_images());
  stale.generation = old;
  (*world.worker)->results.send(std::move(stale));
  // Built after the second request, so its generation is current and the page mode alone must lead
  // to its refusal.
  PreviewResult other_mode = viewport_result(*app, four_images());
  other_mode.document_page = false;
  (*world.worker)->results.send(std::move(other_mode));
  app->poll_background_results();
  EXPECT_TRUE(app->preview_pending);
  EXPECT_EQ(made.count(), 0u);
}

// Three polls build on each other: four good images, then a partial result with two bad slots,
// then two full results at once. The texture numbers in the later steps depend on the uploads of
// the earlier ones.
TEST(PreviewIntake, ViewportImagesErrorsAndMisfitImages) {
  World world;
  auto app = current_page(world);
  const NewTextures made{world};
  (*world.worker)->results.send(viewport_result(*app, four_images()));
  app->poll_background_results();
  EXPECT_FALSE(app->preview_pending);
  EXPECT_TRUE(app->preview_waiting);  // a viewport result leaves the request open
  EXPECT_TRUE(app->preview_cancel);
  ASSERT_EQ(made.count(), 4u);
  // The third upload is the one for slot 2, and the name carries the slot number counted from
  // zero.
  EXPECT_EQ(made.name(3), "jcd-document-view-2");
  EXPECT_EQ(app->viewport_textures[2], made.id(3));
  EXPECT_EQ(app->rendered_viewport_size, kSize);
  EXPECT_EQ(app->schedule_error, "没有宝石");
  ASSERT_TRUE(app->viewport_results[3]);
  // The slot remembers which view its image shows, not just the texture.
  EXPECT_EQ(app->viewport_results[3]->view, 3u);

  // Slot 2 fails, slot 1 comes with the wrong number of bytes: neither is uploaded.
  std::vector<PreviewImageItem> items;
  // The bad slots are listed as 2 and then 1, so the order of the releases checked below can be
  // told apart from plain slot order.
  items.push_back({2, std::string("视图失败")});
  // 31 bytes is one short of the 32 that a 4 by 2 image needs.
  items.push_back({1, pixels(31)});
  (*world.worker)->results.send(viewport_result(*app, std::move(items)));
  app->poll_background_results();
  EXPECT_EQ(made.count(), 4u);
  // Slots 0 and 3 are absent from this result and keep their textures; a result replaces just the
  // slots it lists.
  EXPECT_EQ(app->viewport_textures[0], made.id(1));
  EXPECT_EQ(app->viewport_textures[1], std::nullopt);
  EXPECT_EQ(app->viewport_textures[2], std::nullopt);
  EXPECT_EQ(app->viewport_textures[3], made.id(4));
  EXPECT_EQ(app->viewport_errors[2], "视图失败");
  ASSERT_TRUE(app->viewport_errors[1]);
  EXPECT_TRUE(app->viewport_errors[1]->starts_with("预览图像大小不符"));
  ASSERT_GE(world.released->size(), 2u);
  // The textures of failed slots are given back in the order of the items: slot 2 held the third
  // upload and slot 1 the second.
  EXPECT_EQ(world.released->end()[-2], made.id(3));
  EXPECT_EQ(world.released->end()[-1], made.id(2));

  // Two results of one generation in a frame: the later textures replace the earlier ones.
  (*world.worker)->results.send(viewport_result(*app, four_images()));
  (*world.worker)->results.send(viewport_result(*app, four_images()));
  app->poll_background_results();
  // Four uploads from before plus two results of four make twelve. The last result begins with
  // upload nine, which is therefore slot 0's texture.
  EXPECT_EQ(made.count(), 12u);
  EXPECT_EQ(app->viewport_textures[0], made.id(9));
  // A good image also clears the error its slot had from the earlier failure.
  EXPECT_EQ(app->viewport_errors[2], std::nullopt);
}

// A capture that came with the images gives each indexed slot its index, keyed by the view,
// camera, size and display it was prepared for; the other slots lose theirs. A capture's failure
// text becomes the measuring tool's notice; images without a capture keep the indexes.
TEST(PreviewIntake, SnapIndexesAreKeptPerSlotWithTheirKeys) {
  World world;
  auto app = current_page(world);
  // Slot 3 gets an index beforehand, so that finding it empty later proves it was dropped and not
  // merely never filled.
  app->snap_caches[3] = SnapCache{};
  PreviewResult result = viewport_result(*app, four_images());
  auto& views = std::get<ViewportImagesOutcome>(result.outcome);
  views.page_color = true;
  // A zoom that the app's own camera does not have shows that the key is taken from the result's
  // view, the one the index was prepared for.
  views.views[1].camera.zoom = 3;
  views.snap_capture = true;
  // The pair is slot number and index. Slot 1 alone is given one, which leaves slots 0, 2 and 3 to
  // lose theirs.
  views.snap_indexes.emplace_back(1, SnapViewIndex::empty(4, 2));
  views.snap_indexes.emplace_back(7, SnapViewIndex::empty(4, 2));  // no such slot
  (*world.worker)->results.send(std::move(result));
  app->poll_background_results();
  EXPECT_TRUE(app->has_snap_capture);
  EXPECT_FALSE(app->snap_caches[0] || app->snap_caches[2] || app->snap_caches[3]);
  ASSERT_TRUE(app->snap_caches[1]);
  EXPECT_EQ(app->snap_caches[1]->view, 1u);
  EXPECT_FLOAT_EQ(app->snap_caches[1]->camera.zoom, 3);
  EXPECT_EQ(app->snap_caches[1]->size, kSize);
  EXPECT_TRUE(app->snap_caches[1]->color);
  EXPECT_EQ(app->snap_caches[1]->index.columns, 4u);

  // snap_capture is left at its default here, so this result says nothing about the indexes and
  // slot 1 keeps its own.
  PreviewResult plain = viewport_result(*app, four_images());
  (*world.worker)->results.send(std::move(plain));
  app->poll_background_results();
  EXPECT_TRUE(app->snap_caches[1]);

  PreviewResult failed = viewport_result(*app, four_images());
  auto& failed_views = std::get<ViewportImagesOutcome>(failed.outcome);
  // The flag says a capture was tried, and the text in its place says it failed. With no index for
  // slot 1 the old one is dropped, since it no longer belongs to a successful capture.
  failed_views.snap_capture = true;
  failed_views.capture = std::string("模型捕捉点过多");
  (*world.worker)->results.send(std::move(failed));
  app->poll_background_results();
  EXPECT_FALSE(app->snap_caches[1]);
  EXPECT_EQ(app->snap_message, std::optional<std::string>("模型捕捉点过多"));
}

// Outside page mode one image answers the whole request, so waiting ends and the cancel token is
// let go, unlike after a viewport result. The same app then takes a misfit image, a failure text
// and the loss of the worker.
TEST(PreviewIntake, DocumentImageFailureAndAGoneWorker) {
  World world;
  auto app = current_page(world);
  // The helper's request was made in page mode. The mode is switched first and the preview asked
  // for again, so that request and result agree.
  app->document_page = false;
  app->request_preview();
  const NewTextures made{world};
  PreviewResult image;
  image.generation = app->preview_generation->load();
  image.document_page = false;
  image.size = kSize;
  image.renderer = std::array<std::string, 2>{"gpu", "llvmpipe"};
  views::ViewCamera camera;
  camera.zoom = 2.0f;
  image.outcome = DocumentImageOutcome{pixels(), camera, {0, 0, 0, 1, 1, 1}};
  (*world.worker)->results.send(std::move(image));
  app->poll_background_results();
  EXPECT_FALSE(app->preview_waiting);
  EXPECT_FALSE(app->preview_cancel);
  EXPECT_EQ(app->document_texture, made.id(1));
  EXPECT_EQ(made.name(1), "jcd-preview");
  EXPECT_EQ(app->document_camera.zoom, 2.0f);
  EXPECT_EQ(app->preview_renderer->at(1), "llvmpipe");

  // Three bytes cannot fill 4 by 2 pixels. Nothing is uploaded, the earlier texture stays on show
  // and the reason goes to render_error.
  PreviewResult misfit;
  misfit.generation = app->preview_generation->load();
  misfit.document_page = false;
  misfit.size = kSize;
  misfit.outcome = DocumentImageOutcome{pixels(3), camera, {}};
  (*world.worker)->results.send(std::move(misfit));
  app->poll_background_results();
  EXPECT_EQ(made.count(), 1u);
  EXPECT_EQ(app->document_texture, made.id(1));
  ASSERT_TRUE(app->render_error);

  PreviewResult failed;
  failed.generation = app->preview_generation->load();
  failed.document_page = false;
  failed.outcome = std::string("渲染失败");
  (*world.worker)->results.send(std::move(failed));
  app->poll_background_results();
  EXPECT_EQ(app->render_error, "渲染失败");

  // A new request makes the preview pending again; the loss of the worker then has to end that
  // state, or the window would wait for an answer that cannot come.
  app->request_preview();
  world.worker->reset();  // the worker ends
  app->poll_background_results();
  EXPECT_FALSE(app->preview_pending);
  EXPECT_EQ(app->render_error, "预览线程已结束，请重新打开程序");
}

// The count goes to two places: the app's scope_object_count follows each status, while the
// document's stone sheet takes it only when no scope selection is armed. A failed estimate must
// also remove the mass shown before.
TEST(PreviewIntake, DocumentStatusRecordsTheScopeCountUnlessASelectionRuns) {
  World world;
  auto app = current_page(world);
  // The document needs a scope of its own for the count to be recorded in its sheet and marked
  // active.
  app->files[0].stone_scope = views::SelectionScope{};
  auto status = [&](std::optional<std::uint64_t> count) {
    PreviewResult result;
    result.generation = app->preview_generation->load();
    result.document_page = app->document_page;
    raster::MetalMassEstimate estimate;
    estimate.volume_mm3 = 100;
    result.outcome.emplace<DocumentStatusOutcome>(DocumentStatusOutcome{estimate, count});
    (*world.worker)->results.send(std::move(result));
    app->poll_background_results();
  };
  status(5);
  EXPECT_EQ(app->scope_object_count, 5u);
  EXPECT_EQ(app->files[0].stone_sheet.scope_metal_pieces, 5u);
  EXPECT_TRUE(app->files[0].stone_sheet.scope_active);
  EXPECT_EQ(app->mass_estimate->volume_mm3, 100);

  // With the tool armed the count 9 reaches the app, but the sheet keeps the 5 from before.
  app->tools.scope_tool.armed = true;
  status(9);
  EXPECT_EQ(app->scope_object_count, 9u);
  EXPECT_EQ(app->files[0].stone_sheet.scope_metal_pieces, 5u);

  // The estimate's place holds a text instead of a value. The old mass is cleared with it, so that
  // an outdated number does not stand beside the error.
  PreviewResult failed;
  failed.generation = app->preview_generation->load();
  failed.document_page = app->document_page;
  failed.outcome.emplace<DocumentStatusOutcome>(
      DocumentStatusOutcome{std::string("金属估算失败"), std::nullopt});
  (*world.worker)->results.send(std::move(failed));
  app->poll_background_results();
  EXPECT_EQ(app->mass_estimate, std::nullopt);
  EXPECT_EQ(app->mass_error, "金属估算失败");
}

// Goes through the possible ends of a dialog: only unusable files, a mixed choice, a cancel, no
// answer yet, and a sender lost without an answer. In the first three the receiver is dropped
// after the answer, though the sender still exists.
TEST(DialogIntake, ModelsAreKeptOthersRefused) {
  World world;
  auto app = world.make();
  const fs::path upper = world.model("RING.JCD");
  const fs::path text = world.scratch.write("notes.txt", "text");
  // A folder with a model's extension: the name alone must not be enough to enter the list.
  const fs::path folder = world.scratch.path() / "folder.jcd";
  fs::create_directory(folder);

  app->open_files_dialog();
  world.dialog_senders->back().send(std::vector<fs::path>{text, folder});
  app->poll_background_results();
  EXPECT_EQ(app->notice, "所选位置没有 OV / JCD 模型");
  EXPECT_TRUE(app->files.empty());
  EXPECT_FALSE(app->dialog_results);

  app->open_files_dialog();
  // One usable file suffices. The text file is left out without a message, and the notice from the
  // refused choice is cleared.
  world.dialog_senders->back().send(std::vector<fs::path>{text, upper});
  app->poll_background_results();
  EXPECT_EQ(app->notice, std::nullopt);
  ASSERT_EQ(app->files.size(), 1u);
  EXPECT_EQ(app->files[0].path, fs::canonical(upper));

  // A cancel changes neither the list nor the message.
  app->notice = "kept";
  app->open_files_dialog();
  world.dialog_senders->back().send(DialogChoice{});
  app->poll_background_results();
  EXPECT_EQ(app->notice, "kept");
  EXPECT_EQ(app->files.size(), 1u);
  EXPECT_FALSE(app->dialog_results);

  app->open_files_dialog();
  app->poll_background_results();
  EXPECT_TRUE(app->dialog_results);  // still open: looked at again next frame
  // Dropping the senders closes the channel with nothing in it. That is told apart from the open,
  // empty channel of the poll before, which is simply looked at again.
  world.dialog_senders->clear();
  app->poll_background_results();
  EXPECT_EQ(app->notice, "选择窗口已关闭");
  EXPECT_FALSE(app->dialog_results);
}

}  // namespace
}  // namespace ov::exporter
