#include "url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

namespace zv::http {
namespace {

struct CurlText {
    char* p = nullptr;
    ~CurlText() { curl_free(p); }
};

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    // libcurl stops at a NUL, which would make another URL of the text.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    CurlText scheme, host;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK || scheme.p == nullptr)
        return std::nullopt;
    Url out{scheme.p, {}};
    if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) == CURLUE_OK && host.p != nullptr) {
        std::string_view h = host.p;
        if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
        out.host = h;
    }
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    in_addr v4{};
    return inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1 &&
           (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace zv::http
