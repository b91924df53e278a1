/*
 * Turns the argument strings of a batch run into export settings and input paths, starting from
 * defaults the caller hands in. One pass walks the list; an option that needs a value pulls it
 * from the next argument, a strict parser accepts the whole string or nothing, and the setting is
 * overwritten, so order matters where two options touch the same one. Other arguments are paths,
 * and a folder is expanded to the models below it. The first failure ends the parse and travels
 * back as message text.
 */
#include "kz-exporter/shell/batch_cli.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <utility>

#include <fmt/core.h>
#include "ov-core/utf8.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {
namespace {

using Path = std::filesystem::path;

// After one optional plus, only digits get through, so from_chars can fail only by overflow:
// 4294967296 gives nullopt for a 32-bit T. "+5" is 5, while "+", "++5" and "-5" are refused.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Folds only A to Z, so the result does not depend on the locale. The size test comes first
// because std::equal reads b for the full length of a.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Digits with an optional point (at least one digit), then an optional exponent.
bool decimal_syntax(std::string_view s) {
  // `digits` counts both sides of the point, so "5.", ".5" and "1.5e-3" pass, while "." and "1e"
  // fail.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Leftover characters refuse the text, which also keeps out forms strtod would take, such as
  // "0x10".
  return i == s.size();
}

// The list's pieces mapped through `names`, or the unknown piece.
template <std::size_t N>
std::expected<std::array<bool, N>, std::string> parse_list(
    std::string_view value, std::span<const std::pair<std::string_view, std::size_t>> names) {
  // Starts with every flag off, so a list replaces the defaults instead of adding to them:
  // "--formats pdf" leaves only slot 4 on.
  std::array<bool, N> flags{};
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece = value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto known =
        std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == piece; });
    // An empty piece matches no name, so an empty value, "stl,,bmp" and a trailing comma are all
    // errors. Matching is case-sensitive; a repeated name just sets its flag again.
    if (known == names.end()) return std::unexpected(std::string(piece));
    flags[known->second] = true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return flags;
}

// The numbers are slots in image_views and pdf_views, which share this table. parse_list writes
// through them unchecked, so each must stay below the length of the array it fills.
constexpr std::pair<std::string_view, std::size_t> kViewNames[] = {
    {"front", 0}, {"back", 1}, {"left", 2}, {"right", 3}, {"top", 4}, {"bottom", 5}, {"3d", 6}};
// jpg and jpeg share slot 5, so either spelling, or both, turns on one format.
constexpr std::pair<std::string_view, std::size_t> kFormatNames[] = {
    {"stl", 0}, {"bmp", 1}, {"3dm", 2}, {"goz", 3}, {"pdf", 4}, {"jpg", 5}, {"jpeg", 5}};

std::optional<MeshMode> mesh_mode_named(std::string_view v) {
  if (v == "native") return MeshMode::Native;
  if (v == "evaluated") return MeshMode::Evaluated;
  return std::nullopt;
}

// One pass over the arguments; `take` hands out an option's value or reports it missing.
class ArgumentLoop {
 public:
  ArgumentLoop(const std::vector<std::string>& arguments, ExportSettings settings,
               const std::function<std::uint64_t()>& cpu_worker_limit)
      : args_(arguments), cpu_worker_limit_(cpu_worker_limit) {
    request_.settings = std::move(settings);
  }

  // Works once per object, since the request is moved out at the end. take() advances the member
  // index past an option's value, so the loop's own ++ lands on the next argument.
  std::expected<BatchRequest, std::string> run() {
    for (i_ = 0; i_ < args_.size(); ++i_) {
      if (auto problem = step(args_[i_])) return std::unexpected(std::move(*problem));
    }
    return std::move(request_);
  }

 private:
  // The next argument is taken whatever it looks like, so "--out --aa" makes "--aa" the output
  // path. When the option is last, the index stays put and nullopt comes back.
  std::optional<std::string_view> take() {
    if (i_ + 1 >= args_.size()) return std::nullopt;
    return args_[++i_];
  }

  // `apply` returns a message on failure and nullopt on success, the same convention as step(),
  // size() and input().
  template <typename F>
  std::optional<std::string> with_value(const char* missing, F&& apply) {
    const auto value = take();
    if (!value) return missing;
    return apply(*value);
  }

  template <typename T, typename Parse>
  std::optional<std::string> number(const char* missing, const char* invalid, T& field,
                                    Parse parse) {
    return with_value(missing, [&](std::string_view v) -> std::optional<std::string> {
      const auto n = parse(v);
      if (!n) return invalid;
      field = *n;
      return std::nullopt;
    });
  }

  template <std::size_t N>
  std::optional<std::string> list(const char* missing, const char* unknown,
                                  std::span<const std::pair<std::string_view, std::size_t>> names,
                                  std::array<bool, N>& field) {
    return with_value(missing, [&](std::string_view v) -> std::optional<std::string> {
      auto flags = parse_list<N>(v, names);
      if (!flags) return std::string(unknown) + flags.error();
      field = *flags;
      return std::nullopt;
    });
  }

  // Exact names are tested first, then the general "--" prefix, then plain input, so a new option
  // has to stand before the prefix test or it is reported as unknown.
  std::optional<std::string> step(const std::string& arg) {
    ExportSettings& s = request_.settings;
    if (arg == "--help") {
      request_.help = true;
      // Ends the loop: later arguments aren't looked at, though an error in an earlier one has
      // already been returned.
      i_ = args_.size();
      return std::nullopt;
    }
    if (arg == "--out") {
      return with_value("--out 缺路径", [&](std::string_view v) {
        s.output = Path(std::string(v));
        return std::optional<std::string>();
      });
    }
    if (arg == "--resources" || arg == "--assets") {
      return with_value("缺资源路径", [&](std::string_view v) {
        s.resource_root = Path(std::string(v));
        return std::optional<std::string>();
      });
    }
    if (arg == "--size") return size();
    if (arg == "--aa") return number("缺抗锯齿", "抗锯齿无效", s.anti_alias, parse_u32);
    if (arg == "--views") return list("--views 缺列表", "未知视图 ", kViewNames, s.image_views);
    if (arg == "--formats") return list("--formats 缺列表", "未知格式 ", kFormatNames, s.formats);
    if (arg == "--pdf-views")
      return list("--pdf-views 缺列表", "未知视图 ", kViewNames, s.pdf_views);
    if (arg == "--pdf-dpi") return number("缺 PDF DPI", "PDF DPI 无效", s.pdf_dpi, parse_u32);
    if (arg == "--pdf-paper") {
      return with_value("缺纸张", [&](std::string_view v) -> std::optional<std::string> {
        if (v != "a4" && v != "a3") return "纸张使用 a4 或 a3";
        s.pdf_a3 = v == "a3";
        return std::nullopt;
      });
    }
    // The comma operator sets the flag and then yields nullopt as the success result; other
    // one-line cases below do the same.
    if (arg == "--pdf-shaded") return s.pdf_wire = false, std::nullopt;
    if (arg == "--pdf-material-list") return s.pdf_include_material_list = true, std::nullopt;
    if (arg == "--tolerance") {
      // Giving a tolerance implies custom precision, but a later "--precision saved" switches it
      // back while the tolerance value stays stored.
      s.precision = Precision::Custom;
      return number("缺公差", "公差无效", s.tolerance, parse_decimal);
    }
    if (arg == "--precision") {
      return with_value("缺精度", [&](std::string_view v) -> std::optional<std::string> {
        if (v != "saved" && v != "custom") return "精度使用 saved 或 custom";
        s.precision = v == "saved" ? Precision::Saved : Precision::Custom;
        return std::nullopt;
      });
    }
    if (arg == "--compact-mm") {
      return with_value("缺成品简化公差", [&](std::string_view v) -> std::optional<std::string> {
        const auto mm = parse_decimal(v);
        if (!mm) return "成品简化公差无效";
        s.compact_mm = *mm;
        return std::nullopt;
      });
    }
    if (arg == "--csg-workers")
      return number("缺减体线程数", "减体线程数无效", s.csg_workers, parse_u64);
    if (arg == "--csg-strategy") {
      return with_value("缺减体计算方式", [&](std::string_view v) -> std::optional<std::string> {
        if (v == "baseline") return s.csg_strategy = CsgStrategy::Baseline, std::nullopt;
        if (v == "grouped") return s.csg_strategy = CsgStrategy::Grouped, std::nullopt;
        if (v == "grouped-frontier")
          return s.csg_strategy = CsgStrategy::GroupedFrontier, std::nullopt;
        return "减体计算使用 baseline/grouped/grouped-frontier";
      });
    }
    if (arg == "--csg-adaptive") {
      s.csg_adaptive = true;
      // The whole list is searched, so an explicit worker count wins on either side: in
      // "--csg-workers 4 --csg-adaptive" the 4 would otherwise be overwritten.
      if (std::find(args_.begin(), args_.end(), "--csg-workers") == args_.end())
        s.csg_workers = cpu_worker_limit_();
      return std::nullopt;
    }
    if (arg == "--3dm-geometry") {
      return with_value("缺 3DM 类型", [&](std::string_view v) -> std::optional<std::string> {
        if (v == "mesh") return s.three_dm_geometry = ThreeDmGeometry::Mesh, std::nullopt;
        if (v == "source") return s.three_dm_geometry = ThreeDmGeometry::Source, std::nullopt;
        if (v == "strict") return s.three_dm_geometry = ThreeDmGeometry::Strict, std::nullopt;
        return "3DM 类型使用 mesh/source/strict";
      });
    }
    if (arg == "--stl-mesh-mode" || arg == "--mesh-mode") {
      const bool both = arg == "--mesh-mode";
      return with_value("缺导出方式", [&](std::string_view v) -> std::optional<std::string> {
        const auto mode = mesh_mode_named(v);
        if (!mode) return "导出方式使用 native 或 evaluated";
        s.stl_mesh_mode = *mode;
        // Order matters here: "--mesh-mode native --stl-mesh-mode evaluated" keeps the two modes
        // different, while the reverse order makes both native.
        if (both) s.mesh_mode = *mode;
        return std::nullopt;
      });
    }
    if (arg == "--goz-split") return s.goz_split = true, std::nullopt;
    if (arg == "--goz-merged") return s.goz_split = false, std::nullopt;
    if (arg == "--text-marks") {
      return with_value("缺文字标记文件", [&](std::string_view v) {
        s.text_marks = Path(std::string(v));
        return std::optional<std::string>();
      });
    }
    if (arg.size() >= 2 && arg.starts_with("--")) return "未知参数 " + arg;
    return input(arg);
  }

  std::optional<std::string> size() {
    ExportSettings& s = request_.settings;
    return with_value("--size 缺 WxH", [&](std::string_view v) -> std::optional<std::string> {
      const std::size_t x = v.find('x');
      // Exactly one lowercase x is allowed: "4000x3000" splits at index 4, "1x2x3" is refused, and
      // "x3000" fails on its empty width.
      if (x == std::string_view::npos || v.find('x', x + 1) != std::string_view::npos)
        return "尺寸使用 WxH";
      const auto w = parse_u32(v.substr(0, x));
      if (!w) return "宽度无效";
      const auto h = parse_u32(v.substr(x + 1));
      if (!h) return "高度无效";
      s.width = *w;
      s.height = *h;
      return std::nullopt;
    });
  }

  std::optional<std::string> input(const std::string& arg) {
    const Path path(arg);
    std::error_code error;
    // An error counts as "not a directory", so a path that doesn't exist is kept as an input
    // without a message from this step. Links are followed here, unlike those met inside a folder.
    if (!std::filesystem::is_directory(path, error)) {
      request_.inputs.push_back(path);
      return std::nullopt;
    }
    auto found = find_models(path);
    if (!found) return std::move(found.error());
    request_.inputs.insert(request_.inputs.end(), std::make_move_iterator(found->begin()),
                           std::make_move_iterator(found->end()));
    return std::nullopt;
  }

  const std::vector<std::string>& args_;
  const std::function<std::uint64_t()>& cpu_worker_limit_;
  BatchRequest request_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  return parse_unsigned<std::uint32_t>(text);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  return parse_unsigned<std::uint64_t>(text);
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  const double sign = negative ? -1.0 : 1.0;
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (ascii_iequals(body, "nan"))
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  if (!decimal_syntax(body)) return std::nullopt;
  // strtod rounds correctly and gives ±inf or 0 outside the range, as the syntax means.
  const std::string copy(body);
  return sign * std::strtod(copy.c_str(), nullptr);
}

bool is_model_file_name(std::string_view name) {
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // A dot at index 0 starts a hidden name, so ".ov" is not a model. Only the part after the last
  // dot counts, in any letter case: "a.b.JCD" is one.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return ascii_iequals(extension, "ov") || ascii_iequals(extension, "jcd");
}

std::optional<std::string> non_utf8_problem(std::string_view text) {
  if (core::utf8::is_valid(text)) return std::nullopt;
  std::string shown = "参数或路径不是有效的 UTF-8 文本：";
  while (!text.empty()) {
    // Each pass copies the valid run, writes one bad byte as hex and drops both, so the text
    // shrinks every time and the loop ends. The bytes 61 FF 62 show as a\xffb.
    const std::size_t valid = core::utf8::valid_prefix(text);
    shown.append(text.substr(0, valid));
    if (valid == text.size()) break;
    shown += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text[valid]));
    text.remove_prefix(valid + 1);
  }
  return shown;
}

// Walks the tree with an explicit stack instead of recursion. An error in any folder or entry ends
// the whole search, with no partial list; a folder without models gives an empty list.
std::expected<std::vector<Path>, std::string> find_models(const Path& folder) {
  std::vector<std::pair<Path, std::uint32_t>> stack{{folder, 0}};
  std::vector<Path> found;
  while (!stack.empty()) {
    auto [current, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    std::filesystem::directory_iterator it(current, error);
    // increment(error) reports failure through the code instead of throwing. The check after the
    // loop picks it up, along with errors from opening the folder and from symlink_status.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const auto& entry = *it;
      const auto status = entry.symlink_status(error);
      if (error) break;
      // symlink_status does not follow links, so skipping them here keeps the walk from running in
      // a cycle through a linked parent folder.
      if (std::filesystem::is_symlink(status)) continue;
      if (std::filesystem::is_directory(status)) {
        // The start folder has depth 0. Subfolders of a folder at the limit are left out without
        // an error.
        if (depth < kFolderDepthLimit) stack.emplace_back(entry.path(), depth + 1);
        continue;
      }
      const std::string name = entry.path().filename().string();
      if (!is_model_file_name(name)) continue;
      if (auto problem = non_utf8_problem(entry.path().string())) return std::unexpected(*problem);
      // Tested before the push, so exactly kFolderModelLimit models are accepted and one more is
      // an error.
      if (found.size() == kFolderModelLimit)
        return std::unexpected(std::string("目录超过 10000 个模型，请分批添加"));
      found.push_back(entry.path());
    }
    if (error) return std::unexpected(platform::io_error_text(error));
  }
  // Directory iteration order is unspecified; sorting by path makes the result repeatable.
  std::stable_sort(found.begin(), found.end());
  return found;
}

std::expected<BatchRequest, std::string> parse_batch_arguments(
    const std::vector<std::string>& arguments, ExportSettings defaults,
    const std::function<std::uint64_t()>& cpu_worker_limit) {
  return ArgumentLoop(arguments, std::move(defaults), cpu_worker_limit).run();
}

}  // namespace ov::exporter

namespace ov::exporter {

// The defaults named here are literal text, not read from the settings, so changing a default or
// an option means editing this too. It ends in a newline, so callers add none.
std::string_view usage_text() {
  return R"(用法 / usage:
  kz-exporter                         打开桌面窗口 (desktop window)
  kz-exporter --batch [选项] 模型...   批量导出 .jcd / .ov 文件或目录 (batch export)
  kz-exporter --selftest              检查内置导出默认值 (self-test of the defaults)
  kz-exporter --audit-stl JCD RESULT.json [--raw-positive STL] [--positive-csg STL]
  kz-exporter --audit-text 模型...     文字识别审计 (text detection audit)
  kz-exporter --audit-gpu 模型 REPORT.json 资源目录   GPU 预览审计 (GPU preview audit)
  kz-exporter --help                  本说明 (this text)

--batch 选项 (options):
  --out DIR                 输出目录 (default: output beside the program)
  --resources DIR, --assets DIR   资源目录 (default: the program's folder)
  --size WxH                图片尺寸 (default 4000x3000)
  --aa N                    抗锯齿 1/2/3 (default 2)
  --views LIST              图片视图 front,back,left,right,top,bottom,3d (default 3d; checked
                            only: BMP/JPG of a model without window settings show front,
                            right, top and 3d as a line drawing)
  --formats LIST            stl,bmp,3dm,goz,pdf,jpg|jpeg (default stl,bmp)
  --pdf-views LIST          PDF 视图 (default front,right,top,3d)
  --pdf-dpi N               PDF DPI (default 600)
  --pdf-paper a4|a3         纸张 (default a4)
  --pdf-shaded              PDF 光影图 (default: wire)
  --pdf-material-list       PDF 附物料清单
  --tolerance MM            自定义公差 (sets --precision custom; default 0.005)
  --precision saved|custom  精度 (default saved)
  --compact-mm MM           成品简化公差 (default off)
  --csg-workers N           减体线程数 (default: the CPU budget)
  --csg-strategy baseline|grouped|grouped-frontier   (default baseline)
  --csg-adaptive            自适应减体 (on; re-reads the CPU budget without --csg-workers)
  --3dm-geometry mesh|source|strict   (default mesh)
  --stl-mesh-mode native|evaluated    STL 导出方式 (default native)
  --mesh-mode native|evaluated        STL 与其他格式的导出方式 (default evaluated)
  --goz-split, --goz-merged           GoZ 分件或合并 (default merged)
  --text-marks FILE         文字标记文件
)";
}

}  // namespace ov::exporter
