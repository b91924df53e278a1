// Small JCD objects and documents for the document API tests, and a runner for work that must
// fit on a small stack.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "orvacad-jcd/writer.hpp"

namespace ov::api::test {

using ov::jcd::JcdObject;

inline ov::jcd::Curve curve(std::uint32_t state = 0, std::vector<ov::jcd::JcdPoint> points = {}) {
  ov::jcd::Curve c;
  c.header.state = state;
  c.points = std::move(points);
  return c;
}

inline ov::jcd::Surface surface(std::uint32_t state = 0) {
  ov::jcd::Surface s;
  s.header.state = state;
  return s;
}

inline ov::jcd::Group group(std::uint16_t subtype, std::vector<JcdObject> members,
                            std::uint32_t state = 0) {
  ov::jcd::Group g;
  g.header.state = state;
  g.group_kind = subtype;
  g.members = std::move(members);
  return g;
}

// `depth` Groups of subtype 2 nested in one another around `innermost`.
inline JcdObject nested_groups(std::size_t depth, JcdObject innermost) {
  JcdObject current = std::move(innermost);
  for (std::size_t i = 0; i < depth; ++i) {
    std::vector<JcdObject> members;
    members.push_back(std::move(current));
    current = group(2, std::move(members));
  }
  return current;
}

// The JCD bytes of these top-level objects, each led by ':'.
inline ov::jcd::Bytes jcd_bytes(std::vector<JcdObject> objects,
                                std::uint8_t terminator = ov::jcd::kTerminatorHash) {
  ov::jcd::JcdDocument document;
  document.objects.emplace();
  for (JcdObject& object : objects) document.objects->push_back({std::move(object), ':'});
  document.terminator = terminator;
  return ov::jcd::write_jcd_document(document);
}

inline const ov::jcd::Bytes kBareForm = [] {
  ov::jcd::Bytes bytes(ov::jcd::kSignature.begin(), ov::jcd::kSignature.end());
  bytes.push_back('#');
  return bytes;
}();

// Runs `work` on a thread whose stack is 512 KiB, the smallest a worker of the program gets.
inline void run_on_small_stack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace ov::api::test
