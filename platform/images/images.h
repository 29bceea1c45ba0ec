#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// Small pictures drawn for notifications: initials and glyph avatars, the
// missed-call glyph, encoded as PNG or JPEG. Text goes through pango, so a
// colour emoji font is used where one is installed. The drawing stack is
// loaded with the first picture; without its module a picture is not ok()
// and encodes to nothing.
namespace zv::images {

using Bytes = std::vector<std::uint8_t>;

// A premultiplied ARGB picture of side × side pixels.
class Picture {
  public:
    explicit Picture(int side);
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;
    ~Picture();
    int side() const noexcept { return side_; }
    bool ok() const noexcept;
    // The pixel at (x, y) as 0xAARRGGBB.
    std::uint32_t pixel(int x, int y) const;
    struct Surface;
    Surface* surface() const noexcept { return surface_.get(); }

  private:
    int side_;
    struct Release {
        void operator()(Surface* s) const noexcept;
    };
    std::unique_ptr<Surface, Release> surface_;
};

struct Rgb {
    double r, g, b;
};

// A filled circle over the whole square with the text centred on it in bold
// type of the given size (a fraction of the side).
Picture draw_text_disc(std::string_view text, int side, Rgb disc, Rgb ink, double type_fraction);

// The initials picture: a black disc, white bold text at 0.62 of the side when
// the text begins with an emoji and at 0.4 otherwise.
Picture drawInitialsImage(std::string_view text, int side);

// A dark grey disc with a red telephone receiver.
Picture draw_missed_call_glyph(int side);

// Loads the font configuration and the font list, which the first drawing
// of a process otherwise waits for; safe on any thread, once or many times.
void warm_up_fonts();

std::optional<Bytes> encode_png(const Picture& picture);
// Quality from 0 to 1.
std::optional<Bytes> encode_jpeg(const Picture& picture, double quality);

}  // namespace zv::images
