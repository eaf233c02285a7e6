// The network operations of a sync runtime over a scripted transport: head refresh (stale,
// raised, unchanged, unsigned, signed with first-use pinning, a failed state write put back),
// pull continuation, and the full synchronisation's page limit and stall.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/runtime.hpp"
#include "sync_signer_support.hpp"
#include "sync_test_support.hpp"

namespace velmora::sync {
namespace {

using testing::remote_event;
using testing::ScriptedTransport;
using testing::signed_manifest;
using testing::SyncDirTest;
using testing::TestSigner;

// Collects the runtime's warnings next to the temporary directory of the base fixture, so a test
// can check both how many warnings were raised and their exact text.
class RuntimeOps : public SyncDirTest {
 protected:
  void SetUp() override {
    SyncDirTest::SetUp();
    // The sink keeps a raw pointer to this fixture, so it may stay installed only while the
    // fixture lives. Each line is copied into a string because a string_view does not own its
    // text.
    set_sync_warning_sink([this](std::string_view line) { warnings_.emplace_back(line); });
  }
  void TearDown() override {
    // The sink goes first: a warning raised after the fixture is destroyed would otherwise write
    // into a dead vector.
    set_sync_warning_sink({});
    SyncDirTest::TearDown();
  }
  std::string state_text() const { return testing::read_file(dir_ / "outbox.state.json"); }

  std::vector<std::string> warnings_;
};

// Builds an unsigned head: the manifest slot is always empty, so a root or commitment id given
// here counts as unauthenticated metadata.
HeadReport head(std::uint64_t r, std::optional<std::string> root = {}, std::optional<std::string> commitment = {}) {
  return HeadReport{r, std::move(root), std::move(commitment), std::nullopt};
}

TEST_F(RuntimeOps, HeadRefreshNeverMovesBackAndClearsOnARaise) {
  SyncConfig c = config();
  // Without this setting the first answer would be refused, as
  // UnsignedMetadataFailsClosedByDefault shows; with it the metadata is recorded and a warning
  // raised.
  c.commitment_trust.require_manifest = false;
  SyncEngine e = open(c);
  ScriptedTransport t;
  t.head_answers.push_back(head(5, "root5", "c5"));  // recorded, unauthenticated: one warning
  t.head_answers.push_back(head(5));                  // unchanged head keeps what it knows
  t.head_answers.push_back(head(3, "stale"));         // stale: nothing changes, no trust step
  t.head_answers.push_back(head(8));                  // raised without metadata: cleared
  auto first = refresh_remote_head_task(e, t);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (RemoteHead{5, "root5", "c5", std::nullopt}));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0],
            "WARN velmora_sync: recording UNAUTHENTICATED remote head 5 (state_root / commitment id with no signed "
            "manifest); commitment-signer pinning is bypassed for this head because "
            "`with_unauthenticated_remote_head_allowed()` is set\n");
  auto same = refresh_remote_head_task(e, t);
  ASSERT_TRUE(same);
  // The second answer names head 5 with no root or commitment id, yet root5 and c5 survive,
  // because an equal head does not erase what is known.
  EXPECT_EQ(*same, (RemoteHead{5, "root5", "c5", std::nullopt}));
  // Deleting the file makes its return the proof that the stale refresh wrote the state again,
  // although nothing in it had changed.
  std::filesystem::remove(dir_ / "outbox.state.json");
  auto stale = refresh_remote_head_task(e, t);
  ASSERT_TRUE(stale);
  EXPECT_EQ(*stale, (RemoteHead{5, "root5", "c5", std::nullopt}));
  EXPECT_NE(state_text().find("\"remote_head\": 5"), std::string::npos);  // written all the same
  auto raised = refresh_remote_head_task(e, t);
  ASSERT_TRUE(raised);
  // Root and commitment belong to head 5, so keeping them beside head 8 would describe the wrong
  // head.
  EXPECT_EQ(*raised, (RemoteHead{8, std::nullopt, std::nullopt, std::nullopt}));
  // Still the one warning from the first answer: the bare heads carry nothing to authenticate, and
  // the stale one is dropped before the trust step.
  EXPECT_EQ(warnings_.size(), 1u);
}

TEST_F(RuntimeOps, UnsignedMetadataFailsClosedByDefault) {
  SyncEngine e = open(config());
  ScriptedTransport t;
  t.head_answers.push_back(head(4, "root"));
  auto r = refresh_remote_head_task(e, t);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("trust error: remote head 4 included commitment metadata")) << r.error().message();
  // The refusal comes before anything is recorded, so the engine still equals a freshly made
  // state, and no warning is raised because the error takes its place.
  EXPECT_EQ(e.state, SyncState{});
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(RuntimeOps, SignedHeadPinsItsSignerAndAFailedWritePutsEverythingBack) {
  SyncConfig c = config();
  c.commitment_trust.signer_trust = SignerTrustMode::trust_on_first_use;
  SyncEngine e = open(c);
  const TestSigner signer(7);
  CommitmentManifest m = signed_manifest(signer);
  ScriptedTransport t;
  t.head_answers.push_back(HeadReport{5, m.state_root, m.commitment_id, m});
  auto r = refresh_remote_head_task(e, t);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->commitment_manifest, m);
  // Pins are kept by signer id, here "seq", and hold the public key in hex.
  EXPECT_EQ(e.tofu_signer_pins.at("seq"), signer.public_hex());

  // Another key for the same signer is refused and changes nothing.
  const TestSigner other(8);
  CommitmentManifest rotated = signed_manifest(other);
  // A full copy taken before the refused refresh, so that state and manifests can be compared with
  // it afterwards.
  const SyncEngine before = e;
  t.head_answers.push_back(HeadReport{5, rotated.state_root, rotated.commitment_id, rotated});
  auto refused = refresh_remote_head_task(e, t);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("differs from the key pinned on first use"), std::string::npos);
  EXPECT_EQ(e.state, before.state);
  EXPECT_EQ(e.manifests, before.manifests);

  // A fresh engine whose state file cannot be written: the pin and the manifest go again.
  SyncEngine fresh = open(config("second.json"));
  fresh.config.commitment_trust.signer_trust = SignerTrustMode::trust_on_first_use;
  testing::write_file(dir_ / "blocker", "x");
  // The parent of the state file is now a regular file, so creating the directory must fail
  // whatever the user's permissions are.
  fresh.state_path = dir_ / "blocker" / "state.json";
  CommitmentManifest m2 = m;
  m2.commitment_id = "c2";
  // Signed again after the id changed, so that the refresh gets past the trust step and the state
  // write is what fails.
  m2 = signed_manifest(signer, m2);
  t.head_answers.push_back(HeadReport{5, m2.state_root, m2.commitment_id, m2});
  auto failed = refresh_remote_head_task(fresh, t);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("storage error: create sync-state snapshot directory failed: "))
      << failed.error().message();
  EXPECT_EQ(fresh.state, SyncState{});
  EXPECT_TRUE(fresh.manifests.empty());
  EXPECT_TRUE(fresh.tofu_signer_pins.empty());
}

TEST_F(RuntimeOps, PullContinuesFromTheCursorOfAPageWithMore) {
  SyncEngine e = open(config());
  // With no continuation cursor set, the first pull starts from remote_cursor, here 2.
  e.state.remote_cursor = 2;
  ScriptedTransport t;
  // Promises more and names 6 as the next cursor although its last event is 3; the second pull
  // must therefore ask after 6, not after 3.
  t.pull_answers.push_back(PullPage{{remote_event(1, 3)}, 9, true, 6, 3});
  t.pull_answers.push_back(PullPage{{remote_event(2, 7)}, 9, false, std::nullopt, 7});
  t.pull_answers.push_back(PullPage{{}, 9, false, std::nullopt, std::nullopt});
  ASSERT_TRUE(pull_task(e, t));
  EXPECT_EQ(e.next_pull_cursor, 6u);
  EXPECT_NE(state_text().find("\"next_pull_cursor\": 6"), std::string::npos);
  ASSERT_TRUE(pull_task(e, t));
  // A page without more ends the continuation, so the next pull falls back to remote_cursor, which
  // the event at 7 has moved to 7.
  EXPECT_FALSE(e.next_pull_cursor);
  ASSERT_TRUE(pull_task(e, t));
  ASSERT_EQ(t.pulls.size(), 3u);
  EXPECT_EQ(t.pulls[0].first, 2u);
  EXPECT_EQ(t.pulls[1].first, 6u);
  EXPECT_EQ(t.pulls[2].first, e.state.remote_cursor);
  EXPECT_EQ(t.pulls[2].first, 7u);
}

// Pages that always report more: the full synchronisation gives up after the page limit and
// keeps the last page's cursor.
class EndlessTransport : public SequencerTransport {
 public:
  std::uint64_t pages = 0;
  bool stall = false;
  // The engines used with this transport have an empty outbox, so a call here means the
  // synchronisation pushed without reason.
  SyncResult<PushResult> ingest_events(const std::vector<SyncEvent>&) override {
    ADD_FAILURE() << "nothing is pending";
    return PushResult{};
  }
  SyncResult<HeadReport> fetch_head() override { return HeadReport{}; }
  SyncResult<PullPage> pull_page(std::uint64_t after, std::uint64_t) override {
    ++pages;
    // Claims more but gives neither a next cursor nor a highest sequence, which leaves the caller
    // nothing to advance to.
    if (stall) return PullPage{{}, after + 5, true, std::nullopt, std::nullopt};
    // Moves the cursor by exactly one a page, so starting from 0 the cursor after n pages is n.
    return PullPage{{}, after + 100, true, after + 1, std::nullopt};
  }
};

TEST_F(RuntimeOps, FullSyncStopsAtThePageLimit) {
  SyncEngine e = open(config(std::nullopt));  // no files: ten thousand state writes cost nothing
  EndlessTransport t;
  auto r = full_sync_task(e, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "transport error: pull pagination exceeded safety limit");
  EXPECT_EQ(t.pages, kFullSyncPageLimit);
  EXPECT_EQ(e.next_pull_cursor, kFullSyncPageLimit);

  SyncEngine stalled = open(config(std::nullopt));
  EndlessTransport s;
  s.stall = true;
  auto r2 = full_sync_task(stalled, s);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message(),
            "transport error: pull pagination stalled: has_more=true but no advancing cursor available");
  // The stall is recognised on the first page; asking again from the same cursor would bring the
  // same answer until the page limit.
  EXPECT_EQ(s.pages, 1u);
}

TEST_F(RuntimeOps, FullSyncGathersEveryPageAndClearsTheCursor) {
  SyncEngine e = open(config());
  ScriptedTransport t;
  t.pull_answers.push_back(PullPage{{remote_event(1, 1)}, 4, true, 1, 1});
  t.pull_answers.push_back(PullPage{{remote_event(2, 2)}, 4, false, std::nullopt, 2});
  auto r = full_sync_task(e, t);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(t.pushed.empty());
  // One event came from each page, so the result joins the pages instead of returning the last
  // one.
  ASSERT_EQ(r->pull.events.size(), 2u);
  EXPECT_FALSE(r->pull.has_more);
  EXPECT_EQ(r->pull.remote_head, 4u);
  EXPECT_FALSE(e.next_pull_cursor);

  // The sorted document: "pull" before "push", every object by name.
  std::string text = json::dump(full_sync_result_value(*r));
  EXPECT_TRUE(text.starts_with(R"({"pull":{"events":[{"entity_id":"R1","entity_type":"order","event_type":"order.created","hash":"h1","id":")"))
      << text;
  // A next cursor or highest sequence would sort between "has_more" and "remote_head"; the exact
  // tail shows that neither is written.
  EXPECT_TRUE(text.ends_with(R"(],"has_more":false,"remote_head":4},"push":{"accepted":0,"remote_head":0}})")) << text;
}

}  // namespace
}  // namespace velmora::sync
