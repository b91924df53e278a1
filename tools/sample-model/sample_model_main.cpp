// sample-model: writes the sample ring document.
//   sample-model [--stones N] [--shank-triangles N] OUT.jcd
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "sample-model/sample_model.hpp"

namespace {

constexpr const char* kUsage =
    "usage: sample-model [--stones N] [--shank-triangles N] OUT.jcd\n"
    "  --stones N           library stones: the centre stone and N-1 along the shoulders "
    "(default 9)\n"
    "  --shank-triangles N  a dense mesh shank of at least N triangles instead of the\n"
    "                       modelled band (the benchmarks' body)\n";

// Accepts plain decimal digits only: from_chars takes no sign or leading space for an unsigned
// type, "12x" stops short of the end, and a value beyond 64 bits reports an error. Ranges are not
// checked here.
bool parse_count(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Returns the exit code, so that main can report and leave in one statement.
int fail(const std::string& message) {
  fmt::print(stderr, "sample-model: {}\n{}", message, kUsage);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ov::sample::SampleOptions options;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (arg == "--stones" || arg == "--shank-triangles") {
      if (i + 1 >= argc) return fail(fmt::format("{} needs a value", arg));
      std::uint64_t value = 0;
      // Steps i onto the value, so the loop does not read it again as an argument; arg still names
      // the option for the message.
      if (!parse_count(argv[++i], value)) return fail(fmt::format("{}: not a count", arg));
      if (arg == "--stones")
        options.stones = value;
      else
        options.shank_triangles = value;
      continue;
    }
    // A second output name is refused like an unknown option.
    if (arg.starts_with("--") || !out.empty()) return fail(fmt::format("unexpected {}", arg));
    out = arg;
  }
  if (out.empty()) return fail("no output file");
  // The range check on the options happens inside this call, before any file is created.
  if (auto written = ov::sample::write_sample_ring(options, out); !written)
    return fail(written.error());
  // Prints the count actually built, not the one asked for: 100 rounds up to 4 rings of 32, so
  // 128.
  if (options.shank_triangles)
    fmt::print("{}: {} shank triangles, {} stones\n", out,
               ov::sample::shank_triangle_count(options), options.stones);
  else
    fmt::print("{}: modelled band, {} stones\n", out, options.stones);
  return 0;
}
