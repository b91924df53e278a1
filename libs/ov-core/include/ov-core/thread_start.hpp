// How our code starts a thread when the system may refuse it: a process at its thread limit
// (RLIMIT_NPROC) or out of address space for a stack gets a text back instead of an exception,
// and a test can put a refusing start in place of the system's.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <thread>

namespace ov::core {

// Starts one thread running `body`, or gives the reason it could not start.
using ThreadStarter =
    std::function<std::expected<std::jthread, std::string>(std::function<void()> body)>;

// The system's thread start; a refusal (std::system_error, usually "Resource temporarily
// unavailable") is its text.
std::expected<std::jthread, std::string> start_system_thread(std::function<void()> body);

}  // namespace ov::core
