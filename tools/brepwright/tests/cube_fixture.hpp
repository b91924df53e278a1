#pragma once
// The description of a 10 mm cube that the tests build on: bottom, top, front, back, left and
// right faces, each a square patch whose orientation flag makes its normal point outwards.

#include <string>

namespace ov::brepwright::testing {

inline const std::string k_cube =
    "KZ_PLANAR_BREP_1 6 1000 0.001\n"
    "1 0 10 0 10  0 0 0  10 0 0  0 10 0  10 10 0      1 4 0 0 10 0 10 10 0 10\n"
    "0 0 10 0 10  0 0 10  10 0 10  0 10 10  10 10 10  1 4 0 0 10 0 10 10 0 10\n"
    "0 0 10 0 10  0 0 0  10 0 0  0 0 10  10 0 10      1 4 0 0 10 0 10 10 0 10\n"
    "1 0 10 0 10  0 10 0  10 10 0  0 10 10  10 10 10  1 4 0 0 10 0 10 10 0 10\n"
    "1 0 10 0 10  0 0 0  0 10 0  0 0 10  0 10 10      1 4 0 0 10 0 10 10 0 10\n"
    "0 0 10 0 10  10 0 0  10 10 0  10 0 10  10 10 10  1 4 0 0 10 0 10 10 0 10\n";

}  // namespace ov::brepwright::testing
