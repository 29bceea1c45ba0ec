#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "relay_context.h"

// How every relay request is built and its answer read: a POST of compact JSON
// with the one header "content-type: application/json" and the caller's
// time-out; the health probe is the only GET.
namespace zv::relay {

struct RelayAnswer {
    long status = 0;
    Bytes body;
};

// An absolute URL with a scheme and a host.
bool isUrl(std::string_view text);
// The host of a URL (IPv6 without its brackets); absent when the text is not
// a URL or has none.
std::optional<std::string> urlHost(std::string_view text);

http::Request relayPost(std::string url, std::string_view json, double timeout_seconds);
http::Request relayGet(std::string url, double timeout_seconds);

// Sends and waits. Absent when the call failed without an HTTP answer: no
// connection, time-out, cancellation, or an answer that is not HTTP.
std::optional<RelayAnswer> sendRelayRequest(const RelayContext& ctx, http::Request request,
                                            const CancelFlag* cancel = nullptr);

// The first n user-perceived characters, for diary lines.
std::string prefixChars(std::string_view text, std::size_t n);

}  // namespace zv::relay
