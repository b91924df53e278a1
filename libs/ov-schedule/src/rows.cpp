/*
 * Keeps the stone tallies and turns them into schedule entries. add_row files each count twice,
 * under the raw key and under a display key with a colour prefix and a normalised cut name.
 * finish_rows takes one such map and merges the keys that agree once the diameter is rounded to
 * 0.1 mm. Keys hold the diameter in hundredths of a millimetre and the carat in billionths.
 */
#include "ov-schedule/rows.hpp"

#include <bit>
#include <utility>

#include "ov-schedule/cut_names.hpp"
#include "ov-core/utf8.hpp"

namespace ov::schedule::stone_schedule {
namespace {

constexpr std::string_view kOpenParen = "（";
constexpr std::string_view kSizeEnd = " mm）";
constexpr std::string_view kTimes = "×";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scan runs over the original text, so a replacement is not searched again. The from text must
// not be empty, or the scan would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// The text after the leading Unicode white space of valid UTF-8 text.
std::string_view without_leading_space(std::string_view text) {
  const std::string_view trimmed = core::utf8::trim_white_space(text);
  if (trimmed.empty()) return {};
  // Cuts from the original text at the place where the trimmed view begins, which keeps any
  // trailing space.
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

void add_count(StoneCountMap& map, const StoneRowKey& key, std::uint64_t count) {
  std::uint64_t& slot = map[key];
  slot = saturating_add(slot, count);
}

// The name with a "（a×b×c mm）" suffix written in one form.
std::string row_name(const std::string& name, double diameter_mm) {
  const std::size_t open = name.find(kOpenParen);
  if (open == std::string::npos) return name;
  const std::string_view after = std::string_view(name).substr(open + kOpenParen.size());
  // The ending " mm）" takes 6 bytes in UTF-8, as the full-width bracket alone is 3.
  if (after.size() < 6 || !after.ends_with(kSizeEnd)) return name;
  if (after.substr(0, after.size() - kSizeEnd.size()).find(kTimes) == std::string_view::npos)
    return name;
  StoneScheduleEntry probe;
  probe.cut_name = name;
  probe.diameter_mm = diameter_mm;
  return name.substr(0, open) + std::string(kOpenParen) + parse_size_suffix(probe) + "）";
}

}  // namespace

// Drops the library index and shortens the wording, so "马眼钻石 #1（4.00×2.00×1.50 mm）" becomes
// "马眼钻（4.00×2.00×1.50 mm）".
std::string normalised_cut_name(std::string_view raw_name) {
  std::string name(raw_name);
  if (const std::size_t mark = name.find(" #"); mark != std::string::npos) {
    std::size_t end = mark + 2;
    while (end < name.size() && is_ascii_digit(name[end])) ++end;
    // A " #" with no digits after it is part of the name and stays.
    if (end > mark + 2) {
      const std::string_view rest = without_leading_space(std::string_view(name).substr(end));
      name = name.substr(0, mark) + std::string(rest);
    }
  }
  // Whole names are matched before the replacements, which would turn "圆形钻石" into "圆形钻" and split
  // round stones over two rows.
  if (name == "圆石" || name == "圆钻" || name == "圆形钻石") return "圆钻";
  replace_all(name, "钻石", "钻");
  replace_all(name, "切型", "异形钻");
  replace_all(name, "圆石", "圆钻");
  return name;
}

std::expected<void, session::SessionError> add_row(StoneMaps& maps, const jcd::JcdObject& object,
                                          scene::MaterialColorNamer& colours,
                                          const StoneRowKey& key, std::uint64_t count) {
  const std::string material = core::utf8::lossy(object.header().name);
  // The colour is looked up before either map changes, so a failure here leaves both maps in step.
  auto colour = scene::material_color_name(colours, material);
  if (!colour) return std::unexpected(schedule_failure(colour.error()));
  StoneRowKey display = key;
  display.name =
      (*colour ? std::string((*colour)->name) : std::string()) + normalised_cut_name(key.name);
  add_count(maps.raw, key, count);
  add_count(maps.display, display, count);
  return {};
}

std::expected<std::vector<StoneScheduleEntry>, session::SessionError> finish_rows(
    const StoneCountMap& rows, const session::ProgressHandle* progress) {
  std::map<std::pair<std::string, std::uint64_t>, StoneScheduleEntry> merged;
  for (const auto& [key, count] : rows) {
    if (cancel_requested(progress)) return std::unexpected(schedule_failure(kCancelledText));
    const double d = static_cast<double>(key.diameter_key) / 100.0;
    std::optional<double> each;
    // A stored carat wins over the estimate from the diameter. A row with neither has no weight at
    // all.
    if (key.carat_key)
      each = static_cast<double>(*key.carat_key) / 1e9;
    else if (key.round)
      each = kRoundCaratFactor * (d * d * d);
    std::optional<double> total;
    if (each) total = static_cast<double>(count) * *each;

    // Rounds half up: key 125 becomes 130 / 10 = 13, shown as 1.3 mm, while 124 becomes 1.2. The
    // weight above still uses the unrounded diameter.
    const std::uint64_t tenths = saturating_add(key.diameter_key, 5) / 10;
    StoneScheduleEntry entry{row_name(key.name, d), static_cast<double>(tenths) / 10.0, count, each,
                             total};
    auto [slot, inserted] = merged.try_emplace({entry.cut_name, tenths}, entry);
    if (inserted) continue;
    StoneScheduleEntry& s = slot->second;
    // Identical bits let the weight per stone stand as it is, without the rounding a division
    // would bring in.
    const bool same_each = (s.carat_each && entry.carat_each &&
                            std::bit_cast<std::uint64_t>(*s.carat_each) ==
                                std::bit_cast<std::uint64_t>(*entry.carat_each)) ||
                           (!s.carat_each && !entry.carat_each);
    s.count = saturating_add(s.count, entry.count);
    // One part without a weight makes the merged total unknown, so it is cleared rather than left
    // too low.
    if (s.carat_total && entry.carat_total)
      s.carat_total = *s.carat_total + *entry.carat_total;
    else
      s.carat_total.reset();
    // Differing weights become an average over all stones: two of 0.010 and one of 0.013 total
    // 0.033, so each shows 0.011.
    if (!same_each) {
      if (s.carat_total)
        s.carat_each = *s.carat_total / static_cast<double>(s.count);
      else
        s.carat_each.reset();
    }
  }
  std::vector<StoneScheduleEntry> out;
  out.reserve(merged.size());
  // The map order carries over, so entries come out by name and then by rounded diameter.
  for (auto& [_, entry] : merged) out.push_back(std::move(entry));
  return out;
}

}  // namespace ov::schedule::stone_schedule
