// Reference libraries (JCD documents of gem blanks mounted beside a document) and the chains
// of Ref objects that lead from a document's Ref through the library to the object it places.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-api/error.hpp"

namespace ov::api {

inline constexpr std::uint64_t kReferenceLibraryByteLimit = 536'870'912;
inline constexpr std::uint64_t kReferenceLibraryEntryLimit = 100'000;
inline constexpr std::uint32_t kReferenceChainLimit = 128;

// The library entries in file order; the slot of an entry is its position.
struct ReferenceLibrary {
  std::vector<ov::jcd::JcdEntry> entries;
};

// Where a chain of Refs ends.
struct ResolvedReference {
  // Column-major, translation in elements 12 to 14: M0 x M1 x ... x Mn, with M0 the starting
  // Ref's matrix and Mn the matrix of the last library Ref on the chain.
  std::array<float, 16> matrix{};
  std::int32_t target_slot = 0;    // the first slot on the chain that is not a Ref
  std::uint32_t chain_length = 0;  // matrices composed, 1 to 128
};

// Reads library bytes: at most 512 MiB ("reference library exceeds 512 MiB") and 100,000
// top-level objects ("too many reference library entries"); the bare form is an empty library;
// a reader error fails with its text.
ApiResult<ReferenceLibrary> load_reference_library(std::span<const std::uint8_t> bytes);

// The entries written as one JCD document, each with its own marker, terminator '#'.
ApiResult<ov::jcd::Bytes> library_entries_to_jcd(std::span<const ov::jcd::JcdEntry> entries);

// Follows a Ref (its target slot and its own matrix, the Ref's `transform`) through library Refs
// to the first slot that is not a Ref, and composes the matrices: each step A = M x A in
// column-major terms, summed in double from 0 and rounded to f32. Fails with "reference index S is
// absent from the library", "reference cycle at library index S", "reference chain exceeds 128
// levels" or "reference transform contains or produces a non-finite value".
ApiResult<ResolvedReference> resolve_reference_chain(const ReferenceLibrary& library,
                                                     std::int32_t target_slot,
                                                     const ov::jcd::Matrix& ref_matrix);

}  // namespace ov::api
