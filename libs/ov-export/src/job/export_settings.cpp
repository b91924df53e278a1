/*
 * Supplies the labels, defaults and limit checks for export settings. validate goes through a
 * whole set, stops at the first problem and returns its message, or nothing when the set is
 * acceptable; export_settings_problem repeats just the anti-aliasing and size checks. Page sizes
 * come from pdf_page_pixels, which also feeds pdf_effective_anti_alias, where smoothing is lowered
 * until a page fits the image pixel limit. The text and code tables are indexed by enum value, so
 * their order must follow the enums.
 */
#include "ov-export/job/export_settings.hpp"

#include <cmath>
#include <limits>

#include "ov-resources/coordinator.hpp"

namespace ov::exporter {
namespace {

// Counts pixels after anti-aliasing, both for BMP and JPG images and for the factor
// pdf_effective_anti_alias picks.
constexpr std::uint64_t kImagePixelLimit = 64'000'000;
// Counts page pixels before anti-aliasing.
constexpr std::uint64_t kPdfShadedPixelLimit = 320'000'000;

bool any(const std::array<bool, kExportViewCount>& flags) {
  for (bool f : flags) {
    if (f) return true;
  }
  return false;
}

bool image_format(const ExportSettings& s) {
  return s.has(ExportFormat::Bmp) || s.has(ExportFormat::Jpg);
}

std::optional<std::string> check_anti_alias(const ExportSettings& s) {
  if (s.anti_alias < 1 || s.anti_alias > 3) return "抗锯齿使用 1×/2×/3×";
  return std::nullopt;
}

std::optional<std::string> check_image_size(const ExportSettings& s) {
  if (!image_format(s)) return std::nullopt;
  const std::uint64_t aa = s.anti_alias;
  // The range tests run first and callers have already checked anti_alias, so the 64-bit product
  // is at most 9 × 8192 × 8192 and cannot overflow. 4000×4000 at 2× makes exactly 64,000,000 and
  // passes; 8192×8192 fails even at 1× with 67,108,864.
  const bool bad = s.width < 240 || s.width > 8192 || s.height < 120 || s.height > 8192 ||
                   aa * aa * s.width * s.height > kImagePixelLimit;
  if (bad) return "图片尺寸须至少为 240×120，过大时请降低尺寸或抗锯齿";
  return std::nullopt;
}

std::optional<std::string> check_pdf_size(const ExportSettings& s) {
  if (!s.has(ExportFormat::Pdf)) return std::nullopt;
  const char* message = "PDF DPI 使用 150–1200，单页最多 3.2 亿像素";
  if (s.pdf_dpi < 150 || s.pdf_dpi > 1200) return message;
  // The 3D page counts as raster even in wire mode, so choosing it brings the pixel limit back.
  const bool raster_pages =
      !s.pdf_wire || s.pdf_views[static_cast<std::size_t>(ExportView::ThreeD)];
  const auto [w, h] = pdf_page_pixels(s);
  if (raster_pages && static_cast<std::uint64_t>(w) * h > kPdfShadedPixelLimit) return message;
  return std::nullopt;
}

// Both ends of the range are accepted; NaN and infinities are refused.
bool in_closed(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace

const char* format_label(ExportFormat format) {
  static constexpr const char* kLabels[] = {"STL", "光影图 BMP",     "3DM",
                                            "GoZ", "PDF 多视图图纸", "光影图 JPG"};
  return kLabels[static_cast<std::size_t>(format)];
}

const char* view_id(ExportView view) {
  static constexpr const char* kIds[] = {"front", "back", "left", "right", "top", "bottom", "3d"};
  return kIds[static_cast<std::size_t>(view)];
}

const char* view_label(ExportView view) {
  static constexpr const char* kLabels[] = {"正视", "后视", "左视", "右视", "俯视", "仰视", "立体"};
  return kLabels[static_cast<std::size_t>(view)];
}

std::uint8_t standard_view_code(ExportView view) {
  // In the order of view_id this gives front 0, back 4, left 5, right 2, top 1, bottom 6 and 3d 3.
  // The codes differ from the enum values, so the two must not be interchanged.
  static constexpr std::uint8_t kCodes[] = {0, 4, 5, 2, 1, 6, 3};
  return kCodes[static_cast<std::size_t>(view)];
}

std::array<std::optional<DocumentViewSlot>, 4> default_document_views() {
  std::array<std::optional<DocumentViewSlot>, 4> views;
  const std::array<ExportView, 4> kinds = {ExportView::Front, ExportView::Right, ExportView::Top,
                                           ExportView::ThreeD};
  // Fills all four slots; view_index takes the enum value, not the standard_view_code.
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    views[i] = DocumentViewSlot{};
    views[i]->view_index = static_cast<std::uint64_t>(kinds[i]);
  }
  return views;
}

const char* mesh_mode_text(MeshMode mode) {
  return mode == MeshMode::Evaluated ? "evaluated" : "native";
}
const char* precision_text(Precision precision) {
  return precision == Precision::Saved ? "saved" : "custom";
}
const char* three_dm_geometry_text(ThreeDmGeometry geometry) {
  static constexpr const char* kTexts[] = {"mesh", "source", "strict"};
  return kTexts[static_cast<std::size_t>(geometry)];
}
const char* csg_strategy_text(CsgStrategy strategy) {
  static constexpr const char* kTexts[] = {"baseline", "grouped", "grouped-frontier"};
  return kTexts[static_cast<std::size_t>(strategy)];
}

ExportSettings default_export_settings(const std::filesystem::path& executable_folder) {
  ExportSettings s;
  s.output = executable_folder / "output";
  s.resource_root = executable_folder;
  s.csg_workers = resources::cpu_worker_limit();
  return s;
}

// A preview overrides image_views: its view alone is set, whatever else was chosen. `problem` may
// be null and is written only on failure.
std::optional<std::array<bool, kExportViewCount>> effective_image_views(
    const ExportSettings& settings, std::string* problem) {
  if (!settings.bmp_preview) return settings.image_views;
  // view_index is used as an array index below, so it has to be checked before that write.
  if (settings.bmp_preview->view_index > 6) {
    if (problem) *problem = "图像当前预览视图无效";
    return std::nullopt;
  }
  std::array<bool, kExportViewCount> only{};
  only[settings.bmp_preview->view_index] = true;
  return only;
}

std::pair<std::uint32_t, std::uint32_t> pdf_page_pixels(const ExportSettings& settings) {
  // The page lies in landscape, long side first. A4 at 300 DPI is 297 / 25.4 × 300 = 3507.9 by 210
  // / 25.4 × 300 = 2480.3, rounded up to 3508 × 2481. A DPI above 1200 counts as 1200, which
  // bounds the size for settings that were not validated.
  const double d = std::min<std::uint32_t>(settings.pdf_dpi, 1200) / 25.4;
  const double long_mm = settings.pdf_a3 ? 420 : 297;
  const double short_mm = settings.pdf_a3 ? 297 : 210;
  auto pixels = [&](double mm) {
    const double v = std::ceil(mm * d);
    // Written as a negation so that NaN gives 0 too; converting NaN or an out-of-range double to
    // an integer is undefined.
    if (!(v > 0)) return std::uint32_t{0};
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
  };
  return {pixels(long_mm), pixels(short_mm)};
}

// Picks the largest factor, up to the requested one, whose page fits 64 million pixels. A4 at 300
// DPI has 8,703,348 pixels: 3× would need 78,330,132 and is refused, 2× needs 34,813,392, so 3
// becomes 2. Factor 1 is returned without a test.
std::uint32_t pdf_effective_anti_alias(const ExportSettings& settings) {
  if (settings.anti_alias == 0) return 1;
  const auto [w, h] = pdf_page_pixels(settings);
  const std::uint64_t page = static_cast<std::uint64_t>(w) * h;
  for (std::uint32_t n = settings.anti_alias; n >= 2; --n) {
    if (page * n * n <= kImagePixelLimit) return n;
  }
  return 1;
}

std::optional<std::string> ExportSettings::validate(std::size_t input_count) {
  // Not a pure check: this pair is lowered to Grouped instead of being refused, so validate before
  // building a job from the settings.
  if (csg_strategy == CsgStrategy::GroupedFrontier && csg_adaptive) {
    csg_strategy = CsgStrategy::Grouped;
  }
  bool any_format = false;
  for (bool f : formats) any_format = any_format || f;
  if (!any_format) return "至少选择一种导出格式";
  if (has(ExportFormat::GoZ) && mesh_mode == MeshMode::Native &&
      (precision == Precision::Custom || compact_mm)) {
    return "原版导出沿用保存细分，不使用自定义公差或成品简化";
  }
  if (csg_workers == 0) return "减体线程须大于零";
  if (compact_mm && !in_closed(*compact_mm, 0.000001, 0.01)) {
    return "成品简化公差须在 0.000001..0.01 mm";
  }
  std::string problem;
  // The rule is applied to the views really in effect, so a preview satisfies it even when
  // image_views is empty.
  const auto views = effective_image_views(*this, &problem);
  if (!views) return problem;
  if (image_format(*this) && !any(*views)) return "BMP / JPG 至少选择一个视图";
  if (has(ExportFormat::Pdf) && !any(pdf_views)) return "PDF 至少选择一个视图";
  if (input_count == 0) return "没有选中的模型文件";
  if (auto aa = check_anti_alias(*this)) return aa;
  if (auto size = check_image_size(*this)) return size;
  if (auto pdf = check_pdf_size(*this)) return pdf;
  // An out-of-range tolerance left over under Saved precision does not block the export.
  if (precision == Precision::Custom && !in_closed(tolerance, 0.000001, 0.1)) {
    return "模型采样公差须在 0.000001–0.1 mm";
  }
  return std::nullopt;
}

// Leaves the settings as they are and does not ask for a format, a view or an input, so passing
// here does not mean validate would pass.
std::optional<std::string> export_settings_problem(const ExportSettings& settings) {
  if (auto aa = check_anti_alias(settings)) return aa;
  if (auto size = check_image_size(settings)) return size;
  return check_pdf_size(settings);
}

}  // namespace ov::exporter
