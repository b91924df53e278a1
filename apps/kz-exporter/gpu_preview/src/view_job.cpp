/*
 * Renders one view of the session's current document on the GPU and returns it as tightly packed
 * RGBA rows. gpu_view_job takes a snapshot, uploads the scene when its key differs from the one
 * already loaded, renders until the frame is current and then copies the colour target back. The
 * renderer's job memory carries state from one job to the next: the uploaded scene, a refused
 * scene with its error, and a caught exception that makes the next job release everything first.
 * Cancellation is tested between the costly steps, and failures come back as text.
 */
#include "kz-exporter/gpu_preview/view_job.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "kz-exporter/gpu_preview/material.hpp"
#include "ov-session/resources.hpp"
#include "ov-views/wireframe.hpp"
#include "kz-exporter/gpu_preview/viewport_mesh.hpp"

namespace ov::exporter::gpu_preview {

namespace {

using Clock = std::chrono::steady_clock;

// Length of the prefix of layer_state handed on as the layers; the state must hold at least this
// many bytes, as span::first requires.
constexpr std::size_t kLayerBytes = 20;

// Changes A to Z alone, so the result does not depend on the locale and the bytes of multi-byte
// UTF-8 characters pass through intact.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

void write_line(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Rounds down, so 1.9 ms gives 1, and turns a negative duration into 0 before the unsigned cast
// could make it huge.
std::uint64_t whole_ms(Clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Copies the slot's colour texture into a mappable buffer, polls the device until the mapping
// reports, then strips the row padding. A null cancelled pointer means that the wait ends by
// success, failure or timeout alone.
std::expected<std::vector<std::uint8_t>, std::string> read_back(GpuViewportRenderer& renderer,
                                                                std::uint32_t slot,
                                                                const CancelTest* cancelled,
                                                                const GpuWaitClock& clock) {
  const auto is_cancelled = [&] { return cancelled != nullptr && *cancelled && (*cancelled)(); };
  if (slot >= kViewSlots) return std::unexpected(std::string(kNoImage));
  const auto& frame = renderer.current_frame(slot);
  // release_targets raises the generation, so a frame from before a release is treated as no
  // image.
  if (!frame || frame->generation != renderer.generation()) {
    return std::unexpected(std::string(kNoImage));
  }
  const std::uint32_t width = frame->targets.width;
  const std::uint32_t height = frame->targets.height;
  // The pitch is the byte distance between rows in the buffer and may exceed the pixel data. For a
  // width of 100, the row loop below keeps 400 bytes of each row, whatever the pitch.
  const std::uint64_t pitch = read_back_row_pitch(width);
  const auto& device = renderer.device();
  auto buffer = gpu::Buffer::create(device, "KZ transparent model RGBA readback", pitch * height,
                                    gpu::kUsageMapRead | gpu::kUsageCopyDst);
  if (!buffer) return std::unexpected(buffer.error());
  gpu::CommandEncoder encoder("KZ transparent model RGBA readback");
  encoder.copy_texture_to_buffer(frame->targets.colour, *buffer, 0,
                                 static_cast<std::uint32_t>(pitch));
  // Empty means still pending, otherwise the value is the mapping's outcome. It is shared with the
  // callback because this function can return on cancel or timeout before the callback runs.
  auto mapped = std::make_shared<std::optional<bool>>();
  encoder.map_read_after_submit(*buffer, [mapped](bool ok) { *mapped = ok; });
  std::vector<gpu::CommandBuffer> submission;
  submission.push_back(encoder.finish());
  device->submit(std::move(submission));

  const auto start = clock.now();
  for (;;) {
    if (is_cancelled()) return std::unexpected(std::string(kPreviewCancelled));
    device->poll();
    if (mapped->has_value()) {
      if (!**mapped) return std::unexpected(std::string(kReadBackFailed));
      break;
    }
    // Tested after the poll, so a mapping that completes in this round still counts even when the
    // ten seconds are over.
    if (clock.now() - start > std::chrono::seconds(10)) {
      return std::unexpected(std::string(kReadBackTimedOut));
    }
    clock.sleep(std::chrono::milliseconds(1));
  }
  const std::vector<std::uint8_t> bytes = (*buffer)->read(0, pitch * height);
  std::vector<std::uint8_t> image;
  image.reserve(std::size_t{4} * width * height);
  for (std::uint32_t row = 0; row < height; ++row) {
    if (is_cancelled()) return std::unexpected(std::string(kPreviewCancelled));
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(row * pitch);
    image.insert(image.end(), begin, begin + static_cast<std::ptrdiff_t>(std::uint64_t{width} * 4));
  }
  return image;
}

}  // namespace

// An unset test counts as not cancelled.
std::expected<void, std::string> ensure_preview_not_cancelled(const CancelTest& cancelled) {
  if (cancelled && cancelled()) return std::unexpected(std::string(kPreviewCancelled));
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_back_preview_rgba(
    GpuViewportRenderer& renderer, std::uint32_t slot, const CancelTest& cancelled,
    const GpuWaitClock& clock) {
  return read_back(renderer, slot, &cancelled, clock);
}

std::expected<std::vector<std::uint8_t>, std::string> read_back_audit_rgba(
    GpuViewportRenderer& renderer, std::uint32_t slot, const GpuWaitClock& clock) {
  return read_back(renderer, slot, nullptr, clock);
}

// A view passes only if it is an object whose "gpu" is the boolean true and whose "painted_pixels"
// is not the integer 0. A missing or non-integer pixel count is no failure, and an empty list has
// no failed views.
bool audit_has_failed_views(const std::vector<nlohmann::json>& views) {
  return std::any_of(views.begin(), views.end(), [](const nlohmann::json& view) {
    if (!view.is_object()) return true;
    const auto gpu = view.find("gpu");
    if (gpu == view.end() || !gpu->is_boolean() || !gpu->get<bool>()) return true;
    const auto painted = view.find("painted_pixels");
    // A parsed 0 is unsigned; one built in code is signed: both are the integer 0.
    return painted != view.end() && painted->is_number_integer() &&
           painted->get<std::int64_t>() == 0;
  });
}

// Rethrows to reach the message. An exception not derived from std::exception, or one with an
// empty text, gets the unknown-fault wording. The pointer must hold an exception.
std::string gpu_fault_text(const std::exception_ptr& fault) {
  std::string message;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
  }
  return std::string(kExecutionFault) + (message.empty() ? std::string(kUnknownFault) : message);
}

// Tells failures that may pass with time or free memory from those caused by the scene itself;
// gpu_view_job remembers only the latter. The match is by substring: "dynamic GPU budget: Block
// cap size overflow" counts because of "budget", "unused facet indices" does not.
bool is_gpu_resource_error(std::string_view text) {
  const std::string lower = lower_ascii(text);
  for (std::string_view word : {"budget", "capacity", "memory", "device", "timeout", "超时"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Drops the scene, the frames and the job memory, leaves the renderer with an empty material
// table, and waits up to two seconds for the device. Throws on failure, which gpu_view_job turns
// into an error text.
void GpuViewportRenderer::release_targets() {
  // Has to be worked out before the resets below, which clear what it looks at.
  const bool held = counters_.uploaded_bytes != 0 ||
                    std::any_of(current_frames_.begin(), current_frames_.end(),
                                [](const auto& slot) { return slot.has_value(); }) ||
                    std::any_of(pending_frames_.begin(), pending_frames_.end(),
                                [](const auto& slot) { return slot.has_value(); }) ||
                    std::any_of(spare_targets_.begin(), spare_targets_.end(),
                                [](const auto& slot) { return slot.has_value(); }) ||
                    std::any_of(target_sizes_.begin(), target_sizes_.end(),
                                [](const auto& slot) { return slot.has_value(); });
  job_memory_ = GpuJobMemory{};
  ++generation_;
  for (std::uint32_t view = 0; view < kViewSlots; ++view) {
    current_frames_[view].reset();
    spare_targets_[view].reset();
    pending_frames_[view].reset();
    target_sizes_[view].reset();
    last_cameras_[view].reset();
  }
  csg_.reset();
  batches_.clear();
  wire_only_.reset();
  wire_overlay_.reset();
  wire_bytes_ = 0;
  auto table = create_material_table(device_, 1, kInitialMaterialWords);
  if (!table) throw std::runtime_error(table.error());
  material_table_ = *table;
  material_table_bytes_ = 16;
  material_count_ = 0;
  // Inverted bounds stand for an empty box: the first point merged in replaces both ends.
  bounds_min_ = {WireScene::kFloatMax, WireScene::kFloatMax, WireScene::kFloatMax};
  bounds_max_ = {-WireScene::kFloatMax, -WireScene::kFloatMax, -WireScene::kFloatMax};
  counters_.uploaded_bytes = 0;
  counters_.draw_calls = 0;
  if (!held) return;
  // Shared with the callback, which may still run after the wait below has timed out and thrown.
  auto done = std::make_shared<bool>(false);
  gpu::CommandEncoder encoder("CAD release wait");
  encoder.map_read_after_submit(nullptr, [done](bool ok) { *done = ok; });
  std::vector<gpu::CommandBuffer> submission;
  submission.push_back(encoder.finish());
  device_->submit(std::move(submission));
  // The device is polled here only once the callback has run, and both must hold for the wait to
  // end.
  const auto waited = device_->wait_until([&] { return *done && device_->poll(); },
                                          std::chrono::seconds(2), nullptr);
  if (waited != gpu::WaitStatus::done) {
    throw std::runtime_error("GPU device wait timed out while releasing targets");
  }
}

std::expected<std::vector<std::uint8_t>, std::string> gpu_view_job(GpuViewportRenderer& renderer,
                                                                   const session::Session& session,
                                                                   const GpuViewJob& job) {
  const auto cancelled = [&] { return job.cancelled && job.cancelled(); };
  // The work sits in a lambda so that its many early returns and its exceptions meet in one place
  // below, which logs them.
  const auto body = [&]() -> std::expected<std::vector<std::uint8_t>, std::string> {
    GpuJobMemory& memory = renderer.job_memory();
    // An exception may have left GPU state half built, so the next job starts from nothing. The
    // release also clears the flag.
    if (memory.caught_failure) renderer.release_targets();
    if (job.width < 1 || job.width > 8192 || job.height < 1 || job.height > 8192) {
      return std::unexpected(std::string(kPreviewSizeInvalid));
    }
    if (auto ok = ensure_preview_not_cancelled(job.cancelled); !ok)
      return std::unexpected(ok.error());
    const session::DocumentEntry* entry = session.current_document();
    if (entry == nullptr) return std::unexpected(std::string(kNoModel));
    auto snapshot = entry->render_snapshot(job.width, job.height, job.view, {}, job.display_mode);
    if (!snapshot) return std::unexpected(snapshot.error().message());
    // Size, view and camera are not part of the key, so turning the model or resizing the image
    // reuses the uploaded scene.
    const GpuSceneKey key{snapshot->document.get(), entry->version_key(), snapshot->layer_state,
                          job.display_mode};
    // The same scene would fail the same way again, so the stored error is returned without
    // preparing it. A new version, layer state or display mode gives another key and a new
    // attempt.
    if (memory.refused_scene && memory.refused_scene->first == key) {
      return std::unexpected(memory.refused_scene->second);
    }
    // The old scene goes before the new one is built, so that both need not fit in GPU memory
    // together. This also empties uploaded_scene, which triggers the upload below.
    if (memory.uploaded_scene && !(*memory.uploaded_scene == key)) renderer.release_targets();

    if (!job.viewport) {
      // The last argument is the number of slots in use; the zeros after the first entry are
      // filler.
      renderer.invalidate_views({job.slot, 0, 0, 0}, 1);
      renderer.set_target_size(job.slot, job.width, job.height);
    } else {
      renderer.invalidate_views({0, 1, 2, 3}, 4);
      for (std::uint32_t slot = 0; slot < 4; ++slot) {
        renderer.set_target_size(slot, job.width, job.height);
      }
      if (renderer.csg()) {
        const std::array<std::uint32_t, 4> shown = {job.slot, 0, 0, 0};
        renderer.csg()->release_unshown_views(shown, 1);
      }
    }

    const auto layers = std::span<const std::uint8_t>(snapshot->layer_state).first(kLayerBytes);
    const jcd::JcdDocument& document = *snapshot->document;
    const scene::GemLibrary* library = snapshot->gem_library.get();
    if (!memory.uploaded_scene || !(*memory.uploaded_scene == key)) {
      const auto start = job.clock.now();
      // Builds everything on the CPU before the first upload call, so a cancel or a build error up
      // to there leaves no partial scene on the GPU. Mode 0 uploads wires alone, mode 2 adds them
      // to the triangle mesh, and other modes upload the mesh alone.
      const auto prepare = [&]() -> std::expected<void, std::string> {
        if (auto ok = ensure_preview_not_cancelled(job.cancelled); !ok) return ok;
        GpuMemoryBudget budget = renderer.memory_budget(job.display_mode == 0);
        const auto selected_ids = entry->selected_object_ids();
        const std::vector<std::uint64_t> selected(selected_ids.begin(), selected_ids.end());
        if (job.display_mode == 0) {
          auto wires = build_wire_scene(document, layers, library, selected, budget.buffer,
                                        budget.allowance);
          if (!wires) return std::unexpected(wires.error());
          if (auto ok = ensure_preview_not_cancelled(job.cancelled); !ok) return ok;
          const auto& lo = wires->bounds_min;
          const auto& hi = wires->bounds_max;
          const bool finite =
              std::all_of(lo.begin(), lo.end(), [](float v) { return std::isfinite(v); }) &&
              std::all_of(hi.begin(), hi.end(), [](float v) { return std::isfinite(v); });
          // A minimum above the maximum marks an empty box, which has no extent to frame.
          if (!finite || lo[0] > hi[0]) return std::unexpected(std::string(kWireBoundsRefused));
          budget = renderer.memory_budget(true);
          // This local budget is a check before the upload: it adds up what the current wire scene
          // holds and 16 bytes more, and is then discarded.
          scene::DynamicGpuBudget dynamic;
          dynamic.device_limit = budget.buffer;
          dynamic.allowance = budget.allowance;
          const std::uint64_t held = renderer.wire_only() ? renderer.wire_only()->total_bytes : 0;
          if (auto charged = dynamic.charge_scene(held); !charged) return charged;
          if (auto charged = dynamic.charge_scene(16); !charged) return charged;
          return renderer.upload_wire_only_scene(*wires);
        }
        const auto roots = snapshot->scene_root_lists();
        if (auto ok = ensure_preview_not_cancelled(job.cancelled); !ok) return ok;
        auto materials =
            session::render_materials(snapshot->resources, *roots, snapshot->material_library.get());
        if (!materials) return std::unexpected(materials.error());
        if (auto ok = ensure_preview_not_cancelled(job.cancelled); !ok) return ok;
        auto mesh = gpu_preview::build_viewport_mesh(*roots, std::move(*materials), budget.buffer,
                                                budget.allowance, nullptr);
        if (!mesh) return std::unexpected(mesh.error());
        if (auto ok = ensure_preview_not_cancelled(job.cancelled); !ok) return ok;
        std::optional<WireScene> wires;
        if (job.display_mode == 2) {
          auto built = build_wire_scene(document, layers, library, selected, budget.buffer,
                                        budget.allowance);
          if (!built) return std::unexpected(built.error());
          wires = std::move(*built);
          if (auto ok = ensure_preview_not_cancelled(job.cancelled); !ok) return ok;
        }
        if (auto ok = renderer.upload_scene(*mesh, wires ? wires->bytes() : 0); !ok) return ok;
        // Without segments the upload receives null instead of an empty wire scene.
        const bool lines = wires && wires->segments != 0;
        return renderer.upload_wire_geometry(lines ? &*wires : nullptr);
      };
      auto prepared = prepare();
      const std::uint64_t ms = whole_ms(job.clock.now() - start);
      renderer.set_prepare_ms(ms);
      if (!prepared) {
        // Cancellation and resource shortage are not the scene's fault, so they are not remembered
        // and the next job tries again.
        if (!cancelled() && !is_gpu_resource_error(prepared.error())) {
          memory.refused_scene = std::pair{key, prepared.error()};
        }
        return std::unexpected(prepared.error());
      }
      memory.uploaded_scene = key;
      // Holding on to the document keeps its address from being reused, and the key compares
      // documents by address.
      memory.retained_content = snapshot->document;
      memory.refused_scene.reset();
      write_line(fmt::format("[KZ GPU] prepared_ms={} uploads={} bytes={}\n", ms,
                             renderer.counters().scene_uploads,
                             renderer.counters().uploaded_bytes));
    }

    if (auto ok = ensure_preview_not_cancelled(job.cancelled); !ok)
      return std::unexpected(ok.error());
    const auto bounds = views::visible_object_bounds(document, layers, library);
    if (!bounds) return std::unexpected(bounds.error());
    const auto standard = static_cast<views::StandardView>(job.view);
    const views::RenderCamera camera =
        views::RenderCamera::from_view_camera(standard, *bounds, job.width, job.height, job.camera);

    renderer.set_display_state(true, 0xFFFFFFFFu, {0, 0, 0});
    renderer.set_net_colour(0xFFA9988Eu);

    if (auto rendered = renderer.render_view(job.slot, camera); !rendered) {
      return std::unexpected(rendered.error());
    }
    const auto start = job.clock.now();
    // A frame with CSG work can take several rounds: render_csg_views advances that work and
    // render_view then draws again with the same camera. The loop ends when the frame is current,
    // on an error in any returned view, on cancel, or after 30 seconds.
    while (!renderer.frame_is_current(job.slot, camera)) {
      if (auto ok = ensure_preview_not_cancelled(job.cancelled); !ok)
        return std::unexpected(ok.error());
      auto collected = renderer.render_csg_views();
      if (!collected) return std::unexpected(collected.error());
      for (const CsgViewResult& result : *collected) {
        if (result.error) return std::unexpected(*result.error);
      }
      if (auto rendered = renderer.render_view(job.slot, camera); !rendered) {
        return std::unexpected(rendered.error());
      }
      if (job.clock.now() - start > std::chrono::seconds(30)) {
        return std::unexpected(std::string(kRenderTimedOut));
      }
      // Asked again so that a frame finished in this round is not delayed by a sleep.
      if (!renderer.frame_is_current(job.slot, camera))
        job.clock.sleep(std::chrono::milliseconds(1));
    }
    if (auto ok = ensure_preview_not_cancelled(job.cancelled); !ok)
      return std::unexpected(ok.error());
    auto image = read_back_preview_rgba(renderer, job.slot, job.cancelled, job.clock);
    if (!image) return std::unexpected(image.error());
    write_line(fmt::format("[KZ GPU] rendered view={} size={}x{} frames={} ms={}\n", job.view,
                           job.width, job.height, renderer.counters().rendered_frames,
                           whole_ms(job.clock.now() - start)));
    return image;
  };

  std::expected<std::vector<std::uint8_t>, std::string> result;
  try {
    result = body();
  } catch (...) {
    const std::string text = gpu_fault_text(std::current_exception());
    write_line(fmt::format("[KZ GPU] fallback: {}\n", text));
    // Set for exceptions only. Errors returned by the body leave the uploaded scene in place for
    // the next job.
    renderer.job_memory().caught_failure = text;
    return std::unexpected(text);
  }
  if (!result && !cancelled()) write_line(fmt::format("[KZ GPU] fallback: {}\n", result.error()));
  return result;
}

}  // namespace ov::exporter::gpu_preview
