// The complete request of one export run, its defaults and its checks. A run works on its own
// deep copy and copies it again per document.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ov-schedule/stone_table.hpp"
#include "ov-views/annotation.hpp"
#include "ov-schedule/scope_stones.hpp"
#include "ov-production/job/production_job.hpp"

namespace ov::exporter {

enum class ExportFormat : std::uint8_t { Stl = 0, Bmp = 1, ThreeDm = 2, GoZ = 3, Pdf = 4, Jpg = 5 };
inline constexpr std::size_t kExportFormatCount = 6;
// The format's label, also the `format` text of a file result.
const char* format_label(ExportFormat format);

// A view position of the export (not a StandardView code).
enum class ExportView : std::uint8_t { Front, Back, Left, Right, Top, Bottom, ThreeD };
inline constexpr std::size_t kExportViewCount = 7;
const char* view_id(ExportView view);
const char* view_label(ExportView view);
std::uint8_t standard_view_code(ExportView view);

enum class MeshMode : std::uint8_t { Evaluated = 0, Native = 1 };
enum class Precision : std::uint8_t { Saved = 0, Custom = 1 };
enum class ThreeDmGeometry : std::uint8_t { Mesh = 0, Source = 1, Strict = 2 };
// The Boolean scheduling strategy is the production export's own type.
using CsgStrategy = production::CsgStrategy;
const char* mesh_mode_text(MeshMode mode);
const char* precision_text(Precision precision);
const char* three_dm_geometry_text(ThreeDmGeometry geometry);
const char* csg_strategy_text(CsgStrategy strategy);

struct ImageViewChoice {
  std::uint64_t view_index = 6;  // an ExportView position; valid 0..6
  std::array<float, 2> orbit{};
  std::optional<std::array<float, 16>> rotation;
};

// One document viewport as the user framed it: the view it shows (an ExportView position) and
// its camera.
struct DocumentViewSlot {
  std::uint64_t view_index = 0;
  float zoom = 1.0f;
  std::array<float, 2> pan{};
  std::array<float, 2> orbit{};
  std::optional<std::array<float, 16>> rotation;
};

// A distance the user measured between two model points (millimetres) in one viewport.
struct Measurement {
  std::uint64_t slot = 0;
  std::uint64_t view_index = 0;
  std::array<float, 3> first{};
  std::array<float, 3> second{};
  float size = 0.024f;  // label size as a fraction of the frame
  std::optional<views::Rgb> color;
};

// The document views of a document without window settings: front, right, top and 3d.
std::array<std::optional<DocumentViewSlot>, 4> default_document_views();

// The image state of one document as the window shows it; an entry applies to the document
// whose absolute path equals `path`.
struct FileImageSettings {
  std::filesystem::path path;
  ImageViewChoice view;
  std::array<std::uint8_t, 3> background{245, 245, 245};
  // The document's stone sheet as the window showed it, for the PDF material list.
  std::optional<schedule::StoneSheetSettings> stone_sheet;
  // The rectangle of a view the document's stone schedule is limited to, and the SHA-256 text of
  // the model it was drawn on.
  std::optional<views::SelectionScope> stone_scope;
  std::optional<std::string> stone_scope_source;
  std::vector<views::TextAnnotation> text_annotations;
  std::vector<Measurement> measurements;
  // The document image: up to four viewports (the first empty slot ends the list), how many the
  // window shows (1, 2 or 4), the canvas size in the window's units, shaded (true) or lines.
  std::array<std::optional<DocumentViewSlot>, 4> document_views = default_document_views();
  std::uint32_t document_view_count = 4;
  std::optional<std::array<float, 2>> document_canvas_size;
  bool document_color = false;
  bool document_show_schedule = true;  // the window's document canvas showed the stone table
  FileImageSettings clone() const { return *this; }
};

struct ExportSettings {
  std::filesystem::path output;
  std::filesystem::path resource_root;
  std::optional<std::filesystem::path> material_directory;
  std::array<bool, kExportFormatCount> formats{true, true, false, false, false, false};
  std::array<bool, kExportViewCount> image_views{false, false, false, false, false, false, true};
  std::optional<ImageViewChoice> bmp_preview;
  std::vector<FileImageSettings> file_images;
  std::array<bool, kExportViewCount> pdf_views{true, false, false, true, true, false, true};
  std::uint32_t width = 4000;
  std::uint32_t height = 3000;
  std::uint32_t anti_alias = 2;
  double tolerance = 0.005;
  Precision precision = Precision::Saved;
  MeshMode mesh_mode = MeshMode::Evaluated;
  MeshMode stl_mesh_mode = MeshMode::Native;
  CsgStrategy csg_strategy = CsgStrategy::Baseline;
  std::uint64_t csg_workers = 1;
  bool csg_adaptive = true;
  ThreeDmGeometry three_dm_geometry = ThreeDmGeometry::Mesh;
  bool goz_split = false;
  std::optional<double> compact_mm;
  std::optional<std::filesystem::path> text_marks;
  std::array<std::uint8_t, 3> background{245, 245, 245};
  bool pdf_a3 = false;
  bool pdf_wire = true;
  bool pdf_include_material_list = false;
  std::uint32_t pdf_dpi = 600;

  bool has(ExportFormat f) const { return formats[static_cast<std::size_t>(f)]; }
  ExportSettings clone() const { return *this; }
  // The checks that open every run, in order; normalises the strategy first (grouped-frontier
  // with adaptive scheduling runs as grouped), so call it on the run's own copy.
  std::optional<std::string> validate(std::size_t input_count);
};

// Defaults: output <exe folder>/output, resources in the exe folder, csg_workers the current
// CPU worker limit. `executable_folder` is the program's own folder.
ExportSettings default_export_settings(const std::filesystem::path& executable_folder);

// The window's check of its current options: anti-aliasing, image size, PDF size.
std::optional<std::string> export_settings_problem(const ExportSettings& settings);

// Seven flags, or "图像当前预览视图无效".
std::optional<std::array<bool, kExportViewCount>> effective_image_views(
    const ExportSettings& settings, std::string* problem);

std::pair<std::uint32_t, std::uint32_t> pdf_page_pixels(const ExportSettings& settings);
std::uint32_t pdf_effective_anti_alias(const ExportSettings& settings);

}  // namespace ov::exporter
