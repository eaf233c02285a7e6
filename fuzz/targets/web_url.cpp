// Fuzz target of the webhook URL reader and its IP address forms: the address a request is sent
// to reads back as the same scheme, host, port, path and query, and each address form reads
// back from its own text.
#include <string>

#include "net/web_url.hpp"
#include "support.hpp"

namespace net = velmora::net;
using velmora::fuzz::printable;

namespace {

void check_url(const net::WebUrl& u, std::string_view text) {
  FUZZ_CHECK(u.scheme == "http" || u.scheme == "https", printable(text));
  FUZZ_CHECK(!u.path.empty() && u.path.front() == '/', printable(text));
  switch (u.host_kind) {
    case net::HostKind::Ipv4:
      FUZZ_CHECK(u.ipv4 && u.host == u.ipv4->to_string(), printable(text));
      break;
    case net::HostKind::Ipv6:
      FUZZ_CHECK(u.ipv6 && u.host == "[" + u.ipv6->to_string() + "]", printable(text));
      break;
    case net::HostKind::Domain:
      FUZZ_CHECK(!u.ipv4 && !u.ipv6, printable(text));
      break;
  }
  const std::string request = u.request_url();
  auto back = net::parse_web_url(request);
  FUZZ_CHECK(back.has_value(), printable(text) + " sent to " + printable(request));
  FUZZ_CHECK(back->scheme == u.scheme && back->host_kind == u.host_kind && back->host == u.host &&
                 back->port == u.port && back->path == u.path && back->query == u.query,
             printable(text) + " sent to " + printable(request) + " read as " +
                 printable(back->request_url()));
  FUZZ_CHECK(back->request_url() == request, printable(request));
  FUZZ_CHECK(back->username.empty() && back->password.empty(), printable(request));
}

}  // namespace

VELMORA_FUZZ_TARGET(web_url, text) {
  if (auto u = net::parse_web_url(text)) check_url(*u, text);

  auto dotted = net::Ipv4Address::parse_dotted(text);
  auto url_ipv4 = net::parse_url_ipv4(text);
  if (dotted) {
    // Plain dotted decimal is one of the URL forms, read to the same address.
    FUZZ_CHECK(url_ipv4 && *url_ipv4 == *dotted, printable(text));
    FUZZ_CHECK(dotted->to_string() == text, printable(text));
  }
  if (url_ipv4) {
    auto back = net::Ipv4Address::parse_dotted(url_ipv4->to_string());
    FUZZ_CHECK(back && *back == *url_ipv4, printable(text));
  }
  if (auto v6 = net::Ipv6Address::parse(text)) {
    const std::string shown = v6->to_string();
    auto back = net::Ipv6Address::parse(shown);
    FUZZ_CHECK(back && *back == *v6, printable(text) + " as " + shown);
    FUZZ_CHECK(back->to_string() == shown, shown);
  }
}
