/*
 * Writes small files of per-face keys into a scratch folder and reads the raw bytes back. A helper
 * job supplies source paths on which only the flat flag is set, and the writer looks up a key's
 * low half there to decide on the flat bit. The checks cover the layout (8-byte signature, 8-byte
 * count, then one 8-byte word per face), the returned SHA-256, and the refusals, after which no
 * output file may remain.
 */
#include "ov-production/files/face_appearance_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-core/hash.hpp"

namespace ov::production {
namespace {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, so a missing output shows up as a size
  // mismatch.
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint64_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint64_t v;
  // Copying avoids an unaligned read. The caller must leave 8 bytes after the offset, and the word
  // comes out in the machine's own byte order.
  std::memcpy(&v, bytes.data() + offset, 8);
  return v;
}

ProductionJob job_with_paths(std::vector<bool> flat) {
  ProductionJob job;
  for (const bool f : flat) {
    ExchangeSourcePath path;
    path.flat = f;
    job.source_paths.push_back(path);
  }
  return job;
}

TEST(FaceAppearanceFile, WordsCarryTheKeyAndTheFlatBit) {
  session::test::ScratchFolder folder;
  const auto job = job_with_paths({false, false, false, false, false, true, false});
  // Low half 5 names the one flat path, so this word gains kFlatFaceBit, while its neighbour with
  // low half 4 is stored unchanged. The high half 7 lies past the seven paths and is still
  // accepted here.
  const std::uint64_t key = (std::uint64_t{7} << 32) + 5;
  const std::vector<std::uint64_t> keys = {(std::uint64_t{7} << 32) + 4, key, 0};
  session::ProgressHandle progress;
  const auto target = folder.path() / "KZ-1.face64";
  auto digest = write_face_appearance_sidecar(target, keys, progress, job);
  ASSERT_TRUE(digest.has_value()) << digest.error().message();
  const auto bytes = read_bytes(target);
  ASSERT_EQ(bytes.size(), 16u + 8u * 3u);
  EXPECT_TRUE(
      std::equal(kFaceAppearanceSignature.begin(), kFaceAppearanceSignature.end(), bytes.begin()));
  EXPECT_EQ(word_at(bytes, 8), 3u);
  EXPECT_EQ(word_at(bytes, 16), keys[0]);
  EXPECT_EQ(word_at(bytes, 24), key | kFlatFaceBit);
  EXPECT_EQ(word_at(bytes, 32), 0u);
  EXPECT_EQ(*digest, core::hash::digest_hex(core::hash::sha256(bytes)));
  EXPECT_EQ(progress.snapshot().stage, "正在提交内部逐面外观来源");
  // Writing sets a stage but does not commit the handle, so the same one can serve the calls
  // below.
  EXPECT_EQ(progress.run_state(), session::RunState::Running);

  // The target must be new: an existing file is never overwritten.
  auto again = write_face_appearance_sidecar(target, {}, progress, job);
  ASSERT_FALSE(again.has_value());
  // An overwrite with the empty list would have left 16 bytes here instead of 40.
  EXPECT_EQ(read_bytes(target), bytes);

  auto empty = write_face_appearance_sidecar(folder.path() / "e.face64", {}, progress, job);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(read_bytes(folder.path() / "e.face64").size(), 16u);
}

TEST(FaceAppearanceFile, UnknownSourceOrCancelLeavesNoFile) {
  session::test::ScratchFolder folder;
  const auto job = job_with_paths({false, true});
  const auto target = folder.path() / "x.face64";
  // Key 1 is valid and key 2 is the first index past the two paths, so the second face causes the
  // refusal.
  auto unknown = write_face_appearance_sidecar(target, std::vector<std::uint64_t>{1, 2},
                                               session::ProgressHandle{}, job);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "command: 生产导出：逐面法线来源不存在");

  session::ProgressHandle cancelled;
  cancelled.cancel();
  // The key is valid, so the cancelled handle is what stops this call.
  auto stopped =
      write_face_appearance_sidecar(target, std::vector<std::uint64_t>{1}, cancelled, job);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "command: 操作已取消");
  for (const auto& e : std::filesystem::directory_iterator(folder.path()))
    EXPECT_TRUE(e.path().filename().string().ends_with(".ov-write.lock")) << e.path();
}


TEST(FaceAppearanceFile, ManyFacesHoldEveryWordAndFailAtAnUnknownSourceLate) {
  session::test::ScratchFolder folder;
  const auto job = job_with_paths({false, true, false});
  std::vector<std::uint64_t> keys;
  // Low halves cycle through 0, 1, 2: i = 4 gives (4 << 32) + 1, which takes the flat bit from
  // path 1.
  for (std::uint64_t i = 0; i < 200'000; ++i) keys.push_back((i << 32) + i % 3);
  session::ProgressHandle progress;
  const auto target = folder.path() / "KZ-many.face64";
  auto digest = write_face_appearance_sidecar(target, keys, progress, job);
  ASSERT_TRUE(digest.has_value()) << digest.error().message();
  const auto bytes = read_bytes(target);
  ASSERT_EQ(bytes.size(), 16u + 8u * keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    ASSERT_EQ(word_at(bytes, 16 + 8 * i), keys[i] | (i % 3 == 1 ? kFlatFaceBit : 0));
  EXPECT_EQ(*digest, core::hash::digest_hex(core::hash::sha256(bytes)));

  keys[150'001] = 3;  // no such source
  // The bad key has 150,001 valid faces before it, and the output must still be absent afterwards.
  auto failed = write_face_appearance_sidecar(folder.path() / "KZ-late.face64", keys, progress, job);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().ends_with("逐面法线来源不存在")) << failed.error().message();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "KZ-late.face64"));
}

}  // namespace
}  // namespace ov::production
