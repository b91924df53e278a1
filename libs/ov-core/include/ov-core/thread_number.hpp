#pragma once
// Process-wide thread numbers for diagnostics: each thread gets the next number the first time
// it asks, starting at 1 for the main thread (numbered before main() runs). Numbers are never
// reused while the process lives.

#include <cstdint>
#include <string>

namespace ov::core {

// The calling thread's number: 1 on the main thread, then 2, 3, ... in order of first use.
std::uint64_t current_thread_number();

// The diagnostic form of the calling thread's identifier: "ThreadId(" + number + ")".
std::string current_thread_id_text();

}  // namespace ov::core
