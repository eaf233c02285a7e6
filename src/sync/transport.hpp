// What the engine exchanges with the remote sequencer, and the interface through which it
// reaches it. Not the HTTP client that implements the interface.
//
// The engine calls exactly one transport operation per push or pull and changes nothing before
// the answer has arrived and passed its checks; an operation that fails, or a caller that gives
// up on a call, leaves the engine as it was. The operations block the calling thread; an
// implementation that runs them on an asynchronous client waits for that client here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/error.hpp"
#include "core/time.hpp"
#include "sync/records.hpp"

namespace velmora::sync {

// The sequencer's answer to one pushed batch, and what push returns to its caller unchanged.
struct PushResult {
  std::vector<PushAcknowledgement> acknowledgements;  // may be empty even when events were accepted
  std::vector<PushRejection> rejections;
  std::uint64_t accepted = 0;
  std::uint64_t remote_head = 0;
  friend bool operator==(const PushResult&, const PushResult&) = default;
};

// One page of sequenced events after a cursor.
struct PullPage {
  std::vector<SyncEvent> events;  // "canonical_remote", numbered by the sequencer
  std::uint64_t remote_head = 0;
  bool has_more = false;
  std::optional<std::uint64_t> next_cursor;
  std::optional<std::uint64_t> max_sequence;  // highest canonical sequence above the cursor asked for
  friend bool operator==(const PullPage&, const PullPage&) = default;
};

// What pull returns: every page event, and the cursor of the next page when there is one (then
// greater than the cursor asked for).
struct PullResult {
  std::vector<SyncEvent> events;
  std::uint64_t remote_head = 0;
  bool has_more = false;
  std::optional<std::uint64_t> next_cursor;
  friend bool operator==(const PullResult&, const PullResult&) = default;
};

// The manifest as the transport takes it from the head reply.
struct CommitmentManifest {
  std::string commitment_id;
  std::optional<std::string> previous_commitment_id;
  std::string state_root;  // 32 bytes of hex, optionally behind "0x"
  std::uint64_t remote_head = 0;
  std::string signer_id;
  std::string signature_scheme;  // must be "ed25519"
  std::optional<std::string> signer_public_key;  // 32 bytes of hex, optionally behind "0x"
  std::optional<std::string> signature;          // 64 bytes of hex, optionally behind "0x"
  core::Timestamp issued_at;
  friend bool operator==(const CommitmentManifest&, const CommitmentManifest&) = default;
};

// Members in the order of the verified record's form, without "verified_at"; an absent key or
// signature is left out.
void write_commitment_manifest(json::Writer& w, const CommitmentManifest& m);

// The sequencer's head as it reports it: its sequence number, state root and latest
// commitment, with the commitment's signed manifest when it claims to be signed. Nothing in
// it is verified yet.
struct HeadReport {
  std::uint64_t remote_head = 0;
  std::optional<std::string> state_root;
  std::optional<std::string> commitment_id;
  std::optional<CommitmentManifest> manifest;
  friend bool operator==(const HeadReport&, const HeadReport&) = default;
};

// A page without its cursors: the events, the head and whether more follow.
struct PullBatch {
  std::vector<SyncEvent> events;
  std::uint64_t remote_head = 0;
  bool has_more = false;
  friend bool operator==(const PullBatch&, const PullBatch&) = default;
};

class SequencerTransport {
 public:
  virtual ~SequencerTransport() = default;
  // Submits one non-empty batch, oldest first.
  virtual SyncResult<PushResult> ingest_events(const std::vector<SyncEvent>& batch) = 0;
  // The page exchange of `pull_page`, reduced to its events, head and more flag.
  virtual SyncResult<PullBatch> pull_batch(std::uint64_t after, std::uint64_t limit);
  // The sequencer's current head.
  virtual SyncResult<HeadReport> fetch_head() = 0;
  // One page of at most `limit` events sequenced after `after`.
  virtual SyncResult<PullPage> pull_page(std::uint64_t after, std::uint64_t limit) = 0;

  // `peer_text` (something the sequencer said, or the client's account of an exchange with it)
  // with what the transport must never show, its credential, replaced by "[redacted]": a server
  // or proxy may echo the request. Unchanged by a transport that holds no secret.
  virtual std::string redact(std::string peer_text) const { return peer_text; }

  // A result built from the sequencer's answer with the text of a Transport or Trust failure
  // (the kinds such texts take) redacted. Those texts quote the answer's own values (ids,
  // timestamps, signers) between fixed words, so the whole text is searched.
  template <class T>
  SyncResult<T> redacted(SyncResult<T> read) const {
    if (read) return read;
    const SyncError& e = read.error();
    if (e.kind() == SyncErrorKind::Transport) return std::unexpected(SyncError::transport(redact(e.text())));
    if (e.kind() == SyncErrorKind::Trust) return std::unexpected(SyncError::trust(redact(e.text())));
    return read;
  }
};

}  // namespace velmora::sync
