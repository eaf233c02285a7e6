// A blocking HTTP client for request/response exchanges run on the caller's thread: one
// library handle per client, reused so that consecutive requests share connections, with
// connect and total time-outs, no redirects, http and https only, peer and host verification
// on, no `Expect: 100-continue`, and loopback hosts never sent through a proxy. Not the
// webhook client (webhook_http.hpp), which runs on the event runtime's I/O driver and checks
// addresses against its guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events/webhook_http.hpp"

namespace velmora::events {

struct BlockingHttpSettings {
  std::uint64_t connect_timeout_ms = 10'000;
  std::uint64_t total_timeout_ms = 60'000;   // the whole exchange, body included
  std::size_t max_success_body = 64u << 20;  // a larger success body is refused
  std::size_t max_error_body = 64u << 10;    // an error body is kept up to this many bytes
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
  std::string body;  // a success body whole; an error body up to max_error_body bytes
  // Why the body could not be read (a transfer fault after the status, or a success body
  // above the limit); the body is then empty.
  std::optional<std::string> body_error;
};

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
  void* handle_ = nullptr;  // the library's handle, made on first use
};

}  // namespace velmora::events
