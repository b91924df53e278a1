/*
 * Pins the wording of schedule errors, the polling of cancel requests, and the lookup that turns
 * object indices into payload sizes for a staged built-in library document.
 */
#include "ov-schedule/failure.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ov-api/staging.hpp"
#include "ov-scene/embedded_gemlib.hpp"
#include "ov-views/selection_scope.hpp"

namespace ov::schedule::stone_schedule {
namespace {

TEST(StoneFailure, PrefixesAndCancelRequests) {
  EXPECT_EQ(stone_schedule_error(api::invalid_data("x")).message(), "command: 石单统计失败：x");
  EXPECT_EQ(views::scope_statistics_error("曲面控制网无效").message(),
            "command: 范围统计失败：曲面控制网无效");
  session::ProgressHandle progress;
  EXPECT_FALSE(cancel_requested(progress));
  EXPECT_FALSE(cancel_requested(nullptr));
  progress.cancel();
  EXPECT_TRUE(cancel_requested(progress));
  // A pending request is not enough: the count passed in also decides, so 2047 gives false
  // although cancel has already been called.
  EXPECT_TRUE(cancel_due(&progress, 2048));
  EXPECT_FALSE(cancel_due(&progress, 2047));
}

TEST(StoneFailure, LiveObjectsByIndexGivesPayloadSizes) {
  const auto document =
      api::stage_jcd_document(scene::embedded_gemlib::standard_gemlib_bytes()).value();
  std::vector<std::uint64_t> indices = {3, 0};
  // The vector is overwritten in place, position for position: {3, 0} becomes the sizes of objects
  // 3 and 0.
  ASSERT_TRUE(live_objects_by_index(indices, document).has_value());
  EXPECT_EQ(indices[0], api::object_payload_size(document, 3).value());
  EXPECT_EQ(indices[1], api::object_payload_size(document, 0).value());

  std::vector<std::uint64_t> absent = {0, 10};
  EXPECT_EQ(live_objects_by_index(absent, document).error().message(),
            "command: 石单统计失败：object 10 is absent or deleted");
}

}  // namespace
}  // namespace ov::schedule::stone_schedule
