// Command recording. An encoder records passes, copies, timestamp writes and read-back requests
// on any thread without touching GL; the device replays the finished command buffer on its own
// thread at submission, in recording order, with memory barriers between dependent steps.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ov-gpu/pipeline.hpp"
#include "ov-gpu/resources.hpp"

namespace ov::gpu {

class CommandBuffer {
 public:
  std::string label;
  // Queue writes: applied, in order, before any command of the submission that carries them.
  std::vector<std::function<void()>> uploads;
  std::vector<std::function<void()>> commands;
  // Run by a poll after the submission has completed; the flag tells whether it did.
  std::vector<std::function<void(bool)>> on_complete;
};

struct ColorAttachment {
  std::shared_ptr<Texture> target;
  std::optional<std::array<float, 4>> clear;  // none: keep the content
};

struct DepthAttachment {
  std::shared_ptr<Texture> target;
  std::optional<float> clear;
};

struct TimestampWrites {
  std::shared_ptr<QuerySet> set;
  std::uint32_t begin = 0;  // written when the pass starts
  std::uint32_t end = 0;    // written when it ends
};

struct RenderPassDesc {
  std::string label;
  ColorAttachment color;
  std::optional<DepthAttachment> depth;
  std::optional<TimestampWrites> timestamps;
};

class CommandEncoder {
 public:
  explicit CommandEncoder(std::string label) { buffer_.label = std::move(label); }

  // Render pass: everything between begin and end draws into the pass's targets.
  void begin_render_pass(RenderPassDesc desc);
  void set_pipeline(std::shared_ptr<RenderPipeline> pipeline);
  void set_bind_group(std::shared_ptr<const BindGroup> group);
  void set_vertex_buffer(std::uint32_t slot, std::shared_ptr<const Buffer> buffer,
                         std::uint64_t offset = 0);
  void set_index_buffer(std::shared_ptr<const Buffer> buffer);  // u32 indices
  // Limits the pass's drawing to the rectangle (rows counted from the top).
  void set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
            std::uint32_t first_instance);
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                    std::uint32_t first_index, std::uint32_t first_instance);
  void end_render_pass();

  // Compute pass: the dispatch sees every earlier write and is seen by every later command.
  void dispatch(std::shared_ptr<const ComputePipeline> pipeline,
                std::vector<std::shared_ptr<const BindGroup>> groups, std::uint32_t x,
                std::uint32_t y, std::uint32_t z);

  void copy_buffer_to_buffer(std::shared_ptr<const Buffer> source, std::uint64_t source_offset,
                             std::shared_ptr<const Buffer> target, std::uint64_t target_offset,
                             std::uint64_t size);
  // Copies an rgba8 texture into the buffer at `offset`, row r at offset + r x bytes_per_row
  // (a multiple of 256 that holds a row), rows top first.
  void copy_texture_to_buffer(std::shared_ptr<const Texture> source,
                              std::shared_ptr<const Buffer> target, std::uint64_t offset,
                              std::uint32_t bytes_per_row);
  void clear_buffer(std::shared_ptr<const Buffer> target);
  // A queue write that travels with the command buffer: the bytes are copied now and land in the
  // buffer before anything of the submission runs (recording threads touch no GL).
  void write_buffer(std::shared_ptr<const Buffer> target, std::uint64_t offset,
                    std::vector<std::uint8_t> bytes);
  void write_timestamp(std::shared_ptr<const QuerySet> set, std::uint32_t index);
  // Writes queries first .. first + count - 1 as 64-bit values into the buffer at `offset`.
  void resolve_query_set(std::shared_ptr<const QuerySet> set, std::uint32_t first,
                         std::uint32_t count, std::shared_ptr<const Buffer> target,
                         std::uint64_t offset);
  // Asks for the buffer to be readable once the submission has completed; `done` runs in the
  // poll that sees it (true) or when the submission is abandoned (false).
  void map_read_after_submit(std::shared_ptr<const Buffer> buffer, std::function<void(bool)> done);

  CommandBuffer finish() { return std::move(buffer_); }

 private:
  CommandBuffer buffer_;
  std::shared_ptr<RenderPipeline> pipeline_;  // of the open render pass
  std::shared_ptr<std::uint32_t> framebuffer_;
  std::optional<TimestampWrites> pass_timestamps_;
};

}  // namespace ov::gpu
