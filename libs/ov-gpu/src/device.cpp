/*
 * Opens an OpenGL 4.5 context without a window, reads what the driver offers, and runs recorded
 * command buffers on it. Each submit call ends in a fence stored in pending_ together with the
 * callbacks of its buffers. Nothing watches these fences in the background: callbacks run inside
 * poll, which wait_until calls in a loop, or in the destructor with false. The GL calls act on the
 * context current on the calling thread, so make_current must come first when another context or
 * thread was in use.
 */
#include "ov-gpu/device.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "gl.hpp"
#include "ov-gpu/commands.hpp"

namespace ov::gpu {

namespace detail {

// Returns the first error and discards the rest, since later ones are often consequences. The loop
// is bounded because glGetError may report an error on every call when no usable context is
// current.
std::string take_gl_error() {
  std::string first;
  for (int i = 0; i < 64; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    if (first.empty()) {
      first = error == GL_OUT_OF_MEMORY ? "GPU device out of memory"
                                        : fmt::format("GL error 0x{:04X}", error);
    }
  }
  return first;
}

}  // namespace detail

// The EGL handles of one device. The context stays EGL_NO_CONTEXT until open_headless has created
// one, and the destructor skips its teardown in that case.
struct Device::Native {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
};

// One submit call: its fence and the callbacks of all buffers passed to that call.
struct Device::Pending {
  GLsync fence = nullptr;
  std::vector<std::function<void(bool)>> on_complete;
};

namespace {

std::string gl_string(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text == nullptr ? std::string() : std::string(text);
}

std::uint64_t gl_int64(GLenum name) {
  GLint64 value = 0;
  glGetInteger64v(name, &value);
  // A negative answer becomes 0, as the cast alone would turn -1 into an enormous limit. The value
  // also stays 0 when the driver rejects the query.
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

std::uint32_t gl_int(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value < 0 ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

// Looks for the names anywhere in the string, because drivers add details around them, as in
// "llvmpipe (LLVM, 256 bits)". The match is case-sensitive.
bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 5> kNames = {"llvmpipe", "softpipe", "swrast",
                                                             "SwiftShader", "Software Rasterizer"};
  return std::any_of(kNames.begin(), kNames.end(), [&](std::string_view name) {
    return renderer.find(name) != std::string_view::npos;
  });
}

bool software_adapter_allowed() {
  const char* value = std::getenv("KZ_GPU_ALLOW_SOFTWARE");
  // Only the exact text 1 allows it; an unset variable, "true" or "01" does not.
  return value != nullptr && std::string_view(value) == "1";
}

Device::Device() : native_(std::make_unique<Native>()) {}

Device::~Device() {
  if (native_->context != EGL_NO_CONTEXT) {
    // Work still in flight is reported as failed, so each waiting callback is called exactly once
    // even if its fence was never seen to pass.
    for (Pending& pending : pending_) {
      glDeleteSync(pending.fence);
      for (auto& done : pending.on_complete) done(false);
    }
    if (eglGetCurrentContext() == native_->context) {
      eglMakeCurrent(native_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // EGL keeps one display per platform for the whole process, shared by every device: it is
    // never terminated here (that would end the other devices' contexts too).
    eglDestroyContext(native_->display, native_->context);
  }
}

// Each step depends on the one before it: display, API binding, context, then the first GL call.
// Every refusal returns a short reason.
std::expected<std::shared_ptr<Device>, std::string> Device::open_headless(bool allow_software) {
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) {
    return std::unexpected(std::string("EGL platform displays unavailable"));
  }
  EGLDisplay display =
      get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0;
  EGLint minor = 0;
  if (display == EGL_NO_DISPLAY || eglInitialize(display, &major, &minor) != EGL_TRUE) {
    return std::unexpected(std::string("no surfaceless EGL display"));
  }
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    return std::unexpected(std::string("EGL cannot bind OpenGL"));
  }
  // Pairs of name and value, closed by EGL_NONE.
  const std::array<EGLint, 7> attributes = {EGL_CONTEXT_MAJOR_VERSION,
                                            4,
                                            EGL_CONTEXT_MINOR_VERSION,
                                            5,
                                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                            EGL_NONE};
  EGLContext context =
      eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes.data());
  if (context == EGL_NO_CONTEXT) {
    return std::unexpected(std::string("OpenGL 4.5 core context unavailable"));
  }
  // From here on the device owns the context, so the early returns below release it through the
  // destructor.
  std::shared_ptr<Device> device(new Device());
  device->native_->display = display;
  device->native_->context = context;
  // No surface is attached, so there is no default framebuffer to draw to; passes render into
  // framebuffer objects.
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    return std::unexpected(std::string("OpenGL context cannot be made current"));
  }

  AdapterInfo& adapter = device->adapter_;
  adapter.name = gl_string(GL_RENDERER);
  adapter.vendor = gl_string(GL_VENDOR);
  adapter.driver = gl_string(GL_VERSION);
  adapter.software = is_software_renderer(adapter.name);
  if (adapter.software && !allow_software) {
    return std::unexpected(std::string(kSoftwareAdapterRefused));
  }

  Limits& limits = device->limits_;
  limits.max_buffer_size = kMaxBufferSize;
  // A binding can be no larger than a buffer, so the smaller of the two limits counts.
  limits.max_storage_binding_size =
      std::min(gl_int64(GL_MAX_SHADER_STORAGE_BLOCK_SIZE), kMaxBufferSize);
  limits.max_texture_dimension_2d = gl_int(GL_MAX_TEXTURE_SIZE);
  limits.min_uniform_offset_alignment = gl_int(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT);
  // The smaller value holds for fragment and compute shaders alike. With 16 and 8 the limit is 8.
  limits.max_storage_buffers_per_stage = std::min(gl_int(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS),
                                                  gl_int(GL_MAX_COMPUTE_SHADER_STORAGE_BLOCKS));
  limits.max_vertex_attributes = gl_int(GL_MAX_VERTEX_ATTRIBS);

  GLint timestamp_bits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &timestamp_bits);
  // A driver may report 0 bits, which means that it has no usable timestamp counter.
  device->features_.timestamp_query = timestamp_bits >= 64;

  GLint extensions = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  // A core profile lists its extensions one by one. The NVX extension wins over the ATI one
  // whichever comes first in the list.
  for (GLint i = 0; i < extensions; ++i) {
    const auto* name =
        reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (name == nullptr) continue;
    const std::string_view extension(name);
    if (extension == "GL_NVX_gpu_memory_info") device->memory_info_ = MemoryInfo::nvx;
    if (extension == "GL_ATI_meminfo" && device->memory_info_ == MemoryInfo::none) {
      device->memory_info_ = MemoryInfo::ati;
    }
  }

  // Rows top first and depth 0..1 as the viewport shaders assume.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // Rows are packed without padding to the default multiple of 4 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Drops errors left by the queries above, so that a later check does not blame them on its own
  // call.
  detail::take_gl_error();
  return device;
}

std::optional<std::uint64_t> Device::free_video_memory() const {
  // Both extensions count in KiB; their tokens are not in the core headers.
  constexpr GLenum kNvxCurrentAvailable = 0x9049;
  constexpr GLenum kAtiVboFree = 0x87FB;
  // The ATI query fills four integers, of which only the first is used here; the NVX query fills
  // one.
  std::array<GLint, 4> values{};
  switch (memory_info_) {
    case MemoryInfo::none:
      return std::nullopt;
    case MemoryInfo::nvx:
      glGetIntegerv(kNvxCurrentAvailable, values.data());
      break;
    case MemoryInfo::ati:
      glGetIntegerv(kAtiVboFree, values.data());
      break;
  }
  if (!detail::take_gl_error().empty() || values[0] < 0) return std::nullopt;
  // Widened before multiplying: 4194304 KiB gives 4294967296 bytes, which no longer fits in 32
  // bits.
  return static_cast<std::uint64_t>(values[0]) * 1024;
}

void Device::make_current() const {
  eglMakeCurrent(native_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, native_->context);
}

// Runs the uploads of all buffers before the first command of any of them, then the commands
// buffer by buffer. All callbacks of the call share one fence, so none runs before the whole batch
// is complete.
void Device::submit(std::vector<CommandBuffer> buffers) {
  Pending pending;
  for (CommandBuffer& buffer : buffers) {
    for (auto& upload : buffer.uploads) upload();
  }
  for (CommandBuffer& buffer : buffers) {
    for (auto& command : buffer.commands) command();
    for (auto& done : buffer.on_complete) pending.on_complete.push_back(std::move(done));
  }
  // Readers of mapped buffers and of copies see everything written before the fence.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  pending.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // Sends the commands and the fence to the GPU; otherwise they could sit in the driver's queue.
  glFlush();
  pending_.push_back(std::move(pending));
}

// Never blocks, as each fence is asked with a timeout of 0. If the first two of three submissions
// have passed, those two are moved out and their callbacks run, one stays, and the result is
// false. Submissions made by the callbacks count as pending too.
bool Device::poll() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const GLenum state = glClientWaitSync(pending_[done].fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    if (state == GL_TIMEOUT_EXPIRED) break;
    ++done;
  }
  // Submissions complete in order; callbacks may submit again, so the finished ones leave the
  // list before any of them runs.
  std::vector<Pending> finished(
      std::make_move_iterator(pending_.begin()),
      std::make_move_iterator(pending_.begin() + static_cast<long>(done)));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(done));
  for (Pending& pending : finished) {
    glDeleteSync(pending.fence);
    for (auto& callback : pending.on_complete) callback(true);
  }
  return pending_.empty();
}

// Polls at least once even with a timeout of 0. Success is tested before cancellation and
// cancellation before the deadline, so work that finishes at the last moment still counts as done.
// Completion callbacks run on this thread, inside poll.
WaitStatus Device::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                              const core::CancelFlag* cancel) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    poll();
    if (done()) return WaitStatus::done;
    if (core::is_cancelled(cancel)) return WaitStatus::cancelled;
    if (std::chrono::steady_clock::now() >= deadline) return WaitStatus::timed_out;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace ov::gpu
