// The four-column stone table (shape, size, quantity, weight) as the stone sheet shows it and the
// PDF material list carries it.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace ov::exporter {

using StoneTableRow = std::array<std::string, 4>;

struct StoneTable {
  std::array<std::string, 4> headers;
  std::vector<StoneTableRow> rows;

  friend bool operator==(const StoneTable&, const StoneTable&) = default;
};

}  // namespace ov::exporter
