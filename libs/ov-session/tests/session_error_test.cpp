/*
 * Tests the texts a session error produces. The display form is a short message for the user,
 * given alike by message() and by fmt. The debug form names the variant and its fields, on one
 * line or indented over several. A last test turns an I/O error into a decode error by way of its
 * display text.
 */
#include "ov-session/session_error.hpp"

#include <gtest/gtest.h>

namespace ov::session {
namespace {

TEST(SessionError, DisplayTexts) {
  struct Case {
    SessionError error;
    std::string display;
  };
  const Case cases[] = {
      {SessionError::io(io::IoError::invalid_data("file exceeds the bounded read limit")),
       "I/O: file exceeds the bounded read limit"},
      {SessionError::decode("native project checksum mismatch"),
       "decode: native project checksum mismatch"},
      {SessionError::RevisionMismatch{3, 4}, "revision mismatch: expected 3, actual 4"},
      {SessionError::NoDocument{}, "no document open"},
      {SessionError::command("操作已取消"), "command: 操作已取消"},
      {SessionError::ExternalModification{"C:\\models\\ring.ov"},
       "file changed outside OrvaCad; use Save As or reopen it: C:\\models\\ring.ov"},
      {SessionError::IdempotencyConflict{"k-1"},
       "idempotency conflict: key k-1 seen with a different request"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    // Formatting through fmt must give the same text as message(), so callers may use either.
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
  }
}

TEST(SessionError, DebugForms) {
  struct Case {
    SessionError error;
    std::string compact;
    std::string pretty;
  };
  // Debug text escapes strings: a quote becomes \", a newline \n and a backslash \\. The pretty
  // form indents four spaces per level and ends each field with a comma, so the fields of the
  // nested IoError stand at eight spaces. NoDocument has no fields and reads the same in both
  // forms.
  const Case cases[] = {
      {SessionError::NoDocument{}, "NoDocument", "NoDocument"},
      {SessionError::command("a \"b\"\n"), R"(Command("a \"b\"\n"))",
       "Command(\n    \"a \\\"b\\\"\\n\",\n)"},
      {SessionError::RevisionMismatch{3, 4}, "RevisionMismatch { expected: 3, actual: 4 }",
       "RevisionMismatch {\n    expected: 3,\n    actual: 4,\n}"},
      {SessionError::ExternalModification{"a\\b"}, R"(ExternalModification { path: "a\\b" })",
       "ExternalModification {\n    path: \"a\\\\b\",\n}"},
      {SessionError::io(io::IoError::invalid_data("x")),
       R"(Io(IoError { kind: InvalidData, message: "x" }))",
       "Io(\n    IoError {\n        kind: InvalidData,\n        message: \"x\",\n    },\n)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.debug(), c.compact);
    EXPECT_EQ(c.error.debug(true), c.pretty);
  }
}

TEST(SessionError, DecodeFromDisplayTakesTheText) {
  // Only the message text carries over: the result starts with "decode: " and holds neither the
  // "I/O: " prefix nor the error kind.
  const auto error = decode_error_from_display(io::IoError{
      io::IoErrorKind::InvalidData, "project manifest exceeds its u32 length field", 0});
  ASSERT_TRUE(error.is<SessionError::Decode>());
  EXPECT_EQ(error.message(), "decode: project manifest exceeds its u32 length field");
}

}  // namespace
}  // namespace ov::session
