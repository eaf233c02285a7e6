// The one HTTP mechanism of the system's outgoing requests: the header check, the header list,
// the easy-handle options that keep a request to what its caller asked for (no redirects, no
// verbose output, http and https only, TLS verified, no `Expect` header, a total time-out), the
// one reader of a response's status and body with its caps, and the blocking client run on the
// caller's thread. The webhook delivery drives its own handles on the event runtime and shares
// everything here but the blocking loop. Not a general client: no cookies, no retries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

namespace velmora::net {

struct HttpHeader {
    std::string name;
    std::string value;
};

// Why a header may not go into a request: not a valid field name, a value with a control
// character other than tab (CR and LF included, which would split the request), or a name that
// the client itself sets to frame the request. None when the header is fine. The text names the
// header, never its value, so a refused credential is not shown.
std::optional<std::string> header_refusal(const HttpHeader& header);

// `text` (what a peer said, or the library's account of an exchange with it) with every
// occurrence of each non-empty secret replaced by "[redacted]", secrets taken in the order given:
// a peer may echo the request, credential headers included, and what it says reaches messages
// and logs. Give a whole header value ("Bearer <token>") before the credential inside it. Where
// a message is built from the system's words and the peer's, pass the peer's part alone, so the
// system's own words stay as they are whatever the secret.
std::string redact_secrets(std::string text, std::initializer_list<std::string_view> secrets);

// Prepares the HTTP library for use from many threads; every user calls it before the first
// handle is made. Done at the library's load already; cheap after the first call.
void ensure_http_library() noexcept;

// The header list of a request: the caller's headers in order, repeats included, then "Accept:"
// when asked (no default `Accept` from the library) and always "Expect:". Free it with
// curl_slist_free_all.
curl_slist* request_header_list(const std::vector<HttpHeader>& headers, bool suppress_default_accept = true);

// The options every request of the system sets on its easy handle: the URL, http and https
// only, the header list, no redirect followed, verbose output off, TLS peer and host verified,
// no signals, the total time-out and the buffer that receives the library's description of a
// failure.
void apply_common_options(CURL* handle, const std::string& url, curl_slist* headers, long timeout_ms,
                          char* error_buffer);

// The common options of a POST and its body (not copied: it must outlive the transfer).
void apply_post_options(CURL* handle, const std::string& url, std::string_view body, curl_slist* headers,
                        long timeout_ms, char* error_buffer);

// Milliseconds for the library's time-out options: 0 is "at once" (1 ms), and a value too large
// for the option is clamped.
long timeout_ms_of(std::uint64_t milliseconds) noexcept;

// How a response is read: a body above its cap is either refused (nothing of it kept) or cut
// at the cap, and a success may end as soon as its headers are in.
struct ResponseLimits {
    std::size_t max_success_body = 64u << 20;
    std::size_t max_error_body = 64u << 10;
    bool truncate_error_body = true;  // false: an error body above its cap is refused
    bool read_success_body = true;    // false: a success ends once its headers are in
};

// The reader of one response, installed as the handle's header and body callbacks. An interim
// 1xx block is skipped; `status` is the final status once its head is complete. A body the
// callbacks find no memory for aborts the transfer (CURLE_WRITE_ERROR); no exception leaves them
// into the library.
struct ResponseCollector {
    CURL* handle = nullptr;
    ResponseLimits limits;
    long status = 0;
    bool success = false;
    bool stopped_after_headers = false;
    bool over_cap = false;       // a refused body: the transfer was stopped
    bool error_body_full = false;  // an error body cut at its cap: the transfer was stopped
    std::string body;

    void install(CURL* h);
    // True when what was collected is the response as the caller wants it, even if the
    // transfer was stopped on purpose.
    bool complete(CURLcode result) const noexcept;
    // The cap that refused the body, as the text of the failure.
    std::string over_cap_text() const;
};

// Which requests go through the library's proxy settings.
enum class ProxyUse {
    environment,              // the library's proxy settings as they are
    never,                    // no proxy at all
    environment_but_loopback  // the settings, but never for a loopback host
};

struct BlockingHttpSettings {
    std::optional<std::uint64_t> connect_timeout_ms = 10'000;  // none: the library's own
    std::uint64_t total_timeout_ms = 60'000;                   // the whole exchange, body included
    std::size_t max_success_body = 64u << 20;                  // a larger success body is refused
    std::size_t max_error_body = 64u << 10;                    // an error body is kept up to this many bytes
    bool truncate_error_body = true;  // false: an error body above its cap is refused like a success body
    ProxyUse proxy = ProxyUse::environment_but_loopback;
    bool suppress_default_accept = false;
    // The failure when the library cannot make a handle; empty: the library's own text.
    std::string no_handle_text;
};

struct BlockingHttpRequest {
    const char* method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<HttpHeader> headers;  // checked with `header_refusal` before anything is sent
    std::optional<std::string> body;  // POST only
    bool read_success_body = true;    // false: a success ends once its headers are in
};

struct BlockingHttpResponse {
    long status = 0;
    std::string body;  // a success body whole; an error body whole or up to its cap
    // Why the body could not be read (a transfer fault after the status, or a body refused
    // above its cap); the body is then empty.
    std::optional<std::string> body_error;
};

// A blocking client for request/response exchanges on the caller's thread: one library handle
// per client, reused so that consecutive requests share connections.
class BlockingHttpClient {
 public:
    explicit BlockingHttpClient(BlockingHttpSettings settings = {});
    ~BlockingHttpClient();
    BlockingHttpClient(const BlockingHttpClient&) = delete;
    BlockingHttpClient& operator=(const BlockingHttpClient&) = delete;

    const BlockingHttpSettings& settings() const noexcept { return settings_; }

    // Runs one exchange to its end. The error is the text of a failure that left the exchange
    // without a status: a refused header, no connection, a time-out, a TLS fault. Requests on
    // one client are serialised.
    std::expected<BlockingHttpResponse, std::string> perform(const BlockingHttpRequest& request);

 private:
    BlockingHttpSettings settings_;
    std::mutex lock_;
    CURL* handle_ = nullptr;  // made on first use
};

struct HttpExchange {
    std::string url;  // an address its caller has checked
    std::vector<HttpHeader> headers;
    std::string body;
    std::uint64_t timeout_ms = 30000;  // the whole exchange, body included
    std::size_t max_body = 16 * 1024 * 1024;  // for any status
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

// One blocking POST on a fresh connection, through the blocking client. A refused header fails
// before any connection is made; a failure before a final status (no connection, TLS refused,
// time-out) gives the library's description.
std::expected<HttpReply, std::string> http_post(const HttpExchange& request);

}  // namespace velmora::net
