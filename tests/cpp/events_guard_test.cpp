// Tests of the webhook address guard and the URL parser under it: the table of URLs it lets
// through or refuses (schemes, credentials, local names, every IPv4 form, IPv6, the public
// address blocks, name resolution, allowed-host patterns) with a fake resolver that knows a
// few names and nothing else, and the host and URL serialisation the guard and the HTTP
// client both rely on.
#include "net/address_guard.hpp"

#include <gtest/gtest.h>

#include "case_names.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora::net {
namespace {

IpAddress v4(std::string_view text) { return *Ipv4Address::parse_dotted(text); }
IpAddress v6(std::string_view text) { return *Ipv6Address::parse(text); }

// The only names this test resolves; any other lookup fails, so no real resolver is asked.
std::optional<std::vector<IpAddress>> fake_resolve(const std::string& host, std::uint16_t) {
  static const std::map<std::string, std::vector<IpAddress>> names = {
      {"public.test", {v4("93.184.216.34")}},
      {"notlocalhost.test", {v4("93.184.216.34")}},
      {"v6.test", {v6("2606:4700::1111")}},
      {"both.test", {v4("93.184.216.34"), v6("2606:4700::1111")}},
      {"dup.test", {v4("8.8.8.8"), v4("8.8.8.8")}},
      {"mixed.test", {v4("93.184.216.34"), v4("10.0.0.1")}},
      {"private.test", {v4("192.168.1.1")}},
      {"mapped.test", {v6("::ffff:7f00:1")}},
      {"empty.test", {}},
      {"example.com", {v4("93.184.216.34")}},
      {"api.example.com", {v4("93.184.216.34")}},
      {"api.example.com.", {v4("93.184.216.34")}},
      {"a.b.example.com", {v4("93.184.216.34")}},
      {"badexample.com", {v4("93.184.216.34")}},
      {"xn--bcher-kva.test", {v4("93.184.216.34")}},
  };
  const auto found = names.find(host);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

const AddressGuardHooks kFake{fake_resolve, nullptr};

struct GuardCase {
  std::string url;
  bool allowed;
  std::vector<std::string> allowed_hosts = {};
};

void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << c.url << (c.allowed ? " allowed" : " refused");
}

class AddressGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(AddressGuard, DecidesTheUrl) {
  EXPECT_EQ(is_safe_webhook_url(GetParam().url, GetParam().allowed_hosts, kFake),
            GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    SchemesAndCredentials, AddressGuard,
    ::testing::Values(GuardCase{"http://public.test/hook", true},
                      GuardCase{"https://public.test:8443/a?b=c#frag", true},
                      GuardCase{"HTTPS://Public.Test/", true},
                      GuardCase{"ftp://public.test/", false},
                      GuardCase{"javascript:alert(1)", false},
                      GuardCase{"public.test/hook", false},
                      GuardCase{"", false},
                      GuardCase{"http://", false},
                      GuardCase{"http://user@public.test/", false},
                      GuardCase{"http://user:secret@public.test/", false},
                      GuardCase{"http://:secret@public.test/", false},
                      GuardCase{"http://:@public.test/", true},
                      GuardCase{"http://public.test:99999/", false},
                      GuardCase{"http://pub lic.test/", false}),
                         velmora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    LocalNames, AddressGuard,
    ::testing::Values(GuardCase{"http://localhost/", false},
                      GuardCase{"http://LOCALHOST./", false},
                      GuardCase{"http://localhost.localdomain/", false},
                      GuardCase{"http://api.localhost/", false},
                      GuardCase{"http://printer.local/", false},
                      GuardCase{"http://loc%61lhost/", false},
                      GuardCase{"http://notlocalhost.test/", true}),
                         velmora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    Ipv4Forms, AddressGuard,
    ::testing::Values(GuardCase{"http://127.0.0.1/", false},
                      GuardCase{"http://127.1/", false},
                      GuardCase{"http://2130706433/", false},
                      GuardCase{"http://0x7f000001/", false},
                      GuardCase{"http://0x7f.0.0.1/", false},
                      GuardCase{"http://0177.0.0.1/", false},
                      GuardCase{"http://017700000001/", false},
                      GuardCase{"http://127.0.0.1./", false},
                      GuardCase{"http://%31%32%37.0.0.1/", false},
                      // The parser writes every numeric form in dotted decimal before the
                      // address rules run, so a public address in another form is public.
                      GuardCase{"http://0x08080808/", true},
                      GuardCase{"http://8.8.8.8/", true},
                      GuardCase{"http://1.2.3.4.5/", false},
                      GuardCase{"http://4294967296/", false}),
                         velmora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    Ipv4Blocks, AddressGuard,
    ::testing::Values(GuardCase{"http://0.0.0.0/", false},
                      GuardCase{"http://10.1.2.3/", false},
                      GuardCase{"http://100.64.0.1/", false},
                      GuardCase{"http://100.127.255.255/", false},
                      GuardCase{"http://100.128.0.1/", true},
                      GuardCase{"http://169.254.169.254/", false},
                      GuardCase{"http://172.15.255.255/", true},
                      GuardCase{"http://172.16.0.0/", false},
                      GuardCase{"http://172.31.255.255/", false},
                      GuardCase{"http://172.32.0.0/", true},
                      GuardCase{"http://192.0.0.8/", false},
                      GuardCase{"http://192.0.2.1/", false},
                      GuardCase{"http://192.168.0.1/", false},
                      GuardCase{"http://198.18.0.1/", false},
                      GuardCase{"http://198.19.255.255/", false},
                      GuardCase{"http://198.20.0.1/", true},
                      GuardCase{"http://198.51.100.7/", false},
                      GuardCase{"http://203.0.113.9/", false},
                      GuardCase{"http://224.0.0.1/", false},
                      GuardCase{"http://239.255.255.255/", false},
                      GuardCase{"http://240.0.0.1/", false},
                      GuardCase{"http://255.255.255.255/", false},
                      GuardCase{"http://223.255.255.255/", true}),
                         velmora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    Ipv6, AddressGuard,
    ::testing::Values(GuardCase{"http://[::1]/", false},
                      GuardCase{"http://[0:0:0:0:0:0:0:1]:8080/", false},
                      GuardCase{"http://[::]/", false},
                      GuardCase{"http://[::ffff:127.0.0.1]/", false},
                      GuardCase{"http://[::ffff:7f00:1]/", false},
                      GuardCase{"http://[0:0:0:0:0:FFFF:8.8.8.8]/", false},
                      GuardCase{"http://[2001:db8::1]/", false},
                      GuardCase{"http://[2001:db8:ffff::1]/", false},
                      GuardCase{"http://[fc00::1]/", false},
                      GuardCase{"http://[fdff:ffff::1]/", false},
                      GuardCase{"http://[fe80::1]/", false},
                      GuardCase{"http://[febf::1]/", false},
                      GuardCase{"http://[fec0::1]/", false},
                      GuardCase{"http://[ff02::1]/", false},
                      GuardCase{"http://[2606:4700::1111]/", true},
                      GuardCase{"http://[2001:4860:4860::8888]:443/", true},
                      GuardCase{"http://[::1/", false},
                      GuardCase{"http://[1::2::3]/", false}),
                         velmora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    ResolvedNames, AddressGuard,
    ::testing::Values(GuardCase{"http://v6.test/", true},
                      GuardCase{"http://both.test/", true},
                      GuardCase{"http://dup.test/", true},
                      GuardCase{"http://mixed.test/", false},
                      GuardCase{"http://private.test/", false},
                      GuardCase{"http://mapped.test/", false},
                      GuardCase{"http://empty.test/", false},
                      GuardCase{"http://unknown.test/", false}),
                         velmora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    AllowedHosts, AddressGuard,
    ::testing::Values(GuardCase{"http://example.com/", false, {"*.example.com"}},
                      GuardCase{"http://api.example.com/", true, {"*.example.com"}},
                      GuardCase{"http://a.b.example.com/", true, {"*.example.com"}},
                      GuardCase{"http://badexample.com/", false, {"*.example.com"}},
                      GuardCase{"http://API.Example.com./", true, {"api.example.com"}},
                      GuardCase{"http://api.example.com/", false, {"API.example.com"}},
                      GuardCase{"http://api.example.com/", true, {"other.test", "api.example.com"}},
                      GuardCase{"http://public.test/", false, {"*.example.com"}},
                      // A listed host still has to pass the address rules.
                      GuardCase{"http://private.test/", false, {"private.test"}},
                      GuardCase{"http://10.0.0.1/", false, {"10.0.0.1"}},
                      GuardCase{"http://93.184.216.34/", true, {"93.184.216.34"}}),
                         velmora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    InternationalNames, AddressGuard,
    ::testing::Values(GuardCase{"http://bücher.test/", true},
                      GuardCase{"http://B%C3%BCcher.test/", true},
                      GuardCase{"http://xn--bcher-kva.test/", true},
                      GuardCase{"http://xn--a.test/", false}),
                         velmora::test::PrintedName());

TEST(AddressGuardLookups, AskOnlyForNamesWithTheRequestPort) {
  std::vector<std::pair<std::string, std::uint16_t>> asked;
  const AddressGuardHooks hooks{
      [&](const std::string& host, std::uint16_t port) {
        asked.emplace_back(host, port);
        return fake_resolve(host, port);
      },
      nullptr};
  EXPECT_TRUE(is_safe_webhook_url("http://public.test/", {}, hooks));
  EXPECT_TRUE(is_safe_webhook_url("https://Public.Test/", {}, hooks));
  EXPECT_TRUE(is_safe_webhook_url("http://public.test:8080/", {}, hooks));
  EXPECT_TRUE(is_safe_webhook_url("https://public.test:443/", {}, hooks));
  EXPECT_FALSE(is_safe_webhook_url("http://printer.local/", {}, hooks));
  EXPECT_TRUE(is_safe_webhook_url("http://8.8.8.8/", {}, hooks));
  EXPECT_FALSE(is_safe_webhook_url("http://api.example.com/", {"*.other.test"}, hooks));
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::uint16_t>>{
                       {"public.test", 80}, {"public.test", 443}, {"public.test", 8080},
                       {"public.test", 443}}));
}

TEST(AddressGuardVerdict, CarriesTheCheckedAddressesAndPort) {
  const auto target = check_webhook_url("https://dup.test:8443/p", {}, kFake);
  ASSERT_TRUE(target.has_value());
  EXPECT_TRUE(target->resolved);
  EXPECT_EQ(target->port, 8443);
  EXPECT_EQ(target->addresses, (std::vector<IpAddress>{v4("8.8.8.8")}));  // repeats dropped

  const auto literal = check_webhook_url("http://[2606:4700::1111]/", {}, kFake);
  ASSERT_TRUE(literal.has_value());
  EXPECT_FALSE(literal->resolved);
  EXPECT_EQ(literal->port, 80);
  EXPECT_EQ(literal->addresses, (std::vector<IpAddress>{v6("2606:4700::1111")}));
}

TEST(AddressGuardPolicy, DecidesEveryAddressWithItsPort) {
  const AddressGuardHooks loopback_9000{
      fake_resolve, [](const IpAddress& a, std::uint16_t port) {
        return a == v4("127.0.0.1") && port == 9000;
      }};
  EXPECT_TRUE(is_safe_webhook_url("http://127.0.0.1:9000/", {}, loopback_9000));
  EXPECT_FALSE(is_safe_webhook_url("http://127.0.0.1:9001/", {}, loopback_9000));
  EXPECT_FALSE(is_safe_webhook_url("http://8.8.8.8:9000/", {}, loopback_9000));
  // The host-text rules come before any policy.
  EXPECT_FALSE(is_safe_webhook_url("http://localhost:9000/", {}, loopback_9000));
}

struct PatternCase {
  std::string pattern;
  std::string normalized;
};

class HostPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(HostPattern, Normalizes) {
  EXPECT_EQ(normalize_host_pattern(GetParam().pattern), GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(Table, HostPattern,
                         ::testing::Values(PatternCase{"  *.Example.COM.. ", "*.example.com"},
                                           PatternCase{"API.Example.com.", "api.example.com"},
                                           PatternCase{"*...", ""},
                                           PatternCase{"*.", ""},
                                           PatternCase{"ÄB.test", "Äb.test"},
                                           PatternCase{"\t*x.test", "*x.test"},
                                           PatternCase{"", ""}));

struct UrlCase {
  std::string input;
  std::string request_url;  // empty: does not parse
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.input; }

class WebUrlParsing : public ::testing::TestWithParam<UrlCase> {};

TEST_P(WebUrlParsing, SerialisesWhatARequestIsSentTo) {
  const auto url = parse_web_url(GetParam().input);
  if (GetParam().request_url.empty()) {
    EXPECT_FALSE(url.has_value()) << url->request_url();
  } else {
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->request_url(), GetParam().request_url);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebUrlParsing,
    ::testing::Values(
        UrlCase{"  HTTP://Example.COM:80/a/./b/../c?x=1 y#frag ", "http://example.com/a/c?x=1%20y"},
        UrlCase{"https://example.com:443", "https://example.com/"},
        UrlCase{"https://example.com:0443/", "https://example.com/"},
        UrlCase{"http://example.com:8080", "http://example.com:8080/"},
        UrlCase{"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        UrlCase{"http:example.com/x", "http://example.com/x"},
        UrlCase{"http://ex\tam\nple.com/", "http://example.com/"},
        UrlCase{"http://example.com/a b/\"q\"/{}", "http://example.com/a%20b/%22q%22/%7B%7D"},
        UrlCase{"http://example.com/%2e%2E/x/%2e/y", "http://example.com/x/y"},
        UrlCase{"http://example.com/é?q='é'", "http://example.com/%C3%A9?q=%27%C3%A9%27"},
        UrlCase{"http://u:p@host.test/", "http://host.test/"},
        UrlCase{"http://a@b@host.test/", "http://host.test/"},
        UrlCase{"http://0x7f.1/", "http://127.0.0.1/"},
        UrlCase{"http://0300.0250.1.1/", "http://192.168.1.1/"},
        UrlCase{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        UrlCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        UrlCase{"http://[::FFFF:1.2.3.4]/", "http://[::ffff:102:304]/"},
        UrlCase{"http://bücher.test/", "http://xn--bcher-kva.test/"},
        UrlCase{"http://example.com./", "http://example.com./"},
        UrlCase{"http://exa%mple.com/", ""},
        UrlCase{"http://exa<mple.com/", ""},
        UrlCase{"http://user@/", ""},
        UrlCase{"http://:80/", ""},
        UrlCase{"http://host:8o/", ""},
        UrlCase{"http://256.0.0.1/", ""},
        UrlCase{"http://1.2.3.0x100/", ""},
        UrlCase{"http://[::1/", ""},
        UrlCase{"http://[1:2:3:4:5:6:7:8:9]/", ""},
        UrlCase{"http://[::1.2.3]/", ""},
        UrlCase{"1http://host/", ""}),
                         velmora::test::PrintedName());

TEST(WebUrlParsing, ReportsOtherSchemesApart) {
  EXPECT_EQ(parse_web_url("ftp://host/").error(), WebUrlError::UnsupportedScheme);
  EXPECT_EQ(parse_web_url("no scheme").error(), WebUrlError::Invalid);
}

}  // namespace
}  // namespace velmora::net
