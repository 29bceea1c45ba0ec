#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay_routes.h"
#include "test_certificate.h"

// A relay on 127.0.0.1 for tests: the endpoints the extensions call, with
// knobs to make any answer go wrong and a log of what arrived. Several relays
// are several instances (ports), or one instance under several base paths:
// only the last path segment selects the endpoint.
namespace zv::test {

struct Fault {
    enum class Kind {
        answer,    // answer normally, or with `status` when it is set
        close,     // close the connection without an answer
        not_http,  // bytes that are not an HTTP answer, then close
        not_json,  // 200 with a body that is not JSON
        oversize,  // 200 with a JSON body of Options::oversize_bytes
    };
    Kind kind = Kind::answer;
    int status = 0;
    std::chrono::milliseconds delay{0};

    static Fault with_status(int status) { return {Kind::answer, status, {}}; }
    static Fault delayed(std::chrono::milliseconds d) { return {Kind::answer, 0, d}; }
    static Fault of(Kind k) { return {k, 0, {}}; }
};

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::uint64_t connection = 0;  // 1 for the first connection, and so on
    std::chrono::steady_clock::time_point at;
};

class FakeRelay {
  public:
    struct Options {
        std::uint16_t port = 0;  // 0: an ephemeral port
        std::optional<TestCertificate> tls;
        std::size_t oversize_bytes = 6u << 20;
    };

    FakeRelay();
    explicit FakeRelay(Options options);
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;
    ~FakeRelay();

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" (or https) followed by the prefix, e.g. "/r2".
    std::string base(std::string_view prefix = "") const;

    // For every request of the path (a full path such as "/r2/wake", or an
    // endpoint such as "/wake" for all prefixes) until cleared.
    void set_fault(const std::string& path, Fault f);
    // For the next request of the path only; queued faults go first.
    void push_fault(const std::string& path, Fault f);
    void clear_faults();

    void set_caps(std::map<std::string, bool> caps);
    void set_woken(std::int64_t woken);
    void put_blob(const std::string& bid, std::vector<std::uint8_t> data);
    std::optional<std::vector<std::uint8_t>> blob(const std::string& bid) const;
    void add_letter(StoredLetter letter);
    std::vector<StoredLetter> letters(const std::string& conv) const;

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests(std::string_view path) const;
    std::uint64_t connections_opened() const;
    int max_in_flight() const;
    void reset_log();

    // Serves until a signal; for the stand-alone program.
    void wait_forever() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv::test
