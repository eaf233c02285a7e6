// The sequencer transport's construction, URLs, authentication and request sending.
#include "sync/sequencer_http.hpp"

#include <string.h>

#include <array>
#include <utility>

#include "core/unicode.hpp"
#include "net/web_url.hpp"

namespace velmora::sync {

namespace {

// Turns a runtime configuration into a transport to the sequencer and sends requests through it.
// build_sequencer_transport validates the settings, normalises the base URL and stores one
// credential. Requests then take their URL from sequencer_endpoint and go through
// send_sequencer_request, which adds the authentication header, sends with the shared client and
// turns a failure or a status outside 200 to 299 into a transport error. Peer text passes through
// redact before it enters such an error, and a transport's credential strings are overwritten when
// it is destroyed. The client must be set before the first send.
SyncError invalid_config(std::string text) { return SyncError::invalid_config(std::move(text)); }

// explicit_bzero is used because a plain memset on memory about to be freed may be optimised away.
// The bytes must be overwritten before reset(), which gives up the string that owns them.
void wipe(std::optional<std::string>& secret) {
  if (secret && !secret->empty()) explicit_bzero(secret->data(), secret->size());
  secret.reset();
}

// The scheme as written before "://", lower-cased; empty when the text has none.
std::string scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return {};
  }
  return core::to_ascii_lower(text.substr(0, colon));
}

// The text with any user information of its authority replaced by "***", for messages.
std::string masked(std::string_view text) {
  const auto start = text.find("//");
  if (start == std::string_view::npos) return std::string(text);
  const std::size_t authority = start + 2;
  std::size_t end = text.find_first_of("/?#\\", authority);
  if (end == std::string_view::npos) end = text.size();
  const auto at = text.substr(authority, end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, authority)) + "***" + std::string(text.substr(authority + at));
}

struct ReasonPhrase {
  long code;
  std::string_view text;
};
// http_status_text scans the whole table, so the entries need no order, and 425 does stand last.
// The size is written out: one entry more than 62 does not compile, and one fewer leaves a blank
// entry with code 0.
constexpr std::array<ReasonPhrase, 62> kReasonPhrases{{
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
    {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
    {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
    {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
    {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
    {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
    {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
    {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
    {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
    {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    {425, "Too Early"},
}};

// Invalid UTF-8 sequences become U+FFFD, so the text is always a valid Python str.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the expected length, and 0 marks a byte that cannot start a sequence.
    // The length test comes before the validity check so that a sequence cut off at the end is not
    // taken as whole.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len != 0 && i + len <= bytes.size() && core::is_valid_utf8(bytes.substr(i, len))) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped after a replacement, so a good character behind a bad lead byte
      // survives: 41 C3 28 becomes "A", U+FFFD, "(".
      ++i;
    }
  }
  return out;
}

}  // namespace

// Each copy of a transport holds its own credential strings, so this clears only the copy being
// destroyed, while the client lives on until its last owner is gone.
SequencerHttpTransport::~SequencerHttpTransport() {
  wipe(api_key);
  wipe(bearer_token);
}

SyncResult<std::string> normalize_sequencer_url(std::string_view raw) {
  const std::string_view trimmed = core::trim(raw);
  if (trimmed.empty()) return std::unexpected(invalid_config("sequencer base URL must not be empty"));
  std::string text(trimmed);
  if (text.starts_with("grpc://")) {
    text.replace(0, 7, "http://");
  } else if (text.starts_with("grpcs://")) {
    text.replace(0, 8, "https://");
  }
  auto parsed = net::parse_web_url(text);
  if (!parsed) {
    if (parsed.error() == net::WebUrlError::UnsupportedScheme)
      return std::unexpected(invalid_config("unsupported sequencer URL scheme `" + scheme_of(text) + "`"));
    // The message quotes the trimmed input rather than the rewritten text, so the reader sees the
    // scheme they configured, with user information masked.
    const char* why = scheme_of(text).empty() ? "relative URL without a base" : "invalid URL";
    return std::unexpected(invalid_config("invalid sequencer URL `" + masked(trimmed) + "`: " + why));
  }
  const net::WebUrl& url = *parsed;
  if (url.host.empty()) return std::unexpected(invalid_config("sequencer URL must include a host"));
  // A password in the URL would travel in every request and show in every message.
  if (!url.username.empty() || !url.password.empty() || masked(text) != text)
    return std::unexpected(invalid_config("sequencer URL must not include user information"));
  // Endpoints are joined after the base, so a query or fragment would swallow every path.
  if (url.query || text.find('#') != std::string::npos)
    return std::unexpected(invalid_config("sequencer URL must not include a query or fragment"));
  // The credential and the events would cross the network in the clear.
  if (url.scheme == "http" && !net::is_loopback_host(url))
    return std::unexpected(invalid_config("plain http is allowed only for a loopback sequencer host"));
  net::WebUrl base = url;
  while (!base.path.empty() && base.path.back() == '/') base.path.pop_back();
  if (base.path.empty()) base.path = "/";
  std::string out = base.request_url();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Checks run in a fixed order and the first failure is returned: the whole configuration, then
// agent, tenant and store ids, then the URL. The ids are trimmed only for the emptiness test and
// are stored as given.
SyncResult<SequencerHttpTransport> build_sequencer_transport(const SyncRuntimeConfig& config,
                                                             net::BlockingHttpSettings settings) {
  if (auto valid = validate_sync_runtime_config(config); !valid) return std::unexpected(std::move(valid.error()));
  SequencerHttpTransport t;
  t.client = std::make_shared<net::BlockingHttpClient>(settings);
  const SyncConfig& e = config.engine;
  if (core::trim(e.agent_id).empty()) return std::unexpected(invalid_config("sequencer transport agent_id must not be empty"));
  if (core::trim(e.tenant_id).empty()) return std::unexpected(invalid_config("sequencer transport tenant_id must not be empty"));
  if (core::trim(e.store_id).empty()) return std::unexpected(invalid_config("sequencer transport store_id must not be empty"));
  auto base = normalize_sequencer_url(config.sequencer_base_url);
  if (!base) return std::unexpected(std::move(base.error()));
  t.base_url = std::move(*base);
  t.agent_id = e.agent_id;
  t.tenant_id = e.tenant_id;
  t.store_id = e.store_id;
  // At most one of api_key and bearer_token is set, and a kind other than api_key is taken as a
  // bearer token. With no auth both stay empty and requests carry no credential.
  if (config.auth) {
    if (config.auth->kind == SyncRuntimeAuthKind::api_key) {
      t.api_key = config.auth->value;
    } else {
      t.bearer_token = config.auth->value;
    }
  }
  t.agent_key_id = config.agent_key_id;
  // The class declares copy operations and no move, so the result receives a copy, and the
  // destructor of t then wipes the local credential.
  return t;
}

SyncResult<std::string> sequencer_endpoint(const SequencerHttpTransport& transport, std::string_view path) {
  std::string joined = transport.base_url + std::string(path);
  auto parsed = net::parse_web_url(joined);
  if (!parsed) {
    return std::unexpected(SyncError::transport("failed to build sequencer endpoint `" + joined + "`: " +
                                                (parsed.error() == net::WebUrlError::UnsupportedScheme
                                                     ? "unsupported scheme"
                                                     : "invalid URL")));
  }
  return parsed->request_url();
}

// An API key wins over a bearer token if both are set. The key "sq_abc" is sent as "x-api-key:
// sq_abc", while the key "abc" is sent as "Authorization: Bearer abc".
std::optional<net::HttpHeader> sequencer_auth_header(const SequencerHttpTransport& t) {
  if (t.api_key) {
    if (t.api_key->size() >= kSequencerKeyPrefix.size() && t.api_key->starts_with(kSequencerKeyPrefix))
      return net::HttpHeader{"x-api-key", *t.api_key};
    return net::HttpHeader{"Authorization", "Bearer " + *t.api_key};
  }
  if (t.bearer_token) return net::HttpHeader{"Authorization", "Bearer " + *t.bearer_token};
  return std::nullopt;
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // The unsigned cast matters for bytes from 0x80 up: where char is signed, the shift below
    // would give a negative index into kHex. The bytes C3 A9 come out as "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string http_status_text(long status) {
  for (const ReasonPhrase& r : kReasonPhrases)
    if (r.code == status) return std::to_string(status) + " " + std::string(r.text);
  return std::to_string(status) + " <unknown status code>";
}

std::string SequencerHttpTransport::redact(std::string peer_text) const {
  // The choice must follow the same precedence as sequencer_auth_header, so that the text removed
  // is the credential that was sent.
  const std::optional<std::string>& credential = api_key ? api_key : bearer_token;
  if (!credential) return peer_text;
  // The header is used without a check because a set credential always yields one. Its value is a
  // fresh copy of the secret, so it is overwritten once the redaction is done.
  auto header = sequencer_auth_header(*this);
  std::string out = net::redact_secrets(std::move(peer_text), {header->value, *credential});
  explicit_bzero(header->value.data(), header->value.size());
  return out;
}

// Takes the request by value so that the header holding the credential is added to, and wiped
// from, this function's own object. A success can still carry body_error, which the caller must
// check before using the body, as ingest_events does.
SyncResult<net::BlockingHttpResponse> send_sequencer_request(const SequencerHttpTransport& transport,
                                                                net::BlockingHttpRequest request) {
  if (auto auth = sequencer_auth_header(transport)) request.headers.insert(request.headers.begin(), std::move(*auth));
  auto response = transport.client->perform(request);
  // The request's copy of the credential goes with it.
  for (net::HttpHeader& header : request.headers)
    if (!header.value.empty()) explicit_bzero(header.value.data(), header.value.size());
  if (!response)
    return std::unexpected(SyncError::transport("sequencer request failed: " + transport.redact(response.error())));
  // Redacted before the status is looked at, so both the error text built below and a response
  // returned as success carry the cleaned message.
  if (response->body_error) response->body_error = transport.redact(std::move(*response->body_error));
  if (response->status < 200 || response->status > 299) {
    const std::string body = response->body_error ? "<unreadable response body: " + *response->body_error + ">"
                                                  : transport.redact(lossy_utf8(response->body));
    return std::unexpected(
        SyncError::transport("sequencer request failed: " + http_status_text(response->status) + " " + body));
  }
  return std::move(*response);
}

SyncResult<void> SequencerHttpTransport::healthcheck() {
  auto url = sequencer_endpoint(*this, kHealthPath);
  if (!url) return std::unexpected(std::move(url.error()));
  net::BlockingHttpRequest request;
  request.url = std::move(*url);
  // Only the status decides the result here, so a success body is not needed; a failure status
  // still ends in an error from send_sequencer_request.
  request.read_success_body = false;
  auto response = send_sequencer_request(*this, std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  return {};
}

}  // namespace velmora::sync
