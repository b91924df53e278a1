// How counted stones become rows: the single place where a stone enters the two collection maps
// (under its display name, colour + normalised cut name, and under its raw cut name), and the
// merge of the display map into the schedule's rows.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-schedule/failure.hpp"
#include "ov-scene/material_resources/color_names.hpp"

namespace ov::schedule::stone_schedule {

// Stones counted per key.
using StoneCountMap = std::map<StoneRowKey, std::uint64_t>;

// The two maps of one collection, always filled together by add_row.
struct StoneMaps {
  StoneCountMap display;  // keyed by colour + normalised cut name: rows and round_count
  StoneCountMap raw;      // keyed by the raw cut name: total_carat_estimate
};

// The cut name shown for a raw stone name:
//   1. the first " #" followed by ASCII digits loses " #", the digits and the white space after
//      them ("圆形钻石 #3（…）" → "圆形钻石（…）"); " #" without a digit stays;
//   2. exactly "圆石", "圆钻" or "圆形钻石" becomes "圆钻";
//   3. otherwise "钻石" → "钻", then "切型" → "异形钻", then "圆石" → "圆钻", every occurrence.
std::string normalised_cut_name(std::string_view raw_name);

// Adds `count` stones of `key` (its name the raw cut name) to both maps: to `maps.raw` under the
// key as given, to `maps.display` under the colour name of the object's material (its header
// name, decoded lossily) followed by the normalised cut name. A material without a colour name
// adds no colour. Fails with "石单统计失败：" + the colour naming's text; nothing is added then.
std::expected<void, session::SessionError> add_row(StoneMaps& maps, const jcd::JcdObject& object,
                                          scene::MaterialColorNamer& colours,
                                          const StoneRowKey& key, std::uint64_t count);

// The rows of a display map, in key order: diameter = key / 100 mm; each = carat key / 1e9, or
// 0.0037 x d³ for a round stone without one, else absent; total = count x each. A name ending in
// "（… × … mm）" gets its size text from parse_size_suffix. Rows of one name whose diameters
// round half up to the same tenth of a millimetre merge: counts add; the total is the sum when
// both had one; each stays when both are bit-identical (or both absent), else total / count.
// Rows come out by (name bytes, tenths). The only error is the cancellation (read before each
// row): "石单统计失败：操作已取消".
std::expected<std::vector<StoneScheduleEntry>, session::SessionError> finish_rows(
    const StoneCountMap& rows, const session::ProgressHandle* progress);

}  // namespace ov::schedule::stone_schedule
