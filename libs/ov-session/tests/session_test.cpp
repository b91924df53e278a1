/*
 * Tests the session as the owner of open documents and of the resource settings they use. Opening
 * a file adds an entry, makes it current and gives it the stored settings; configuring resources
 * replaces those settings and updates the current entry, or changes nothing on failure. Entries
 * count content and resource changes separately, and their object indexes must be refreshed after
 * an edit. The last tests cover the choice of data folder.
 */
#include "ov-session/session.hpp"

#include <gtest/gtest.h>

#include "app_fixtures.hpp"
#include "ov-api/snapshot.hpp"
#include "ov-scene/embedded_gemlib.hpp"

namespace ov::session {
namespace {

using scene::embedded_gemlib::kStandardGemlibDigest;
using session::test::ScratchFolder;

TEST(Session, OpensJcdWithTheBuiltInResources) {
  ScratchFolder folder;
  const auto path = folder.write("ring.jcd", session::test::three_curves());
  Session session;
  EXPECT_EQ(session.current_document(), nullptr);
  const auto first = session.open_document(path);
  const auto second = session.open_document(path);
  ASSERT_TRUE(first && second);
  // Opening the same path twice gives two independent documents with their own ids, and the later
  // one becomes current.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(session.documents().size(), 2u);
  const DocumentEntry* entry = session.current_document();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->id, *second);
  EXPECT_EQ(entry->resource_revision, 1u);
  EXPECT_EQ(entry->content_revision, 0u);
  EXPECT_EQ(entry->gem_library_hash, std::string(kStandardGemlibDigest));
  EXPECT_NE(entry->gem_library, nullptr);
  EXPECT_FALSE(entry->material_directory.has_value());
  EXPECT_EQ(entry->version_key(),
            (DocumentVersionKey{second->text(), 0, 0, entry->change_counter(), 1, 0}));

  // A failed open leaves the session as it was.
  const auto failed = session.open_document(folder.path() / "missing.jcd");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(session.documents().size(), 2u);
  // The address is compared, not just the id: a failed open must neither switch documents nor move
  // the entry that callers point to.
  EXPECT_EQ(session.current_document(), entry);

  // Settings naming nothing and carrying no library are not applied.
  DocumentEntry* editable = session.current_document_mut();
  // Default-constructed settings differ from ResourceSettings::builtin(), which carries a library.
  // Applying them must not wipe the mounted library or raise the revision.
  editable->apply_resource_settings(ResourceSettings{});
  EXPECT_EQ(editable->resource_revision, 1u);
  EXPECT_NE(editable->gem_library, nullptr);
}

TEST(Session, ConfigureResources) {
  ScratchFolder folder;
  const auto jcd = folder.write("ring.jcd", session::test::three_curves());
  const auto gems = folder.write("lib/gems.jcd", scene::embedded_gemlib::standard_gemlib_bytes());
  const auto not_gems = folder.write("lib/bad.jcd", "not a library");
  const auto huge = folder.write("lib/huge.jcd", "");
  // One byte over the limit is enough to have the file refused for its size, before its contents
  // matter.
  std::filesystem::resize_file(huge, kGemLibraryReadLimit + 1);  // sparse: nothing is written
  std::filesystem::create_directories(folder.path() / "materials");
  Session session;
  // Settings made before any document are stored and applied at the next open.
  ASSERT_TRUE(
      session.configure_resources(folder.path() / "materials", folder.path(), std::nullopt, gems));
  ASSERT_TRUE(session.open_document(jcd));
  DocumentEntry* entry = session.current_document_mut();
  // Settings stored beforehand count as the entry's first resource revision, the same number an
  // entry opened with the built-in settings gets.
  EXPECT_EQ(entry->resource_revision, 1u);
  EXPECT_EQ(entry->material_directory, folder.path() / "materials");
  EXPECT_NE(entry->material_library, nullptr);
  EXPECT_EQ(entry->gem_library_path, gems);
  EXPECT_EQ(entry->gem_library_hash, std::string(kStandardGemlibDigest));

  // Failures change nothing.
  struct Failure {
    std::optional<Path> materials;
    std::optional<Path> gem_library;
    std::string message;
  };
  // Each case names a single bad resource: a missing materials folder, a missing library file, a
  // file that is not a library, and one that is too large. Folder errors come back as command
  // errors with the path, library errors as I/O errors.
  const Failure failures[] = {
      {folder.path() / "missing", std::nullopt,
       "command: read " + (folder.path() / "missing").string() + ": No such file or directory"},
      {std::nullopt, folder.path() / "none.jcd", "I/O: No such file or directory"},
      {std::nullopt, not_gems, "I/O: JCD preamble requires"},
      {std::nullopt, huge, "I/O: file exceeds the bounded read limit"},
  };
  for (const auto& failure : failures) {
    const auto result = session.configure_resources(failure.materials, std::nullopt, std::nullopt,
                                                    failure.gem_library);
    ASSERT_FALSE(result.has_value());
    // Only the start of the message is compared, so text after the expected part may vary.
    EXPECT_EQ(result.error().message().substr(0, failure.message.size()), failure.message);
    EXPECT_EQ(entry->resource_revision, 1u);
    // The stored settings must survive as well as the entry, or the next document opened would get
    // the failed ones.
    EXPECT_EQ(session.resource_settings().gem_library_path, gems);
  }

  // All four absent: back to the built-in settings, still applied (they carry a library).
  ASSERT_TRUE(session.configure_resources(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // The four failures added nothing, so this call moves the revision from 1 to 2.
  EXPECT_EQ(entry->resource_revision, 2u);
  EXPECT_FALSE(entry->material_directory || entry->texture_root || entry->gem_library_path);
  EXPECT_EQ(entry->material_library, nullptr);
  // The same shared library object comes back, not a second decoded copy.
  EXPECT_EQ(entry->gem_library, scene::embedded_gemlib::standard_gemlib().gem_library);
}

TEST(DocumentEntry, RefreshGivesEveryObjectAnIdAndLiveRootsAPersistentId) {
  ScratchFolder folder;
  Session session;
  ASSERT_TRUE(session.open_document(folder.write("ring.jcd", session::test::three_curves())));
  DocumentEntry& entry = *session.current_document_mut();
  EXPECT_EQ(entry.object_ids.by_index().size(), 3u);
  EXPECT_EQ(entry.persistent_roots.roots_by_id().size(), 3u);
  // A negative state removes the object without erasing its slot, so the objects after it keep
  // their indices.
  entry.edit_content().objects[1].state = -1;  // removed
  EXPECT_EQ(entry.content_revision, 1u);
  // The stored hash described the old content, so asking for editable content clears it.
  EXPECT_FALSE(entry.content_hash.has_value());
  entry.refresh_indexes();
  ASSERT_NE(entry.object_ids.id_of(1), nullptr);
  // The id comes from the object's index, padded to four digits: index 1 gives obj-0001. The
  // removed object keeps this id but loses its persistent root id.
  EXPECT_EQ(*entry.object_ids.id_of(1), "obj-0001");
  EXPECT_EQ(entry.persistent_roots.id_of_root(1), std::nullopt);
  EXPECT_TRUE(entry.persistent_roots.id_of_root(2).has_value());
}

TEST(DocumentEntry, RefreshMatchesTheObjectListWhateverThePayloads) {
  ScratchFolder folder;
  Session session;
  ASSERT_TRUE(session.open_document(folder.write("ring.jcd", session::test::three_curves())));
  DocumentEntry& entry = *session.current_document_mut();
  auto& objects = entry.edit_content().objects;
  // The copies take indices 3, 4 and 5, and each is then spoiled in a different way.
  for (int i = 0; i < 3; ++i) objects.push_back(objects[2]);
  objects[3].payload = {1, 2, 3};  // no longer decodes: still a live root
  objects[4].slot_kind = 0;        // not a staged slot: a row, not a root
  objects[5].state = -1;           // removed
  entry.refresh_indexes();

  // The object list built by the API serves as the reference: refresh_indexes must agree with it
  // on which indices have an id and which are live roots.
  const auto snapshot = api::build_document_snapshot(entry.document, entry.document.history,
                                                     entry.document.selected_objects,
                                                     entry.document.layers, api::DisplayRecord{});
  ASSERT_EQ(entry.object_ids.by_index().size(), snapshot.rows.size());
  for (const auto& row : snapshot.rows) {
    EXPECT_TRUE(entry.object_ids.by_index().contains(row.index)) << row.index;
    // A root needs a state of 0 or more and a row not marked deleted; whether its payload decodes
    // plays no part.
    EXPECT_EQ(entry.persistent_roots.id_of_root(row.index).has_value(),
              row.state >= 0 && !row.deleted)
        << row.index;
  }
  // The loop only shows that both sides agree, so these lines pin the answer for each altered
  // copy.
  EXPECT_TRUE(entry.persistent_roots.id_of_root(3).has_value());
  EXPECT_FALSE(entry.persistent_roots.id_of_root(4).has_value());
  EXPECT_FALSE(entry.persistent_roots.id_of_root(5).has_value());
}

TEST(ResolveDataDir, PrefersWhatExists) {
  ScratchFolder folder;
  const Path base = folder.path();
  // With neither name present the first one is the default.
  EXPECT_EQ(resolve_data_dir(base), base / "orvacad-data");
  std::filesystem::create_directory(base / "pelmora-data");
  EXPECT_EQ(resolve_data_dir(base), base / "pelmora-data");
  folder.write("orvacad-data", "a plain file still wins");
  EXPECT_EQ(resolve_data_dir(base), base / "orvacad-data");
  std::filesystem::remove(base / "orvacad-data");
  std::filesystem::remove(base / "pelmora-data");
  // The two names follow different rules: the first wins if anything at all has that name, the
  // second only if it is a folder. Here a plain file has the second name, so the default is
  // returned.
  folder.write("pelmora-data", "not a folder");
  EXPECT_EQ(resolve_data_dir(base), base / "orvacad-data");
  // Resolving only picks a path; creating the folder is left to the caller.
  EXPECT_FALSE(std::filesystem::exists(base / "orvacad-data"));
}

TEST(ResolveDataDir, BaseFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<Path> base;
  };
  // The order is LOCALAPPDATA, XDG_DATA_HOME, then HOME with .local/share added. An empty value
  // counts as unset, so the second case falls through to /x, and with no variable there is no
  // base.
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, Path("/l")},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, Path("/x")},
      {{{"HOME", "/h"}}, Path("/h/.local/share")},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Like getenv, the lookup returns null for an unset name. The pointer it returns belongs to
    // the map in the case, which outlives the call.
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(local_app_data_base(lookup), c.base);
  }
}

}  // namespace
}  // namespace ov::session
