/*
 * Tests loading a document from disk, reloading it from an entry and validating SHA-256 text. The
 * fixture owns a scratch folder and a resource coordinator; its tests send files through the
 * loader and then check that the coordinator holds no reservation, after success and refusal
 * alike. Digests are compared with ones computed in the test from the same bytes.
 */
#include "ov-session/content.hpp"

#include <gtest/gtest.h>

#include "app_fixtures.hpp"
#include "ov-api/staging.hpp"
#include "ov-core/hash.hpp"
#include "ov-resources/coordinator.hpp"
#include "ov-resources/ledger_store.hpp"
#include "ov-resources/system_probe.hpp"

namespace ov::session {
namespace {

using session::test::ScratchFolder;

class ContentLoad : public testing::Test {
 protected:
  // Each call draws a new document id and passes no configured folders.
  std::expected<DocumentEntry, SessionError> load(const Path& path) {
    return load_document_content(path, DocumentId::next(), {}, &coordinator_);
  }
  // What the coordinator still holds reserved; a finished load must have given back what it took
  // for reading.
  std::uint64_t charged() { return coordinator_.resource_status().reserved; }

  ScratchFolder folder_;
  resources::Coordinator coordinator_{resources::make_local_store(), resources::machine_probe()};
};

// Loading the same file twice must give equal digests but different namespaces, because the
// namespaces belong to the open document and not to its bytes.
TEST_F(ContentLoad, JcdByContentWithHashesAndFreshNamespaces) {
  const auto bytes = session::test::three_curves();
  const auto path = folder_.write("ring.ov", bytes);  // the name does not decide the kind
  auto first = load(path);
  auto second = load(path);
  ASSERT_TRUE(first && second) << first.error().message();
  EXPECT_EQ(charged(), 0u);
  EXPECT_FALSE(first->native_project);
  // This digest covers the file's bytes, while content_hash further down covers the document
  // written out again as JCD.
  EXPECT_EQ(first->source_sha256->text(), core::hash::digest_hex(core::hash::sha256(bytes)));
  EXPECT_EQ(first->source_length, bytes.size());
  const auto jcd = api::document_to_jcd(first->document);
  ASSERT_TRUE(jcd.has_value());
  EXPECT_EQ(first->content_hash->text(), core::hash::digest_hex(core::hash::sha256(*jcd)));
  // Nothing has been edited since the load, so the current, baseline and content digests coincide.
  EXPECT_EQ(first->current_content_sha256, first->content_hash);
  EXPECT_EQ(first->baseline_content_sha256, first->content_hash);
  ASSERT_TRUE(first->source_record.has_value());
  EXPECT_EQ(*first->source_record->bytes, bytes);
  EXPECT_EQ(first->source_record->content_sha256, *first->content_hash);
  EXPECT_EQ(first->content_revision, 0u);
  EXPECT_EQ(first->path_text, path.string());

  EXPECT_EQ(first->source_sha256, second->source_sha256);
  EXPECT_EQ(first->content_hash, second->content_hash);
  EXPECT_NE(first->persistent_roots.document_namespace(),
            second->persistent_roots.document_namespace());
  EXPECT_NE(first->persistent_roots.allocation_namespace(),
            second->persistent_roots.allocation_namespace());
  // The hidden curve has a root id as well, hence three.
  EXPECT_EQ(first->persistent_roots.roots_by_id().size(), 3u);
}

TEST_F(ContentLoad, ReloadGivesTheLoadedEntryFromItsBytesWithoutTheFile) {
  const auto bytes = session::test::three_curves();
  const auto path = folder_.write("ring.jcd", bytes);
  auto loaded = load(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  folder_.write("ring.jcd", session::test::jcd_bytes({session::test::curve()}));  // the file changes since
  // The entry still holds the three-curve bytes, so the reload must not pick up the one-curve file
  // that now lies at the path.
  auto again = reload_document_content(*loaded, DocumentId::next(), {}, &coordinator_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(charged(), 0u);
  EXPECT_EQ(again->source_record->bytes, loaded->source_record->bytes);  // one shared buffer
  EXPECT_EQ(again->source_sha256, loaded->source_sha256);
  EXPECT_EQ(again->source_length, bytes.size());
  EXPECT_EQ(again->content_hash, loaded->content_hash);
  EXPECT_EQ(again->baseline_content_sha256, loaded->baseline_content_sha256);
  EXPECT_EQ(again->source_path, path);
  EXPECT_EQ(*api::document_to_jcd(again->document), *api::document_to_jcd(loaded->document));
  EXPECT_NE(again->persistent_roots.document_namespace(),
            loaded->persistent_roots.document_namespace());

  // An entry that keeps no bytes is read from its path.
  DocumentEntry bare(DocumentId::next(), {}, std::move(loaded->persistent_roots));
  // Only the path is set, so this reload has to read the file and finds the one-curve version. The
  // roots were moved out of the loaded entry for this, which is why the step comes last.
  bare.source_path = path;
  auto read = reload_document_content(bare, DocumentId::next(), {}, &coordinator_);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->source_length, session::test::jcd_bytes({session::test::curve()}).size());
}

// Messages are compared by prefix, so a case that expects just the decode prefix checks the kind
// of error and leaves its details open.
TEST_F(ContentLoad, RefusalsLeaveNoCharge) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  // The QTRP case mixes upper and lower case in its extension and must still get the message for
  // that format, not a decode error for its content.
  const Case cases[] = {
      {"empty.jcd", "", "decode: "},
      {"short.ov", "OVPRJ00", "decode: "},  // under eight bytes: read as JCD
      {"old.QtRp", "whatever", "I/O: QTRP 已停止支持，请使用 OV 或 JCD"},
      {"broken.jcd", "OVPRJ001 and then nothing useful", "decode: "},  // a project by content
  };
  for (const Case& c : cases) {
    const auto result = load(folder_.write(c.name, c.bytes));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message().substr(0, c.message.size()), c.message) << c.name;
    EXPECT_EQ(charged(), 0u);
  }
  // A missing file must surface as an I/O error, not as a decode failure.
  const auto missing = load(folder_.path() / "missing.jcd");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<SessionError::Io>());
}

TEST(Sha256Hex, Validation) {
  const std::string good(64, 'a');
  EXPECT_EQ(validate_sha256_hex(good)->text(), good);
  EXPECT_TRUE(
      validate_sha256_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // One character too few, one too many, an uppercase letter and a letter past f. The last two
  // have the right length, so they show that the characters are checked as well.
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'),
                          std::string(1, 'A').append(63, 'a'), std::string(63, 'a') + "g"}) {
    const auto result = validate_sha256_hex(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "SHA-256 must be 64 lowercase hexadecimal characters");
  }
}

}  // namespace
}  // namespace ov::session
