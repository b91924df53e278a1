#pragma once
// A B-rep's object record in the 3DM library's archive form: what the library's encode gives
// and its decode takes. The library's API builds no B-rep face by face, and hides the arrays a
// comparison needs, so both directions are ours.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ov-3dm/brep.hpp"

namespace ov::threedm {

// The record of `brep` (line curves and NURBS surfaces only). Errors name what cannot be
// written.
std::expected<std::vector<std::byte>, std::string> encode_brep_record(const Brep& brep);

// The B-rep held by a record; errors name the first part that cannot be read (a corrupt chunk,
// a failed checksum, a curve or surface kind this reader does not hold).
std::expected<Brep, std::string> decode_brep_record(std::span<const std::byte> record);

}  // namespace ov::threedm
