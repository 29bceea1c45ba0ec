#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ZavronaShare/app/share_env.h"
#include "platform/ui/ui.h"

namespace zv::share {

inline constexpr std::string_view kWallTarget = "zavrona.wall.mine";

struct ShareChat {
    std::string name;
    std::string title;
    std::string initial;
    std::string colorHex = "#30B0C7";
    std::optional<ui::Image> thumb;
};

ShareChat chatFromDictionary(const std::map<std::string, std::string>& d);

class ShareRing final : public ui::View {
  public:
    ShareRing();
    std::shared_ptr<ui::ShapeLayer> track, fill;
    bool tracked = false;
    void setRingProgress(double value, bool animated);
    // drawRing: the full circle from the top, on every layout.
    void layout_subviews() override;
    std::string kind() const override { return "Ring"; }
};

class ShareAvatarCell final : public ui::CollectionViewCell {
  public:
    struct Send {
        enum class Case { sending, waiting, sent } state = Case::waiting;
        double progress = 0;
        static Send sending(double p) { return {Case::sending, p}; }
        static Send waiting() { return {Case::waiting, 0}; }
        static Send sent() { return {Case::sent, 0}; }
        bool operator==(const Send& o) const {
            return state == o.state && (state != Case::sending || progress == o.progress);
        }
    };

    explicit ShareAvatarCell(const ShareEnv& env);
    std::shared_ptr<ui::ImageView> avatar;
    std::shared_ptr<ui::Label> initialLabel, nameLabel, stateLabel;
    std::shared_ptr<ShareRing> ring;
    std::shared_ptr<ui::View> check, pen;

    void configureCell(const ShareChat& chat, bool selected, std::optional<Send> send);
    void applySendState(bool selected, std::optional<Send> send, bool animated);
    void prepare_for_reuse() override;

  private:
    const ShareEnv& env_;
};

}  // namespace zv::share
