// The ingest exchange: pushed events as ingest items, the request, and the reading of the
// sequencer's answer into acknowledgements and rejections.
#include "sync/sequencer_http.hpp"

#include <array>
#include <limits>
#include <unordered_set>

#include "crypto/digest.hpp"
#include "crypto/payload_hash.hpp"
#include "sync/answer_members.hpp"

namespace velmora::sync {

namespace {

// Pushes a batch of local events to the sequencer and works out what became of each. ingest_events
// builds one item per event, encodes them as a single JSON request and hands the answer to
// read_ingest_response. There the JSON is decoded into an IngestResponse, its rejections are
// converted, and the acknowledgements are derived from receipts or, failing those, from the
// starting sequence number and the order in which the events were sent. Rejections must come
// first, because deriving acknowledgements skips the rejected ids. A failure at any step fails the
// whole exchange.
const std::string kZeroHash(64, '0');

// Shared by the two ways an answer can be unusable: a body that could not be read, and one that is
// not the expected JSON.
SyncError decode_failure(std::string_view why) {
  return SyncError::transport("failed to decode sequencer ingest response: " + std::string(why));
}

void write_kernel(json::Writer& w, const KernelMetadata& k) { write_kernel_metadata(w, k); }

// Lets event ids be kept in an unordered_set. Each byte is mixed in by multiplying with 131, and
// overflow simply wraps, as size_t arithmetic is unsigned.
struct UuidHash {
  std::size_t operator()(const core::Uuid& id) const noexcept {
    std::size_t h = 0;
    for (auto b : id.bytes()) h = h * 131 + b;
    return h;
  }
};

// The answer's members, in their positional order.
constexpr std::array<answer::Member, 9> kResponseMembers{{
    {{"batchId", "batch_id"}},
    {{"eventsAccepted", "events_accepted"}},
    {{"eventsRejected", "events_rejected"}},
    {{"sequenceStart", "sequence_start"}},
    {{"sequenceEnd", "sequence_end"}},
    {{"headSequence", "head_sequence"}},
    {{"rejections"}},
    {{"receipts"}},
    {{"receipt"}},
}};
// decode_response reads these rows by index, as it does for the other member tables, so reordering
// a row here means changing the index there: 0 is the event id and 3 the retryable flag.
constexpr std::array<answer::Member, 4> kRejectionMembers{{
    {{"eventId", "event_id"}},
    {{"code", "error_code"}},
    {{"reason", "message", "error"}},
    {{"retryable"}},
}};
constexpr std::array<answer::Member, 4> kReceiptMembers{{
    {{"eventId", "event_id"}},
    {{"sequenceNumber", "sequence_number", "remoteSequence", "remote_sequence"}},
    {{"receiptHash", "receipt_hash"}},
    {{"batchId", "batch_id"}},
}};
constexpr std::array<answer::Member, 2> kBatchReceiptMembers{{{{"batchId", "batch_id"}}, {{"receiptHash", "receipt_hash"}}}};

// The event id stays as text at this stage, so that convert_ingest_rejections can quote a
// malformed one in its error.
struct RejectionInfo {
  std::optional<std::string> event_id, code, reason;
  std::optional<bool> retryable;
};
// One entry of the "receipts" list. Every field may be missing; an entry without an id or a
// sequence number is kept here and passed over later.
struct ReceiptInfo {
  std::optional<core::Uuid> event_id;
  std::optional<std::uint64_t> sequence_number;
  std::optional<std::string> receipt_hash, batch_id;
};
// The decoded answer before it is matched to the events sent. receipt_batch_id and receipt_hash
// come from the single "receipt" object that covers the batch, not from the per-event "receipts"
// list.
struct IngestResponse {
  std::optional<std::string> batch_id;
  std::uint64_t events_accepted = 0;
  std::uint64_t events_rejected = 0;
  std::optional<std::uint64_t> sequence_start, sequence_end, head_sequence;
  std::vector<RejectionInfo> rejections;
  std::vector<ReceiptInfo> receipts;
  std::optional<std::string> receipt_batch_id, receipt_hash;
};

// Returns false at the first member of the wrong shape, and out may then be partly filled, so the
// caller must discard it.
bool decode_response(const json::Value& v, IngestResponse& out) {
  auto m = answer::bind(v, kResponseMembers, true);
  if (!m) return false;
  const auto& s = *m;
  std::optional<std::uint64_t> accepted, rejected;
  if (!answer::read_text(s[0], out.batch_id) || !answer::read_u64(s[1], accepted, false) ||
      !answer::read_u64(s[2], rejected, false) || !answer::read_u64(s[3], out.sequence_start) ||
      !answer::read_u64(s[4], out.sequence_end) || !answer::read_u64(s[5], out.head_sequence))
    return false;
  // A missing count reads as 0, which the later steps take as none accepted or none rejected.
  out.events_accepted = accepted.value_or(0);
  out.events_rejected = rejected.value_or(0);
  // An absent list leaves the vector empty, but a value that is not an array fails the whole
  // answer.
  if (s[6] != nullptr) {
    const json::Array* list = s[6]->if_array();
    if (list == nullptr) return false;
    for (const json::Value& item : *list) {
      auto r = answer::bind(item, kRejectionMembers, true);
      if (!r) return false;
      RejectionInfo info;
      if (!answer::read_text((*r)[0], info.event_id) || !answer::read_text((*r)[1], info.code) ||
          !answer::read_text((*r)[2], info.reason) || !answer::read_bool((*r)[3], info.retryable))
        return false;
      out.rejections.push_back(std::move(info));
    }
  }
  if (s[7] != nullptr) {
    const json::Array* list = s[7]->if_array();
    if (list == nullptr) return false;
    for (const json::Value& item : *list) {
      auto r = answer::bind(item, kReceiptMembers, true);
      if (!r) return false;
      ReceiptInfo info;
      std::optional<std::string> id;
      if (!answer::read_text((*r)[0], id) || !answer::read_u64((*r)[1], info.sequence_number) ||
          !answer::read_text((*r)[2], info.receipt_hash) || !answer::read_text((*r)[3], info.batch_id))
        return false;
      // A receipt may lack an id, but an id that is present and does not parse fails the whole
      // answer rather than just that receipt.
      if (id) {
        auto parsed = core::Uuid::parse(*id);
        if (!parsed) return false;
        info.event_id = *parsed;
      }
      out.receipts.push_back(std::move(info));
    }
  }
  // Unlike the two lists above, the batch receipt may also be an explicit JSON null, which counts
  // as absent.
  if (s[8] != nullptr && !s[8]->is_null()) {
    auto r = answer::bind(*s[8], kBatchReceiptMembers, true);
    if (!r) return false;
    if (!answer::read_text((*r)[0], out.receipt_batch_id) || !answer::read_text((*r)[1], out.receipt_hash)) return false;
  }
  return true;
}

SyncResult<std::vector<PushRejection>> convert_ingest_rejections(const IngestResponse& response) {
  std::vector<PushRejection> out;
  for (const RejectionInfo& info : response.rejections) {
    if (!info.event_id) return std::unexpected(SyncError::transport("sequencer rejection was missing event_id"));
    auto id = core::Uuid::parse(*info.event_id);
    if (!id) {
      return std::unexpected(SyncError::transport("sequencer rejection contained an invalid event id `" +
                                                  *info.event_id + "`: " + core::describe_uuid_error(id.error())));
    }
    out.push_back(PushRejection{*id, info.code, info.reason, info.retryable});
  }
  // A count above the number of listed rejections means some rejected events cannot be named, so
  // the answer is refused: 3 reported with 2 listed fails. More listed than reported is accepted.
  if (response.events_rejected > 0 && out.size() < response.events_rejected) {
    return std::unexpected(SyncError::transport("sequencer reported " + std::to_string(response.events_rejected) +
                                                " rejected events without enough per-event ids"));
  }
  return out;
}

// Two sources are tried in turn. Receipts that name an event and its number are used directly;
// only when none is usable are numbers assigned to the sent events from sequence_start upwards.
SyncResult<std::vector<PushAcknowledgement>> derive_push_acknowledgements(const IngestResponse& response,
                                                                          const std::vector<SyncEvent>& sent,
                                                                          const std::vector<PushRejection>& rejections) {
  std::vector<PushAcknowledgement> acks;
  for (const ReceiptInfo& r : response.receipts) {
    // Sequence number 0 is treated like a missing one. A single receipt that passes this test is
    // enough to make the receipts the only source of acknowledgements.
    if (!r.event_id || !r.sequence_number || *r.sequence_number == 0) continue;
    acks.push_back(PushAcknowledgement{*r.event_id, *r.sequence_number, r.receipt_hash ? r.receipt_hash : r.batch_id});
  }
  if (!acks.empty()) return acks;
  // The reported count is capped at the batch size, so 5 accepted for 3 sent events is matched as
  // 3.
  const std::uint64_t accepted = std::min<std::uint64_t>(sent.size(), response.events_accepted);
  if (accepted == 0) return acks;
  // Without a starting number no event can be given one. If nothing was rejected the result is an
  // empty list and still a success; with rejections it is an error.
  if (!response.sequence_start) {
    if (!rejections.empty())
      return std::unexpected(SyncError::transport("sequencer returned partial acceptance without sequence_start metadata"));
    return acks;
  }
  std::unordered_set<core::Uuid, UuidHash> rejected;
  for (const PushRejection& r : rejections) rejected.insert(r.event_id);
  // Every acknowledgement derived below shares one reference: the batch receipt's hash, else its
  // batch id, else the batch id of the answer itself.
  std::optional<std::string> reference = response.receipt_hash     ? response.receipt_hash
                                         : response.receipt_batch_id ? response.receipt_batch_id
                                                                     : response.batch_id;
  std::uint64_t next = *response.sequence_start;
  // Rejected events use up no number. With A, B and C sent, B rejected, 2 accepted and a start of
  // 10, A gets 10 and C gets 11.
  for (const SyncEvent& e : sent) {
    if (acks.size() == accepted) break;
    if (!rejected.empty() && rejected.contains(e.id)) continue;
    acks.push_back(PushAcknowledgement{e.id, next, reference});
    // Stops at the largest value instead of wrapping round to 0, which the receipt test above
    // treats as no number.
    if (next != std::numeric_limits<std::uint64_t>::max()) ++next;
  }
  // Reached when the rejections leave too few events: with 2 sent, 2 reported accepted and 1 of
  // them rejected, only 1 can be matched and the answer is refused.
  if (acks.size() < accepted) {
    return std::unexpected(SyncError::transport("sequencer accepted " + std::to_string(accepted) + " events but only " +
                                                std::to_string(acks.size()) + " local events could be matched"));
  }
  return acks;
}

}  // namespace

SyncResult<IngestItem> build_ingest_item(const SequencerHttpTransport& t, const SyncEvent& e) {
  if (e.sequence_authority == SequenceAuthority::canonical_remote)
    return std::unexpected(SyncError::invalid_event("cannot push a canonical remote event back to the sequencer"));
  if (!e.signature) {
    return std::unexpected(SyncError::invalid_event("event " + e.id.to_string() +
                                                    " is missing an agent signature required for sequencer push"));
  }
  // The hash is computed from the payload being sent, not taken from the event, and a payload that
  // cannot be hashed stops the push.
  auto digest = crypto::compute_payload_plain_hash(e.payload);
  if (!digest) {
    return std::unexpected(SyncError::invalid_event("failed to compute QOR payload hash for event " + e.id.to_string() +
                                                    ": " + digest.error().message()));
  }
  IngestItem item;
  item.event_id = e.id;
  item.command_id = e.command_id;
  // Tenant and store come from the transport, so every item of a batch carries the configured
  // pair. Agent key id and source agent differ: the event's own value wins, and the transport's
  // fills in only when it is absent.
  item.tenant_id = t.tenant_id;
  item.store_id = t.store_id;
  item.entity_type = e.entity_type;
  item.entity_id = e.entity_id;
  item.event_type = e.event_type;
  item.payload = e.payload;
  item.payload_plain_hash = crypto::hex_encode(*digest);
  item.agent_key_id = e.agent_key_id.value_or(t.agent_key_id);
  item.agent_signature = *e.signature;
  item.agent_signature_scheme = e.agent_signature_scheme;
  item.agent_signature_bundle = e.agent_signature_bundle;
  item.source_agent_id = e.source_agent_id.value_or(t.agent_id);
  item.base_version = e.base_version;
  // Kernel metadata is sent if it has a policy or a budget; with neither, it is left out of the
  // item.
  if (e.kernel && (e.kernel->policy || e.kernel->budget)) item.kernel = e.kernel;
  item.created_at = e.timestamp;
  return item;
}

// Optional members are left out when unset, never written as null. The order of the calls is the
// order of the members in the output.
std::string encode_ingest_request(std::string_view agent_id, const std::vector<IngestItem>& items) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("agentId", agent_id);
  w.key("events");
  w.begin_array();
  for (const IngestItem& i : items) {
    w.begin_object();
    w.member("event_id", i.event_id.to_string());
    if (i.command_id) w.member("command_id", *i.command_id);
    w.member("tenant_id", i.tenant_id);
    w.member("store_id", i.store_id);
    w.member("entity_type", i.entity_type);
    w.member("entity_id", i.entity_id);
    w.member("event_type", i.event_type);
    w.member("qor_version", std::uint64_t{1});
    w.member("payload", i.payload);
    w.member("payload_kind", std::uint64_t{0});
    w.member("payload_plain_hash", i.payload_plain_hash);
    // Each event carries the same 64 "0" characters here, as an item has no cipher hash of its
    // own.
    w.member("payload_cipher_hash", kZeroHash);
    w.member("agent_key_id", i.agent_key_id);
    w.member("agent_signature", i.agent_signature);
    if (i.agent_signature_scheme) w.member("agent_signature_scheme", *i.agent_signature_scheme);
    if (i.agent_signature_bundle) w.member("agent_signature_bundle", *i.agent_signature_bundle);
    w.member("source_agent_id", i.source_agent_id);
    if (i.base_version) w.member("base_version", *i.base_version);
    if (i.kernel) {
      w.key("kernel");
      write_kernel(w, *i.kernel);
    }
    w.member("created_at", core::format_rfc3339(i.created_at, core::UtcOffsetStyle::Numeric));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

SyncResult<PushResult> read_ingest_response(std::string_view body, const std::vector<SyncEvent>& sent) {
  auto value = json::parse(body);
  IngestResponse response;
  if (!value || !decode_response(*value, response)) return std::unexpected(decode_failure("error decoding response body"));
  auto rejections = convert_ingest_rejections(response);
  if (!rejections) return std::unexpected(std::move(rejections.error()));
  auto acks = derive_push_acknowledgements(response, sent, *rejections);
  if (!acks) return std::unexpected(std::move(acks.error()));
  PushResult result;
  // This is the sequencer's own count, so it can exceed the number of acknowledgements, for
  // example when the answer gave no sequence_start.
  result.accepted = response.events_accepted;
  // The head falls back to the end of the accepted range, then to 0: with no head_sequence and a
  // sequence_end of 12, the result is 12.
  result.remote_head = response.head_sequence ? *response.head_sequence : response.sequence_end.value_or(0);
  result.acknowledgements = std::move(*acks);
  result.rejections = std::move(*rejections);
  return result;
}

// An empty batch succeeds without a request. Otherwise all items are built before anything is
// sent, so one event that cannot be pushed stops the whole batch with the sequencer untouched.
SyncResult<PushResult> SequencerHttpTransport::ingest_events(const std::vector<SyncEvent>& batch) {
  if (batch.empty()) return PushResult{};
  std::vector<IngestItem> items;
  items.reserve(batch.size());
  for (const SyncEvent& e : batch) {
    auto item = build_ingest_item(*this, e);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  auto url = sequencer_endpoint(*this, kIngestPath);
  if (!url) return std::unexpected(std::move(url.error()));
  net::BlockingHttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = encode_ingest_request(agent_id, items);
  auto response = send_sequencer_request(*this, std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  // The status was already a success here, so an error from this point on does not show that the
  // sequencer refused the events. The text was redacted in send_sequencer_request.
  if (response->body_error) return std::unexpected(decode_failure(*response->body_error));
  // Errors from reading the answer can quote the peer's text, such as a malformed event id, so the
  // result goes through redacted before it is returned.
  return redacted(read_ingest_response(response->body, batch));
}

}  // namespace velmora::sync
