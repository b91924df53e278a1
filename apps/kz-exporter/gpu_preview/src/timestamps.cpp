/*
 * Reads GPU timestamps back to the CPU without blocking. FrameTimestamps owns the query set and a
 * resolve buffer; read_back allocates a mappable buffer and passes it to read_back_into, which
 * records resolve, copy and map on the caller's encoder. The results arrive after the caller
 * submits that encoder: the map callback stores values and status under the lock of a shared
 * state, which try_receive polls.
 */
#include "kz-exporter/gpu_preview/timestamps.hpp"

#include <cstring>

#include "ov-core/stop.hpp"

namespace ov::exporter::gpu_preview {

// An empty optional means the map callback has not reported yet; afterwards the value tells
// whether the mapping succeeded.
std::optional<bool> PendingTimestampReadBack::try_receive() const {
  std::lock_guard guard(state->lock);
  return state->status;
}

// A device without timestamp queries and a failed allocation both give nullopt, so the caller
// learns that timing is unavailable but not why.
std::optional<FrameTimestamps> FrameTimestamps::create(const std::shared_ptr<gpu::Device>& device) {
  if (!device->features().timestamp_query) return std::nullopt;
  auto queries =
      gpu::QuerySet::create(device, "CAD viewport frame timestamps", kViewSlots * kQueriesPerView);
  const std::uint32_t usage = gpu::kUsageQueryResolve | gpu::kUsageCopySrc | gpu::kUsageCopyDst;
  auto resolve =
      gpu::Buffer::create(device, "CAD viewport timestamp resolve", kResolveBytes, usage);
  if (!queries || !resolve) return std::nullopt;
  FrameTimestamps timestamps;
  timestamps.queries = *queries;
  timestamps.resolve = *resolve;
  timestamps.resolve_usage = usage;
  timestamps.shared = std::make_shared<ReadBackState>();
  timestamps.shared->size = kResolveBytes;
  return timestamps;
}

std::expected<std::shared_ptr<gpu::Buffer>, std::string> FrameTimestamps::create_read_back_buffer(
    const std::shared_ptr<gpu::Device>& device, std::uint32_t count) {
  // A timestamp takes 8 bytes; count is widened first so the product cannot wrap in 32 bits.
  return gpu::Buffer::create(device, "CAD viewport timestamp readback", std::uint64_t{count} * 8,
                             gpu::kUsageCopyDst | gpu::kUsageMapRead);
}

std::expected<PendingTimestampReadBack, std::string> FrameTimestamps::read_back(
    const std::shared_ptr<gpu::Device>& device, gpu::CommandEncoder& encoder,
    std::uint32_t first_query, std::uint32_t count) const {
  auto buffer = create_read_back_buffer(device, count);
  if (!buffer) return std::unexpected(buffer.error());
  return read_back_into(encoder, *buffer, first_query, count);
}

PendingTimestampReadBack FrameTimestamps::read_back_into(gpu::CommandEncoder& encoder,
                                                         std::shared_ptr<gpu::Buffer> buffer,
                                                         std::uint32_t first_query,
                                                         std::uint32_t count) const {
  core::require(count >= 1 && count <= kQueriesPerView &&
                    first_query % kQueriesPerView + count <= kQueriesPerView &&
                    first_query < kViewSlots * kQueriesPerView && buffer->size() >= count * 8u,
                "timestamp read-back within one view's queries");
  const std::uint64_t bytes = std::uint64_t{count} * 8;
  PendingTimestampReadBack pending;
  // A new state per call keeps the results of overlapping read-backs apart.
  pending.state = std::make_shared<ReadBackState>();
  pending.state->size = bytes;
  pending.buffer = std::move(buffer);
  pending.size = bytes;
  pending.count = count;
  pending.first_query = first_query;
  // Integer division gives the view's slot, so a range starting in the middle of a view's queries
  // still resolves to the start of that view's block.
  pending.resolve_offset = kResolveBlockBytes * (first_query / kQueriesPerView);
  encoder.resolve_query_set(queries, first_query, count, resolve, pending.resolve_offset);
  encoder.copy_buffer_to_buffer(resolve, pending.resolve_offset, pending.buffer, 0, bytes);
  encoder.map_read_after_submit(pending.buffer,
                                [state = pending.state, buffer = pending.buffer, count](bool ok) {
                                  std::vector<std::uint64_t> values;
                                  if (ok) {
                                    const auto raw = buffer->read(0, std::uint64_t{count} * 8);
                                    values.resize(count);
                                    std::memcpy(values.data(), raw.data(), raw.size());
                                  }
                                  std::lock_guard guard(state->lock);
                                  state->values = std::move(values);
                                  state->status = ok;
                                });
  return pending;
}

}  // namespace ov::exporter::gpu_preview
