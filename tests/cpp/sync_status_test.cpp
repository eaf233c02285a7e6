// The status view, the snapshot and command convergence: lag and caught-up, receipt order,
// grouping by command and each convergence status.
#include <gtest/gtest.h>

#include "sync/status.hpp"
#include "sync_test_support.hpp"

namespace velmora::sync {
namespace {

using namespace velmora::sync::testing;

// Checks what is derived from a sync engine: the status, the snapshot, the ordered kernel receipts
// and the convergence of each command. The tests open an engine without an outbox path and write
// straight into its state, outbox, confirmations, dead letters and manifests to set up a case.
// gather_kernel_receipts merges pending, confirmed and rejected events into one ordered list, and
// converge_commands groups that list by command id and judges it against the remote head and
// cursor.
SyncEngine memory_engine() {
  SyncConfig c;
  c.agent_id = "a";
  c.tenant_id = "t";
  c.store_id = "s";
  return open_sync_engine(c).value();
}

std::string status_json(const SyncStatus& s) {
  std::string out;
  json::Writer w(out);
  write_sync_status(w, s);
  return out;
}

TEST(SyncStatusView, FreshEngineIsCaughtUpWithEmptySnapshot) {
  SyncEngine e = memory_engine();
  SyncStatus s = build_sync_status(e);
  EXPECT_TRUE(s.initialized);
  EXPECT_TRUE(s.caught_up);
  EXPECT_EQ(s.lag, 0u);
  // An unset last_push or last_pull is written as null, while an unset state root or commitment id
  // is left out altogether.
  EXPECT_EQ(status_json(s),
            "{\"initialized\":true,\"local_head\":0,\"remote_head\":0,\"remote_cursor\":0,\"pending\":0,"
            "\"dead_letters\":0,\"retained_confirmations\":0,\"lag\":0,\"caught_up\":true,\"last_push\":null,"
            "\"last_pull\":null,\"buffered_events\":0}");
  std::string snap;
  json::Writer w(snap);
  write_sync_snapshot(w, build_sync_snapshot(e));
  EXPECT_EQ(snap.substr(snap.find("\"verified_commitment_manifests\"")),
            "\"verified_commitment_manifests\":[],\"command_attestations\":[],\"command_convergences\":[],"
            "\"kernel_receipts\":[],\"confirmations\":[],\"dead_letters\":[],\"buffered_events\":[]}");
}

TEST(SyncStatusView, LagAndCaughtUpFollowTheRecordedCount) {
  SyncEngine e = memory_engine();
  e.state.remote_head = 12;
  e.state.remote_cursor = 10;
  // Lag is head minus cursor, here 12 - 10 = 2.
  EXPECT_EQ(build_sync_status(e).lag, 2u);
  EXPECT_FALSE(build_sync_status(e).caught_up);
  e.state.remote_head = 10;
  e.state.remote_cursor = 12;
  // A cursor ahead of the head counts as no lag; a plain unsigned 10 - 12 would wrap to a huge
  // number.
  EXPECT_EQ(build_sync_status(e).lag, 0u);
  EXPECT_TRUE(build_sync_status(e).caught_up);
  // An append that no caller accounted for shows as pending but leaves caught_up alone.
  ASSERT_TRUE(append_to_outbox(e.outbox, make_event(1)));
  EXPECT_EQ(build_sync_status(e).pending, 1u);
  EXPECT_TRUE(build_sync_status(e).caught_up);
  // caught_up follows this counter in the state, whereas pending above was counted from the
  // outbox. Raising it clears caught_up although the lag is still 0.
  e.state.pending_count = 1;
  EXPECT_FALSE(build_sync_status(e).caught_up);
  e.state.remote_state_root.reset();
  e.state.last_commitment_id = "c";
  EXPECT_NE(status_json(build_sync_status(e)).find("\"last_commitment_id\":\"c\""), std::string::npos);
  EXPECT_EQ(status_json(build_sync_status(e)).find("remote_state_root"), std::string::npos);
}

// Sequence 0 stands for no local sequence, which is what a caller gets by leaving out local. The
// fixed confirmation time keeps receipt order and written text independent of the clock.
PushConfirmation confirmed(unsigned n, std::uint64_t remote, std::optional<std::string> command,
                           std::optional<std::uint64_t> local = std::nullopt) {
  SyncEvent e = make_event(n);
  e.command_id = std::move(command);
  e.sequence = local.value_or(0);
  PushConfirmation c = build_push_confirmation(e, PushAcknowledgement{e.id, remote, "r" + std::to_string(n)});
  c.confirmed_at = *core::Timestamp::from_unix(1714550400);
  return c;
}

DeadLetter rejected(unsigned n, std::string command, std::string code) {
  SyncEvent e = make_event(n);
  e.command_id = std::move(command);
  return DeadLetter{e, PushRejection{e.id, std::move(code), "why", false}, *core::Timestamp::from_unix(1714550400)};
}

TEST(KernelReceipts, OrderByLocalThenRemoteThenMillisThenId) {
  SyncEngine e = memory_engine();
  SyncEvent pending = make_event(1);
  ASSERT_TRUE(append_to_outbox(e.outbox, pending));     // local 1
  e.confirmations.push_back(confirmed(9, 50, "x"));      // no local sequence: sorts first
  e.confirmations.push_back(confirmed(3, 40, "x"));      // no local, lower remote: before it
  // Both have local sequence 2 and remote sequence 60, and their times, 100 ns and 900000 ns into
  // the second, fall in the same millisecond. The larger id is pushed first and has the earlier
  // time, so neither insertion order nor a nanosecond comparison would give the expected result.
  PushConfirmation same_ms_a = confirmed(7, 60, std::nullopt, 2);
  PushConfirmation same_ms_b = confirmed(6, 60, std::nullopt, 2);
  same_ms_a.confirmed_at = *core::Timestamp::from_unix(1714550400, 100);
  same_ms_b.confirmed_at = *core::Timestamp::from_unix(1714550400, 900000);
  e.confirmations.push_back(same_ms_a);
  e.confirmations.push_back(same_ms_b);
  std::vector<KernelReceipt> r = gather_kernel_receipts(e);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].event_id, uuid_n(3));
  EXPECT_EQ(r[1].event_id, uuid_n(9));
  EXPECT_EQ(r[2].event_id, uuid_n(1));
  EXPECT_EQ(r[2].status, KernelReceiptStatus::local_pending);
  EXPECT_EQ(r[3].event_id, uuid_n(6));  // same millisecond: by id
  EXPECT_EQ(r[4].event_id, uuid_n(7));

  // The snapshot lists every receipt; only those with a command id join a convergence.
  SyncSnapshot snap = build_sync_snapshot(e);
  EXPECT_EQ(snap.kernel_receipts.size(), 5u);
  // Only events 9 and 3 carry a command, the shared "x", so five receipts make one convergence of
  // two.
  ASSERT_EQ(snap.command_convergences.size(), 1u);
  EXPECT_EQ(snap.command_convergences[0].receipts.size(), 2u);
}

struct ConvergenceCase {
  const char* name;
  std::uint64_t remote_head;
  std::uint64_t remote_cursor;
  bool has_root;
  ConvergenceStatus status;
  bool has_commitment;
};

class Convergence : public ::testing::TestWithParam<ConvergenceCase> {};

// The receipt's remote sequence 42 is held against both heads. Head 41 does not cover it, head 42
// makes it committed, and a cursor of 42 as well makes it settled. Without a state root or
// commitment id there is no commitment, so the status stays confirmed even with both at 42.
TEST_P(Convergence, OneConfirmedReceiptOfSequence42) {
  const auto& c = GetParam();
  SyncState state;
  state.remote_head = c.remote_head;
  state.remote_cursor = c.remote_cursor;
  if (c.has_root) state.remote_state_root = "root";
  SyncEngine e = memory_engine();
  e.confirmations.push_back(confirmed(1, 42, "cmd"));
  auto out = converge_commands(gather_kernel_receipts(e), state, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].status, c.status);
  EXPECT_EQ(out[0].commitment.has_value(), c.has_commitment);
  if (out[0].commitment) {
    EXPECT_EQ(out[0].commitment->remote_head, c.remote_head);
    EXPECT_EQ(out[0].commitment->remote_cursor, c.remote_cursor);
    // No manifests were passed in, so the commitment comes from the state alone and has no signer.
    EXPECT_FALSE(out[0].commitment->signer_id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, Convergence,
    ::testing::Values(ConvergenceCase{"head_41", 41, 41, true, ConvergenceStatus::confirmed_remote, false},
                      ConvergenceCase{"head_42_cursor_41", 42, 41, true, ConvergenceStatus::committed_remote, true},
                      ConvergenceCase{"head_42_cursor_42", 42, 42, true, ConvergenceStatus::settled, true},
                      ConvergenceCase{"no_root_no_commitment", 42, 42, false, ConvergenceStatus::confirmed_remote, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandConvergenceView, PendingRejectedDistinctCodesAndOrder) {
  SyncEngine e = memory_engine();
  // Head 50 covers the remote sequences 10 to 12 used below, while the cursor stays at 0, so none
  // of them can be settled. No state root is set: the commitment id alone is enough for a
  // commitment.
  e.state.remote_head = 50;
  e.state.last_commitment_id = "c9";
  VerifiedCommitmentManifest m;
  // The id matches last_commitment_id, which links this manifest's signer and verification time to
  // the commitments expected below.
  m.commitment_id = "c9";
  m.signer_id = "seq";
  m.verified_at = *core::Timestamp::from_unix(1714550400);
  e.manifests.push_back(m);

  SyncEvent pending = make_event(1);
  pending.command_id = "b";
  ASSERT_TRUE(append_to_outbox(e.outbox, pending));
  e.confirmations.push_back(confirmed(2, 10, "b"));
  e.confirmations.push_back(confirmed(3, 11, "ab"));
  e.dead_letters.push_back(rejected(4, "a", "dup"));
  e.dead_letters.push_back(rejected(5, "a", "dup"));
  e.confirmations.push_back(confirmed(6, 12, "a"));

  auto out = converge_commands(gather_kernel_receipts(e), e.state, e.manifests);
  ASSERT_EQ(out.size(), 3u);
  // Commands come out in id order although they were added as b, ab, a.
  EXPECT_EQ(out[0].command_id, "a");
  EXPECT_EQ(out[1].command_id, "ab");
  EXPECT_EQ(out[2].command_id, "b");

  // Rejection outranks the confirmed receipt at sequence 12. Both rejections are counted, but
  // their shared code is listed once.
  EXPECT_EQ(out[0].status, ConvergenceStatus::rejected_remote);
  EXPECT_EQ(out[0].rejected_receipts, 2u);
  EXPECT_EQ(out[0].rejection_codes, std::vector<std::string>{"dup"});
  ASSERT_TRUE(out[0].commitment);  // the confirmed receipt is covered, whatever the status
  EXPECT_EQ(out[0].commitment->signer_id, "seq");

  // One pending receipt outranks the confirmed one. The local maximum comes from the outbox append
  // and the remote maximum from the confirmation.
  EXPECT_EQ(out[2].status, ConvergenceStatus::local_pending);
  EXPECT_EQ(out[2].max_local_sequence, 1u);
  EXPECT_EQ(out[2].max_remote_sequence, 10u);
  EXPECT_EQ(out[2].remote_receipts, std::vector<std::string>{"r2"});
  EXPECT_TRUE(out[2].commitment);

  std::string text;
  json::Writer w(text);
  write_command_convergence(w, out[1]);
  // The leading comma and quote in the search text keep it from matching pending_receipts or
  // remote_receipts. max_local_sequence is absent because this command has no receipt with a local
  // sequence.
  EXPECT_EQ(text.substr(0, text.find(",\"receipts\"")),
            "{\"command_id\":\"ab\",\"status\":\"committed_remote\",\"pending_receipts\":0,\"confirmed_receipts\":1,"
            "\"rejected_receipts\":0,\"max_remote_sequence\":11,\"remote_receipts\":[\"r3\"],\"commitment\":{"
            "\"remote_head\":50,\"remote_cursor\":0,\"commitment_id\":\"c9\",\"signer_id\":\"seq\","
            "\"manifest_verified_at\":\"2024-05-01T08:00:00Z\"}");
}

}  // namespace
}  // namespace velmora::sync
