// The preview worker over real channels with the sample ring: viewport images and the metal
// result after them, newest-request-only service, digest reuse through an injected hasher,
// reloads, scopes, withdrawal, the document camera fit, and the GPU start-up texts.
#include "kz-exporter/ui/preview/preview_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kz-exporter/gpu_preview/renderer.hpp"
#include "kz-exporter/ui/annotations/snap_capture.hpp"
#include "ov-core/hash.hpp"
#include "ov-gpu/device.hpp"
#include "../../../../../libs/ov-export/tests/sample_ring_session.hpp"

namespace ov::exporter {
namespace {

// A worker thread over fresh channels; the hasher counts its calls and may act before hashing.
struct Worker {
  testing::SampleRingSession ring;
  PreviewGeneration generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<core::Sender<PreviewRequest>> requests;
  core::Receiver<PreviewResult> results = core::unbounded_channel<PreviewResult>().second;
  std::shared_ptr<std::atomic<int>> hashes = std::make_shared<std::atomic<int>>(0);
  std::function<void(int)> before_hash = [](int) {};
  PreviewCpuPath cpu = render_view_on_cpu;
  bool real_gpu = false;  // the worker's own headless device, software adapters allowed
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::optional<std::jthread> thread;

  core::Receiver<PreviewRequest> request_end = open();

  core::Receiver<PreviewRequest> open() {
    auto [request_sender, request_receiver] = core::unbounded_channel<PreviewRequest>();
    requests = std::move(request_sender);
    return std::move(request_receiver);
  }

  void start() {
    auto [result_sender, result_receiver] = core::unbounded_channel<PreviewResult>();
    results = std::move(result_receiver);
    PreviewWorkerOptions options;
    if (!real_gpu) options.gpu_state = [] { return std::optional<PreviewGpuState>(); };
    options.allow_software_adapter = true;
    options.hash_file =
        [this](const std::filesystem::path& path) -> std::expected<std::string, std::string> {
      before_hash(++*hashes);
      auto digest = core::hash::sha256_file(path);
      if (!digest) return std::unexpected(digest.error().text);
      return *digest;
    };
    // Written on the worker thread, read after it has ended.
    options.log = [lines = lines](std::string_view line) { lines->emplace_back(line); };
    options.cpu = cpu;
    thread.emplace(
        [ends = PreviewWorkerEnds{std::move(request_end), std::move(result_sender), generation},
         options = std::move(options)]() mutable {
          preview_worker_loop(std::move(ends), std::move(options));
        });
  }

  PreviewRequest request(std::uint64_t count = 4) {
    PreviewRequest r;
    r.settings.anti_alias = 2;
    r.settings.resource_root = ring.scratch.path();
    r.path = ring.path();
    r.generation = ++*generation;
    r.viewport_size = {40, 30};
    r.viewport_views = {0, 3, 4, 6};
    r.viewport_count = count;
    r.viewport_dirty = {1, 1, 1, 1};
    r.document_page = true;
    r.color = true;
    return r;
  }

  // The next result, waiting at most two minutes so a missing result fails instead of hanging.
  PreviewResult next() {
    for (int i = 0; i < 120'000; ++i) {
      if (auto r = results.try_recv()) return std::move(*r);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no result";
    return {};
  }
  // Stops the worker and returns what it still sent.
  std::vector<PreviewResult> finish() {
    requests.reset();
    thread.reset();
    std::vector<PreviewResult> rest;
    while (auto r = results.try_recv()) rest.push_back(std::move(*r));
    return rest;
  }
};

template <class T>
const T& outcome(const PreviewResult& r) {
  if (const auto* text = std::get_if<std::string>(&r.outcome)) ADD_FAILURE() << *text;
  return std::get<T>(r.outcome);
}

std::string failure(const PreviewResult& r) {
  const auto* text = std::get_if<std::string>(&r.outcome);
  return text ? *text : std::string("(no failure)");
}

TEST(PreviewWorker, FourViewportsThenTheMetal) {
  Worker w;
  ASSERT_TRUE(w.ring.session);
  w.start();
  w.requests->send(w.request());
  const PreviewResult first = w.next();
  const auto& images = outcome<ViewportImagesOutcome>(first);
  EXPECT_EQ(first.renderer, (std::array<std::string, 2>{"CPU", "GPU 设备不可用"}));
  ASSERT_TRUE(first.source_sha256);
  EXPECT_EQ(first.source_sha256->size(), 64u);
  ASSERT_EQ(images.items.size(), 4u);
  EXPECT_EQ(images.views.size(), 4u);
  for (const PreviewImageItem& item : images.items) {
    const auto* pixels = std::get_if<std::vector<std::uint8_t>>(&item.content);
    ASSERT_NE(pixels, nullptr) << std::get<std::string>(item.content);
    ASSERT_EQ(pixels->size(), 40u * 30 * 4);
    EXPECT_EQ((*pixels)[3], 0);  // a corner shows the background: transparent
    bool premultiplied = true, opaque = false;
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
      const std::uint8_t a = (*pixels)[i + 3];
      premultiplied &= (*pixels)[i] <= a && (*pixels)[i + 1] <= a && (*pixels)[i + 2] <= a;
      opaque |= a == 255;
    }
    EXPECT_TRUE(premultiplied);
    EXPECT_TRUE(opaque);
  }
  EXPECT_TRUE(images.schedule) << images.schedule_error.value_or("");
  const PreviewResult second = w.next();
  EXPECT_EQ(second.generation, first.generation);
  EXPECT_TRUE(std::holds_alternative<DocumentStatusOutcome>(second.outcome)) << failure(second);
  // The window keeps the renderer of the last result: the metal result names the same one.
  EXPECT_EQ(second.renderer, first.renderer);
  EXPECT_TRUE(w.finish().empty());
}

TEST(PreviewWorker, DigestReuseReloadsAndMasks) {
  Worker w;
  ASSERT_TRUE(w.ring.session);
  w.start();
  w.requests->send(w.request());
  const std::string digest = *w.next().source_sha256;
  w.next();
  const int after_load = *w.hashes;
  EXPECT_EQ(after_load, 2);  // the digest, then the check after opening

  // Unchanged length and time: no hashing, the same digest. Viewports 0 and 1 only; viewport 1
  // clean: one image.
  auto r = w.request(2);
  r.viewport_dirty = {1, 0, 1, 1};
  w.requests->send(std::move(r));
  PreviewResult two = w.next();
  EXPECT_EQ(*w.hashes, after_load);
  EXPECT_EQ(two.source_sha256, digest);
  const auto& images = outcome<ViewportImagesOutcome>(two);
  ASSERT_EQ(images.items.size(), 1u);
  EXPECT_EQ(images.items[0].slot, 0u);
  EXPECT_EQ(images.views.size(), 2u);
  w.next();

  // Nothing to render, snapping wanted: the digest, the schedule and the capture with indexes.
  r = w.request(2);
  r.viewport_dirty = {};
  r.snap_wanted = true;
  w.requests->send(std::move(r));
  PreviewResult none = w.next();
  const auto& bare = outcome<ViewportImagesOutcome>(none);
  EXPECT_TRUE(bare.items.empty());
  EXPECT_TRUE(bare.schedule);
  EXPECT_TRUE(std::holds_alternative<SharedSnapCapture>(bare.capture));
  EXPECT_EQ(bare.snap_indexes.size(), 2u);
  w.next();

  // Rewritten between the two hashes of a reload: the failure, then a reload that works.
  w.before_hash = [&](int n) {
    if (n == after_load + 2) {
      EXPECT_TRUE(sample::write_sample_ring({.stones = 3, .shank_triangles = 96}, w.ring.path()));
    }
  };
  r = w.request();
  r.recompute_statistics = true;  // hash again
  r.alternate_hidden = true;      // and reload
  w.requests->send(std::move(r));
  EXPECT_EQ(failure(w.next()), "加载期间来源模型已改变，请重试");
  w.before_hash = [](int) {};
  w.requests->send(w.request());
  const PreviewResult reloaded = w.next();
  EXPECT_NE(reloaded.source_sha256, digest);
  EXPECT_TRUE(std::holds_alternative<ViewportImagesOutcome>(reloaded.outcome)) << failure(reloaded);
  w.next();

  // A scope drawn on another version of the source.
  r = w.request();
  r.stone_scope = views::SelectionScope{};
  r.stone_scope_source = digest;
  w.requests->send(std::move(r));
  EXPECT_EQ(failure(w.next()), "框选所依据的来源模型已改变，请清除范围并重新预览");
  EXPECT_TRUE(w.finish().empty());  // no metal after a failure
}

TEST(PreviewWorker, NewestRequestOnlyAndWithdrawal) {
  Worker w;
  ASSERT_TRUE(w.ring.session);
  // Three requests queued before the worker starts: only the third is served. A request behind
  // the counter gets nothing.
  w.requests->send(w.request());
  w.requests->send(w.request());
  w.requests->send(w.request(1));
  w.start();
  auto served = w.finish();
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].generation, 3u);
  EXPECT_EQ(outcome<ViewportImagesOutcome>(served[0]).items.size(), 1u);

  Worker behind;
  behind.start();
  auto old = behind.request();
  ++*behind.generation;
  behind.requests->send(std::move(old));
  EXPECT_TRUE(behind.finish().empty());

  // A newer request while the viewports render: "预览已取消" and no metal result.
  Worker busy;
  busy.cpu = [&busy](auto&&... args) {
    ++*busy.generation;
    return render_view_on_cpu(args...);
  };
  busy.start();
  busy.requests->send(busy.request());
  auto results = busy.finish();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(failure(results[0]), "预览已取消");
}

TEST(PreviewWorker, DocumentViewAndFit) {
  Worker w;
  ASSERT_TRUE(w.ring.session);
  w.start();
  auto r = w.request();
  r.document_page = false;
  r.document_view = 6;
  r.refit = true;
  r.document_camera.zoom = 7;
  r.document_camera.pan = {0.3f, 0.1f};
  w.requests->send(std::move(r));
  const PreviewResult result = w.next();
  const auto& image = outcome<DocumentImageOutcome>(result);
  EXPECT_EQ(image.pixels.size(), 40u * 30 * 4);
  EXPECT_EQ(image.camera.pan, (std::array<float, 2>{0, 0}));
  EXPECT_NEAR(image.camera.zoom, 1.0f, 0.2f);  // the standard fit, give or take the fill
  EXPECT_TRUE(w.finish().empty());             // no metal after a document view

  // A point model: both extents 0, s = min(width, height), a zoom far below the limit.
  const auto camera = [](float zoom, std::array<float, 2> pan) {
    views::ViewCamera c;
    c.zoom = zoom;
    c.pan = pan;
    return c;
  };
  const views::ViewCamera point =
      fit_document_camera(camera(3, {5, 5}), 0, {1, 1, 1, 1, 1, 1}, 40, 30);
  EXPECT_EQ(point.zoom, 0.05f);
  EXPECT_EQ(point.pan, (std::array<float, 2>{0, 0}));
  // Nothing to fit into: the normalised camera with its pan clamped.
  const views::ViewCamera kept =
      fit_document_camera(camera(100, {5000, NAN}), 0, {0, 0, 0, 1, 1, 1}, 0, 30);
  EXPECT_EQ(kept.zoom, 40.0f);
  EXPECT_EQ(kept.pan, (std::array<float, 2>{1000, 0}));
}

TEST(PreviewWorker, ViewportsOnTheWorkersOwnDevice) {
  if (!gpu::Device::open_headless(true)) GTEST_SKIP() << "no OpenGL 4.5 context here";
  Worker w;
  ASSERT_TRUE(w.ring.session);
  w.real_gpu = true;
  w.start();
  w.requests->send(w.request(2));
  const PreviewResult result = w.next();
  const auto& images = outcome<ViewportImagesOutcome>(result);
  ASSERT_EQ(images.items.size(), 2u);
  for (const PreviewImageItem& item : images.items) {
    const auto* pixels = std::get_if<std::vector<std::uint8_t>>(&item.content);
    ASSERT_NE(pixels, nullptr) << std::get<std::string>(item.content);
    EXPECT_EQ(pixels->size(), 40u * 30 * 4);
  }
  ASSERT_TRUE(result.renderer);
  w.next();
  w.finish();
  ASSERT_FALSE(w.lines->empty()) << (*result.renderer)[0] << " " << (*result.renderer)[1];
  EXPECT_TRUE(w.lines->front().starts_with("[KZ GPU] adapter=")) << w.lines->front();
  if ((*result.renderer)[0] == "GPU") {
    EXPECT_EQ((*result.renderer)[1] + "\n", w.lines->front().substr(17));
    EXPECT_TRUE(result.gpu_state);
  }
}

TEST(PreviewWorker, GpuStartupTexts) {
  std::vector<std::string> lines;
  const auto log = [&](std::string_view line) { lines.emplace_back(line); };
  const auto text = [](const PreviewRendererSlot& slot) {
    const auto* t = std::get_if<std::string>(&slot);
    return t ? *t : std::string("(renderer)");
  };
  EXPECT_EQ(text(start_preview_renderer(std::nullopt, false, log)), "GPU 设备不可用");
  PreviewGpuState state;
  state.adapter_name = "llvmpipe";
  state.software = true;
  state.max_vertex_attributes = 16;
  state.create_renderer = [] {
    return std::expected<std::unique_ptr<gpu_preview::GpuViewportRenderer>, std::string>(
        std::unexpected(std::string("shader refused")));
  };
  EXPECT_EQ(text(start_preview_renderer(state, false, log)), "当前图形适配器为软件设备");
  EXPECT_EQ(text(start_preview_renderer(state, true, log)), "GPU 管线初始化失败");
  state.software = false;
  state.max_vertex_attributes = 15;
  EXPECT_EQ(text(start_preview_renderer(state, false, log)), "当前 GPU 不支持模型顶点属性");
  state.max_vertex_attributes = 16;
  state.create_renderer =
      []() -> std::expected<std::unique_ptr<gpu_preview::GpuViewportRenderer>, std::string> {
    throw std::runtime_error("driver");
  };
  EXPECT_EQ(text(start_preview_renderer(state, false, log)), "GPU 管线初始化失败");
  EXPECT_TRUE(lines.empty());

  EXPECT_EQ(panic_message(std::make_exception_ptr(std::runtime_error("boom"))),
            "导出计算异常：boom");
  EXPECT_EQ(panic_message(std::make_exception_ptr(42)), "导出计算异常：未知异常");
}

}  // namespace
}  // namespace ov::exporter
