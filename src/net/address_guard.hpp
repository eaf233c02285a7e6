// The webhook address guard: decides whether a webhook URL may be called, by its scheme,
// credentials, host form, the allowed-host patterns and the public-address rules applied to
// the literal address or to every address its name resolves to. Not the delivery (webhook.hpp)
// and not a general URL validator.
//
// The guard answers once per delivery. Its verdict carries the addresses it checked, and the
// HTTP client connects to those addresses only, so a name cannot pass here and then lead a
// later attempt to an address nobody checked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/web_url.hpp"

namespace velmora::net {

// False for the loopback, private, shared, link-local, documentation, benchmarking, multicast
// and reserved blocks (broadcast included); true for every other address.
bool is_public_ipv4(const Ipv4Address& address) noexcept;
// False for ::, ::1, ::ffff:0:0/96, 2001:db8::/32, fc00::/7, fe80::/10, fec0::/10, ff00::/8.
bool is_public_ipv6(const Ipv6Address& address) noexcept;
bool is_public_ip(const IpAddress& address) noexcept;

// White space trimmed, a leading "*." kept aside, trailing dots removed, ASCII letters
// lower-cased. "*." followed only by dots becomes empty.
std::string normalize_host_pattern(std::string_view pattern);

// The normalised host against the entries as they are written: "*.example.com" matches strict
// subdomains of example.com, any other entry only an equal host. First match wins.
bool host_matches_allowed_hosts(std::string_view host, const std::vector<std::string>& allowed);

// Looks a host name up with its port: the addresses, or none when the lookup fails. The
// default asks the system resolver and blocks until it answers.
using HostResolver = std::function<std::optional<std::vector<IpAddress>>(const std::string& host,
                                                                         std::uint16_t port)>;
// Whether an address (with the port the request goes to) may be called. The default is
// `is_public_ip`, whatever the port.
using AddressPolicy = std::function<bool(const IpAddress& address, std::uint16_t port)>;

// What the guard consults besides the URL. Empty members take the defaults; tests replace
// them to reach their own loopback servers without touching a real resolver.
struct AddressGuardHooks {
  HostResolver resolver;
  AddressPolicy policy;
};

std::optional<std::vector<IpAddress>> resolve_with_system(const std::string& host,
                                                          std::uint16_t port);

// A URL the guard let through, with the only addresses a request to it may connect to.
struct GuardedTarget {
  WebUrl url;
  std::uint16_t port = 0;            // explicit or the scheme's default
  std::vector<IpAddress> addresses;  // the literal address, or every resolved one
  bool resolved = false;             // the host is a name that was looked up
};

// The whole check; none when the URL may not be called. Never fails otherwise: a URL that does
// not parse and a lookup that fails or finds nothing are refusals.
std::optional<GuardedTarget> check_webhook_url(std::string_view url,
                                               const std::vector<std::string>& allowed_hosts,
                                               const AddressGuardHooks& hooks = {});

inline bool is_safe_webhook_url(std::string_view url, const std::vector<std::string>& allowed_hosts,
                                const AddressGuardHooks& hooks = {}) {
  return check_webhook_url(url, allowed_hosts, hooks).has_value();
}

}  // namespace velmora::net
