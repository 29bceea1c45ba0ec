#pragma once

#include <filesystem>

#include "ui.h"

// Draws a window's views with cairo and pango, for people to look at.
namespace zv::ui {

// Measures with pango in the bundled sans font, as the renderer draws.
class PangoTextMeasurer final : public TextMeasurer {
  public:
    PangoTextMeasurer();
    ~PangoTextMeasurer() override;
    Size measure(std::string_view text, const Font& font, double max_width,
                 int max_lines) const override;

  private:
    struct Impl;
    Impl* impl_;
};

// The window and everything it presents, at `scale` pixels per point; false
// when the file could not be written.
bool render_png(const Window& window, const std::filesystem::path& file, double scale = 1);

}  // namespace zv::ui
