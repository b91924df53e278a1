// The peer of the CPU renderer's benchmark: Mesa's software rasteriser (llvmpipe) through EGL
// drawing the same 20k-triangle closed body with a depth test and per-vertex lighting into an
// offscreen image of the same size, LP_NUM_THREADS equal to the thread count, timed after a
// warm-up and without context creation. EGL and GL are loaded at run time (libEGL.so.1), so the
// benchmark builds without their headers and skips itself where they are missing.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using EglDisplay = void*;
using EglConfig = void*;
using EglContext = void*;
using EglInt = std::int32_t;
using GlUint = unsigned int;
using GlInt = int;
using GlEnum = unsigned int;

constexpr EglInt kEglNone = 0x3038;
constexpr EglInt kEglRenderableType = 0x3040;
constexpr EglInt kEglOpenGlBit = 0x0008;
constexpr EglInt kEglSurfaceType = 0x3033;
constexpr unsigned kEglOpenGlApi = 0x30A2;
constexpr EglInt kEglContextMajor = 0x3098;
constexpr EglInt kEglContextMinor = 0x30FB;
constexpr EglInt kEglContextProfile = 0x30FD;
constexpr EglInt kEglCoreProfileBit = 0x1;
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

// The entry points used, looked up once per context.
struct Gl {
  void* (*get_proc)(const char*) = nullptr;
  EglDisplay (*get_platform_display)(GlEnum, void*, const std::intptr_t*) = nullptr;
  unsigned (*initialize)(EglDisplay, EglInt*, EglInt*) = nullptr;
  unsigned (*terminate)(EglDisplay) = nullptr;
  unsigned (*bind_api)(unsigned) = nullptr;
  unsigned (*choose_config)(EglDisplay, const EglInt*, EglConfig*, EglInt, EglInt*) = nullptr;
  EglContext (*create_context)(EglDisplay, EglConfig, EglContext, const EglInt*) = nullptr;
  unsigned (*destroy_context)(EglDisplay, EglContext) = nullptr;
  unsigned (*make_current)(EglDisplay, void*, void*, EglContext) = nullptr;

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
};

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

// Position and normal of the 20,000 triangles of the body of the renderer's benchmark: a sphere
// of 100 rings by 100 segments, radius 0.4 size, centred in the image.
std::vector<float> sphere(float size) {
  constexpr double kPi = 3.14159265358979323846;
  const double c = size / 2;
  const double radius = 0.4 * size;
  auto point = [&](std::uint32_t i, std::uint32_t j) {
    const double a = kPi * i / 100;
    const double b = 2 * kPi * (j % 100) / 100;
    return std::array<double, 3>{std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a)};
  };
  std::vector<float> out;
  auto push = [&](const std::array<double, 3>& n) {
    out.insert(out.end(),
               {static_cast<float>(c + radius * n[0]), static_cast<float>(c + radius * n[1]),
                static_cast<float>(radius * n[2]), static_cast<float>(n[0]),
                static_cast<float>(n[1]), static_cast<float>(n[2])});
  };
  for (std::uint32_t i = 0; i < 100; ++i)
    for (std::uint32_t j = 0; j < 100; ++j)
      for (const auto& [di, dj] :
           {std::pair{0u, 0u}, {0u, 1u}, {1u, 1u}, {0u, 0u}, {1u, 1u}, {1u, 0u}})
        push(point(i + di, j + dj));
  return out;
}

void BM_MesaPeer(benchmark::State& state) {
  const auto size = static_cast<std::int32_t>(state.range(0));
  const std::string threads = std::to_string(state.range(1));
  ::setenv("LP_NUM_THREADS", threads.c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  Gl gl;
  if (lib == nullptr || !load(lib, "eglGetProcAddress", gl.get_proc) ||
      !load(lib, "eglGetPlatformDisplay", gl.get_platform_display) ||
      !load(lib, "eglInitialize", gl.initialize) || !load(lib, "eglTerminate", gl.terminate) ||
      !load(lib, "eglBindAPI", gl.bind_api) || !load(lib, "eglChooseConfig", gl.choose_config) ||
      !load(lib, "eglCreateContext", gl.create_context) ||
      !load(lib, "eglDestroyContext", gl.destroy_context) ||
      !load(lib, "eglMakeCurrent", gl.make_current)) {
    state.SkipWithError("libEGL.so.1 not available");
    return;
  }
  EglDisplay display = gl.get_platform_display(kEglPlatformSurfaceless, nullptr, nullptr);
  EglInt major = 0;
  EglInt minor = 0;
  if (display == nullptr || gl.initialize(display, &major, &minor) == 0 ||
      gl.bind_api(kEglOpenGlApi) == 0) {
    state.SkipWithError("no surfaceless EGL display");
    return;
  }
  const EglInt config_attributes[] = {kEglRenderableType, kEglOpenGlBit, kEglSurfaceType, 0,
                                      kEglNone};
  EglConfig config = nullptr;
  EglInt configs = 0;
  const EglInt context_attributes[] = {
      kEglContextMajor, 3, kEglContextMinor, 3, kEglContextProfile, kEglCoreProfileBit, kEglNone};
  EglContext context = nullptr;
  if (gl.choose_config(display, config_attributes, &config, 1, &configs) == 0 || configs < 1 ||
      (context = gl.create_context(display, config, nullptr, context_attributes)) == nullptr ||
      gl.make_current(display, nullptr, nullptr, context) == 0) {
    gl.terminate(display);
    state.SkipWithError("no OpenGL 3.3 core context");
    return;
  }
  bool ok =
      proc(gl, "glGenFramebuffers", gl.gen_framebuffers) &&
      proc(gl, "glBindFramebuffer", gl.bind_framebuffer) &&
      proc(gl, "glGenRenderbuffers", gl.gen_renderbuffers) &&
      proc(gl, "glBindRenderbuffer", gl.bind_renderbuffer) &&
      proc(gl, "glRenderbufferStorage", gl.renderbuffer_storage) &&
      proc(gl, "glFramebufferRenderbuffer", gl.framebuffer_renderbuffer) &&
      proc(gl, "glCheckFramebufferStatus", gl.check_framebuffer_status) &&
      proc(gl, "glViewport", gl.viewport) && proc(gl, "glEnable", gl.enable) &&
      proc(gl, "glDepthFunc", gl.depth_func) && proc(gl, "glClearColor", gl.clear_colour) &&
      proc(gl, "glClear", gl.clear) && proc(gl, "glCreateShader", gl.create_shader) &&
      proc(gl, "glShaderSource", gl.shader_source) &&
      proc(gl, "glCompileShader", gl.compile_shader) &&
      proc(gl, "glGetShaderiv", gl.get_shader_iv) &&
      proc(gl, "glCreateProgram", gl.create_program) &&
      proc(gl, "glAttachShader", gl.attach_shader) && proc(gl, "glLinkProgram", gl.link_program) &&
      proc(gl, "glGetProgramiv", gl.get_program_iv) && proc(gl, "glUseProgram", gl.use_program) &&
      proc(gl, "glGenVertexArrays", gl.gen_vertex_arrays) &&
      proc(gl, "glBindVertexArray", gl.bind_vertex_array) &&
      proc(gl, "glGenBuffers", gl.gen_buffers) && proc(gl, "glBindBuffer", gl.bind_buffer) &&
      proc(gl, "glBufferData", gl.buffer_data) &&
      proc(gl, "glVertexAttribPointer", gl.vertex_attrib_pointer) &&
      proc(gl, "glEnableVertexAttribArray", gl.enable_vertex_attrib_array) &&
      proc(gl, "glDrawArrays", gl.draw_arrays) && proc(gl, "glFinish", gl.finish);
  GlUint framebuffer = 0;
  GlUint buffers[2] = {};
  if (ok) {
    gl.gen_framebuffers(1, &framebuffer);
    gl.bind_framebuffer(kGlFramebuffer, framebuffer);
    gl.gen_renderbuffers(2, buffers);
    gl.bind_renderbuffer(kGlRenderbuffer, buffers[0]);
    gl.renderbuffer_storage(kGlRenderbuffer, kGlRgba8, size, size);
    gl.framebuffer_renderbuffer(kGlFramebuffer, kGlColourAttachment0, kGlRenderbuffer, buffers[0]);
    gl.bind_renderbuffer(kGlRenderbuffer, buffers[1]);
    gl.renderbuffer_storage(kGlRenderbuffer, kGlDepth24, size, size);
    gl.framebuffer_renderbuffer(kGlFramebuffer, kGlDepthAttachment, kGlRenderbuffer, buffers[1]);
    ok = gl.check_framebuffer_status(kGlFramebuffer) == kGlFramebufferComplete;
  }
  GlUint program = 0;
  if (ok) {
    program = gl.create_program();
    for (const auto& [kind, text] :
         {std::pair{kGlVertexShader, kVertexShader}, {kGlFragmentShader, kFragmentShader}}) {
      const GlUint shader = gl.create_shader(kind);
      gl.shader_source(shader, 1, &text, nullptr);
      gl.compile_shader(shader);
      GlInt compiled = 0;
      gl.get_shader_iv(shader, kGlCompileStatus, &compiled);
      ok = ok && compiled != 0;
      gl.attach_shader(program, shader);
    }
    gl.link_program(program);
    GlInt linked = 0;
    gl.get_program_iv(program, kGlLinkStatus, &linked);
    ok = ok && linked != 0;
  }
  std::vector<float> vertices;
  if (ok) {
    gl.use_program(program);
    auto uniform =
        reinterpret_cast<GlInt (*)(GlUint, const char*)>(gl.get_proc("glGetUniformLocation"));
    auto set = reinterpret_cast<void (*)(GlInt, float)>(gl.get_proc("glUniform1f"));
    if (uniform != nullptr && set != nullptr)
      set(uniform(program, "size"), static_cast<float>(size));
    GlUint array = 0;
    GlUint buffer = 0;
    gl.gen_vertex_arrays(1, &array);
    gl.bind_vertex_array(array);
    gl.gen_buffers(1, &buffer);
    gl.bind_buffer(kGlArrayBuffer, buffer);
    vertices = sphere(static_cast<float>(size));
    gl.buffer_data(kGlArrayBuffer, static_cast<std::intptr_t>(vertices.size() * sizeof(float)),
                   vertices.data(), kGlStaticDraw);
    gl.vertex_attrib_pointer(0, 3, kGlFloat, 0, 24, nullptr);
    gl.vertex_attrib_pointer(1, 3, kGlFloat, 0, 24, reinterpret_cast<const void*>(12));
    gl.enable_vertex_attrib_array(0);
    gl.enable_vertex_attrib_array(1);
    gl.viewport(0, 0, size, size);
    gl.enable(kGlDepthTest);
    gl.depth_func(kGlLess);
    gl.clear_colour(200.0f / 255, 200.0f / 255, 200.0f / 255, 1);
  }
  const auto draw = [&] {
    gl.clear(kGlColourBit | kGlDepthBit);
    gl.draw_arrays(kGlTriangles, 0, static_cast<GlInt>(vertices.size() / 6));
    gl.finish();
  };
  if (!ok) {
    state.SkipWithError("OpenGL set-up failed");
  } else {
    draw();  // warm-up: shader compilation and first-use costs
    for (auto _ : state) draw();
    state.counters["Mpixel/s"] = benchmark::Counter(double(size) * double(size) * 1e-6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
  }
  gl.make_current(display, nullptr, nullptr, nullptr);
  gl.destroy_context(display, context);
  gl.terminate(display);
}
BENCHMARK(BM_MesaPeer)
    ->ArgNames({"size", "threads"})
    ->ArgsProduct({{512, 1024, 2048, 4096}, {1}})
    ->ArgsProduct({{1024}, {1, 2, 4, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
