#include "orvacad-jcd/model.hpp"

#include <cstring>
#include <type_traits>

namespace ov::jcd {

bool operator==(const JcdPoint& a, const JcdPoint& b) {
  return std::memcmp(&a, &b, sizeof(JcdPoint)) == 0;
}

bool operator==(const Point3f& a, const Point3f& b) {
  return std::memcmp(&a, &b, sizeof(Point3f)) == 0;
}

bool Group::operator==(const Group&) const = default;

JcdObject::~JcdObject() {
  // Nested groups are taken apart through a work list instead of recursive destructors, so a
  // document nested 1024 levels deep can be dropped on a thread with a small stack.
  auto* group = std::get_if<Group>(&kind);
  if (group == nullptr || group->members.empty()) return;
  std::vector<JcdObject> pending = std::move(group->members);
  group->members.clear();
  while (!pending.empty()) {
    JcdObject last = std::move(pending.back());
    pending.pop_back();
    if (auto* inner = std::get_if<Group>(&last.kind)) {
      for (auto& member : inner->members) pending.push_back(std::move(member));
      inner->members.clear();
    }
  }
}

std::uint32_t JcdObject::type_id() const {
  return std::visit([](const auto& k) { return std::remove_cvref_t<decltype(k)>::kTypeId; }, kind);
}

const JcdObjectHeader& JcdObject::header() const {
  return std::visit([](const auto& k) -> const JcdObjectHeader& { return k.header; }, kind);
}

JcdObjectHeader& JcdObject::header() {
  return std::visit([](auto& k) -> JcdObjectHeader& { return k.header; }, kind);
}

}  // namespace ov::jcd
