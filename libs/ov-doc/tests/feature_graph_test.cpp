#include "ov-doc/feature/feature_graph.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feature_check_fixtures.hpp"

namespace ov::doc::feature {
namespace {

using namespace test;

// Records built by output serial, kind and source serials; every output and every source is a
// root unless left out explicitly.
struct Project {
  std::vector<FeatureRecord> records;
  std::set<PersistentId> roots;

  Project& add(std::uint64_t output, FeatureParameters parameters,
               std::vector<std::uint64_t> sources) {
    FeatureRecord r{id(output), {}};
    r.recipe.parameters = std::move(parameters);
    for (const auto s : sources) {
      r.recipe.sources.push_back(id(s));
      roots.insert(id(s));
    }
    roots.insert(id(output));
    records.push_back(std::move(r));
    return *this;
  }

  std::string verdict() const {
    auto r = validate_feature_graph(records, roots);
    if (!r) return r.error().message;
    std::string order;
    for (const auto& o : *r) order += std::to_string(o.serial) + " ";
    return order;
  }
};

FeatureParameters kind(std::size_t k) { return valid_kind(k).first; }
FeatureParameters boolean() { return kind(25); }

// A valid chain of every gem setting kind: head 1, seat 2, placement 3, stone 4, curve layout 5,
// curve stones 6, surface layout 7, surface stones 8, seat cut 9 into base 100, fusion 10.
Project gem_chain() {
  Project p;
  p.add(1, kind(18), {})
      .add(2, kind(19), {1})
      .add(3, kind(15), {2})
      .add(4, kind(16), {3})
      .add(5, kind(13), {2, 200})
      .add(6, kind(14), {5})
      .add(7, kind(11), {2, 201})
      .add(8, kind(12), {7})
      .add(9, kind(10), {100, 3})
      .add(10, kind(9), {9});
  return p;
}

TEST(FeatureGraph, OrderIsTopologicalSmallestFirst) {
  EXPECT_EQ(Project{}.verdict(), "");
  Project independent;
  independent.add(30, kind(3), {}).add(10, kind(8), {}).add(20, kind(18), {});
  EXPECT_EQ(independent.verdict(), "10 20 30 ");
  Project uses;
  uses.add(10, kind(20), {30}).add(20, kind(3), {}).add(30, kind(8), {});
  uses.records[0].recipe.parameters = {
      FP::Transform{{FeatureTransform::Translation{{1, 0, 0}}}, 0.001}};
  EXPECT_EQ(uses.verdict(), "20 30 10 ");
  EXPECT_EQ(gem_chain().verdict(), "1 2 3 4 5 6 7 8 9 10 ");
}

TEST(FeatureGraph, CountRootsAndCycles) {
  Project many;
  for (std::uint64_t i = 1; i <= 256; ++i) many.add(i, kind(8), {});
  EXPECT_NE(many.verdict(), "关联特征数量超过 256");
  many.add(257, kind(8), {7});  // a faulty recipe, never looked at
  EXPECT_EQ(many.verdict(), "关联特征数量超过 256");

  Project duplicate_sources;
  duplicate_sources.add(1, boolean(), {5, 5});
  duplicate_sources.roots.erase(id(1));
  EXPECT_EQ(duplicate_sources.verdict(), "特征输入不能重复");

  Project missing_output;
  missing_output.add(1, boolean(), {5, 6});
  missing_output.roots.erase(id(1));
  EXPECT_EQ(missing_output.verdict(), "特征结果不存在或重复");
  Project same_output;
  same_output.add(1, boolean(), {5, 6}).add(1, boolean(), {7, 8});
  EXPECT_EQ(same_output.verdict(), "特征结果不存在或重复");
  const char* input = "特征输入缺失或引用自身；请先解除关联再删除输入";
  Project self;
  self.add(1, boolean(), {1, 6});
  EXPECT_EQ(self.verdict(), input);
  Project dangling;
  dangling.add(1, boolean(), {5, 6});
  dangling.roots.erase(id(6));
  EXPECT_EQ(dangling.verdict(), input);

  Project mutual;
  mutual.add(1, boolean(), {2, 5}).add(2, boolean(), {1, 6});
  EXPECT_EQ(mutual.verdict(), "特征依赖形成循环");
}

TEST(FeatureGraph, GemReferences) {
  const struct {
    std::size_t record;  // index in gem_chain()
    std::size_t source;  // which source to point at a plain root
    const char* message;
  } cases[] = {
      {9, 0, "融合来源须保持为关联基体切石位"},
      {8, 1, "基体切石位须引用真实组件/排石权威"},
      {6, 0, "排石源须保持关联圆石石位"},
      {7, 0, "曲面宝石须引用共享曲面排布"},
      {4, 0, "排石源须保持关联圆石石位"},
      {5, 0, "排石宝石须引用共享曲线排布"},
      {2, 0, "组件源须保持关联圆石石位"},
      {3, 0, "宝石位置须来自关联花头组件"},
      {1, 0, "圆石切石位输入须保持为关联圆石爪花头；请先解除石位关联"},
  };
  for (const auto& c : cases) {
    Project p = gem_chain();
    p.records[c.record].recipe.sources[c.source] = id(300);
    p.roots.insert(id(300));
    EXPECT_EQ(p.verdict(), c.message) << "record " << c.record;
  }
  // A seat that does not fit its head.
  Project p = gem_chain();
  auto& seat = std::get<FP::RoundStoneSeat>(p.records[1].recipe.parameters.value).parameters;
  seat.radial_clearance_mm = 0.0;
  EXPECT_EQ(p.verdict(), "石位未进入爪或会切穿爪；请调整腰围高度、切削间隙或花头爪径/内倾");
}

TEST(FeatureGraph, CuttingBaseMustNotDescendFromAGem) {
  const char* message = "宝石及其下游不能作为切削基体";
  Project p = gem_chain();
  // Base 11: a transform of the placed round stone 4.
  p.add(11, {FP::Transform{{FeatureTransform::Translation{{1, 0, 0}}}, 0.001}}, {4});
  p.records[8].recipe.sources[0] = id(11);
  EXPECT_EQ(p.verdict(), message);
  for (const std::uint64_t gem : {4, 6, 8}) {
    Project direct = gem_chain();
    direct.records[8].recipe.sources[0] = id(gem);
    EXPECT_EQ(direct.verdict(), message) << gem;
  }
  // A base built from the head (not a gem) is fine.
  Project head_base = gem_chain();
  head_base.add(12, kind(25), {1, 101});
  head_base.records[8].recipe.sources[0] = id(12);
  EXPECT_EQ(head_base.verdict(), "1 2 3 4 5 6 7 8 12 9 10 ");
}

}  // namespace
}  // namespace ov::doc::feature
