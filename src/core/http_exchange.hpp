// The HTTP pieces every outgoing request of the system shares: the header check, the easy-handle
// options that keep a request to what its caller asked for (no redirects, no verbose output, TLS
// verified, no `Expect` or default `Accept` header, a total time-out), and one blocking POST on
// the caller's thread with a cap on the body it reads. Not a general client: no cookies, no
// connection reuse between calls, no retries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

namespace velmora::core {

struct HttpHeader {
    std::string name;
    std::string value;
};

// Why a header may not go into a request: not a valid field name, a value with a control
// character other than tab (CR and LF included, which would split the request), or a name that
// the client itself sets to frame the request. None when the header is fine. The text names the
// header, never its value, so a refused credential is not shown.
std::optional<std::string> header_refusal(const HttpHeader& header);

// Prepares the HTTP library for use from many threads; every user calls it before the first
// handle is made. Cheap after the first call.
void ensure_http_library() noexcept;

// The header list of a request: the caller's headers in order, repeats included, and the two
// that switch off what the library would add on its own ("Expect:", "Accept:"). Free it with
// curl_slist_free_all.
curl_slist* request_header_list(const std::vector<HttpHeader>& headers);

// The options every POST of the system sets on its easy handle: the URL, http and https only,
// the body (not copied: it must outlive the transfer), the header list, no redirect followed,
// verbose output off, TLS peer and host verified, no signals, the total time-out and the
// buffer that receives the library's description of a failure.
void apply_post_options(CURL* handle, const std::string& url, std::string_view body, curl_slist* headers,
                        long timeout_ms, char* error_buffer);

// Milliseconds for the library's time-out option: 0 seconds is "at once" (1 ms), and a value
// too large for the option is clamped.
long timeout_ms_of(std::uint64_t milliseconds) noexcept;

struct HttpExchange {
    std::string url;  // an address its caller has checked
    std::vector<HttpHeader> headers;
    std::string body;
    std::uint64_t timeout_ms = 30000;  // the whole exchange, body included
    std::size_t max_body = 16 * 1024 * 1024;
    // No proxy at all (a loopback service); otherwise the library's proxy settings apply.
    bool bypass_proxy = false;
};

// The final status of an exchange and its body. A body that could not be read whole (the
// connection failed or timed out after the head, or it is longer than the cap) is absent, with
// the reason in `body_failure`.
struct HttpReply {
    long status = 0;
    std::optional<std::string> body;
    std::string body_failure;
};

// One blocking POST. A refused header fails before any connection is made; a failure before a
// final status (no connection, TLS refused, time-out) gives the library's description.
std::expected<HttpReply, std::string> http_post(const HttpExchange& request);

}  // namespace velmora::core
