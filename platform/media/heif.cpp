#include "heif.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

namespace zv::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kMaxTiles = 1024;
constexpr std::uint64_t kMaxSide = 65'535;

// Big-endian reads inside one span; a read past its end reads zeros and
// marks the reader broken, which every caller checks before using a value.
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> b) : b_(b) {}
    std::uint64_t uint(int n) {
        std::uint64_t v = 0;
        if (n < 0 || n > 8 || left() < static_cast<std::size_t>(n)) {
            bad_ = true;
            at_ = b_.size();
            return 0;
        }
        for (int i = 0; i < n; ++i) v = v << 8 | b_[at_++];
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(uint(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(uint(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
    std::span<const std::uint8_t> take(std::uint64_t n) {
        if (n > left()) {
            bad_ = true;
            at_ = b_.size();
            return {};
        }
        auto s = b_.subspan(at_, static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
        return s;
    }
    std::size_t left() const { return b_.size() - at_; }
    std::size_t at() const { return at_; }
    bool bad() const { return bad_; }

  private:
    std::span<const std::uint8_t> b_;
    std::size_t at_ = 0;
    bool bad_ = false;
};

struct Box {
    std::string_view type;
    std::span<const std::uint8_t> body;
};

// The boxes one after another; absent when one does not fit.
std::optional<std::vector<Box>> boxes(std::span<const std::uint8_t> bytes) {
    std::vector<Box> out;
    Cursor c(bytes);
    while (c.left() > 0) {
        const std::size_t start = c.at();
        std::uint64_t size = c.u32();
        const auto type = c.take(4);
        if (size == 1) size = c.uint(8);
        if (c.bad()) return std::nullopt;
        const std::size_t header = c.at() - start;
        if (size == 0) size = bytes.size() - start;  // to the end
        if (size < header || size - header > c.left()) return std::nullopt;
        out.push_back({{reinterpret_cast<const char*>(type.data()), 4}, c.take(size - header)});
    }
    return out;
}

const Box* find(const std::vector<Box>& list, std::string_view type) {
    for (const auto& b : list)
        if (b.type == type) return &b;
    return nullptr;
}

struct Extent {
    std::uint64_t offset = 0, length = 0;
};
struct Item {
    std::string type;
    // 0: extents are file offsets; 1: offsets into the meta box's idat;
    // anything else is not read here.
    int construction = 0;
    std::vector<Extent> extents;
    std::vector<std::uint32_t> properties;  // indexes into ipco, from 1
    std::vector<std::uint32_t> tiles;       // dimg references, in order
};

bool read_infe(std::span<const std::uint8_t> body, std::map<std::uint32_t, Item>& items) {
    Cursor c(body);
    const int version = c.u8();
    c.take(3);
    if (version < 2) return !c.bad();  // no item type to read; such items are not used
    const std::uint32_t id = version == 2 ? c.u16() : c.u32();
    c.u16();  // protection
    const auto type = c.take(4);
    if (c.bad()) return false;
    items[id].type.assign(reinterpret_cast<const char*>(type.data()), 4);
    return true;
}

bool read_iinf(std::span<const std::uint8_t> body, std::map<std::uint32_t, Item>& items) {
    Cursor c(body);
    const int version = c.u8();
    c.take(3);
    version == 0 ? c.u16() : c.u32();
    if (c.bad()) return false;
    const auto children = boxes(body.subspan(c.at()));
    if (!children) return false;
    for (const auto& b : *children)
        if (b.type == "infe" && !read_infe(b.body, items)) return false;
    return true;
}

bool read_iloc(std::span<const std::uint8_t> body, std::map<std::uint32_t, Item>& items) {
    Cursor c(body);
    const int version = c.u8();
    c.take(3);
    if (version > 2) return false;
    const int sizes = c.u8(), more = c.u8();
    const int offset_size = sizes >> 4, length_size = sizes & 15, base_size = more >> 4;
    const int index_size = version >= 1 ? more & 15 : 0;
    const std::uint32_t count = version < 2 ? c.u16() : c.u32();
    for (std::uint32_t i = 0; i < count && !c.bad(); ++i) {
        const std::uint32_t id = version < 2 ? c.u16() : c.u32();
        const int construction = version >= 1 ? c.u16() & 15 : 0;
        // Only data in this file.
        if (c.u16() != 0) return false;
        const std::uint64_t base = c.uint(base_size);
        const int extents = c.u16();
        std::vector<Extent> list;
        for (int e = 0; e < extents && !c.bad(); ++e) {
            c.uint(index_size);
            const std::uint64_t off = c.uint(offset_size);
            const std::uint64_t len = c.uint(length_size);
            if (off > UINT64_MAX - base) return false;
            list.push_back({base + off, len});
        }
        if (items.count(id)) {
            items[id].construction = construction;
            items[id].extents = std::move(list);
        }
    }
    return !c.bad();
}

bool read_iref(std::span<const std::uint8_t> body, std::map<std::uint32_t, Item>& items) {
    Cursor c(body);
    const int version = c.u8();
    c.take(3);
    if (c.bad()) return false;
    const auto refs = boxes(body.subspan(c.at()));
    if (!refs) return false;
    for (const auto& r : *refs) {
        if (r.type != "dimg") continue;
        Cursor d(r.body);
        const std::uint32_t from = version == 0 ? d.u16() : d.u32();
        const int count = d.u16();
        std::vector<std::uint32_t> to;
        for (int i = 0; i < count && !d.bad(); ++i) to.push_back(version == 0 ? d.u16() : d.u32());
        if (d.bad()) return false;
        if (items.count(from)) items[from].tiles = std::move(to);
    }
    return true;
}

bool read_ipma(std::span<const std::uint8_t> body, std::map<std::uint32_t, Item>& items) {
    Cursor c(body);
    const int version = c.u8();
    const std::uint32_t flags = static_cast<std::uint32_t>(c.uint(3));
    const std::uint32_t count = c.u32();
    for (std::uint32_t i = 0; i < count && !c.bad(); ++i) {
        const std::uint32_t id = version < 1 ? c.u16() : c.u32();
        const int n = c.u8();
        std::vector<std::uint32_t> props;
        for (int k = 0; k < n && !c.bad(); ++k)
            props.push_back((flags & 1) ? c.u16() & 0x7FFF : c.u8() & 0x7F);
        if (items.count(id)) items[id].properties = std::move(props);
    }
    return !c.bad();
}

std::optional<Bytes> item_data(std::span<const std::uint8_t> file,
                               std::span<const std::uint8_t> idat, const Item& item) {
    if (item.construction == 1)
        file = idat;
    else if (item.construction != 0)
        return std::nullopt;
    Bytes out;
    for (const auto& e : item.extents) {
        if (e.offset > file.size()) return std::nullopt;
        const std::uint64_t len = e.length == 0 ? file.size() - e.offset : e.length;
        if (len > file.size() - e.offset) return std::nullopt;
        // Extents of one item are parts of the file: together they never hold
        // more than it, so repeated extents cannot make a small file a large item.
        if (len > file.size() - out.size()) return std::nullopt;
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(e.offset),
                   file.begin() + static_cast<std::ptrdiff_t>(e.offset + len));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

bool is_heif(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return false;
    static constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "mif1"};
    const std::size_t size =
        std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(bytes[0]) << 24 |
                                                bytes[1] << 16 | bytes[2] << 8 | bytes[3]);
    // The major brand, then the compatible ones after the minor version.
    for (std::size_t at = 8; at + 4 <= size; at += at == 8 ? 8 : 4) {
        const std::string_view brand(reinterpret_cast<const char*>(bytes.data() + at), 4);
        if (std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands))
            return true;
    }
    return false;
}

std::optional<HeifPicture> read_heif(std::span<const std::uint8_t> bytes) {
    if (!is_heif(bytes)) return std::nullopt;
    const auto top = boxes(bytes);
    if (!top) return std::nullopt;
    const Box* meta = find(*top, "meta");
    if (!meta || meta->body.size() < 4) return std::nullopt;
    const auto parts = boxes(meta->body.subspan(4));
    if (!parts) return std::nullopt;
    const Box* hdlr = find(*parts, "hdlr");
    if (!hdlr || hdlr->body.size() < 12 || std::memcmp(hdlr->body.data() + 8, "pict", 4) != 0)
        return std::nullopt;
    std::map<std::uint32_t, Item> items;
    const Box* pitm = find(*parts, "pitm");
    const Box* iinf = find(*parts, "iinf");
    const Box* iloc = find(*parts, "iloc");
    const Box* iprp = find(*parts, "iprp");
    const Box* idat_box = find(*parts, "idat");
    const std::span<const std::uint8_t> idat =
        idat_box ? idat_box->body : std::span<const std::uint8_t>();
    if (!pitm || !iinf || !iloc || !iprp || !read_iinf(iinf->body, items) ||
        !read_iloc(iloc->body, items))
        return std::nullopt;
    if (const Box* iref = find(*parts, "iref"); iref && !read_iref(iref->body, items))
        return std::nullopt;
    const auto props = boxes(iprp->body);
    if (!props) return std::nullopt;
    const Box* ipco = find(*props, "ipco");
    const Box* ipma = find(*props, "ipma");
    if (!ipco || !ipma || !read_ipma(ipma->body, items)) return std::nullopt;
    const auto properties = boxes(ipco->body);
    if (!properties) return std::nullopt;

    Cursor pc(pitm->body);
    const int pitm_version = pc.u8();
    pc.take(3);
    const std::uint32_t primary = pitm_version == 0 ? pc.u16() : pc.u32();
    if (pc.bad() || !items.count(primary)) return std::nullopt;
    const Item& main = items[primary];

    const auto property = [&](const Item& item, std::string_view type) -> const Box* {
        for (const auto index : item.properties)
            if (index >= 1 && index <= properties->size() && (*properties)[index - 1].type == type)
                return &(*properties)[index - 1];
        return nullptr;
    };
    const auto size_of = [&](const Item& item) -> std::optional<std::pair<int, int>> {
        const Box* ispe = property(item, "ispe");
        if (!ispe) return std::nullopt;
        Cursor c(ispe->body);
        c.u32();
        const std::uint64_t w = c.u32(), h = c.u32();
        if (c.bad() || w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return std::nullopt;
        return std::make_pair(static_cast<int>(w), static_cast<int>(h));
    };

    HeifPicture pic;
    std::vector<const Item*> coded;
    if (main.type == "hvc1") {
        const auto size = size_of(main);
        if (!size) return std::nullopt;
        std::tie(pic.width, pic.height) = *size;
        coded.push_back(&main);
    } else if (main.type == "grid") {
        const auto data = item_data(bytes, idat, main);
        if (!data) return std::nullopt;
        Cursor g(*data);
        g.u8();
        const int wide = g.u8() & 1;
        pic.rows = g.u8() + 1;
        pic.columns = g.u8() + 1;
        const std::uint64_t w = g.uint(wide ? 4 : 2), h = g.uint(wide ? 4 : 2);
        if (g.bad() || w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return std::nullopt;
        pic.width = static_cast<int>(w);
        pic.height = static_cast<int>(h);
        if (pic.rows * pic.columns > kMaxTiles ||
            main.tiles.size() != static_cast<std::size_t>(pic.rows * pic.columns))
            return std::nullopt;
        for (const auto id : main.tiles) {
            auto it = items.find(id);
            if (it == items.end() || it->second.type != "hvc1") return std::nullopt;
            coded.push_back(&it->second);
        }
    } else {
        return std::nullopt;
    }
    const Box* config = property(*coded.front(), "hvcC");
    if (!config) return std::nullopt;
    pic.config.assign(config->body.begin(), config->body.end());
    // The tiles of a real grid are parts of the file too: a grid that names
    // one tile over and over would otherwise copy the file a thousand times.
    std::size_t taken = 0;
    for (const Item* tile : coded) {
        auto data = item_data(bytes, idat, *tile);
        if (!data || data->size() > bytes.size() + idat.size() - taken) return std::nullopt;
        taken += data->size();
        pic.tiles.push_back(std::move(*data));
    }
    for (const auto index : main.properties) {
        if (index < 1 || index > properties->size()) continue;
        const Box& p = (*properties)[index - 1];
        if ((p.type != "irot" && p.type != "imir") || p.body.empty()) continue;
        pic.transforms.push_back(
            {p.type == "imir", p.type == "irot" ? p.body[0] & 3 : p.body[0] & 1});
    }
    return pic;
}

}  // namespace zv::media
