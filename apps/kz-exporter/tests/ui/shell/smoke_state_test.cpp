/*
 * Checks the JSON that smoke runs report: the small value builders first, then the whole window
 * state, and last the switch, progress and result records. The larger tests build an app through
 * World, set its fields directly or store rectangles in a local UiMemory, and compare compact text
 * or parsed values. Text shows key order and number spelling, while parsing gives access to single
 * fields. Rectangles of buttons, panels and colour tables are looked up in that memory by id, so a
 * fresh one yields nulls.
 */
#include "kz-exporter/ui/shell/smoke_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

TEST(SmokeJsonBuilders, Values) {
  EXPECT_EQ(compact_json(texture_paths_to_json({})), "[null,null,null,null]");
  EXPECT_EQ(compact_json(texture_paths_to_json({std::nullopt, "a", std::nullopt, "b"})),
            R"([null,"a",null,"b"])");
  // The largest 32-bit value must stay unsigned; going through a signed 32-bit number would print
  // it as -1.
  EXPECT_EQ(compact_json(json_u32_pair(4294967295u, 0)), "[4294967295,0]");
  // An absent list and an empty one stay distinct: null for no value, [] for a list without
  // rectangles.
  EXPECT_EQ(compact_json(rects_to_json(std::nullopt)), "null");
  EXPECT_EQ(compact_json(rects_to_json(std::vector<ScreenRect>{})), "[]");
  // Single-precision numbers are their exact doubles; non-finite ones null.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(compact_json(rects_to_json(std::vector{ScreenRect{0.1f, 2, nan, inf}})),
            "[[0.10000000149011612,2.0,null,null]]");
  EXPECT_EQ(compact_json(text_pair_to_json(std::nullopt)), "null");
  EXPECT_EQ(compact_json(text_pair_to_json(std::array<std::string, 2>{"GPU", "llvmpipe"})),
            R"(["GPU","llvmpipe"])");
  EXPECT_EQ(compact_json(color_presets_to_json(adjustment_tools::kAnnotationColors)),
            R"([[[255,255,255],"白色"],[[0,0,0],"黑色"],[[128,128,128],"灰色"],)"
            R"([[255,170,20],"金黄"],[[40,140,235],"蓝色"]])");
  EXPECT_EQ(compact_json(color_presets_to_json(adjustment_tools::kBackgroundColors)),
            R"([[[255,255,255],"白色"],[[0,0,0],"黑色"],[[128,128,128],"灰色"],)"
            R"([[225,228,232],"浅灰"],[[24,30,40],"深蓝灰"]])");
}

// The keys of every object, at every depth, as the compact text writes them: in byte order.
void expect_byte_order(const std::string& text) {
  const Json value = Json::parse(text);
  // Walks the tree with an explicit stack of pointers into value, which must stay alive and
  // unchanged until the loop ends.
  std::vector<const Json*> stack{&value};
  while (!stack.empty()) {
    const Json* v = stack.back();
    stack.pop_back();
    if (v->is_object()) {
      std::string last;
      // A flag, not an empty last, marks the first key: "" is itself a valid key and would fail
      // the strict comparison with an empty last.
      bool first = true;
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!first) {
          EXPECT_LT(last, it.key());
        }
        last = it.key();
        first = false;
        stack.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (const auto& e : *v) stack.push_back(&e);
    }
  }
}

TEST(SmokeState, WindowStateWithoutADocument) {
  World world;
  auto app = world.make({"--ui-smoke"});
  UiMemory memory;
  const std::string text = compact_json(smoke::preview_state_json(*app, memory, false));
  expect_byte_order(text);
  // active_annotations would sort ahead of adjustment_colors ('c' before 'd'), so this start also
  // shows that the key is absent without a document.
  EXPECT_TRUE(text.starts_with(R"({"adjustment_colors":)")) << text;
  EXPECT_TRUE(text.ends_with(R"("zoom":1.0})")) << text;
  const Json state = Json::parse(text);
  EXPECT_FALSE(state.contains("active_annotations"));
  EXPECT_TRUE(state.at("drop_home_visible").get<bool>());
  EXPECT_EQ(state.at("validation_kind"), "application-smoke-actions");
  // at() throws for a missing key, so comparing with nullptr proves that the key is present and
  // holds null, unlike active_annotations, which is left out.
  EXPECT_EQ(state.at("document_cells"), nullptr);
  EXPECT_EQ(state.at("adjustment_tools").at("panel"), nullptr);
  EXPECT_EQ(state.at("adjustment_colors").at("rects"), nullptr);
  EXPECT_EQ(state.at("bottom_buttons"), nullptr);
  EXPECT_EQ(state.at("document_views"), Json::parse(R"(["front","right","top","3d"])"));
  EXPECT_EQ(state.at("document_view_errors"), Json::parse("[null,null,null,null]"));
  EXPECT_EQ(state.at("shortcuts").at("front"), "F");
  EXPECT_EQ(state.at("shortcuts").at("alternate"), "Ctrl+H");
  EXPECT_EQ(state.at("stl_mesh_mode"), "native");
  EXPECT_EQ(state.at("goz_mesh_mode"), "evaluated");
  EXPECT_EQ(state.at("cpu_pool").at("configured"), 3);
}

TEST(SmokeState, WindowStateOfACurrentDocument) {
  World world;
  const auto a = world.model("a.jcd");
  auto app = world.make({"--ui-smoke", a.string()});
  // With this flag set the alternate list counts as the active one: "alt" appears below under
  // active_annotations while original_annotations stays empty.
  app->alternate_hidden = true;
  app->store_document_view_state();
  views::TextAnnotation alt;
  alt.text = "alt";
  app->files[0].alternate_annotations.push_back(alt);
  app->viewport_rects_valid = true;
  // The area and the first viewport get different sizes so that document_cells shows which comes
  // first: its entry 0 is the 100 × 50 area, not the 50 × 25 viewport.
  app->preview_area_rect = std::array{0.0f, 0.0f, 100.0f, 50.0f};
  app->viewport_rects[0] = {0, 0, 50, 25};
  app->document_camera.zoom = std::numeric_limits<float>::infinity();
  app->preview_renderer = std::array<std::string, 2>{"CPU", "当前图形适配器为软件设备"};
  UiMemory memory;
  // The ids are rebuilt from the same strings the state looks up; under another name the record
  // would count as absent and come out as null.
  memory.store(ui_id("bottom-button-rects"), RectList{{ScreenRect{1, 2, 3, 4}}});
  memory.store(ui_id("adjustment-panel-rect"), ScreenRect{5, 6, 7, 8});
  // The quick colour tables have ids derived from one base. "table" fills the second of four
  // slots, hence [null, [[0,0,1,1]], null, null] below.
  memory.store(derived_id(ui_id("adjustment-quick-colors"), "table"),
               RectList{{ScreenRect{0, 0, 1, 1}}});

  // The last argument comes out as popup_open under adjustment_colors.
  const std::string text = compact_json(smoke::preview_state_json(*app, memory, true));
  expect_byte_order(text);
  EXPECT_TRUE(text.starts_with(R"({"active_annotations":[{)")) << text;
  EXPECT_TRUE(text.ends_with(R"("zoom":null})")) << text;
  const Json state = Json::parse(text);
  EXPECT_EQ(state.at("active_annotations").at(0).at("text"), "alt");
  EXPECT_EQ(state.at("original_annotations").size(), 0u);
  EXPECT_EQ(state.at("document_cells").size(), 5u);
  EXPECT_EQ(state.at("document_cells").at(0), Json::parse("[0.0,0.0,100.0,50.0]"));
  EXPECT_EQ(state.at("bottom_buttons"), Json::parse("[[1.0,2.0,3.0,4.0]]"));
  EXPECT_EQ(state.at("adjustment_tools").at("panel"), Json::parse("[5.0,6.0,7.0,8.0]"));
  EXPECT_EQ(state.at("adjustment_colors").at("popup_open"), true);
  EXPECT_EQ(state.at("quick_colors").at("rects"),
            Json::parse("[null,[[0.0,0.0,1.0,1.0]],null,null]"));
  EXPECT_EQ(state.at("preview_renderer"), Json::parse(R"(["CPU","当前图形适配器为软件设备"])"));
  EXPECT_EQ(state.at("current_file"), 0);
  EXPECT_EQ(state.at("loaded_files").at(0), app->files[0].path.string());
  EXPECT_FALSE(state.at("drop_home_visible").get<bool>());
}

TEST(SmokeState, SwitchRecordAndExportFiles) {
  World world;
  const auto a = world.model("a.jcd");
  auto app = world.make({"--ui-smoke", a.string()});
  app->render_error = "渲染失败";
  // The second argument becomes the key and the third its value; Json(0) is an integer, so it
  // prints without a decimal point.
  EXPECT_EQ(compact_json(smoke::switch_record(*app, "file", Json(0))),
            R"({"error":"渲染失败","file":0,"gpu_state":null,"renderer":null})");

  // Before any export the counts are 0, and the directory, elapsed time and progress are null
  // instead of being left out.
  EXPECT_EQ(compact_json(smoke::export_progress_json(*app, std::nullopt)),
            R"({"actual_export":true,"completed":0,"directory":null,"elapsed_seconds":null,)"
            R"("progress":null,"stage":"就绪","total":0})");

  // Initialised by position: errors, expected 2, completed 1, stopped. The JSON orders them by key
  // instead, so completed comes first.
  app->files[0].export_state = FileExportState{{"STL 失败"}, 2, 1, true};
  app->smoke_progress_heights = {12.5f, 0.1f};
  FileResult stl;
  stl.source = a;
  stl.format = "STL";
  stl.status = "成功";
  app->export_results.push_back(stl);
  // A path that is not UTF-8 is written with U+FFFD.
  app->export_report_path = std::filesystem::path("/tmp/\xff.json");
  const Json result = smoke::export_result_json(*app);
  expect_byte_order(compact_json(result));
  EXPECT_EQ(result.at("captured"), false);
  // The byte 0xFF never occurs in valid UTF-8. It alone is replaced, by the three bytes EF BF BD,
  // and the rest of the path is kept.
  EXPECT_EQ(result.at("export"), "/tmp/\xEF\xBF\xBD.json");
  EXPECT_EQ(result.at("file_export_states").at(0).at("state"),
            Json::parse(R"({"completed":1,"errors":["STL 失败"],"expected":2,"stopped":true})"));
  EXPECT_EQ(compact_json(result.at("progress_heights")), "[12.5,0.10000000149011612]");
  EXPECT_EQ(result.at("results").size(), 1u);
}

}  // namespace
}  // namespace ov::exporter
