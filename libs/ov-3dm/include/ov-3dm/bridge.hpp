#pragma once
// The pipe to the Node process that hosts the 3DM library (tools/3dm-bridge/bridge.js). One
// request frame out, one reply frame back; the process starts at the first call and lives as
// long as the Bridge.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ov-3dm/error.hpp"

namespace ov::threedm {

// The rhino3dm package version the bridge must find.
inline constexpr std::string_view k_library_version = "8.35.0";

// Element types of the raw arrays that follow a frame's header.
enum class Dtype : std::uint8_t { u8, i32, u32, f32, f64 };

// One raw little-endian array of a frame.
struct Array {
  Dtype dtype = Dtype::u8;
  std::vector<std::byte> bytes;

  std::size_t count() const;
  template <class T>
  static Array of(Dtype dtype, std::span<const T> values) {
    Array a{dtype, {}};
    a.bytes.resize(values.size_bytes());
    if (!values.empty()) std::memcpy(a.bytes.data(), values.data(), values.size_bytes());
    return a;
  }
  // The elements as T (copied, so alignment never matters).
  template <class T>
  std::vector<T> as() const {
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }
};

// An array sent from where it lies in the caller's memory, which stays unchanged until the
// call that sends it returns: a mesh's arrays need no copy of their own to cross the pipe.
struct ArrayView {
  Dtype dtype = Dtype::u8;
  std::span<const std::byte> bytes;

  std::size_t count() const;
  template <class T>
  static ArrayView of(Dtype dtype, std::span<const T> values) {
    return ArrayView{dtype, std::as_bytes(values)};
  }
};

// A request or a reply: the JSON header (without its "arrays" list, which the framing derives
// from `arrays`) and the arrays.
struct Frame {
  nlohmann::json header = nlohmann::json::object();
  std::vector<Array> arrays;
};

// Where the bridge lives: `3dm-bridge/` beside the executable when it exists, else the folder
// fixed when the project was configured.
std::filesystem::path default_bridge_folder();

// The paths inside a bridge folder.
std::filesystem::path node_path(const std::filesystem::path& folder);
std::filesystem::path library_package_path(const std::filesystem::path& folder);

class Bridge {
 public:
  explicit Bridge(std::filesystem::path folder = default_bridge_folder());
  Bridge(Bridge&&) noexcept;
  Bridge& operator=(Bridge&&) noexcept;
  ~Bridge();

  // Sends `op` with the header fields and arrays and returns the reply's "result" and arrays.
  // The first call starts the process and checks the library version. Errors: unavailable
  // (missing Node or package, wrong version), ended (the process ended: its status and last
  // line on standard error), refused (the reply's "error" text).
  std::expected<Frame, ThreedmError> call(std::string_view op,
                                          nlohmann::json fields = nlohmann::json::object(),
                                          std::vector<Array> arrays = {});

  // `call` in two halves, so that a second bridge can work on a request while its caller does
  // other work: `send` writes the request and returns at once, `receive` reads the next reply;
  // replies come back in request order. The bridge blocks while writing a reply that nobody
  // reads, so the replies not yet taken must fit the pipe (64 KiB at the least); a caller keeps
  // few and small ones outstanding. Errors as for `call` (`send` reports unavailable and ended).
  std::expected<void, ThreedmError> send(std::string_view op,
                                         nlohmann::json fields = nlohmann::json::object(),
                                         std::vector<Array> arrays = {});
  std::expected<Frame, ThreedmError> receive();
  // `call` and `send` of arrays that stay the caller's.
  std::expected<Frame, ThreedmError> call_borrowed(std::string_view op, nlohmann::json fields,
                                                   std::span<const ArrayView> arrays);
  std::expected<void, ThreedmError> send_borrowed(std::string_view op, nlohmann::json fields,
                                                  std::span<const ArrayView> arrays);

  // Starts the process and sends its version check without waiting for the answer, so that the
  // process loads while the caller goes on; the answer is taken and checked at the next `send`
  // (or `call`), before anything else is sent, as when that call starts the process itself.
  // Does nothing for a started bridge. Errors: unavailable and ended, as for `send`.
  std::expected<void, ThreedmError> launch();

  // Closes the request pipe: the process ends on its own once it has read what was sent, while
  // the caller goes on (a process that has held a large model takes a while to end); dropping
  // the bridge then only waits for it. Replies already sent can still be received; anything
  // sent afterwards reports the ended process. Does nothing for a bridge never started.
  void let_go();

  // The hello reply of the started bridge (library version, record versions); null until it
  // has been taken.
  const nlohmann::json& hello() const;

 private:
  struct Process;
  std::expected<void, ThreedmError> start();
  std::expected<void, ThreedmError> take_hello();
  std::expected<void, ThreedmError> write_request(std::string_view op, nlohmann::json fields,
                                                  std::span<const ArrayView> arrays);

  std::filesystem::path folder_;
  std::unique_ptr<Process> process_;
};

}  // namespace ov::threedm
