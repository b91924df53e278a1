#pragma once
// The error of the 3DM layer: why a call into the 3DM library did not give a result.

#include <string>

namespace ov::threedm {

enum class ThreedmErrorKind {
  unavailable,  // the Node runtime or the library package is missing or of another version
  ended,        // the bridge process ended or its pipe broke
  refused,      // the library refused the call; `text` is its reply
};

struct ThreedmError {
  ThreedmErrorKind kind = ThreedmErrorKind::refused;
  std::string text;

  // The text a program shows after its own prefix: a refusal reads "3DM bridge: " + the
  // library's reply, the others are whole sentences.
  std::string display() const {
    return kind == ThreedmErrorKind::refused ? "3DM bridge: " + text : text;
  }
};

}  // namespace ov::threedm
