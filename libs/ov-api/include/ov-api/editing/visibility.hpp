// Hiding and showing top-level objects of a staged document through the undo history.
#pragma once

#include <cstdint>
#include <span>

#include "ov-api/error.hpp"
#include "ov-api/staging.hpp"

namespace ov::api {

// Toggles the hidden bit (bit 1) of each listed object's own visibility word: 0 and 2 swap, 1 and
// 3 swap; words above 3, removed curves and Group members are left alone. The changed objects
// form one undo step (change kind 2); objects that became hidden leave `selected_objects`, which
// raises `selection_revision` once (selected points stay). Indices are checked first (live,
// distinct); on any failure nothing changes. Returns the number of objects changed.
ApiResult<std::uint64_t> set_objects_visibility(Document& document,
                                                std::span<const std::uint64_t> indices);

}  // namespace ov::api
