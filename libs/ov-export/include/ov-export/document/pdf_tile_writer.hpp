// The PNG tiles of a tiled PDF page, encoded and written beside the render: each band handed
// in is copied and encoded on the task pool while the next band renders. The files and their
// entries are those of encoding every band in turn; the first failure in row order is the
// result, as if the bands had been written one after another.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <vector>

#include <tbb/task_group.h>

#include "ov-export/job/json.hpp"

namespace ov::exporter {

class PdfTileWriter {
 public:
  // Tiles of view `view`, `width` pixels wide, named "pdf-view-<view>-row-<first row>.png" in
  // `folder`.
  PdfTileWriter(std::filesystem::path folder, std::size_t view, std::uint32_t width);
  ~PdfTileWriter();
  PdfTileWriter(const PdfTileWriter&) = delete;
  PdfTileWriter& operator=(const PdfTileWriter&) = delete;

  // Queues rows first..end − 1 (3 bytes a pixel, copied). Fails with the first failure in row
  // order once an earlier band has failed. At most kPending bands wait at once.
  std::expected<void, std::string> add(std::uint32_t first, std::uint32_t end,
                                       std::span<const std::uint8_t> band);
  // Waits for every band: the tiles' entries ({height, path, width, y}) in row order, or the
  // first failure in row order.
  std::expected<Json, std::string> finish();

  static constexpr std::ptrdiff_t kPending = 16;

 private:
  struct Tile {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::optional<Json> path;
    std::optional<std::string> error;
    std::exception_ptr exception;  // rethrown by add or finish, in row order with the errors
  };
  // The first failure in row order (after every task ended); a band's exception is rethrown.
  std::optional<std::string> first_error() const;

  std::filesystem::path folder_;
  std::size_t view_;
  std::uint32_t width_;
  std::deque<Tile> tiles_;  // one per band; each written only by its own task
  std::atomic<bool> failed_{false};
  std::counting_semaphore<kPending> slots_{kPending};
  tbb::task_group tasks_;
};

}  // namespace ov::exporter
