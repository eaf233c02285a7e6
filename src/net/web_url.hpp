// The URL Standard's basic parser for "http" and "https" URLs, and the IP address forms it
// reads: what the webhook address guard checks and what the HTTP client is then given, so that
// both see one and the same host. Not a parser for other schemes (they are reported as such)
// and not a URL builder.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::net {

struct Ipv4Address {
  std::uint32_t value = 0;  // most significant byte first: 127.0.0.1 is 0x7F000001

  // Four decimal parts of 0 to 255 and nothing else: no leading zeros, no other radix, no
  // short form.
  static std::optional<Ipv4Address> parse_dotted(std::string_view text);
  std::string to_string() const;  // dotted decimal
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

struct Ipv6Address {
  std::array<std::uint16_t, 8> pieces{};

  // The URL Standard's IPv6 parser (no brackets): "::" once at most, an IPv4 tail in dotted
  // decimal, one to four hexadecimal digits per piece.
  static std::optional<Ipv6Address> parse(std::string_view text);
  // Lower-case hexadecimal without leading zeros, the first longest run of two or more zero
  // pieces as "::"; no brackets, and an IPv4-mapped address stays in hexadecimal.
  std::string to_string() const;
  friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

using IpAddress = std::variant<Ipv4Address, Ipv6Address>;
std::string to_string(const IpAddress& address);

// The URL Standard's IPv4 parser: one to four parts, each decimal, octal (leading "0") or
// hexadecimal ("0x"), the last filling the remaining bytes ("127.1", "0x7f000001"); a trailing
// "." is allowed. None when the text is not such a number or it does not fit.
std::optional<Ipv4Address> parse_url_ipv4(std::string_view text);

enum class WebUrlError : std::uint8_t {
  Invalid,            // does not parse
  UnsupportedScheme,  // parses as far as its scheme, which is neither "http" nor "https"
};

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6 };

// A parsed "http" or "https" URL, every part in its serialised form.
struct WebUrl {
  std::string scheme;    // "http" or "https"
  std::string username;  // as written, possibly empty
  std::string password;  // as written, possibly empty
  HostKind host_kind = HostKind::Domain;
  // A domain in lower-case ASCII (international names in their "xn--" form), an IPv4 address
  // in dotted decimal, or an IPv6 address in brackets in its compressed form.
  std::string host;
  std::optional<Ipv4Address> ipv4;  // when host_kind is Ipv4
  std::optional<Ipv6Address> ipv6;  // when host_kind is Ipv6
  // The port given in the URL, absent when none was given or it is the scheme's default.
  std::optional<std::uint16_t> port;
  std::string path;                  // percent-encoded, begins with "/", dot segments resolved
  std::optional<std::string> query;  // percent-encoded, without the "?"

  // The explicit port, else 80 for "http" and 443 for "https".
  std::uint16_t port_or_default() const noexcept;
  // scheme "://" host [":" port] path ["?" query]: what a request is sent to. Credentials and
  // the fragment are left out.
  std::string request_url() const;
};

std::expected<WebUrl, WebUrlError> parse_web_url(std::string_view input);

// Whether the URL's host is this machine: an IPv4 address in 127.0.0.0/8, the IPv6 address ::1,
// or the name "localhost". The clients of the outside services allow plain http only there.
bool is_loopback_host(const WebUrl& url) noexcept;

}  // namespace velmora::net
