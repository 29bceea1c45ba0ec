#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock/clock.h"

// A small headless view layer: views with frames laid out by equality
// constraints, the few controls the share sheet uses, a collection view with
// a flow layout, shape layers with a stroke animation, and view controllers
// with sheet presentation. A text dump of the tree is what tests read;
// render.h draws it for people.
namespace zv::ui {

struct Point {
    double x = 0, y = 0;
};
struct Size {
    double width = 0, height = 0;
};
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double max_x() const { return x + width; }
    double max_y() const { return y + height; }
};
struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
};

struct Color {
    double r = 0, g = 0, b = 0, a = 0;
    // "#RRGGBB"; absent for anything else.
    static std::optional<Color> hex(std::string_view text);
    Color with_alpha(double alpha) const { return {r, g, b, alpha}; }
    std::string describe() const;
    bool operator==(const Color&) const = default;
};
namespace colors {
inline constexpr Color clear{0, 0, 0, 0};
inline constexpr Color black{0, 0, 0, 1};
inline constexpr Color white{1, 1, 1, 1};
// The dark appearance's system colours.
inline constexpr Color label{1, 1, 1, 1};
inline constexpr Color secondary_label{0.92, 0.92, 0.96, 0.6};
inline constexpr Color placeholder_text{0.92, 0.92, 0.96, 0.3};
inline constexpr Color system_blue{10 / 255.0, 132 / 255.0, 1, 1};
}  // namespace colors

enum class Weight { regular = 400, medium = 500, semibold = 600, bold = 700, heavy = 800 };
struct Font {
    double size = 17;
    Weight weight = Weight::regular;
};

// Pixels in premultiplied ARGB32 rows, or a named symbol that the renderer
// draws itself.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::string symbol;
    double symbol_size = 0;
    Weight symbol_weight = Weight::regular;

    // PNG or JPEG bytes; absent when they do not decode.
    static std::optional<Image> decode(std::span<const std::uint8_t> bytes);
    static Image named_symbol(std::string name, double point_size, Weight w = Weight::regular);
    // Scaled down (never up) so the longer side is at most max_side pixels.
    Image scaled_to_fit(int max_side) const;
    std::optional<std::vector<std::uint8_t>> encode_jpeg(double quality) const;
    std::optional<std::vector<std::uint8_t>> encode_png() const;
    bool is_symbol() const { return !symbol.empty(); }
};

class TextMeasurer {
  public:
    virtual ~TextMeasurer() = default;
    // The size of the text laid out in at most max_width (≤ 0: unbounded)
    // and max_lines lines (0: any number).
    virtual Size measure(std::string_view text, const Font& font, double max_width,
                         int max_lines) const = 0;
};
// For tests: every user-perceived character is half the font size wide,
// lines are 1.2 font sizes high, wrapping at any character.
class FixedTextMeasurer final : public TextMeasurer {
  public:
    Size measure(std::string_view text, const Font& font, double max_width,
                 int max_lines) const override;
};

// What the views of a process read: the measurer and the animation clock.
struct Environment {
    const TextMeasurer* measurer = nullptr;
    const clock::Clock* clock = nullptr;
};
Environment& environment();
const TextMeasurer& measurer();
double now_seconds();

// Shape layers: a circle arc stroked up to `stroke_end`.
struct Animation {
    std::string key_path;
    double from = 0, to = 0, begin = 0, duration = 0;
    bool ease_out = false;
};
class ShapeLayer {
  public:
    Rect frame;
    Point center;
    double radius = 0, start_angle = 0, end_angle = 0;
    Color fill = colors::clear, stroke = colors::black;
    double line_width = 1;
    bool round_caps = false;
    bool hidden = false;
    double stroke_end = 1;
    std::map<std::string, Animation> animations;

    void add_animation(const std::string& key, Animation a) { animations[key] = std::move(a); }
    // The stroke end shown now: a running animation's value, else the model.
    double presentation_stroke_end() const;
};

enum class Attr { leading, trailing, top, bottom, center_x, center_y, width, height };
class View;
struct Anchor {
    View* view = nullptr;
    Attr attr = Attr::top;
};
// first = second + constant, or first = constant without a second anchor.
struct Constraint {
    Anchor first;
    std::optional<Anchor> second;
    double constant = 0;
    bool active = false;
};
using ConstraintRef = std::shared_ptr<Constraint>;
ConstraintRef equal(Anchor a, Anchor b, double c = 0);
ConstraintRef equal(Anchor a, double c);
void activate(const std::vector<ConstraintRef>& cs);

class View : public std::enable_shared_from_this<View> {
  public:
    virtual ~View() = default;

    std::string name;  // what the dump calls it
    Rect frame;
    bool hidden = false;
    double alpha = 1;
    std::optional<Color> background;
    double corner_radius = 0;
    double border_width = 0;
    Color border_color = colors::black;
    bool clips = false;
    bool user_interaction = true;
    bool uses_constraints = false;  // the frame comes from the solver
    std::vector<std::shared_ptr<ShapeLayer>> layers;

    Rect bounds() const { return {0, 0, frame.width, frame.height}; }
    void add_subview(std::shared_ptr<View> v);
    void insert_subview(std::shared_ptr<View> v, std::size_t index);
    void remove_from_superview();
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }
    Anchor anchor(Attr a) { return {this, a}; }

    virtual std::string kind() const { return "View"; }
    // The size the content wants (negative: no wish on that axis), given
    // the width when it is already known.
    virtual Size intrinsic_size(double /*known_width*/) const { return {-1, -1}; }
    virtual void layout_subviews() {}
    // Kind-specific attributes for the dump.
    virtual std::string describe() const { return {}; }
    // Whether the solver leaves the subviews to this view's own layout.
    virtual bool lays_out_own_subviews() const { return false; }

    std::vector<ConstraintRef> constraints;  // active ones whose first anchor is here

  private:
    std::vector<std::shared_ptr<View>> subviews_;
    View* superview_ = nullptr;
};

class LayoutGuide final : public View {
  public:
    std::string kind() const override { return "Guide"; }
};

enum class Alignment { natural, center };
class Label : public View {
  public:
    std::string text;
    Font font;
    Color color = colors::label;
    int lines = 1;
    Alignment alignment = Alignment::natural;
    std::string kind() const override { return "Label"; }
    Size intrinsic_size(double known_width) const override;
    std::string describe() const override;
};

class ImageView : public View {
  public:
    std::optional<Image> image;
    Color tint = colors::label;
    std::string kind() const override { return "Image"; }
    Size intrinsic_size(double) const override;
    std::string describe() const override;
};

class TextField : public View {
  public:
    std::string text, placeholder;
    Font font;
    bool enabled = true;
    bool first_responder = false;
    std::shared_ptr<View> left_view;
    std::function<void()> on_editing_changed;
    std::function<bool()> should_return;
    std::string kind() const override { return "TextField"; }
    std::string describe() const override;
    void layout_subviews() override;
    // A person's typing: the text changes and the editing-changed action runs.
    void type(std::string t);
};

class TextView : public View {
  public:
    std::string text;
    Font font;
    EdgeInsets inset;
    bool scroll_enabled = true;
    std::function<void()> on_change;
    std::string kind() const override { return "TextView"; }
    std::string describe() const override;
    // The height for the text at the width, with the insets.
    Size size_that_fits(Size s) const;
    void type(std::string t);
};

class Button : public View {
  public:
    std::optional<Image> image;
    std::string accessibility_label;
    bool enabled = true;
    std::function<void()> action;
    std::string kind() const override { return "Button"; }
    std::string describe() const override;
    void tap();
};

class ProgressView : public View {
  public:
    double progress = 0;
    Color tint = colors::system_blue;
    void set_progress(double p, bool animated);
    std::string kind() const override { return "Progress"; }
    Size intrinsic_size(double) const override { return {-1, 4}; }
    std::string describe() const override;
};

class EffectView : public View {
  public:
    std::string effect;  // "glass" or "blur.dark"
    std::string kind() const override { return "Effect"; }
    std::string describe() const override { return "effect=" + effect; }
};

struct IndexPath {
    int section = 0, item = 0;
};

class CollectionViewCell : public View {
  public:
    CollectionViewCell();
    std::string reuse_identifier;
    IndexPath index_path;
    std::shared_ptr<View> content_view;
    std::string kind() const override { return "Cell"; }
    virtual void prepare_for_reuse() {}
    void layout_subviews() override;
};

// A grid that asks its owner for counts, cells and sizes, lays the cells out
// row by row and keeps only the visible ones, reusing the rest.
class CollectionView final : public View {
  public:
    double min_interitem_spacing = 0, min_line_spacing = 0;
    EdgeInsets content_inset;
    double content_offset_y = 0;
    std::function<int()> number_of_items;
    std::function<std::shared_ptr<CollectionViewCell>(IndexPath)> cell_for_item;
    std::function<Size(IndexPath)> size_for_item;
    std::function<EdgeInsets()> section_inset;
    std::function<void(IndexPath)> did_select;

    void register_cell(std::string reuse_id,
                       std::function<std::shared_ptr<CollectionViewCell>()> make);
    std::shared_ptr<CollectionViewCell> dequeue(const std::string& reuse_id, IndexPath ip);
    void reload_data();
    void reload_items(const std::vector<IndexPath>& items);
    const std::vector<std::shared_ptr<CollectionViewCell>>& visible_cells() const {
        return visible_;
    }
    // The frame of every item, in order.
    std::vector<Rect> item_frames() const;
    double content_height() const;
    void select(IndexPath ip);

    std::string kind() const override { return "Collection"; }
    std::string describe() const override;
    bool lays_out_own_subviews() const override { return true; }
    void layout_subviews() override;

  private:
    std::map<std::string, std::function<std::shared_ptr<CollectionViewCell>()>> factories_;
    std::map<std::string, std::vector<std::shared_ptr<CollectionViewCell>>> pool_;
    std::vector<std::shared_ptr<CollectionViewCell>> visible_;
    bool needs_reload_ = true;
};

// Solves the equality constraints of the tree under `root` (whose frame is
// given) and sets every frame; then runs each view's own layout. Answers the
// axes that are over- or under-determined, as readable lines.
std::vector<std::string> layout(View& root);

// One line per view: indentation, kind, name, frame and attributes.
std::string dump(const View& root);

struct BarButtonItem {
    std::string system_item;  // "close"
    std::function<void()> action;
};
struct NavigationItem {
    std::string title;
    std::optional<BarButtonItem> left;
    std::string back_button_mode = "default";
};

class ViewController;
class SheetPresentationController {
  public:
    std::vector<std::string> detents;
    bool grabber_visible = false;
    std::string selected_detent;
    std::function<void()> did_dismiss;  // the presentation delegate's callback
};

class ViewController : public std::enable_shared_from_this<ViewController> {
  public:
    virtual ~ViewController() = default;

    // Made and loaded on first use.
    View& view();
    std::shared_ptr<View> view_ptr();
    bool view_loaded() const { return view_ != nullptr; }
    NavigationItem navigation_item;
    std::string modal_presentation_style = "automatic";
    std::string interface_style = "unspecified";
    EdgeInsets safe_area;
    LayoutGuide* safe_area_guide();
    LayoutGuide* keyboard_guide();

    virtual void viewDidLoad() {}
    virtual void viewDidAppear(bool /*animated*/) {}
    void appear(bool animated);

    void present(std::shared_ptr<ViewController> vc, bool animated,
                 std::function<void()> completion = {});
    // Dismisses what this controller presents; the completion runs even
    // when nothing is presented.
    void dismiss(bool animated, std::function<void()> completion = {});
    const std::shared_ptr<ViewController>& presented() const { return presented_; }
    ViewController* presenting() const { return presenting_; }
    std::shared_ptr<SheetPresentationController> sheet;
    // The person swipes the presented sheet away.
    void swipe_presented_away();
    // Ends editing in the view: every text field and text view resigns.
    void end_editing();
    // The frames of the view and of what it presents, for a window of that size.
    virtual void lay_out_in(Rect frame);

  protected:
    virtual std::shared_ptr<View> load_view();

  private:
    std::shared_ptr<View> view_;
    std::shared_ptr<LayoutGuide> safe_guide_, keyboard_guide_;
    std::shared_ptr<ViewController> presented_;
    ViewController* presenting_ = nullptr;
};

class NavigationController final : public ViewController {
  public:
    explicit NavigationController(std::shared_ptr<ViewController> root);
    const std::shared_ptr<ViewController>& root() const { return root_; }
    std::shared_ptr<View> bar() const { return bar_; }
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void lay_out_in(Rect frame) override;
    static constexpr double kBarHeight = 56;

  private:
    void refresh_bar();
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<View> bar_;
};

// The host's window: a root controller and what it presents, sized and laid
// out; layout issues are collected for tests.
class Window {
  public:
    Window(Size size, std::shared_ptr<ViewController> root);
    void show();
    std::vector<std::string> layout();
    std::string dump() const;
    Size size() const { return size_; }
    const std::shared_ptr<ViewController>& root() const { return root_; }
    // Root first, then each presented controller.
    std::vector<ViewController*> chain() const;

  private:
    Size size_;
    std::shared_ptr<ViewController> root_;
};

}  // namespace zv::ui
