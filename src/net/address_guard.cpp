// The guard's steps in their fixed order; the first that refuses ends the check.
#include "net/address_guard.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "core/unicode.hpp"

namespace velmora::net {
namespace {

// Turns a webhook URL into either a refusal or a target that lists the addresses a request may
// use. check_webhook_url drives the rest: tests on the host text run first, then the allowed-host
// list, and only a host that survives both is parsed as a literal address or looked up by name.
// The lookup may block, so it comes last. Each address found either way goes through
// allowed_by_policy, which asks the caller's hook or, without one, the tables of blocked ranges.
// The functions keep no state between calls.
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Strips every leading and trailing c, not one pair, so "[[::1]" with '[' becomes "::1]"; a text
// made only of c becomes empty. The result is a view into the caller's text and must not outlive
// it.
std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string_view strip_trailing_dots(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// The size test has to come first: with a suffix longer than the text the subtraction would wrap
// around.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The empty text is excluded by hand, because all_of is true for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Step 5: names that always mean this machine or its link.
bool is_local_name(std::string_view host) {
  // "localhost." names the same host as "localhost", so trailing dots go before the comparison.
  const std::string name = ascii_lowered(strip_trailing_dots(core::trim(host)));
  if (name.empty()) return false;
  // The suffixes begin with their dot, so "a.localhost" is caught while "mylocalhost" is not.
  return name == "localhost" || name == "localhost.localdomain" || ends_with(name, ".localhost") ||
         ends_with(name, ".local");
}

// Step 6: any text form of an IPv4-mapped IPv6 address.
bool mentions_ipv4_mapped(std::string_view host) {
  // Lower-casing lets one search also find "::FFFF:"; the brackets of a URL host are dropped
  // first.
  const std::string text = ascii_lowered(trim_char(trim_char(core::trim(host), '['), ']'));
  return text.find("::ffff:") != std::string::npos;
}

// Step 7: a bare decimal number that would stand for an IPv4 address.
bool is_plain_decimal_address(std::string_view host) {
  if (!all_digits(host)) return false;
  std::uint64_t value = 0;
  for (char c : host) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Stopping at the first value above 32 bits also keeps the sum from overflowing on a long run
    // of digits. 2130706433 is 0x7F000001, a loopback address, and yields true; 4294967296 yields
    // false and goes on to the later steps.
    if (value > 0xFFFFFFFFull) return false;
  }
  return true;
}

// Step 8: the numeric IPv4 forms other than plain dotted decimal.
bool is_other_numeric_form(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Splits at every dot and keeps empty parts, so "1..2" gives three parts and is then turned down
  // as not numeric.
  for (;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 4) return false;
  bool any_hex = false;
  for (std::string_view part : parts) {
    if (part.empty()) return false;
    // "0x" with nothing after it is no number, hence the test for more than two characters.
    if (part.size() > 2 && part.substr(0, 2) == "0x" &&
        std::all_of(part.begin() + 2, part.end(), is_hex_digit)) {
      any_hex = true;
    } else if (!all_digits(part)) {
      return false;
    }
  }
  if (any_hex) return true;
  // Short forms let the last part fill the remaining bytes: "127.1" is read by many resolvers as
  // 127.0.0.1.
  if (parts.size() == 2 || parts.size() == 3) return true;
  if (parts.size() == 4) {
    for (std::string_view part : parts) {
      if (part.size() >= 2 && part[0] == '0') return true;
    }
  }
  return false;
}

// A policy hook replaces the public-address rules instead of adding to them; a hook that wants
// both has to call is_public_ip itself.
bool allowed_by_policy(const AddressGuardHooks& hooks, const IpAddress& address,
                       std::uint16_t port) {
  return hooks.policy ? hooks.policy(address, port) : is_public_ip(address);
}

}  // namespace

bool is_public_ipv4(const Ipv4Address& address) noexcept {
  struct Block {
    std::uint32_t base;
    int prefix;
  };
  static constexpr Block kBlocks[] = {
      {0x00000000, 8},   // 0.0.0.0/8 this network
      {0x0A000000, 8},   // 10.0.0.0/8 private
      {0x64400000, 10},  // 100.64.0.0/10 shared address space
      {0x7F000000, 8},   // 127.0.0.0/8 loopback
      {0xA9FE0000, 16},  // 169.254.0.0/16 link-local
      {0xAC100000, 12},  // 172.16.0.0/12 private
      {0xC0000000, 24},  // 192.0.0.0/24 protocol assignments
      {0xC0000200, 24},  // 192.0.2.0/24 documentation
      {0xC0A80000, 16},  // 192.168.0.0/16 private
      {0xC6120000, 15},  // 198.18.0.0/15 benchmarking
      {0xC6336400, 24},  // 198.51.100.0/24 documentation
      {0xCB007100, 24},  // 203.0.113.0/24 documentation
      {0xE0000000, 4},   // 224.0.0.0/4 multicast
      {0xF0000000, 4},   // 240.0.0.0/4 reserved, broadcast included
  };
  for (const Block& block : kBlocks) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix);
    if ((address.value & mask) == block.base) return false;
  }
  return true;
}

bool is_public_ipv6(const Ipv6Address& address) noexcept {
  const auto& p = address.pieces;
  const bool first_five_zero = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0;
  // Catches :: and ::1, which differ only in the last piece.
  if (first_five_zero && p[5] == 0 && p[6] == 0 && (p[7] == 0 || p[7] == 1)) return false;
  if (first_five_zero && p[5] == 0xFFFF) return false;  // ::ffff:0:0/96
  if (p[0] == 0x2001 && p[1] == 0x0DB8) return false;   // 2001:db8::/32
  // The mask ignores the lowest bit of the first byte, so both fc and fd match: 0xFD12 & 0xFE00 is
  // 0xFC00.
  if ((p[0] & 0xFE00) == 0xFC00) return false;          // fc00::/7
  if ((p[0] & 0xFFC0) == 0xFE80) return false;          // fe80::/10
  if ((p[0] & 0xFFC0) == 0xFEC0) return false;          // fec0::/10
  if ((p[0] & 0xFF00) == 0xFF00) return false;          // ff00::/8
  return true;
}

bool is_public_ip(const IpAddress& address) noexcept {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return is_public_ipv4(*v4);
  return is_public_ipv6(std::get<Ipv6Address>(address));
}

std::string normalize_host_pattern(std::string_view pattern) {
  std::string_view rest = core::trim(pattern);
  std::string out;
  if (rest.size() >= 2 && rest.substr(0, 2) == "*.") {
    rest.remove_prefix(2);
    rest = strip_trailing_dots(rest);
    // Without this return, "*.." would leave a bare "*." behind.
    if (rest.empty()) return {};
    out = "*.";
  } else {
    rest = strip_trailing_dots(rest);
  }
  out.append(ascii_lowered(rest));
  return out;
}

bool host_matches_allowed_hosts(std::string_view host, const std::vector<std::string>& allowed) {
  // Only the host is normalised here. An entry with capitals or a trailing dot never matches, so
  // entries must already be in the form normalize_host_pattern returns.
  const std::string normalized = normalize_host_pattern(host);
  for (const std::string& entry : allowed) {
    if (entry.size() >= 2 && entry.compare(0, 2, "*.") == 0) {
      const std::string_view suffix = std::string_view(entry).substr(2);
      // With the entry "*.example.com", "a.example.com" matches because a dot stands before the
      // suffix; "badexample.com" has a 'd' there, and "example.com" is not longer than the suffix.
      if (normalized.size() > suffix.size() && ends_with(normalized, suffix) &&
          normalized[normalized.size() - suffix.size() - 1] == '.') {
        return true;
      }
    } else if (entry == normalized) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<IpAddress>> resolve_with_system(const std::string& host,
                                                          std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::vector<IpAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      // The socket address is in network byte order, while the block table compares host-order
      // values.
      addresses.emplace_back(Ipv4Address{ntohl(in->sin_addr.s_addr)});
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      Ipv6Address v6;
      for (int i = 0; i < 8; ++i) {
        v6.pieces[i] = static_cast<std::uint16_t>((in6->sin6_addr.s6_addr[2 * i] << 8) |
                                                  in6->sin6_addr.s6_addr[2 * i + 1]);
      }
      addresses.emplace_back(v6);
    }
  }
  freeaddrinfo(found);
  return addresses;
}

std::optional<GuardedTarget> check_webhook_url(std::string_view text,
                                               const std::vector<std::string>& allowed_hosts,
                                               const AddressGuardHooks& hooks) {
  // Steps 1 to 4: it parses, as http or https, without credentials, with a host.
  auto parsed = parse_web_url(text);
  if (!parsed) return std::nullopt;
  WebUrl& url = *parsed;
  if (!url.password.empty() || !url.username.empty()) return std::nullopt;
  if (url.host.empty()) return std::nullopt;
  // A reference into url, so it must not be read once url has been moved into the target.
  const std::string& host = url.host;

  // Steps 5 to 8 read the host text alone.
  if (is_local_name(host)) return std::nullopt;
  if (mentions_ipv4_mapped(host)) return std::nullopt;
  if (is_plain_decimal_address(host)) return std::nullopt;
  if (is_other_numeric_form(host)) return std::nullopt;

  // Step 9: the list narrows the targets and never exempts one from the address rules.
  if (!allowed_hosts.empty() && !host_matches_allowed_hosts(host, allowed_hosts)) {
    return std::nullopt;
  }

  GuardedTarget target;
  target.port = url.port_or_default();
  // Only the literal parsers see this trimmed form; the resolver is given host as it stands.
  const std::string_view bare = trim_char(trim_char(core::trim(host), '['), ']');

  // Steps 10 and 11: literal addresses.
  if (auto v6 = Ipv6Address::parse(bare)) {
    if (!allowed_by_policy(hooks, *v6, target.port)) return std::nullopt;
    target.addresses.emplace_back(*v6);
  } else if (auto v4 = Ipv4Address::parse_dotted(bare)) {
    if (!allowed_by_policy(hooks, *v4, target.port)) return std::nullopt;
    target.addresses.emplace_back(*v4);
  } else {
    // Step 12: every address the name resolves to must pass.
    auto found =
        hooks.resolver ? hooks.resolver(host, target.port) : resolve_with_system(host, target.port);
    // An empty answer has to be refused here, as the policy loop below would pass it without
    // checking anything.
    if (!found || found->empty()) return std::nullopt;
    for (const IpAddress& address : *found) {
      if (std::find(target.addresses.begin(), target.addresses.end(), address) ==
          target.addresses.end()) {
        target.addresses.push_back(address);
      }
    }
    // One refused address refuses the whole URL, since a connection may go to any address in the
    // list.
    for (const IpAddress& address : target.addresses) {
      if (!allowed_by_policy(hooks, address, target.port)) return std::nullopt;
    }
    // Tells the HTTP client to pin the name to these addresses; a literal needs no lookup and
    // leaves this false.
    target.resolved = true;
  }
  target.url = std::move(url);
  return target;
}

}  // namespace velmora::net
