#include "exif.h"

#include <cstring>

namespace zv::media {
namespace {

// Reads at offsets inside one span; every read outside it fails.
class BoundedReader {
  public:
    BoundedReader(std::span<const std::uint8_t> bytes, bool little) : b_(bytes), little_(little) {}
    std::optional<std::uint16_t> u16(std::size_t at) const {
        if (at > b_.size() || b_.size() - at < 2) return std::nullopt;
        return little_ ? static_cast<std::uint16_t>(b_[at] | b_[at + 1] << 8)
                       : static_cast<std::uint16_t>(b_[at] << 8 | b_[at + 1]);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        const auto hi = u16(little_ ? at + 2 : at), lo = u16(little_ ? at : at + 2);
        if (!hi || !lo || at + 4 < at) return std::nullopt;
        return static_cast<std::uint32_t>(*hi) << 16 | *lo;
    }

  private:
    std::span<const std::uint8_t> b_;
    bool little_;
};

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;

}  // namespace

std::optional<int> tiff_orientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return std::nullopt;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return std::nullopt;
    const BoundedReader r(tiff, little);
    if (r.u16(2) != 42) return std::nullopt;
    const auto ifd = r.u32(4);
    if (!ifd) return std::nullopt;
    const auto count = r.u16(*ifd);
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t entry =
            static_cast<std::size_t>(*ifd) + 2 + 12 * static_cast<std::size_t>(i);
        const auto tag = r.u16(entry);
        if (!tag) return std::nullopt;
        if (*tag != kOrientationTag) continue;
        if (r.u16(entry + 2) != kTypeShort || r.u32(entry + 4) != 1u) return std::nullopt;
        const auto value = r.u16(entry + 8);
        if (!value || *value < 1 || *value > 8) return std::nullopt;
        return *value;
    }
    return std::nullopt;
}

int jpeg_exif_orientation(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 1;
    std::size_t at = 2;
    // Markers up to the start of scan; each segment says its own length.
    while (jpeg.size() - at >= 4) {
        if (jpeg[at] != 0xFF) return 1;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;
        const std::size_t len = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (len < 2 || jpeg.size() - at - 2 < len) return 1;
        const auto payload = jpeg.subspan(at + 4, len - 2);
        static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && payload.size() >= 6 && std::memcmp(payload.data(), kExif, 6) == 0)
            return tiff_orientation(payload.subspan(6)).value_or(1);
        at += 2 + len;
    }
    return 1;
}

}  // namespace zv::media
