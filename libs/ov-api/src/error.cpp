/*
 * Builds ApiError values of kind InvalidData from a copied message, a moved string or the message
 * of a JcdError.
 */
#include "ov-api/error.hpp"

#include <utility>

namespace ov::api {

ApiError invalid_data(std::string_view message) {
  return ApiError{ApiError::Kind::InvalidData, std::string(message)};
}

ApiError invalid_data_owned(std::string message) {
  return ApiError{ApiError::Kind::InvalidData, std::move(message)};
}

ApiError from_jcd_error(const ov::jcd::JcdError& error) {
  return invalid_data_owned(error.message());
}

}  // namespace ov::api
