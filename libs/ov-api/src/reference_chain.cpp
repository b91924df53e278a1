/*
 * Loads and writes libraries of reusable objects and follows references through them. A reference
 * may point to an entry that is itself a reference, so resolving walks from slot to slot until it
 * meets another kind of object. The matrices gathered on the way are then multiplied into one
 * transform. Slots are positions in the entry list, so reordering entries would redirect
 * references.
 */
#include "ov-api/reference_chain.hpp"

#include <fmt/format.h>
#include <bit>
#include <cmath>
#include <set>

#include "orvacad-jcd/reader.hpp"
#include "orvacad-jcd/writer.hpp"

namespace ov::api {
namespace {

ApiError absent_slot(std::int32_t slot) {
  return invalid_data_owned(fmt::format("reference index {} is absent from the library", slot));
}

ApiError non_finite_transform() {
  return invalid_data("reference transform contains or produces a non-finite value");
}

}  // namespace

// The size limit comes before parsing, so an oversized input costs no decoding.
ApiResult<ReferenceLibrary> load_reference_library(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kReferenceLibraryByteLimit) {
    return std::unexpected(invalid_data("reference library exceeds 512 MiB"));
  }
  auto document = ov::jcd::read_jcd_document(bytes);
  if (!document) return std::unexpected(from_jcd_error(document.error()));
  ReferenceLibrary library;
  // A document without an object list is a valid, empty library.
  if (!document->objects) return library;
  if (document->objects->size() > kReferenceLibraryEntryLimit) {
    return std::unexpected(invalid_data("too many reference library entries"));
  }
  library.entries = std::move(*document->objects);
  return library;
}

// The order is signature, then marker and object for each entry, then the terminator. No entries
// still gives a signature and a terminator.
ApiResult<ov::jcd::Bytes> library_entries_to_jcd(std::span<const ov::jcd::JcdEntry> entries) {
  // Written entry by entry: the same bytes as a JcdDocument of copies, without the copies.
  ov::jcd::Bytes out(ov::jcd::kSignature.begin(), ov::jcd::kSignature.end());
  for (const ov::jcd::JcdEntry& entry : entries) {
    out.push_back(entry.marker);
    ov::jcd::encode_jcd_object(entry.object, out);
  }
  out.push_back(ov::jcd::kTerminatorHash);
  return out;
}

ApiResult<ResolvedReference> resolve_reference_chain(const ReferenceLibrary& library,
                                                     std::int32_t target_slot,
                                                     const ov::jcd::Matrix& ref_matrix) {
  // Starts with the caller's matrix, so the length is one more than the number of library
  // references followed. The pointers refer into the library, which must stay unchanged during the
  // call.
  std::vector<const ov::jcd::Matrix*> chain{&ref_matrix};
  std::set<std::int32_t> visited;
  if (target_slot < 0) return std::unexpected(absent_slot(target_slot));
  std::int32_t slot = target_slot;
  while (true) {
    // Each slot may be visited once. A chain 3 to 5 to 3 fails on the second visit to 3 instead of
    // looping forever.
    if (!visited.insert(slot).second) {
      return std::unexpected(
          invalid_data_owned(fmt::format("reference cycle at library index {}", slot)));
    }
    if (static_cast<std::uint64_t>(slot) >= library.entries.size()) {
      return std::unexpected(absent_slot(slot));
    }
    const auto* ref =
        std::get_if<ov::jcd::Ref>(&library.entries[static_cast<std::size_t>(slot)].object.kind);
    if (ref == nullptr) break;
    // Tested before the push, so the chain, the caller's matrix included, never grows past the
    // limit.
    if (chain.size() >= kReferenceChainLimit) {
      return std::unexpected(invalid_data_owned(
          fmt::format("reference chain exceeds {} levels", kReferenceChainLimit)));
    }
    chain.push_back(&ref->transform);
    slot = static_cast<std::int32_t>(ref->target);
    // A negative slot must be caught before the next round casts it to unsigned for the range
    // test.
    if (slot < 0) return std::unexpected(absent_slot(slot));
  }

  // A = M x A from the last matrix to the first; element (r, c) sits at index 4c + r.
  std::array<float, 16> a{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // For a chain of R, then B, the result is R x B: the innermost matrix acts on a point first and
  // the caller's last.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::array<float, 16> m;
    for (std::size_t i = 0; i < 16; ++i) {
      // Matrix elements are stored as raw 32-bit patterns, so they are reinterpreted, not
      // converted.
      m[i] = std::bit_cast<float>((**it)[i]);
      if (!std::isfinite(m[i])) return std::unexpected(non_finite_transform());
    }
    std::array<float, 16> product;
    for (std::size_t c = 0; c < 4; ++c) {
      for (std::size_t r = 0; r < 4; ++r) {
        // Summing in double leaves a single rounding to f32 per element. That step can overflow,
        // hence the finite check after it.
        double sum = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
          sum += static_cast<double>(m[4 * k + r]) * static_cast<double>(a[4 * c + k]);
        }
        product[4 * c + r] = static_cast<float>(sum);
        if (!std::isfinite(product[4 * c + r])) return std::unexpected(non_finite_transform());
      }
    }
    a = product;
  }
  return ResolvedReference{a, slot, static_cast<std::uint32_t>(chain.size())};
}

}  // namespace ov::api
