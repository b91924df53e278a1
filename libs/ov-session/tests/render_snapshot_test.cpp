/*
 * Tests how a document entry builds and caches what rendering needs. Each snapshot is taken from
 * the entry and carries a shared cache, so unchanged content reuses one decoded document and one
 * scene. Edits, new resource settings and changed layer switches make the next snapshot build a
 * new cache, while snapshots already handed out keep theirs. A rebuild that fails leaves the
 * previous cache in place.
 */
#include "ov-session/render_snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app_fixtures.hpp"
#include "ov-session/resources.hpp"
#include "ov-session/session.hpp"

namespace ov::session {
namespace {

using session::test::ScratchFolder;

class RenderSnapshots : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.open_document(folder_.write("ring.jcd", session::test::three_curves())));
    // This points into the document held by session_, so the tests change the entry in place and
    // open nothing further.
    entry_ = session_.current_document_mut();
  }
  RenderSnapshot snapshot() {
    auto taken = entry_->render_snapshot(1, 1, 0, {}, 0);
    EXPECT_TRUE(taken.has_value());
    return std::move(*taken);
  }

  // Members are destroyed in reverse order, so the folder outlives the session that opened a file
  // in it.
  ScratchFolder folder_;
  Session session_;
  DocumentEntry* entry_ = nullptr;
};

TEST_F(RenderSnapshots, UnchangedEntrySharesOneCacheAndOneScene) {
  const auto a = snapshot();
  const auto b = snapshot();
  // Pointer equality is the point here: equal contents in two separate caches would mean the
  // document was decoded twice.
  EXPECT_EQ(a.cache, b.cache);
  EXPECT_EQ(a.document, b.document);
  ASSERT_EQ(a.document->objects->size(), 3u);
  EXPECT_EQ(a.scene_root_lists(), b.scene_root_lists());
  EXPECT_EQ(a.gem_library, entry_->gem_library);
  EXPECT_EQ(a.width, 1u);
}

TEST_F(RenderSnapshots, EditsAndResourceChangesRebuildWhileOldSnapshotsStay) {
  const auto before = snapshot();
  const auto scene_before = before.scene_root_lists();
  entry_->edit_content().objects.pop_back();
  // Taking the editable content already drops the cached render, before any new snapshot is asked
  // for.
  EXPECT_EQ(entry_->cached_render(), nullptr);
  const auto edited = snapshot();
  EXPECT_NE(edited.cache, before.cache);
  EXPECT_EQ(edited.document->objects->size(), 2u);
  EXPECT_EQ(before.document->objects->size(), 3u);
  EXPECT_EQ(before.scene_root_lists(), scene_before);

  // These settings carry the built-in library, so they are applied and make the cache stale
  // although the objects have not changed.
  entry_->apply_resource_settings(ResourceSettings::builtin());
  const auto reconfigured = snapshot();
  EXPECT_NE(reconfigured.cache, edited.cache);

  // Another layer state makes the next snapshot rebuild too.
  entry_->edit_content().switches[3] = 0;
  const auto relayered = snapshot();
  EXPECT_EQ(relayered.layer_state[3], 0);
  EXPECT_NE(relayered.cache, reconfigured.cache);
}

TEST_F(RenderSnapshots, AFailedRebuildKeepsTheOldCache) {
  const auto good = snapshot();
  // Bypass edit_content so that only the layer change makes the cache stale.
  entry_->document.objects[0].payload.resize(3);
  // The direct write leaves the cache in place, so the test can tell a kept cache from a dropped
  // one. The changed switch forces a rebuild, which then meets the payload cut to 3 bytes.
  entry_->document.switches[0] = 0;
  const auto failed = entry_->render_snapshot(1, 1, 0, {}, 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<SessionError::Decode>());
  EXPECT_EQ(entry_->cached_render(), good.cache);
}

TEST_F(RenderSnapshots, CachedValuesAreComputedOnceAcrossThreads) {
  const auto shared = snapshot();
  std::atomic<int> computed{0};
  // The counter is atomic because this may run on whichever of the four threads gets there first;
  // the box it returns is arbitrary.
  const auto count = [&](const RenderSnapshot&) {
    ++computed;
    return VisibleBounds{std::array<std::array<double, 3>, 2>{{{0, 0, 0}, {1, 1, 1}}}};
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // The first arguments differ from those of the fixture's snapshot, yet the bounds are still
      // computed once, because they belong to the shared cache and not to one view.
      const auto mine = entry_->render_snapshot(8, 8, 1, {}, 0);
      ASSERT_TRUE(mine.has_value());
      EXPECT_TRUE(mine->visible_bounds(count).box.has_value());
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(computed.load(), 1);
  // A snapshot that no longer matches its cache computes for itself.
  RenderSnapshot changed = shared;
  // Only this copy's layer state changes, so it no longer fits the cache it still holds. It must
  // compute its own bounds, taking the count from 1 to 2, and its own scene lists.
  changed.layer_state[0] = 0;
  changed.visible_bounds(count);
  EXPECT_EQ(computed.load(), 2);
  EXPECT_NE(changed.scene_root_lists(), shared.scene_root_lists());
}

TEST_F(RenderSnapshots, GemLibrarySummaryAndObjectState) {
  const auto summary = entry_->gem_library_summary();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->label, entry_->path_text);
  EXPECT_EQ(summary->items.size(), entry_->gem_library->size());
  // Without a hash there is no summary, even though the library itself is still mounted.
  entry_->gem_library_hash.reset();
  EXPECT_FALSE(entry_->gem_library_summary().has_value());

  EXPECT_EQ(jcd_object_state(session::test::group({})), -9999);
  // The word passed in is 19 * 65536 + 2 = 1245186 and the state read back is 2, so the upper 16
  // bits do not count. A group yields -9999 instead.
  EXPECT_EQ(jcd_object_state(session::test::curve((19u << 16) | 2u)), 2);
}

TEST_F(RenderSnapshots, DefaultMaterialsWithoutALibrary) {
  const auto taken = snapshot();
  EXPECT_TRUE(taken.resources.material_folders.empty());
  EXPECT_TRUE(taken.resources.texture_root.empty());
  const auto materials = render_materials(taken.resources, *taken.scene_root_lists(), nullptr);
  ASSERT_TRUE(materials.has_value());
  EXPECT_TRUE(materials->textures.empty());
  EXPECT_EQ(materials->shading_mode, 1u);
}

}  // namespace
}  // namespace ov::session
