/*
 * Turns an error kind into readable text. Only NamespaceUnavailable appends the stored detail; a
 * value outside the listed kinds gives an empty string.
 */
#include "ov-doc/doc_error.hpp"

namespace ov::doc {

std::string DocError::message() const {
  switch (kind) {
    case Kind::DuplicateRootIdentity:
      return "duplicate persistent root identity";
    case Kind::NamespaceCollision:
      return "allocation namespace collides with a saved root";
    case Kind::NamespaceUnavailable:
      return "cannot draw an allocation namespace: " + detail;
  }
  return {};
}

}  // namespace ov::doc
