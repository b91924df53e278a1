// ApiError: the one error of the document API, an invalid-data failure carrying its message.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orvacad-jcd/error.hpp"

namespace ov::api {

// Every failure of the document API is invalid data (bad bytes, a bad index, a limit passed);
// the message is the display text, compared whole by callers and tests.
struct ApiError {
  enum class Kind { InvalidData };

  Kind kind = Kind::InvalidData;
  std::string message;

  // The display text: the message as it is.
  const std::string& display() const { return message; }

  bool operator==(const ApiError&) const = default;
};

template <typename T>
using ApiResult = std::expected<T, ApiError>;

// The invalid-data error with a fixed text.
ApiError invalid_data(std::string_view message);
// The invalid-data error with a built text.
ApiError invalid_data_owned(std::string message);
// A JCD reader error as invalid data with the reader's display text.
ApiError from_jcd_error(const ov::jcd::JcdError& error);

}  // namespace ov::api
