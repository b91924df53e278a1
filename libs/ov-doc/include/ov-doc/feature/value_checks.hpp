// The shared value tests of the feature checks. Every range test is written so that NaN falls
// outside: a NaN fails every rule it meets.
#pragma once

#include "ov-doc/feature/check_result.hpp"
#include "ov-doc/feature/operation_enums.hpp"
#include "ov-doc/feature/sweep_records.hpp"

namespace ov::doc::feature {

// Three finite coordinates with |x| <= 100000 mm.
bool is_valid_point_mm(const Vec3& p);

// Sixteen finite f32 with elements 3, 7, 11 exactly 0 and element 15 exactly 1, and a 3x3
// linear block (elements 0,1,2 / 4,5,6 / 8,9,10) whose determinant is finite with absolute
// value above 0.000001.
bool is_valid_view_matrix(const Matrix16f& m);

// A storage error finite in 0.000001..1 mm, else "坐标存储误差须为 0.000001..1 mm".
CheckResult check_storage_error(double storage_error_mm);

}  // namespace ov::doc::feature
