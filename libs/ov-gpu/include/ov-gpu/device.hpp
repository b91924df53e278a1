// A GPU device: one OpenGL 4.5 core context with its adapter description, limits and features,
// the queue that replays recorded command buffers, and the completion notices of submissions.
//
// A device is used on one thread at a time: the thread that made it current (open_headless
// does so on the calling thread). Command buffers may be recorded on any thread; they touch GL
// only when submitted.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov-core/cancel.hpp"

namespace ov::gpu {

class CommandBuffer;

// What the driver says about itself. OpenGL names no PCI ids: vendor and device ids are 0.
struct AdapterInfo {
  std::string name;    // GL_RENDERER
  std::string vendor;  // GL_VENDOR
  std::string driver;  // GL_VERSION
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  bool software = false;  // a software rasteriser
  bool operator==(const AdapterInfo&) const = default;
};

// Device limits. OpenGL has no buffer-size limit; 2 GiB stands in for it.
struct Limits {
  std::uint64_t max_buffer_size = 0;
  std::uint64_t max_storage_binding_size = 0;  // GL_MAX_SHADER_STORAGE_BLOCK_SIZE
  std::uint32_t max_texture_dimension_2d = 0;
  std::uint32_t min_uniform_offset_alignment = 0;
  std::uint32_t max_storage_buffers_per_stage = 0;  // the smaller of fragment and compute
  std::uint32_t max_vertex_attributes = 0;
};

struct Features {
  bool timestamp_query = false;  // 64-bit GL_TIMESTAMP counters, period 1 ns
};

inline constexpr std::uint64_t kMaxBufferSize = std::uint64_t{1} << 31;

// The refusal of a software adapter for production rendering.
inline constexpr std::string_view kSoftwareAdapterRefused = "当前图形适配器为软件设备";

// True when the renderer string names a software rasteriser (llvmpipe, softpipe, swrast,
// SwiftShader, "Software Rasterizer").
bool is_software_renderer(std::string_view renderer);

// True when the diagnostic switch KZ_GPU_ALLOW_SOFTWARE is "1": a software adapter may then be
// used (tests and the GPU audit on machines without a GPU).
bool software_adapter_allowed();

// Outcome of a polled wait.
enum class WaitStatus { done, timed_out, cancelled };

class Device : public std::enable_shared_from_this<Device> {
 public:
  // Opens the surfaceless EGL platform, creates an OpenGL 4.5 core context and makes it current
  // on the calling thread; y points down in window space and depth runs 0..1. Fails with a
  // one-line reason when no such context can be made, and with kSoftwareAdapterRefused for a
  // software adapter unless `allow_software`.
  static std::expected<std::shared_ptr<Device>, std::string> open_headless(bool allow_software);

  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const AdapterInfo& adapter() const { return adapter_; }
  const Limits& limits() const { return limits_; }
  const Features& features() const { return features_; }

  // The free video memory in bytes when the driver offers a memory-info extension
  // (GL_NVX_gpu_memory_info, GL_ATI_meminfo); nothing otherwise.
  std::optional<std::uint64_t> free_video_memory() const;

  // Makes the context current on the calling thread (after a hand-over between threads).
  void make_current() const;

  // Replays the command buffers in order on the calling thread, then fences the submission; its
  // completion callbacks run in a later poll.
  void submit(std::vector<CommandBuffer> buffers);
  // Never blocks: runs the callbacks of every completed submission. True when none is pending.
  bool poll();
  // Polls with 1 ms sleeps until `done()` holds, the time-out passes or the flag is set.
  WaitStatus wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                        const core::CancelFlag* cancel);

 private:
  struct Native;
  struct Pending;
  Device();

  std::unique_ptr<Native> native_;
  std::vector<Pending> pending_;
  AdapterInfo adapter_;
  Limits limits_;
  Features features_;
  enum class MemoryInfo { none, nvx, ati } memory_info_ = MemoryInfo::none;
};

}  // namespace ov::gpu
