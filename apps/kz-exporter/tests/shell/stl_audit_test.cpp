/*
 * Checks the copy that keeps only the positive parts of a model, and the audit command that
 * measures a model file and writes a JSON result with optional STL diagnostics. The copy is tested
 * on small hand-built object trees. The audit runs on generated rings in scratch folders and
 * returns nothing on success or a message on failure. Throughout, the source file must keep its
 * bytes, and an audit that cannot vouch for an unchanged source must leave no result.
 */
#include "kz-exporter/shell/stl_audit.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "../../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "ov-export/job/json.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter {
namespace {

jcd::JcdObject facet(std::uint32_t state) {
  jcd::Facet f;
  f.header.state = state;
  return f;
}

// Kind 4 behaves as a difference in these tests: its first member is the base and the rest are cut
// away. Kind 2 keeps all its members.
jcd::JcdObject group(std::uint16_t kind, std::vector<jcd::JcdObject> members,
                     std::uint32_t state = 0) {
  jcd::Group g;
  g.header.state = state;
  g.group_kind = kind;
  g.members = std::move(members);
  return g;
}

// Throws std::bad_variant_access when the object is not a group. The reference points into the
// object, which must outlive it.
const std::vector<jcd::JcdObject>& members(const jcd::JcdObject& o) {
  return std::get<jcd::Group>(o.kind).members;
}

TEST(StlAudit, PositiveCopyKeepsTheDifferenceBaseWithItsStateRestored) {
  constexpr std::uint32_t kMarkedShownOnLayer3 = 0xFFFF'FF9E;  // -98: marker, state 1
  const jcd::JcdObject difference =
      group(4, {facet(kMarkedShownOnLayer3), facet(0x0002'0000), facet(0)}, 0x0001'0000);
  const jcd::JcdObject copy = positive_copy(difference);
  // Asserted, since the next line indexes the first member.
  ASSERT_EQ(members(copy).size(), 1u);
  EXPECT_EQ(members(copy)[0].header().state, 1u);  // marker removed, layer 0
  EXPECT_EQ(copy.header().state, 0x0001'0000u);    // the group's own word is kept

  // Other groups keep every member, each on its own layer; nested groups are copied the same way.
  const jcd::JcdObject plain =
      group(2, {facet(0x0005'0002), group(4, {facet(0x0003'0000), facet(0)}, 0x0007'0000)});
  const jcd::JcdObject plain_copy = positive_copy(plain);
  ASSERT_EQ(members(plain_copy).size(), 2u);
  EXPECT_EQ(members(plain_copy)[0].header().state, 0x0005'0002u);
  EXPECT_EQ(members(plain_copy)[1].header().state, 0x0007'0000u);
  ASSERT_EQ(members(members(plain_copy)[1]).size(), 1u);
  EXPECT_EQ(members(members(plain_copy)[1])[0].header().state, 0x0003'0000u);

  const jcd::JcdObject leaf = facet(0x0004'0001);
  // An object that is not a group comes back equal to the original.
  EXPECT_EQ(positive_copy(leaf), leaf);
}

TEST(StlAudit, ArgumentsAndTheResultFile) {
  EXPECT_EQ(run_stl_audit({}), "--audit-stl 缺 JCD 文件");
  // The argument count is checked before the model is opened: a.jcd does not exist here, yet the
  // message is about the missing result path.
  EXPECT_EQ(run_stl_audit({"a.jcd"}), "--audit-stl 缺结果 JSON 路径");
  testing::ScratchFolder scratch;
  const auto model = scratch.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
  const auto result = scratch.path() / "audit.json";
  // --positive-csg without a value is not recognised; --raw-positive counts once.
  ASSERT_EQ(run_stl_audit({model.string(), result.string(), "--raw-positive",
                           (scratch.path() / "raw.stl").string(), "--raw-positive",
                           (scratch.path() / "other.stl").string(), "--positive-csg"}),
            std::nullopt);
  auto json = read_json_file(result);
  ASSERT_TRUE(json) << json.error();
  // The number of top-level entries is fixed, so adding one to the result requires a change here.
  EXPECT_EQ(json->size(), 13u);
  // A diagnostic that was not produced keeps its key with a null value.
  EXPECT_TRUE((*json)["positive_csg_diagnostic"].is_null());
  EXPECT_EQ((*json)["raw_positive_diagnostic"]["bytes"],
            std::filesystem::file_size(scratch.path() / "raw.stl"));
  // The first --raw-positive is the one that counts, so the path given with the second is never
  // written.
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "other.stl"));
  // The saved structure holds the seats' cutters too; the positive parts leave them out.
  EXPECT_LT((*json)["native_positive_triangles"]["Ok"].get<std::uint64_t>(),
            (*json)["saved_pre_boolean_triangles"].get<std::uint64_t>());
  EXPECT_EQ((*json)["source_unchanged"], true);
  EXPECT_EQ(run_stl_audit({(scratch.path() / "missing.jcd").string(), result.string()}),
            "No such file or directory (os error 2)");
  // A result that cannot be written reads the same way.
  EXPECT_EQ(run_stl_audit({model.string(), (scratch.path() / "none" / "audit.json").string()}),
            "No such file or directory (os error 2)");
}

TEST(StlAudit, NoOutputMayBeTheSourceItself) {
  namespace fs = std::filesystem;
  testing::ScratchFolder scratch;
  const fs::path& f = scratch.path();
  const fs::path model = f / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, model));
  // The bytes before the runs, compared after each one to show that the source was not touched.
  const std::string original = testing::read_all(model);
  fs::create_directory(f / "sub");
  fs::create_symlink(model, f / "link.jcd");
  // A hard link has a path of its own and is no symlink, so resolving paths cannot reveal that it
  // is the same file.
  fs::create_hard_link(model, f / "hard.jcd");
  fs::create_directory_symlink(f, f / "here");
  const std::string result = (f / "audit.json").string();
  const std::string raw = (f / "raw.stl").string();
  // Each output in turn spells the source another way; the other outputs are harmless.
  const std::string spellings[] = {
      model.string(),
      (f / "." / "ring.jcd").string(),
      (f / "sub" / ".." / "ring.jcd").string(),
      f.string() + "//ring.jcd",
      (f / "link.jcd").string(),
      (f / "hard.jcd").string(),
      (f / "here" / "ring.jcd").string(),
  };
  for (const std::string& same : spellings) {
    // Puts the source in each output position in turn. The last line also names the source through
    // a symlink, so both sides of the comparison need resolving.
    const std::vector<std::vector<std::string>> command_lines = {
        {model.string(), same},
        {model.string(), result, "--raw-positive", same},
        {model.string(), result, "--raw-positive", raw, "--positive-csg", same},
        {(f / "link.jcd").string(), result, "--positive-csg", same},
    };
    for (const auto& args : command_lines) {
      // The message repeats the output path as it was typed, not its resolved form.
      EXPECT_EQ(run_stl_audit(args), "诊断输出与来源 JCD 是同一文件：" + same) << same;
      EXPECT_EQ(testing::read_all(model), original) << same;
      // Neither output exists even when the clash is in the last argument, so all outputs are
      // checked before the first one is written.
      EXPECT_FALSE(fs::exists(result)) << same;
      EXPECT_FALSE(fs::exists(raw)) << same;
    }
  }
  // Replacing the link with a regular file, or the model with a new file, would leave the bytes
  // equal. The link type and the count of 2 rule that out.
  EXPECT_TRUE(fs::is_symlink(f / "link.jcd"));
  EXPECT_EQ(fs::hard_link_count(model), 2u);
}

TEST(StlAudit, AModelEditedDuringTheAuditIsNotReported) {
  namespace fs = std::filesystem;
  testing::ScratchFolder scratch;
  const fs::path model = scratch.path() / "ring.jcd";
  const fs::path edited = scratch.path() / "edited.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, model));
  // A different number of stones makes the second ring's bytes differ from the first, so swapping
  // them in is a real edit.
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, edited));
  const std::string edit = testing::read_all(edited);
  const fs::path result = scratch.path() / "audit.json";
  const fs::path csg = scratch.path() / "csg.stl";
  StlAuditSteps steps;
  // The hook runs inside the audit and overwrites the model between its reading and the final
  // check, which makes the race repeatable.
  steps.after_samples = [&](const fs::path& path) {
    EXPECT_EQ(path, model);
    testing::write_bytes(model, edit);
  };
  EXPECT_EQ(run_stl_audit({model.string(), result.string(), "--positive-csg", csg.string()}, steps),
            kStlAuditSourceChanged);
  // The figures would describe bytes that are no longer in the file, so no result is written.
  EXPECT_FALSE(fs::exists(result));
  EXPECT_EQ(testing::read_all(model), edit);  // the audit wrote nothing over it
}

}  // namespace
}  // namespace ov::exporter
