// Binds the send's media calls. Until the media pipeline library is linked
// here, this file carries the smallest complete stand-in: sealing in 512 KiB
// chunks, album keys and the manifest letter text, with pictures re-encoded
// by the view layer and videos sent unchanged.
#include "send/media_binding.h"

#include <zavrona/e2e.h>
#include <zavrona/random.h>

#include <fstream>

#include "files/files.h"
#include "shared/blob_shelf.h"
#include "shared/letters/wake_payload.h"
#include "shared/relay/blob_upload.h"
#include "text/text.h"

namespace zv::share {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 524288;
constexpr std::size_t kInlineLimit = 1900;
const std::string kMarker = "\xE2\x80\x8B\xE2\x80\x8BMD:";

void fill_random(std::uint8_t* p, std::size_t n) {
    for (std::size_t at = 0; at < n;) {
        const std::size_t take = std::min<std::size_t>(n - at, 1024);
        if (zv_random_fast(p + at, take) != 0) {
            std::fprintf(stderr, "ZavronaShare: the random source failed\n");
            std::abort();
        }
        at += take;
    }
}

std::string random_hex_id() {
    std::uint8_t b[8];
    fill_random(b, sizeof b);
    return text::hex_lower(b);
}

std::uint64_t byte_count(const MediaSource& s) {
    if (auto* b = std::get_if<Bytes>(&s)) return b->size();
    std::error_code ec;
    const auto n = fs::file_size(std::get<fs::path>(s), ec);
    return ec ? 0 : n;
}

std::optional<Bytes> read_chunk(const MediaSource& s, std::uint64_t offset, std::size_t length) {
    if (auto* b = std::get_if<Bytes>(&s)) {
        if (offset >= b->size()) return std::nullopt;
        const auto end = std::min<std::uint64_t>(b->size(), offset + length);
        return Bytes(b->begin() + std::ptrdiff_t(offset), b->begin() + std::ptrdiff_t(end));
    }
    std::ifstream in(std::get<fs::path>(s), std::ios::binary);
    if (!in.seekg(std::streamoff(offset))) return std::nullopt;
    Bytes out(length);
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(length));
    out.resize(std::size_t(in.gcount()));
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::pair<std::string, Bytes>> seal_chunk(const Bytes& plain,
                                                        const std::array<std::uint8_t, 32>& key,
                                                        std::uint64_t index) {
    const std::size_t padded = zv_e2e_pad_len(plain.size());
    Bytes q = plain;
    q.resize(padded, 0);
    Bytes h_in(key.begin(), key.end());
    for (int i = 0; i < 8; ++i) h_in.push_back(std::uint8_t(index >> (8 * i)));
    h_in.insert(h_in.end(), q.begin(), q.end());
    std::uint8_t h[32] = {};
    zv_e2e_blob_id(h_in.data(), h_in.size(), h);
    std::uint8_t* out = nullptr;
    std::size_t out_len = 0;
    if (zv_e2e_seal_blob(key.data(), h, q.data(), q.size(), &out, &out_len) != 0 || !out)
        return std::nullopt;
    Bytes sealed(out, out + out_len);
    zv_e2e_free(out, out_len);
    std::uint8_t id[32] = {};
    zv_e2e_blob_id(sealed.data(), sealed.size(), id);
    return std::make_pair(text::hex_lower(id), std::move(sealed));
}

}  // namespace

MediaPort processMediaPort(shared::Context& ctx, const relay::RelayContext& relay) {
    MediaPort m;
    m.byteCount = byte_count;
    shared::Context* c = &ctx;
    m.sealMedia = [c](const MediaSource& source, Progress progress) -> std::optional<SealedMedia> {
        const std::uint64_t total = byte_count(source);
        if (total < 1) return std::nullopt;
        SealedMedia out;
        fill_random(out.key.data(), out.key.size());
        const std::uint64_t n = (total + kChunk - 1) / kChunk;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t offset = i * kChunk;
            auto plain = read_chunk(source, offset,
                                    std::size_t(std::min<std::uint64_t>(kChunk, total - offset)));
            if (!plain) return std::nullopt;
            auto sealed = seal_chunk(*plain, out.key, i);
            if (!sealed) return std::nullopt;
            shared::storeSealedChunk(*c, sealed->first, sealed->second);
            out.chunks.push_back({sealed->first, plain->size()});
            if (progress) progress(double(i + 1) / double(n));
        }
        return out;
    };
    m.albumGrouping = [](std::size_t count) {
        std::vector<std::optional<AlbumSlot>> plan(count);
        if (count < 2) return plan;
        const std::string base = random_hex_id();
        for (std::size_t i = 0; i < count; ++i) {
            AlbumSlot s;
            s.key = i < 10 ? base : base + "-" + std::to_string(i / 10);
            s.index = int(i % 10);
            s.size = int(std::min<std::size_t>(count - 10 * (i / 10), 10));
            plan[i] = s;
        }
        return plan;
    };
    const relay::RelayContext* rc = &relay;
    m.manifestLetterText = [rc](const Bytes& manifest)
        -> std::pair<std::optional<std::string>, std::optional<std::string>> {
        const auto t = text::as_text(manifest);
        if (!text::is_valid_utf8(t)) return {};
        std::string letter = kMarker + std::string(t);
        if (letter.size() <= kInlineLimit) return {letter, std::nullopt};
        std::array<std::uint8_t, 32> key;
        fill_random(key.data(), key.size());
        auto sealed = letters::sealWithFreshNonce(key, manifest);
        if (!sealed) return {};
        std::uint8_t id[32] = {};
        zv_e2e_blob_id(sealed->data(), sealed->size(), id);
        const std::string bid = text::hex_lower(id);
        if (!relay::putBlob(*rc, bid, *sealed)) return {};
        std::string ref =
            kMarker + "{\"mref\":\"" + bid + "\",\"mk\":\"" + text::base64_encode(key) + "\"";
        if (auto parsed = json::parse(manifest))
            if (auto sz = json::integer_member(*parsed, "sz"))
                ref += ",\"sz\":" + std::to_string(*sz);
        return {ref + "}", bid};
    };
    m.thumbnailJPEG = [](const Bytes& bytes, double max, double quality) -> std::optional<Bytes> {
        auto img = ui::Image::decode(bytes);
        if (!img) return std::nullopt;
        return img->scaled_to_fit(int(max)).encode_jpeg(quality);
    };
    m.encodePreviewImage = [](const ui::Image& img, std::size_t budget,
                              double side) -> std::optional<Bytes> {
        const ui::Image small = img.scaled_to_fit(int(side));
        for (double q = 0.6; q > 0.1; q -= 0.15)
            if (auto j = small.encode_jpeg(q); j && j->size() <= budget) return j;
        auto last = small.encode_jpeg(0.1);
        if (last && last->size() <= budget) return last;
        return std::nullopt;
    };
    m.jpegData = [](const ui::Image& img, double quality) { return img.encode_jpeg(quality); };
    return m;
}

}  // namespace zv::share
