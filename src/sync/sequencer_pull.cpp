// The paged pull exchange: one page of sequenced events after a cursor, each event checked
// and converted into a canonical remote sync event.
#include "sync/sequencer_http.hpp"

#include <array>
#include <limits>

#include "sync/answer_members.hpp"
#include "sync/event_hash.hpp"

namespace velmora::sync {

namespace {

// Fetches one page of sequenced events over HTTP and turns the JSON answer into a PullPage.
// pull_page builds the request and hands the body to read_pull_response, which first decodes the
// whole list through read_pulled and then, in a second pass, checks sequence numbers and times and
// completes the events. The readers return a bare false, so a malformed body gives one general
// decode error, while the second pass names its cause. The first failure rejects the entire page.
SyncError decode_failure(std::string_view why) {
  return SyncError::transport("failed to decode sequencer pull response: " + std::string(why));
}

// Each row lists the spellings of one member. read_pull_response picks values by row position, so
// reordering the rows changes which value it reads.
constexpr std::array<answer::Member, 4> kPageMembers{{
    {{"events"}},
    {{"headSequence", "head_sequence"}},
    {{"hasMore", "has_more"}},
    {{"nextSequence", "next_sequence"}},
}};
constexpr std::array<answer::Member, 2> kPulledMembers{{{{"envelope"}}, {{"sequenced_at", "sequencedAt"}}}};
// The order must match the indexes s[0] to s[16] in read_pulled; a row inserted in the middle
// shifts every later index there.
constexpr std::array<answer::Member, 17> kEnvelopeMembers{{
    {{"event_id"}},
    {{"command_id", "commandId"}},
    {{"entity_type"}},
    {{"entity_id"}},
    {{"event_type"}},
    {{"payload"}},
    {{"payload_hash"}},
    {{"payload_plain_hash"}},
    {{"kernel"}},
    {{"agent_key_id", "agentKeyId"}},
    {{"agent_signature"}},
    {{"agent_signature_scheme", "agentSignatureScheme"}},
    {{"agent_signature_bundle", "agentSignatureBundle"}},
    {{"source_agent_id", "sourceAgentId"}},
    {{"base_version", "baseVersion"}},
    {{"sequence_number"}},
    {{"created_at"}},
}};
constexpr std::array<answer::Member, 2> kKernelMembers{{{{"policy"}}, {{"budget"}}}};
constexpr std::array<answer::Member, 3> kPolicyMembers{{{{"domain"}}, {{"decision"}}, {{"reason"}}}};
constexpr std::array<answer::Member, 4> kBudgetMembers{
    {{{"budget_id"}}, {{"reserved_amount_minor"}}, {{"currency"}}, {{"remaining_amount_minor"}}}};
// Order matters: read_policy casts the matched result straight to PolicyDecision, so the names
// must follow the order of that enum's values.
constexpr std::array<std::string_view, 3> kDecisionNames{"allowed", "denied", "requires_approval"};

bool required_text(const json::Value* v, std::string& out) {
  if (v == nullptr || !v->is_string()) return false;
  out = v->as_string();
  return true;
}

bool read_policy(const json::Value& v, PolicyCheckpoint& out) {
  auto m = answer::bind(v, kPolicyMembers, true);
  if (!m || !required_text((*m)[0], out.domain) || (*m)[1] == nullptr) return false;
  auto decision = json::to_variant(*(*m)[1], kDecisionNames);
  if (!decision) return false;
  out.decision = static_cast<PolicyDecision>(*decision);
  return answer::read_text((*m)[2], out.reason);
}

bool read_budget(const json::Value& v, BudgetCheckpoint& out) {
  auto m = answer::bind(v, kBudgetMembers, true);
  if (!m || !required_text((*m)[0], out.budget_id) || !required_text((*m)[2], out.currency)) return false;
  std::optional<std::uint64_t> reserved;
  if (!answer::read_u64((*m)[1], reserved, false) || !reserved) return false;
  out.reserved_amount_minor = *reserved;
  return answer::read_u64((*m)[3], out.remaining_amount_minor);
}

bool read_kernel(const json::Value* v, std::optional<KernelMetadata>& out) {
  out.reset();
  if (v == nullptr || v->is_null()) return true;
  auto m = answer::bind(*v, kKernelMembers, true);
  if (!m) return false;
  KernelMetadata k;
  if (const json::Value* p = (*m)[0]; p != nullptr && !p->is_null()) {
    PolicyCheckpoint policy;
    if (!read_policy(*p, policy)) return false;
    k.policy = std::move(policy);
  }
  if (const json::Value* b = (*m)[1]; b != nullptr && !b->is_null()) {
    BudgetCheckpoint budget;
    if (!read_budget(*b, budget)) return false;
    k.budget = std::move(budget);
  }
  // An object holding neither a policy nor a budget ends up the same as no metadata at all: out
  // stays empty and the read succeeds.
  if (k.policy || k.budget) out = std::move(k);
  return true;
}

// An envelope as read, before the sequence and time checks.
struct Pulled {
  SyncEvent event;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string> created_at, sequenced_at, payload_hash, payload_plain_hash;
};

// Fills out step by step, so after a false return it is partly written and must be dropped. A
// missing sequence number or time passes here, because read_pull_response reports those with their
// own errors.
bool read_pulled(const json::Value& v, Pulled& out) {
  auto outer = answer::bind(v, kPulledMembers, true);
  if (!outer || (*outer)[0] == nullptr || !answer::read_text((*outer)[1], out.sequenced_at)) return false;
  auto m = answer::bind(*(*outer)[0], kEnvelopeMembers, true);
  if (!m) return false;
  const auto& s = *m;
  SyncEvent& e = out.event;
  std::string id;
  if (!required_text(s[0], id)) return false;
  auto parsed = core::Uuid::parse(id);
  if (!parsed) return false;
  e.id = *parsed;
  if (!answer::read_text(s[1], e.command_id) || !required_text(s[2], e.entity_type) ||
      !required_text(s[3], e.entity_id) || !required_text(s[4], e.event_type))
    return false;
  // A missing payload becomes a JSON null rather than a failure. Keys are sorted here so that the
  // fallback hash in read_pull_response is taken over the sorted form.
  e.payload = s[5] != nullptr ? *s[5] : json::Value();
  json::normalize(e.payload, json::Keys::sorted);
  if (!answer::read_text(s[6], out.payload_hash) || !answer::read_text(s[7], out.payload_plain_hash) ||
      !read_kernel(s[8], e.kernel))
    return false;
  std::optional<std::uint64_t> key_id;
  // The range check has to precede the narrowing cast: 4294967296 would otherwise turn into key id
  // 0.
  if (!answer::read_u64(s[9], key_id) || (key_id && *key_id > std::numeric_limits<std::uint32_t>::max())) return false;
  if (key_id) e.agent_key_id = static_cast<std::uint32_t>(*key_id);
  if (!answer::read_text(s[10], e.signature)) return false;
  if (const json::Value* scheme = s[11]; scheme != nullptr && !scheme->is_null()) {
    auto n = json::to_signed(*scheme, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
    if (!n) return false;
    e.agent_signature_scheme = static_cast<std::int32_t>(*n);
  }
  if (const json::Value* bundle = s[12]; bundle != nullptr && !bundle->is_null()) {
    e.agent_signature_bundle = *bundle;
    json::normalize(*e.agent_signature_bundle, json::Keys::sorted);
  }
  if (!answer::read_text(s[13], e.source_agent_id) || !answer::read_u64(s[14], e.base_version) ||
      !answer::read_u64(s[15], out.sequence) || !answer::read_text(s[16], out.created_at))
    return false;
  return true;
}

}  // namespace

SyncResult<PullPage> read_pull_response(std::string_view body, std::uint64_t after) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(decode_failure("error decoding response body"));
  auto m = answer::bind(*value, kPageMembers, false);
  if (!m) return std::unexpected(decode_failure("error decoding response body"));
  std::optional<std::uint64_t> head, next;
  std::optional<bool> has_more;
  if (!answer::read_u64((*m)[1], head) || !answer::read_bool((*m)[2], has_more, false) ||
      !answer::read_u64((*m)[3], next))
    return std::unexpected(decode_failure("error decoding response body"));
  // The whole list is decoded before any event is checked, so a malformed third item is reported
  // as a decode failure even when the first has sequence number 0. An absent events member gives
  // an empty page.
  std::vector<Pulled> pulled;
  if (const json::Value* list = (*m)[0]; list != nullptr) {
    if (!list->is_array()) return std::unexpected(decode_failure("error decoding response body"));
    for (const json::Value& item : list->as_array()) {
      Pulled p;
      if (!read_pulled(item, p)) return std::unexpected(decode_failure("error decoding response body"));
      pulled.push_back(std::move(p));
    }
  }

  PullPage page;
  for (Pulled& p : pulled) {
    if (!p.sequence) return std::unexpected(SyncError::transport("sequencer event was missing sequence_number"));
    if (*p.sequence == 0) return std::unexpected(SyncError::transport("sequencer event had sequence_number=0"));
    // created_at wins whenever it was given; sequenced_at only stands in for its absence. A
    // created_at that does not parse fails the page instead of falling back.
    const std::optional<std::string>& when = p.created_at ? p.created_at : p.sequenced_at;
    if (!when) return std::unexpected(SyncError::transport("sequencer event was missing created_at and sequenced_at"));
    auto t = core::parse_rfc3339(*when);
    if (!t) {
      return std::unexpected(SyncError::transport("sequencer event had an invalid timestamp `" + *when + "`: " +
                                                  std::string(core::time_parse_error_message(t.error()))));
    }
    SyncEvent& e = p.event;
    e.sequence = *p.sequence;
    e.sequence_authority = SequenceAuthority::canonical_remote;
    e.timestamp = *t;
    // The plain payload hash is preferred to payload_hash, and a hash is computed here only when
    // neither came.
    e.hash = p.payload_plain_hash ? *p.payload_plain_hash
             : p.payload_hash     ? *p.payload_hash
                                  : event_payload_hash(e.payload);
    // Only sequences above the cursor count towards the maximum, though every event is kept. With
    // after 10 and sequences 9, 12 and 11, the page holds three events and max_sequence is 12.
    if (e.sequence > after && (!page.max_sequence || e.sequence > *page.max_sequence)) page.max_sequence = e.sequence;
    page.events.push_back(std::move(e));
  }
  page.has_more = has_more.value_or(false);
  // Without a reported head the highest new sequence stands in, or the cursor asked for when
  // nothing lies above it: after 10 with no events gives head 10.
  page.remote_head = head ? *head : page.max_sequence.value_or(after);
  if (page.has_more) page.next_cursor = next ? next : page.max_sequence;
  return page;
}

SyncResult<PullPage> SequencerHttpTransport::pull_page(std::uint64_t after, std::uint64_t limit) {
  auto url = sequencer_endpoint(*this, kEventsPath);
  if (!url) return std::unexpected(std::move(url.error()));
  // The query names the first sequence wanted, so a cursor of 10 asks from 11. At the largest
  // 64-bit value adding one would wrap to 0 and start over, so the cursor is sent as it is.
  const std::uint64_t from = after == std::numeric_limits<std::uint64_t>::max() ? after : after + 1;
  net::BlockingHttpRequest request;
  request.url = *url + "?tenant_id=" + form_urlencode(tenant_id) + "&store_id=" + form_urlencode(store_id) +
                "&from=" + std::to_string(from) + "&limit=" + std::to_string(limit);
  auto response = send_sequencer_request(*this, std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->body_error) return std::unexpected(decode_failure(*response->body_error));
  // Errors from the reader can quote the answer, such as a bad timestamp, so they pass through
  // redacted before a caller sees them.
  return redacted(read_pull_response(response->body, after));
}

}  // namespace velmora::sync
