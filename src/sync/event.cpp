// The JSON form of sync events, kernel metadata and push rejections.
#include "sync/event.hpp"

#include <array>

#include "sync/json_fields.hpp"

namespace velmora::sync {

using namespace json_fields;

namespace {

// Converts sync events, kernel metadata and push rejections between their structs and JSON. For
// reading, each record has a field table and a shape; read_struct matches a member to its row and
// calls back with the row's index, and the callback picks the value reader for it.
// parse_sync_event and dump_sync_event handle whole texts, while the other functions continue on a
// reader or writer the caller has already placed. Tables and code are tied by position alone:
// names follow the enum values, and rows follow the case numbers.
constexpr std::array<std::string_view, 2> kAuthorityNames{"local_outbox", "canonical_remote"};
// The position found here is cast straight to PolicyDecision and back, so "requires_approval" at
// position 2 must keep matching the enumerator's value 2.
constexpr std::array<std::string_view, 3> kDecisionNames{"allowed", "denied", "requires_approval"};

// Rows count from 0 and give the case numbers in read_sync_event: "payload" is row 6 and read by
// case 6, and "timestamp" is row 16 and falls to the default. Moving or inserting a row without
// renumbering the switch would put values into the wrong members. The array form of a record
// depends on this order too.
constexpr std::array<json::Field, 17> kEventFields{{
    {"id", true, false},
    {"sequence", true, false},
    {"sequence_authority", false, true},
    {"event_type", true, false},
    {"entity_type", true, false},
    {"entity_id", true, false},
    {"payload", true, false},
    {"hash", true, false},
    {"signature", false, false},
    {"agent_signature_scheme", false, true},
    {"agent_signature_bundle", false, true},
    {"command_id", false, true},
    {"base_version", false, true},
    {"source_agent_id", false, true},
    {"agent_key_id", false, true},
    {"kernel", false, true},
    {"timestamp", true, false},
}};
constexpr json::Shape kEventShape{"struct SyncEvent", kEventFields};

constexpr std::array<json::Field, 2> kKernelFields{{{"policy", false, true}, {"budget", false, true}}};
constexpr json::Shape kKernelShape{"struct KernelMetadata", kKernelFields};

constexpr std::array<json::Field, 3> kPolicyFields{{
    {"domain", true, false}, {"decision", true, false}, {"reason", false, true}}};
constexpr json::Shape kPolicyShape{"struct PolicyCheckpoint", kPolicyFields};

constexpr std::array<json::Field, 4> kBudgetFields{{
    {"budget_id", true, false},
    {"reserved_amount_minor", true, false},
    {"currency", true, false},
    {"remaining_amount_minor", false, true},
}};
constexpr json::Shape kBudgetShape{"struct BudgetCheckpoint", kBudgetFields};

constexpr std::array<json::Field, 4> kRejectionFields{{
    {"event_id", true, false}, {"code", false, true}, {"reason", false, true}, {"retryable", false, true}}};
constexpr json::Shape kRejectionShape{"struct PushRejection", kRejectionFields};

// Fills p in place, member by member, so a failure part way leaves the earlier members set;
// read_optional shields its caller by passing in a temporary.
json::Status read_policy(json::Reader& r, PolicyCheckpoint& p) {
  return r.read_struct(kPolicyShape, [&p](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_text(in, p.domain);
      case 1: {
        auto v = in.read_variant(kDecisionNames);
        if (!v) return std::unexpected(std::move(v.error()));
        p.decision = static_cast<PolicyDecision>(*v);
        return {};
      }
      // Only row 2, the reason, gets here; a fourth row in kPolicyFields would also land here
      // unless it gets its own case.
      default: return read_optional_text(in, p.reason);
    }
  });
}

json::Status read_budget(json::Reader& r, BudgetCheckpoint& b) {
  return r.read_struct(kBudgetShape, [&b](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_text(in, b.budget_id);
      case 1: return read_u64(in, b.reserved_amount_minor);
      case 2: return read_text(in, b.currency);
      // Null leaves the remaining amount absent, which is distinct from a remaining amount of 0.
      default: return read_optional_u64(in, b.remaining_amount_minor);
    }
  });
}

// Sorts object keys while reading, which is the form SyncEvent promises for its payload. The
// result is moved into out only after the whole value has been read.
json::Status read_embedded(json::Reader& r, json::Value& out) {
  auto v = r.read_embedded_value(json::Keys::sorted);
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

}  // namespace

// The enum value is used directly as an array index, so the argument must be a declared
// enumerator.
std::string_view sequence_authority_text(SequenceAuthority a) { return kAuthorityNames[static_cast<std::size_t>(a)]; }
std::string_view policy_decision_text(PolicyDecision d) { return kDecisionNames[static_cast<std::size_t>(d)]; }

// Sequence 0 stands for not yet numbered. A local_outbox event with sequence 5 gives 5, while the
// same number under canonical_remote gives none, because it belongs to the sequencer's count.
std::optional<std::uint64_t> local_sequence_of(const SyncEvent& e) {
  if (e.sequence_authority == SequenceAuthority::local_outbox && e.sequence != 0) return e.sequence;
  return std::nullopt;
}

json::Status read_kernel_metadata(json::Reader& r, KernelMetadata& out) {
  // Clears what a reused record held before, since members absent from the JSON are not assigned
  // below and would otherwise keep old values.
  out = {};
  return r.read_struct(kKernelShape, [&out](std::size_t i, json::Reader& in) -> json::Status {
    // Each part may be null or left out on its own, so metadata with neither policy nor budget is
    // still valid.
    if (i == 0) return read_optional(in, out.policy, read_policy);
    return read_optional(in, out.budget, read_budget);
  });
}

json::Status read_push_rejection(json::Reader& r, PushRejection& out) {
  // Starts from an empty record for the same reason as read_kernel_metadata; an old retryable flag
  // must not survive into a rejection that has none.
  out = {};
  return r.read_struct(kRejectionShape, [&out](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_uuid(in, out.event_id);
      case 1: return read_optional_text(in, out.code);
      case 2: return read_optional_text(in, out.reason);
      default:
        return read_optional(in, out.retryable, [](json::Reader& rr, bool& b) { return read_bool(rr, b); });
    }
  });
}

// Collects the event in a local and moves it to out only on success, so a failed read leaves the
// caller's event as it was.
json::Status read_sync_event(json::Reader& r, SyncEvent& out) {
  SyncEvent e;
  auto status = r.read_struct(kEventShape, [&e](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_uuid(in, e.id);
      case 1: return read_u64(in, e.sequence);
      case 2: {
        // Null and the other kinds are refused as a wrong type, as for every other member.
        auto v = in.read_variant(kAuthorityNames, "enum SequenceAuthority");
        if (!v) return std::unexpected(std::move(v.error()));
        // The names stand in the order of the enum values, so position 1, "canonical_remote",
        // becomes SequenceAuthority::canonical_remote. If this case never runs, e keeps its
        // initial local_outbox.
        e.sequence_authority = static_cast<SequenceAuthority>(*v);
        return {};
      }
      case 3: return read_text(in, e.event_type);
      case 4: return read_text(in, e.entity_type);
      case 5: return read_text(in, e.entity_id);
      case 6: return read_embedded(in, e.payload);
      case 7: return read_text(in, e.hash);
      case 8: return read_optional_text(in, e.signature);
      case 9:
        return read_optional(in, e.agent_signature_scheme, [](json::Reader& rr, std::int32_t& v) -> json::Status {
          auto n = rr.read_i32();
          if (!n) return std::unexpected(std::move(n.error()));
          v = *n;
          return {};
        });
      // read_optional takes a null before read_embedded can see it, which is what keeps JSON null
      // out of the bundle. The payload in case 6 has no such step.
      case 10: return read_optional(in, e.agent_signature_bundle, read_embedded);
      case 11: return read_optional_text(in, e.command_id);
      case 12: return read_optional_u64(in, e.base_version);
      case 13: return read_optional_text(in, e.source_agent_id);
      case 14: return read_optional(in, e.agent_key_id, [](json::Reader& rr, std::uint32_t& v) { return read_u32(rr, v); });
      case 15: return read_optional(in, e.kernel, read_kernel_metadata);
      default: return read_timestamp(in, e.timestamp);
    }
  });
  if (!status) return status;
  out = std::move(e);
  return {};
}

// Absent parts are left out, not written as null, so metadata with neither part becomes an empty
// object.
void write_kernel_metadata(json::Writer& w, const KernelMetadata& k) {
  w.begin_object();
  if (k.policy) {
    w.key("policy");
    w.begin_object();
    w.member("domain", k.policy->domain);
    w.member("decision", policy_decision_text(k.policy->decision));
    if (k.policy->reason) w.member("reason", *k.policy->reason);
    w.end_object();
  }
  if (k.budget) {
    w.key("budget");
    w.begin_object();
    w.member("budget_id", k.budget->budget_id);
    w.member("reserved_amount_minor", k.budget->reserved_amount_minor);
    w.member("currency", k.budget->currency);
    if (k.budget->remaining_amount_minor) w.member("remaining_amount_minor", *k.budget->remaining_amount_minor);
    w.end_object();
  }
  w.end_object();
}

// A missing retryable stays missing and is not written as false, so reading the text again
// restores the same three states: true, false and absent.
void write_push_rejection(json::Writer& w, const PushRejection& r) {
  w.begin_object();
  w.member("event_id", r.event_id.to_string());
  if (r.code) w.member("code", *r.code);
  if (r.reason) w.member("reason", *r.reason);
  if (r.retryable) w.member("retryable", *r.retryable);
  w.end_object();
}

// Calls follow the declaration order of SyncEvent, which is the order the JSON form promises; a
// new member needs its place here, in kEventFields and in the read switch.
void write_sync_event(json::Writer& w, const SyncEvent& e) {
  w.begin_object();
  w.member("id", e.id.to_string());
  w.member("sequence", e.sequence);
  w.member("sequence_authority", sequence_authority_text(e.sequence_authority));
  w.member("event_type", e.event_type);
  w.member("entity_type", e.entity_type);
  w.member("entity_id", e.entity_id);
  w.member("payload", e.payload);
  w.member("hash", e.hash);
  w.member("signature", e.signature);  // null when absent
  if (e.agent_signature_scheme) w.member("agent_signature_scheme", *e.agent_signature_scheme);
  if (e.agent_signature_bundle) w.member("agent_signature_bundle", *e.agent_signature_bundle);
  if (e.command_id) w.member("command_id", *e.command_id);
  if (e.base_version) w.member("base_version", *e.base_version);
  if (e.source_agent_id) w.member("source_agent_id", *e.source_agent_id);
  if (e.agent_key_id) w.member("agent_key_id", *e.agent_key_id);
  // Tests the presence of the metadata, not its content: an empty KernelMetadata is written as an
  // empty object and so stays distinct from none.
  if (e.kernel) {
    w.key("kernel");
    write_kernel_metadata(w, *e.kernel);
  }
  w.key("timestamp");
  write_timestamp(w, e.timestamp);
  w.end_object();
}

json::Result<SyncEvent> parse_sync_event(std::string_view text) {
  // The event's own object is the first of its 127 levels. Files restart the count at each
  // payload, so whatever is accepted here also reads back from the outbox.
  json::Reader r(text, json::Reader::Embedded::enclosing_depth);
  SyncEvent e;
  if (auto s = read_sync_event(r, e); !s) return std::unexpected(std::move(s.error()));
  // Reading stops after one value, so this call is what refuses text that follows the event.
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return e;
}

// The writer appends to out through a reference, so out must be declared before it.
std::string dump_sync_event(const SyncEvent& e, json::Style style) {
  std::string out;
  json::Writer w(out, style);
  write_sync_event(w, e);
  return out;
}

}  // namespace velmora::sync
