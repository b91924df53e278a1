// The pipe to the bridge: frames carry arrays bit for bit, refusals and a dying bridge come back
// as their own errors. Stand-in bridge scripts (next to the real Node and package) play the
// bridges that misbehave.
#include "ov-3dm/bridge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace ov::threedm {
namespace {

namespace fs = std::filesystem;

const fs::path k_real = OV_3DM_BRIDGE_DIR;

// A bridge folder holding `script` as bridge.js and the real node_modules.
fs::path fake_bridge(const std::string& name, const std::string& script) {
  const fs::path folder =
      fs::path(::testing::TempDir()) / ("fake_bridge_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::create_directory_symlink(k_real / "node_modules", folder / "node_modules");
  std::ofstream(folder / "bridge.js") << script;
  return folder;
}

// Answers every frame with `reply` (a JSON header, no arrays).
std::string replying(const std::string& reply) {
  return "let b = Buffer.alloc(0);\n"
         "process.stdin.on('data', (c) => {\n"
         "  b = Buffer.concat([b, c]);\n"
         "  while (b.length >= 4 && b.length >= 4 + b.readUInt32LE(0)) {\n"
         "    b = b.subarray(4 + b.readUInt32LE(0));\n"
         "    const h = Buffer.from('" +
         reply +
         "');\n"
         "    const n = Buffer.alloc(4); n.writeUInt32LE(h.length, 0);\n"
         "    process.stdout.write(Buffer.concat([n, h]));\n"
         "  }\n"
         "});\n";
}

TEST(Bridge, ArraysTravelBitForBit) {
  Bridge bridge(k_real);
  const std::vector<double> doubles{-0.0, 0.0, std::numeric_limits<double>::denorm_min(),
                                    std::bit_cast<double>(0x7ff8000000000123ULL), -1e308};
  const std::vector<std::uint32_t> words{0, 1, 0xffffffffU};
  auto reply = bridge.call(
      "echo", nlohmann::json::object(),
      {Array::of(Dtype::f64, std::span<const double>(doubles)),
       Array::of(Dtype::u32, std::span<const std::uint32_t>(words)), Array{Dtype::u8, {}}});
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  ASSERT_EQ(reply->arrays.size(), 3U);
  const auto back = reply->arrays[0].as<double>();
  ASSERT_EQ(back.size(), doubles.size());
  for (std::size_t i = 0; i < doubles.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back[i]), std::bit_cast<std::uint64_t>(doubles[i]));
  EXPECT_EQ(reply->arrays[1].as<std::uint32_t>(), words);
  EXPECT_EQ(reply->arrays[2].count(), 0U);
  EXPECT_EQ(bridge.hello().value("rhino3dm", ""), k_library_version);
}

// Arrays sent from the caller's memory arrive as the same arrays owned by the request would.
TEST(Bridge, BorrowedArraysTravelAsOwnedOnes) {
  Bridge bridge(k_real);
  const std::vector<float> floats{-0.0f, 1.5f, std::numeric_limits<float>::denorm_min()};
  const std::vector<std::int32_t> ints{-1, 0, 7};
  const std::array<ArrayView, 3> views{
      ArrayView::of(Dtype::f32, std::span<const float>(floats)),
      ArrayView::of(Dtype::i32, std::span<const std::int32_t>(ints)), ArrayView{Dtype::f64, {}}};
  EXPECT_EQ(views[0].count(), 3U);
  auto borrowed = bridge.call_borrowed("echo", nlohmann::json::object(), views);
  auto owned = bridge.call(
      "echo", nlohmann::json::object(),
      {Array::of(Dtype::f32, std::span<const float>(floats)),
       Array::of(Dtype::i32, std::span<const std::int32_t>(ints)), Array{Dtype::f64, {}}});
  ASSERT_TRUE(borrowed.has_value()) << borrowed.error().display();
  ASSERT_TRUE(owned.has_value()) << owned.error().display();
  ASSERT_EQ(borrowed->arrays.size(), owned->arrays.size());
  for (std::size_t i = 0; i < owned->arrays.size(); ++i) {
    EXPECT_EQ(borrowed->arrays[i].dtype, owned->arrays[i].dtype);
    EXPECT_EQ(borrowed->arrays[i].bytes, owned->arrays[i].bytes);
  }
  ASSERT_TRUE(bridge.send_borrowed("echo", nlohmann::json::object(), views).has_value());
  const auto sent = bridge.receive();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->arrays[1].as<std::int32_t>(), ints);
}

// Requests sent without waiting are answered in their order, refusals in their place.
TEST(Bridge, SentRequestsAreAnsweredInOrder) {
  Bridge bridge(k_real);
  for (const std::uint32_t word : {7U, 8U, 9U}) {
    const std::vector<std::uint32_t> words{word};
    ASSERT_TRUE(bridge
                    .send("echo", nlohmann::json::object(),
                          {Array::of(Dtype::u32, std::span<const std::uint32_t>(words))})
                    .has_value());
    if (word == 8U) {
      ASSERT_TRUE(bridge.send("no_such_operation").has_value());
    }
  }
  std::vector<std::string> seen;
  for (int k = 0; k < 4; ++k) {
    auto reply = bridge.receive();
    seen.push_back(reply ? std::to_string(reply->arrays.at(0).as<std::uint32_t>().at(0))
                         : reply.error().text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"7", "8", "unknown operation no_such_operation", "9"}));
}

// A geometry made and added in one request: an invalid one is not added when validity is
// required, a valid one is, and only the create operations may make it.
TEST(Bridge, AddCreatedAddsOnlyWhatIsValid) {
  Bridge bridge(k_real);
  auto model = bridge.call("model_new");
  ASSERT_TRUE(model.has_value()) << model.error().display();
  const auto handle = model->header.at("handle");
  auto add = [&](const std::vector<double>& points) {
    return bridge.call("model_add_created",
                       {{"model", handle},
                        {"create", "polyline_create"},
                        {"require_valid", true},
                        {"name", "line"}},
                       {Array::of(Dtype::f64, std::span<const double>(points))});
  };
  const auto lone = add({1, 2, 3});
  ASSERT_TRUE(lone.has_value()) << lone.error().display();
  EXPECT_EQ(lone->header, (nlohmann::json{{"valid", false}}));
  const auto line = add({0, 0, 0, 1, 0, 0});
  ASSERT_TRUE(line.has_value()) << line.error().display();
  EXPECT_EQ(line->header.at("valid"), true);
  EXPECT_TRUE(line->header.at("id").is_string());
  const auto listed = bridge.call("model_objects", {{"model", handle}});
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->header.at("objects").size(), 1U);
  EXPECT_EQ(listed->header.at("objects")[0].at("name"), "line");
  const auto refused =
      bridge.call("model_add_created", {{"model", handle}, {"create", "model_new"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "not a create operation: model_new");
}

TEST(Bridge, RefusalsAreTheReplyText) {
  Bridge bridge(k_real);
  auto reply = bridge.call("no_such_operation");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, ThreedmErrorKind::refused);
  EXPECT_EQ(reply.error().display(), "3DM bridge: unknown operation no_such_operation");
  // The bridge lives on after a refusal.
  EXPECT_TRUE(bridge.call("echo").has_value());
}

TEST(Bridge, UnexpectedEndAndWrongVersion) {
  Bridge dying(fake_bridge("dying",
                           "process.stderr.write('first\\nRuntimeError: unreachable\\n');\n"
                           "process.exit(3);\n"));
  auto reply = dying.call("echo");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, ThreedmErrorKind::ended);
  EXPECT_EQ(reply.error().display(),
            "3DM bridge ended unexpectedly (status 3): RuntimeError: unreachable");
  // Every later call gets the same answer without a new process.
  EXPECT_EQ(dying.call("echo").error().display(), reply.error().display());

  Bridge old(fake_bridge("old", replying(R"({"result":{"rhino3dm":"8.0.1"}})")));
  reply = old.call("echo");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, ThreedmErrorKind::unavailable);
  EXPECT_EQ(reply.error().display(),
            "3DM library unavailable: expected rhino3dm 8.35.0, found 8.0.1");
}

TEST(Bridge, ALaunchedBridgeIsCheckedBeforeItsFirstRequest) {
  Bridge bridge(k_real);
  ASSERT_TRUE(bridge.launch().has_value());
  ASSERT_TRUE(bridge.launch().has_value());  // once started, nothing more
  EXPECT_TRUE(bridge.hello().is_null());
  const std::vector<std::byte> bytes{std::byte{1}, std::byte{2}, std::byte{3}};
  std::vector<Array> arrays;
  arrays.push_back(Array{Dtype::u8, bytes});
  const auto reply = bridge.call("echo", nlohmann::json::object(), std::move(arrays));
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  ASSERT_EQ(reply->arrays.size(), 1u);
  EXPECT_EQ(reply->arrays[0].bytes, bytes);
  EXPECT_EQ(bridge.hello().value("rhino3dm", std::string()), "8.35.0");

  // A wrong version is found at the first request, which is not sent.
  Bridge old(fake_bridge("old_launched", replying(R"({"result":{"rhino3dm":"8.0.1"}})")));
  ASSERT_TRUE(old.launch().has_value());
  const auto refused = old.send("echo");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "3DM library unavailable: expected rhino3dm 8.35.0, found 8.0.1");

  // A bridge that cannot start is reported at launch and again at the first call.
  Bridge missing(fs::path(::testing::TempDir()) / "no_such_bridge");
  const auto launched = missing.launch();
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error().kind, ThreedmErrorKind::unavailable);
  EXPECT_EQ(missing.call("echo").error().display(), launched.error().display());
}

// A bridge let go answers what was sent before and ends on its own; nothing more reaches it.
TEST(Bridge, ABridgeLetGoAnswersWhatWasSentAndEnds) {
  Bridge never(k_real);
  never.let_go();  // nothing started: nothing to do
  Bridge bridge(k_real);
  ASSERT_TRUE(bridge.call("echo").has_value());
  const std::vector<std::byte> bytes{std::byte{7}, std::byte{8}};
  std::vector<Array> arrays;
  arrays.push_back(Array{Dtype::u8, bytes});
  ASSERT_TRUE(bridge.send("echo", nlohmann::json::object(), std::move(arrays)).has_value());
  bridge.let_go();
  bridge.let_go();
  const auto reply = bridge.receive();
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  ASSERT_EQ(reply->arrays.size(), 1u);
  EXPECT_EQ(reply->arrays[0].bytes, bytes);
  const auto after = bridge.call("echo");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, ThreedmErrorKind::ended);
}

}  // namespace
}  // namespace ov::threedm
