// One sync runtime's state (its engine and its sequencer transport), its construction from a
// configuration, and the five network operations that put the engine in contact with the
// sequencer: health probe, head refresh with manifest verification, one pull, one push and a
// full synchronisation; with the JSON forms of their results. Not the Python class, its lock
// or its threads (bindings/python/api/sync.cpp).
//
// Every operation runs to its end on the caller's thread; its owner holds the runtime's lock
// for the whole run, so the operations need none of their own. Within one operation each
// request waits for the previous one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_exchange.hpp"
#include "sync/engine.hpp"
#include "sync/runtime_config.hpp"
#include "sync/sequencer_http.hpp"
#include "sync/status.hpp"

namespace velmora::sync {

struct SyncRuntimeState {
  SyncEngine engine;
  SequencerHttpTransport transport;
};

// Checks the configuration, builds the transport (its URL settled before any file is touched),
// then opens the engine. Sends nothing.
SyncResult<SyncRuntimeState> build_sync_runtime(const SyncRuntimeConfig& config,
                                                net::BlockingHttpSettings http = {});

// The engine's position after a head refresh, with the verified manifest of its commitment.
struct RemoteHead {
  std::uint64_t remote_head = 0;
  std::optional<std::string> state_root;
  std::optional<std::string> last_commitment_id;
  std::optional<CommitmentManifest> commitment_manifest;
  friend bool operator==(const RemoteHead&, const RemoteHead&) = default;
};

struct FullSyncResult {
  PushResult push;
  PullResult pull;  // every page's events in order; has_more false
  friend bool operator==(const FullSyncResult&, const FullSyncResult&) = default;
};

// The most pages one full synchronisation pulls.
inline constexpr std::uint64_t kFullSyncPageLimit = 10'000;

// Where the head refresh writes its one warning line; standard error unless a test sets it. A sink
// runs under a lock that fork() waits for, so it never calls into Python nor waits for the
// interpreter lock.
using WarningSink = std::function<void(std::string_view line)>;
void set_sync_warning_sink(WarningSink sink);

SyncResult<void> sequencer_healthcheck(SequencerHttpTransport& transport);
// Fetches and checks the head; a stale head changes nothing. The state file is written on
// every success; a failed write puts back the position, the manifests and the signer pins.
SyncResult<RemoteHead> refresh_remote_head_task(SyncEngine& engine, SequencerTransport& transport);
// One page from the continuation cursor (or the remote cursor); the next cursor and the state
// file follow the page.
SyncResult<PullResult> pull_task(SyncEngine& engine, SequencerTransport& transport);
SyncResult<PushResult> push_task(SyncEngine& engine, SequencerTransport& transport);
// One push, then pages until the sequencer reports no more, at most kFullSyncPageLimit.
SyncResult<FullSyncResult> full_sync_task(SyncEngine& engine, SequencerTransport& transport);

// ---- JSON forms of the results --------------------------------------------------------------

// Members in declared order; absent and empty members left out as each form says.
void write_push_result(json::Writer& w, const PushResult& r);
void write_pull_result(json::Writer& w, const PullResult& r);
void write_remote_head(json::Writer& w, const RemoteHead& h);
// The whole full-sync document as a value whose objects are sorted by member name.
json::Value full_sync_result_value(const FullSyncResult& r);

}  // namespace velmora::sync
