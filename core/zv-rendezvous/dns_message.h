// The small part of DNS that multicast service discovery needs: messages
// with questions and PTR, SRV, TXT, A and AAAA records, parsed strictly from
// untrusted packets and built without compression.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::rendezvous::dns {

enum Type : std::uint16_t { A = 1, PTR = 12, TXT = 16, AAAA = 28, SRV = 33, ANY = 255 };
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kCacheFlush = 0x8000;
inline constexpr std::size_t kMaxName = 255;
inline constexpr std::size_t kMaxLabel = 63;

// A name as its labels, without the root.
using Name = std::vector<std::string>;

bool same_name(const Name& a, const Name& b) noexcept;  // ASCII case-insensitive
Name name_of(std::string_view dotted);    // "a.b.local." -> {a, b, local}; no escaping
std::string dotted(const Name& n);        // {a, b, local} -> "a.b.local."
bool valid_name(const Name& n) noexcept;  // labels 1..63 bytes, wire form <= 255

struct Question {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t klass = kClassIn;
};

struct Record {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t klass = kClassIn;  // the cache-flush bit included
    std::uint32_t ttl = 0;
    Name target;                             // PTR and SRV
    std::uint16_t port = 0;                  // SRV
    std::array<std::uint8_t, 16> address{};  // A in the first four bytes, AAAA all sixteen
    std::vector<std::uint8_t> data;          // the rdata of any other type, as received
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> records;  // answers, authority and additional, in order
    bool is_response() const noexcept { return (flags & 0x8000) != 0; }
};

// Nothing for anything malformed: a short header or section, a label over
// 63 bytes, a name over 255, a compression pointer that does not point
// strictly backwards, rdata whose length does not fit its type.
std::optional<Message> parse(std::span<const std::uint8_t> packet);
// Nothing when a name is invalid or the message exceeds 9000 bytes.
std::optional<std::vector<std::uint8_t>> build(const Message& m);

}  // namespace zv::rendezvous::dns
