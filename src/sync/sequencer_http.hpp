// The HTTP transport to the remote sequencer: its construction from the runtime configuration
// (base URL normalised and checked, credential chosen), endpoint joining, the authentication
// header, request sending with the fixed failure texts, the health probe, and the three
// exchanges: ingest (with the lenient reading of its answer), head and paged pull. Not the
// operations that apply their results to the engine (runtime.hpp).
//
// The credential lives only here: it goes into one request header, is wiped when the transport
// is released, and no error text or record carries it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_exchange.hpp"
#include "sync/runtime_config.hpp"
#include "sync/transport.hpp"

namespace velmora::sync {

// The three bytes that mark the API keys the sequencer expects in "x-api-key"; any other API
// key goes as a bearer credential.
inline constexpr std::string_view kSequencerKeyPrefix = "sq_";

inline constexpr std::string_view kHealthPath = "/health";
inline constexpr std::string_view kIngestPath = "/api/v1/qor/events/ingest";
inline constexpr std::string_view kHeadPath = "/api/v1/head";
inline constexpr std::string_view kEventsPath = "/api/v1/events";

class SequencerHttpTransport final : public SequencerTransport {
 public:
  SequencerHttpTransport() = default;
  SequencerHttpTransport(const SequencerHttpTransport&) = default;
  SequencerHttpTransport& operator=(const SequencerHttpTransport&) = default;
  ~SequencerHttpTransport() override;

  std::shared_ptr<net::BlockingHttpClient> client;  // shared by every copy
  std::string base_url;                                // normalised, never ending in "/"
  std::string agent_id;
  std::string tenant_id;
  std::string store_id;
  std::optional<std::string> api_key;
  std::optional<std::string> bearer_token;
  std::uint32_t agent_key_id = 0;

  SyncResult<PushResult> ingest_events(const std::vector<SyncEvent>& batch) override;
  SyncResult<HeadReport> fetch_head() override;
  SyncResult<PullPage> pull_page(std::uint64_t after, std::uint64_t limit) override;
  // GET "/health"; a status from 200 to 299 is success and its body is not read.
  SyncResult<void> healthcheck();

  // The credential and the whole value of its header.
  std::string redact(std::string peer_text) const override;
};

// The base URL as the transport keeps it: trimmed, "grpc://" read as "http://" and "grpcs://"
// as "https://", parsed, http or https with a host, no user information, no query or fragment,
// plain http only for a loopback host, trailing "/" removed. InvalidConfig otherwise.
SyncResult<std::string> normalize_sequencer_url(std::string_view raw);

// Validates the configuration, then builds the transport with a new client. Touches no file.
SyncResult<SequencerHttpTransport> build_sequencer_transport(const SyncRuntimeConfig& config,
                                                             net::BlockingHttpSettings settings = {});

// `base_url` + `path`, parsed as an absolute URL; Transport "failed to build sequencer
// endpoint `...`: ..." when it does not parse.
SyncResult<std::string> sequencer_endpoint(const SequencerHttpTransport& transport, std::string_view path);
// The authentication header of every request, none without a credential.
std::optional<net::HttpHeader> sequencer_auth_header(const SequencerHttpTransport& transport);
// application/x-www-form-urlencoded: ASCII letters, digits and *-._ unchanged, space as "+",
// every other byte as "%XX" with upper-case hex.
std::string form_urlencode(std::string_view text);
// "404 Not Found", or "599 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(long status);

// Sends one request with the authentication header. A failure without a status is Transport
// "sequencer request failed: <client text>"; a status outside 200 to 299 is Transport
// "sequencer request failed: <status text> <body as lossy UTF-8>". The client text, the body
// and a body's read failure are redacted (`SequencerHttpTransport::redact`).
SyncResult<net::BlockingHttpResponse> send_sequencer_request(const SequencerHttpTransport& transport,
                                                                net::BlockingHttpRequest request);

// ---- Ingest ---------------------------------------------------------------------------------

// One pushed event as the ingest request carries it.
struct IngestItem {
  core::Uuid event_id;
  std::optional<std::string> command_id;
  std::string tenant_id;
  std::string store_id;
  std::string entity_type;
  std::string entity_id;
  std::string event_type;
  json::Value payload;
  std::string payload_plain_hash;
  std::uint32_t agent_key_id = 0;
  std::string agent_signature;
  std::optional<std::int32_t> agent_signature_scheme;
  std::optional<json::Value> agent_signature_bundle;
  std::string source_agent_id;
  std::optional<std::uint64_t> base_version;
  std::optional<KernelMetadata> kernel;  // never one without policy and budget
  core::Timestamp created_at;
};

// InvalidEvent for an event numbered by the sequencer, one without a signature, or one whose
// payload hash cannot be computed.
SyncResult<IngestItem> build_ingest_item(const SequencerHttpTransport& transport, const SyncEvent& event);
// {"agentId": ..., "events": [...]}, compact, members in their fixed order.
std::string encode_ingest_request(std::string_view agent_id, const std::vector<IngestItem>& items);
// The sequencer's answer to one batch, checked and matched to the events sent.
SyncResult<PushResult> read_ingest_response(std::string_view body, const std::vector<SyncEvent>& sent);

// ---- Head and pull --------------------------------------------------------------------------

SyncResult<HeadReport> read_head_response(std::string_view body);
// One page after `after`: every event converted, in the answer's order.
SyncResult<PullPage> read_pull_response(std::string_view body, std::uint64_t after);

}  // namespace velmora::sync
