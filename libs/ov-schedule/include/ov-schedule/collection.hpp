// One stone schedule collected from an open document: memory charged up front, feature records
// read, the gem library measured, every shown object in table order sent to its recogniser, and
// the counted stones turned into rows and totals.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>

#include "ov-session/session.hpp"
#include "ov-schedule/stone_schedule.hpp"
#include "ov-schedule/scope_stones.hpp"

namespace ov::schedule::stone_schedule {

// The schedule of `entry`, leaving out the objects in `copies` (the jewellery copies; empty for
// the full schedule) and, with a scope, everything of an object but the gems wholly inside it.
// Hidden objects and objects on hidden layers count only with `include_hidden`. Charges to
// `budget` stay on it when this returns. Stages, in order: "正在读取宝石统计资料", "正在识别宝石
// 切型", "正在统计宝石", "正在整理宝石统计" (a cancellation there is "操作已取消"; inside a loop
// "石单统计失败：操作已取消"). Other errors: "石单统计失败：" + the budget's texts, "object N is
// absent or deleted", "特征身份未绑定" or "关联宝石结果不是切面网格或库引用", and the errors of the
// feature records, recognisers and scope tests as they are. Nothing is returned in part.
std::expected<StoneSchedule, session::SessionError> collect(const session::DocumentEntry& entry, bool include_hidden,
                                                   const session::ProgressHandle& progress,
                                                   ScheduleBudget& budget,
                                                   const std::set<std::uint64_t>& copies,
                                                   const std::optional<views::SelectionScope>& scope);

}  // namespace ov::schedule::stone_schedule
