#include "ov-export/document/block_deflate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/task_arena.h>
#include <tbb/parallel_for.h>

namespace ov::exporter {
namespace {

constexpr std::size_t kIdatBytes = std::size_t{1} << 24;
// Rendered pages' rows: libdeflate's level 9 is shorter than zlib's 6 at about its speed; the
// optimal-parsing levels above it would save 8 % more of a small stream for twice the time, on
// the way from the page's render to the script.
constexpr int kPngLevel = 9;

// Where a raw deflate stream's last block begins and how it ends, found by inflating it.
struct BlockEnds {
  std::size_t final_header_byte = 0;  // the byte holding the last block's final-block bit
  int final_header_bit = 0;           // that bit's place in it
  int unused_bits = 0;                // high bits of the stream's last byte after its last code
};

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

// Inflates `raw` (raw deflate data) and says where its last block begins, provided it inflates
// to exactly `expected` and ends with the last byte of `raw`. `scratch` holds what is inflated
// until it is compared.
std::optional<BlockEnds> block_ends(std::span<const std::uint8_t> raw,
                                    std::span<const std::uint8_t> expected,
                                    std::span<std::uint8_t> scratch) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  std::size_t checked = 0;
  // Compares what was inflated since the last call with the input it stands for.
  auto compare = [&] {
    const std::size_t produced = static_cast<std::size_t>(z.next_out - scratch.data());
    if (produced > expected.size() - checked ||
        (produced != 0 && std::memcmp(scratch.data(), expected.data() + checked, produced) != 0)) {
      return false;
    }
    checked += produced;
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    return true;
  };
  z.next_out = scratch.data();
  z.avail_out = static_cast<uInt>(scratch.size());
  BlockEnds ends;  // the first block's header starts the stream
  for (;;) {
    // Z_BLOCK returns at each block boundary; data_type then says how many bits of the last
    // byte taken are still unread (7 at most), whether the block just ended was the last (64)
    // and that inflate stands at a boundary (128).
    const int status = inflate(&z, Z_BLOCK);
    if (status != Z_OK || !compare()) return std::nullopt;
    if ((z.data_type & 128) == 0) continue;
    const std::size_t taken = raw.size() - z.avail_in;
    const int unread = z.data_type & 7;
    if ((z.data_type & 64) != 0) {
      ends.unused_bits = unread;
      if (taken != raw.size()) return std::nullopt;
      break;
    }
    if (unread != 0) {
      ends.final_header_byte = taken - 1;
      ends.final_header_bit = 8 - unread;
    } else {
      ends.final_header_byte = taken;
      ends.final_header_bit = 0;
    }
  }
  if (checked != expected.size()) return std::nullopt;
  return ends;
}

// What a run of blocks keeps from block to block: a compressor, the buffer a block is compressed
// into (of the largest size it may take) and the one blocks are inflated into to be checked.
struct BlockTools {
  Compressor compressor{nullptr, &libdeflate_free_compressor};
  std::vector<std::uint8_t> compressed;
  std::vector<std::uint8_t> scratch;
};

// One block as raw deflate data ending on a byte boundary. A block other than the stream's last
// is left open for the next: its last deflate block loses the final-block bit, and where that
// block's end leaves bits of the last byte unused, an empty stored block fills them up to the
// byte boundary. Checked by inflating it back.
std::optional<std::vector<std::uint8_t>> deflate_block(std::span<const std::uint8_t> block,
                                                       bool last, int level, BlockTools& tools) {
  if (!tools.compressor) tools.compressor.reset(libdeflate_alloc_compressor(level));
  if (!tools.compressor) return std::nullopt;
  tools.scratch.resize(64 * 1024);
  libdeflate_compressor* compressor = tools.compressor.get();
  std::vector<std::uint8_t>& buffer = tools.compressed;
  buffer.resize(libdeflate_deflate_compress_bound(compressor, block.size()));
  const std::size_t size = libdeflate_deflate_compress(compressor, block.data(), block.size(),
                                                       buffer.data(), buffer.size());
  if (size == 0) return std::nullopt;
  // Kept until the blocks are joined: room for the empty stored block and no more.
  std::vector<std::uint8_t> out;
  out.reserve(size + 5);
  out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
  const auto ends = block_ends(out, block, tools.scratch);
  if (!ends) return std::nullopt;
  if (last) return out;
  out[ends->final_header_byte] &= static_cast<std::uint8_t>(~(1u << ends->final_header_bit));
  if (ends->unused_bits != 0) {
    // The stored block's three header bits (not final, stored) are zero, as is the padding
    // after them; where fewer than three bits are left, the header runs into one more byte.
    out.back() &= static_cast<std::uint8_t>((1u << (8 - ends->unused_bits)) - 1);
    if (ends->unused_bits < 3) out.push_back(0);
    out.insert(out.end(), {0x00, 0x00, 0xff, 0xff});
  }
  return out;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* kind,
               std::span<const std::uint8_t> body) {
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), kind, kind + 4);
  out.insert(out.end(), body.begin(), body.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out.data() + start, out.size() - start);
  put_u32(out, static_cast<std::uint32_t>(crc));
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Filters one RGB row (`above` empty for the first) into out[0] (the filter) and out[1..].
void filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                std::uint8_t* out, std::vector<std::uint8_t>& trial) {
  const std::size_t n = row.size();
  trial.resize(n);
  std::uint64_t best_sum = ~std::uint64_t{0};
  for (const std::uint8_t kind : std::array<std::uint8_t, 4>{0, 1, 2, 4}) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i >= 3 ? row[i - 3] : 0;
      const int b = above.empty() ? 0 : above[i];
      const int c = (i >= 3 && !above.empty()) ? above[i - 3] : 0;
      int predicted = 0;
      if (kind == 1) predicted = a;
      if (kind == 2) predicted = b;
      if (kind == 4) predicted = paeth(a, b, c);
      const auto v = static_cast<std::uint8_t>((row[i] - predicted) & 0xff);
      trial[i] = v;
      sum += v < 128 ? v : 256 - v;
    }
    if (sum < best_sum) {
      best_sum = sum;
      out[0] = kind;
      std::memcpy(out + 1, trial.data(), n);
    }
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> deflate_in_blocks(
    std::span<const std::uint8_t> data, int level) {
  const std::size_t count = std::max<std::size_t>(1, (data.size() + kDeflateBlockBytes - 1) /
                                                         kDeflateBlockBytes);
  std::vector<std::optional<std::vector<std::uint8_t>>> blocks(count);
  std::vector<std::uint32_t> checksums(count);  // each block's Adler-32, combined below
  // Runs of neighbouring blocks, each compressed in turn with one compressor that goes when the
  // run ends, so that no more compressors (8 MiB each at the optimal-parsing levels) live at
  // once than the pool has threads. How the blocks are cut into runs changes no byte.
  const std::size_t runs = std::min(
      count, static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
  tbb::parallel_for(std::size_t{0}, runs, [&](std::size_t r) {
    BlockTools tools;
    for (std::size_t i = r * count / runs; i < (r + 1) * count / runs; ++i) {
      const std::size_t begin = i * kDeflateBlockBytes;
      const std::size_t end = std::min(data.size(), begin + kDeflateBlockBytes);
      const auto block = data.subspan(begin, end - begin);
      blocks[i] = deflate_block(block, i + 1 == count, level, tools);
      checksums[i] = libdeflate_adler32(1, block.data(), block.size());
    }
  });
  std::size_t total = 6;
  for (const auto& b : blocks) {
    if (!b) return std::unexpected(std::string("deflate failed"));
    total += b->size();
  }
  std::vector<std::uint8_t> out;
  out.reserve(total);
  // CMF: deflate with a 32 KiB window; FLG: the level's class, no dictionary, check bits.
  const std::uint8_t cmf = 0x78;
  const std::uint8_t level_class = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  std::uint8_t flg = static_cast<std::uint8_t>(level_class << 6);
  flg = static_cast<std::uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
  out.push_back(cmf);
  out.push_back(flg);
  for (const auto& b : blocks) out.insert(out.end(), b->begin(), b->end());
  uLong adler = checksums[0];
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t length = std::min(kDeflateBlockBytes, data.size() - i * kDeflateBlockBytes);
    adler = adler32_combine(adler, checksums[i], static_cast<z_off_t>(length));
  }
  put_u32(out, static_cast<std::uint32_t>(adler));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png_in_blocks(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
  if (width == 0 || height == 0 || width > 0x7fffffffu / 3 || height > 0x7fffffffu) {
    return std::unexpected(std::string("PNG size out of range"));
  }
  const std::size_t row_bytes = std::size_t{width} * 3;
  if (pixels.size() != row_bytes * height) {
    return std::unexpected(fmt::format("pixel buffer length {} does not match {}", pixels.size(),
                                       row_bytes * height));
  }
  // RGB rows (the buffer holds blue, green, red), then each row filtered against the one above.
  std::vector<std::uint8_t> rgb(pixels.size());
  std::vector<std::uint8_t> filtered((row_bytes + 1) * height);
  tbb::parallel_for(std::uint32_t{0}, height, [&](std::uint32_t y) {
    const std::uint8_t* s = pixels.data() + y * row_bytes;
    std::uint8_t* d = rgb.data() + y * row_bytes;
    for (std::size_t i = 0; i < row_bytes; i += 3) {
      d[i] = s[i + 2];
      d[i + 1] = s[i + 1];
      d[i + 2] = s[i];
    }
  });
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height, 64),
                    [&](const tbb::blocked_range<std::uint32_t>& rows) {
                      std::vector<std::uint8_t> trial;
                      for (std::uint32_t y = rows.begin(); y < rows.end(); ++y) {
                        const std::span<const std::uint8_t> row(rgb.data() + y * row_bytes,
                                                                row_bytes);
                        const std::span<const std::uint8_t> above =
                            y == 0 ? std::span<const std::uint8_t>()
                                   : std::span<const std::uint8_t>(row.data() - row_bytes,
                                                                   row_bytes);
                        filter_row(row, above, filtered.data() + y * (row_bytes + 1), trial);
                      }
                    });
  rgb = {};
  auto stream = deflate_in_blocks(filtered, kPngLevel);
  if (!stream) return std::unexpected(stream.error());
  filtered = {};
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.reserve(stream->size() + stream->size() / kIdatBytes * 12 + 64);
  std::vector<std::uint8_t> header;
  put_u32(header, width);
  put_u32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  put_chunk(out, "IHDR", header);
  for (std::size_t at = 0; at < stream->size(); at += kIdatBytes) {
    const std::size_t n = std::min(kIdatBytes, stream->size() - at);
    put_chunk(out, "IDAT", std::span<const std::uint8_t>(stream->data() + at, n));
  }
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace ov::exporter
