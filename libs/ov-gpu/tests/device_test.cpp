/*
 * Exercises the GPU layer on a real headless device: adapter reporting, ordered buffer writes and
 * copies, a render pass, a compute dispatch, timestamp queries and polled waits. Tests that need
 * the device start with OV_GPU_TEST_DEVICE, which skips them when no context can be made. Those
 * that record work fill a CommandEncoder and hand it to submit_and_read, which submits it, waits
 * for the map callback and returns the buffer's bytes. bytes_of and words_of convert between such
 * bytes and 32-bit words.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gpu_test_device.hpp"
#include "ov-gpu/commands.hpp"

namespace ov::gpu {
namespace {

// Words are copied in the host's byte order, and words_of reverses this the same way.
std::vector<std::uint8_t> bytes_of(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), std::data(words), bytes.size());
  return bytes;
}

// The division rounds down, so one to three trailing bytes would be dropped.
std::vector<std::uint32_t> words_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Submits and waits for the read-back of `buffer`.
std::vector<std::uint8_t> submit_and_read(Device& device, CommandEncoder encoder,
                                          const std::shared_ptr<Buffer>& buffer) {
  // The callback holds a reference to this local, so the wait below must see it run before the
  // function returns.
  bool mapped = false;
  encoder.map_read_after_submit(buffer, [&](bool ok) { mapped = ok; });
  std::vector<CommandBuffer> list;
  list.push_back(encoder.finish());
  device.submit(std::move(list));
  // ASSERT macros need a void function, so EXPECT is used here: a time-out is recorded as a
  // failure and the read still goes ahead.
  EXPECT_EQ(device.wait_until([&] { return mapped; }, std::chrono::seconds(10), nullptr),
            WaitStatus::done);
  return buffer->read(0, buffer->size());
}

TEST(Device, DescribesItselfAndRefusesSoftwareUnlessAllowed) {
  OV_GPU_TEST_DEVICE(device);
  EXPECT_FALSE(device->adapter().name.empty());
  EXPECT_EQ(device->limits().max_buffer_size, kMaxBufferSize);
  EXPECT_GT(device->limits().max_storage_binding_size, 0u);
  EXPECT_GE(device->limits().max_vertex_attributes, 16u);
  EXPECT_GE(device->limits().max_texture_dimension_2d, 1024u);
  EXPECT_EQ(device->adapter().software, is_software_renderer(device->adapter().name));
  // The refusal can only be provoked on a software adapter; on hardware this branch is passed over
  // and the name checks below still run.
  if (device->adapter().software) {
    auto refused = Device::open_headless(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "当前图形适配器为软件设备");
  }
  EXPECT_TRUE(is_software_renderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
  EXPECT_FALSE(is_software_renderer("NVIDIA GeForce RTX 3060/PCIe/SSE2"));
}

// The environment belongs to the whole process, so the test ends with the variable unset. The test
// device does not depend on it, since its helper passes the permission to open_headless directly.
TEST(Device, SoftwareSwitchIsExactlyOne) {
  ::setenv("KZ_GPU_ALLOW_SOFTWARE", "1", 1);
  EXPECT_TRUE(software_adapter_allowed());
  ::setenv("KZ_GPU_ALLOW_SOFTWARE", "true", 1);
  EXPECT_FALSE(software_adapter_allowed());
  ::unsetenv("KZ_GPU_ALLOW_SOFTWARE");
  EXPECT_FALSE(software_adapter_allowed());
}

TEST(Device, QueueWritesAndCopiesAreOrderedAndReadBack) {
  OV_GPU_TEST_DEVICE(device);
  auto source = Buffer::create(device, "CAD test source", 16, kUsageCopySrc, bytes_of({1, 2}));
  auto target = Buffer::create(device, "CAD test target", 16, kUsageMapRead | kUsageCopyDst);
  ASSERT_TRUE(source && target);
  // Only 8 of the 16 bytes were supplied; the last two words prove that creation zeroes the rest.
  EXPECT_EQ(words_of((*source)->read(0, 16)), (std::vector<std::uint32_t>{1, 2, 0, 0}));
  (*source)->write(8, bytes_of({7}));
  CommandEncoder encoder("CAD test copy");
  // After the write of 7 at byte 8 the source holds 1, 2, 7, 0. Copying 12 bytes from byte 4 moves
  // 2, 7, 0 to the start of the target, whose last word keeps its zero from creation.
  encoder.copy_buffer_to_buffer(*source, 4, *target, 0, 12);
  EXPECT_EQ(words_of(submit_and_read(*device, std::move(encoder), *target)),
            (std::vector<std::uint32_t>{2, 7, 0, 0}));
  EXPECT_FALSE(Buffer::create(device, "CAD too large", kMaxBufferSize + 1, kUsageStorage));
}

TEST(Device, RenderPassRowsRunTopFirstWithPaddedPitch) {
  OV_GPU_TEST_DEVICE(device);
  // A triangle pair over the upper half of NDC; the red channel is gl_FragCoord.y.
  const std::string vertex = R"(#version 450 core
const vec2 corners[6] = vec2[](vec2(-1, 0), vec2(1, 0), vec2(1, 1), vec2(-1, 0), vec2(1, 1),
                               vec2(-1, 1));
void main() { gl_Position = vec4(corners[gl_VertexID], DEPTH, 1.0); })";
  const std::string fragment = R"(#version 450 core
layout(location = 0) out vec4 colour;
void main() { colour = vec4(gl_FragCoord.y * 40.0 / 255.0, 0.0, 1.0, 1.0); })";
  // DEPTH in the vertex shader gets its value from this define list. 0.25 lies in front of the 1.0
  // the depth attachment is cleared to.
  auto program = Program::render(device, "CAD test program", vertex, fragment, {"DEPTH 0.25"});
  ASSERT_TRUE(program) << program.error();
  RenderPipelineDesc desc;
  desc.label = "CAD test pipeline";
  desc.program = *program;
  desc.depth = DepthState{};
  auto pipeline = RenderPipeline::create(device, desc);
  ASSERT_TRUE(pipeline) << pipeline.error();
  auto colour = Texture::create(device, "CAD test colour", 3, 4, TextureFormat::rgba8);
  auto depth = Texture::create(device, "CAD test depth", 3, 4, TextureFormat::depth32f);
  // A row of 3 RGBA8 pixels takes 12 bytes but is copied with a pitch of 256, so 4 rows need 1024
  // bytes.
  auto readback = Buffer::create(device, "CAD test readback", 256 * 4, kUsageMapRead);
  ASSERT_TRUE(colour && depth && readback);

  CommandEncoder encoder("CAD test frame");
  RenderPassDesc pass;
  pass.label = "CAD test pass";
  pass.color = {*colour, std::array<float, 4>{0, 0, 0, 0}};
  pass.depth = DepthAttachment{*depth, 1.0f};
  encoder.begin_render_pass(pass);
  encoder.set_pipeline(*pipeline);
  encoder.draw(6, 1, 0, 0);
  encoder.end_render_pass();
  encoder.copy_texture_to_buffer(*colour, *readback, 0, 256);
  const auto pixels = submit_and_read(*device, std::move(encoder), *readback);
  for (std::uint32_t row = 0; row < 4; ++row) {
    const std::uint8_t* pixel = pixels.data() + row * 256;
    // Fragment centres lie at half rows, so row 0 gives 0.5 * 40 = 20 and row 1 gives 1.5 * 40 =
    // 60 in red. The shader writes alpha 1, so alpha 0 in rows 2 and 3 shows that only the clear
    // reached them.
    if (row < 2) {
      EXPECT_EQ(pixel[0], row * 40 + 20) << "gl_FragCoord.y counts rows from the top";
      EXPECT_EQ(pixel[2], 255);
    } else {
      EXPECT_EQ(pixel[3], 0) << "lower half stays clear";
    }
  }
  EXPECT_FALSE(Texture::create(device, "CAD empty", 0, 4, TextureFormat::rgba8));
  // The undeclared x must make compilation fail and come back as an error value.
  EXPECT_FALSE(
      Program::render(device, "CAD broken", "#version 450 core\nvoid main() { x; }", fragment));
}

TEST(Device, ComputeDispatchAndTimestampsResolveIntoBuffers) {
  OV_GPU_TEST_DEVICE(device);
  const std::string source = R"(#version 450 core
layout(local_size_x = 4) in;
layout(std430, binding = BINDING) buffer Out { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u + 1u; })";
  // The shader's binding number comes from gl_binding(1, 2), so the bind group below must use the
  // same 1 and 2 for the dispatch to reach this buffer.
  auto program = Program::compute(device, "CAD test compute", source,
                                  {"BINDING " + std::to_string(gl_binding(1, 2))});
  ASSERT_TRUE(program) << program.error();
  auto storage = Buffer::create(device, "CAD test storage", 32, kUsageStorage | kUsageMapRead);
  ASSERT_TRUE(storage);
  BindGroupEntry entry;
  entry.binding = 2;
  entry.kind = BindingKind::storage_buffer;
  entry.buffer = *storage;
  auto group = std::make_shared<BindGroup>(BindGroup{"CAD test group", 1, {entry}});
  auto pipeline = std::make_shared<ComputePipeline>(ComputePipeline{"CAD test", *program});
  CommandEncoder encoder("CAD test dispatch");
  // Two groups of four invocations fill eight words, exactly the 32 bytes of storage. Invocation i
  // writes 3i + 1, from 1 up to 22.
  encoder.dispatch(pipeline, {group}, 2, 1, 1);
  EXPECT_EQ(words_of(submit_and_read(*device, std::move(encoder), *storage)),
            (std::vector<std::uint32_t>{1, 4, 7, 10, 13, 16, 19, 22}));

  // The skip comes after the compute checks, so these still count on a device without timestamp
  // queries.
  if (!device->features().timestamp_query) GTEST_SKIP() << "no timestamp queries";
  auto queries = QuerySet::create(device, "CAD test timestamps", 2);
  auto resolved = Buffer::create(device, "CAD test resolve", 256 + 16, kUsageQueryResolve);
  auto readback = Buffer::create(device, "CAD test times", 16, kUsageMapRead);
  ASSERT_TRUE(queries && resolved && readback);
  CommandEncoder timed("CAD test timed");
  timed.write_timestamp(*queries, 0);
  timed.write_timestamp(*queries, 1);
  // Two 8-byte timestamps land at byte 256, which is why the buffer holds 256 + 16 bytes; the copy
  // then moves them to the start of the read-back buffer.
  timed.resolve_query_set(*queries, 0, 2, *resolved, 256);
  timed.copy_buffer_to_buffer(*resolved, 256, *readback, 0, 16);
  const auto times = submit_and_read(*device, std::move(timed), *readback);
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::memcpy(&first, times.data(), 8);
  std::memcpy(&second, times.data() + 8, 8);
  EXPECT_GT(first, 0u);
  // Equal values are accepted, since both timestamps may fall within one tick of the GPU clock.
  EXPECT_GE(second, first);
}

TEST(Device, PolledWaitEndsOnTimeOutOrCancel) {
  OV_GPU_TEST_DEVICE(device);
  EXPECT_EQ(device->wait_until([] { return false; }, std::chrono::milliseconds(3), nullptr),
            WaitStatus::timed_out);
  core::CancelFlag cancel;
  cancel.cancel();
  // The flag is set before the wait starts and the condition never holds, so the 30 seconds would
  // run out only if cancelling were ignored.
  EXPECT_EQ(device->wait_until([] { return false; }, std::chrono::seconds(30), &cancel),
            WaitStatus::cancelled);
  EXPECT_TRUE(device->poll());
}

}  // namespace
}  // namespace ov::gpu
