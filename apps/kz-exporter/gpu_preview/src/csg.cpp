// Boolean views: per-view workspaces, the collection of finished frames and the retry of views
// whose per-pixel limits were exceeded.
#include "kz-exporter/gpu_preview/csg.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "kz-exporter/gpu_preview/renderer.hpp"

namespace ov::exporter::gpu_preview {

namespace {

// An overflowing product becomes the largest value, so a later comparison with a budget sees it as
// too big instead of as a small wrapped number.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

// The smallest power of two not below `value` (1 for 0 and 1); saturates at 2^63.
std::uint64_t power_of_two_ceiling(std::uint64_t value) {
  if (value <= 1) return 1;
  // std::bit_ceil is undefined when its result does not fit the type, hence the cap before the
  // call.
  if (value > (std::uint64_t{1} << 63)) return std::uint64_t{1} << 63;
  return std::bit_ceil(value);
}

std::shared_ptr<const gpu::BindGroup> buffer_group(std::string label, std::uint32_t group,
                                                   std::vector<gpu::BindGroupEntry> entries) {
  return std::make_shared<const gpu::BindGroup>(
      gpu::BindGroup{std::move(label), group, std::move(entries)});
}

gpu::BindGroupEntry storage(std::uint32_t binding, std::shared_ptr<const gpu::Buffer> buffer) {
  gpu::BindGroupEntry entry;
  entry.binding = binding;
  entry.kind = gpu::BindingKind::storage_buffer;
  entry.buffer = std::move(buffer);
  return entry;
}

// Timestamps that are equal or run backwards give 0 instead of a wrapped unsigned difference.
float elapsed_ms(std::uint64_t from, std::uint64_t to) {
  // The timestamp period is 1 ns.
  return to > from ? static_cast<float>(to - from) * 1.0f / 1'000'000.0f : 0.0f;
}

}  // namespace

// Splits a view into horizontal bands so that the event buffer for one band fits both limits. With
// 3,000 bytes per row, 100 rows and a limit of 100,000, wanted is 100,000, rounding down to 256
// gives 99,840, and 33 rows fit, so 4 bands are needed and the last one covers a single row.
std::expected<CsgWorkspaceSize, std::string> csg_workspace_size(std::uint32_t width,
                                                                std::uint32_t height,
                                                                std::uint32_t capacity,
                                                                std::uint64_t scratch,
                                                                std::uint64_t storage_limit) {
  if (width == 0 || height == 0 || capacity == 0) {
    return std::unexpected(std::string("invalid CSG workspace dimensions"));
  }
  const std::uint64_t row_bytes = saturating_mul(saturating_mul(capacity, width), kEventBytes);
  const std::uint64_t limit = std::min(scratch, storage_limit);
  const std::uint64_t wanted = std::min(saturating_mul(row_bytes, height), limit);
  // Rounded down, not up, so the size stays within both limits.
  const std::uint64_t bytes = wanted / 256 * 256;
  const std::uint64_t rows = bytes / row_bytes;
  // Also reached when the row size saturated, since the division then gives 0.
  if (rows == 0) {
    return std::unexpected(std::string("dynamic GPU budget: CSG cannot allocate one pixel row"));
  }
  CsgWorkspaceSize size;
  size.band_rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(height, rows));
  size.band_count = (height + size.band_rows - 1) / size.band_rows;
  size.bytes = bytes;
  size.need_or_limit = wanted;
  return size;
}

// The low 8 bits of the status are flags and the bits above hold the largest event count: 0x2801
// reads as flags=1, max_events=40.
std::string csg_capacity_message(std::uint32_t status) {
  return fmt::format("GPU CSG pixel capacity exceeded (flags={}, max_events={}); use CPU",
                     status & 0xFFu, status >> 8);
}

// Picks larger limits for a view that was refused, or nothing when no permitted increase would
// help. Status 0x2801 with a capacity of 16 asks for 40 events, rounded up to 64, and that is
// granted if one pixel row at 64 events fits the limits. Each retry strictly raises one bounded
// limit, so a view cannot retry forever.
std::optional<CsgRetry> csg_retry(std::uint32_t status, std::uint32_t width,
                                  std::uint32_t event_capacity, std::uint32_t circuit_slots,
                                  std::uint64_t node_count, std::uint64_t scratch,
                                  std::uint64_t storage_limit) {
  if (status == 0) return std::nullopt;
  const std::uint64_t need = status < 512 ? 1 : power_of_two_ceiling(status >> 8);
  CsgRetry retry{event_capacity, circuit_slots};
  // Event capacity goes first: with both flags set, the circuit slots stay as they are in this
  // round.
  if ((status & 1u) != 0) {
    if (need > event_capacity && saturating_mul(saturating_mul(need, width), kEventBytes) <=
                                     std::min(scratch, storage_limit)) {
      retry.event_capacity = static_cast<std::uint32_t>(need);
    }
  } else if ((status & 2u) != 0) {
    // Slots never grow past the node count rounded up to a power of two: a tree of 100 nodes stops
    // at 128.
    if (need > circuit_slots && need <= power_of_two_ceiling(node_count) &&
        saturating_mul(need, kCircuitSlotBytes) <= scratch) {
      retry.circuit_slots = static_cast<std::uint32_t>(need);
    }
  }
  // Nothing grew, so another attempt would run with the same limits; the caller reports the
  // capacity message instead.
  if (retry.event_capacity == event_capacity && retry.circuit_slots == circuit_slots) {
    return std::nullopt;
  }
  return retry;
}

// Gives the view the buffers, bind groups and resolve pipeline for its current limits. csg_ must
// be set. The new workspace is built in a local and stored only when complete, so a failed
// allocation or compile leaves the stored one in place.
std::expected<void, std::string> GpuViewportRenderer::prepare_csg_workspace(std::uint32_t view,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height) {
  GpuCsgResources& csg = *csg_;
  const std::uint32_t capacity = csg.event_capacity[view];
  auto size = csg_workspace_size(width, height, capacity, csg.budget, csg.max_storage_binding);
  if (!size) return std::unexpected(size.error());
  if (const auto& old = csg.workspaces[view]; old && old->band_rows == size->band_rows &&
                                              old->band_camera_groups.size() >= size->band_count &&
                                              old->capture_groups.size() >= size->band_count &&
                                              old->resolve_groups.size() >= size->band_count) {
    return {};
  }

  CsgWorkspace workspace;
  const std::uint64_t alignment =
      std::max<std::uint32_t>(device_->limits().min_uniform_offset_alignment, 1);
  // Uniform offsets must be multiples of the device alignment, so each band's camera is padded: a
  // 176-byte block takes 256 bytes at an alignment of 256, or 192 at 64.
  workspace.camera_stride = (CameraUniform::kBytes + alignment - 1) / alignment * alignment;
  workspace.band_rows = size->band_rows;
  // One 4-byte counter per pixel of a single band, not of the whole view.
  workspace.hit_count_bytes = std::uint64_t{size->band_rows} * width * 4;
  const std::uint64_t camera_bytes = workspace.camera_stride * size->band_count;
  struct Wanted {
    std::shared_ptr<gpu::Buffer>* target;
    const char* label;
    std::uint64_t bytes;
    std::uint32_t usage;
  };
  // The refusal flags can be copied out and the feedback buffer can be mapped, which is how the
  // four-byte status gets from the shaders to render_csg_views.
  for (const Wanted& wanted :
       {Wanted{&workspace.hit_counts, "CAD CSG hit counts", workspace.hit_count_bytes,
               gpu::kUsageStorage | gpu::kUsageCopyDst},
        Wanted{&workspace.bounded_hits, "CAD CSG bounded hits", size->bytes, gpu::kUsageStorage},
        Wanted{&workspace.refusal_flags, "CAD CSG refusal flags", 4,
               gpu::kUsageStorage | gpu::kUsageCopyDst | gpu::kUsageCopySrc},
        Wanted{&workspace.feedback, "CAD CSG four-byte feedback", 4,
               gpu::kUsageMapRead | gpu::kUsageCopyDst},
        Wanted{&workspace.band_cameras, "CAD CSG per-band cameras", camera_bytes,
               gpu::kUsageUniform | gpu::kUsageCopyDst}}) {
    auto buffer = gpu::Buffer::create(device_, wanted.label, wanted.bytes, wanted.usage);
    if (!buffer) return std::unexpected(buffer.error());
    *wanted.target = *buffer;
  }
  for (std::uint32_t band = 0; band < size->band_count; ++band) {
    gpu::BindGroupEntry camera;
    camera.binding = 0;
    camera.kind = gpu::BindingKind::uniform_buffer;
    camera.buffer = workspace.band_cameras;
    // Bands differ only in this offset: at a stride of 256, band 2 reads its camera from byte 512.
    camera.offset = band * workspace.camera_stride;
    camera.size = CameraUniform::kBytes;
    workspace.band_camera_groups.push_back(buffer_group("CAD CSG band camera", 0, {camera}));
  }
  // Every band binds the same hit buffers, which hold one band at a time, so a band's hits have to
  // be resolved before the next band overwrites them.
  for (std::uint32_t band = 0; band < size->band_count; ++band) {
    workspace.capture_groups.push_back(
        buffer_group("CAD CSG capture buffers", 1,
                     {storage(0, workspace.hit_counts), storage(1, workspace.bounded_hits),
                      storage(2, workspace.refusal_flags)}));
  }
  for (std::uint32_t band = 0; band < size->band_count; ++band) {
    workspace.resolve_groups.push_back(
        buffer_group("CAD CSG resolve buffers", 1,
                     {storage(0, workspace.hit_counts), storage(1, workspace.bounded_hits),
                      storage(2, csg.nodes), storage(3, workspace.refusal_flags)}));
  }
  const std::uint32_t slots = csg.circuit_slots[view];
  // The slot count is compiled into the shader as a define. Views at the initial count share one
  // pipeline, while a raised count needs a program of its own.
  if (slots == kInitialCircuitSlots) {
    workspace.resolve = csg.resolve;
  } else {
    auto program = gpu::Program::compute(device_, "CAD dynamic CSG local circuit",
                                         csg_resolve_shader(), csg_resolve_defines(slots));
    if (!program) return std::unexpected(program.error());
    workspace.resolve = std::make_shared<const gpu::ComputePipeline>(
        gpu::ComputePipeline{"CAD dynamic CSG circuit pipeline", *program});
  }
  csg.workspaces[view] = std::move(workspace);
  std::fputs(fmt::format("[viewport] CSG workspace view={} rows={} bands={} chunks={} chunk_mb={} "
                         "events={}\n",
                         view, size->band_rows, size->band_count, 1,
                         size->need_or_limit / 1'048'576, capacity)
                 .c_str(),
             stderr);
  return {};
}

// Collects the frames that have finished since the last call, without waiting for the others. A
// finished frame is dropped as stale, sent round again with larger limits, made current, or
// reported as failed. Stale views yield no result, and a retried view yields one here only if its
// resubmission fails.
std::expected<std::vector<CsgViewResult>, std::string> GpuViewportRenderer::render_csg_views() {
  device_->poll();
  std::vector<CsgViewResult> results;
  std::vector<ViewFrameRequest> retries;
  for (std::uint32_t view = 0; view < kViewSlots; ++view) {
    if (!pending_frames_[view]) continue;
    std::optional<bool> done;
    {
      // The lock is held just long enough to copy the status. An empty status means the frame is
      // still running, and it stays pending for a later call.
      std::lock_guard guard(pending_frames_[view]->notice->lock);
      done = pending_frames_[view]->notice->status;
    }
    if (!done) continue;
    // Taken out of the pending slot before its outcome is examined, so each path below handles the
    // frame once.
    PendingFrame frame = std::move(*pending_frames_[view]);
    pending_frames_[view].reset();

    std::optional<std::string> message;
    std::uint32_t status = 0;
    if (!*done) {
      message = "GPU completion channel closed";
    } else if (frame.kind == 1) {
      // Only frames of kind 1 have their status word read. For the rest it stays 0, which keeps
      // them out of the retry branch.
      const auto bytes = frame.feedback->read(0, 4);
      std::memcpy(&status, bytes.data(), 4);
      if (status != 0) message = csg_capacity_message(status);
    }

    CsgViewResult result;
    result.kind = frame.kind;
    result.bands = frame.bands;
    result.view = view;
    result.camera = frame.camera;
    // Timing is optional: if the timestamps have not arrived, the result is simply left untimed.
    if (frame.timestamps && frame.timestamps->try_receive() == true) {
      std::vector<std::uint64_t> t;
      {
        std::lock_guard guard(frame.timestamps->state->lock);
        t = frame.timestamps->state->values;
      }
      const std::size_t n = frame.timestamps->count;
      if (t.size() >= n && n >= 2) {
        // Stamps of 0, 2,000,000, 2,500,000 and 4,000,000 ns give 2.0 ms for the first pass, 1.5
        // for the resolve and 4.0 for the frame, gap included. With two stamps the resolve time is
        // 0.
        result.first_pass_ms = elapsed_ms(t[0], t[1]);
        result.resolve_ms = n == 4 ? elapsed_ms(t[2], t[3]) : 0.0f;
        result.frame_ms = elapsed_ms(t[0], t[n - 1]);
        result.timed = true;
        ++counters_.timed_frames;
      }
    }

    // A frame is stale when the scene generation has moved on or the view's last camera is gone or
    // different. This is tested before errors and retries, so an outdated frame causes neither.
    const bool stale = frame.generation != generation_ || !last_cameras_[view] ||
                       !(*last_cameras_[view] == frame.camera);
    if (stale) {
      spare_targets_[view] = std::move(frame.targets);
      continue;
    }
    if (status != 0 && csg_) {
      GpuCsgResources& csg = *csg_;
      const auto retry =
          csg_retry(status, frame.targets.width, csg.event_capacity[view], csg.circuit_slots[view],
                    csg.node_count, csg.budget, csg.max_storage_binding);
      if (retry) {
        // The raised limits are kept for the view, so its later frames start from them.
        csg.event_capacity[view] = retry->event_capacity;
        csg.circuit_slots[view] = retry->circuit_slots;
        // The reuse test in prepare_csg_workspace compares neither event capacity nor slot count,
        // so without this reset the old buffers and pipeline could be kept.
        csg.workspaces[view].reset();
        std::fputs(fmt::format("[viewport] CSG dynamic retry view={} events={} nodes={} "
                               "scratch_bytes={}\n",
                               view, retry->event_capacity, retry->circuit_slots, csg.budget)
                       .c_str(),
                   stderr);
        spare_targets_[view] = std::move(frame.targets);
        // The previous image keeps its targets but loses its camera, so it no longer passes for a
        // frame of that camera.
        if (current_frames_[view]) current_frames_[view]->camera.reset();
        ++counters_.csg_retries;
        retries.push_back({view, frame.camera, frame.camera.width, frame.camera.height});
        continue;
      }
    }
    if (!message) {
      // The finished frame replaces the current one, whose targets become the spare set. On
      // failure the current frame stays and the failed frame's targets become the spare.
      std::optional<CurrentFrame> previous =
          std::exchange(current_frames_[view],
                        CurrentFrame{std::move(frame.targets), frame.camera, frame.generation});
      if (previous) spare_targets_[view] = std::move(previous->targets);
      ++counters_.rendered_frames;
    } else {
      spare_targets_[view] = std::move(frame.targets);
    }
    result.error = std::move(message);
    results.push_back(std::move(result));
  }
  // Resubmitted together once every slot has been examined. Views that cannot even be started
  // again are reported now.
  if (!retries.empty()) {
    const ViewportFrameOutcome outcome = render_viewports(retries);
    for (const auto& [view, text] : outcome.failures) {
      CsgViewResult failed;
      failed.view = view;
      failed.error = text;
      // A failure names only its view, so the camera is looked up in the matching request.
      for (const ViewFrameRequest& request : retries) {
        if (request.view == view) failed.camera = request.camera;
      }
      results.push_back(std::move(failed));
    }
  }
  return results;
}

}  // namespace ov::exporter::gpu_preview
