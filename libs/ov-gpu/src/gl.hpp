// The GL and EGL declarations of the layer; only its sources include them.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstdint>
#include <string>

namespace ov::gpu::detail {

// True when a GL context is current on this thread (objects are only deleted then).
inline bool context_current() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

// Drains the GL error queue; the text of the first error, empty when there was none.
std::string take_gl_error();

}  // namespace ov::gpu::detail
