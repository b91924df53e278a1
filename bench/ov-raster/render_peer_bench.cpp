// The CPU renderer against Mesa's software rasteriser (llvmpipe) through EGL: the same closed
// body of revolution (a sphere of rings x segments quads, two triangles each, radius 0.4 size,
// centred) drawn at the same size with a depth test and per-vertex lighting into an offscreen
// image, both sides timed alike: llvmpipe clears, draws and reads the pixels back
// (glReadPixels), the project renders a prepared snapshot in material shading into its own
// buffer; LP_NUM_THREADS equals the project's thread count. With "prepare" the project's
// preparation (prepare_rows) and llvmpipe's vertex upload are timed with the frame. Contexts are
// made and warmed up outside the timing. EGL and GL are loaded at run time (libEGL.so.1), so the
// benchmark builds without their headers and skips llvmpipe where they are missing.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ov-raster/render/depth_run.hpp"
#include "ov-raster/render/render.hpp"
#include "ov-raster/render/render_tree.hpp"
#include "ov-raster/render/row_spans.hpp"
#include "ov-raster/prepare/preparation.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-scene/facet_mesh.hpp"
#include "ov-scene/material_resources/render_materials.hpp"

namespace {

using EglDisplay = void*;
using EglConfig = void*;
using EglContext = void*;
using EglInt = std::int32_t;
using GlUint = unsigned int;
using GlInt = int;
using GlEnum = unsigned int;

// With no EGL or GL headers included, these numbers have to equal the ones the standards assign to
// the constants.
constexpr EglInt kEglNone = 0x3038;
constexpr EglInt kEglRenderableType = 0x3040;
constexpr EglInt kEglOpenGlBit = 0x0008;
constexpr EglInt kEglSurfaceType = 0x3033;
constexpr unsigned kEglOpenGlApi = 0x30A2;
constexpr EglInt kEglContextMajor = 0x3098;
constexpr EglInt kEglContextMinor = 0x30FB;
constexpr EglInt kEglContextProfile = 0x30FD;
constexpr EglInt kEglCoreProfileBit = 0x1;
// Mesa's surfaceless platform needs no window system, so the benchmark can run on a machine
// without a display.
constexpr GlEnum kEglPlatformSurfaceless = 0x31DD;

constexpr GlEnum kGlFramebuffer = 0x8D40;
constexpr GlEnum kGlRenderbuffer = 0x8D41;
constexpr GlEnum kGlRgba8 = 0x8058;
constexpr GlEnum kGlDepth24 = 0x81A6;
constexpr GlEnum kGlColourAttachment0 = 0x8CE0;
constexpr GlEnum kGlDepthAttachment = 0x8D00;
constexpr GlEnum kGlFramebufferComplete = 0x8CD5;
constexpr GlEnum kGlArrayBuffer = 0x8892;
constexpr GlEnum kGlStaticDraw = 0x88E4;
constexpr GlEnum kGlFloat = 0x1406;
constexpr GlEnum kGlTriangles = 0x0004;
constexpr GlEnum kGlDepthTest = 0x0B71;
constexpr GlEnum kGlLess = 0x0201;
constexpr GlUint kGlColourBit = 0x4000;
constexpr GlUint kGlDepthBit = 0x0100;
constexpr GlEnum kGlVertexShader = 0x8B31;
constexpr GlEnum kGlFragmentShader = 0x8B30;
constexpr GlEnum kGlCompileStatus = 0x8B81;
constexpr GlEnum kGlLinkStatus = 0x8B82;
constexpr GlEnum kGlRgba = 0x1908;
constexpr GlEnum kGlUnsignedByte = 0x1401;

// The entry points used, looked up once per context.
struct Gl {
  // The EGL entries down to make_current come from the library by dlsym; the GL ones after them
  // are looked up through this pointer. They are cast without a check, so a declared signature has
  // to match the real function.
  void* (*get_proc)(const char*) = nullptr;
  EglDisplay (*get_platform_display)(GlEnum, void*, const std::intptr_t*) = nullptr;
  // EGL's boolean results are declared as unsigned, and 0 means failure.
  unsigned (*initialize)(EglDisplay, EglInt*, EglInt*) = nullptr;
  unsigned (*terminate)(EglDisplay) = nullptr;
  unsigned (*bind_api)(unsigned) = nullptr;
  unsigned (*choose_config)(EglDisplay, const EglInt*, EglConfig*, EglInt, EglInt*) = nullptr;
  EglContext (*create_context)(EglDisplay, EglConfig, EglContext, const EglInt*) = nullptr;
  unsigned (*destroy_context)(EglDisplay, EglContext) = nullptr;
  unsigned (*make_current)(EglDisplay, void*, void*, EglContext) = nullptr;

  // From here on the pointers are filled by set_up, once a context is current.
  void (*gen_framebuffers)(GlInt, GlUint*) = nullptr;
  void (*bind_framebuffer)(GlEnum, GlUint) = nullptr;
  void (*gen_renderbuffers)(GlInt, GlUint*) = nullptr;
  void (*bind_renderbuffer)(GlEnum, GlUint) = nullptr;
  void (*renderbuffer_storage)(GlEnum, GlEnum, GlInt, GlInt) = nullptr;
  void (*framebuffer_renderbuffer)(GlEnum, GlEnum, GlEnum, GlUint) = nullptr;
  GlEnum (*check_framebuffer_status)(GlEnum) = nullptr;
  void (*viewport)(GlInt, GlInt, GlInt, GlInt) = nullptr;
  void (*enable)(GlEnum) = nullptr;
  void (*depth_func)(GlEnum) = nullptr;
  void (*clear_colour)(float, float, float, float) = nullptr;
  void (*clear)(GlUint) = nullptr;
  GlUint (*create_shader)(GlEnum) = nullptr;
  void (*shader_source)(GlUint, GlInt, const char* const*, const GlInt*) = nullptr;
  void (*compile_shader)(GlUint) = nullptr;
  void (*get_shader_iv)(GlUint, GlEnum, GlInt*) = nullptr;
  GlUint (*create_program)() = nullptr;
  void (*attach_shader)(GlUint, GlUint) = nullptr;
  void (*link_program)(GlUint) = nullptr;
  void (*get_program_iv)(GlUint, GlEnum, GlInt*) = nullptr;
  void (*use_program)(GlUint) = nullptr;
  void (*gen_vertex_arrays)(GlInt, GlUint*) = nullptr;
  void (*bind_vertex_array)(GlUint) = nullptr;
  void (*gen_buffers)(GlInt, GlUint*) = nullptr;
  void (*bind_buffer)(GlEnum, GlUint) = nullptr;
  void (*buffer_data)(GlEnum, std::intptr_t, const void*, GlEnum) = nullptr;
  void (*vertex_attrib_pointer)(GlUint, GlInt, GlEnum, unsigned char, GlInt, const void*) = nullptr;
  void (*enable_vertex_attrib_array)(GlUint) = nullptr;
  void (*draw_arrays)(GlEnum, GlInt, GlInt) = nullptr;
  void (*finish)() = nullptr;
  void (*read_pixels)(GlInt, GlInt, GlInt, GlInt, GlEnum, GlEnum, void*) = nullptr;
};

// F is deduced from the field passed in, so the symbol is cast to exactly the type declared in Gl.
// A missing symbol leaves the field null and returns false.
template <class F>
bool load(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

template <class F>
bool proc(const Gl& gl, const char* name, F& f) {
  f = reinterpret_cast<F>(gl.get_proc(name));
  return f != nullptr;
}

// Takes pixel coordinates to clip space: at size 1024, x = 512 becomes 0 and y = 0 becomes 1, so
// row 0 is at the top. z is negated, which makes a larger z nearer under the GL_LESS test. The
// colour is the project material's diffuse colour scaled by how far the normal lies along z.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
uniform float size;
out vec3 colour;
void main() {
  gl_Position = vec4(position.x / size * 2.0 - 1.0, 1.0 - position.y / size * 2.0,
                     -position.z / size, 1.0);
  vec3 n = normalize(normal);
  colour = vec3(0.85, 0.68, 0.25) * clamp(abs(n.z), 0.0, 1.0);
}
)";
constexpr const char* kFragmentShader = R"(#version 330 core
in vec3 colour;
out vec4 pixel;
void main() { pixel = vec4(colour, 1.0); }
)";

constexpr double kPi = 3.14159265358979323846;

// The unit direction of ring i (0..rings, pole to pole) and segment j of the body.
std::array<double, 3> direction(std::uint32_t i, std::uint32_t j, std::uint32_t rings,
                                std::uint32_t segments) {
  // j is reduced modulo `segments`, so j = segments gives exactly the values of j = 0 and the seam
  // closes without a rounding gap. Ring 0 points along +z, and with 100 rings ring 50 is the
  // equator.
  const double a = kPi * i / rings;
  const double b = 2 * kPi * (j % segments) / segments;
  return {std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a)};
}

// Position and normal of every vertex of the body's 2 x rings x segments triangles, for llvmpipe.
std::vector<float> sphere(float size, std::uint32_t rings, std::uint32_t segments) {
  // At size 1024 the centre is 512 and the radius 409.6, so the body covers the middle 80 percent
  // of the width and height.
  const double c = size / 2;
  const double radius = 0.4 * size;
  std::vector<float> out;
  // A quad takes 36 floats: two triangles of three vertices, with three floats of position and
  // three of normal each. 100 x 100 quads make 360,000 floats.
  out.reserve(std::size_t{rings} * segments * 36);
  auto push = [&](const std::array<double, 3>& n) {
    out.insert(out.end(),
               {static_cast<float>(c + radius * n[0]), static_cast<float>(c + radius * n[1]),
                static_cast<float>(radius * n[2]), static_cast<float>(n[0]),
                static_cast<float>(n[1]), static_cast<float>(n[2])});
  };
  // The corner offsets follow the order a, b, d, a, d, e of sphere_mesh, so both sides draw the
  // same triangles split along the same diagonal. j + 1 may reach `segments`; direction wraps it.
  for (std::uint32_t i = 0; i < rings; ++i)
    for (std::uint32_t j = 0; j < segments; ++j)
      for (const auto& [di, dj] :
           {std::pair{0u, 0u}, {0u, 1u}, {1u, 1u}, {0u, 0u}, {1u, 1u}, {1u, 0u}})
        push(direction(i + di, j + dj, rings, segments));
  return out;
}

// The same body as an indexed facet mesh, for the project's renderer.
ov::scene::FacetMesh sphere_mesh(float size, std::uint32_t rings, std::uint32_t segments) {
  const double c = size / 2;
  const double radius = 0.4 * size;
  ov::scene::FacetMesh m;
  // Points are shared between triangles here, unlike the flat list of sphere: 316 rings need 317 x
  // 316 = 100,172 points.
  for (std::uint32_t i = 0; i <= rings; ++i)
    for (std::uint32_t j = 0; j < segments; ++j) {
      const auto n = direction(i, j, rings, segments);
      m.points.push_back({static_cast<float>(c + radius * n[0]),
                          static_cast<float>(c + radius * n[1]),
                          static_cast<float>(radius * n[2])});
    }
  for (std::uint32_t i = 0; i < rings; ++i)
    for (std::uint32_t j = 0; j < segments; ++j) {
      // Column `segments` does not exist in the point list, so the last quad of a ring has to take
      // its far side from column 0.
      const std::uint32_t n = (j + 1) % segments;
      const std::uint32_t a = i * segments + j;
      const std::uint32_t b = i * segments + n;
      const std::uint32_t d = (i + 1) * segments + n;
      const std::uint32_t e = (i + 1) * segments + j;
      m.polygon_sizes.insert(m.polygon_sizes.end(), {3, 3});
      m.polygon_indices.insert(m.polygon_indices.end(), {a, b, d, a, d, e});
    }
  return m;
}

// Rings (= segments) of the bodies by triangle count: 20k, 200k, 2M.
std::uint32_t rings_of(std::int64_t kilo_triangles) {
  // A body has 2 x rings x rings triangles, so 316 rings give 199,712, the nearest to 200k. A
  // value other than 20 or 200 gets the largest body.
  switch (kilo_triangles) {
    case 20:
      return 100;
    case 200:
      return 316;
    default:
      return 1000;
  }
}

// One llvmpipe context drawing into a size x size framebuffer: the context, the program and the
// framebuffer are made by the constructor, the vertices by upload.
class MesaSession {
 public:
  // Failures do not throw: they leave a text in error_, and the caller has to check error() before
  // upload or draw, as the GL pointers may still be null.
  MesaSession(std::int32_t size, std::int64_t threads) : size_(size) {
    // Both variables go into the environment before the library is loaded, so that the driver
    // finds them when it starts; the final 1 overwrites values already set.
    const std::string count = std::to_string(threads);
    ::setenv("LP_NUM_THREADS", count.c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    // The chain stops at the first missing entry. display_ is still null at that point, so the
    // destructor does nothing.
    if (lib == nullptr || !load(lib, "eglGetProcAddress", gl_.get_proc) ||
        !load(lib, "eglGetPlatformDisplay", gl_.get_platform_display) ||
        !load(lib, "eglInitialize", gl_.initialize) || !load(lib, "eglTerminate", gl_.terminate) ||
        !load(lib, "eglBindAPI", gl_.bind_api) ||
        !load(lib, "eglChooseConfig", gl_.choose_config) ||
        !load(lib, "eglCreateContext", gl_.create_context) ||
        !load(lib, "eglDestroyContext", gl_.destroy_context) ||
        !load(lib, "eglMakeCurrent", gl_.make_current)) {
      error_ = "libEGL.so.1 not available";
      return;
    }
    display_ = gl_.get_platform_display(kEglPlatformSurfaceless, nullptr, nullptr);
    EglInt major = 0;
    EglInt minor = 0;
    // Desktop OpenGL has to be bound before the context is created, since EGL's default API is
    // OpenGL ES. On failure display_ is cleared, which keeps the destructor from using it.
    if (display_ == nullptr || gl_.initialize(display_, &major, &minor) == 0 ||
        gl_.bind_api(kEglOpenGlApi) == 0) {
      display_ = nullptr;
      error_ = "no surfaceless EGL display";
      return;
    }
    // EGL asks for window support unless told otherwise. A surface type of 0 drops that demand;
    // the drawing goes to a framebuffer object, so no EGL surface is needed.
    const EglInt config_attributes[] = {kEglRenderableType, kEglOpenGlBit, kEglSurfaceType, 0,
                                        kEglNone};
    EglConfig config = nullptr;
    EglInt configs = 0;
    // Version 3.3 core is what the shaders' "#version 330 core" requires.
    const EglInt context_attributes[] = {
        kEglContextMajor, 3, kEglContextMinor, 3, kEglContextProfile, kEglCoreProfileBit, kEglNone};
    // The order matters: a config is needed to create the context, and the context to make it
    // current. After a failure display_ stays set, so the destructor still ends the display and
    // destroys the context if one was made.
    if (gl_.choose_config(display_, config_attributes, &config, 1, &configs) == 0 || configs < 1 ||
        (context_ = gl_.create_context(display_, config, nullptr, context_attributes)) == nullptr ||
        gl_.make_current(display_, nullptr, nullptr, context_) == 0) {
      error_ = "no OpenGL 3.3 core context";
      return;
    }
    // From here a context is current on this thread, which the GL calls in set_up, upload and draw
    // depend on.
    if (!set_up()) error_ = "OpenGL set-up failed";
  }
  // A copy would hold the same display and context, and both destructors would release them.
  MesaSession(const MesaSession&) = delete;
  MesaSession& operator=(const MesaSession&) = delete;
  // The context is released from the thread first, because EGL puts off destroying a context that
  // is still current.
  ~MesaSession() {
    if (display_ == nullptr) return;
    gl_.make_current(display_, nullptr, nullptr, nullptr);
    if (context_ != nullptr) gl_.destroy_context(display_, context_);
    gl_.terminate(display_);
  }

  // Null means the session is ready to draw.
  const char* error() const { return error_; }

  // Replaces the whole store of the vertex buffer that set_up left bound, so repeated uploads do
  // not add up. Six floats make a vertex: the 360,000 floats of the 20k body are 60,000 vertices
  // and 1,440,000 bytes.
  void upload(const std::vector<float>& vertices) {
    gl_.buffer_data(kGlArrayBuffer, static_cast<std::intptr_t>(vertices.size() * sizeof(float)),
                    vertices.data(), kGlStaticDraw);
    count_ = static_cast<GlInt>(vertices.size() / 6);
  }

  // Clear, draw, and with `read` the pixels read back.
  void draw(bool read) {
    gl_.clear(kGlColourBit | kGlDepthBit);
    gl_.draw_arrays(kGlTriangles, 0, count_);
    // GL may only queue the draw. Reading into client memory waits for the finished pixels, and
    // glFinish does the waiting when nothing is read; without either, the benchmark would time
    // little more than the submission.
    if (read) {
      gl_.read_pixels(0, 0, size_, size_, kGlRgba, kGlUnsignedByte, pixels_.data());
    } else {
      gl_.finish();
    }
  }

 private:
  // Makes the GL objects once and leaves them bound, so draw needs no binding calls. It returns
  // false on the first missing entry point, an incomplete framebuffer or a shader or link failure.
  bool set_up() {
    bool ok =
        proc(gl_, "glGenFramebuffers", gl_.gen_framebuffers) &&
        proc(gl_, "glBindFramebuffer", gl_.bind_framebuffer) &&
        proc(gl_, "glGenRenderbuffers", gl_.gen_renderbuffers) &&
        proc(gl_, "glBindRenderbuffer", gl_.bind_renderbuffer) &&
        proc(gl_, "glRenderbufferStorage", gl_.renderbuffer_storage) &&
        proc(gl_, "glFramebufferRenderbuffer", gl_.framebuffer_renderbuffer) &&
        proc(gl_, "glCheckFramebufferStatus", gl_.check_framebuffer_status) &&
        proc(gl_, "glViewport", gl_.viewport) && proc(gl_, "glEnable", gl_.enable) &&
        proc(gl_, "glDepthFunc", gl_.depth_func) && proc(gl_, "glClearColor", gl_.clear_colour) &&
        proc(gl_, "glClear", gl_.clear) && proc(gl_, "glCreateShader", gl_.create_shader) &&
        proc(gl_, "glShaderSource", gl_.shader_source) &&
        proc(gl_, "glCompileShader", gl_.compile_shader) &&
        proc(gl_, "glGetShaderiv", gl_.get_shader_iv) &&
        proc(gl_, "glCreateProgram", gl_.create_program) &&
        proc(gl_, "glAttachShader", gl_.attach_shader) &&
        proc(gl_, "glLinkProgram", gl_.link_program) &&
        proc(gl_, "glGetProgramiv", gl_.get_program_iv) &&
        proc(gl_, "glUseProgram", gl_.use_program) &&
        proc(gl_, "glGenVertexArrays", gl_.gen_vertex_arrays) &&
        proc(gl_, "glBindVertexArray", gl_.bind_vertex_array) &&
        proc(gl_, "glGenBuffers", gl_.gen_buffers) && proc(gl_, "glBindBuffer", gl_.bind_buffer) &&
        proc(gl_, "glBufferData", gl_.buffer_data) &&
        proc(gl_, "glVertexAttribPointer", gl_.vertex_attrib_pointer) &&
        proc(gl_, "glEnableVertexAttribArray", gl_.enable_vertex_attrib_array) &&
        proc(gl_, "glDrawArrays", gl_.draw_arrays) && proc(gl_, "glFinish", gl_.finish) &&
        proc(gl_, "glReadPixels", gl_.read_pixels);
    if (!ok) return false;
    GlUint framebuffer = 0;
    GlUint buffers[2] = {};
    // With no EGL surface there is no default framebuffer to draw into, so a colour and a depth
    // renderbuffer of size x size take its place.
    gl_.gen_framebuffers(1, &framebuffer);
    gl_.bind_framebuffer(kGlFramebuffer, framebuffer);
    gl_.gen_renderbuffers(2, buffers);
    gl_.bind_renderbuffer(kGlRenderbuffer, buffers[0]);
    gl_.renderbuffer_storage(kGlRenderbuffer, kGlRgba8, size_, size_);
    gl_.framebuffer_renderbuffer(kGlFramebuffer, kGlColourAttachment0, kGlRenderbuffer, buffers[0]);
    gl_.bind_renderbuffer(kGlRenderbuffer, buffers[1]);
    gl_.renderbuffer_storage(kGlRenderbuffer, kGlDepth24, size_, size_);
    gl_.framebuffer_renderbuffer(kGlFramebuffer, kGlDepthAttachment, kGlRenderbuffer, buffers[1]);
    // Completeness is tested after both attachments are in place, since it covers the set as a
    // whole.
    if (gl_.check_framebuffer_status(kGlFramebuffer) != kGlFramebufferComplete) return false;
    const GlUint program = gl_.create_program();
    // A compile failure is only noted in `ok`; the loop goes on and the result is judged together
    // with the link status.
    for (const auto& [kind, text] :
         {std::pair{kGlVertexShader, kVertexShader}, {kGlFragmentShader, kFragmentShader}}) {
      const GlUint shader = gl_.create_shader(kind);
      gl_.shader_source(shader, 1, &text, nullptr);
      gl_.compile_shader(shader);
      GlInt compiled = 0;
      gl_.get_shader_iv(shader, kGlCompileStatus, &compiled);
      ok = ok && compiled != 0;
      gl_.attach_shader(program, shader);
    }
    gl_.link_program(program);
    GlInt linked = 0;
    gl_.get_program_iv(program, kGlLinkStatus, &linked);
    if (!ok || linked == 0) return false;
    // glUniform1f writes to the program in use, so the program is selected before `size` is set.
    gl_.use_program(program);
    auto uniform =
        reinterpret_cast<GlInt (*)(GlUint, const char*)>(gl_.get_proc("glGetUniformLocation"));
    auto set = reinterpret_cast<void (*)(GlInt, float)>(gl_.get_proc("glUniform1f"));
    if (uniform != nullptr && set != nullptr)
      set(uniform(program, "size"), static_cast<float>(size_));
    GlUint array = 0;
    GlUint buffer = 0;
    // The core profile draws only with a vertex array bound. The attribute pointers below also
    // record the buffer bound at that moment, so the array and then the buffer come first.
    gl_.gen_vertex_arrays(1, &array);
    gl_.bind_vertex_array(array);
    gl_.gen_buffers(1, &buffer);
    gl_.bind_buffer(kGlArrayBuffer, buffer);
    // The stride is 24 bytes, six floats, and the normal starts at byte 12 after the three floats
    // of position. This has to match both the layout written by sphere and the shader's locations
    // 0 and 1.
    gl_.vertex_attrib_pointer(0, 3, kGlFloat, 0, 24, nullptr);
    gl_.vertex_attrib_pointer(1, 3, kGlFloat, 0, 24, reinterpret_cast<const void*>(12));
    gl_.enable_vertex_attrib_array(0);
    gl_.enable_vertex_attrib_array(1);
    gl_.viewport(0, 0, size_, size_);
    gl_.enable(kGlDepthTest);
    gl_.depth_func(kGlLess);
    gl_.clear_colour(200.0f / 255, 200.0f / 255, 200.0f / 255, 1);
    // Four bytes a pixel, as draw reads back RGBA: 4,194,304 bytes at size 1024. Allocating here
    // keeps it out of the timed frames.
    pixels_.assign(std::size_t(size_) * std::size_t(size_) * 4, 0);
    return true;
  }

  Gl gl_;
  std::int32_t size_ = 0;
  // Doubles as the destructor's flag: null means there is nothing to tear down.
  EglDisplay display_ = nullptr;
  EglContext context_ = nullptr;
  // Vertices in the last upload; until then 0, and a draw only clears.
  GlInt count_ = 0;
  std::vector<std::uint8_t> pixels_;
  const char* error_ = nullptr;
};

void pixel_rate(benchmark::State& state, std::int64_t size) {
  // The sizes become double before the product; 4096 x 4096 is 16.777216 megapixels per iteration.
  state.counters["Mpixel/s"] = benchmark::Counter(double(size) * double(size) * 1e-6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// The 20k-triangle body of the renderer's benchmark, drawn without the read-back.
void BM_MesaPeer(benchmark::State& state) {
  const auto size = static_cast<std::int32_t>(state.range(0));
  MesaSession mesa(size, state.range(1));
  if (mesa.error() != nullptr) {
    state.SkipWithError(mesa.error());
    return;
  }
  mesa.upload(sphere(static_cast<float>(size), 100, 100));
  mesa.draw(false);  // warm-up: shader compilation and first-use costs
  for (auto _ : state) mesa.draw(false);
  pixel_rate(state, size);
}
// The two products add up: four sizes on one thread and five thread counts at 1024, nine cases in
// all, with 1024 on one thread in both. Wall-clock time is used because the rasterising may run on
// the driver's own threads.
BENCHMARK(BM_MesaPeer)
    ->ArgNames({"size", "threads"})
    ->ArgsProduct({{512, 1024, 2048, 4096}, {1}})
    ->ArgsProduct({{1024}, {1, 2, 4, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// llvmpipe: clear + draw + read-back; with `prepare` 1 the vertex upload is timed too.
void BM_PeerLlvmpipe(benchmark::State& state) {
  const auto size = static_cast<std::int32_t>(state.range(0));
  const std::uint32_t rings = rings_of(state.range(1));
  const bool prepare = state.range(3) != 0;
  MesaSession mesa(size, state.range(2));
  if (mesa.error() != nullptr) {
    state.SkipWithError(mesa.error());
    return;
  }
  // The vertex list is built once outside the timing, so "prepare" covers only handing it to GL
  // and not computing the sphere.
  const std::vector<float> vertices = sphere(static_cast<float>(size), rings, rings);
  mesa.upload(vertices);
  // An untimed first frame takes the shader compilation and other first-use costs.
  mesa.draw(true);
  for (auto _ : state) {
    if (prepare) mesa.upload(vertices);
    mesa.draw(true);
  }
  pixel_rate(state, size);
}

// The project's snapshot of the body, and with it prepared once.
struct ProjectFrame {
  // project_frame fills blob, view and image; prepared, sizes and groups stay empty until the
  // caller prepares the rows.
  ov::raster::QtrsSnapshot blob;
  ov::raster::SnapshotView view;
  ov::raster::PreparedScene prepared;
  std::vector<std::uint64_t> sizes;
  std::vector<std::vector<std::uint32_t>> groups;
  std::vector<std::uint8_t> image;
};

// Stops short of preparing, because BM_PeerProject may have to time that step. The colours and the
// shading point are those of the renderer's own benchmark.
std::unique_ptr<ProjectFrame> project_frame(std::uint32_t size, std::uint32_t rings) {
  using namespace ov::raster;
  const ov::scene::FacetMesh mesh = sphere_mesh(static_cast<float>(size), rings, rings);
  RasterSceneInput in;
  in.width = in.height = size;
  in.shading_mode = 1;
  const float n = static_cast<float>(size);
  in.shading_point = {n / 2, n / 2, n / 2};
  RasterObject o;
  o.kind = kFacetKind;
  o.payload = ov::scene::facet_mesh_bytes(mesh);
  o.point_count = static_cast<std::uint32_t>(mesh.points.size());
  o.polygon_count = static_cast<std::uint32_t>(mesh.polygon_sizes.size());
  in.objects.push_back(std::move(o));
  ov::scene::RenderMaterial m;
  m.ambient = {0.2f, 0.16f, 0.06f};
  m.diffuse = {0.85f, 0.68f, 0.25f};
  m.shininess_squared = 0.5f;
  in.materials.push_back(ov::scene::render_material_bytes(m));
  auto f = std::make_unique<ProjectFrame>();
  // The view is taken from the blob in its final place inside the heap-allocated frame, so handing
  // the frame over by pointer does not move the bytes under it.
  f->blob = *write_qtrs_snapshot(in);
  f->view = *view_qtrs_snapshot(f->blob.bytes);
  f->image.assign(std::size_t{size} * size * 3, 0);
  return f;
}

// The project: render_snapshot_threads over the prepared snapshot; with `prepare` 1
// prepare_rows (on as many preparation threads) is timed too.
void BM_PeerProject(benchmark::State& state) {
  using namespace ov::raster;
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const auto threads = static_cast<std::uint64_t>(state.range(2));
  const bool timed_prepare = state.range(3) != 0;
  // Set before anything is prepared and removed after the loop, so the setting does not carry over
  // into the next benchmark in the process.
  const std::string count = std::to_string(threads);
  ::setenv("OV_KELVO_PREP_THREADS", count.c_str(), 1);
  auto f = project_frame(size, rings_of(state.range(1)));
  const auto last = static_cast<std::int32_t>(size) - 1;
  // The groups are computed from the prepared objects, so a new preparation has to renew them too;
  // the frame's old results are replaced.
  const auto prepare_all = [&] {
    f->prepared = *prepare_rows(f->view, 0, last);
    f->sizes = *tree_subtree_sizes(f->view);
    f->groups = group_prepared_by_source(f->view, f->prepared.objects);
  };
  // The request is built anew for a frame, because prepare_all may just have replaced the data it
  // refers to.
  const auto render = [&] {
    RenderRequest rq;
    rq.view = &f->view;
    rq.prepared = f->prepared.objects;
    rq.materials = f->prepared.materials;
    rq.subtree_sizes = f->sizes;
    rq.source_groups = f->groups;
    rq.start_row = 0;
    rq.end_row = static_cast<std::int32_t>(size);
    rq.output = f->image;
    return render_snapshot_threads(rq, threads);
  };
  // Needed even when preparation is not timed: it supplies the data that the loop then renders
  // again and again.
  prepare_all();
  benchmark::DoNotOptimize(render());
  for (auto _ : state) {
    if (timed_prepare) prepare_all();
    benchmark::DoNotOptimize(render());
  }
  ::unsetenv("OV_KELVO_PREP_THREADS");
  pixel_rate(state, size);
}

// The project's depth pass alone over the body's rows (every fourth, walked as a frame walks
// them) on one thread: `form` 0 each span in list order (depth_run_fitting), 1 depth_pass
// (facing spans first, hidden spans skipped); per row the columns are emptied as a frame does.
void BM_DepthPassOnPeerBody(benchmark::State& state) {
  using namespace ov::raster;
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const bool skipping = state.range(2) != 0;
  auto f = project_frame(size, rings_of(state.range(1)));
  f->prepared = *prepare_rows(f->view, 0, static_cast<std::int32_t>(size) - 1);
  const PreparedObject& object = f->prepared.objects.at(0);
  // Holds the spans of the kept rows, gathered before the timing, so the loop measures the depth
  // pass and not the walk over the triangles.
  std::vector<DepthSpanList> rows;
  TriangleRowWalk walk;
  DepthSpanList skipped;
  for (std::int32_t r = 0; r < static_cast<std::int32_t>(size); ++r) {
    // The walk object is carried from row to row, so the rows in between are walked as well and
    // their spans dropped. Size 1024 keeps 256 lists.
    DepthSpanList& list = r % 4 == 0 ? rows.emplace_back() : skipped;
    list.clear();
    triangle_row_depth_spans(object, 0, r, 1, size, walk, list);
  }
  const bool wide = wide_depth_runs();
  // UINT32_MAX marks a column that no span has reached yet; other values are positions in the
  // row's list.
  std::vector<std::uint32_t> best_span(size, UINT32_MAX);
  std::vector<float> best_depth(size);
  DepthPassScratch scratch;
  std::size_t spans = 0;
  for (const DepthSpanList& list : rows) spans += list.size();
  for (auto _ : state) {
    for (DepthSpanList& list : rows) {
      if (list.empty()) continue;
      ReachedColumns reached{0, 0};
      if (skipping) {
        reached = depth_pass(list, size, best_span.data(), best_depth.data(), wide, scratch);
      } else {
        // Starts as an empty range, `from` at the width and `to` at 0, so the first span sets both
        // ends. Spans 100 to 200 and 150 to 400 leave 100 to 400.
        reached = {size, 0};
        for (std::uint32_t i = 0; i < list.size(); ++i) {
          const DepthSpan& s = list[i];
          reached.from = std::min(reached.from, s.from);
          reached.to = std::max(reached.to, s.to);
          depth_run_fitting(s, i, s.from, s.to, best_span.data(), best_depth.data(), wide);
        }
      }
      benchmark::DoNotOptimize(best_span.data());
      // The next row has to start with empty columns. Only the reached ones are reset, so a row
      // with narrow spans does not pay for the full width.
      std::fill(best_span.begin() + reached.from, best_span.begin() + reached.to, UINT32_MAX);
    }
  }
  // Inverting the rate gives time per span: 100,000 spans in 1 ms come to 10 ns each.
  state.counters["ns/span"] = benchmark::Counter(
      static_cast<double>(spans), benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}

}  // namespace

// size, kilo-triangles, threads, prepare: the twelve frames and then their preparations, each
// case on llvmpipe and right after it on the project, so both sides see the same machine load.
int main(int argc, char** argv) {
  ::setenv("OV_KELVO_RASTER_THREADS", "32", 0);  // the raster pool is sized once per process
  // The innermost loop over the two functions puts the pair for one setting side by side. The five
  // loops register 2 x 2 x 2 x 3 x 2 = 48 benchmarks.
  for (const std::int64_t prepare : {0, 1})
    for (const std::int64_t size : {1024, 4096})
      for (const std::int64_t ktri : {200, 2000})
        for (const std::int64_t threads : {1, 4, 32})
          for (const auto& [name, fn] : {std::pair<const char*, void (*)(benchmark::State&)>{
                                             "BM_PeerLlvmpipe", BM_PeerLlvmpipe},
                                         {"BM_PeerProject", BM_PeerProject}})
            benchmark::RegisterBenchmark(name, fn)
                ->ArgNames({"size", "ktri", "threads", "prepare"})
                ->Args({size, ktri, threads, prepare})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
  // Eight cases, with the two forms of the depth pass next to each other. The pass runs on the
  // calling thread alone, so the default CPU time fits and UseRealTime is left out.
  for (const std::int64_t size : {1024, 4096})
    for (const std::int64_t ktri : {200, 2000})
      for (const std::int64_t skipping : {0, 1})
        benchmark::RegisterBenchmark("BM_DepthPassOnPeerBody", BM_DepthPassOnPeerBody)
            ->ArgNames({"size", "ktri", "skipping"})
            ->Args({size, ktri, skipping})
            ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  // An unknown flag ends the program with status 1 before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
