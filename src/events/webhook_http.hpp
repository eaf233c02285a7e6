// The HTTP client of webhook deliveries: one POST per call, run on the runtime's I/O driver,
// with a total time-out, no redirects, no proxy, and connections only to the addresses the
// address guard checked. Not a general HTTP client: it sends what a delivery needs and reads
// only the status of a success and a bounded body of anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_exchange.hpp"
#include "net/address_guard.hpp"
#include "events/runtime.hpp"

namespace velmora::events {

using net::HttpHeader;

struct HttpPost {
  net::GuardedTarget target;             // where to, and the only addresses to connect to
  std::vector<net::HttpHeader> headers;  // sent in this order, repeats included
  std::string body;
};

// A response: its status, and for a status outside 200 to 299 its body (at most
// `kMaxErrorBody` bytes as received; empty when reading it failed).
struct HttpResponse {
  std::uint16_t status = 0;
  std::optional<std::string> body;
};

// The response, or the message of the failure that left the attempt without one.
using HttpOutcome = std::expected<HttpResponse, std::string>;

// The shared header check (net/http_exchange.hpp).
using net::header_refusal;

class WebhookHttpClient {
 public:
  static constexpr std::size_t kMaxErrorBody = 64 * 1024;

  // Every request ends, response included, within `timeout_secs` (0 behaves as "at once").
  explicit WebhookHttpClient(std::uint64_t timeout_secs) : timeout_secs_(timeout_secs) {}

  std::uint64_t timeout_secs() const noexcept { return timeout_secs_; }

  // Sends the request on the runtime's I/O driver; `done` runs later as a job on the runtime.
  // A success status ends the transfer as soon as the headers are in: its body is not read.
  // A refused header fails the attempt at once, before anything is sent. Should the runtime be
  // shutting down, the request and `done` are dropped.
  void post(const RuntimeHandle& runtime, HttpPost request,
            std::move_only_function<void(HttpOutcome)> done) const;

 private:
  std::uint64_t timeout_secs_;
};

}  // namespace velmora::events
