// The shared HTTP pieces: header check, easy-handle options and the blocking POST.
#include "core/http_exchange.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>

namespace velmora::core {
namespace {

// Sends one blocking POST through libcurl and gathers the answer. Headers are checked first, so a
// refused one returns before a handle exists. The options and two callbacks are then bound to an
// easy handle, with a Collector on the caller's stack as the state the callbacks share. While the
// transfer runs, the header callback records the final status and the body callback fills a capped
// buffer. Afterwards the recorded status decides between an error and a reply, and the outcome of
// the transfer decides whether that reply holds a body or a reason for its absence.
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

// The size test must come first: std::equal is given no end for `b` and would read past it. Case
// is folded for ASCII letters only, independent of the locale.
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

// `handle` must be set before the transfer starts, because the header callback asks it for the
// response code. `body` never grows past `max_body`.
struct Collector {
    CURL* handle = nullptr;
    std::size_t max_body = 0;
    long status = 0;  // the final status, once its head is complete
    std::string body;
    bool too_long = false;
};

// At the end of each header block: an interim 1xx block is skipped.
size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Collector*>(self_ptr);
    const size_t length = size * count;
    const std::string_view line(data, length);
    // A bare line ending closes one header block. With a 100 block followed by a 200 block, the
    // first blank line reads 100 and leaves `status` at 0, the second stores 200.
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(self->handle, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) self->status = code;
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Collector*>(self_ptr);
    const size_t length = size * count;
    // Compares with the room left instead of adding, so nothing can overflow. With a cap of 10 and
    // 8 bytes held, a chunk of 2 fits and a chunk of 3 is refused whole.
    if (length > self->max_body - self->body.size()) {
        self->too_long = true;
        return 0;  // stops the transfer: the rest is never read
    }
    self->body.append(data, length);
    return length;
}

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> header_refusal(const HttpHeader& header) {
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), [](char c) {
            return is_token_char(static_cast<unsigned char>(c));
        })) {
        return std::string("invalid HTTP header name");
    }
    // Bytes from 0x80 up and an empty value pass this test.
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
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

curl_slist* request_header_list(const std::vector<HttpHeader>& headers) {
    curl_slist* list = nullptr;
    for (const HttpHeader& header : headers) {
        // "Name;" is the library's way of sending a header with an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        // The library copies the string, so the temporary line may go away after the call.
        list = curl_slist_append(list, line.c_str());
    }
    list = curl_slist_append(list, "Accept:");
    list = curl_slist_append(list, "Expect:");
    return list;
}

void apply_post_options(CURL* h, const std::string& url, std::string_view body, curl_slist* headers,
                        long timeout_ms, char* error_buffer) {
    // http_post takes an empty buffer to mean that the library left no description.
    error_buffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    // The size is given explicitly because a string_view need not end in a zero byte and the body
    // may contain some.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
}

long timeout_ms_of(std::uint64_t milliseconds) noexcept {
    // The library reads a time-out of 0 as no limit, the opposite of what 0 means here.
    if (milliseconds == 0) return 1;
    if (milliseconds > static_cast<std::uint64_t>(LONG_MAX)) return LONG_MAX;
    return static_cast<long>(milliseconds);
}

std::expected<HttpReply, std::string> http_post(const HttpExchange& request) {
    for (const HttpHeader& header : request.headers) {
        if (auto refusal = header_refusal(header)) return std::unexpected(std::move(*refusal));
    }
    ensure_http_library();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string("failed to create an HTTP handle"));
    std::unique_ptr<curl_slist, ListDeleter> headers(request_header_list(request.headers));
    char error[CURL_ERROR_SIZE] = {};
    Collector collector{.handle = easy.get(), .max_body = request.max_body};
    CURL* h = easy.get();
    apply_post_options(h, request.url, request.body, headers.get(), timeout_ms_of(request.timeout_ms), error);
    // An empty proxy string also overrides proxies named in environment variables.
    if (request.bypass_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &collector);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &collector);

    const CURLcode rc = curl_easy_perform(h);
    const std::string description = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
    // Tested before `rc`: a transfer that broke after the final head still yields a reply with its
    // status.
    if (collector.status == 0) return std::unexpected(description);
    HttpReply reply{.status = collector.status};
    // Comes before the `rc` test because the callback's refusal also makes the transfer fail, and
    // the generic write error would hide the real reason.
    if (collector.too_long) {
        reply.body_failure = "response body exceeds " + std::to_string(request.max_body) + " bytes";
    } else if (rc != CURLE_OK) {
        reply.body_failure = description;
    } else {
        reply.body = std::move(collector.body);
    }
    return reply;
}

}  // namespace velmora::core
