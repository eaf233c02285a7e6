// The shared HTTP pieces: header check, easy-handle options, the response reader and the
// blocking client.
#include "net/http_exchange.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>

#include "core/c_callback.hpp"

namespace velmora::net {
namespace {

bool is_token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// Names whose values decide where a request ends or how the connection goes on: a second value
// from a caller would desynchronise the request from what the receiver reads.
constexpr std::array<std::string_view, 7> kFramingHeaders = {
    "Content-Length", "Transfer-Encoding", "Host", "Connection", "Expect", "TE", "Upgrade"};

struct ListDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

}  // namespace

std::string redact_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
    static constexpr std::string_view kRedacted = "[redacted]";
    for (std::string_view secret : secrets) {
        if (secret.empty()) continue;
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kRedacted.size())) {
            text.replace(at, secret.size(), kRedacted);
        }
    }
    return text;
}

std::optional<std::string> header_refusal(const HttpHeader& header) {
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), [](char c) {
            return is_token_char(static_cast<unsigned char>(c));
        })) {
        return std::string("invalid HTTP header name");
    }
    for (char ch : header.value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return "invalid HTTP header value for " + header.name;
    }
    for (std::string_view framing : kFramingHeaders) {
        if (iequals(header.name, framing)) return "HTTP header " + header.name + " is set by the client itself";
    }
    return std::nullopt;
}

void ensure_http_library() noexcept {
    static const bool ready = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
    (void)ready;
}

namespace {

// At the library's load, as the HTTP library asks (its set-up is not safe
// beside other threads), and not on first use: a child made by fork() then
// never finds it half done by a thread the child does not have.
[[maybe_unused]] const bool g_http_library_at_load = (ensure_http_library(), true);

}  // namespace

curl_slist* request_header_list(const std::vector<HttpHeader>& headers, bool suppress_default_accept) {
    curl_slist* list = nullptr;
    for (const HttpHeader& header : headers) {
        // "Name;" is the library's way of sending a header with an empty value.
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        list = curl_slist_append(list, line.c_str());
        // The copy that held a credential is not left behind in freed memory.
        std::fill(line.begin(), line.end(), '\0');
    }
    if (suppress_default_accept) list = curl_slist_append(list, "Accept:");
    list = curl_slist_append(list, "Expect:");
    return list;
}

void apply_common_options(CURL* h, const std::string& url, curl_slist* headers, long timeout_ms,
                          char* error_buffer) {
    error_buffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
}

void apply_post_options(CURL* h, const std::string& url, std::string_view body, curl_slist* headers,
                        long timeout_ms, char* error_buffer) {
    apply_common_options(h, url, headers, timeout_ms, error_buffer);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

long timeout_ms_of(std::uint64_t milliseconds) noexcept {
    if (milliseconds == 0) return 1;
    if (milliseconds > static_cast<std::uint64_t>(LONG_MAX)) return LONG_MAX;
    return static_cast<long>(milliseconds);
}

namespace {

// What the callbacks below return for a failure of their own (an exception, an allocation above
// all): the value that makes the library abort the transfer with CURLE_WRITE_ERROR.
template <class Body>
size_t transfer_callback(Body&& body) noexcept {
    return core::called_from_c(static_cast<size_t>(CURL_WRITEFUNC_ERROR), static_cast<size_t>(CURL_WRITEFUNC_ERROR),
                               body);
}

// At the end of each header block: an interim 1xx block is skipped; a success whose body nobody
// reads ends the transfer there.
size_t on_header(char* data, size_t size, size_t count, void* self_ptr) noexcept {
    return transfer_callback([&]() -> size_t {
        auto* self = static_cast<ResponseCollector*>(self_ptr);
        const size_t length = size * count;
        const std::string_view line(data, length);
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(self->handle, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) {
                self->status = code;
                self->success = code <= 299;
                if (self->success && !self->limits.read_success_body) {
                    self->stopped_after_headers = true;
                    return 0;
                }
            }
        }
        return length;
    });
}

size_t on_body(char* data, size_t size, size_t count, void* self_ptr) noexcept {
    return transfer_callback([&]() -> size_t {
        auto* self = static_cast<ResponseCollector*>(self_ptr);
        const size_t length = size * count;
        const ResponseLimits& limits = self->limits;
        const bool refuse = self->success || !limits.truncate_error_body;
        const std::size_t limit = self->success ? limits.max_success_body : limits.max_error_body;
        const std::size_t room = limit - self->body.size();
        if (refuse) {
            if (length > room) {
                self->over_cap = true;
                return 0;  // stops the transfer: the rest is never read
            }
        } else if (length >= room) {
            // An error body that has filled its cap is not read further.
            self->body.append(data, room);
            self->error_body_full = true;
            return 0;
        }
        self->body.append(data, length);
        return length;
    });
}

}  // namespace

void ResponseCollector::install(CURL* h) {
    handle = h;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
}

bool ResponseCollector::complete(CURLcode result) const noexcept {
    return !over_cap && (result == CURLE_OK || error_body_full || stopped_after_headers);
}

std::string ResponseCollector::over_cap_text() const {
    const std::size_t limit = success ? limits.max_success_body : limits.max_error_body;
    return "response body exceeds " + std::to_string(limit) + " bytes";
}

BlockingHttpClient::BlockingHttpClient(BlockingHttpSettings settings) : settings_(std::move(settings)) {}

BlockingHttpClient::~BlockingHttpClient() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

std::expected<BlockingHttpResponse, std::string> BlockingHttpClient::perform(const BlockingHttpRequest& request) {
    for (const HttpHeader& header : request.headers) {
        if (auto refusal = header_refusal(header)) return std::unexpected(std::move(*refusal));
    }

    std::lock_guard<std::mutex> guard(lock_);
    ensure_http_library();
    if (handle_ == nullptr) handle_ = curl_easy_init();
    if (handle_ == nullptr) {
        return std::unexpected(settings_.no_handle_text.empty() ? std::string(curl_easy_strerror(CURLE_FAILED_INIT))
                                                                : settings_.no_handle_text);
    }
    CURL* h = handle_;
    // A reset keeps the connection cache and drops every option of the previous request.
    curl_easy_reset(h);

    std::unique_ptr<curl_slist, ListDeleter> headers(
        request_header_list(request.headers, settings_.suppress_default_accept));
    ResponseCollector collector{.limits = {.max_success_body = settings_.max_success_body,
                                           .max_error_body = settings_.max_error_body,
                                           .truncate_error_body = settings_.truncate_error_body,
                                           .read_success_body = request.read_success_body}};
    char error[CURL_ERROR_SIZE] = {};

    if (request.body) {
        apply_post_options(h, request.url, *request.body, headers.get(), timeout_ms_of(settings_.total_timeout_ms),
                           error);
    } else {
        apply_common_options(h, request.url, headers.get(), timeout_ms_of(settings_.total_timeout_ms), error);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (settings_.connect_timeout_ms) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms_of(*settings_.connect_timeout_ms));
    }
    switch (settings_.proxy) {
        case ProxyUse::environment:
            break;
        case ProxyUse::never:
            curl_easy_setopt(h, CURLOPT_PROXY, "");
            break;
        case ProxyUse::environment_but_loopback:
            curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
            break;
    }
    collector.install(h);

    const CURLcode code = curl_easy_perform(h);
    // The handle keeps pointers to this call's header list and buffers; none outlives it.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    const std::string reason = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));

    if (collector.status == 0) return std::unexpected(reason);
    BlockingHttpResponse response;
    response.status = collector.status;
    if (collector.over_cap) {
        response.body_error = collector.over_cap_text();
    } else if (collector.complete(code)) {
        response.body = std::move(collector.body);
    } else {
        response.body_error = reason;
    }
    return response;
}

std::expected<HttpReply, std::string> http_post(const HttpExchange& request) {
    // A client of its own: a fresh connection, one cap for any status, no connect time-out but
    // the total one.
    BlockingHttpClient client({.connect_timeout_ms = std::nullopt,
                               .total_timeout_ms = request.timeout_ms,
                               .max_success_body = request.max_body,
                               .max_error_body = request.max_body,
                               .truncate_error_body = false,
                               .proxy = request.bypass_proxy ? ProxyUse::never : ProxyUse::environment,
                               .suppress_default_accept = true,
                               .no_handle_text = "failed to create an HTTP handle"});
    auto response = client.perform({.method = "POST", .url = request.url, .headers = request.headers,
                                    .body = request.body});
    if (!response) return std::unexpected(std::move(response.error()));
    HttpReply reply{.status = response->status};
    if (response->body_error) {
        reply.body_failure = std::move(*response->body_error);
    } else {
        reply.body = std::move(response->body);
    }
    return reply;
}

}  // namespace velmora::net
