/*
 * Encodes the bands of a page image as PNG files in background tasks and lists them as JSON. add()
 * copies a band, records a tile and queues the encoding; finish() waits and returns the entries in
 * the order the bands were added. A semaphore limits how many copied bands are pending, and each
 * task stores its outcome in its own tile.
 */
#include "ov-export/document/pdf_tile_writer.hpp"

#include <fmt/format.h>

#include "ov-export/job/file_commit.hpp"
#include "ov-export/job/record_json.hpp"
#include "ov-views/image_encoding.hpp"

namespace ov::exporter {

PdfTileWriter::PdfTileWriter(std::filesystem::path folder, std::size_t view, std::uint32_t width)
    : folder_(std::move(folder)), view_(view), width_(width) {}

PdfTileWriter::~PdfTileWriter() { tasks_.wait(); }

// Callers must wait for the tasks first, as these fields are written there. The earliest band's
// failure wins, whichever task failed first.
std::optional<std::string> PdfTileWriter::first_error() const {
  for (const Tile& t : tiles_) {
    if (t.exception) std::rethrow_exception(t.exception);
    if (t.error) return t.error;
  }
  return std::nullopt;
}

std::expected<void, std::string> PdfTileWriter::add(std::uint32_t first, std::uint32_t end,
                                                    std::span<const std::uint8_t> band) {
  if (failed_.load()) {
    tasks_.wait();
    return std::unexpected(*first_error());
  }
  slots_.acquire();
  // The task keeps this reference while later calls append, so `tiles_` must be a container whose
  // elements stay in place.
  Tile& tile = tiles_.emplace_back();
  tile.first = first;
  tile.end = end;
  tasks_.run([this, &tile, pixels = std::vector<std::uint8_t>(band.begin(), band.end())] {
    // Gives the slot back on every way out of the task; a lost slot would eventually block add().
    struct Release {
      std::counting_semaphore<kPending>& slots;
      ~Release() { slots.release(); }
    } release{slots_};
    try {
      const std::filesystem::path file =
          folder_ / fmt::format("pdf-view-{}-row-{}.png", view_, tile.first);
      auto png = views::encode_png(width_, tile.end - tile.first, pixels);
      if (!png) {
        tile.error = png.error();
      } else if (auto failed = write_file_bytes(file, *png)) {
        tile.error = *failed;
      } else if (auto path = path_to_json(file); !path) {
        tile.error = path.error();
      } else {
        tile.path = std::move(*path);
      }
    } catch (...) {
      tile.exception = std::current_exception();
    }
    if (tile.error || tile.exception) failed_.store(true);
  });
  return {};
}

std::expected<Json, std::string> PdfTileWriter::finish() {
  tasks_.wait();
  if (auto error = first_error()) return std::unexpected(std::move(*error));
  Json entries = Json::array();
  for (Tile& t : tiles_) {
    entries.push_back(Json{{"height", t.end - t.first},
                           {"path", std::move(*t.path)},
                           {"width", width_},
                           {"y", t.first}});
  }
  return entries;
}

}  // namespace ov::exporter
