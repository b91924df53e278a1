// GPU time of each view's passes: four timestamp queries per view slot, resolved into the view's
// own 256-byte block of a shared buffer and copied into a small read-back buffer per frame.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ov-gpu/commands.hpp"

namespace ov::exporter::gpu_preview {

inline constexpr std::uint32_t kViewSlots = 7;
inline constexpr std::uint32_t kQueriesPerView = 4;
inline constexpr std::uint64_t kResolveBlockBytes = 256;
inline constexpr std::uint64_t kResolveBytes = kResolveBlockBytes * kViewSlots;  // 1792

// The values of a read-back once mapped: status (nothing until the mapping is answered), the
// byte size and the timestamps.
struct ReadBackState {
  std::mutex lock;
  std::optional<bool> status;
  std::uint64_t size = 0;
  std::vector<std::uint64_t> values;
};

// A read-back in flight: the mapping status arrives once, after the submission completed.
struct PendingTimestampReadBack {
  std::shared_ptr<ReadBackState> state;
  std::shared_ptr<gpu::Buffer> buffer;  // "CAD viewport timestamp readback"
  std::uint64_t size = 0;
  std::uint32_t count = 0;
  std::uint64_t resolve_offset = 0;  // where the queries were resolved
  std::uint32_t first_query = 0;

  // The mapping status once delivered (true: the values are in `state`); nothing before.
  std::optional<bool> try_receive() const;
};

struct FrameTimestamps {
  std::shared_ptr<gpu::QuerySet> queries;  // "CAD viewport frame timestamps", 28 queries
  std::shared_ptr<gpu::Buffer> resolve;    // "CAD viewport timestamp resolve", 1792 bytes
  std::uint64_t resolve_size = kResolveBytes;
  std::uint32_t resolve_usage = 0;
  std::shared_ptr<ReadBackState> shared;  // capacity 1792, no values

  // Nothing on a device without timestamp queries.
  static std::optional<FrameTimestamps> create(const std::shared_ptr<gpu::Device>& device);

  // Records on the encoder: resolve queries first .. first + count - 1 into the view's block
  // (offset 256 x (first / 4)), copy count x 8 bytes into a fresh read-back buffer, map it once
  // the command buffer has been submitted.
  std::expected<PendingTimestampReadBack, std::string> read_back(
      const std::shared_ptr<gpu::Device>& device, gpu::CommandEncoder& encoder,
      std::uint32_t first_query, std::uint32_t count) const;
  // The read-back buffer of `count` queries ("CAD viewport timestamp readback"), made ahead on
  // the device's thread for a recorder that runs elsewhere.
  static std::expected<std::shared_ptr<gpu::Buffer>, std::string> create_read_back_buffer(
      const std::shared_ptr<gpu::Device>& device, std::uint32_t count);
  // read_back into a buffer made by create_read_back_buffer; touches no GL.
  PendingTimestampReadBack read_back_into(gpu::CommandEncoder& encoder,
                                          std::shared_ptr<gpu::Buffer> buffer,
                                          std::uint32_t first_query, std::uint32_t count) const;
};

}  // namespace ov::exporter::gpu_preview
