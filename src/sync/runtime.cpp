// The sync runtime's construction and its network operations.
#include "sync/runtime.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "sync/json_fields.hpp"
#include "sync/manifest.hpp"

namespace velmora::sync {

namespace {

// Where warnings go, and the lock that writes one at a time: made at the library's load, and the
// lock held across fork(), so a child made while another thread warns finds it free.
std::mutex g_sink_lock;
// Read and replaced only under g_sink_lock. While it holds no callable, warn falls back to stderr.
core::NeverDestroyed<WarningSink> g_sink;
// The comma expression runs the registration during static initialisation and then yields true, so
// the variable exists just to give that call a place to run. Nothing reads it, hence maybe_unused.
[[maybe_unused]] const bool g_sink_lock_held =
    (core::hold_across_fork(core::ForkHeldLock::SyncWarnings, g_sink_lock), true);

// The sink is called with g_sink_lock held. A sink must therefore not call set_sync_warning_sink
// or cause another warning on the same thread, since std::mutex cannot be locked twice by its
// owner.
void warn(std::string_view line) {
  std::lock_guard<std::mutex> guard(g_sink_lock);
  if (*g_sink) {
    (*g_sink)(line);
    return;
  }
  // Written by length because a string_view need not end in a zero byte. No newline is added, so
  // the caller's line must bring its own.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A continuation left by an earlier pull wins over the position's own cursor: with
// next_pull_cursor 40 and remote_cursor 25 the pull starts at 40, and without a continuation at
// 25.
std::uint64_t start_cursor(const SyncEngine& engine) {
  return engine.next_pull_cursor ? *engine.next_pull_cursor : engine.state.remote_cursor;
}

// Rebuilds the claimed form from the verified record, dropping verified_at. The initialiser is
// positional, so its order must follow the members of CommitmentManifest. No id, or an id that is
// not among the kept manifests, gives nullopt.
std::optional<CommitmentManifest> held_manifest(const SyncEngine& engine, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (const VerifiedCommitmentManifest& v : engine.manifests) {
    if (v.commitment_id != *id) continue;
    return CommitmentManifest{v.commitment_id, v.previous_commitment_id, v.state_root, v.remote_head, v.signer_id,
                              v.signature_scheme, v.signer_public_key, v.signature, v.issued_at};
  }
  return std::nullopt;
}

}  // namespace

void set_sync_warning_sink(WarningSink s) {
  std::lock_guard<std::mutex> guard(g_sink_lock);
  *g_sink = std::move(s);
}

// The transport is built first, so a configuration it refuses is reported before the engine is
// opened.
SyncResult<SyncRuntimeState> build_sync_runtime(const SyncRuntimeConfig& config, net::BlockingHttpSettings http) {
  auto transport = build_sequencer_transport(config, http);
  if (!transport) return std::unexpected(std::move(transport.error()));
  auto engine = open_sync_engine(config.engine);
  if (!engine) return std::unexpected(std::move(engine.error()));
  return SyncRuntimeState{std::move(*engine), std::move(*transport)};
}

SyncResult<void> sequencer_healthcheck(SequencerHttpTransport& transport) { return transport.healthcheck(); }

// Fetches the head, prepares a candidate position, checks it, and only then adopts and persists
// it. The result describes the engine's position, not the raw report: if 10 is held and the
// sequencer reports 8, the candidate stays unchanged, the manifest checks are skipped and 10 is
// returned.
SyncResult<RemoteHead> refresh_remote_head_task(SyncEngine& engine, SequencerTransport& transport) {
  auto fetched = transport.fetch_head();
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  const HeadReport& report = *fetched;

  // Copies are taken before verification because that step may pin a signer and recording changes
  // the manifest list; all three must go back together if persisting fails.
  const SyncState saved_state = engine.state;
  const std::vector<VerifiedCommitmentManifest> saved_manifests = engine.manifests;
  const SignerPins saved_pins = engine.tofu_signer_pins;

  SyncState candidate = engine.state;
  const std::uint64_t r = report.remote_head;
  const std::uint64_t h = engine.state.remote_head;
  // A higher head replaces root and commitment id even with absent values, since the old ones
  // belong to the old head. Going from 10 to 12 without a root clears the root; a repeated 10
  // without one keeps it.
  if (r > h) {
    candidate.remote_head = r;
    candidate.remote_state_root = report.state_root;
    candidate.last_commitment_id = report.commitment_id;
  } else if (r == h) {
    if (report.state_root) candidate.remote_state_root = report.state_root;
    if (report.commitment_id) candidate.last_commitment_id = report.commitment_id;
  }
  if (r >= h && (report.manifest || report.state_root || report.commitment_id)) {
    if (report.manifest) {
      // The manifest's texts come from the sequencer's answer.
      auto verified = transport.redacted(verify_commitment_manifest(engine, *report.manifest, candidate));
      if (!verified) return std::unexpected(std::move(verified.error()));
      // Has to precede building the result, because held_manifest looks for the commitment id
      // among the engine's recorded manifests.
      record_verified_manifest(engine, std::move(*verified));
    } else if (engine.config.commitment_trust.require_manifest) {
      return std::unexpected(SyncError::trust(
          "remote head " + std::to_string(r) +
          " included commitment metadata (state_root / commitment id) but no signed manifest; the default trust "
          "policy fails closed because an unsigned state root has no authenticity. Configure the sequencer to "
          "publish a signed manifest, or explicitly opt out with "
          "`SyncConfig::with_unauthenticated_remote_head_allowed()` in a trusted environment"));
    } else {
      warn("WARN velmora_sync: recording UNAUTHENTICATED remote head " + std::to_string(r) +
           " (state_root / commitment id with no signed manifest); commitment-signer pinning is bypassed for this "
           "head because `with_unauthenticated_remote_head_allowed()` is set\n");
    }
  }
  engine.state = std::move(candidate);
  RemoteHead result{engine.state.remote_head, engine.state.remote_state_root, engine.state.last_commitment_id,
                    held_manifest(engine, engine.state.last_commitment_id)};
  // On failure the memory returns to the saved position, manifests and pins, so the engine does
  // not run ahead of a write that was reported as failed.
  if (auto written = persist_sync_state(engine); !written) {
    engine.state = saved_state;
    engine.manifests = saved_manifests;
    engine.tofu_signer_pins = saved_pins;
    return std::unexpected(std::move(written.error()));
  }
  return result;
}

SyncResult<PullResult> pull_task(SyncEngine& engine, SequencerTransport& transport) {
  auto page = pull_events(engine, transport, start_cursor(engine));
  if (!page) return std::unexpected(std::move(page.error()));
  // Also assigned when the page carries no cursor: that clears the old continuation, and the next
  // pull starts from remote_cursor.
  engine.next_pull_cursor = page->next_cursor;
  if (auto written = persist_sync_state(engine); !written) return std::unexpected(std::move(written.error()));
  return std::move(*page);
}

SyncResult<PushResult> push_task(SyncEngine& engine, SequencerTransport& transport) {
  return push_pending_events(engine, transport);
}

// Pushes first, then pulls page after page into one result; a failed push ends the run before any
// pull. Pages of 3, 3 and 2 events give 8 events in arrival order, with remote_head taken from the
// last page.
SyncResult<FullSyncResult> full_sync_task(SyncEngine& engine, SequencerTransport& transport) {
  auto pushed = push_pending_events(engine, transport);
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  FullSyncResult result;
  result.push = std::move(*pushed);
  std::uint64_t pages = 0;
  std::uint64_t cursor = start_cursor(engine);
  for (;;) {
    auto page = pull_events(engine, transport, cursor);
    if (!page) return std::unexpected(std::move(page.error()));
    // The continuation is stored and persisted after each page, so after a later failure
    // start_cursor resumes at the page that follows instead of at the beginning.
    engine.next_pull_cursor = page->next_cursor;
    if (auto written = persist_sync_state(engine); !written) return std::unexpected(std::move(written.error()));
    for (SyncEvent& e : page->events) result.pull.events.push_back(std::move(e));
    result.pull.remote_head = page->remote_head;
    result.pull.has_more = page->has_more;
    ++pages;
    // Tested before the page limit, so a run whose last page is exactly number kFullSyncPageLimit
    // still succeeds. The limit also ends a run in which the sequencer keeps repeating one cursor.
    if (!page->has_more) break;
    if (pages >= kFullSyncPageLimit) return std::unexpected(SyncError::transport("pull pagination exceeded safety limit"));
    // Guards the dereference below, which would be undefined on an empty optional.
    if (!engine.next_pull_cursor) {
      return std::unexpected(
          SyncError::transport("pull pagination stalled: has_more=true but no continuation cursor"));
    }
    cursor = *engine.next_pull_cursor;
  }
  // All pages are read, so the continuation is dropped and later pulls start from the position's
  // own cursor.
  engine.next_pull_cursor.reset();
  if (auto written = persist_sync_state(engine); !written) return std::unexpected(std::move(written.error()));
  result.pull.has_more = false;
  result.pull.next_cursor.reset();
  return result;
}

// ---- JSON -----------------------------------------------------------------------------------

void write_push_result(json::Writer& w, const PushResult& r) {
  w.begin_object();
  w.member("accepted", r.accepted);
  w.member("remote_head", r.remote_head);
  if (!r.acknowledgements.empty()) {
    w.key("acknowledgements");
    w.begin_array();
    for (const PushAcknowledgement& a : r.acknowledgements) {
      w.begin_object();
      w.member("event_id", a.event_id.to_string());
      w.member("remote_sequence", a.remote_sequence);
      if (a.receipt) w.member("receipt", *a.receipt);
      w.end_object();
    }
    w.end_array();
  }
  if (!r.rejections.empty()) {
    w.key("rejections");
    write_list(w, r.rejections, write_push_rejection);
  }
  w.end_object();
}

// The continuation cursor is not part of this JSON; has_more alone tells the reader that events
// remain.
void write_pull_result(json::Writer& w, const PullResult& r) {
  w.begin_object();
  w.key("events");
  w.begin_array();
  for (const SyncEvent& e : r.events) write_sync_event(w, e);
  w.end_array();
  w.member("remote_head", r.remote_head);
  w.member("has_more", r.has_more);
  w.end_object();
}

void write_remote_head(json::Writer& w, const RemoteHead& h) {
  w.begin_object();
  w.member("remote_head", h.remote_head);
  if (h.state_root) w.member("state_root", *h.state_root);
  if (h.last_commitment_id) w.member("last_commitment_id", *h.last_commitment_id);
  if (h.commitment_manifest) {
    w.key("commitment_manifest");
    write_commitment_manifest(w, *h.commitment_manifest);
  }
  w.end_object();
}

// Built as text first so that the same writers serve here too. Should that text fail to parse, the
// caller gets a default json::Value and no error.
json::Value full_sync_result_value(const FullSyncResult& r) {
  std::string text;
  json::Writer w(text);
  w.begin_object();
  w.key("push");
  write_push_result(w, r.push);
  w.key("pull");
  write_pull_result(w, r.pull);
  w.end_object();
  // Read back as a generic value: its objects, at every depth, are then sorted by name.
  auto value = json::parse(text, json::Keys::sorted);
  return value ? std::move(*value) : json::Value();
}

}  // namespace velmora::sync
