// The verdict of a feature check: success, or the one message the user is shown unchanged.
#pragma once

#include <expected>
#include <string>

namespace ov::doc::feature {

struct FeatureCheckError {
  std::string message;  // Chinese UTF-8 text, shown as it is
  friend bool operator==(const FeatureCheckError&, const FeatureCheckError&) = default;
};

using CheckResult = std::expected<void, FeatureCheckError>;

}  // namespace ov::doc::feature
