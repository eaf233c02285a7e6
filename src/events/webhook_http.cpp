// One webhook POST as a transfer of the runtime's I/O driver. The names the guard resolved are
// pinned into the library's resolver, and every socket the library opens is checked against
// the guard's addresses, so a connection can reach nothing the guard did not see.
#include "events/webhook_http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "core/c_callback.hpp"

namespace velmora::events {
namespace {

long timeout_ms(std::uint64_t secs) {
  if (secs > UINT64_MAX / 1000) return LONG_MAX;
  return net::timeout_ms_of(secs * 1000);
}

std::optional<net::IpAddress> address_of(const sockaddr* sa, std::uint16_t& port) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    port = ntohs(in->sin_port);
    return net::Ipv4Address{ntohl(in->sin_addr.s_addr)};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    port = ntohs(in6->sin6_port);
    net::Ipv6Address v6;
    for (int i = 0; i < 8; ++i) {
      v6.pieces[i] = static_cast<std::uint16_t>((in6->sin6_addr.s6_addr[2 * i] << 8) |
                                                in6->sin6_addr.s6_addr[2 * i + 1]);
    }
    return v6;
  }
  return std::nullopt;
}

class PostTransfer final : public Transfer {
 public:
  using Done = std::move_only_function<void(HttpOutcome)>;

  PostTransfer(HttpPost request, Done done)
      : request_(std::move(request)), done_(std::move(done)) {}

  ~PostTransfer() override {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(resolve_);
  }

  // Builds the easy handle; false when the library refuses to make one.
  bool setup(long timeout) {
    easy_ = curl_easy_init();
    if (easy_ == nullptr) return false;
    // The request carries only what the delivery sets: the library's own Accept and Expect
    // headers are switched off.
    headers_ = net::request_header_list(request_.headers);

    const net::GuardedTarget& target = request_.target;
    url_ = target.url.request_url();
    if (target.resolved) {
      std::string entry = target.url.host + ":" + std::to_string(target.port) + ":";
      for (std::size_t i = 0; i < target.addresses.size(); ++i) {
        if (i != 0) entry.push_back(',');
        const net::IpAddress& address = target.addresses[i];
        if (std::holds_alternative<net::Ipv6Address>(address)) {
          entry += "[" + to_string(address) + "]";
        } else {
          entry += to_string(address);
        }
      }
      resolve_ = curl_slist_append(resolve_, entry.c_str());
    }

    CURL* h = easy_;
    net::apply_post_options(h, url_, request_.body, headers_, timeout, error_);
    if (resolve_ != nullptr) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_);
    // A proxy would make the connection (and the name lookup) somewhere the guard never saw.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // A success ends the transfer as soon as its headers are in; anything else is read up to
    // the cap.
    response_.limits = {.max_error_body = WebhookHttpClient::kMaxErrorBody,
                        .truncate_error_body = true,
                        .read_success_body = false};
    response_.install(h);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &PostTransfer::on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    return true;
  }

  void* easy_handle() noexcept override { return easy_; }

  void finished(int result) override {
    HttpOutcome outcome = std::unexpected(std::string());
    const auto code = static_cast<CURLcode>(result);
    const auto status = static_cast<std::uint16_t>(std::min<long>(response_.status, 65535));
    if (response_.success) {
      outcome = HttpResponse{status, std::nullopt};
    } else if (status != 0) {
      // A complete body, or as much as is kept; a body cut off by a failure reads as empty.
      outcome = HttpResponse{status, response_.complete(code) ? std::move(response_.body) : std::string()};
    } else if (refused_connect_) {
      outcome = std::unexpected(std::string(
          "refused to connect to an address that the webhook address guard did not check"));
    } else {
      outcome = std::unexpected(error_[0] != '\0' ? std::string(error_)
                                                  : std::string(curl_easy_strerror(code)));
    }
    Done done = std::move(done_);
    done(std::move(outcome));
  }

 private:
  // Called by the library: a failure of its own is a socket it cannot have.
  static curl_socket_t on_open_socket(void* self_ptr, curlsocktype, curl_sockaddr* address) noexcept {
    return core::called_from_c(CURL_SOCKET_BAD, CURL_SOCKET_BAD, [&]() -> curl_socket_t {
      auto* self = static_cast<PostTransfer*>(self_ptr);
      std::uint16_t port = 0;
      const auto ip = address_of(&address->addr, port);
      const auto& allowed = self->request_.target.addresses;
      if (!ip || port != self->request_.target.port ||
          std::find(allowed.begin(), allowed.end(), *ip) == allowed.end()) {
        self->refused_connect_ = true;
        return CURL_SOCKET_BAD;
      }
      return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    });
  }

  HttpPost request_;
  Done done_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  std::string url_;
  char error_[CURL_ERROR_SIZE] = {};
  net::ResponseCollector response_;
  bool refused_connect_ = false;
};

}  // namespace

void WebhookHttpClient::post(const RuntimeHandle& runtime, HttpPost request,
                             std::move_only_function<void(HttpOutcome)> done) const {
  for (const net::HttpHeader& header : request.headers) {
    if (auto refusal = net::header_refusal(header)) {
      runtime.spawn([done = std::move(done), message = std::move(*refusal)]() mutable {
        done(std::unexpected(std::move(message)));
      });
      return;
    }
  }
  auto transfer = std::make_unique<PostTransfer>(std::move(request), std::move(done));
  if (!transfer->setup(timeout_ms(timeout_secs_))) {
    runtime.spawn([t = std::move(transfer)]() mutable { t->finished(CURLE_FAILED_INIT); });
    return;
  }
  runtime.start_transfer(std::move(transfer));
}

}  // namespace velmora::events
