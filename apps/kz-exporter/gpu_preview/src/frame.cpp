// The viewport frame: per-view targets, the memory check before new targets, the frame jobs and
// their recorders, and the one submission of a render call.
#include "kz-exporter/gpu_preview/frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "kz-exporter/gpu_preview/renderer.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::exporter::gpu_preview {

namespace {

// x, y, z and w of a point through a column-major transform.
std::array<float, 4> transform_corner(const geometry::Mat4& m, float x, float y, float z) {
  // Elements 12 to 15 are the fourth column, added unscaled because the point's own w is 1. The
  // result is not yet divided by w.
  return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
          m[2] * x + m[6] * y + m[10] * z + m[14], m[3] * x + m[7] * y + m[11] * z + m[15]};
}

// The least and greatest of coordinate `axis` over the eight corners of the box after the
// perspective divide; NaN values are skipped. Nothing when every value is NaN.
std::optional<std::pair<float, float>> corner_range(const std::array<float, 3>& lo,
                                                    const std::array<float, 3>& hi,
                                                    const geometry::Mat4& m, int axis) {
  float least = std::numeric_limits<float>::infinity();
  float greatest = -std::numeric_limits<float>::infinity();
  bool any = false;
  for (int corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of the corner number choose x, y and z, so corner 5 is high x, low y, high
    // z.
    const auto p = transform_corner(m, (corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                                    (corner & 4) ? hi[2] : lo[2]);
    // A w of 0 is replaced by 1, so the undivided coordinate is used rather than an infinity or
    // NaN from the division.
    const float w = p[3] == 0.0f ? 1.0f : p[3];
    const float value = p[static_cast<std::size_t>(axis)] / w;
    // Skipping here keeps the flag below unset; otherwise an all-NaN box would return the starting
    // infinities as if they were a range.
    if (std::isnan(value)) continue;
    least = std::min(least, value);
    greatest = std::max(greatest, value);
    any = true;
  }
  if (!any) return std::nullopt;
  return std::pair{least, greatest};
}

geometry::Mat4 combined(const views::RenderCamera& camera) {
  return geometry::transform::mat4_mul(camera.view, camera.projection);
}

// The size in the request replaces the camera's own, so the camera check, the cache comparison and
// the job all work with the size the targets will have.
views::RenderCamera describe(const ViewFrameRequest& request) {
  views::RenderCamera camera = request.camera;
  camera.width = request.width;
  camera.height = request.height;
  return camera;
}

WireCamera wire_camera(const views::RenderCamera& camera) {
  return {camera.view, camera.projection, static_cast<float>(camera.width),
          static_cast<float>(camera.height)};
}

std::vector<std::uint8_t> uniform_bytes(const CameraUniform& uniform) {
  const auto bytes = uniform.bytes();
  return {bytes.begin(), bytes.end()};
}

// The completion notice of a command buffer: filled by the poll that sees it finish.
std::shared_ptr<FrameNotice> attach_notice(gpu::CommandEncoder& encoder,
                                           std::shared_ptr<const gpu::Buffer> buffer) {
  // Shared by the callback and the caller, so either may let go first. The status is written under
  // the lock, and a reader has to take it too. The callback is registered on the encoder, so this
  // must run before the encoder is finished.
  auto notice = std::make_shared<FrameNotice>();
  encoder.map_read_after_submit(std::move(buffer), [notice](bool ok) {
    std::lock_guard guard(notice->lock);
    notice->status = ok;
  });
  return notice;
}

}  // namespace

std::pair<float, float> frame_depth_range(const std::array<float, 3>& bounds_min,
                                          const std::array<float, 3>& bounds_max,
                                          const views::RenderCamera& camera) {
  const auto range = corner_range(bounds_min, bounds_max, combined(camera), 2);
  const auto [least, greatest] = range.value_or(std::pair{0.0f, 0.0f});
  const float margin = std::max(std::fabs(greatest - least), 1.0f) * 0.01f;
  return {least - margin, greatest + margin};
}

// The box holds its low corner and then its high one. The y range is widened by one row each way,
// so 119.5 to 240.2 becomes 118.5 to 241.2 and also meets the bands that end at row 120 and start
// at row 240. A box with no usable corner gets an inverted infinite interval, which meets no band.
std::pair<float, float> instance_row_interval(const std::array<float, 6>& box,
                                              const geometry::Mat4& transform) {
  const auto range = corner_range({box[0], box[1], box[2]}, {box[3], box[4], box[5]}, transform, 1);
  if (!range) {
    return {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  }
  return {range->first - 1.0f, range->second + 1.0f};
}

// Cuts the rows into bands, the last one shorter if need be: height 1000 with 400 rows gives (0,
// 400), (400, 400) and (800, 200). Zero band rows return no bands, since the loop could not
// advance.
std::vector<std::pair<std::uint32_t, std::uint32_t>> frame_bands(std::uint32_t height,
                                                                 std::uint32_t band_rows) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bands;
  if (band_rows == 0) return bands;
  for (std::uint32_t first = 0; first < height; first += band_rows) {
    bands.emplace_back(first, std::min(height - first, band_rows));
    // Leaves before the step past the end, which could wrap for heights near the 32-bit maximum
    // and start again from a low row.
    if (height - first <= band_rows) break;
  }
  return bands;
}

// A change of generation_ makes every stored frame a miss, even with an unmoved camera. The view
// indexes the array unchecked, so callers test it against kViewSlots first.
bool GpuViewportRenderer::cache_hit(std::uint32_t view, const views::RenderCamera& camera) const {
  const auto& frame = current_frames_[view];
  return frame && frame->camera && *frame->camera == camera && frame->generation == generation_;
}

// A request ends up as rendered, as a failure, or in neither list when its view has a frame
// pending or its current frame still matches. One view's failure does not stop the others, except
// for a memory refusal, which fails every request at once.
ViewportFrameOutcome GpuViewportRenderer::render_viewports(
    std::span<const ViewFrameRequest> requests) {
  ViewportFrameOutcome outcome;

  // Target sizes of the views' first requests that pass the camera check.
  std::array<bool, kViewSlots> sized{};
  for (const ViewFrameRequest& request : requests) {
    if (request.view >= kViewSlots || sized[request.view]) continue;
    // Marked before the camera check, so a second request for the same view cannot set the size
    // even when the first is rejected.
    sized[request.view] = true;
    if (check_camera(describe(request))) {
      set_target_size(static_cast<std::uint32_t>(request.view), request.width, request.height);
    }
  }

  // One memory check, only when some view needs new targets.
  const bool needs_targets =
      std::any_of(requests.begin(), requests.end(), [&](const ViewFrameRequest& request) {
        if (request.view >= kViewSlots) return false;
        const auto view = static_cast<std::uint32_t>(request.view);
        const views::RenderCamera camera = describe(request);
        // Repeats the conditions under which the job loop skips a view, so views that will not be
        // drawn do not trigger the memory check.
        if (!check_camera(camera) || pending_frames_[view] || cache_hit(view, camera)) return false;
        const auto& spare = spare_targets_[view];
        return !(spare && spare->width == request.width && spare->height == request.height);
      });
  if (needs_targets) {
    const GpuMemoryBudget budget = memory_budget(wire_only_.has_value());
    std::optional<std::string> refusal;
    if (budget.allowance == 0) {
      refusal = std::string(kTargetReserveRefused);
    } else {
      scene::DynamicGpuBudget dynamic;
      dynamic.device_limit = budget.buffer;
      dynamic.allowance = budget.allowance;
      // Bytes already uploaded are charged against the fresh budget, so a scene that has outgrown
      // it is refused before any target is created.
      if (auto charged = dynamic.charge_scene(counters_.uploaded_bytes); !charged) {
        refusal = charged.error();
      }
    }
    if (refusal) {
      for (const ViewFrameRequest& request : requests) {
        outcome.failures.emplace_back(request.view, *refusal);
      }
      return outcome;
    }
  }

  // Frame jobs.
  std::vector<FrameJob> jobs;
  std::array<bool, kViewSlots> seen{};
  const bool boolean = !wire_only_ && csg_;
  for (const ViewFrameRequest& request : requests) {
    // Two jobs for one view would share its workspace, timestamp queries and pending slot, so a
    // repeat is refused.
    if (request.view >= kViewSlots || seen[request.view]) {
      outcome.failures.emplace_back(request.view, std::string(kInvalidView));
      continue;
    }
    const auto view = static_cast<std::uint32_t>(request.view);
    seen[view] = true;
    const views::RenderCamera camera = describe(request);
    if (auto checked = check_camera(camera); !checked) {
      outcome.failures.emplace_back(request.view, checked.error());
      continue;
    }
    // Stored before the skip below, so it holds the newest accepted camera even when nothing is
    // drawn for the view.
    last_cameras_[view] = camera;
    if (pending_frames_[view] || cache_hit(view, camera)) continue;

    // Takes the spare out of its slot. It is reused if the size matches, and the later failure
    // paths put the targets back so that the next call need not create them again.
    std::optional<ViewTargets> spare = std::exchange(spare_targets_[view], std::nullopt);
    ViewTargets targets;
    if (spare && spare->width == request.width && spare->height == request.height) {
      targets = std::move(*spare);
    } else {
      // Lets go of the wrongly sized set before the new one is created, so this function does not
      // hold both at once.
      spare.reset();
      auto created = create_view_targets(request.width, request.height);
      if (!created) {
        outcome.failures.emplace_back(request.view, created.error());
        continue;
      }
      targets = std::move(*created);
    }
    FrameJob job;
    if (boolean) {
      if (auto ready = prepare_csg_workspace(view, request.width, request.height); !ready) {
        spare_targets_[view] = std::move(targets);
        outcome.failures.emplace_back(request.view, ready.error());
        continue;
      }
      // A plain pointer into the view's slot, which the job does not own; the slot must not be
      // reset or replaced until recording has ended.
      job.workspace = &*csg_->workspaces[view];
      job.event_capacity = csg_->event_capacity[view];
    }
    if (timestamps_) {
      // A Boolean frame writes four timestamps, two for capture and two for resolve; the other
      // kinds write two.
      auto buffer = FrameTimestamps::create_read_back_buffer(device_, boolean ? 4 : 2);
      if (!buffer) {
        spare_targets_[view] = std::move(targets);
        outcome.failures.emplace_back(request.view, buffer.error());
        continue;
      }
      job.timestamp_buffer = *buffer;
    }
    job.view = view;
    job.camera = camera;
    job.uniform = camera_uniform(camera);
    const auto [near_depth, far_depth] = frame_depth_range(bounds_min_, bounds_max_, camera);
    job.uniform.frame = {static_cast<float>(request.width), static_cast<float>(request.height),
                         near_depth, far_depth};
    job.targets = std::move(targets);
    jobs.push_back(std::move(job));
  }
  if (jobs.empty()) return outcome;
  counters_.peak_frame_jobs = std::max<std::uint64_t>(counters_.peak_frame_jobs, jobs.size());

  // Recording: one job here, two or more on threads of their own, joined in job order. The
  // recorders only read the renderer; GL stays on this thread.
  std::vector<std::expected<RecordedFrame, std::string>> recorded(jobs.size(),
                                                                  std::unexpected(std::string()));
  if (jobs.size() == 1) {
    recorded[0] = render_view_frame(jobs[0]);
  } else {
    std::vector<std::jthread> threads;
    threads.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      // Each thread writes only its own element, and neither vector changes size while they run,
      // so the results need no lock.
      threads.emplace_back(
          [this, &jobs, &recorded, i] { recorded[i] = render_view_frame(jobs[i]); });
    }
    for (std::jthread& thread : threads) thread.join();
  }

  std::vector<gpu::CommandBuffer> submission;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    FrameJob& job = jobs[i];
    if (!recorded[i]) {
      // A view whose recording failed keeps its targets as the spare, while the other views still
      // go out.
      spare_targets_[job.view] = std::move(job.targets);
      outcome.failures.emplace_back(job.view, recorded[i].error());
      continue;
    }
    RecordedFrame& frame = *recorded[i];
    submission.push_back(std::move(frame.commands));
    if (wire_overlay_) {
      gpu::CommandEncoder overlay("CAD CV display after geometry");
      // Needed after a Boolean frame, which writes its cameras to the workspace buffer and leaves
      // this one unfilled. The overlay is queued straight after its view's own commands so that
      // the lines land on top of the finished picture.
      overlay.write_buffer(job.targets.camera, 0, uniform_bytes(job.uniform));
      wire_overlay_->draw_pass(overlay, job.targets.colour, job.targets.camera_binding,
                               wire_camera(job.camera), nullptr, 0, true);
      submission.push_back(overlay.finish());
    }
    PendingFrame pending;
    pending.kind = frame.kind;
    pending.bands = frame.bands;
    pending.notice = std::move(frame.notice);
    pending.feedback = std::move(frame.feedback);
    pending.timestamps = std::move(frame.timestamps);
    pending.targets = std::move(job.targets);
    pending.camera = job.camera;
    pending.generation = generation_;
    pending_frames_[job.view] = std::move(pending);
    outcome.rendered.push_back(job.view);
  }
  outcome.rendered_count = outcome.rendered.size();

  if (!submission.empty()) {
    // All views go out in a single call, so the counter below rises by one however many were
    // recorded.
    device_->submit(std::move(submission));
    ++counters_.frame_submissions;
    const auto pending = static_cast<std::uint64_t>(
        std::count_if(pending_frames_.begin(), pending_frames_.end(),
                      [](const auto& frame) { return frame.has_value(); }));
    counters_.peak_pending_frames = std::max(counters_.peak_pending_frames, pending);
  }
  return outcome;
}

// False is not an error: the view had a frame pending or its current one still matched. The first
// failure becomes the error text.
std::expected<bool, std::string> GpuViewportRenderer::render_view(std::uint32_t slot,
                                                                  const views::RenderCamera& camera) {
  const std::array<ViewFrameRequest, 1> request = {
      ViewFrameRequest{slot, camera, camera.width, camera.height}};
  const ViewportFrameOutcome outcome = render_viewports(request);
  if (!outcome.failures.empty()) return std::unexpected(outcome.failures.front().second);
  return outcome.rendered_count != 0;
}

// The list names the views to keep. With count 2 and a list starting 0, 2, those slots stay and
// every other one loses its current frame, spare targets, size and camera. Pending frames are not
// touched, and a count outside 1 to 4 changes nothing.
void GpuViewportRenderer::invalidate_views(const std::array<std::uint64_t, 4>& views,
                                           std::uint32_t count) {
  if (count < 1 || count > 4) return;
  for (std::uint32_t view = 0; view < kViewSlots; ++view) {
    if (std::find(views.begin(), views.begin() + count, view) != views.begin() + count) continue;
    current_frames_[view].reset();
    spare_targets_[view].reset();
    target_sizes_[view].reset();
    last_cameras_[view].reset();
  }
  if (csg_) {
    std::array<std::uint32_t, 4> shown{};
    for (std::size_t i = 0; i < 4; ++i) {
      // A plain cast could fold a large id onto a real slot, as 2^32 + 1 would become 1, so such
      // ids turn into kViewSlots, which matches none.
      shown[i] = views[i] < kViewSlots ? static_cast<std::uint32_t>(views[i]) : kViewSlots;
    }
    csg_->release_unshown_views(shown, count);
  }
}

// May run on several threads at once, one per view, so it changes no renderer state: everything it
// produces goes into its own encoder and the returned frame.
std::expected<RecordedFrame, std::string> GpuViewportRenderer::render_view_frame(
    const FrameJob& job) const {
  // Each view has its own block of queries, so frames in one submission do not overwrite each
  // other's times. The Boolean path uses offsets 0 to 3, so a block needs at least four.
  const std::uint32_t first_query = kQueriesPerView * job.view;
  const ViewTargets& targets = job.targets;
  RecordedFrame frame;

  if (wire_only_) {
    gpu::CommandEncoder encoder("CAD GPU wire viewport");
    encoder.write_buffer(targets.camera, 0, uniform_bytes(job.uniform));
    wire_only_->draw_pass(encoder, targets.colour, targets.camera_binding, wire_camera(job.camera),
                          timestamps_ ? timestamps_->queries : nullptr, first_query, false);
    if (timestamps_) {
      frame.timestamps = timestamps_->read_back_into(encoder, job.timestamp_buffer, first_query, 2);
    }
    // The camera buffer only carries the completion signal; the callback keeps the success flag
    // and does not look at the bytes.
    frame.notice = attach_notice(encoder, targets.camera);
    frame.commands = encoder.finish();
    return frame;
  }

  if (!csg_) {
    gpu::CommandEncoder encoder("CAD GPU viewport");
    encoder.write_buffer(targets.camera, 0, uniform_bytes(job.uniform));
    // Red sits in the lowest byte and alpha in the highest: 0xFF336699 gives 0.6, 0.4, 0.2 and
    // 1.0.
    const std::uint32_t bg = job.uniform.colors[0];
    gpu::RenderPassDesc pass;
    pass.label = "CAD GPU color and depth";
    pass.color = {targets.colour,
                  std::array<float, 4>{static_cast<float>(bg & 0xFFu) / 255.0f,
                                       static_cast<float>((bg >> 8) & 0xFFu) / 255.0f,
                                       static_cast<float>((bg >> 16) & 0xFFu) / 255.0f,
                                       static_cast<float>(bg >> 24) / 255.0f}};
    pass.depth = gpu::DepthAttachment{targets.depth, 1.0f};
    if (timestamps_) {
      pass.timestamps = gpu::TimestampWrites{timestamps_->queries, first_query, first_query + 1};
    }
    encoder.begin_render_pass(std::move(pass));
    draw_batches(encoder, targets);
    encoder.end_render_pass();
    if (timestamps_) {
      frame.timestamps = timestamps_->read_back_into(encoder, job.timestamp_buffer, first_query, 2);
    }
    frame.notice = attach_notice(encoder, targets.camera);
    frame.commands = encoder.finish();
    return frame;
  }

  // Boolean frame.
  if (job.workspace == nullptr) return std::unexpected(std::string("GPU CSG workspace missing"));
  const CsgWorkspace& workspace = *job.workspace;
  const std::uint32_t width = targets.width;
  const std::uint32_t height = targets.height;
  const auto bands = frame_bands(height, std::min(height, workspace.band_rows));
  // The loops below index these groups by band, so there must be at least one of each per band;
  // extra ones do no harm.
  if (workspace.band_camera_groups.size() < bands.size() ||
      workspace.capture_groups.size() < bands.size() ||
      workspace.resolve_groups.size() < bands.size()) {
    return std::unexpected(std::string("GPU CSG band count exceeded"));
  }

  // Holds one camera block per band, each starting at a multiple of the stride: with a stride of
  // 256, band 2 starts at byte 512. The gaps stay zero.
  std::vector<std::uint8_t> cameras(workspace.camera_stride * bands.size(), 0);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    CameraUniform band = job.uniform;
    // Both shaders read this order: width, first row, row count and events per pixel.
    band.tile = {width, bands[i].first, bands[i].second, job.event_capacity};
    const auto bytes = band.bytes();
    std::copy(bytes.begin(), bytes.end(),
              cameras.begin() + static_cast<std::ptrdiff_t>(i * workspace.camera_stride));
  }

  // Row intervals are worked out once per frame, then compared with each band.
  const geometry::Mat4 transform = combined(job.camera);
  std::vector<std::vector<std::pair<float, float>>> intervals;
  intervals.reserve(batches_.size());
  for (const CachedBatch& batch : batches_) {
    auto& list = intervals.emplace_back();
    list.reserve(batch.instance_bounds.size());
    for (const auto& box : batch.instance_bounds) {
      list.push_back(instance_row_interval(box, transform));
    }
  }

  gpu::BindGroupEntry colour_entry;
  colour_entry.binding = 0;
  colour_entry.kind = gpu::BindingKind::storage_texture;
  colour_entry.texture = targets.colour;
  gpu::BindGroupEntry placeholder_entry;
  placeholder_entry.binding = 1;
  placeholder_entry.kind = gpu::BindingKind::sampled_texture;
  placeholder_entry.texture = csg_->placeholder;
  const auto resolve_target = std::make_shared<const gpu::BindGroup>(
      gpu::BindGroup{"CAD CSG color resolve target", 2, {colour_entry, placeholder_entry}});
  // A copy, because the shared table must keep its own group number; in the capture pass group 1
  // belongs to the event buffers.
  gpu::BindGroup capture_materials = *material_table_;
  capture_materials.group = 2;
  const auto capture_material_group =
      std::make_shared<const gpu::BindGroup>(std::move(capture_materials));

  gpu::CommandEncoder encoder("CAD GPU Boolean frame");
  encoder.write_buffer(workspace.band_cameras, 0, std::move(cameras));
  // Cleared once per frame, so that a refusal in any band survives to the copy at the end.
  encoder.clear_buffer(workspace.refusal_flags);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const auto [first_row, rows] = bands[i];
    // The bands reuse the same per-pixel blocks, so old counts would mix into this one. The events
    // need no clearing, as the count bounds what is read.
    encoder.clear_buffer(workspace.hit_counts);
    gpu::RenderPassDesc pass;
    pass.label = "CAD CSG all-depth band";
    // No clear is needed, since capture writes no colour and the resolve pass stores every pixel
    // of the band. The pass also has no depth attachment, so hidden surfaces reach the event lists
    // too.
    pass.color = {targets.colour, std::nullopt};
    if (i == 0 && timestamps_) {
      pass.timestamps = gpu::TimestampWrites{timestamps_->queries, first_query, first_query + 1};
    }
    encoder.begin_render_pass(std::move(pass));
    encoder.set_pipeline(csg_->capture);
    // Without the scissor, rows above the band would make the shader's unsigned row difference
    // wrap, and those below would index past the band's pixels.
    encoder.set_scissor(0, first_row, width, rows);
    encoder.set_bind_group(workspace.band_camera_groups[i]);
    encoder.set_bind_group(workspace.capture_groups[i]);
    encoder.set_bind_group(capture_material_group);
    const auto band_start = static_cast<float>(first_row);
    const auto band_end = static_cast<float>(first_row + rows);
    for (std::size_t b = 0; b < batches_.size(); ++b) {
      const CachedBatch& batch = batches_[b];
      encoder.set_vertex_buffer(0, batch.vertices);
      encoder.set_vertex_buffer(1, batch.instances);
      encoder.set_index_buffer(batch.indices);
      const auto& list = intervals[b];
      std::size_t k = 0;
      while (k < list.size()) {
        const auto meets = [&](std::size_t n) {
          return list[n].second >= band_start && list[n].first < band_end;
        };
        if (!meets(k)) {
          ++k;
          continue;
        }
        // Neighbouring instances that meet the band share a draw: for yes, yes, no, yes the calls
        // are two instances from 0 and one from 3.
        std::size_t end = k + 1;
        while (end < list.size() && meets(end)) ++end;
        encoder.draw_indexed(batch.index_count, static_cast<std::uint32_t>(end - k), 0,
                             static_cast<std::uint32_t>(k));
        k = end;
      }
    }
    encoder.end_render_pass();
    const bool last = i + 1 == bands.size();
    if (last && timestamps_) encoder.write_timestamp(timestamps_->queries, first_query + 2);
    // Comes after the capture pass because it reads that pass's counts and events, and before the
    // next band clears them. Groups hold 64 invocations, so a band of 100 by 10 pixels needs 16
    // groups, and the 24 surplus invocations return at the shader's index check.
    encoder.dispatch(workspace.resolve,
                     {workspace.band_camera_groups[i], workspace.resolve_groups[i], resolve_target},
                     resolve_workgroups(rows, width), 1, 1);
    if (last && timestamps_) encoder.write_timestamp(timestamps_->queries, first_query + 3);
  }
  if (timestamps_) {
    frame.timestamps = timestamps_->read_back_into(encoder, job.timestamp_buffer, first_query, 4);
  }
  // Copies the one status word after the last band. The notice is attached to this same buffer, so
  // the word is in place once the notice reports success.
  encoder.copy_buffer_to_buffer(workspace.refusal_flags, 0, workspace.feedback, 0, 4);
  frame.kind = 1;
  frame.bands = static_cast<std::uint32_t>(bands.size());
  frame.feedback = workspace.feedback;
  frame.notice = attach_notice(encoder, workspace.feedback);
  frame.commands = encoder.finish();
  return frame;
}

}  // namespace ov::exporter::gpu_preview
