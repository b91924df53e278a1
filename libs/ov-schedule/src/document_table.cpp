/*
 * Builds the stone table shown to the user from a computed schedule, the user's cell edits and the
 * chosen metal. Edits are keyed by row key and column, where columns 0 to 4 are name, size,
 * quantity, weight and unit; the last two are joined into one displayed cell. The builder first
 * merges the pending edit into the saved ones, then writes the stone rows, an optional row for
 * unsized stones, the total and the metal row. Quantity edits feed the weights, and both feed the
 * total, before an edit of the total row itself is laid on top.
 */
#include "ov-schedule/document_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ov-schedule/cut_names.hpp"
#include "ov-core/utf8.hpp"

namespace ov::schedule {
namespace {

constexpr std::string_view kDash = "—";
constexpr std::string_view kApprox = "≈";

struct Translation {
  std::string_view chinese;
  std::string_view english;
};

struct HueFamily {
  std::string_view stem;
  std::string_view name;
};

// Each stem yields three names: "红" gives "深红色", "红色" and "浅红色", that is Dark Red, Red and Light
// Red.
constexpr HueFamily kHueFamilies[] = {
    {"红", "Red"},      {"橙", "Orange"},        {"黄", "Yellow"}, {"黄绿", "Yellow-Green"},
    {"绿", "Green"},    {"蓝绿", "Blue-Green"},  {"青", "Cyan"},   {"天蓝", "Sky Blue"},
    {"蓝", "Blue"},     {"蓝紫", "Blue-Violet"}, {"紫", "Purple"}, {"紫红", "Red-Purple"},
    {"玫红", "Magenta"}};

// Complete names that get no generated shades, so a dark or light variant has to be listed as its
// own row.
constexpr Translation kSingleColours[] = {
    {"白色", "White"}, {"灰色", "Gray"},         {"深灰色", "Dark Gray"},
    {"黑色", "Black"}, {"粉色", "Pink"},         {"浅粉色", "Light Pink"},
    {"棕色", "Brown"}, {"深棕色", "Dark Brown"}, {"米色", "Beige"}};

// Matched against the whole remaining name, not as prefixes, so the order of the rows does not
// matter and "长垫形钻石" cannot be taken for "垫形钻石". Several spellings may share one English name.
constexpr Translation kCuts[] = {{"圆石", "Round"},
                                 {"圆钻", "Round"},
                                 {"圆形", "Round"},
                                 {"圆形钻", "Round"},
                                 {"圆形钻石", "Round"},
                                 {"马眼", "Marquise"},
                                 {"马眼钻", "Marquise"},
                                 {"马眼钻石", "Marquise"},
                                 {"梨形", "Pear"},
                                 {"梨形钻", "Pear"},
                                 {"梨形钻石", "Pear"},
                                 {"心形", "Heart"},
                                 {"心形钻", "Heart"},
                                 {"心形钻石", "Heart"},
                                 {"椭圆", "Oval"},
                                 {"椭圆钻", "Oval"},
                                 {"椭圆形", "Oval"},
                                 {"椭圆形钻", "Oval"},
                                 {"椭圆形钻石", "Oval"},
                                 {"八角形", "Octagonal"},
                                 {"八角形钻", "Octagonal"},
                                 {"八角形钻石", "Octagonal"},
                                 {"长八角形", "Elongated Octagonal"},
                                 {"长八角形钻", "Elongated Octagonal"},
                                 {"长八角形钻石", "Elongated Octagonal"},
                                 {"方钻", "Square"},
                                 {"方形", "Square"},
                                 {"方形钻", "Square"},
                                 {"方形钻石", "Square"},
                                 {"长方形", "Rectangular"},
                                 {"长方形钻", "Rectangular"},
                                 {"长方形钻石", "Rectangular"},
                                 {"方锥钻", "Square Pyramidal"},
                                 {"方锥钻石", "Square Pyramidal"},
                                 {"三角钻", "Triangular"},
                                 {"三角形", "Triangular"},
                                 {"三角钻石", "Triangular"},
                                 {"三角形钻", "Triangular"},
                                 {"祖母绿", "Emerald Cut"},
                                 {"祖母绿形", "Emerald Cut"},
                                 {"祖母绿切割", "Emerald Cut"},
                                 {"祖母绿切型", "Emerald Cut"},
                                 {"公主方", "Princess Cut"},
                                 {"公主方钻", "Princess Cut"},
                                 {"雷迪恩", "Radiant Cut"},
                                 {"雷迪恩切割", "Radiant Cut"},
                                 {"阿斯切", "Asscher Cut"},
                                 {"阿斯切切割", "Asscher Cut"},
                                 {"垫形", "Cushion"},
                                 {"枕形", "Cushion"},
                                 {"垫形钻", "Cushion"},
                                 {"枕形钻", "Cushion"},
                                 {"垫形钻石", "Cushion"},
                                 {"长垫形钻", "Elongated Cushion"},
                                 {"长垫形钻石", "Elongated Cushion"},
                                 {"方形阶梯钻", "Square Step Cut"},
                                 {"长阶梯钻", "Rectangular Step Cut"},
                                 {"长阶梯钻石", "Rectangular Step Cut"},
                                 {"细长方梯钻", "Elongated Rectangular Step Cut"},
                                 {"三角阶梯钻", "Triangular Step Cut"},
                                 {"梯形钻", "Trapezoid"},
                                 {"梯形钻石", "Trapezoid"},
                                 {"尖梯方钻", "Tapered Baguette"},
                                 {"盾形钻", "Shield"},
                                 {"盾形钻石", "Shield"},
                                 {"风筝形钻", "Kite"},
                                 {"风筝形钻石", "Kite"},
                                 {"扇形钻", "Fan"},
                                 {"扇形钻石", "Fan"},
                                 {"半月形钻", "Half Moon"},
                                 {"半月形钻石", "Half Moon"},
                                 {"圆形蛋面", "Round Cabochon"},
                                 {"椭圆蛋面", "Oval Cabochon"},
                                 {"圆形玫瑰切", "Round Rose Cut"},
                                 {"椭圆玫瑰切", "Oval Rose Cut"},
                                 {"长六边形钻", "Elongated Hexagon"},
                                 {"长八边形钻", "Elongated Octagon"},
                                 {"雷迪恩式方钻", "Square Radiant Cut"},
                                 {"长雷迪恩式钻", "Rectangular Radiant Cut"}};

// The 48 colour names in table order: per hue family dark, plain, light; then the singles.
const std::vector<std::pair<std::string, std::string>>& colour_names() {
  // Built on the first call and kept, so displayed_cut_name can hold a view of a name after its
  // loop ends.
  static const auto names = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : kHueFamilies) {
      out.emplace_back(fmt::format("深{}色", f.stem), fmt::format("Dark {}", f.name));
      out.emplace_back(fmt::format("{}色", f.stem), std::string(f.name));
      out.emplace_back(fmt::format("浅{}色", f.stem), fmt::format("Light {}", f.name));
    }
    for (const auto& s : kSingleColours) out.emplace_back(s.chinese, s.english);
    return out;
  }();
  return names;
}

std::string_view trim(std::string_view text) { return core::utf8::trim_white_space(text); }

std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

std::string approx_or_dash(const CellNumber& n) {
  return n.usable ? fmt::format("{}{}", kApprox, one_decimal(n.value)) : std::string(kDash);
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// The saved value of (row key, column), if any.
const std::string* saved(const SavedCellEdits& edits, std::string_view row_key,
                         std::uint64_t column) {
  // The pointer refers to the string inside the caller's edits. Null means the cell was not
  // edited, while a cell edited to empty text still gives a pointer.
  const auto it = edits.find({std::string(row_key), column});
  return it == edits.end() ? nullptr : &it->second;
}

// Optional sign, decimal digits with an optional point and exponent.
CellNumber parse_plain_number(std::string_view text) {
  // std::from_chars does not take a leading plus, so one is removed by hand. Without the minus
  // check "+-0" would then be read as 0.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return {};
  }
  if (text.empty()) return {};
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return {};
  // std::from_chars also reads "inf" and "nan", which would spoil the sums, so they are refused
  // along with negative values.
  if (!std::isfinite(value) || value < 0) return {};
  return {true, value == 0 ? 0.0 : value};  // -0 reads as 0
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Drops ASCII commas so that "1,200" reads as 1200. Going byte by byte is fine for UTF-8, where no
// multi-byte character contains that byte.
std::string strip_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ',') out.push_back(c);
  return out;
}

std::array<std::string, 4> stone_table_headers(bool english) {
  if (english) return {"Shape", "Size (mm)", "Qty (PCS)", "Weight"};
  return {"形状", "尺寸 (mm)", "数量 (PCS)", "重量"};
}

// Identifies a row for its edits, for example "圆钻:1.3" for a diameter of 1.25. It uses the
// untranslated cut name, so edits stay attached when the language changes. Changing the name or
// the rounding here would detach edits that are already saved.
std::string stone_row_key(const schedule::StoneScheduleEntry& entry) {
  return fmt::format("{}:{}", entry.cut_name, one_decimal(std::round(entry.diameter_mm * 10) / 10));
}

// Takes off a size suffix only if it contains "×", since the size column shows it. In English it
// then splits a leading colour from the cut: "红色 圆钻（1.5×2 mm）" becomes "红色 圆钻", then "Red" and
// "圆钻", and finally "Red Round". A cut that is not in the table keeps its Chinese name.
std::string displayed_cut_name(std::string_view cut_name, bool english) {
  constexpr std::string_view kOpen = "（", kEnd = " mm）", kTimes = "×";
  std::string_view base = cut_name;
  if (const auto open = cut_name.find(kOpen);
      open != std::string_view::npos && cut_name.ends_with(kEnd)) {
    const std::size_t inner = open + kOpen.size();
    const std::size_t end = cut_name.size() - kEnd.size();
    if (inner <= end && cut_name.substr(inner, end - inner).find(kTimes) != std::string_view::npos)
      base = cut_name.substr(0, open);
  }
  if (!english) return std::string(base);
  std::string_view rest = base;
  std::optional<std::string_view> colour;
  // Taking the first match is enough because no colour name is a prefix of another: each ends in
  // "色", so "黄色" does not match the start of "黄绿色".
  for (const auto& [chinese, name] : colour_names()) {
    if (!rest.starts_with(chinese)) continue;
    rest.remove_prefix(chinese.size());
    // Only the white space that follows the colour goes; the rest keeps its own end.
    const std::string_view trimmed = trim(rest);
    rest.remove_prefix(rest.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - rest.data()));
    colour = name;
    break;
  }
  std::string cut(rest);
  for (const auto& c : kCuts) {
    if (rest == c.chinese) {
      cut = c.english;
      break;
    }
  }
  return colour ? fmt::format("{} {}", *colour, cut) : cut;
}

// Undoes the display format before parsing: "≈1,200 PCS" loses the sign, then the unit, then the
// comma, and reads as 1200. At most one unit is removed, and the trim after it drops the space in
// front. A dash or other text gives an unusable number.
CellNumber parse_cell_number(std::string_view text) {
  std::string_view t = trim(text);
  while (t.starts_with(kApprox)) t.remove_prefix(kApprox.size());
  t = trim(t);
  if (t.size() >= 3 && ends_with(t, "PCS")) {
    t.remove_suffix(3);
  } else if (ends_with(t, "ct")) {
    t.remove_suffix(2);
  } else if (ends_with(t, "g")) {
    t.remove_suffix(1);
  }
  t = trim(t);
  return parse_plain_number(strip_commas(t));
}

// The fallback applies only when the cell has no edit. An edit that cannot be read gives an
// unusable number, so the total shows a dash rather than a figure that ignores what the user
// typed.
CellNumber parse_edited_cell(const SavedCellEdits& edits, std::string_view row_key,
                             std::uint64_t column, CellNumber fallback) {
  const std::string* value = saved(edits, row_key, column);
  return value ? parse_cell_number(*value) : fallback;
}

// Works out a row's weight from its quantity, leaving an edit of the weight cell to the callers. A
// typed quantity takes priority: 12 stones at 0.05 each give 0.6. If that quantity is unreadable
// or the weight per stone is unknown, there is no result, because the stored total belongs to the
// old count. Without an edit, the stored total is preferred over count times weight.
std::optional<double> edited_row_weight(const SavedCellEdits& edits, std::string_view row_key,
                                        const schedule::StoneScheduleEntry& entry) {
  if (const std::string* quantity = saved(edits, row_key, 2)) {
    if (!entry.carat_each) return std::nullopt;
    const CellNumber n = parse_cell_number(*quantity);
    if (!n.usable) return std::nullopt;
    return n.value * *entry.carat_each;
  }
  if (entry.carat_total) return entry.carat_total;
  if (entry.carat_each) return static_cast<double>(entry.count) * *entry.carat_each;
  return std::nullopt;
}

// Lays the saved edits over the five computed cells, then normalises quantity and weight and
// appends a row of four cells. Stone, total and metal rows all pass through here, so computed and
// typed values end up in the same format.
void apply_saved_edits_to_row(const SavedCellEdits& edits, std::vector<StoneTableRow>& rows,
                              std::string_view row_key, std::array<std::string, 5> cells) {
  for (std::uint64_t c = 0; c < cells.size(); ++c)
    if (const std::string* value = saved(edits, row_key, c)) cells[c] = *value;

  std::string_view quantity = trim(cells[2]);
  // The unit is removed and added back, so "12", "12PCS" and "12 PCS" all show as "12 PCS". A
  // readable quantity keeps its commas, and text that is not a number stays as typed.
  if (quantity.ends_with("PCS")) quantity = trim(quantity.substr(0, quantity.size() - 3));
  if (parse_plain_number(strip_commas(quantity)).usable) cells[2] = fmt::format("{} PCS", quantity);

  std::string_view weight = trim(cells[3]);
  const std::string_view unit = trim(cells[4]);
  std::string weight_cell;
  // A missing weight or unit leaves the weight text alone, and a dash gets no unit after it.
  if (weight.empty() || unit.empty()) {
    weight_cell = weight;
  } else if (weight == kDash) {
    weight_cell = kDash;
  } else {
    // A unit the user typed ("0.25 g", "0.25ct") gives way to the row's unit.
    std::size_t letters = weight.size();
    while (letters > 0 && is_ascii_letter(weight[letters - 1])) --letters;
    // The whole run of trailing letters is compared, so the "g" at the end of "mg" is not mistaken
    // for a unit. Only the word is replaced: "0.25 g" in a row with unit "ct" becomes "0.25 ct",
    // with the number unchanged.
    const std::string_view typed = weight.substr(letters);
    if (typed == "g" || typed == "ct") {
      const std::string_view head = weight.substr(0, letters);
      weight = head.substr(0, trim(head).size());  // head starts trimmed: drop its white end
    }
    weight_cell = fmt::format("{} {}", weight, unit);
  }
  // The cells may be moved only now, because weight and unit were views into them until
  // weight_cell was built.
  rows.push_back(
      {std::move(cells[0]), std::move(cells[1]), std::move(cells[2]), std::move(weight_cell)});
}

bool has_metal_weight_edit(const SavedCellEdits& edits) {
  return saved(edits, kMetalRowKey, 3) != nullptr;
}

// A typed metal weight would cover the one computed from the new density, so choosing a metal
// removes it. Erasing does nothing if there is no such edit.
void drop_metal_weight_edit(StoneSheetState& state, MetalChoice metal) {
  state.metal = metal;
  state.saved_edits.erase({std::string(kMetalRowKey), 3});
}

schedule::StoneSchedule clone_stone_schedule(const schedule::StoneSchedule& schedule) { return schedule; }

// Collects the settings with the pending edit included. It works on a copy of the saved edits, so
// the state is unchanged, and the pending text wins over a saved one for the same cell. The scope
// fields are not carried over.
StoneSheetSettings stone_sheet_settings_of_view(const StoneSheetState& state) {
  SavedCellEdits merged = state.saved_edits;
  if (state.pending_edit)
    merged[{state.pending_edit->row_key, state.pending_edit->column}] = state.pending_edit->text;
  StoneSheetSettings out{state.metal, state.mode, state.mode_word, {}, state.english};
  out.edits.reserve(merged.size());
  for (auto& [key, text] : merged) out.edits.push_back({key.first, key.second, text});
  return out;
}

// Rebuilds a state from stored settings. If a cell occurs twice, the later edit in the list wins:
// the stable sort keeps equal keys in their original order and the loop below overwrites. An
// unstable sort would make the winner arbitrary.
StoneSheetState build_saved_edit_index(const StoneSheetSettings& settings) {
  std::vector<const SavedCellEdit*> order;
  order.reserve(settings.edits.size());
  for (const auto& e : settings.edits) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const SavedCellEdit* a, const SavedCellEdit* b) {
    return std::tie(a->row_key, a->column) < std::tie(b->row_key, b->column);
  });
  StoneSheetState state;
  state.metal = settings.metal;
  state.mode = settings.mode;
  state.mode_word = settings.mode_word;
  state.english = settings.english;
  for (const SavedCellEdit* e : order) state.saved_edits[{e->row_key, e->column}] = e->text;
  return state;
}

StoneTable build_stone_schedule(const StoneSheetState& state, const schedule::StoneSchedule& schedule,
                                std::optional<double> metal_volume_mm3) {
  // Outside All mode the deduplicated schedule is used if there is one, and the full schedule
  // otherwise. When copies were actually removed, the total row gets its own key, so an edit of
  // one total does not appear on the other.
  const bool unique = state.mode != StoneSheetMode::All;
  const std::string_view total_key =
      unique && schedule.assembly_copies_removed > 0 ? kUniqueTotalRowKey : kTotalRowKey;
  const schedule::StoneSchedule chosen = clone_stone_schedule(
      !unique || schedule.deduplicated.empty() ? schedule : schedule.deduplicated.front());

  // The trip through settings and back merges the pending edit, so the table shows text that is
  // not yet saved.
  StoneSheetSettings settings = stone_sheet_settings_of_view(state);
  if (state.scope_active) settings.edits.clear();  // a scoped table shows computed values only
  const SavedCellEdits edits = build_saved_edit_index(settings).saved_edits;
  const bool en = state.english;

  StoneTable table;
  table.headers = stone_table_headers(en);
  // The three extra places are for the unsized, total and metal rows.
  table.rows.reserve(chosen.entries.size() + 3);
  // Parallel to chosen.entries: keys[i] belongs to entry i in the loops below.
  std::vector<std::string> keys;
  keys.reserve(chosen.entries.size());
  for (const auto& entry : chosen.entries) {
    keys.push_back(stone_row_key(entry));
    // A quantity edit already changes this computed weight; an edit of the weight cell then
    // replaces it inside apply_saved_edits_to_row.
    const auto weight = edited_row_weight(edits, keys.back(), entry);
    apply_saved_edits_to_row(
        edits, table.rows, keys.back(),
        {displayed_cut_name(entry.cut_name, en), schedule::parse_size_suffix(entry),
         std::to_string(entry.count),
         approx_or_dash(weight ? CellNumber{true, *weight} : CellNumber{}), "ct"});
  }
  // These stones have no size, so they are listed apart and are not counted in the total below.
  if (chosen.marked_unsized > 0) {
    apply_saved_edits_to_row(edits, table.rows, kUnknownRowKey,
                             {en ? "Unconfirmed (separate)" : "待确认（另列）", std::string(kDash),
                              std::to_string(chosen.marked_unsized), std::string(kDash), "ct"});
  }

  // One unreadable quantity makes the whole total unusable, and it shows as a dash instead of a
  // partial sum. With no entries the total is 0.
  CellNumber quantity{true, 0};
  for (std::size_t i = 0; i < chosen.entries.size(); ++i) {
    const CellNumber n =
        parse_edited_cell(edits, keys[i], 2, {true, static_cast<double>(chosen.entries[i].count)});
    if (!n.usable) {
      quantity = {};
      break;
    }
    quantity.value += n.value;
  }

  // The schedule's own total holds only while no stone row has an edited quantity or weight. After
  // such an edit the rows are added up again, and a typed weight can stand in for one that could
  // not be computed.
  bool rows_edited = false;
  for (const auto& key : keys)
    rows_edited = rows_edited || saved(edits, key, 2) != nullptr || saved(edits, key, 3) != nullptr;
  CellNumber weight{true, 0};
  if (rows_edited) {
    for (std::size_t i = 0; i < chosen.entries.size() && weight.usable; ++i) {
      const auto row = edited_row_weight(edits, keys[i], chosen.entries[i]);
      const CellNumber n =
          parse_edited_cell(edits, keys[i], 3, row ? CellNumber{true, *row} : CellNumber{});
      // Adds unrounded computed weights, so the total can differ from the visible rows: two rows
      // of 0.04 each show "≈0.0", while their sum of 0.08 shows "≈0.1".
      weight = n.usable ? CellNumber{true, weight.value + n.value} : CellNumber{};
    }
  } else {
    weight = {true, chosen.total_carat_estimate};
    // The estimate is shown only if each row has a weight of its own; otherwise the total is a
    // dash.
    for (std::size_t i = 0; i < chosen.entries.size() && weight.usable; ++i)
      if (!edited_row_weight(edits, keys[i], chosen.entries[i])) weight = {};
  }
  apply_saved_edits_to_row(
      edits, table.rows, total_key,
      {en ? "Identified stones" : "已识别合计", "",
       quantity.usable ? fmt::format("{:.0f}", quantity.value) : std::string(kDash),
       approx_or_dash(weight), "ct"});

  // Dividing by 1000 turns cubic millimetres into cubic centimetres: 250 at a density of 15.5 is
  // 0.25 × 15.5 = 3.875, shown as "≈3.9". Without a volume the cell is a dash.
  std::string metal_weight =
      metal_volume_mm3 ? approx_or_dash({true, *metal_volume_mm3 / 1000.0 * state.metal.density})
                       : std::string(kDash);
  std::string metal_quantity = "1";
  if (state.scope_active) {
    metal_quantity = std::to_string(state.scope_metal_pieces);
    // With no metal pieces in scope the weight is exactly zero, so it carries no "≈" and replaces
    // even a dash.
    if (state.scope_metal_pieces == 0) metal_weight = "0.0";
  }
  apply_saved_edits_to_row(edits, table.rows, kMetalRowKey,
                           {en ? "Metal weight" : "物体重量", "", std::move(metal_quantity),
                            std::move(metal_weight), "g"});
  return table;
}

}  // namespace ov::schedule
