/*
 * Checks the panel geometry, the view picker and the view icons by comparing results with
 * hand-worked numbers. The layout cases call functions on plain rectangles: first the split of an
 * area into slots, then where an old image is drawn, the pixel size of a preview, and the overlays
 * placed in the band the menus leave free. The picker and icon cases need an app built from World,
 * and look at what comes out of it: the preview requests it sent and the textures it registered
 * through a callback.
 */
#include "kz-exporter/ui/panels/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ui/app_world.hpp"
#include "kz-exporter/ui/panels/document_view_picker.hpp"
#include "kz-exporter/ui/panels/view_icons.hpp"

namespace ov::exporter {
namespace {

// The origin is not zero, so a split that forgets to add it fails. The area is 400 x 300 and
// divides at x = 100 + 200 = 300 and y = 50 + 150 = 200.
const ScreenRect kArea{100, 50, 500, 350};

TEST(ViewportLayout, SlotRectanglesByViewCount) {
  const ScreenRect empty = ScreenRect::empty();
  const ScreenRect top_left{100, 50, 300, 200}, top_right{300, 50, 500, 200};
  const ScreenRect bottom_left{100, 200, 300, 350}, bottom_right{300, 200, 500, 350};
  struct Case {
    std::uint64_t count;
    std::array<ScreenRect, 4> slots;
  };
  const Case cases[] = {
      {1, {kArea, empty, empty, empty}},
      {2, {ScreenRect{100, 50, 300, 350}, ScreenRect{300, 50, 500, 350}, empty, empty}},
      {3, {top_left, top_right, bottom_left, empty}},
      {4, {top_left, top_right, bottom_left, bottom_right}},
      {9, {top_left, top_right, bottom_left, bottom_right}},  // never past four slots
  };
  // Four rectangles come back for each count, with the unused ones empty. Two views share the
  // width at full height; the split into rows starts at three.
  for (const Case& c : cases) {
    const auto slots = layout::slot_rects(kArea, c.count);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(slots[i], c.slots[i]) << c.count << " slot " << i;
    }
  }
  EXPECT_EQ(layout::drawn_slots(3), 3u);
  EXPECT_EQ(layout::drawn_slots(7), 4u);
}

TEST(ViewportLayout, StaleImagesAreReprojectedOnlyForTheirOwnView) {
  const ScreenRect slot{0, 0, 200, 100};
  views::ViewCamera rendered;
  views::ViewCamera zoomed = rendered;
  // The cursor is at the slot's centre (100, 50), so a factor of 2 turns the half sizes 100 and 50
  // into 200 and 100, giving x from -100 to 300 and y from -50 to 150. The result may reach
  // outside the slot.
  ASSERT_TRUE(zoomed.zoom_at(0.5f, 0.5f, 2.0f));
  // Zoomed in about the centre: the old image doubles about the slot's centre.
  const ScreenRect moved = layout::slot_image_rect(slot, 3, 3, zoomed, rendered);
  EXPECT_NEAR(moved.min_x, -100, 1e-3);
  EXPECT_NEAR(moved.min_y, -50, 1e-3);
  EXPECT_NEAR(moved.max_x, 300, 1e-3);
  EXPECT_NEAR(moved.max_y, 150, 1e-3);
  // An image of another view is drawn at full size.
  EXPECT_EQ(layout::slot_image_rect(slot, 3, 4, zoomed, rendered), slot);
  // Cameras that differ in orientation have no reprojection: full size in a slot, nothing in
  // the document view.
  views::ViewCamera turned = rendered;
  ASSERT_TRUE(turned.orbit(views::StandardView::Front, 1, 0.5f));
  // Both view numbers are 0 here, so the full-size result comes from the differing orientation and
  // not from a view mismatch.
  EXPECT_EQ(layout::slot_image_rect(slot, 0, 0, turned, rendered), slot);
  EXPECT_FALSE(layout::reprojected_image_rect(slot, turned, rendered));
  EXPECT_EQ(layout::reprojected_image_rect(slot, rendered, rendered), slot);
}

TEST(ViewportLayout, PreviewPixelSize) {
  const ScreenRect panel{0, 0, 1000, 600};
  // With the flag off the whole panel counts as the first viewport, even with four views.
  EXPECT_EQ(layout::first_viewport(panel, false, 4), panel);
  EXPECT_EQ(layout::first_viewport(panel, true, 1), panel);
  EXPECT_EQ(layout::first_viewport(panel, true, 2), (ScreenRect{0, 0, 500, 600}));
  EXPECT_EQ(layout::first_viewport(panel, true, 4), (ScreenRect{0, 0, 500, 300}));
  EXPECT_EQ(layout::preview_pixel_size(panel, 1.0f), (std::array<std::uint32_t, 2>{1000, 600}));
  // The scale multiplies the panel size. At 8 that would be 8000 x 4800; the tighter limit, 3200 /
  // 8000 = 0.4, applies to both sides and gives 3200 x 1920.
  EXPECT_EQ(layout::preview_pixel_size(panel, 2.0f), (std::array<std::uint32_t, 2>{2000, 1200}));
  // Capped at 3200 x 2400 per viewport, keeping the aspect.
  EXPECT_EQ(layout::preview_pixel_size(panel, 8.0f), (std::array<std::uint32_t, 2>{3200, 1920}));
  EXPECT_EQ(layout::preview_pixel_size(ScreenRect{0, 0, 100.5f, 10}, 1.0f),
            (std::array<std::uint32_t, 2>{101, 10}));
  // Zero, negative and NaN sizes give 1 x 1; a NaN scale is passed over.
  EXPECT_EQ(layout::preview_pixel_size(ScreenRect{0, 0, 0, -5}, 1.0f),
            (std::array<std::uint32_t, 2>{1, 1}));
  // A NaN scale yields the largest size that fits the cap, not the size at scale 1.
  EXPECT_EQ(layout::preview_pixel_size(panel, std::nanf("")),
            (std::array<std::uint32_t, 2>{3200, 1920}));
}

TEST(CentralPanelOverlays, StripAndProgressPlacement) {
  const ScreenRect panel{0, 0, 800, 600};
  auto band = layout::overlay_band(panel, {});
  EXPECT_EQ(band.left, 12);
  // 800 less a margin of 12 on each side.
  EXPECT_EQ(band.available, 776);
  auto strip = layout::view_strip_placement(panel, band);
  EXPECT_EQ(strip.icon_size, 36);
  EXPECT_EQ(strip.width, 328);
  EXPECT_EQ(strip.x, 12 + (776 - 328) / 2.0f);
  EXPECT_EQ(strip.y, 516);
  // A floating menu reaching right pushes the overlays right.
  const std::vector<ScreenRect> menus{ScreenRect{8, 100, 268, 500}, ScreenRect{0, 0, 100, 10}};
  band = layout::overlay_band(panel, menus);
  // The menu ending at 268 plus a gap of 8 gives 276, which leaves 800 - 276 - 12 = 512. The
  // second menu ends at 100 and changes nothing.
  EXPECT_EQ(band.left, 276);
  // The middle case, 268, lies halfway between the bounds 204 and 332, and its icon size 28
  // halfway between 20 and 36.
  EXPECT_EQ(band.available, 512);
  // Icon sizes at the bounds: A <= 204 gives 20, A >= 332 gives 36.
  for (const auto& [available, icon] : {std::pair{204.0f, 20.0f},
                                        {100.0f, 20.0f},
                                        {332.0f, 36.0f},
                                        {1000.0f, 36.0f},
                                        {268.0f, 28.0f}}) {
    EXPECT_EQ(layout::view_strip_placement(panel, {0, available}).icon_size, icon) << available;
  }
  // With A < W the strip is centred on the panel, but never left of it.
  strip = layout::view_strip_placement(panel, {700, 88});
  EXPECT_EQ(strip.x, 400 - strip.width / 2);
  strip = layout::view_strip_placement(ScreenRect{0, 0, 100, 600}, {90, 0});
  // Centring a strip wider than this 100-point panel would give a negative x, so it is held at the
  // panel's left edge.
  EXPECT_EQ(strip.x, 0);
  const auto progress = layout::export_progress_placement(panel, {12, 776});
  EXPECT_EQ(progress.width, 340);
  EXPECT_EQ(progress.x, 12 + (776 - 340) / 2.0f);
  EXPECT_EQ(progress.y, 12);
  // The width stays at 180 even when only 50 points are free; with ample room it stops at 340.
  EXPECT_EQ(layout::export_progress_placement(panel, {12, 50}).width, 180);
  // Over the viewport slots it sits below the top slots' view pickers (6 + 28 points deep).
  EXPECT_EQ(layout::export_progress_placement(panel, {12, 776}, true).y, 42);
  // The flag moves the progress box down only, from 12 to 42, which is 6 + 28 plus a gap of 8.
  EXPECT_EQ(layout::export_progress_placement(panel, {12, 776}, true).x, progress.x);
}

TEST(DocumentViewPicker, ChoosingAViewResetsTheSlotAndRequestsOnePreview) {
  World world;
  auto app = world.make({world.model("ring.jcd").string()});
  (void)world.requests();
  app->document_page = true;
  app->viewport_count = 4;
  // Moves the camera off its default, otherwise the reset checked below would pass without any
  // reset.
  ASSERT_TRUE(app->viewport_cameras[2].zoom_at(0.2f, 0.3f, 3.0f));
  const std::uint64_t shown = app->viewport_views[2];
  EXPECT_FALSE(layout::apply_picked_view(*app, 2, shown));
  // Views run from 0 to 6, so 7 is refused just like the view already shown, and neither may send
  // a request.
  EXPECT_FALSE(layout::apply_picked_view(*app, 2, 7));
  EXPECT_TRUE(world.requests().empty());
  // The modulo keeps the index valid and different from the shown one: 6 wraps to 0.
  const std::uint64_t other = (shown + 1) % 7;
  EXPECT_TRUE(layout::apply_picked_view(*app, 2, other));
  EXPECT_EQ(app->viewport_views[2], other);
  EXPECT_EQ(app->viewport_cameras[2], views::ViewCamera{});
  EXPECT_EQ(world.requests().size(), 1u);

  std::uint64_t selected = 6;
  EXPECT_EQ(document_view_picker::label_of(selected), "立体");
  EXPECT_FALSE(document_view_picker::choose(selected, 6));
  EXPECT_TRUE(document_view_picker::choose(selected, 4));
  EXPECT_EQ(document_view_picker::label_of(selected), "俯视");
  // An unknown index falls back to the label of view 6.
  EXPECT_EQ(document_view_picker::label_of(99), "立体");
}

TEST(ViewIcons, SixteenNamedPicturesOfFortyEightPixels) {
  World world;
  // Declared before the app because the callback holds a reference to it.
  std::vector<std::pair<std::string, std::array<std::uint32_t, 2>>> registered;
  AppContext context = world.context();
  context.register_texture = [&](std::string_view name, std::array<std::uint32_t, 2> size,
                                 std::vector<std::uint8_t> pixels) {
    EXPECT_EQ(pixels.size(), 48u * 48u * 4u);
    registered.emplace_back(std::string(name), size);
    // The id is the count after adding, so ids start at 1 and entry i has id i + 1.
    return static_cast<TextureId>(registered.size());
  };
  ExporterApp app(std::move(context), {});
  // Other textures may follow, but the icons must come first. Stopping here also keeps the loop
  // below within bounds.
  ASSERT_GE(registered.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    const std::string variant = i < 8 ? "light" : "dark";
    EXPECT_EQ(registered[i].first, "kz-preview-view-" + variant + "-" + std::to_string(i % 8));
    EXPECT_EQ(registered[i].second, (std::array<std::uint32_t, 2>{48, 48}));
    // Entry 11, for example, is "dark" picture 3, stored at [1][3] with id 12.
    EXPECT_EQ(app.view_icons[i / 8][i % 8], i + 1);
  }
}

TEST(ViewIcons, PicturesUseTheVariantColoursOnATransparentGround) {
  for (const auto& colours : {view_icons::kLight, view_icons::kDark}) {
    const auto icons = view_icons::icon_pixels(colours);
    for (std::size_t i = 0; i < icons.size(); ++i) {
      const auto& px = icons[i];
      ASSERT_EQ(px.size(), 9216u);
      EXPECT_EQ(px[3], 0) << i;  // corner pixel transparent
      // Looks for one fully opaque pixel of exactly this colour; pixels with partial alpha do not
      // count.
      const auto has_opaque = [&](const std::array<std::uint8_t, 3>& rgb) {
        for (std::size_t p = 0; p < px.size(); p += 4) {
          if (px[p + 3] == 255 && px[p] == rgb[0] && px[p + 1] == rgb[1] && px[p + 2] == rgb[2])
            return true;
        }
        return false;
      };
      EXPECT_TRUE(has_opaque(colours.accent)) << i;
      EXPECT_TRUE(has_opaque(colours.outline)) << i;
      EXPECT_TRUE(has_opaque(colours.face)) << i;
    }
    // Each view has its own picture.
    for (std::size_t a = 0; a < icons.size(); ++a) {
      // Starting at a + 1 compares each pair once and never a picture with itself.
      for (std::size_t b = a + 1; b < icons.size(); ++b) EXPECT_NE(icons[a], icons[b]);
    }
  }
}

}  // namespace
}  // namespace ov::exporter
