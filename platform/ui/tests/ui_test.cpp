#include "platform/ui/ui.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "platform/ui/render.h"
#include "tests/support/temp_dir.h"

// Fontconfig keeps its caches for the life of the process; the leak checker
// of the sanitizer build would report them once a test draws text.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using namespace zv::ui;

std::shared_ptr<View> constrained(const std::string& name) {
    auto v = std::make_shared<View>();
    v->name = name;
    v->uses_constraints = true;
    return v;
}

TEST(Layout, EqualitiesPlaceViewsAndContentSizesFillTheRest) {
    View root;
    root.frame = {0, 0, 400, 300};
    auto panel = constrained("panel");
    auto label = std::make_shared<Label>();
    label->name = "label";
    label->uses_constraints = true;
    label->text = "abcdefghij";  // 10 characters of 5 points at font 10
    label->font = {10};
    label->lines = 0;
    root.add_subview(panel);
    panel->add_subview(label);
    activate({equal(panel->anchor(Attr::leading), root.anchor(Attr::leading), 12),
              equal(panel->anchor(Attr::trailing), root.anchor(Attr::trailing), -12),
              equal(panel->anchor(Attr::bottom), root.anchor(Attr::bottom), -10),
              equal(label->anchor(Attr::top), panel->anchor(Attr::top), 12),
              equal(label->anchor(Attr::leading), panel->anchor(Attr::leading), 16),
              equal(label->anchor(Attr::width), 30.0),
              equal(label->anchor(Attr::bottom), panel->anchor(Attr::bottom), -14)});
    EXPECT_TRUE(layout(root).empty());
    // Six characters fit in 30 points: two lines of 12.
    EXPECT_EQ(label->frame.height, 24);
    EXPECT_EQ(panel->frame.height, 50);
    EXPECT_EQ(panel->frame.y, 240);
    EXPECT_EQ(label->frame.x, 16);
    EXPECT_EQ(panel->frame.width, 376);
}

TEST(Layout, ContradictionsAndGapsAreReported) {
    View root;
    root.frame = {0, 0, 100, 100};
    auto a = constrained("a");
    root.add_subview(a);
    activate({equal(a->anchor(Attr::leading), root.anchor(Attr::leading)),
              equal(a->anchor(Attr::width), 10.0),
              equal(a->anchor(Attr::trailing), root.anchor(Attr::trailing)),
              equal(a->anchor(Attr::top), root.anchor(Attr::top))});
    const auto issues = layout(root);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0], "x axis over-determined");
    EXPECT_EQ(issues[1], "y under-determined: a");
}

TEST(Collection, FlowLayoutJustifiesRowsAndReusesCells) {
    CollectionView grid;
    grid.frame = {0, 0, 300, 150};
    grid.min_line_spacing = 4;
    int made = 0;
    grid.register_cell("c", [&] {
        ++made;
        return std::make_shared<CollectionViewCell>();
    });
    int count = 10;
    grid.number_of_items = [&] { return count; };
    grid.size_for_item = [](IndexPath) { return Size{69, 91}; };
    grid.section_inset = [] { return EdgeInsets{4, 12, 12, 12}; };
    grid.cell_for_item = [&](IndexPath ip) { return grid.dequeue("c", ip); };
    layout(grid);
    const auto frames = grid.item_frames();
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames[0].x, 12);
    EXPECT_DOUBLE_EQ(frames[3].max_x(), 288);  // a full row spans the inset width
    EXPECT_EQ(frames[4].y, 4 + 91 + 4);
    // Rows intersecting the 150-point height: two of three.
    EXPECT_EQ(grid.visible_cells().size(), 8u);
    grid.reload_data();
    layout(grid);
    EXPECT_EQ(made, 8);
}

TEST(ShapeLayer, StrokeAnimationFollowsTheInjectedClock) {
    zv::clock::FakeClock clock;
    environment().clock = &clock;
    ShapeLayer layer;
    layer.stroke_end = 1;
    layer.add_animation("fill", {"strokeEnd", 0, 1, now_seconds(), 0.25, true});
    EXPECT_EQ(layer.presentation_stroke_end(), 0);
    clock.advance(std::chrono::milliseconds(125));
    EXPECT_DOUBLE_EQ(layer.presentation_stroke_end(), 0.75);
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(layer.presentation_stroke_end(), 1);
    environment().clock = nullptr;
}

TEST(Controllers, PresentOnceAndDismissCompletesEvenWithNothingPresented) {
    auto root = std::make_shared<ViewController>();
    int completions = 0;
    root->dismiss(true, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    auto sheet = std::make_shared<ViewController>();
    sheet->modal_presentation_style = "pageSheet";
    root->present(sheet, true);
    EXPECT_EQ(root->presented(), sheet);
    ASSERT_TRUE(sheet->sheet);
    root->present(std::make_shared<ViewController>(), true);  // one at a time
    EXPECT_EQ(root->presented(), sheet);
    bool swiped = false;
    sheet->sheet->did_dismiss = [&] { swiped = true; };
    root->swipe_presented_away();
    EXPECT_TRUE(swiped);
    EXPECT_EQ(root->presented(), nullptr);
    EXPECT_EQ(sheet->presenting(), nullptr);
}

TEST(Render, DrawsFillsAndBordersIntoAPng) {
    auto vc = std::make_shared<ViewController>();
    auto box = std::make_shared<View>();
    box->frame = {10, 10, 40, 40};
    box->background = Color::hex("#FF0000");
    box->corner_radius = 8;
    vc->view().add_subview(box);
    Window window({100, 80}, vc);
    window.show();
    zv::test::TempDir tmp;
    ASSERT_TRUE(render_png(window, tmp.path / "out.png"));
    cairo_surface_t* s = cairo_image_surface_create_from_png((tmp.path / "out.png").c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
    const int stride = cairo_image_surface_get_stride(s) / 4;
    EXPECT_EQ(px[30 * stride + 30], 0xFFFF0000u);  // inside the box
    EXPECT_NE(px[11 * stride + 11], 0xFFFF0000u);  // the rounded corner is cut
    cairo_surface_destroy(s);
}

// The window drawn at `scale`, as pixels read back from the PNG.
struct Drawn {
    cairo_surface_t* s = nullptr;
    const std::uint32_t* px = nullptr;
    int stride = 0;
    Drawn(const Window& window, double scale) {
        zv::test::TempDir tmp;
        EXPECT_TRUE(render_png(window, tmp.path / "out.png", scale));
        s = cairo_image_surface_create_from_png((tmp.path / "out.png").c_str());
        EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
        px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
        stride = cairo_image_surface_get_stride(s) / 4;
    }
    ~Drawn() { cairo_surface_destroy(s); }
    std::uint32_t at(int x, int y) const { return px[y * stride + x]; }
};

TEST(Render, ALabelSizedByTheMeasurerIsDrawnWholeAtEveryScale) {
    PangoTextMeasurer measurer;
    const Font font{22, Weight::semibold};
    for (const char* text : {"B", "W", "M", "AB", "Chat number 7"}) {
        // The same text in a label of its measured size and in a wide one:
        // an ellipsis in the first shows as different pixels.
        auto vc = std::make_shared<ViewController>();
        vc->view().background = Color::hex("#000000");
        const Size size = measurer.measure(text, font, 0, 1);
        for (double y : {0.0, 40.0}) {
            auto l = std::make_shared<Label>();
            l->text = text;
            l->font = font;
            l->color = colors::white;
            l->frame = {0, y, y == 0 ? size.width : size.width + 40, size.height};
            vc->view().add_subview(l);
        }
        Window window({size.width + 40, 80}, vc);
        window.show();
        for (double scale : {1.0, 2.0, 3.0}) {
            Drawn d(window, scale);
            int differ = 0;
            for (int y = 0; y < int(size.height * scale); ++y)
                for (int x = 0; x < int(size.width * scale); ++x)
                    differ += d.at(x, y) != d.at(x, y + int(40 * scale));
            EXPECT_EQ(differ, 0) << text << " at scale " << scale;
        }
    }
}

TEST(Render, ASymbolAfterATextFieldIsNotJoinedToItsText) {
    auto vc = std::make_shared<ViewController>();
    vc->view().background = Color::hex("#000000");
    auto field = std::make_shared<TextField>();
    field->frame = {0, 0, 200, 44};
    field->placeholder = "Search";
    auto left = std::make_shared<View>();
    left->frame = {0, 0, 38, 44};
    auto glass = std::make_shared<ImageView>();
    glass->image = Image::named_symbol("magnifyingglass", 17);
    glass->tint = colors::white;
    glass->frame = {12, 12, 20, 20};
    left->add_subview(glass);
    field->left_view = left;
    field->add_subview(left);
    vc->view().add_subview(field);
    Window window({200, 44}, vc);
    window.show();
    Drawn d(window, 1);
    // Between the end of the text's line and the lens: nothing drawn.
    EXPECT_EQ(d.at(34, 14), 0xFF000000u);
    EXPECT_EQ(d.at(31, 16), 0xFF000000u);
    // The handle of the lens is there.
    EXPECT_NE(d.at(28, 28), 0xFF000000u);
}

// A JPEG whose decoding fails only after its rows were read (a second frame
// header after the scan) must leave nothing allocated behind the error jump;
// the sanitizer build's leak checker sees what a skipped destructor leaks.
TEST(ImageDecode, CorruptJpegsFailWithoutLeavingAllocations) {
    Image src;
    src.width = 40;
    src.height = 24;
    src.pixels.assign(std::size_t(src.width) * src.height, 0xFF80C040u);
    const auto good = src.encode_jpeg(0.9);
    ASSERT_TRUE(good);
    const auto decoded = Image::decode(*good);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 40);
    EXPECT_EQ(decoded->height, 24);

    std::size_t sof = 2;
    while (sof + 4 < good->size() && !((*good)[sof] == 0xFF && (*good)[sof + 1] == 0xC0))
        sof += 4 + ((*good)[sof + 2] << 8 | (*good)[sof + 3]) - 2;
    ASSERT_LT(sof + 4, good->size());
    const std::size_t sof_len = 2 + ((*good)[sof + 2] << 8 | (*good)[sof + 3]);
    std::vector<std::uint8_t> second_frame(good->begin(), good->end() - 2);
    second_frame.insert(second_frame.end(), good->begin() + long(sof),
                        good->begin() + long(sof + sof_len));
    second_frame.insert(second_frame.end(), {0xFF, 0xD9});
    const std::vector<std::uint8_t> cut_in_header(good->begin(), good->begin() + 30);
    std::vector<std::uint8_t> bad_precision = *good;
    bad_precision[sof + 4] = 3;

    const struct {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
    } cases[] = {
        {"a second frame header after the scan", second_frame},
        {"cut inside the header", cut_in_header},
        {"a sample precision of 3 bits", bad_precision},
    };
    for (const auto& c : cases) EXPECT_FALSE(Image::decode(c.bytes)) << c.name;
}

}  // namespace
