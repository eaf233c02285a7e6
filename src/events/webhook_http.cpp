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

namespace velmora::events {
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

// Names whose values decide where a request ends or how the connection goes on: a second
// value from a subscriber would desynchronise the request from what the receiver reads.
constexpr std::array<std::string_view, 7> kFramingHeaders = {
    "Content-Length", "Transfer-Encoding", "Host", "Connection", "Expect", "TE", "Upgrade"};

long timeout_ms(std::uint64_t secs) {
  if (secs == 0) return 1;
  if (secs > static_cast<std::uint64_t>(LONG_MAX / 1000)) return LONG_MAX;
  return static_cast<long>(secs * 1000);
}

std::optional<IpAddress> address_of(const sockaddr* sa, std::uint16_t& port) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    port = ntohs(in->sin_port);
    return Ipv4Address{ntohl(in->sin_addr.s_addr)};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    port = ntohs(in6->sin6_port);
    Ipv6Address v6;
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
    error_[0] = '\0';
    for (const HttpHeader& header : request_.headers) {
      // "Name;" is the library's way of sending a header with an empty value.
      std::string line =
          header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    // The library would add these on its own; the request carries only what the delivery sets.
    headers_ = curl_slist_append(headers_, "Accept:");
    headers_ = curl_slist_append(headers_, "Expect:");

    const GuardedTarget& target = request_.target;
    url_ = target.url.request_url();
    if (target.resolved) {
      std::string entry = target.url.host + ":" + std::to_string(target.port) + ":";
      for (std::size_t i = 0; i < target.addresses.size(); ++i) {
        if (i != 0) entry.push_back(',');
        const IpAddress& address = target.addresses[i];
        if (std::holds_alternative<Ipv6Address>(address)) {
          entry += "[" + to_string(address) + "]";
        } else {
          entry += to_string(address);
        }
      }
      resolve_ = curl_slist_append(resolve_, entry.c_str());
    }

    CURL* h = easy_;
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request_.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
    if (resolve_ != nullptr) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy would make the connection (and the name lookup) somewhere the guard never saw.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &PostTransfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &PostTransfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &PostTransfer::on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    return true;
  }

  void* easy_handle() noexcept override { return easy_; }

  void finished(int result) override {
    HttpOutcome outcome = std::unexpected(std::string());
    if (success_) {
      outcome = HttpResponse{status_, std::nullopt};
    } else if (status_ != 0) {
      // A complete body, or as much as is kept; a body cut off by a failure reads as empty.
      const bool read_whole = result == CURLE_OK || body_full_;
      outcome = HttpResponse{status_, read_whole ? std::move(body_) : std::string()};
    } else if (refused_connect_) {
      outcome = std::unexpected(std::string(
          "refused to connect to an address that the webhook address guard did not check"));
    } else {
      const auto code = static_cast<CURLcode>(result);
      outcome = std::unexpected(error_[0] != '\0' ? std::string(error_)
                                                  : std::string(curl_easy_strerror(code)));
    }
    Done done = std::move(done_);
    done(std::move(outcome));
  }

 private:
  // At the end of each header block: an interim 1xx block is skipped; a final status ends
  // the transfer at once when it is a success, whose body nobody reads.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<PostTransfer*>(self_ptr);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        self->status_ = static_cast<std::uint16_t>(std::min<long>(code, 65535));
        if (code <= 299) {
          self->success_ = true;
          return 0;  // stops the transfer here
        }
      }
    }
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<PostTransfer*>(self_ptr);
    const size_t length = size * count;
    const size_t room = WebhookHttpClient::kMaxErrorBody - self->body_.size();
    if (length >= room) {
      self->body_.append(data, room);
      self->body_full_ = true;
      return 0;  // the rest is not read; stops the transfer
    }
    self->body_.append(data, length);
    return length;
  }

  static curl_socket_t on_open_socket(void* self_ptr, curlsocktype, curl_sockaddr* address) {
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
  }

  HttpPost request_;
  Done done_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  std::string url_;
  char error_[CURL_ERROR_SIZE] = {};
  std::uint16_t status_ = 0;  // the final status, once its headers are complete
  bool success_ = false;
  bool body_full_ = false;
  bool refused_connect_ = false;
  std::string body_;
};

}  // namespace

std::optional<std::string> header_refusal(const HttpHeader& header) {
  if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
      })) {
    return std::string("invalid HTTP header name");
  }
  for (char ch : header.value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return "invalid HTTP header value for " + header.name;
    }
  }
  for (std::string_view framing : kFramingHeaders) {
    if (iequals(header.name, framing)) {
      return "HTTP header " + header.name + " is set by the client itself";
    }
  }
  return std::nullopt;
}

void WebhookHttpClient::post(const RuntimeHandle& runtime, HttpPost request,
                             std::move_only_function<void(HttpOutcome)> done) const {
  for (const HttpHeader& header : request.headers) {
    if (auto refusal = header_refusal(header)) {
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
