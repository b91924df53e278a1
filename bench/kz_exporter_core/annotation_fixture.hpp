// The annotation lists of the annotation benchmarks: a third each of stone tables, plain texts
// and styled texts with a line break and a tab, spread over a 100 x 100 grid of the viewport.
#pragma once

#include <cstddef>
#include <vector>

#include "ov-views/annotation.hpp"

namespace ov::bench {

inline std::vector<views::TextAnnotation> many_annotations(std::size_t count) {
  std::vector<views::TextAnnotation> list(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& a = list[i];
    a.x = static_cast<float>(i % 100) / 100.0f;
    a.y = static_cast<float>(i / 100 % 100) / 100.0f;
    a.size = 0.03f;
    if (i % 3 == 0) {
      a.table = views::AnnotationTable{
          "石单", std::nullopt, {"形状", "尺寸", "数量", "重量"}, {{"圆", "2.5", "3", "0.2"}}};
    } else if (i % 3 == 1) {
      a.text = "KZ 18K";
    } else {
      a.text = "刻字 Line one\r\nline two\tend";
      a.style = views::TextStyle{};
    }
  }
  return list;
}

}  // namespace ov::bench
