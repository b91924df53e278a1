// The annotation records a user places in the preview viewports of a document: text and table
// annotations with their optional style. They travel with the document into exported views;
// every list, text and table is owned by its annotation, so copies are deep.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::views {

// An 8-bit red, green, blue colour.
using Rgb = std::array<std::uint8_t, 3>;

// The grid of a table annotation. A row may hold fewer or more cells than there are headers.
struct AnnotationTable {
  std::string title;
  std::optional<Rgb> text_color;     // absent: the default colour
  std::vector<std::string> headers;  // their number is the column count
  std::vector<std::vector<std::string>> rows;

  friend bool operator==(const AnnotationTable&, const AnnotationTable&) = default;
};

// How a text annotation is drawn.
struct TextStyle {
  static constexpr const char* kDefaultFont = "default";  // the window's proportional font

  std::string font = kDefaultFont;
  std::optional<Rgb> color = Rgb{255, 255, 255};
  float width_percent = 100.0f;
  float height_percent = 100.0f;
  float tracking_em = 0.0f;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// One placed annotation; a document's list is in drawing order (later entries on top).
struct TextAnnotation {
  std::string text;  // may hold several lines; empty for a table placed from the table editor
  std::optional<AnnotationTable> table;  // present exactly for a table annotation
  std::optional<TextStyle> style;        // absent: the default style; tables have none
  std::uint64_t slot = 0;                // viewport slot 0..3
  std::uint64_t view_index = 0;          // export view row 0..6 shown when it was placed
  float x = 0.0f;                        // top-left corner, fractions of the viewport
  float y = 0.0f;
  float size = 0.05f;  // text height as a fraction of the viewport's height

  friend bool operator==(const TextAnnotation&, const TextAnnotation&) = default;
};

// A document's list takes a new annotation only while it holds fewer than this many.
inline constexpr std::size_t kMaxAnnotationsPerList = 10'000;

// Deep copy of a table (title, colour, headers, rows).
inline AnnotationTable clone_annotation_table(const AnnotationTable& table) { return table; }

// True when title, text colour, headers and rows are all equal.
inline bool annotation_table_eq(const AnnotationTable& a, const AnnotationTable& b) {
  return a == b;
}

}  // namespace ov::views
