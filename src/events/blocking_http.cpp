// One blocking exchange over the library's easy interface.
#include "events/blocking_http.hpp"

#include <curl/curl.h>

#include <climits>

#include "events/runtime.hpp"

namespace velmora::events {
namespace {

// Fits a configured time-out into the `long` the library takes. Zero becomes 1 ms because libcurl
// reads 0 as "use the default" or "no limit", which would turn the shortest wait into the longest;
// a value above `LONG_MAX` is capped so the cast can't wrap it.
long clamp_ms(std::uint64_t ms) {
  if (ms == 0) return 1;
  if (ms > static_cast<std::uint64_t>(LONG_MAX)) return LONG_MAX;
  return static_cast<long>(ms);
}

// State of one `perform` call, reached by the static callbacks through their user pointer.
// `status` stays 0 until the header block of a final response ends, and the flags record which
// callback stopped the transfer on purpose, so that `perform` can tell such a stop from a real
// fault.
struct Exchange {
  CURL* easy = nullptr;
  const BlockingHttpSettings* settings = nullptr;
  bool read_success_body = true;
  long status = 0;
  bool success = false;
  bool too_large = false;
  bool error_body_full = false;
  bool stopped_after_headers = false;
  std::string body;

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    const size_t length = size * count;
    const std::string_view line(data, length);
    // The blank line ends a header block. Interim 1xx blocks end the same way, so only a code of
    // 200 or more is recorded.
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        self->status = code;
        self->success = code <= 299;
        if (self->success && !self->read_success_body) {
          self->stopped_after_headers = true;
          // Returning less than `length` makes the library abort, so `perform` gets an error code
          // although the status is good.
          return 0;
        }
      }
    }
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    const size_t length = size * count;
    const std::size_t limit = self->success ? self->settings->max_success_body : self->settings->max_error_body;
    // Cannot underflow: the body grows only by what fits. With an error limit of 65536 and 60000
    // bytes held, a 16384-byte chunk has room for 5536; those are kept and the transfer stops.
    const std::size_t room = limit - self->body.size();
    if (length > room) {
      if (self->success) {
        self->too_large = true;
        return 0;
      }
      self->body.append(data, room);
      self->error_body_full = true;
      return 0;  // the rest of an error body is not read
    }
    self->body.append(data, length);
    return length;
  }
};

}  // namespace

BlockingHttpClient::BlockingHttpClient(BlockingHttpSettings settings) : settings_(settings) {}

BlockingHttpClient::~BlockingHttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::expected<BlockingHttpResponse, std::string> BlockingHttpClient::perform(const BlockingHttpRequest& request) {
  for (const HttpHeader& header : request.headers)
    if (auto refusal = header_refusal(header)) return std::unexpected(std::move(*refusal));

  // Held for the whole exchange, since an easy handle can serve only one transfer at a time.
  std::lock_guard<std::mutex> guard(lock_);
  ensure_http_library();
  if (handle_ == nullptr) handle_ = curl_easy_init();
  if (handle_ == nullptr) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  CURL* h = static_cast<CURL*>(handle_);
  // A reset keeps the connection cache and drops every option of the previous request.
  curl_easy_reset(h);

  curl_slist* headers = nullptr;
  // Holds a reference to the list pointer, not a copy, because the first append replaces the null
  // head. It frees the list on every way out.
  struct FreeHeaders {
    curl_slist*& list;
    ~FreeHeaders() { curl_slist_free_all(list); }
  } free_headers{headers};
  for (const HttpHeader& header : request.headers) {
    // "Name;" is libcurl's form for a header sent with an empty value; "Name:" would remove the
    // header instead.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    headers = curl_slist_append(headers, line.c_str());
    // The copy that held a credential is not left behind in freed memory.
    std::fill(line.begin(), line.end(), '\0');
  }
  headers = curl_slist_append(headers, "Expect:");

  Exchange ex;
  ex.easy = h;
  ex.settings = &settings_;
  ex.read_success_body = request.read_success_body;
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(settings_.connect_timeout_ms));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(settings_.total_timeout_ms));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    // The explicit size lets a body contain zero bytes. The library doesn't copy the body, so the
    // request must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(h);
  // The handle keeps pointers to this call's header list and buffers; none outlives it.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  const std::string reason = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));

  if (ex.status == 0) return std::unexpected(reason);
  BlockingHttpResponse response;
  response.status = ex.status;
  // Tested before `code`, which also reports an error after a deliberate stop. The partial success
  // body is dropped, so `body` stays empty whenever `body_error` is set.
  if (ex.too_large) {
    response.body_error = "response body exceeds " + std::to_string(settings_.max_success_body) + " bytes";
  } else if (code == CURLE_OK || ex.error_body_full || ex.stopped_after_headers) {
    response.body = std::move(ex.body);
  } else {
    response.body_error = reason;
  }
  return response;
}

}  // namespace velmora::events
