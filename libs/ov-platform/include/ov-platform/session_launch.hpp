#pragma once
// Programs that hand work to the desktop and may leave it running (a file browser started by
// xdg-open): started from an argument vector in a session of their own, so that nothing they
// leave behind is ended with them, and waited for on the calling thread for their exit code.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ov-platform/child_process.hpp"

namespace ov::platform {

// Runs `program` (no search of PATH) with `arguments` as argv[1..], its standard streams on
// /dev/null, in a new session; blocks until it ends. Errors: it could not be started.
std::expected<ChildExit, std::error_code> run_in_own_session(
    const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace ov::platform
