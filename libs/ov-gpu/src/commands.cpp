/*
 * Records GPU work as closures and replays it as OpenGL calls later. The encoder methods check
 * their arguments at once and append to the lists in buffer_; Device::submit runs the uploads
 * first, then the commands in recording order, and hands the completion callbacks to a fence.
 * Recording state (framebuffer_, pipeline_, pass_timestamps_) is set up from begin_render_pass on
 * and dropped by end_render_pass. Draws, vertex buffers and index buffers need set_pipeline first,
 * while dispatch must stay outside a pass. Resources captured as shared pointers stay alive as
 * long as the closure that uses them.
 */
#include "ov-gpu/commands.hpp"

#include "gl.hpp"
#include "ov-core/stop.hpp"

namespace ov::gpu {

namespace {

GLenum compare_function(CompareFunction compare) {
  switch (compare) {
    case CompareFunction::less:
      return GL_LESS;
    case CompareFunction::less_equal:
      return GL_LEQUAL;
    case CompareFunction::always:
      break;
  }
  return GL_ALWAYS;
}

GLenum primitive_mode(const RenderPipeline& pipeline) {
  return pipeline.desc().topology == Topology::line_list ? GL_LINES : GL_TRIANGLES;
}

// Runs at replay time. The bindings are context state and not part of the program, so they last
// until another group overwrites the same points. gl_binding folds the pair of group and binding
// number into the single index that GL uses.
void apply_group(const BindGroup& group) {
  for (const BindGroupEntry& entry : group.entries) {
    const GLuint point = gl_binding(group.group, entry.binding);
    switch (entry.kind) {
      case BindingKind::uniform_buffer:
      case BindingKind::storage_buffer: {
        const GLenum target = entry.kind == BindingKind::uniform_buffer ? GL_UNIFORM_BUFFER
                                                                        : GL_SHADER_STORAGE_BUFFER;
        // A size of 0 means the rest of the buffer: offset 256 in a buffer of 1024 bytes binds 768
        // bytes.
        const std::uint64_t size =
            entry.size != 0 ? entry.size : entry.buffer->size() - entry.offset;
        // GL rejects a range of zero bytes, so an empty remainder is bound with a length of 4
        // instead.
        glBindBufferRange(target, point, entry.buffer->id(), static_cast<GLintptr>(entry.offset),
                          static_cast<GLsizeiptr>(size == 0 ? 4 : size));
        break;
      }
      case BindingKind::sampled_texture:
        glBindTextureUnit(point, entry.texture->id());
        break;
      case BindingKind::storage_texture:
        // Binds level 0 as a single non-layered image. The format is fixed to rgba8 here, whatever
        // the texture's own format() says.
        glBindImageTexture(point, entry.texture->id(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA8);
        break;
    }
  }
}

}  // namespace

// Opens a pass. The GL framebuffer does not exist yet while recording, so the opening and closing
// commands share a heap cell: this closure stores the new name in it, and the one from
// end_render_pass reads it back to delete the framebuffer.
void CommandEncoder::begin_render_pass(RenderPassDesc desc) {
  core::require(framebuffer_ == nullptr, "render passes do not nest");
  core::require(desc.color.target != nullptr, "render pass has a colour target");
  framebuffer_ = std::make_shared<std::uint32_t>(0);
  // Copied before desc is moved into the closure below, because end_render_pass needs the
  // timestamps for its own command.
  pass_timestamps_ = desc.timestamps;
  buffer_.commands.push_back([framebuffer = framebuffer_, desc = std::move(desc)] {
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    *framebuffer = fbo;
    glObjectLabel(GL_FRAMEBUFFER, fbo, static_cast<GLsizei>(desc.label.size()), desc.label.data());
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, desc.color.target->id(), 0);
    if (desc.depth)
      glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, desc.depth->target->id(), 0);
    glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
    // The begin timestamp is taken before the clears, so their cost counts towards the pass.
    if (desc.timestamps)
      glQueryCounter(desc.timestamps->set->id(desc.timestamps->begin), GL_TIMESTAMP);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glViewport(0, 0, static_cast<GLsizei>(desc.color.target->width()),
               static_cast<GLsizei>(desc.color.target->height()));
    // Clears obey the scissor box and the write masks. State left by an earlier pass is reset
    // first, or a clear could miss pixels or channels.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (desc.color.clear) glClearNamedFramebufferfv(fbo, GL_COLOR, 0, desc.color.clear->data());
    if (desc.depth && desc.depth->clear) {
      // A previous pipeline may have switched depth writes off, and the depth clear would then
      // change nothing.
      glDepthMask(GL_TRUE);
      glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &*desc.depth->clear);
    }
  });
}

// Sets the whole fixed-function state each time instead of relying on what the previous pipeline
// left. The encoder also keeps the pipeline in pipeline_, since later calls need its topology,
// strides and vertex array while recording.
void CommandEncoder::set_pipeline(std::shared_ptr<RenderPipeline> pipeline) {
  core::require(framebuffer_ != nullptr, "pipelines are set inside a render pass");
  pipeline_ = pipeline;
  buffer_.commands.push_back([pipeline = std::move(pipeline)] {
    const RenderPipelineDesc& desc = pipeline->desc();
    glUseProgram(desc.program->id());
    glBindVertexArray(pipeline->vertex_array());
    if (desc.depth) {
      glEnable(GL_DEPTH_TEST);
      glDepthMask(desc.depth->write ? GL_TRUE : GL_FALSE);
      glDepthFunc(compare_function(desc.depth->compare));
    } else {
      glDisable(GL_DEPTH_TEST);
      // Without a depth description the pipeline neither tests nor writes depth. The mask stays
      // off until another pipeline or a depth clear turns it on.
      glDepthMask(GL_FALSE);
    }
    if (desc.cull_back_faces) {
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
    } else {
      glDisable(GL_CULL_FACE);
    }
    glFrontFace(GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // One flag covers all four channels, so a pipeline with write_color off can fill depth alone.
    const GLboolean write = desc.write_color ? GL_TRUE : GL_FALSE;
    glColorMask(write, write, write, write);
  });
}

void CommandEncoder::set_bind_group(std::shared_ptr<const BindGroup> group) {
  buffer_.commands.push_back([group = std::move(group)] { apply_group(*group); });
}

// Attaches the buffer to the vertex array of the current pipeline, not to the context. After
// switching to another pipeline its own slots must be set as well. The slot equals the binding
// index that RenderPipeline::create gave to vertex_buffers[slot].
void CommandEncoder::set_vertex_buffer(std::uint32_t slot, std::shared_ptr<const Buffer> buffer,
                                       std::uint64_t offset) {
  core::require(pipeline_ != nullptr && slot < pipeline_->desc().vertex_buffers.size(),
                "vertex buffer slot of the pipeline");
  const auto stride = static_cast<GLsizei>(pipeline_->desc().vertex_buffers[slot].stride);
  // Only the id of the vertex array is captured. The set_pipeline command recorded earlier in the
  // same list holds the pipeline, and thus the id, alive.
  buffer_.commands.push_back(
      [vao = pipeline_->vertex_array(), slot, buffer = std::move(buffer), offset, stride] {
        glVertexArrayVertexBuffer(vao, slot, buffer->id(), static_cast<GLintptr>(offset), stride);
      });
}

void CommandEncoder::set_index_buffer(std::shared_ptr<const Buffer> buffer) {
  core::require(pipeline_ != nullptr, "index buffer after the pipeline");
  buffer_.commands.push_back([vao = pipeline_->vertex_array(), buffer = std::move(buffer)] {
    glVertexArrayElementBuffer(vao, buffer->id());
  });
}

// The rectangle stays in force across pipeline changes until the next begin_render_pass switches
// the scissor test off. To lift it within a pass, set a rectangle that covers the whole target.
void CommandEncoder::set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                 std::uint32_t height) {
  core::require(framebuffer_ != nullptr, "scissor inside a render pass");
  buffer_.commands.push_back([x, y, width, height] {
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
              static_cast<GLsizei>(height));
  });
}

// Checking pipeline_ also ensures an open pass, because set_pipeline demands one and
// end_render_pass clears the pointer. Empty draws are dropped without recording a command.
// first_instance shifts the per-instance attributes, but gl_InstanceID still starts at 0.
void CommandEncoder::draw(std::uint32_t vertex_count, std::uint32_t instance_count,
                          std::uint32_t first_vertex, std::uint32_t first_instance) {
  core::require(pipeline_ != nullptr, "draw after the pipeline");
  if (vertex_count == 0 || instance_count == 0) return;
  buffer_.commands.push_back([mode = primitive_mode(*pipeline_), vertex_count, instance_count,
                              first_vertex, first_instance] {
    glDrawArraysInstancedBaseInstance(mode, static_cast<GLint>(first_vertex),
                                      static_cast<GLsizei>(vertex_count),
                                      static_cast<GLsizei>(instance_count), first_instance);
  });
}

void CommandEncoder::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                                  std::uint32_t first_index, std::uint32_t first_instance) {
  core::require(pipeline_ != nullptr, "draw after the pipeline");
  if (index_count == 0 || instance_count == 0) return;
  buffer_.commands.push_back([mode = primitive_mode(*pipeline_), index_count, instance_count,
                              first_index, first_instance] {
    // Indices are 32-bit and GL takes a byte offset disguised as a pointer: first_index 6 becomes
    // 24. Widening before the multiplication keeps large indices from wrapping at 32 bits.
    const auto offset = static_cast<std::uintptr_t>(first_index) * 4u;
    glDrawElementsInstancedBaseInstance(mode, static_cast<GLsizei>(index_count), GL_UNSIGNED_INT,
                                        reinterpret_cast<const void*>(offset),
                                        static_cast<GLsizei>(instance_count), first_instance);
  });
}

// Closes the pass. The end timestamp is queued after the draws and before the framebuffer is
// unbound and deleted. The state is then reset, so the next pass must choose its pipeline anew.
void CommandEncoder::end_render_pass() {
  core::require(framebuffer_ != nullptr, "a render pass is open");
  buffer_.commands.push_back([framebuffer = framebuffer_, timestamps = pass_timestamps_] {
    if (timestamps) glQueryCounter(timestamps->set->id(timestamps->end), GL_TIMESTAMP);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glDeleteFramebuffers(1, framebuffer.get());
  });
  framebuffer_.reset();
  pipeline_.reset();
  pass_timestamps_.reset();
}

void CommandEncoder::dispatch(std::shared_ptr<const ComputePipeline> pipeline,
                              std::vector<std::shared_ptr<const BindGroup>> groups, std::uint32_t x,
                              std::uint32_t y, std::uint32_t z) {
  core::require(framebuffer_ == nullptr, "dispatch outside render passes");
  buffer_.commands.push_back([pipeline = std::move(pipeline), groups = std::move(groups), x, y, z] {
    // Shader writes are not ordered against later accesses by themselves. This barrier makes
    // earlier results visible to the dispatch, and the one after it does the same for whatever
    // follows.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    glUseProgram(pipeline->program->id());
    for (const auto& group : groups) apply_group(*group);
    glDispatchCompute(x, y, z);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
  });
}

void CommandEncoder::copy_buffer_to_buffer(std::shared_ptr<const Buffer> source,
                                           std::uint64_t source_offset,
                                           std::shared_ptr<const Buffer> target,
                                           std::uint64_t target_offset, std::uint64_t size) {
  // The range tests subtract instead of adding, so huge values cannot wrap around. With a source
  // of 100 bytes, offset 90 and size 20, the first test passes and 20 <= 10 fails.
  core::require(source_offset <= source->size() && size <= source->size() - source_offset &&
                    target_offset <= target->size() && size <= target->size() - target_offset,
                "buffer copy in range");
  if (size == 0) return;
  buffer_.commands.push_back([source = std::move(source), source_offset, target = std::move(target),
                              target_offset, size] {
    // Makes bytes written by shaders or by query results visible to the copy.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_QUERY_BUFFER_BARRIER_BIT);
    glCopyNamedBufferSubData(source->id(), target->id(), static_cast<GLintptr>(source_offset),
                             static_cast<GLintptr>(target_offset), static_cast<GLsizeiptr>(size));
  });
}

void CommandEncoder::copy_texture_to_buffer(std::shared_ptr<const Texture> source,
                                            std::shared_ptr<const Buffer> target,
                                            std::uint64_t offset, std::uint32_t bytes_per_row) {
  // The row length is computed in 64 bits, so a wide texture cannot overflow it.
  const std::uint64_t row = std::uint64_t{source->width()} * Texture::kBytesPerPixel;
  core::require(bytes_per_row % 256 == 0 && bytes_per_row >= row, "row pitch holds a row");
  // The last row needs no padding. A 100 x 3 texture has rows of 400 bytes; with a pitch of 512
  // the copy takes 512 * 2 + 400 = 1424 bytes.
  const std::uint64_t bytes = std::uint64_t{bytes_per_row} * (source->height() - 1) + row;
  core::require(offset <= target->size() && bytes <= target->size() - offset,
                "texture copy fits its buffer");
  buffer_.commands.push_back([source = std::move(source), target = std::move(target), offset,
                              bytes_per_row, bytes] {
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, target->id());
    // GL counts the pitch in pixels, so 512 bytes become 128. The value is set back to 0
    // afterwards because it is context state that other pixel reads would inherit.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(bytes_per_row / Texture::kBytesPerPixel));
    const bool depth = source->format() == TextureFormat::depth32f;
    // With a pack buffer bound, the pointer argument is a byte offset into that buffer and the
    // copy is queued on the GPU.
    glGetTextureImage(source->id(), 0, depth ? GL_DEPTH_COMPONENT : GL_RGBA,
                      depth ? GL_FLOAT : GL_UNSIGNED_BYTE, static_cast<GLsizei>(bytes),
                      reinterpret_cast<void*>(static_cast<std::uintptr_t>(offset)));
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  });
}

void CommandEncoder::clear_buffer(std::shared_ptr<const Buffer> target) {
  buffer_.commands.push_back([target = std::move(target)] {
    const std::uint8_t zero = 0;
    // The one-byte format repeats over the whole buffer, so its length need not be a multiple of a
    // larger element.
    glClearNamedBufferData(target->id(), GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, &zero);
  });
}

// Goes to the uploads and not to the commands, so it runs before every command of the same submit
// call. A write recorded after a draw is already visible to that draw, and of two writes to the
// same range the later one wins for all commands.
void CommandEncoder::write_buffer(std::shared_ptr<const Buffer> target, std::uint64_t offset,
                                  std::vector<std::uint8_t> bytes) {
  core::require(offset <= target->size() && bytes.size() <= target->size() - offset,
                "GPU buffer write in range");
  buffer_.uploads.push_back([target = std::move(target), offset, bytes = std::move(bytes)] {
    target->write(offset, bytes);
  });
}

void CommandEncoder::write_timestamp(std::shared_ptr<const QuerySet> set, std::uint32_t index) {
  core::require(index < set->count(), "timestamp query in range");
  buffer_.commands.push_back(
      [set = std::move(set), index] { glQueryCounter(set->id(index), GL_TIMESTAMP); });
}

// Writes one 64-bit result per query, packed without gaps. With first 2, count 3 and offset 16,
// queries 2, 3 and 4 land at bytes 16, 24 and 32.
void CommandEncoder::resolve_query_set(std::shared_ptr<const QuerySet> set, std::uint32_t first,
                                       std::uint32_t count, std::shared_ptr<const Buffer> target,
                                       std::uint64_t offset) {
  core::require(first <= set->count() && count <= set->count() - first, "queries in range");
  core::require(offset % 8 == 0 && offset <= target->size() &&
                    std::uint64_t{count} * 8 <= target->size() - offset,
                "query results fit their buffer");
  buffer_.commands.push_back(
      [set = std::move(set), first, count, target = std::move(target), offset] {
        for (std::uint32_t i = 0; i < count; ++i) {
          glGetQueryBufferObjectui64v(set->id(first + i), target->id(), GL_QUERY_RESULT,
                                      static_cast<GLintptr>(offset + std::uint64_t{i} * 8));
        }
        // Lets later commands, such as a copy into a readable buffer, see the results just
        // written.
        glMemoryBarrier(GL_QUERY_BUFFER_BARRIER_BIT);
      });
}

// The buffer is captured only to keep it alive until the callback has run. The callback gets true
// from Device::poll once the fence has passed, or false when the device is destroyed first.
void CommandEncoder::map_read_after_submit(std::shared_ptr<const Buffer> buffer,
                                           std::function<void(bool)> done) {
  buffer_.on_complete.push_back(
      [buffer = std::move(buffer), done = std::move(done)](bool ok) { done(ok); });
}

}  // namespace ov::gpu
