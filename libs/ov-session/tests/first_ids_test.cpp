// The first identities of a process; alone in its program because the counter is process-wide.
#include <gtest/gtest.h>

#include "app_fixtures.hpp"
#include "ov-session/session.hpp"

namespace ov::session {
namespace {

TEST(FirstIds, SessionThenDocumentDrawFromOneCounter) {
  session::test::ScratchFolder folder;
  const auto path = folder.write("ring.jcd", session::test::three_curves());
  Session session;
  EXPECT_EQ(session.instance_id(), "inst-00000001");
  const auto id = session.open_document(path);
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(id->text(), "doc-00000002");
}

}  // namespace
}  // namespace ov::session
