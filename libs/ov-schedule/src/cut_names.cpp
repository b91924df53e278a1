/*
 * Supplies the built-in cut names, checks a gem library's digest against the standard ones, and
 * produces the size text of a schedule entry. The name table is parsed on first use into one
 * static vector, and lookups by index hand out views into it. Size text comes from a "（…×… mm）"
 * suffix of the cut name when there is one, and from the entry's diameter otherwise.
 */
#include "ov-schedule/cut_names.hpp"

#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ov-core/stop.hpp"
#include "ov-core/utf8.hpp"

namespace ov::schedule {
namespace embedded_gemlib {
namespace {

// The table as it ships: only "index" and "name" are read; the outline, width and style keys
// describe how the stones were drawn and are kept for the authoring tools.
constexpr std::string_view kCutNamesJson = R"json(
[
  {"index":10,"name":"垫形钻石","outline":"cushion","width":1.0,"style":"brilliant"},
  {"index":11,"name":"长垫形钻石","outline":"cushion","width":0.72,"style":"brilliant"},
  {"index":12,"name":"方形阶梯钻","outline":"clipped","width":1.0,"style":"step"},
  {"index":13,"name":"雷迪恩式方钻","outline":"clipped","width":1.0,"style":"brilliant"},
  {"index":14,"name":"长雷迪恩式钻","outline":"clipped","width":0.7,"style":"brilliant"},
  {"index":15,"name":"长阶梯钻石","outline":"clipped","width":0.5,"style":"step"},
  {"index":16,"name":"细长方梯钻","outline":"clipped","width":0.32,"style":"step"},
  {"index":17,"name":"梯形钻石","outline":"trapezoid","width":0.75,"style":"step"},
  {"index":18,"name":"尖梯方钻","outline":"tapered","width":0.45,"style":"step"},
  {"index":19,"name":"盾形钻石","outline":"shield","width":0.75,"style":"brilliant"},
  {"index":20,"name":"风筝形钻石","outline":"kite","width":0.65,"style":"brilliant"},
  {"index":21,"name":"长六边形钻","outline":"hexagon","width":0.7,"style":"step"},
  {"index":22,"name":"长八边形钻","outline":"octagon","width":0.65,"style":"step"},
  {"index":23,"name":"圆形玫瑰切","outline":"round","width":1.0,"style":"rose"},
  {"index":24,"name":"椭圆玫瑰切","outline":"round","width":0.7,"style":"rose"},
  {"index":25,"name":"圆形蛋面","outline":"round","width":1.0,"style":"cabochon"},
  {"index":26,"name":"椭圆蛋面","outline":"round","width":0.7,"style":"cabochon"},
  {"index":27,"name":"扇形钻石","outline":"fan","width":0.85,"style":"brilliant"},
  {"index":28,"name":"半月形钻石","outline":"halfmoon","width":1.0,"style":"brilliant"},
  {"index":29,"name":"三角阶梯钻","outline":"triangle","width":1.0,"style":"step"}
]
)json";

// Malformed JSON, a missing key and a wrong value type all throw types derived from
// nlohmann::json::exception, so one catch covers them. The text is compiled in, so no user input
// can cause the failure.
std::vector<CutName> parse_cut_names() {
  std::vector<CutName> names;
  try {
    const auto rows = nlohmann::json::parse(kCutNamesJson);
    for (const auto& row : rows) {
      names.push_back({row.at("index").get<std::uint32_t>(), row.at("name").get<std::string>()});
    }
  } catch (const nlohmann::json::exception&) {
    core::stop("bundled cut names must parse");
  }
  return names;
}

}  // namespace

// The raw string begins with a line break, and substr(1) drops that byte so the text starts at the
// bracket.
std::string_view cut_names_json() { return kCutNamesJson.substr(1); }

const std::vector<CutName>& cut_names() {
  static const std::vector<CutName> names = parse_cut_names();  // initialised once, thread-safe
  return names;
}

// Scans the table and returns a view into the static vector's string; an index outside the table,
// such as 9, gives no value. The loop variable must stay a reference, because a view of a copied
// entry would dangle.
std::optional<std::string_view> cut_name_of(std::uint32_t index) {
  for (const CutName& entry : cut_names()) {
    if (entry.index == index) return entry.name;
  }
  return std::nullopt;
}

}  // namespace embedded_gemlib

namespace {

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view kOpenParen = "（";
constexpr std::string_view kCloseSuffix = " mm）";
constexpr std::string_view kTimes = "×";

// Accepts a piece only if the number fills all of it after trimming. std::from_chars stops at the
// first character it cannot use, so the end check is what turns away "2.5a".
std::optional<double> parse_piece(std::string_view piece) {
  if (!core::utf8::is_valid(piece)) return std::nullopt;
  piece = core::utf8::trim_white_space(piece);
  double value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || error != std::errc{} || end != piece.data() + piece.size()) {
    return std::nullopt;
  }
  return value;
}

// Rounds halves away from zero before formatting: 1.25 becomes 12.5, then 13, then "1.3".
std::string one_decimal(double value) { return fmt::format("{:.1f}", std::round(value * 10) / 10); }

// The size text of a "（…×… mm）" suffix, when the name ends in one that holds a "×".
std::optional<std::string> suffix_size(std::string_view name) {
  const auto open = name.find(kOpenParen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view after = name.substr(open + kOpenParen.size());
  if (after.size() < kCloseSuffix.size() || !after.ends_with(kCloseSuffix)) return std::nullopt;
  const std::string_view inner = after.substr(0, after.size() - kCloseSuffix.size());
  if (inner.find(kTimes) == std::string_view::npos) return std::nullopt;
  std::string text;
  // For "2.04×3" the text grows from "2.0" to "2.0×3.0", and " mm" is added at the end. Once no
  // sign is left, cut is npos and substr takes the whole remainder as the last piece.
  for (std::string_view rest = inner;;) {
    const auto cut = rest.find(kTimes);
    const auto value = parse_piece(rest.substr(0, cut));
    // One unreadable piece discards the numbers gathered so far and returns the inner text as
    // written, unrounded.
    if (!value) return fmt::format("{} mm", inner);
    if (!text.empty()) text += kTimes;
    text += one_decimal(*value);
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + kTimes.size());
  }
  return fmt::format("{} mm", text);
}

}  // namespace

// Ignores ASCII letter case. Any length other than 64 counts as unequal, so two empty strings do
// not match.
bool digest_text_eq(std::string_view a, std::string_view b) {
  if (a.size() != 64 || b.size() != 64) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

bool is_standard_gem_library(std::optional<session::GemLibrarySummary> summary) {
  if (!summary || summary->sha256_hex.size() != 64) return false;
  for (const std::string_view digest : embedded_gemlib::kStandardGemlibDigests) {
    if (digest_text_eq(summary->sha256_hex, digest)) return true;
  }
  return false;
}

std::string parse_size_suffix(const StoneScheduleEntry& entry) {
  if (auto size = suffix_size(entry.cut_name)) return *std::move(size);
  return fmt::format("{} mm", one_decimal(entry.diameter_mm));
}

}  // namespace ov::schedule
