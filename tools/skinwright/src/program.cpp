#include "skinwright/program.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "ov-3dm/appearance.hpp"
#include "ov-3dm/bridge.hpp"
#include "ov-3dm/library.hpp"
#include "ov-3dm/verified_output.hpp"
#include "ov-io/bounded_read.hpp"

namespace ov::skinwright {

namespace {

using threedm::ThreedmError;
using threedm::ThreedmErrorKind;

void log_line(const std::string& text) {
  if (text.empty()) return;
  const std::string line = text.back() == '\n' ? text : text + "\n";
  [[maybe_unused]] const auto n = ::write(2, line.data(), line.size());
}

// A refusal becomes the step's message (the library's words first); a missing or ended bridge
// keeps its own sentence.
template <class T>
T must(std::expected<T, ThreedmError> result, const char* step_message) {
  if (!result) {
    if (result.error().kind != ThreedmErrorKind::refused)
      throw std::runtime_error(result.error().display());
    log_line(result.error().display());
    throw std::runtime_error(step_message);
  }
  return std::move(*result);
}

std::vector<std::byte> read_file(const std::string& path, const char* message) {
  // The model crosses the bridge's pipe whole, whose frames count in 32 bits.
  auto bytes = io::read_bounded(path, std::numeric_limits<std::uint32_t>::max());
  if (!bytes) {
    log_line(bytes.error().text());
    throw std::runtime_error(message);
  }
  std::vector<std::byte> out(bytes->size());
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return out;
}

}  // namespace

int run_skinwright(const std::vector<std::string>& args) {
  if (args.size() != 3) throw std::runtime_error(k_usage);
  const std::string& manifest = args[0];
  const std::string& input = args[1];
  const std::string& output = args[2];

  threedm::Bridge bridge;
  threedm::Library library(bridge);
  // The input is read completely before anything is written (output may be the input).
  constexpr const char* k_read_failed = "Cannot read appearance input";
  const auto input_bytes = read_file(input, k_read_failed);
  const auto model = must(library.read(input_bytes), k_read_failed);
  const auto result = threedm::apply_appearance_manifest(library, model.model, manifest);

  constexpr const char* k_write_failed = "Cannot write appearance archive";
  const auto bytes = must(library.write(model.model, threedm::k_archive_version), k_write_failed);
  // The file reaches its name only after the readback check passed.
  auto pending = threedm::PendingOutput::write(output, bytes);
  if (!pending) {
    log_line(pending.error());
    throw std::runtime_error(k_write_failed);
  }
  constexpr const char* k_readback_failed = "Cannot read back appearance archive";
  auto on_disk = pending->read_back();
  if (!on_disk) {
    log_line(on_disk.error());
    throw std::runtime_error(k_readback_failed);
  }
  const auto back = must(library.read(*on_disk), k_readback_failed);
  threedm::verify_appearance_readback(library, back.model, result);
  auto committed = std::move(*pending).commit();
  if (!committed) {
    log_line(committed.error());
    throw std::runtime_error(k_write_failed);
  }
  const std::string line = threedm::appearance_counts(result) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace ov::skinwright
