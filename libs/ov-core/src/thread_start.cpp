/*
 * Starts a std::jthread and turns a std::system_error from its constructor into text; exceptions
 * of other types pass through.
 */
#include "ov-core/thread_start.hpp"

#include <system_error>
#include <utility>

namespace ov::core {

std::expected<std::jthread, std::string> start_system_thread(std::function<void()> body) {
  try {
    return std::jthread(std::move(body));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace ov::core
