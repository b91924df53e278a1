/*
 * Drives the whole app object without a window: a test sets fields or frame input, runs an action
 * or a frame, and looks at the state and at what reached the fakes. The clock, worker, dialogs,
 * memory budget and export thread all come from the world, so time moves only when a test moves
 * it. Requests leave through the worker's queue and answers return by its results channel, read
 * when a frame is updated or the results are polled. Frame numbers matter, because one-off input
 * is taken once per number. The later tests cover the file dialog's thread, the command line lists
 * and the menu geometry.
 */
#include "kz-exporter/ui/shell/exporter_app.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

#include "../../../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "kz-exporter/ui/shell/open_files_dialog.hpp"
#include "kz-exporter/ui/preview/preview_worker.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
namespace pa = preview_action;
using namespace std::chrono_literals;
using testing::ScratchFolder;

// Also checks the destructor, which has to leave nothing running: queued previews become stale, an
// export is told to stop, and the worker's request channel closes.
TEST(ExporterApp, ConstructionDefaults) {
  World world;
  auto app = world.make();
  EXPECT_TRUE(app->files.empty());
  EXPECT_EQ(app->selected_file, std::nullopt);
  EXPECT_EQ(app->status_text, "就绪");
  EXPECT_EQ(app->notice, std::nullopt);
  EXPECT_EQ(app->hotkeys.file.bindings.size(), 94u);
  EXPECT_EQ(app->hotkeys.notice, std::nullopt);
  EXPECT_EQ(app->settings.csg_strategy, CsgStrategy::Grouped);
  EXPECT_EQ(app->settings.csg_workers, 3u);
  EXPECT_FALSE(app->settings.pdf_wire);
  EXPECT_EQ(app->requested_background, app->settings.background);
  // The background last rendered starts out unequal to the chosen one, so nothing counts as drawn
  // yet.
  EXPECT_NE(app->rendered_background, app->settings.background);
  ASSERT_TRUE(world.worker->has_value());
  EXPECT_TRUE(world.requests().empty());

  // The generation and the token are shared with the app. Copies are taken before the reset so
  // that they can still be read after it is gone.
  const auto generation = app->preview_generation;
  const auto cancel = app->export_cancel;
  app.reset();
  EXPECT_EQ(generation->load(), 1u);  // everything still queued is stale
  EXPECT_TRUE(cancel.is_cancelled());
  EXPECT_TRUE((*world.worker)->requests.closed());
}

TEST(ExporterApp, SettingsFilesOfTheUserDataFolder) {
  World world;
  fs::create_directories(world.data_folder());
  // Ten bytes are too few for a hotkey file, and the message reports that length. The default
  // bindings stay, and the text goes to the hotkeys' own notice, not the app's.
  testing::write_bytes(world.data_folder() / "hotkeys.hky", "VidirUVOKe");
  // Valid JSON of the wrong kind: a number is no path, so the built-in material is used and the
  // user told.
  testing::write_bytes(world.data_folder() / "kz-exporter-material-path.json", "42");
  auto app = world.make();
  EXPECT_EQ(app->hotkeys.file.bindings.size(), 94u);
  EXPECT_EQ(app->hotkeys.notice, "已保留默认快捷键：热键文件损坏：TooShort { actual: 10 }");
  EXPECT_EQ(app->notice, "材质路径设置无法读取，已使用内置材质。");

  // A null, by contrast, is a proper way to say that no path is set, and brings no notice.
  testing::write_bytes(world.data_folder() / "kz-exporter-material-path.json", "null");
  EXPECT_EQ(world.make()->notice, std::nullopt);

  // No data folder at all: nothing is read, and the window says so.
  World homeless;
  homeless.env.clear();
  EXPECT_EQ(homeless.make()->notice, std::string(kNoDataFolderNotice));
}

// Entries are compared by canonical path, so other spellings of a loaded file do not add it again.
// Adding files leaves the current document as it is.
TEST(ExporterApp, FileListKeepsOneEntryPerFileAndTheCurrentDocument) {
  World world;
  const fs::path a = world.model("a.jcd");
  fs::create_directories(world.scratch.path() / "sub");
  fs::create_symlink(a, world.scratch.path() / "link.jcd");
  // The option and the text file among the arguments are passed over; only the model is loaded,
  // and it becomes the current document.
  auto app = world.make({a.string(), "--ui-smoke-compact", "notes.txt"});
  ASSERT_EQ(app->files.size(), 1u);
  EXPECT_EQ(app->selected_file, 0u);
  EXPECT_TRUE(app->preview_pending);  // the preview waits for the area's size
  EXPECT_TRUE(world.requests().empty());

  // The path through sub/.. and the symbolic link both lead to a.jcd. Only b and c are new, which
  // makes three entries.
  app->add_files({world.scratch.path() / "sub" / ".." / "a.jcd", world.scratch.path() / "link.jcd",
                  world.model("b.ov"), world.model("c.jcd")});
  EXPECT_EQ(app->files.size(), 3u);
  EXPECT_EQ(app->selected_file, 0u);
  EXPECT_EQ(app->files[1].path, fs::canonical(world.scratch.path() / "b.ov"));

  // The preview area's size is used once it stayed the same for more than 300 ms.
  FrameInput frame;
  frame.preview_area = {800, 600};
  app->update(frame);
  // Exactly 300 ms after the size was first seen is still too early; the extra millisecond below
  // releases the request. The wait spares a render for each step of a window resize.
  world.now += 300ms;
  frame.frame_number = 1;
  app->update(frame);
  EXPECT_TRUE(world.requests().empty());
  world.now += 1ms;
  frame.frame_number = 2;
  app->update(frame);
  const auto sent = world.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].viewport_size, (std::array<std::uint32_t, 2>{800, 600}));
  EXPECT_EQ(sent[0].path, fs::canonical(a));
  EXPECT_EQ(sent[0].settings.anti_alias, 2u);
}

// The view state being edited lives in the app and is copied to and from the document's entry on a
// switch. Each field is changed from its default, so one forgotten in either direction shows up.
TEST(ExporterApp, SwitchingDocumentsRestoresTheirViewState) {
  World world;
  auto app = world.make({world.model("a.jcd").string(), world.model("b.jcd").string()});
  app->viewport_size = {640, 480};
  app->document_camera.zoom = 2.5f;
  app->document_camera.orientation = geometry::Mat4::identity();
  app->document_view = 2;
  app->document_camera_color = false;
  app->document_page_color = true;
  app->alternate_hidden = true;
  app->settings.background = {1, 2, 3};
  // Kept to compare the whole camera after the return, orientation included.
  const views::ViewCamera a_camera = app->document_camera;

  app->select_file(1);
  EXPECT_TRUE(app->document_camera == views::ViewCamera{});
  EXPECT_EQ(app->document_view, 6u);
  EXPECT_FALSE(app->alternate_hidden);
  EXPECT_EQ(app->settings.background, app->files[1].background);
  // Changes b while it is current; the value is looked for in b's entry once a is selected again.
  app->document_camera.pan[0] = 0.25f;

  app->select_file(0);
  EXPECT_TRUE(app->document_camera == a_camera);
  EXPECT_EQ(app->document_view, 2u);
  EXPECT_FALSE(app->document_camera_color);
  EXPECT_TRUE(app->document_page_color);
  EXPECT_TRUE(app->alternate_hidden);
  EXPECT_EQ(app->settings.background, (std::array<std::uint8_t, 3>{1, 2, 3}));
  // The background asked for follows the restored one, so the preview is not left with b's colour.
  EXPECT_EQ(app->requested_background, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(app->files[1].document_camera.pan[0], 0.25f);

  // Selecting the current document again changes nothing.
  const auto generation = app->preview_generation->load();
  // Empties the queue of what the switches above sent, so that the check below sees only the
  // repeated selection.
  world.requests();
  app->select_file(0);
  EXPECT_EQ(app->preview_generation->load(), generation);
  EXPECT_TRUE(world.requests().empty());
}

// An app with one current document, four viewports with images matching their last results.
std::unique_ptr<ExporterApp> settled_page(World& world) {
  auto app = world.make({world.model("a.jcd").string()});
  app->viewport_size = {400, 300};
  app->viewport_count = 4;
  // What was rendered is set equal to what is wanted, and each slot is given a texture. With the
  // cameras at their defaults on both sides, no slot has a reason to be drawn again.
  app->rendered_viewport_size = app->viewport_size;
  app->rendered_background = app->settings.background;
  app->viewport_textures = {1, 2, 3, 4};
  app->preview_pending = false;  // as if the first preview had come back
  world.requests();
  return app;
}

// A slot is marked 1 when its image no longer matches what is wanted. One cause is introduced at a
// time, and the slots that should stay clean are checked along with it.
TEST(ExporterApp, DirtyMaskOfARequest) {
  World world;
  auto app = settled_page(world);
  app->request_preview();
  auto sent = world.requests();
  ASSERT_EQ(sent.size(), 1u);
  // A request goes out even when no slot is dirty; the mask just tells which images are out of
  // date.
  EXPECT_EQ(sent[0].viewport_dirty, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // Copies that share their state with the tokens in use. The next request replaces those and must
  // cancel them, so that outdated work can stop.
  const auto first_cancel = *app->preview_cancel;
  const auto first_progress = *app->preview_progress;

  app->viewport_cameras[2].zoom = 1.5f;
  app->request_preview();
  sent = world.requests();
  EXPECT_EQ(sent[0].viewport_dirty, (std::array<std::uint8_t, 4>{0, 0, 1, 0}));
  EXPECT_TRUE(first_cancel.is_cancelled());
  EXPECT_TRUE(first_progress.is_cancelled());
  EXPECT_EQ(sent[0].generation, app->preview_generation->load());

  // Stands for slot 2's image having come back, which makes that slot clean again.
  app->rendered_viewport_cameras[2] = app->viewport_cameras[2];
  // NaN compares unequal even to itself. Slot 1 therefore stays dirty although both cameras hold
  // the same value.
  app->viewport_cameras[1].pan[0] = std::nanf("");
  app->rendered_viewport_cameras[1].pan[0] = std::nanf("");
  app->request_preview();
  EXPECT_EQ(world.requests()[0].viewport_dirty, (std::array<std::uint8_t, 4>{0, 1, 0, 0}));

  app->viewport_cameras[1] = views::ViewCamera{};
  app->rendered_viewport_cameras[1] = views::ViewCamera{};
  app->settings.background = {9, 9, 9};
  // The new background affects every slot in use. With two viewports, slots 2 and 3 keep 0 in
  // spite of the change.
  app->viewport_count = 2;
  app->request_preview();
  sent = world.requests();
  EXPECT_EQ(sent[0].viewport_dirty, (std::array<std::uint8_t, 4>{1, 1, 0, 0}));
  EXPECT_EQ(app->requested_background, (std::array<std::uint8_t, 3>{9, 9, 9}));
}

// The waiting time runs from the first change and is not restarted by later ones, so a long drag
// still gets its previews. Both changes end up in one request.
TEST(ExporterApp, CameraChangesSettleBeforeOneRequest) {
  World world;
  auto app = settled_page(world);
  app->document_page = false;
  FrameInput frame;
  frame.preview_area = app->viewport_size;
  app->run_preview_action(pa::Pan{0.05f, 0});
  const auto first_change = app->camera_changed_at;
  ASSERT_TRUE(first_change);
  // At 20 ms the second change comes and the frame only asks for a repaint in 16 ms. At 30 ms
  // after the first change the request is sent.
  world.now += 20ms;
  app->run_preview_action(pa::Zoom{true});
  EXPECT_EQ(app->camera_changed_at, first_change);
  EXPECT_EQ(app->update(frame).repaint_after, 16ms);
  EXPECT_TRUE(world.requests().empty());
  world.now += 10ms;
  frame.frame_number = 1;
  app->update(frame);
  auto sent = world.requests();
  ASSERT_EQ(sent.size(), 1u);
  // One zoom step takes the factor from 1 to 1.1.
  EXPECT_FLOAT_EQ(sent[0].document_camera.zoom, 1.1f);
  EXPECT_EQ(app->camera_changed_at, std::nullopt);

  // While that preview is pending, further changes wait for its result.
  app->run_preview_action(pa::Pan{0, 0.05f});
  world.now += 100ms;
  frame.frame_number = 2;
  EXPECT_EQ(app->update(frame).repaint_after, 16ms);
  EXPECT_TRUE(world.requests().empty());
  // Only the generation and the mode are filled in; they are enough for the result to be accepted
  // and the pending state to end.
  PreviewResult result;
  result.generation = sent[0].generation;
  result.document_page = false;
  (*world.worker)->results.send(result);
  frame.frame_number = 3;
  app->update(frame);
  // The same frame first takes in the result and then sends the change that was waiting, its
  // settling time having long passed.
  EXPECT_EQ(world.requests().size(), 1u);
}

// Covers the actions that need a document, the limits of relative selection, exporting the ticked
// files, and the refusal while a tool is busy.
TEST(ExporterApp, ActionsWithoutADocumentAndRelativeSelection) {
  World world;
  auto app = world.make();
  app->document_page = false;
  app->run_preview_action(pa::Zoom{true});
  EXPECT_EQ(app->document_camera.zoom, 1.0f);
  // Without a document the pan is still applied but starts no waiting time, so no preview would be
  // asked for. The zoom above does not even change the camera.
  app->run_preview_action(pa::Pan{0.05f, 0});
  EXPECT_NE(app->document_camera.pan[0], 0.0f);
  EXPECT_EQ(app->camera_changed_at, std::nullopt);
  app->run_preview_action(pa::SelectRelative{1});
  EXPECT_EQ(app->scroll_to_file, std::nullopt);

  app->add_files({world.model("a.jcd"), world.model("b.jcd")});
  // Relative steps stop at the ends of the list: -1 from the first entry stays at 0, and +5 below
  // stops at 1, the last.
  app->run_preview_action(pa::SelectRelative{-1});
  EXPECT_EQ(app->selected_file, 0u);
  EXPECT_EQ(app->scroll_to_file, 0u);
  app->run_preview_action(pa::SelectRelative{5});
  EXPECT_EQ(app->selected_file, 1u);

  app->files[0].export_checked = false;
  app->run_preview_action(pa::ExportChecked{});
  // The first export has to end and be polled before the second can begin, because a start is
  // ignored while one is running.
  world.end_jobs();
  app->poll_background_results();
  app->run_preview_action(pa::CheckAllFiles{});
  app->run_preview_action(pa::ExportChecked{});
  world.end_jobs();
  ASSERT_EQ(world.exported.size(), 2u);
  EXPECT_EQ(world.exported[0], (std::vector<fs::path>{app->files[1].path}));
  EXPECT_EQ(world.exported[1].size(), 2u);

  // Hiding is refused while a selection, measurement or text edit is under way, and the flag stays
  // as it was.
  app->tools.measurement_busy = true;
  app->run_preview_action(pa::ToggleAlternateHidden{});
  EXPECT_EQ(app->notice, "请先结束框选、测量或文字编辑");
  EXPECT_FALSE(app->alternate_hidden);
  app->tools.measurement_busy = false;
  app->run_preview_action(pa::ToggleAlternateHidden{});
  EXPECT_TRUE(app->alternate_hidden);
  // The flag is written to the current document's entry at once, not only when another document is
  // selected.
  EXPECT_TRUE(app->files[1].alternate_hidden);
}

// On the page the pointer decides which viewport an action applies to. The rectangles form two
// rows of two, and the point 150, 150 lies in the fourth.
TEST(ExporterApp, SetViewOnThePageGoesToTheViewportUnderThePointer) {
  World world;
  auto app = settled_page(world);
  app->viewport_rects = {
      {{0, 0, 99, 99}, {100, 0, 199, 99}, {0, 100, 99, 199}, {100, 100, 199, 199}}};
  app->viewport_rects_valid = true;
  app->run_preview_action(pa::SetView{5}, std::array<float, 2>{150, 150});
  EXPECT_EQ(app->viewport_views, (std::array<std::uint64_t, 4>{0, 3, 4, 5}));
  EXPECT_EQ(world.requests().size(), 1u);
  // A pointer outside all four rectangles falls back to viewport 0.
  app->run_preview_action(pa::SetView{2}, std::array<float, 2>{500, 500});
  EXPECT_EQ(app->viewport_views[0], 2u);
  // The views are numbered 0 to 6, so 7 is ignored and viewport 0 keeps view 2.
  app->run_preview_action(pa::SetView{7}, std::nullopt);
  EXPECT_EQ(app->viewport_views[0], 2u);
}

// A drop with nothing usable gives a notice; a mixed one adds what it can and clears the notice.
TEST(ExporterApp, DroppedFiles) {
  World world;
  auto app = world.make();
  FrameInput frame;
  frame.dropped = {world.scratch.write("notes.txt", "x")};
  app->update(frame);
  EXPECT_EQ(app->notice, "请拖入 .jcd 或 .ov 模型文件");
  EXPECT_TRUE(app->files.empty());

  fs::create_directories(world.scratch.path() / "folder.jcd");
  // Extensions match whatever their case. The folder is no file, and a file named just .ov has a
  // stem but no extension, so two of the four are added.
  frame.dropped = {world.model("A.JCD"), world.model("b.Ov"), world.scratch.path() / "folder.jcd",
                   world.model(".ov")};
  frame.frame_number = 1;
  app->update(frame);
  EXPECT_EQ(app->notice, std::nullopt);
  ASSERT_EQ(app->files.size(), 2u);
  EXPECT_EQ(app->selected_file, 0u);

  // Dropping a loaded file again selects it without adding it twice.
  frame.dropped = {world.scratch.path() / "b.Ov"};
  frame.frame_number = 2;
  app->update(frame);
  EXPECT_EQ(app->files.size(), 2u);
  EXPECT_EQ(app->selected_file, 1u);
  EXPECT_EQ(app->scroll_to_file, 1u);
}

// A window toolkit may lay out one frame more than once with the same input. Without the check on
// the number, one key press would move the selection twice.
TEST(ExporterApp, HotkeysAreReadOncePerFrameNumber) {
  World world;
  auto app = world.make({world.model("a.jcd").string(), world.model("b.jcd").string()});
  FrameInput frame;
  frame.frame_number = 7;
  preview_hotkeys::KeyEvent down;
  down.vk = preview_hotkeys::kVkDown;
  down.pressed = true;
  frame.keys = {down};
  app->update(frame);
  EXPECT_EQ(app->selected_file, 1u);
  // Moves the selection back, so that a second reading of the same key would be noticed as a move
  // to 1.
  app->run_preview_action(pa::SelectRelative{-1});
  app->update(frame);  // the same frame laid out again
  EXPECT_EQ(app->selected_file, 0u);
  // The number is new but a text field has the focus, so the key belongs to the field and the
  // selection stays.
  frame.text_field_focused = true;
  frame.frame_number = 8;
  app->update(frame);
  EXPECT_EQ(app->selected_file, 0u);
}

// Closing happens in two steps: the request is held back while the export is cancelled, and the
// window closes by itself once the export's channel has ended.
TEST(ExporterApp, ClosingDuringAnExportCancelsItAndClosesAfterwards) {
  World world;
  auto app = world.make();
  // The test holds the sending end, so to the app an export is running for as long as that end
  // exists.
  auto [events, receiver] = core::unbounded_channel<ExportMessage>();
  app->export_events = std::move(receiver);
  FrameInput frame;
  frame.close_requested = true;
  const FrameOutput first = app->update(frame);
  EXPECT_TRUE(first.cancel_close);
  EXPECT_FALSE(first.close_window);
  EXPECT_TRUE(app->export_cancel.is_cancelled());
  EXPECT_EQ(app->status_text, "正在取消并退出…");
  EXPECT_EQ(first.repaint_after, 80ms);

  frame.close_requested = false;
  frame.frame_number = 1;
  // The user's request is no longer set, but the app remembers it and waits while the channel is
  // open.
  EXPECT_FALSE(app->update(frame).close_window);
  { auto ended = std::move(events); }  // the export thread ends
  frame.frame_number = 2;
  EXPECT_TRUE(app->update(frame).close_window);
}

// Both the action and the direct call ask for a dialog while none has answered; only the first
// opens one. It starts in the current document's folder.
TEST(ExporterApp, OneDialogAtATime) {
  World world;
  auto app = world.make({world.model("a.jcd").string()});
  app->run_preview_action(pa::OpenFiles{});
  app->open_files_dialog();
  ASSERT_EQ(world.dialogs->size(), 1u);
  EXPECT_EQ((*world.dialogs)[0], fs::canonical(world.scratch.path()));
  FrameInput frame;
  // With a dialog open, the app asks to be woken every 80 ms, since the answer comes from another
  // thread and causes no frame by itself.
  EXPECT_EQ(app->update(frame).repaint_after, 80ms);
  (*world.dialog_senders)[0].send(
      std::vector<fs::path>{world.model("b.jcd"), world.model("c.txt")});
  // Drops the sender that answered, so that index 0 is the new dialog's sender further down.
  world.dialog_senders->clear();
  frame.frame_number = 1;
  app->update(frame);
  // c.txt is left out of the answer, which leaves a and b.
  EXPECT_EQ(app->files.size(), 2u);
  EXPECT_EQ(app->dialog_results, std::nullopt);

  app->open_files_dialog();
  (*world.dialog_senders)[0].send(std::string("无法打开文件对话框：找不到 zenity"));
  frame.frame_number = 2;
  app->update(frame);
  EXPECT_EQ(app->notice, "无法打开文件对话框：找不到 zenity");
}

// Of ten frames, those numbered 0, 2, 4, 6 and 8 have input, so five marks are expected.
TEST(ExporterApp, FramesWithInputAreReported) {
  World world;
  auto app = world.make();
  FrameInput frame;
  frame.has_input_events = true;
  for (int i = 0; i < 10; ++i) {
    frame.frame_number = static_cast<std::uint64_t>(i);
    frame.has_input_events = i % 2 == 0;
    app->update(frame);
  }
  EXPECT_EQ(world.marks, 5);
}

// Runs the dialog's thread function against small shell scripts in place of the real chooser, then
// checks the arguments it would be given.
TEST(OpenFilesDialog, ChooserAnswersAndFailures) {
  ScratchFolder scratch;
  // Prints one path per line and ends with success, the form in which a choice of several files is
  // read.
  const fs::path chooser = scratch.write("chooser", "#!/bin/sh\nprintf '/m/a.jcd\\n/m/b.ov\\n'\n");
  fs::permissions(chooser, fs::perms::owner_all);
  auto run = [](const std::optional<fs::path>& program) {
    auto [sender, receiver] = core::unbounded_channel<DialogMessage>();
    // Called directly, so it has finished when the answer is read. The sender was moved into it,
    // and the closed channel shows that it let go of it.
    open_files_dialog_thread(std::move(sender), std::nullopt, program);
    auto message = receiver.try_recv();
    EXPECT_TRUE(receiver.closed());
    return message;
  };
  EXPECT_EQ(run(chooser), DialogMessage(std::vector<fs::path>{"/m/a.jcd", "/m/b.ov"}));
  EXPECT_EQ(run(std::nullopt), DialogMessage(std::string("无法打开文件对话框：找不到 zenity")));
  // Exit status 1 with no output is a cancel, which gives an empty choice and not an error text.
  const fs::path cancelled = scratch.write("cancelled", "#!/bin/sh\nexit 1\n");
  fs::permissions(cancelled, fs::perms::owner_all);
  EXPECT_EQ(run(cancelled), DialogMessage(DialogChoice{}));
  // The slash at the end makes the chooser open the folder itself instead of selecting it as a
  // name in its parent.
  EXPECT_EQ(dialog_arguments(fs::path("/home/u")).back(), "--filename=/home/u/");
  EXPECT_EQ(dialog_arguments(fs::path()), dialog_arguments(std::nullopt));
  EXPECT_EQ(dialog_arguments(std::nullopt)[3], "--title=添加模型");
}

// A dialog runs on its own thread, where an exception that escapes would end the program. Whatever
// the runner throws has to become an answer.
TEST(OpenFilesDialog, RunnerFailuresAndAGoneReceiver) {
  auto run = [](const DialogRunner& runner, std::optional<fs::path> folder = std::nullopt) {
    auto [sender, receiver] = core::unbounded_channel<DialogMessage>();
    run_open_file_dialog(std::move(sender), std::move(folder), runner);
    auto message = receiver.try_recv();
    EXPECT_TRUE(receiver.closed());
    return message;
  };
  const DialogRunner throws_x = [](const auto&) -> std::expected<DialogChoice, std::string> {
    throw std::runtime_error("x");
  };
  // An int is not derived from std::exception and has no text to show, so a fixed one is used.
  const DialogRunner throws_other = [](const auto&) -> std::expected<DialogChoice, std::string> {
    throw 7;
  };
  EXPECT_EQ(run(throws_x), DialogMessage(std::string("导出计算异常：x")));
  EXPECT_EQ(run(throws_other), DialogMessage(std::string("导出计算异常：未知异常")));
  // An empty start folder lets the chooser pick; a real one is handed on.
  std::vector<std::optional<fs::path>> seen;
  const DialogRunner records =
      [&](const std::optional<fs::path>& folder) -> std::expected<DialogChoice, std::string> {
    seen.push_back(folder);
    return DialogChoice{};
  };
  // The empty path reaches the runner as no folder at all, which is the first entry in the list
  // below.
  EXPECT_EQ(run(records, fs::path()), DialogMessage(DialogChoice{}));
  run(records, fs::path("/m"));
  EXPECT_EQ(seen, (std::vector<std::optional<fs::path>>{std::nullopt, fs::path("/m")}));
  // Nobody listening: the answer is dropped without a fault.
  auto [sender, receiver] = core::unbounded_channel<DialogMessage>();
  { auto gone = std::move(receiver); }
  run_open_file_dialog(std::move(sender), std::nullopt, records);
}

// Bad entries are skipped one by one and the rest keep their order, so a slip in the list does not
// cost the whole option.
TEST(CommandLineLists, NumbersAndViews) {
  // A leading plus and leading zeros are accepted; x, the empty entry and the negative number are
  // dropped.
  EXPECT_EQ(parse_index_list("3,+1,x,,-2,07"), (std::vector<std::uint64_t>{3, 1, 7}));
  // 7 lies beyond the last view, 6, and the twenty nines do not fit in 64 bits.
  EXPECT_EQ(parse_view_list("6,7,0,99999999999999999999"), (std::vector<std::uint64_t>{6, 0}));
  // --b.ov is taken for an option despite its ending, and .ov has no extension.
  EXPECT_EQ(startup_model_paths({"a.JCD", "--b.ov", "c.txt", ".ov", "d.Ov"}, false),
            (std::vector<fs::path>{"a.JCD", "d.Ov"}));
}

// The menu keeps 8 from the area's edges while there is room. At x 500 it spans 500 to 830, and
// its bottom is 800 - 8 = 792.
TEST(FloatingMenus, NarrowAreasNarrowTheMenu) {
  EXPECT_EQ(floating_menu_rect(1, {0, 0, 1000, 800}, 500),
            (std::array<float, 4>{500, 172, 830, 792}));
  // The width shrinks to 200 - 16 = 184. The height of 80 does not fit above the bottom edge at
  // 52, so the top ends up at -28.
  EXPECT_EQ(floating_menu_rect(1, {0, 0, 200, 60}, 50), (std::array<float, 4>{8, -28, 192, 52}));
  // Here 60 - 16 would leave 44, but the width does not go below 80, and the menu reaches past the
  // right edge.
  EXPECT_EQ(floating_menu_rect(0, {0, 0, 60, 800}, 0), (std::array<float, 4>{8, 172, 88, 792}));
}

// A preview refused for want of memory waits for the shared budget: looked at once a second,
// the preview asked again as soon as more is free than when it was refused, not before.
TEST(ExporterApp, RefusedPreviewIsAskedAgainOnceTheBudgetGrows) {
  World world;
  // Shared with the callback, so the test can still change the amount after the context has been
  // moved into the app.
  auto free = std::make_shared<std::uint64_t>(1000);
  AppContext context = world.context();
  context.free_memory_budget = [free] { return *free; };
  auto app = std::make_unique<ExporterApp>(std::move(context),
                                           std::vector<std::string>{world.model("a.jcd").string()});
  FrameInput frame;
  app->request_preview();
  auto sent = world.requests();
  ASSERT_FALSE(sent.empty());
  PreviewResult refused;
  refused.generation = sent.back().generation;
  refused.document_page = app->document_page;
  refused.outcome = std::string(kPreviewMemoryRefused);
  refused.memory_refused = true;
  (*world.worker)->results.send(refused);
  app->update(frame);
  EXPECT_EQ(app->render_error, std::string(kPreviewMemoryRefused));
  // The amount free at the refusal is remembered as the mark to beat; a retry needs more than
  // these 1000.
  EXPECT_EQ(app->memory_retry_free, 1000u);
  EXPECT_EQ(app->update(frame).repaint_after, kMemoryPoll);

  struct Step {
    std::chrono::milliseconds later;
    std::uint64_t free;
    bool asked;
  };
  const Step steps[] = {
      {500ms, 5000, false},   // grown, but looked at only once a second
      {600ms, 1000, false},   // looked at: no more free than before
      {400ms, 900, false},    // within the second again
      {700ms, 1001, true},    // looked at: more free
  };
  for (const Step& step : steps) {
    // The looks fall at 1100 ms and again 1100 ms later, because the second starts anew at a look.
    // The first finds 1000, not above the mark; the second finds 1001 and asks.
    world.now += step.later;
    *free = step.free;
    app->update(frame);
    EXPECT_EQ(!world.requests().empty(), step.asked) << step.later.count() << " " << step.free;
  }
  // The mark is cleared with the new request, so the polling ends until another refusal.
  EXPECT_EQ(app->memory_retry_free, std::nullopt);
}

}  // namespace
}  // namespace ov::exporter
