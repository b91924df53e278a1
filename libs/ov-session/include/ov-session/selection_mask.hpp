// Which live document objects are selected, as one flag per object.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-api/staging.hpp"

namespace ov::session {

// One flag per entry of `live`, in order: true when the entry's document index is in
// `selection`. Selected indices that name no live object are ignored; duplicates change
// nothing. Looks the indices up in a hash set, so the cost is linear in both lists.
std::vector<bool> selected_object_mask(std::span<const api::LiveObject> live,
                                       std::span<const std::size_t> selection);

// Keeps exactly the top-level objects of `document` whose flag is set, in their order (the
// bare form without an object list stays as it is). A mask whose length differs from the
// object count is refused ("selection mask has N flags for M objects") and the document left
// unchanged: applied anyway it would keep the wrong objects.
std::expected<void, std::string> retain_marked_objects(jcd::JcdDocument& document,
                                                       const std::vector<bool>& mask);

}  // namespace ov::session
