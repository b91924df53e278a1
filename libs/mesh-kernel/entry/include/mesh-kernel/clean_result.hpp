#pragma once
// The clean answer a Boolean's result can carry: a proof, from the operands' own cached answers,
// that the result does not intersect itself, so that the next Boolean need not search it.
//
// clean_result::proven_clean(result, p, q): true only when, with p and q known clean (their
// cached self-intersection answer is "no"; otherwise false at once), every coordinate of the
// result is finite and no two non-degenerate result faces meet as Solid::self_intersects counts
// it. The proof sorts the result's faces into three kinds: a face whose three corners are,
// bit for bit (0.0 equal to -0.0), the corners of one face of p, one of q, or neither (new: cut,
// re-triangulated, moved by rounding or by a clean-up pass). Two faces that are both faces of
// p cannot meet, as p is clean, and the same for q; every other pair whose boxes overlap is
// tested with the exact test of Solid::self_intersects. A face of an operand matched twice is
// new the second time, so a doubled face is tested against its copy. The result must carry
// its face hierarchy with one leaf per face (every finished solid does); otherwise false. The
// answer is the same on any number of threads. Nothing is cached here. Every pair to test has a
// new face or a face of q in it; when those are at most a sixteenth of the result's faces (a
// large operand kept whole but for a small part), each of them asks the result's own hierarchy
// for the faces its box overlaps and nothing is held per face but its kind: such a result costs
// a pass over its faces, not a structure over them. Otherwise every face's box is kept and the
// hierarchy searched from both operands' sides.
//
// clean_result::proven_clean_by_whole_search(result, p, q) and
// clean_result::proven_clean_from_the_few(result, p, q): the same proof with its pairs found
// one way or the other whatever their number; the same answer as proven_clean on every input.
// For checking one against the other.
//
// clean_result::carry(result, p, q): stores "no" in result's self-intersection cell when the
// cell is unset, the result's status is NoError and proven_clean holds; else leaves it as is.
// carry(result, p, q, Faces::NoneDegenerate) is the same for a caller that has just found that
// no face of the result has three collinear corners (exactly, as the proof tells them): the
// proof then does not test each face again.

//
// clean_result::carry_keeping_hashes(result, p, of_p, q, of_q): carry, for a caller that proves
// each result of a chain or tree in turn, where a result is an operand of the next Boolean:
// it returns the hashes the proof made of the result's faces (one per face; empty when the
// proof did not look at every face), which prove the Boolean that takes the result as an
// operand without hashing its faces again. of_p and of_q are those of p and q (what the call
// that carried them returned), or null; hashes of another length than the faces are not read.
// The answer is the same with or without them, as long as the solid was not changed since.

#include <cstdint>
#include <vector>

#include "mesh-kernel/solid.hpp"

namespace ov::kernel::clean_result {

using FaceHashes = std::vector<std::uint64_t>;

bool proven_clean(const Solid& result, const Solid& p, const Solid& q);
bool proven_clean_by_whole_search(const Solid& result, const Solid& p, const Solid& q);
bool proven_clean_from_the_few(const Solid& result, const Solid& p, const Solid& q);

// What the caller of carry knows of the result's faces.
enum class Faces : std::uint8_t { Unchecked, NoneDegenerate };

void carry(Solid& result, const Solid& p, const Solid& q, Faces faces = Faces::Unchecked);

FaceHashes carry_keeping_hashes(Solid& result, const Solid& p, const FaceHashes* of_p,
                                const Solid& q, const FaceHashes* of_q);

}  // namespace ov::kernel::clean_result
