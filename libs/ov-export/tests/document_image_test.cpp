// The document image (layout, the composite shared by BMP and JPG), the PDF drawing through the
// document export, the tiled page render and the export script's refusals. The script runs for
// real from helpers/ beside the test program.
#include "ov-export/document/document_image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <mutex>

#include "document_run.hpp"
#include "exporter_test_support.hpp"
#include "ov-export/document/annotation_projection.hpp"
#include "ov-export/job/export_session.hpp"
#include "ov-export/job/helper_invocations.hpp"
#include "ov-export/document/pdf_drawing.hpp"
#include "ov-export/document/view_image_renderer.hpp"
#include "ov-views/image_encoding.hpp"
#include "ov-core/hash.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

using testing::DocumentRun;

// Each expected value follows from the numbers passed in, with no document loaded. The canvas
// rectangle reads x, y, width, height. Without a canvas size it covers the whole picture and no
// interface scale is set.
TEST(DocumentImage, LayoutOfCellsAndCanvas) {
  const auto whole = document_image_layout(1200, 600, 4, std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->canvas_rect, (std::array<std::uint32_t, 4>{0, 0, 1200, 600}));
  EXPECT_FALSE(whole->ui_scale);
  EXPECT_EQ(whole->cells.size(), 4u);

  // A 400 x 100 canvas in a 1200 x 600 picture can grow by min(1200 / 400, 600 / 100) = 3, which
  // gives 1200 x 300. The 300 rows left over are split evenly, so the rectangle starts at row 150.
  const auto fitted = document_image_layout(1200, 600, 1, std::array<float, 2>{400, 100});
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->canvas_rect, (std::array<std::uint32_t, 4>{0, 150, 1200, 300}));
  EXPECT_EQ(fitted->ui_scale, 3.0f);

  // Odd sizes must not lose a pixel. 241 splits into 120 + 121 and 121 into 60 + 61, the later
  // column and row taking the extra one. Cells run along the top row first, then the bottom row.
  // Two views sit side by side at full height.
  const auto odd = document_image_layout(241, 121, 4, std::nullopt);
  ASSERT_TRUE(odd);
  using Cells = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(odd->cells, (Cells{{120, 60}, {121, 60}, {120, 61}, {121, 61}}));
  EXPECT_EQ(document_image_layout(241, 120, 2, std::nullopt)->cells,
            (Cells{{120, 120}, {121, 120}}));
  // A canvas size that is not positive and finite is ignored.
  EXPECT_FALSE(document_image_layout(240, 120, 1, std::array<float, 2>{0, 5})->ui_scale);

  // Each refusal is compared as a whole sentence, so rewording a message in the layout code breaks
  // this test.
  EXPECT_EQ(document_image_layout(240, 120, 3, std::nullopt).error(), "文档视口数量无效");
  EXPECT_EQ(document_image_layout(239, 120, 1, std::nullopt).error(),
            "文档图片过小，请将宽度设为至少 240、高度至少 120 像素");
  // Fitting 1000 x 1 into a width of 240 scales it by 0.24, which leaves less than one pixel of
  // height. That is refused, while the unusable canvas size above is merely ignored.
  EXPECT_EQ(document_image_layout(240, 120, 4, std::array<float, 2>{1000, 1}).error(),
            "输出图片尺寸不足以保留当前视口比例");
}

// Counts from the start of the file. An offset beyond the end throws, and a range running past the
// end comes back shorter than asked.
std::string bytes_at(const fs::path& path, std::size_t offset, std::size_t count) {
  return testing::read_all(path).substr(offset, count);
}

// One run carries state from step to step: a build that fails, the BMP that fills the composite,
// then the JPG that reuses it. The order of the exports is therefore part of the test.
TEST(DocumentImage, BmpAndJpgShareOneCompositeAndAFailedBuildIsRetried) {
  DocumentRun d;
  ASSERT_TRUE(d.loaded) << d.loaded.error();
  d.file_image.emplace();
  d.file_image->document_views[0]->view_index = 7;
  EXPECT_EQ(d.export_format(ExportFormat::Bmp).error(), "文档视口方向无效");
  // A failed build must leave the composite empty. If the failure were kept, the BMP export below
  // would still fail after the view index is put right.
  EXPECT_FALSE(d.composite);

  d.file_image->document_views[0]->view_index = 0;
  views::TextAnnotation note;
  note.text = "<b>注</b>";  // markup stays text
  d.file_image->text_annotations.push_back(note);
  const auto bmp = d.export_format(ExportFormat::Bmp);
  ASSERT_TRUE(bmp) << bmp.error();
  ASSERT_EQ(*bmp, std::vector<fs::path>{d.run / "0001-ring.bmp"});
  ASSERT_TRUE(d.composite);
  const std::string file = testing::read_all(d.run / "0001-ring.bmp");
  // The two BMP headers take 14 + 40 = 54 bytes. A row is 240 x 3 = 720 bytes, already a multiple
  // of four, so no padding enters the sum.
  ASSERT_EQ(file.size(), 54u + 240 * 120 * 3);
  EXPECT_EQ(file.substr(0, 2), "BM");
  // Width and height are little-endian 32-bit values at offsets 18 and 22. The explicit length of
  // 8 is needed because the literal holds zero bytes, which would otherwise end the string early.
  EXPECT_EQ(file.substr(18, 8), std::string("\xF0\0\0\0\x78\0\0\0", 8));  // 240 x 120
  // Offset 28 holds the bits per pixel, here three bytes of colour and no alpha.
  EXPECT_EQ(file[28], 24);
  const Json script_input = parse_json(testing::read_all(d.work / "document-image.json")).value();
  EXPECT_EQ(script_input["views"].size(), 4u);
  EXPECT_EQ(script_input["views"][0]["annotations"][0]["text"], "<b>注</b>");
  EXPECT_EQ(script_input["canvas_rect"], Json::array({0, 0, 240, 120}));

  // The JPG converts the same composite: the views are not rendered again.
  fs::remove(d.work / "document-view-0.bmp");
  const auto jpg = d.export_format(ExportFormat::Jpg);
  ASSERT_TRUE(jpg) << jpg.error();
  // The view's picture was deleted before the JPG export, so a second rendering would show itself
  // by putting the file back.
  EXPECT_FALSE(fs::exists(d.work / "document-view-0.bmp"));
  const std::string jpeg = testing::read_all(d.run / "0001-ring.jpg");
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  // Baseline frame header: 240 x 120, three components each sampled 1 x 1 (4:4:4).
  const auto sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // After the two marker bytes come a two-byte length and one byte of precision, so the size
  // starts at offset 5. It is big-endian with the height first: 0x0078 = 120, then 0x00F0 = 240.
  EXPECT_EQ(jpeg.substr(sof + 5, 4), std::string("\0\x78\0\xF0", 4));
  // Component entries are three bytes long and begin at offset 10, with the sampling factors in
  // their second byte: offsets 11, 14 and 17. 0x11 means one horizontally and one vertically.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(jpeg[sof + 11 + 3 * c], 0x11) << c;
}

TEST(PdfDrawing, VectorAndImagePagesTheReportAndTheMaterialList) {
  DocumentRun d;
  ASSERT_TRUE(d.loaded) << d.loaded.error();
  // Landscape A4 is about 11.69 x 8.27 inches, and 40 dots per inch turns that into 467.7 x 330.7,
  // rounded to whole pixels. The low resolution keeps the one rendered page small.
  d.settings.pdf_dpi = 40;  // A4: 468 x 331 pixels
  d.settings.anti_alias = 3;
  const auto pdf = d.export_format(ExportFormat::Pdf);
  ASSERT_TRUE(pdf) << pdf.error();
  ASSERT_EQ(d.image_reports.size(), 1u);
  const Json& report = d.image_reports[0];
  EXPECT_EQ(report["material_list"], false);
  std::vector<std::string> kinds;
  // The report describes the pages without naming work files. The same views in pdf.json do carry
  // the paths, as read further down.
  for (const Json& v : report["views"]) {
    kinds.push_back(v["kind"]);
    EXPECT_FALSE(v.contains("path"));
    EXPECT_FALSE(v.contains("paths"));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"vector", "vector", "vector", "image"}));
  const Json& image = report["views"][3];
  EXPECT_EQ(image["width"], 468);
  EXPECT_EQ(image["height"], 331);
  EXPECT_EQ(image["effective_anti_alias"], 3);
  // 331 x 8192 / 468 = 5793.9, rounded to 5794. Vector pages use a fixed canvas width of 8192,
  // whatever the resolution.
  EXPECT_EQ(report["views"][0]["aspect"], Json::array({8192, 5794}));  // 331 x 8192 / 468
  EXPECT_GT(report["views"][0]["segments"].get<std::uint64_t>(), 100u);
  // The script draws each vector page from its operators file, made for this page size.
  const Json described = parse_json(testing::read_all(d.work / "pdf.json")).value();
  const Json& paths = described["views"][0]["paths"];
  EXPECT_EQ(paths["page"], Json::array({841.8897637795277, 595.2755905511812}));
  EXPECT_FALSE(described["views"][0].contains("path"));
  for (const auto& e : fs::directory_iterator(d.work)) {
    EXPECT_NE(e.path().extension(), ".jsonl") << "nothing reads a vector line file";
  }
  EXPECT_EQ(paths["filter"], "FlateDecode");
  const std::string deflated = testing::read_all(d.work / "pdf-vector-0.paths.zlib");
  // uncompress cannot grow its output, so the buffer must hold all operators at once: 64 MiB. The
  // length goes in as the capacity and comes back as the bytes written.
  std::string operators(64 << 20, '\0');
  uLongf inflated = operators.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(operators.data()), &inflated,
                       reinterpret_cast<const Bytef*>(deflated.data()), deflated.size()),
            Z_OK);
  // Without this cut the unused zero bytes would stay at the end and both checks below would fail.
  operators.resize(inflated);
  EXPECT_TRUE(operators.ends_with(" S\n"));
  // Only numbers and the move, line and stroke operators may occur, which is also the alphabet the
  // export script accepts in a vector stream.
  EXPECT_EQ(operators.find_first_not_of("0123456789.- \nmlS"), std::string::npos);
  const std::string drawing = testing::read_all(d.run / "0001-ring.pdf");
  EXPECT_TRUE(drawing.starts_with("%PDF-"));
  std::size_t pages = 0;
  // The newline in the search text keeps the page tree's "/Type /Pages" out of the count. Moving
  // on by one after a hit prevents finding the same page again.
  for (std::size_t at = 0; (at = drawing.find("/Type /Page\n", at)) != std::string::npos; ++at)
    ++pages;
  EXPECT_EQ(pages, 4u);

  // Asking for the list without a table is an error, not a drawing that silently lacks it. Once
  // the table is set, the same settings succeed.
  d.settings.pdf_include_material_list = true;
  EXPECT_EQ(d.export_format(ExportFormat::Pdf).error(), "未请求物料清单");
  d.schedule = schedule::StoneTable{{"形状", "尺寸", "数量", "重量"}, {{"圆形", "1.0", "2", "0.01"}}};
  ASSERT_TRUE(d.export_format(ExportFormat::Pdf));
  // Reports pile up over the exports of one run, so the newest is taken from the end.
  EXPECT_EQ(d.image_reports.back()["material_list"], true);
  const Json script_input = parse_json(testing::read_all(d.work / "pdf.json")).value();
  EXPECT_EQ(script_input["material_list"]["rows"][0][0], "圆形");
  EXPECT_EQ(script_input["title"], "ring");
}

TEST(PdfDrawing, PageKindsAndTiles) {
  EXPECT_EQ(pdf_page_kind(true, ExportView::Front, 19843, 14032), PdfPageKind::Vector);
  EXPECT_EQ(pdf_page_kind(true, ExportView::ThreeD, 19843, 14032), PdfPageKind::Tiles);
  EXPECT_EQ(pdf_page_kind(false, ExportView::Front, 7016, 4961), PdfPageKind::Image);
  // 8193 x 100 is far fewer pixels than the 7016 x 4961 page above, yet it is tiled: the length of
  // a side decides here, not the area.
  EXPECT_EQ(pdf_page_kind(false, ExportView::Front, 8193, 100), PdfPageKind::Tiles);
  // 14032 x 8192 / 19843 = 5792.98, rounded to 5793. The 40 dpi page gave 5794, since its pixel
  // size was itself rounded.
  EXPECT_EQ(pdf_vector_canvas_height(19843, 14032), 5793u);
  // The export script's PDF library gives landscape A4 and A3 these sizes.
  EXPECT_EQ(pdf_page_points(false), (std::pair{841.8897637795277, 595.2755905511812}));
  EXPECT_EQ(pdf_page_points(true), (std::pair{1190.5511811023623, 841.8897637795277}));

  DocumentRun d;
  ASSERT_TRUE(d.loaded) << d.loaded.error();
  Activity activity("立体");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bands;
  const auto tiled = render_pdf_view_tiles(
      **d.loaded, d.settings, views::StandardView::ThreeD, 300, 150, {"立体", d.cancel, activity},
      [&](std::uint32_t first, std::uint32_t end, std::span<std::uint8_t> band) {
        // The end row is exclusive and rows have no padding: a full band holds 64 x 300 x 3 =
        // 57600 bytes, the last one 22 x 300 x 3 = 19800.
        EXPECT_EQ(band.size(), std::size_t{end - first} * 300 * 3);
        bands.emplace_back(first, end);
        return std::expected<void, std::string>();
      });
  ASSERT_TRUE(tiled) << tiled.error();
  EXPECT_EQ(bands,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 64}, {64, 128}, {128, 150}}));
  // A flag of its own, cancelled before the call, leaves the run's flag clear for the empty
  // session below, which must fail for lack of a document and not for cancellation.
  core::CancelFlag stop;
  stop.cancel();
  EXPECT_EQ(render_pdf_view_tiles(**d.loaded, d.settings, views::StandardView::ThreeD, 300, 150,
                                  {"立体", stop, activity},
                                  [](std::uint32_t, std::uint32_t, std::span<std::uint8_t>) {
                                    return std::expected<void, std::string>();
                                  })
                .error(),
            "command: 图片输出已取消");
  EXPECT_EQ(render_pdf_view_tiles(session::Session{}, d.settings, views::StandardView::ThreeD, 300, 150,
                                  {"立体", d.cancel, activity},
                                  [](std::uint32_t, std::uint32_t, std::span<std::uint8_t>) {
                                    return std::expected<void, std::string>();
                                  })
                .error(),
            "没有文档");
}

TEST(ExportScript, RefusesBadInputsWithOneLine) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  const core::CancelFlag cancel;
  ScratchFolder elsewhere;
  const fs::path outside = elsewhere.write("view.bmp", "BM");
  // Everything but the views is fixed and valid, so a case fails only for the fault put into it.
  const auto script_input = [&](const std::string& views) {
    return "{\"background\":[1,2,3],\"canvas_rect\":[0,0,240,120],\"headers\":null,\"height\":120,"
           "\"rows\":null,\"show_material_list\":false,\"ui_scale\":null,\"view_count\":1,"
           "\"views\":" +
           views + ",\"width\":240}";
  };
  // The first path names a file that exists, so its refusal is about where it lies, not about a
  // missing file. The last case swaps the 14 characters of "view_count":1 for a count of 3.
  const std::pair<std::string, std::string> cases[] = {
      {script_input("[{\"annotations\":[],\"label\":\"正视\",\"path\":\"" + outside.string() + "\"}]"),
       "path outside the work folder"},
      {script_input("[{\"annotations\":[],\"label\":\"正视\",\"path\":\"../x.bmp\"}]"),
       "path outside the work folder"},
      {"{\"width\":", "JSON input is invalid"},
      {script_input("[]").replace(script_input("[]").find("\"view_count\":1"), 14, "\"view_count\":3"),
       "view_count is not 1, 2 or 4"},
  };
  for (const auto& [text, expected] : cases) {
    const fs::path input = scratch.write("document-image.json", text);
    // The helper returns the error text, or nothing on success, so a true result means a refusal
    // here and in the tests below.
    const auto failed =
        run_python_export_helper("document-image", input, f / "document-composite.bmp", cancel);
    ASSERT_TRUE(failed) << expected;
    EXPECT_NE(failed->find(expected), std::string::npos) << *failed;
    EXPECT_FALSE(fs::exists(f / "document-composite.bmp"));
  }
  // An output outside the work folder and an unknown mode are refused too.
  const fs::path input = scratch.write("document-image.json", script_input("[]"));
  EXPECT_TRUE(
      run_python_export_helper("document-image", input, elsewhere.path() / "x.bmp", cancel));
  EXPECT_TRUE(run_python_export_helper("zip", input, f / "x.zip", cancel));
  // An empty canvas is a valid composite of the background colour.
  EXPECT_FALSE(run_python_export_helper("document-image", input, f / "c.bmp", cancel));
  // The background is given as red 1, green 2, blue 3, and BMP stores blue first. Offset 54 is the
  // first pixel after the headers.
  EXPECT_EQ(bytes_at(f / "c.bmp", 54, 3), "\x03\x02\x01");
}

// The vector pages' streams are checked side by side, ahead of their pages; a refusal still
// names the first page at fault, as when each page checked its own stream.
TEST(ExportScript, VectorPagesAreRefusedInPageOrder) {
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  const core::CancelFlag cancel;
  // The buffer starts at zlib's worst-case size and is cut to the real length, so no stray bytes
  // follow the stream in the file.
  const auto deflated = [](const std::string& text) {
    std::string out(compressBound(text.size()), '\0');
    uLongf length = out.size();
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                        reinterpret_cast<const Bytef*>(text.data()), text.size(), 9),
              Z_OK);
    out.resize(length);
    return out;
  };
  const std::string good = deflated("10 10 m 20 20 l S\n");
  std::string damaged = deflated("10 10 m 20 20 l 30 10 l 40 20 l S\n");
  // Only one byte in the middle changes. The stream's header stays valid, so the damage shows only
  // when the data is inflated and checked.
  damaged[damaged.size() / 2] ^= 0x55;
  scratch.write("good.zlib", good);
  scratch.write("damaged.zlib", damaged);
  // This stream inflates without error. Only its text operators, BT and ET, make it unacceptable.
  scratch.write("foreign.zlib", deflated("10 10 m 20 20 l S\nBT ET\n"));
  // The page size is pasted in as raw JSON so that a case can give a wrong one. Doubled braces
  // come out of fmt as single ones.
  const auto view = [&](const std::string& file, const char* page) {
    return fmt::format(
        R"({{"annotations":[],"aspect":[8192,5794],"kind":"vector","label":"正视",)"
        R"("paths":{{"file":"{}","filter":"FlateDecode","page":{}}},"segments":1}})",
        (f / file).string(), page);
  };
  const char* a4 = "[841.8897637795277,595.2755905511812]";
  const auto script_input = [&](const std::string& views) {
    return R"({"a3":false,"background":[245,245,245],"dpi":40,"material_list":null,"title":"t",)"
           R"("views":[)" + views + "]}";
  };
  // The second and third cases have a fault on both pages and must report the first page's, even
  // if the second page's check finishes sooner. The other two show that a good first page does not
  // hide a fault on the second.
  const std::pair<std::string, std::string> cases[] = {
      {view("good.zlib", a4) + "," + view("damaged.zlib", a4), "vector paths are damaged"},
      {view("good.zlib", "[1,2]") + "," + view("damaged.zlib", a4),
       "vector paths: drawn for another page size"},
      {view("foreign.zlib", a4) + "," + view("damaged.zlib", a4),
       "vector paths hold more than path operators"},
      {view("good.zlib", a4) + "," + view("missing.zlib", a4), "No such file"},
  };
  for (const auto& [views, expected] : cases) {
    const fs::path input = scratch.write("pdf.json", script_input(views));
    const auto failed = run_python_export_helper("pdf", input, f / "drawing.pdf", cancel);
    ASSERT_TRUE(failed) << expected;
    EXPECT_NE(failed->find(expected), std::string::npos) << *failed;
    EXPECT_FALSE(fs::exists(f / "drawing.pdf"));
  }
  // Two pages may draw from the same stream file.
  const fs::path input =
      scratch.write("pdf.json", script_input(view("good.zlib", a4) + "," + view("good.zlib", a4)));
  EXPECT_FALSE(run_python_export_helper("pdf", input, f / "drawing.pdf", cancel));
  EXPECT_TRUE(testing::read_all(f / "drawing.pdf").starts_with("%PDF-"));
}

// The pixels of every image the PDF holds, in drawing order, as poppler's pdfimages decodes them
// (RGB, rows from the top); nothing when pdfimages is missing or fails.
std::optional<std::vector<std::string>> pdf_image_pixels(const fs::path& pdf,
                                                         const fs::path& folder) {
  const fs::path prefix = folder / "extracted";
  const std::string command =
      "pdfimages '" + pdf.string() + "' '" + prefix.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    // The folder also holds the tiles, the JSON input and the PDF, so only files with the
    // extraction prefix count.
    if (e.path().filename().string().starts_with("extracted-")) files.push_back(e.path());
  }
  // A directory is listed in no particular order. pdfimages numbers its files with leading zeros,
  // so sorting by name restores the drawing order.
  std::sort(files.begin(), files.end());
  std::vector<std::string> pixels;
  for (const fs::path& file : files) {
    const std::string ppm = testing::read_all(file);
    // "P6\n<w> <h>\n255\n" then the samples.
    std::size_t at = 0;
    // Each pass moves to just after the next newline. For "P6\n301 64\n255\n" the position goes 3,
    // 10, 14. It must stop after three, because a sample byte can equal a newline.
    for (int line = 0; line < 3; ++line) at = ppm.find('\n', at) + 1;
    pixels.push_back(ppm.substr(at));
  }
  return pixels;
}

TEST(ExportScript, TiledPagesHoldTheTilesPixelsAndRefuseADamagedTile) {
  // Checking for the tool first keeps a machine without it from reporting a failure. Past this
  // point, missing pixels are a real error.
  if (std::system("command -v pdfimages > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "poppler's pdfimages is not installed";
  }
  ScratchFolder scratch;
  const fs::path& f = scratch.path();
  const core::CancelFlag cancel;
  constexpr std::uint32_t kWidth = 301;
  // Bands of 64, 64 and 22 rows, the first two identical, of patterned pixels.
  const auto band = [&](std::uint32_t rows, std::uint32_t seed) {
    // The bytes depend only on the row count and the seed, so equal arguments give identical
    // bands.
    std::vector<std::uint8_t> bgr(std::size_t{rows} * kWidth * 3);
    for (std::size_t i = 0; i < bgr.size(); ++i) {
      bgr[i] = static_cast<std::uint8_t>(i % 7 == 0 ? (i * 31 + seed) >> 3 : 200 + seed);
    }
    return bgr;
  };
  const std::vector<std::vector<std::uint8_t>> bands = {band(64, 1), band(64, 1), band(22, 9)};
  std::string tiles;
  std::vector<std::string> expected;
  std::uint32_t y = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const auto rows = static_cast<std::uint32_t>(bands[i].size() / (kWidth * 3));
    auto png = views::encode_png(kWidth, rows, bands[i]);
    ASSERT_TRUE(png) << png.error();
    const fs::path file = scratch.write("tile-" + std::to_string(i) + ".png",
                                        std::string(png->begin(), png->end()));
    // Every tile carries its top row: 0, 64 and 128. After the loop y is 150, which becomes the
    // height of the page's view.
    tiles += (i ? "," : "") + fmt::format(R"({{"height":{},"path":"{}","width":{},"y":{}}})",
                                          rows, file.string(), kWidth, y);
    y += rows;
    std::string rgb(bands[i].begin(), bands[i].end());
    // The bands are blue first and pdfimages writes red first, so the expected copy has the outer
    // two bytes of each pixel swapped.
    for (std::size_t k = 0; k < rgb.size(); k += 3) std::swap(rgb[k], rgb[k + 2]);
    expected.push_back(rgb);
  }
  const std::string script_input = fmt::format(
      R"({{"a3":false,"background":[245,245,245],"dpi":600,"material_list":null,"title":"t",)"
      R"("views":[{{"annotations":[],"height":{},"kind":"tiles","label":"立体","tiles":[{}],)"
      R"("width":{}}}]}})",
      y, tiles, kWidth);
  const fs::path input = scratch.write("pdf.json", script_input);
  ASSERT_FALSE(run_python_export_helper("pdf", input, f / "drawing.pdf", cancel));
  const auto pixels = pdf_image_pixels(f / "drawing.pdf", f);
  ASSERT_TRUE(pixels);
  // The two identical bands are stored once and drawn twice.
  EXPECT_EQ(*pixels, (std::vector<std::string>{expected[0], expected[0], expected[2]}));

  // A tile whose pixel chunk was damaged is refused before any PDF is written.
  std::string damaged = testing::read_all(f / "tile-2.png");
  // Ten bytes from the chunk's name is six bytes into its data. The length and name stay readable,
  // but the data no longer matches the chunk's checksum.
  damaged[damaged.find("IDAT") + 10] ^= 0x20;
  testing::write_bytes(f / "tile-2.png", damaged);
  // The PDF from the successful run has to go, or the last check would find it and fail.
  fs::remove(f / "drawing.pdf");
  const auto failed = run_python_export_helper("pdf", input, f / "drawing.pdf", cancel);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find("PNG picture chunk is damaged"), std::string::npos) << *failed;
  EXPECT_FALSE(fs::exists(f / "drawing.pdf"));
}

}  // namespace
}  // namespace ov::exporter
