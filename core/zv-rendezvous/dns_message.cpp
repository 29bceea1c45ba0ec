#include "dns_message.h"

#include <cstring>

#include "core/common/bytes.h"

namespace zv::rendezvous::dns {

namespace {

constexpr std::size_t kMaxMessage = 9000;
constexpr int kMaxPointers = 64;

char lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads a possibly compressed name starting at `pos`; `pos` moves past it in
// the original stream.
std::optional<Name> read_name(std::span<const std::uint8_t> packet, std::size_t& pos) {
    Name name;
    std::size_t wire = 1;  // the root's zero byte
    std::size_t at = pos;
    bool jumped = false;
    int pointers = 0;
    for (;;) {
        if (at >= packet.size()) return std::nullopt;
        const std::uint8_t len = packet[at];
        if ((len & 0xc0) == 0xc0) {
            if (at + 1 >= packet.size() || ++pointers > kMaxPointers) return std::nullopt;
            const std::size_t target = static_cast<std::size_t>((len & 0x3f) << 8) | packet[at + 1];
            if (target >= at) return std::nullopt;  // only strictly backwards: no loops
            if (!jumped) pos = at + 2;
            jumped = true;
            at = target;
            continue;
        }
        if ((len & 0xc0) != 0) return std::nullopt;  // the reserved label kinds
        if (len == 0) {
            if (!jumped) pos = at + 1;
            return name;
        }
        if (at + 1 + len > packet.size()) return std::nullopt;
        wire += 1 + len;
        if (wire > kMaxName) return std::nullopt;
        name.emplace_back(reinterpret_cast<const char*>(packet.data() + at + 1), len);
        at += 1 + len;
    }
}

bool write_name(std::vector<std::uint8_t>& out, const Name& n) {
    if (!valid_name(n)) return false;
    for (const std::string& l : n) {
        out.push_back(static_cast<std::uint8_t>(l.size()));
        out.insert(out.end(), l.begin(), l.end());
    }
    out.push_back(0);
    return true;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}

}  // namespace

bool same_name(const Name& a, const Name& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t j = 0; j < a[i].size(); ++j)
            if (lower(a[i][j]) != lower(b[i][j])) return false;
    }
    return true;
}

Name name_of(std::string_view s) {
    Name n;
    if (s.ends_with('.')) s.remove_suffix(1);
    while (!s.empty()) {
        const std::size_t dot = s.find('.');
        n.emplace_back(s.substr(0, dot));
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
        if (s.empty()) n.emplace_back();  // "a..": an empty label, which valid_name refuses
    }
    return n;
}

std::string dotted(const Name& n) {
    std::string s;
    for (const std::string& l : n) s += l + ".";
    return s.empty() ? "." : s;
}

bool valid_name(const Name& n) noexcept {
    std::size_t wire = 1;
    for (const std::string& l : n) {
        if (l.empty() || l.size() > kMaxLabel) return false;
        wire += 1 + l.size();
    }
    return wire <= kMaxName;
}

std::optional<Message> parse(std::span<const std::uint8_t> packet) {
    if (packet.size() < 12 || packet.size() > 65535) return std::nullopt;
    ByteReader head(packet.first(12));
    Message m;
    m.id = must(head.u16be());
    m.flags = must(head.u16be());
    const std::uint16_t qd = must(head.u16be()), an = must(head.u16be()), ns = must(head.u16be()),
                        ar = must(head.u16be());
    std::size_t pos = 12;
    // Each question takes at least 5 bytes and each record 11: a count the
    // packet cannot hold is refused before anything is reserved.
    if (std::size_t{qd} * 5 + (std::size_t{an} + ns + ar) * 11 > packet.size() - 12)
        return std::nullopt;
    for (unsigned i = 0; i < qd; ++i) {
        Question q;
        auto name = read_name(packet, pos);
        if (!name || pos + 4 > packet.size()) return std::nullopt;
        q.name = std::move(*name);
        ByteReader r(packet.subspan(pos, 4));
        q.type = must(r.u16be());
        q.klass = must(r.u16be());
        pos += 4;
        m.questions.push_back(std::move(q));
    }
    const unsigned records = unsigned{an} + ns + ar;
    for (unsigned i = 0; i < records; ++i) {
        Record rec;
        auto name = read_name(packet, pos);
        if (!name || pos + 10 > packet.size()) return std::nullopt;
        rec.name = std::move(*name);
        ByteReader r(packet.subspan(pos, 10));
        rec.type = must(r.u16be());
        rec.klass = must(r.u16be());
        rec.ttl = must(r.u32be());
        const std::uint16_t rdlen = must(r.u16be());
        pos += 10;
        if (pos + rdlen > packet.size()) return std::nullopt;
        const std::size_t end = pos + rdlen;
        switch (rec.type) {
            case A:
                if (rdlen != 4) return std::nullopt;
                std::memcpy(rec.address.data(), packet.data() + pos, 4);
                break;
            case AAAA:
                if (rdlen != 16) return std::nullopt;
                std::memcpy(rec.address.data(), packet.data() + pos, 16);
                break;
            case PTR: {
                std::size_t at = pos;
                auto target = read_name(packet.first(end), at);
                if (!target || at != end) return std::nullopt;
                rec.target = std::move(*target);
                break;
            }
            case SRV: {
                if (rdlen < 7) return std::nullopt;
                ByteReader s(packet.subspan(pos, 6));
                must(s.skip(4));  // priority and weight
                rec.port = must(s.u16be());
                std::size_t at = pos + 6;
                auto target = read_name(packet.first(end), at);
                if (!target || at != end) return std::nullopt;
                rec.target = std::move(*target);
                break;
            }
            default:
                rec.data.assign(packet.begin() + static_cast<std::ptrdiff_t>(pos),
                                packet.begin() + static_cast<std::ptrdiff_t>(end));
        }
        pos = end;
        m.records.push_back(std::move(rec));
    }
    return m;
}

std::optional<std::vector<std::uint8_t>> build(const Message& m) {
    std::vector<std::uint8_t> out;
    put16(out, m.id);
    put16(out, m.flags);
    put16(out, static_cast<std::uint16_t>(m.questions.size()));
    put16(out, static_cast<std::uint16_t>(m.records.size()));
    put16(out, 0);
    put16(out, 0);
    for (const Question& q : m.questions) {
        if (!write_name(out, q.name)) return std::nullopt;
        put16(out, q.type);
        put16(out, q.klass);
    }
    for (const Record& r : m.records) {
        if (!write_name(out, r.name)) return std::nullopt;
        put16(out, r.type);
        put16(out, r.klass);
        put32(out, r.ttl);
        std::vector<std::uint8_t> rdata;
        switch (r.type) {
            case A:
                rdata.assign(r.address.begin(), r.address.begin() + 4);
                break;
            case AAAA:
                rdata.assign(r.address.begin(), r.address.end());
                break;
            case PTR:
                if (!write_name(rdata, r.target)) return std::nullopt;
                break;
            case SRV:
                put16(rdata, 0);
                put16(rdata, 0);
                put16(rdata, r.port);
                if (!write_name(rdata, r.target)) return std::nullopt;
                break;
            default:
                rdata = r.data;
        }
        put16(out, static_cast<std::uint16_t>(rdata.size()));
        out.insert(out.end(), rdata.begin(), rdata.end());
        if (out.size() > kMaxMessage) return std::nullopt;
    }
    return out;
}

}  // namespace zv::rendezvous::dns
