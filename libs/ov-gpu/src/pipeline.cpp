/*
 * Turns GLSL source and vertex layouts into GL programs and vertex arrays. Program::render and
 * Program::compute insert the defines into each source and pass the stages to link, which returns
 * either a finished program id or a message holding the driver's log. RenderPipeline::create takes
 * such a program and records the attribute layout in a vertex array; the buffers and their strides
 * are attached later, by CommandEncoder::set_vertex_buffer. Creation needs a current context, and
 * the destructors delete their GL objects only while one is current.
 */
#include "ov-gpu/pipeline.hpp"

#include <fmt/format.h>

#include "gl.hpp"

namespace ov::gpu {

namespace {

// Puts the defines right after the #version line (or first, when there is none).
std::string with_defines(const std::string& source, const std::vector<std::string>& defines) {
  std::string block;
  for (const std::string& define : defines) block += "#define " + define + "\n";
  // GLSL wants #version ahead of everything but comments and blank space, so the defines cannot
  // simply go first. The test matches only at the very start of the source.
  if (source.rfind("#version", 0) == 0) {
    const std::size_t end = source.find('\n');
    // The version line is the entire source and lacks its line break, so one is added before the
    // defines.
    if (end == std::string::npos) return source + "\n" + block;
    return source.substr(0, end + 1) + block + source.substr(end + 1);
  }
  return block + source;
}

// The info log of a shader (glGetShaderiv, glGetShaderInfoLog) or a program.
template <class GetIv, class GetLog>
std::string info_log(GLuint object, GetIv get_iv, GetLog get_log) {
  // The length GL reports includes the closing null character and is 0 when there is no log. The
  // null and trailing line breaks are trimmed below, so the text fits at the end of a message.
  GLint length = 0;
  get_iv(object, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) get_log(object, length, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  return log;
}

std::string shader_log(GLuint shader) {
  return info_log(shader, glGetShaderiv, glGetShaderInfoLog);
}

std::string program_log(GLuint program) {
  return info_log(program, glGetProgramiv, glGetProgramInfoLog);
}

// Compiles and links the stages; the GL program id, or the label with the compiler's log.
std::expected<GLuint, std::string> link(const std::string& label,
                                        const std::vector<std::pair<GLenum, std::string>>& stages) {
  // Stops at the first stage that fails to compile and links only if all stages succeeded. Both
  // outcomes pass through the same cleanup.
  const GLuint program = glCreateProgram();
  std::vector<GLuint> shaders;
  std::string failure;
  for (const auto& [kind, text] : stages) {
    const GLuint shader = glCreateShader(kind);
    // Stored before compiling, so the cleanup loop also deletes a shader that failed.
    shaders.push_back(shader);
    const char* data = text.c_str();
    glShaderSource(shader, 1, &data, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
      failure = fmt::format("{} does not compile: {}", label, shader_log(shader));
      break;
    }
    glAttachShader(program, shader);
  }
  if (failure.empty()) {
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == 0) failure = fmt::format("{} does not link: {}", label, program_log(program));
  }
  // An attached shader is only marked here and goes away with the program, so deleting it does not
  // harm the linked result.
  for (GLuint shader : shaders) glDeleteShader(shader);
  if (!failure.empty()) {
    glDeleteProgram(program);
    return std::unexpected(failure);
  }
  glObjectLabel(GL_PROGRAM, program, static_cast<GLsizei>(label.size()), label.data());
  return program;
}

}  // namespace

std::expected<std::shared_ptr<Program>, std::string> Program::render(
    const std::shared_ptr<Device>& device, std::string label, const std::string& vertex,
    const std::string& fragment, const std::vector<std::string>& defines) {
  // Both stages receive the same defines, which keeps switches shared by the vertex and fragment
  // source in agreement.
  auto id = link(label, {{GL_VERTEX_SHADER, with_defines(vertex, defines)},
                         {GL_FRAGMENT_SHADER, with_defines(fragment, defines)}});
  if (!id) return std::unexpected(id.error());
  std::shared_ptr<Program> program(new Program());
  program->device_ = device;
  program->id_ = *id;
  program->label_ = std::move(label);
  return program;
}

std::expected<std::shared_ptr<Program>, std::string> Program::compute(
    const std::shared_ptr<Device>& device, std::string label, const std::string& source,
    const std::vector<std::string>& defines) {
  auto id = link(label, {{GL_COMPUTE_SHADER, with_defines(source, defines)}});
  if (!id) return std::unexpected(id.error());
  std::shared_ptr<Program> program(new Program());
  program->device_ = device;
  program->id_ = *id;
  program->label_ = std::move(label);
  return program;
}

Program::~Program() {
  // Without a current context the GL call would have nothing to act on, so it is skipped.
  if (id_ != 0 && detail::context_current()) glDeleteProgram(id_);
}

// Builds the vertex array from the layouts. The position of a layout in vertex_buffers becomes its
// binding index, and attributes refer to that index instead of to a buffer, so buffers can be
// swapped without describing the format again.
std::expected<std::shared_ptr<RenderPipeline>, std::string> RenderPipeline::create(
    const std::shared_ptr<Device>& device, RenderPipelineDesc desc) {
  if (desc.program == nullptr) {
    return std::unexpected(fmt::format("{} has no program", desc.label));
  }
  std::shared_ptr<RenderPipeline> pipeline(new RenderPipeline());
  pipeline->device_ = device;
  glCreateVertexArrays(1, &pipeline->vertex_array_);
  const GLuint vao = pipeline->vertex_array_;
  for (std::size_t slot = 0; slot < desc.vertex_buffers.size(); ++slot) {
    const VertexBufferLayout& layout = desc.vertex_buffers[slot];
    const auto binding = static_cast<GLuint>(slot);
    // A divisor of 0 advances the data with every vertex, and 1 advances it once per instance.
    glVertexArrayBindingDivisor(vao, binding, layout.per_instance ? 1 : 0);
    for (const VertexAttribute& attribute : layout.attributes) {
      // Locations count from 0, so with a limit of 16 the last one accepted is 15. On refusal the
      // half-built pipeline goes out of scope and its destructor deletes the vertex array.
      if (attribute.location >= device->limits().max_vertex_attributes) {
        return std::unexpected(
            fmt::format("{} needs vertex attribute {}", desc.label, attribute.location));
      }
      glEnableVertexArrayAttrib(vao, attribute.location);
      glVertexArrayAttribBinding(vao, attribute.location, binding);
      switch (attribute.format) {
        case VertexFormat::f32x2:
          glVertexArrayAttribFormat(vao, attribute.location, 2, GL_FLOAT, GL_FALSE,
                                    attribute.offset);
          break;
        case VertexFormat::f32x3:
          glVertexArrayAttribFormat(vao, attribute.location, 3, GL_FLOAT, GL_FALSE,
                                    attribute.offset);
          break;
        case VertexFormat::f32x4:
          glVertexArrayAttribFormat(vao, attribute.location, 4, GL_FLOAT, GL_FALSE,
                                    attribute.offset);
          break;
        case VertexFormat::u32:
          glVertexArrayAttribIFormat(vao, attribute.location, 1, GL_UNSIGNED_INT, attribute.offset);
          break;
        case VertexFormat::u32x4:
          glVertexArrayAttribIFormat(vao, attribute.location, 4, GL_UNSIGNED_INT, attribute.offset);
          break;
      }
    }
  }
  glObjectLabel(GL_VERTEX_ARRAY, vao, static_cast<GLsizei>(desc.label.size()), desc.label.data());
  // Moved last, because the loop and the label above still read desc.
  pipeline->desc_ = std::move(desc);
  return pipeline;
}

RenderPipeline::~RenderPipeline() {
  if (vertex_array_ != 0 && detail::context_current()) glDeleteVertexArrays(1, &vertex_array_);
}

}  // namespace ov::gpu
