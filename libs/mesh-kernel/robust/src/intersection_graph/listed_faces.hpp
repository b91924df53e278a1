#pragma once
// The work list of the faces of P and Q that pass a test, made by blocks of faces side by side:
// the graph build's passes over every face cost a share of one pass each, not a serial one.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh-kernel/robust/graph_types.hpp"

namespace ov::kernel::robust::intersection_graph::detail {

// Calls body(b) for every block b in [0, count), on the pool when there are two or more.
template <class Body>
void for_each_face_block(std::size_t count, const Body& body) {
  if (count < 2) {
    for (std::size_t b = 0; b < count; ++b) body(b);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t b = r.begin(); b != r.end(); ++b) body(b);
                    });
}

// The entries {operand, face} with wanted(operand, face) for faces [0, faces[operand]) of
// operand 0, then of operand 1, each in face order. Blocks count their entries side by side,
// then write them at their offsets; wanted is called twice per face and must answer alike.
template <class Wanted>
WorkList listed_faces(std::array<std::size_t, 2> faces, const Wanted& wanted) {
  constexpr std::size_t k_block = 65536;
  struct Block {
    std::uint64_t operand;
    std::size_t begin, end;
  };
  std::vector<Block> blocks;
  for (std::uint64_t op = 0; op < 2; ++op)
    for (std::size_t begin = 0; begin < faces[op]; begin += k_block)
      blocks.push_back({op, begin, std::min(faces[op], begin + k_block)});
  std::vector<std::size_t> offsets(blocks.size() + 1, 0);
  for_each_face_block(blocks.size(), [&](std::size_t b) {
    std::size_t count = 0;
    for (std::size_t f = blocks[b].begin; f < blocks[b].end; ++f)
      count += wanted(blocks[b].operand, f) ? 1 : 0;
    offsets[b + 1] = count;
  });
  for (std::size_t b = 0; b < blocks.size(); ++b) offsets[b + 1] += offsets[b];
  WorkList work(offsets.back());
  for_each_face_block(blocks.size(), [&](std::size_t b) {
    std::size_t out = offsets[b];
    for (std::size_t f = blocks[b].begin; f < blocks[b].end; ++f)
      if (wanted(blocks[b].operand, f)) work[out++] = {blocks[b].operand, f};
  });
  return work;
}

}  // namespace ov::kernel::robust::intersection_graph::detail
