// The sync engine over real files and a scripted transport: configuration check, paths holding a
// NUL, opening and reconciling, the atomic file writers, appending, push, pull, dead letters,
// confirmations and the buffer.
#include <gtest/gtest.h>

#include <limits>

#include "sync/engine.hpp"
#include "sync/snapshot_file.hpp"
#include "sync_test_support.hpp"

namespace velmora::sync {
namespace {

using namespace velmora::sync::testing;
using namespace std::string_literals;

// ---- Configuration ---------------------------------------------------------------------------

struct ConfigCase {
  const char* name;
  // Applied to a configuration whose three ids are already filled in, so a case spells out just
  // what it breaks. The lambdas of the table capture nothing and therefore convert to this plain
  // function pointer.
  void (*change)(SyncConfig&);
  const char* message;  // empty: valid
};

class ConfigCheck : public ::testing::TestWithParam<ConfigCase> {};

// The whole message is compared, so the order of the checks is fixed too: buffer_and_batch_zero
// sets both numbers to 0 and must hear about buffer_capacity, while batch_zero alone reaches the
// batch_size rule.
TEST_P(ConfigCheck, FirstBrokenRuleDecides) {
  SyncConfig c;
  c.agent_id = "a";
  c.tenant_id = "t";
  c.store_id = "s";
  GetParam().change(c);
  auto r = validate_sync_config(c);
  if (std::string_view(GetParam().message).empty()) {
    EXPECT_TRUE(r) << r.error().message();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("invalid config: ") + GetParam().message);
  }
}

// Blank means more than empty: three spaces and the no-break space U+00A0 count as blank as well.
// One blank entry is enough to refuse a signer list, as in {"a", ""}, while the lists left empty
// by the last case pass. The same_file cases show that the two paths are compared after
// normalising, not as text: "data/./x.json" is "data/x.json".
INSTANTIATE_TEST_SUITE_P(
    Rules, ConfigCheck,
    ::testing::Values(
        ConfigCase{"agent_blank", [](SyncConfig& c) { c.agent_id = "   "; }, "agent_id must not be empty"},
        ConfigCase{"tenant_blank", [](SyncConfig& c) { c.tenant_id = "\u00a0"; }, "tenant_id must not be empty"},
        ConfigCase{"store_blank", [](SyncConfig& c) { c.store_id = ""; }, "store_id must not be empty"},
        ConfigCase{"buffer_and_batch_zero", [](SyncConfig& c) { c.buffer_capacity = 0; c.batch_size = 0; },
                   "buffer_capacity must be greater than 0"},
        ConfigCase{"batch_zero", [](SyncConfig& c) { c.batch_size = 0; }, "batch_size must be greater than 0"},
        ConfigCase{"outbox_zero", [](SyncConfig& c) { c.outbox_capacity = 0; }, "outbox_capacity must be greater than 0"},
        ConfigCase{"confirmation_zero", [](SyncConfig& c) { c.confirmation_capacity = 0; },
                   "confirmation_capacity must be greater than 0"},
        ConfigCase{"outbox_path_blank", [](SyncConfig& c) { c.outbox_path = " "; },
                   "outbox_path must not be empty when provided"},
        ConfigCase{"state_path_blank", [](SyncConfig& c) { c.state_path = ""; },
                   "state_path must not be empty when provided"},
        ConfigCase{"signer_id_blank", [](SyncConfig& c) { c.commitment_trust.trusted_signer_ids = {"a", ""}; },
                   "trusted commitment signer ids must not be empty"},
        ConfigCase{"signer_key_blank", [](SyncConfig& c) { c.commitment_trust.trusted_signer_public_keys = {" "}; },
                   "trusted commitment signer public keys must not be empty"},
        ConfigCase{"same_file", [](SyncConfig& c) { c.outbox_path = "data/x.json"; c.state_path = "data/./x.json"; },
                   "state_path must differ from outbox_path"},
        ConfigCase{"same_file_relative_and_absolute",
                   [](SyncConfig& c) {
                     // A relative path is taken from the current directory before the comparison:
                     // x.json and <current directory>/data/../x.json both end as <current
                     // directory>/x.json. The test creates neither file.
                     c.outbox_path = "x.json";
                     c.state_path = (fs::current_path() / "data/../x.json").string();
                   },
                   "state_path must differ from outbox_path"},
        ConfigCase{"empty_lists_pass", [](SyncConfig&) {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The last extension alone is split off, ".state" goes before it, and a name without one gets
// ".state.json". So archive.tar.gz splits into archive.tar and .gz and becomes
// archive.tar.state.gz.
TEST(DeriveStatePath, NamesBesideTheOutbox) {
  EXPECT_EQ(derive_state_path("data/outbox.json"), "data/outbox.state.json");
  EXPECT_EQ(derive_state_path("data/archive.tar.gz"), "data/archive.tar.state.gz");
  EXPECT_EQ(derive_state_path("data/outbox"), "data/outbox.state.json");
  // A leading dot counts as the start of an extension here, which leaves nothing before ".state".
  // temporary_path_for below treats the same name differently: there .outbox is a whole name and
  // gains .tmp.
  EXPECT_EQ(derive_state_path("data/.outbox"), "data/.state.outbox");
  // Neither ".." nor "/" has a file name to build on, so a fixed name is placed inside that
  // directory.
  EXPECT_EQ(derive_state_path("data/.."), "data/../sync-state.json");
  EXPECT_EQ(derive_state_path("/"), "/sync-state.json");
}

// As with the state path, just the last extension is exchanged, so outbox.json and
// outbox.state.json get different temporaries, outbox.tmp and outbox.state.tmp, and the writes of
// the two files do not meet.
TEST(TemporaryPath, ReplacesTheExtension) {
  EXPECT_EQ(temporary_path_for("d/outbox.json"), "d/outbox.tmp");
  EXPECT_EQ(temporary_path_for("d/outbox"), "d/outbox.tmp");
  EXPECT_EQ(temporary_path_for("d/outbox.state.json"), "d/outbox.state.tmp");
  EXPECT_EQ(temporary_path_for("d/.outbox"), "d/.outbox.tmp");
  // Exchanging the extension would give x.tmp itself, and the write would then go straight into
  // the live file; appending a second .tmp keeps the two names apart.
  EXPECT_EQ(temporary_path_for("d/x.tmp"), "d/x.tmp.tmp");
}

// ---- Opening and the files ------------------------------------------------------------------

class EngineFiles : public SyncDirTest {};

// Opening makes the missing directories and writes the empty outbox at once, leaving no temporary
// behind. The state file is not written by opening; it appears with the first persist_sync_state,
// at the path derived from the outbox path.
TEST_F(EngineFiles, MissingOutboxIsCreatedEmptyAndStateFileStaysMissing) {
  SyncEngine e = open(config("data/sync/outbox.json"));
  EXPECT_EQ(read_file(dir_ / "data/sync/outbox.json"), "{\n  \"events\": [],\n  \"next_sequence\": 1\n}");
  EXPECT_FALSE(fs::exists(dir_ / "data/sync/outbox.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "data/sync/outbox.state.json"));
  EXPECT_TRUE(e.initialized);
  ASSERT_TRUE(persist_sync_state(e));
  EXPECT_EQ(read_file(dir_ / "data/sync/outbox.state.json"),
            "{\n  \"state\": {\n    \"local_head\": 0,\n    \"remote_head\": 0,\n    \"remote_cursor\": 0,\n"
            "    \"last_push\": null,\n    \"last_pull\": null,\n    \"pending_count\": 0\n  }\n}");
}

TEST_F(EngineFiles, OutboxFileHoldsIndentedEventsInQueueOrder) {
  SyncEngine e = open(config());
  SyncEvent ev = make_event(1);
  // An empty array is written as [] on one line, even in the indented file. The whole text is
  // compared below, so key order, the null signature and the missing final newline are fixed as
  // well.
  ev.payload = json::Value(json::Array{});
  // The append writes the outbox file itself; no separate persist call stands between it and the
  // read below.
  ASSERT_TRUE(append_to_outbox(e.outbox, ev));
  EXPECT_EQ(read_file(dir_ / "outbox.json"),
            "{\n  \"events\": [\n    {\n      \"id\": \"00000000-0000-4000-8000-000000000001\",\n"
            "      \"sequence\": 1,\n      \"sequence_authority\": \"local_outbox\",\n"
            "      \"event_type\": \"order.created\",\n      \"entity_type\": \"order\",\n"
            "      \"entity_id\": \"E1\",\n      \"payload\": [],\n      \"hash\": \"h1\",\n"
            "      \"signature\": null,\n      \"timestamp\": \"2024-05-01T08:00:01Z\"\n    }\n  ],\n"
            "  \"next_sequence\": 2\n}");
}

// A file of nothing but whitespace reads as an empty outbox whose counter starts at 1. Unlike a
// missing file, it is not replaced on opening, so its bytes stay until something is appended.
TEST_F(EngineFiles, BlankOutboxIsKeptAsItIs) {
  write_file(dir_ / "outbox.json", " \n\t ");
  SyncEngine e = open(config());
  EXPECT_TRUE(e.outbox.events.empty());
  EXPECT_EQ(e.outbox.next_sequence, 1u);
  EXPECT_EQ(read_file(dir_ / "outbox.json"), " \n\t ");
}

// Goes through the engine's own encoder but takes the counter separately, so a test can store a
// next_sequence that disagrees with the events beside it.
std::string outbox_text(const std::vector<SyncEvent>& events, std::uint64_t next) {
  Outbox o;
  o.events.assign(events.begin(), events.end());
  o.next_sequence = next;
  return encode_outbox_snapshot(o);
}

// The stored counter gives way to the events: the file says 7, the last local event has 41, so the
// next number is 42 and local_head is 41. Trusting the 7 would hand out numbers that may already
// be used.
TEST_F(EngineFiles, NextSequenceFollowsTheLastLocalEvent) {
  SyncEvent last = make_event(2);
  last.sequence = 41;
  write_file(dir_ / "outbox.json", outbox_text({make_event(1), last}, 7));
  SyncEngine e = open(config());
  EXPECT_EQ(e.outbox.next_sequence, 42u);
  EXPECT_EQ(e.state.local_head, 41u);

  // The sequence 50 of a canonical remote event belongs to the other numbering and does not move
  // the local counter. With no local event and a stored 0, counting starts at 1.
  write_file(dir_ / "outbox.json", outbox_text({remote_event(3, 50)}, 0));
  SyncEngine remote = open(config());
  EXPECT_EQ(remote.outbox.next_sequence, 1u);
}

// Of the events 1 to 5 a capacity of 3 keeps 3, 4 and 5 in memory, while the file still holds all
// five after opening. The state file also carries a key the engine does not know, which must not
// make opening fail.
TEST_F(EngineFiles, OverCapacityKeepsTheNewestAndLeavesTheFile) {
  std::vector<SyncEvent> five;
  for (unsigned i = 1; i <= 5; ++i) five.push_back(make_event(i));
  const std::string text = outbox_text(five, 6);
  write_file(dir_ / "outbox.json", text);
  // A stored pending count that disagrees with the outbox is replaced by its length.
  write_file(dir_ / "outbox.state.json",
             "{\"state\":{\"local_head\":0,\"remote_head\":0,\"pending_count\":9},\"unknown\":[1]}");
  SyncConfig c = config();
  c.outbox_capacity = 3;
  SyncEngine e = open(c);
  ASSERT_EQ(e.outbox.events.size(), 3u);
  EXPECT_EQ(e.outbox.events.front().id, uuid_n(3));
  EXPECT_EQ(e.state.pending_count, 3u);
  EXPECT_EQ(read_file(dir_ / "outbox.json"), text);

  // The state file still says 9 pending; with a blank outbox the count must come out as 0, so it
  // is taken from the outbox in this direction too.
  write_file(dir_ / "outbox.json", "");
  SyncEngine empty = open(config());
  EXPECT_EQ(empty.state.pending_count, 0u);
}

// The reported column is that of the closing brace, where the object ends without the field:
// {"dead_letters":[]} is 19 characters long and {"events":[]} is 13.
TEST_F(EngineFiles, UnreadableFilesFailOpening) {
  write_file(dir_ / "outbox.state.json", "{\"dead_letters\":[]}");
  auto no_state = open_sync_engine(config());
  ASSERT_FALSE(no_state);
  EXPECT_EQ(no_state.error().kind(), SyncErrorKind::Serialization);
  EXPECT_EQ(no_state.error().message(), "serialization error: missing field `state` at line 1 column 19");

  write_file(dir_ / "outbox.json", "{\"events\":[]}");
  // The state file from the first step is still broken, yet the outbox error is the one reported:
  // a bad outbox takes precedence over a bad state file.
  auto no_next = open_sync_engine(config());
  ASSERT_FALSE(no_next);
  EXPECT_EQ(no_next.error().message(), "serialization error: missing field `next_sequence` at line 1 column 13");

  // The regular file has to go before a directory can take its name. A directory there is not
  // treated as a missing file: reading it fails, and opening fails with it.
  fs::remove(dir_ / "outbox.json");
  fs::create_directory(dir_ / "outbox.json");
  auto directory = open_sync_engine(config());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "storage error: read outbox snapshot failed: Is a directory");
}

// An outbox path that can lead to no file is no file, as a missing one is: opening writes the
// empty outbox there, and that write's failure is the opening's.
struct UnreachableOutboxCase {
  const char* name;
  const char* outbox_path;  // below the test directory
  const char* open_error;   // the opening's failure; empty: it opens and the outbox file is written
};

class UnreachableOutboxPath : public EngineFiles, public ::testing::WithParamInterface<UnreachableOutboxCase> {};

// The same files are laid out for each case; the case chooses which of them its outbox path runs
// into. The file "plain" must keep its content even when the path tries to use it as a directory.
TEST_P(UnreachableOutboxPath, IsNoFileAndTheWriteOfTheEmptyOutboxDecides) {
  write_file(dir_ / "plain", "x");
  // The first argument is the target, so loop_a points to loop_b and loop_b back to loop_a.
  // Following either one never reaches a file.
  fs::create_symlink(dir_ / "loop_b", dir_ / "loop_a");
  fs::create_symlink(dir_ / "loop_a", dir_ / "loop_b");
  SyncConfig c = config(GetParam().outbox_path);
  // Without this the state path would be derived beside the outbox and run into the same obstacle.
  // Set apart, it leaves the outbox as the one possible cause of the failure.
  c.state_path = (dir_ / "state.json").string();
  auto e = open_sync_engine(c);
  const std::string_view expected = GetParam().open_error;
  if (expected.empty()) {
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(read_file(dir_ / GetParam().outbox_path), "{\n  \"events\": [],\n  \"next_sequence\": 1\n}");
  } else {
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), expected);
  }
  EXPECT_EQ(read_file(dir_ / "plain"), "x");
  EXPECT_FALSE(fs::exists(dir_ / "state.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnreachableOutboxPath,
    ::testing::Values(
        UnreachableOutboxCase{"through_a_file", "plain/outbox.json",
                              "storage error: create outbox snapshot directory failed: Not a directory"},
        UnreachableOutboxCase{"through_a_loop_of_links", "loop_a/outbox.json",
                              "storage error: create outbox snapshot directory failed: "
                              "Too many levels of symbolic links"},
        // The file replaces the dangling link; nothing else stood there.
        UnreachableOutboxCase{"a_loop_of_links", "loop_a", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The system reads a path up to its first NUL: such a path would name another file than the one
// it spells, here keep.json, the state file of another runtime. It is refused before any file
// is read, made or replaced.
struct NulPathCase {
  const char* name;
  bool state_path;                          // else outbox_path
  // A function rather than a string, because the test directory is not known until the test runs.
  std::string (*path)(const fs::path& dir);
  const char* message;
};

class NulInAPath : public EngineFiles, public ::testing::WithParamInterface<NulPathCase> {};

// keep.json is a valid state file, so an engine that cut the path at the NUL could open it without
// complaint. The refusal therefore has to come from the configuration check, and the directory
// listing at the end shows that no outbox, temporary or state file was made on the way.
TEST_P(NulInAPath, IsRefusedBeforeAnyFileIsTouched) {
  const std::string kept = "{\"state\":{\"local_head\":7,\"remote_head\":0,\"pending_count\":0}}";
  write_file(dir_ / "keep.json", kept);
  // A state_path case gets an ordinary outbox path, so that the state path is its one flaw. An
  // outbox_path case starts with no outbox path and has it filled in by the next statement.
  SyncConfig c = config(GetParam().state_path ? std::optional<std::string>("outbox.json") : std::nullopt);
  (GetParam().state_path ? c.state_path : c.outbox_path) = GetParam().path(dir_);
  auto e = open_sync_engine(c);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), GetParam().message);
  EXPECT_EQ(read_file(dir_ / "keep.json"), kept);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"keep.json"});
}

// The s suffix matters: "\0"s is a std::string of one character, while a plain literal would end
// at the NUL and the case would test an ordinary path. Cut at the NUL, the cases would name an
// empty path at the start, the file "o" or keep.json in the middle, and keep.json at the end.
INSTANTIATE_TEST_SUITE_P(
    Positions, NulInAPath,
    ::testing::Values(
        NulPathCase{"outbox_at_the_start", false, [](const fs::path& d) { return "\0"s + (d / "keep.json").string(); },
                    "invalid config: outbox_path cannot contain a NUL character"},
        NulPathCase{"outbox_in_the_middle", false, [](const fs::path& d) { return (d / "o").string() + "\0x.json"s; },
                    "invalid config: outbox_path cannot contain a NUL character"},
        NulPathCase{"outbox_at_the_end", false, [](const fs::path& d) { return (d / "keep.json").string() + "\0"s; },
                    "invalid config: outbox_path cannot contain a NUL character"},
        NulPathCase{"state_at_the_start", true, [](const fs::path& d) { return "\0"s + (d / "keep.json").string(); },
                    "invalid config: state_path cannot contain a NUL character"},
        NulPathCase{"state_in_the_middle", true,
                    [](const fs::path& d) { return (d / "keep.json").string() + "\0.state"s; },
                    "invalid config: state_path cannot contain a NUL character"},
        NulPathCase{"state_at_the_end", true, [](const fs::path& d) { return (d / "keep.json").string() + "\0"s; },
                    "invalid config: state_path cannot contain a NUL character"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fills each part of the state with values that a careless encoder could lose, writes it once and
// opens the files again with the same configuration. The outbox needs no extra write, since the
// append has already stored it.
TEST_F(EngineFiles, WrittenStateReopensIntoAnEqualEngine) {
  SyncConfig c = config();
  c.confirmation_capacity = 2;
  SyncEngine e = open(c);
  // append_to_outbox knows just the outbox and returns the number it gave; local_head and
  // pending_count belong to the state and are brought up to date by the caller.
  e.state.local_head = append_to_outbox(e.outbox, make_event(1)).value();
  e.state.pending_count = 1;
  e.state.remote_head = 12;
  e.state.remote_state_root = "root";
  e.state.last_push = *core::Timestamp::from_unix(1714550400, 1);
  // Zero is a real cursor and not the same as none, so it must appear in the file instead of being
  // left out as a default.
  e.next_pull_cursor = 0;
  e.dead_letters.push_back(DeadLetter{make_event(2), PushRejection{uuid_n(2), "c", std::nullopt, false},
                                      *core::Timestamp::from_unix(1714550400)});
  for (unsigned i = 3; i <= 5; ++i)
    e.confirmations.push_back(build_push_confirmation(make_event(i), PushAcknowledgement{uuid_n(i), i, "r"}));
  // Given out of order on purpose: the file must list the keys in byte order, A before a before ab
  // before b, so that equal pins give equal text.
  e.tofu_signer_pins = {{"b", "1"}, {"ab", "2"}, {"a", "3"}, {"A", "4"}};
  ASSERT_TRUE(persist_sync_state(e));
  const std::string text = read_file(dir_ / "outbox.state.json");
  EXPECT_NE(text.find("\"next_pull_cursor\": 0"), std::string::npos);
  EXPECT_NE(text.find("\"tofu_signer_pins\": {\n    \"A\": \"4\",\n    \"a\": \"3\",\n    \"ab\": \"2\",\n    \"b\": \"1\"\n  }"),
            std::string::npos);
  EXPECT_EQ(text.back(), '}');

  SyncEngine again = open(c);
  EXPECT_EQ(again.state, e.state);
  EXPECT_EQ(again.next_pull_cursor, e.next_pull_cursor);
  EXPECT_EQ(again.dead_letters, e.dead_letters);
  // The three written confirmations are cut to the two newest on opening.
  EXPECT_EQ(again.confirmations, std::vector<PushConfirmation>(e.confirmations.begin() + 1, e.confirmations.end()));
  EXPECT_EQ(again.tofu_signer_pins, e.tofu_signer_pins);
  EXPECT_EQ(again.outbox.events, e.outbox.events);
}

// With a state path but no outbox path, an append changes memory alone. The directory then has a
// single entry, the directory "s" made for the state file.
TEST_F(EngineFiles, OnlyStatePathKeepsTheOutboxInMemory) {
  SyncConfig c = config(std::nullopt);
  c.state_path = (dir_ / "s" / "state.json").string();
  SyncEngine e = open(c);
  ASSERT_TRUE(append_to_outbox(e.outbox, make_event(1)));
  ASSERT_TRUE(persist_sync_state(e));
  EXPECT_TRUE(fs::exists(dir_ / "s" / "state.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The new text goes to the temporary path first and replaces the real file afterwards. A directory
// at the temporary path stops the first step, so the old file is never reached, and the event and
// the raised counter must not stay in memory either.
TEST_F(EngineFiles, ReplaceKeepsTheOldFileWhenTheTemporaryPathIsTaken) {
  SyncEngine e = open(config());
  const std::string before = read_file(dir_ / "outbox.json");
  fs::create_directory(dir_ / "outbox.tmp");
  auto r = append_to_outbox(e.outbox, make_event(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("storage error: write outbox snapshot failed: ", 0), 0u) << r.error().message();
  EXPECT_EQ(read_file(dir_ / "outbox.json"), before);
  EXPECT_TRUE(e.outbox.events.empty());
  EXPECT_EQ(e.outbox.next_sequence, 1u);

  // The number of the failed append is handed out again.
  fs::remove(dir_ / "outbox.tmp");
  EXPECT_EQ(append_to_outbox(e.outbox, make_event(1)).value(), 1u);
}

// A link already standing at the temporary path must be replaced, not followed: writing through it
// would put the outbox text into "victim". The append still succeeds, and the real outbox holds
// the event.
TEST_F(EngineFiles, PlantedLinkAtTheTemporaryPathDoesNotRedirectTheWrite) {
  SyncEngine e = open(config());
  write_file(dir_ / "victim", "keep me");
  fs::create_symlink(dir_ / "victim", dir_ / "outbox.tmp");
  ASSERT_TRUE(append_to_outbox(e.outbox, make_event(1)));
  EXPECT_EQ(read_file(dir_ / "victim"), "keep me");
  EXPECT_NE(read_file(dir_ / "outbox.json").find(uuid_n(1).to_string()), std::string::npos);
  // symlink_status looks at the link itself. A plain exists would follow it, and so would test the
  // target instead of the name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "outbox.tmp")));
}

// The outbox is itself called x.tmp, so its temporary is x.tmp.tmp. After a successful write that
// name is gone, because the temporary has taken the place of the real file.
TEST_F(EngineFiles, FileNamedLikeItsTemporaryIsNeverWrittenInPlace) {
  SyncEngine e = open(config("x.tmp"));
  ASSERT_TRUE(append_to_outbox(e.outbox, make_event(1)));
  EXPECT_NE(read_file(dir_ / "x.tmp").find("\"next_sequence\": 2"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "x.tmp.tmp"));
}

// A state path that can lead to no file opens with the defaults and writes nothing; what the
// first write of the state then meets decides whether it fails.
struct UnreachableStateCase {
  const char* name;
  const char* state_path;  // below the test directory
  const char* write_error;  // the start of the write's failure; empty: the write succeeds
};

class UnreachableStatePath : public EngineFiles, public ::testing::WithParamInterface<UnreachableStateCase> {};

// Unlike an unreachable outbox path, an unreachable state path does not fail the opening, because
// opening writes no state file. The trouble shows in persist_sync_state, and for the bare loop of
// links not even there, since the link is replaced.
TEST_P(UnreachableStatePath, OpensWithTheDefaultsAndWritesNothing) {
  write_file(dir_ / "plain", "x");
  fs::create_symlink(dir_ / "loop_b", dir_ / "loop_a");
  fs::create_symlink(dir_ / "loop_a", dir_ / "loop_b");
  SyncConfig c = config("outbox.json");
  c.state_path = (dir_ / GetParam().state_path).string();
  {
    // This engine leaves an outbox file with one event and goes away without persisting a state.
    // The second engine must then work out local_head and pending_count from that file alone.
    SyncEngine first = open(c);
    ASSERT_TRUE(append_to_outbox(first.outbox, make_event(1)));
  }

  SyncEngine e = open(c);
  SyncState expected;
  expected.local_head = 1;  // from the outbox, as with any missing state file
  expected.pending_count = 1;
  EXPECT_EQ(e.state, expected);
  EXPECT_TRUE(e.dead_letters.empty() && e.confirmations.empty() && e.tofu_signer_pins.empty());
  EXPECT_EQ(read_file(dir_ / "plain"), "x");
  EXPECT_TRUE(fs::is_symlink(dir_ / "loop_a") && fs::is_symlink(dir_ / "loop_b"));
  // The four are plain, loop_a, loop_b and outbox.json; a fifth entry would mean that opening had
  // written a state file or left a temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4);  // and the outbox

  auto r = persist_sync_state(e);
  if (std::string_view(GetParam().write_error).empty()) {
    EXPECT_TRUE(r) << r.error().message();
  } else {
    ASSERT_FALSE(r);
    // Just the start is compared: the rest is the system's own text, which differs between a file
    // in the way and a loop of links.
    EXPECT_TRUE(r.error().message().starts_with(GetParam().write_error)) << r.error().message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnreachableStatePath,
    ::testing::Values(
        UnreachableStateCase{"through_a_file", "plain/state.json",
                             "storage error: create sync-state snapshot directory failed: "},
        UnreachableStateCase{"through_a_loop_of_links", "loop_a/state.json",
                             "storage error: create sync-state snapshot directory failed: "},
        // The file replaces the dangling link; nothing else stood there.
        UnreachableStateCase{"a_loop_of_links", "loop_a", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Appending ------------------------------------------------------------------------------

TEST(Append, NumbersBoundsAndRefuses) {
  // No path is set, so this outbox lives in memory and the test sees the numbering and the
  // refusals without any file.
  Outbox o;
  o.capacity = 2;
  SyncEvent odd = make_event(1);
  // The number an event brings along is ignored: 999 is overwritten with the outbox's own next
  // number, 1.
  odd.sequence = 999;
  EXPECT_EQ(append_to_outbox(o, odd).value(), 1u);
  EXPECT_EQ(o.events.back().sequence, 1u);
  EXPECT_EQ(append_to_outbox(o, make_event(2)).value(), 2u);
  auto full = append_to_outbox(o, make_event(3));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "outbox full: capacity 2, current 2");
  // The outbox is still full at this point, yet the answer is about the kind of event: a canonical
  // remote event is refused before the capacity is looked at.
  auto remote = append_to_outbox(o, remote_event(4, 7));
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().message(), "invalid event: canonical remote events cannot be appended to the local outbox");
  // Two appends used 1 and 2; the two refusals used nothing, so the counter stands at 3.
  EXPECT_EQ(o.next_sequence, 3u);
}

// The counter must always be able to hold the number after the last one given. Starting at the
// maximum less one, the first append takes that value and raises the counter to the maximum; the
// second would have to raise it further, which wraps an unsigned number to 0, so it is refused.
// The maximum itself is therefore never given to an event.
TEST(Append, TheCounterIsNeverRaisedPastItsLargestValue) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  Outbox o;
  // Room for more than two events, so the refusal below cannot come from a full outbox.
  o.capacity = 5;
  o.next_sequence = kLast - 1;
  EXPECT_EQ(append_to_outbox(o, make_event(1)).value(), kLast - 1);
  auto past = append_to_outbox(o, make_event(2));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "invalid event: next_sequence cannot be raised past 18446744073709551615");
  EXPECT_EQ(o.next_sequence, kLast);
  ASSERT_EQ(o.events.size(), 1u);
  EXPECT_EQ(o.events.back().sequence, kLast - 1);
}

// ---- Push -----------------------------------------------------------------------------------

class Push : public SyncDirTest {
 public:
  // Public because the table of PushCheck calls both helpers from outside the class. The receipt
  // is made from the event number, so a test can tell whose receipt a confirmation carries.
  static PushAcknowledgement ack(unsigned n, std::uint64_t seq) { return {uuid_n(n), seq, "rc" + std::to_string(n)}; }
  // The flag has three states: true, false and not given. The tests below rely on not given being
  // treated like false.
  static PushRejection rej(unsigned n, std::optional<bool> retryable = std::nullopt) {
    return {uuid_n(n), "bad", "why", retryable};
  }

 protected:
  // Gives an engine whose outbox, in memory and on disk, holds events 1 to n with the sequences 1
  // to n. No state file is written here. The batch limits how many of them one push sends.
  SyncEngine filled(unsigned n, std::uint64_t batch = 100) {
    SyncConfig c = config();
    c.batch_size = batch;
    SyncEngine e = open(c);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns an engine.
    for (unsigned i = 1; i <= n; ++i) EXPECT_TRUE(append_to_outbox(e.outbox, make_event(i)));
    e.state.pending_count = e.outbox.events.size();
    return e;
  }
};

struct CheckCase {
  const char* name;
  PushResult answer;
  const char* message;
};

class PushCheck : public Push, public ::testing::WithParamInterface<CheckCase> {};

// Two events are sent and the answer contradicts itself or the batch. The answer has to be checked
// as a whole before any part of it is applied; otherwise a valid first acknowledgement could
// remove an event before the fault in the second is found.
TEST_P(PushCheck, ContradictionFailsAndChangesNothing) {
  SyncEngine e = filled(2);
  const std::string outbox_before = read_file(dir_ / "outbox.json");
  ScriptedTransport t;
  t.push_answers.push_back(GetParam().answer);
  auto r = push_pending_events(e, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), std::string("transport error: ") + GetParam().message);
  EXPECT_EQ(e.outbox.events.size(), 2u);
  EXPECT_TRUE(e.confirmations.empty());
  EXPECT_TRUE(e.dead_letters.empty());
  EXPECT_FALSE(e.state.last_push);
  EXPECT_EQ(read_file(dir_ / "outbox.json"), outbox_before);
}

// The accepted count and the head are passed separately from the lists and never worked out from
// them, so that a case can make them disagree.
PushResult answer(std::vector<PushAcknowledgement> acks, std::vector<PushRejection> rejs, std::uint64_t accepted,
                  std::uint64_t head) {
  return PushResult{std::move(acks), std::move(rejs), accepted, head};
}

// In more_outcomes, 1 accepted and 2 rejected make 3 outcomes for 2 events. In prefix_overlap one
// event is accepted without an acknowledgement, which stands for the first of the batch, event 1,
// and that event is also rejected. In head_exceeded the highest acknowledged sequence, 9, lies
// above the reported head, 8. An accepted count with no acknowledgements at all is allowed, but
// ack_count shows that a partial list, 1 for 2 accepted, is not.
INSTANTIATE_TEST_SUITE_P(
    Checks, PushCheck,
    ::testing::Values(
        CheckCase{"more_accepted", answer({}, {}, 3, 0), "push acknowledged more events than were sent (sent=2, accepted=3)"},
        CheckCase{"more_outcomes", answer({}, {Push::rej(1), Push::rej(2)}, 1, 0),
                  "push reported more terminal outcomes than were sent (sent=2, accepted=1, rejected=2)"},
        CheckCase{"ack_count", answer({Push::ack(1, 1)}, {}, 2, 5),
                  "push acknowledgements did not match accepted count (accepted=2, acknowledgements=1)"},
        CheckCase{"zero_sequence", answer({Push::ack(1, 0)}, {}, 1, 5), "push acknowledgement contained remote_sequence=0"},
        CheckCase{"foreign_ack", answer({Push::ack(9, 1)}, {}, 1, 5), "push acknowledgement did not match a sent local event"},
        CheckCase{"duplicate_ack", answer({Push::ack(1, 1), Push::ack(1, 2)}, {}, 2, 5),
                  "push acknowledgement contained duplicate event ids"},
        CheckCase{"foreign_rejection", answer({}, {Push::rej(9)}, 0, 5), "push rejection did not match a sent local event"},
        CheckCase{"ack_and_rejection", answer({Push::ack(1, 1)}, {Push::rej(1)}, 1, 5),
                  "push result contained duplicate event ids across acknowledgements/rejections"},
        CheckCase{"prefix_overlap", answer({}, {Push::rej(1)}, 1, 5),
                  "push rejection overlapped the accepted prefix without per-event acknowledgements"},
        CheckCase{"head_exceeded", answer({Push::ack(1, 5), Push::ack(2, 9)}, {}, 2, 8),
                  "push acknowledgement head exceeded remote head (ack_head=9, remote_head=8)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing was sent, so last_push must stay unset; the answer is made up from the stored head, 4.
TEST_F(Push, EmptyOutboxReturnsTheCurrentHeadWithoutCalling) {
  SyncEngine e = filled(0);
  e.state.remote_head = 4;
  ScriptedTransport t;
  auto r = push_pending_events(e, t);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (PushResult{{}, {}, 0, 4}));
  EXPECT_TRUE(t.pushed.empty());
  EXPECT_FALSE(e.state.last_push);
}

// A batch size of 2 sends events 1 and 2 and leaves event 3 for the next push. The acknowledged
// ones leave the outbox and live on as confirmations that tie the local sequence to the remote
// one.
TEST_F(Push, AcknowledgedEventsBecomeConfirmationsAndTheRestWaits) {
  SyncEngine e = filled(3, 2);
  ScriptedTransport t;
  t.push_answers.push_back(answer({ack(1, 10), ack(2, 11)}, {}, 2, 12));  // below the stored head: not adopted
  e.state.remote_head = 20;
  auto r = push_pending_events(e, t);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(t.pushed[0].size(), 2u);
  EXPECT_EQ(t.pushed[0][0].id, uuid_n(1));
  ASSERT_EQ(e.outbox.events.size(), 1u);
  EXPECT_EQ(e.outbox.events[0].id, uuid_n(3));
  ASSERT_EQ(e.confirmations.size(), 2u);
  EXPECT_EQ(e.confirmations[0].local_sequence, 1u);
  EXPECT_EQ(e.confirmations[1].receipt, "rc2");
  EXPECT_EQ(e.state.remote_head, 20u);
  // The highest sequence among the acknowledgements, 11, and not the head of 12 that the answer
  // reports.
  EXPECT_EQ(e.state.last_acknowledged_remote_sequence, 11u);
  EXPECT_TRUE(e.state.last_push);
  EXPECT_EQ(e.state.pending_count, 1u);

  // The file and a reopened engine agree with memory.
  SyncEngine again = open(e.config);
  EXPECT_EQ(again.outbox.events, e.outbox.events);
  EXPECT_EQ(again.confirmations, e.confirmations);
  EXPECT_EQ(again.state.last_acknowledged_remote_sequence, 11u);
}

// The first answer refuses all three events. Events 1 and 3 become dead letters, the second
// because its flag is missing; event 2 is marked retryable, stays in the outbox and is the first
// to be sent by the next push.
TEST_F(Push, RejectionsDeadLetterUnlessRetryable) {
  SyncEngine e = filled(3);
  ScriptedTransport t;
  t.push_answers.push_back(answer({}, {rej(1, false), rej(2, true), rej(3)}, 0, 0));
  // One accepted without naming it means the first event of the batch, which by then is event 2.
  t.push_answers.push_back(answer({}, {}, 1, 3));
  ASSERT_TRUE(push_pending_events(e, t));
  ASSERT_EQ(e.dead_letters.size(), 2u);
  EXPECT_EQ(e.dead_letters[0].event.id, uuid_n(1));
  EXPECT_EQ(e.dead_letters[1].event.id, uuid_n(3));
  EXPECT_EQ(e.dead_letters[1].rejection.code, "bad");
  ASSERT_EQ(e.outbox.events.size(), 1u);
  EXPECT_EQ(e.outbox.events[0].id, uuid_n(2));

  // Counted as accepted without acknowledgements: removed, not confirmed, no acknowledged head.
  ASSERT_TRUE(push_pending_events(e, t));
  EXPECT_EQ(t.pushed[1][0].id, uuid_n(2));
  EXPECT_TRUE(e.outbox.events.empty());
  EXPECT_TRUE(e.confirmations.empty());
  EXPECT_FALSE(e.state.last_acknowledged_remote_sequence);
}

// The second push acknowledges event 2 with the remote sequence 5 that event 1 already has. One
// remote sequence can stand for one event, so the older confirmation is dropped and a single one
// is left.
TEST_F(Push, NewConfirmationReplacesOneWithTheSameIdOrSequenceAndCapacityCuts) {
  SyncEngine e = filled(4);
  e.config.confirmation_capacity = 2;
  ScriptedTransport t;
  t.push_answers.push_back(answer({ack(1, 5)}, {}, 1, 9));
  t.push_answers.push_back(answer({ack(2, 5)}, {}, 1, 9));
  ASSERT_TRUE(push_pending_events(e, t));
  ASSERT_TRUE(push_pending_events(e, t));
  ASSERT_EQ(e.confirmations.size(), 1u);
  EXPECT_EQ(e.confirmations[0].event_id, uuid_n(2));

  // Two more make three, one above the capacity of 2, so the oldest, that of event 2, falls out
  // and 3 and 4 remain.
  t.push_answers.push_back(answer({ack(3, 6), ack(4, 7)}, {}, 2, 9));
  ASSERT_TRUE(push_pending_events(e, t));
  ASSERT_EQ(e.confirmations.size(), 2u);
  EXPECT_EQ(e.confirmations[0].event_id, uuid_n(3));
  EXPECT_EQ(e.confirmations[1].event_id, uuid_n(4));
}

// Shows the order of a push: the outbox file is written first, memory changes next, and the state
// file comes last. The first blocked write therefore leaves everything as it was, and the second
// comes too late to undo anything.
TEST_F(Push, FailedOutboxWriteChangesNothingAndFailedStateWriteKeepsTheChanges) {
  SyncEngine e = filled(2);
  ScriptedTransport t;
  t.push_answers.push_back(answer({ack(1, 1)}, {rej(2)}, 1, 3));
  fs::create_directory(dir_ / "outbox.tmp");
  auto r = push_pending_events(e, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("storage error: write outbox snapshot failed: ", 0), 0u);
  EXPECT_EQ(e.outbox.events.size(), 2u);
  EXPECT_EQ(e.state.pending_count, 2u);
  EXPECT_TRUE(e.confirmations.empty());
  EXPECT_TRUE(e.dead_letters.empty());
  EXPECT_EQ(e.state.remote_head, 0u);
  fs::remove(dir_ / "outbox.tmp");

  // Same batch again; now the state file cannot be written.
  t.push_answers.push_back(answer({ack(1, 1)}, {rej(2)}, 1, 3));
  fs::create_directory(dir_ / "outbox.state.tmp");
  r = push_pending_events(e, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("storage error: write sync-state snapshot failed: ", 0), 0u);
  EXPECT_EQ(t.pushed[1], t.pushed[0]);
  // The outbox file no longer holds the two events, so memory must not hold them either; putting
  // them back would send them again. The caller gets the error, but the outcomes stay applied in
  // memory.
  EXPECT_TRUE(e.outbox.events.empty());
  EXPECT_EQ(e.confirmations.size(), 1u);
  EXPECT_EQ(e.dead_letters.size(), 1u);
  EXPECT_EQ(e.state.remote_head, 3u);
  EXPECT_EQ(read_file(dir_ / "outbox.json").find(uuid_n(1).to_string()), std::string::npos);
}

TEST_F(Push, TransportErrorPassesThrough) {
  SyncEngine e = filled(1);
  ScriptedTransport t;
  // The error text is returned unchanged, with its prefix once: the engine adds none of its own to
  // an error that the transport already reports.
  t.push_answers.push_back(std::unexpected(SyncError::transport("sequencer request failed: down")));
  auto r = push_pending_events(e, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "transport error: sequencer request failed: down");
  EXPECT_EQ(e.outbox.events.size(), 1u);
}

// ---- Pull -----------------------------------------------------------------------------------

class Pull : public Push {};

// Events 1 and 2 both concern A1 of type "order", and the page brings two remote events for it.
// Just one local event gives way, the newer one, event 2. Event 4 concerns another entity and
// stays.
TEST_F(Pull, NewestPendingEventOfTheEntityGivesWay) {
  SyncEngine e = filled(0);
  ASSERT_TRUE(append_to_outbox(e.outbox, make_event(1, "A1")));
  ASSERT_TRUE(append_to_outbox(e.outbox, make_event(2, "A1")));
  ASSERT_TRUE(append_to_outbox(e.outbox, make_event(3, "A1", "Order")));
  ASSERT_TRUE(append_to_outbox(e.outbox, make_event(4, "B2")));
  ScriptedTransport t;
  t.pull_answers.push_back(PullPage{{remote_event(10, 11, "A1"), remote_event(11, 12, "A1"), remote_event(12, 13, "Z")},
                                    20, false, 99, std::nullopt});
  auto r = pull_events(e, t, 10);
  ASSERT_TRUE(r) << r.error().message();
  // The pair holds the position to pull from and the limit; the limit is the batch size that
  // filled() sets, 100.
  EXPECT_EQ(t.pulls[0], (std::pair<std::uint64_t, std::uint64_t>{10, 100}));
  ASSERT_EQ(e.outbox.events.size(), 3u);
  EXPECT_EQ(e.outbox.events[0].id, uuid_n(1));
  EXPECT_EQ(e.outbox.events[1].id, uuid_n(3));  // "Order" is another entity type
  EXPECT_EQ(e.state.pending_count, 3u);
  EXPECT_EQ(read_file(dir_ / "outbox.json").find(uuid_n(2).to_string()), std::string::npos);
  EXPECT_EQ(e.buffer.size(), 3u);
  // Follows the highest event received, 13, and not the head of 20: events 14 to 20 have not been
  // pulled yet.
  EXPECT_EQ(e.state.remote_cursor, 13u);
  EXPECT_EQ(e.state.remote_head, 20u);
  EXPECT_FALSE(r->next_cursor);  // has_more false: no cursor, whatever the page carried
  EXPECT_EQ(r->events.size(), 3u);
}

// Three events fill the buffer and two more push out the oldest two, so 12, 13 and 14 remain in
// order of arrival. The local event is for entity "L", which no page touches, so the outbox file
// must keep its exact bytes.
TEST_F(Pull, FullBufferDropsItsOldestAndUnrelatedPagesLeaveTheOutboxFile) {
  SyncConfig c = config();
  c.buffer_capacity = 3;
  SyncEngine e = open(c);
  ASSERT_TRUE(append_to_outbox(e.outbox, make_event(1, "L")));
  const std::string outbox_before = read_file(dir_ / "outbox.json");
  ScriptedTransport t;
  t.pull_answers.push_back(PullPage{{remote_event(10, 1), remote_event(11, 2), remote_event(12, 3)}, 3, false, {}, {}});
  t.pull_answers.push_back(PullPage{{remote_event(13, 4), remote_event(14, 5)}, 5, false, {}, {}});
  ASSERT_TRUE(pull_events(e, t, 0));
  ASSERT_TRUE(pull_events(e, t, 3));
  std::vector<SyncEvent> buffered = buffered_events(e);
  ASSERT_EQ(buffered.size(), 3u);
  EXPECT_EQ(buffered[0].id, uuid_n(12));
  EXPECT_EQ(buffered[2].id, uuid_n(14));
  EXPECT_EQ(read_file(dir_ / "outbox.json"), outbox_before);
  EXPECT_EQ(drain_buffer(e).size(), 3u);
  EXPECT_TRUE(buffered_events(e).empty());
  EXPECT_TRUE(drain_buffer(e).empty());
}

// A pull takes over the page's head even when it is lower, 50 to 40, whereas a push keeps the
// higher stored one. The cursor never falls: pulling from 10 leaves it at 30, and pulling from 35
// lifts it to 35 although the page is empty.
TEST_F(Pull, HeadFollowsThePageAndTheCursorOnlyRises) {
  SyncEngine e = filled(0);
  e.state.remote_head = 50;
  e.state.remote_cursor = 30;
  ScriptedTransport t;
  t.pull_answers.push_back(PullPage{{}, 40, false, {}, {}});
  t.pull_answers.push_back(PullPage{{}, 45, false, {}, {}});
  ASSERT_TRUE(pull_events(e, t, 10));
  EXPECT_EQ(e.state.remote_head, 40u);
  EXPECT_EQ(e.state.remote_cursor, 30u);
  EXPECT_TRUE(e.state.last_pull);
  ASSERT_TRUE(pull_events(e, t, 35));
  EXPECT_EQ(e.state.remote_cursor, 35u);
}

// The page is applied before its pagination is judged, so both failing pulls below still add their
// event to the buffer. A caller that sees the error must not assume that nothing was taken in.
TEST_F(Pull, PaginationCursorAndItsErrorsAfterTheChanges) {
  SyncEngine e = filled(0);
  ScriptedTransport t;
  t.pull_answers.push_back(PullPage{{remote_event(1, 11), remote_event(2, 12)}, 30, true, std::nullopt, std::nullopt});
  auto r = pull_events(e, t, 10);
  ASSERT_TRUE(r);
  // The page says there is more but gives no cursor, so its last sequence, 12, serves as one; it
  // lies beyond the starting point of 10.
  EXPECT_EQ(r->next_cursor, 12u);

  // Here the page names a cursor, 12, equal to the starting point. It is an error even though
  // event 13 would lead further: following it would fetch the same page again without end.
  t.pull_answers.push_back(PullPage{{remote_event(3, 13)}, 30, true, 12, std::nullopt});
  auto stuck = pull_events(e, t, 12);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message(), "transport error: pull pagination cursor did not advance (since=12, next_cursor=12)");
  EXPECT_EQ(e.buffer.size(), 3u);
  EXPECT_EQ(e.state.remote_cursor, 13u);

  // No cursor is given, and the one event, with sequence 5, lies below the starting point of 20,
  // so nothing can serve as the next position.
  t.pull_answers.push_back(PullPage{{remote_event(4, 5)}, 30, true, std::nullopt, std::nullopt});
  auto stalled = pull_events(e, t, 20);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message(),
            "transport error: pull pagination stalled: has_more=true but no advancing cursor available");
  EXPECT_EQ(e.buffer.size(), 4u);
}

TEST_F(Pull, FailedOutboxWriteLeavesEverything) {
  SyncEngine e = filled(1);
  ScriptedTransport t;
  // make_event(1) concerns entity E1, so this page forces the local event out and the outbox file
  // has to be rewritten. That write is blocked, and it comes before the buffer, the head and
  // last_pull are touched.
  t.pull_answers.push_back(PullPage{{remote_event(9, 3, "E1")}, 3, false, {}, {}});
  fs::create_directory(dir_ / "outbox.tmp");
  auto r = pull_events(e, t, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(e.outbox.events.size(), 1u);
  EXPECT_TRUE(e.buffer.empty());
  EXPECT_EQ(e.state.remote_head, 0u);
  EXPECT_FALSE(e.state.last_pull);
}

// ---- Dead letters and confirmations -----------------------------------------------------------

class DeadLetters : public Push {
 protected:
  // Events 1 and 2 are refused for good and event 3 stays in the outbox. The counter then stands
  // at 4, which the requeue tests below build on.
  SyncEngine with_dead_letters() {
    SyncEngine e = filled(3);
    ScriptedTransport t;
    t.push_answers.push_back(answer({}, {rej(1), rej(2)}, 0, 0));
    EXPECT_TRUE(push_pending_events(e, t));
    return e;
  }
};

// Discarding and draining both have to store the shorter list before they count. While the state
// file cannot be written, both fail and the letters stay in their old order.
TEST_F(DeadLetters, LookupDiscardAndDrain) {
  SyncEngine e = with_dead_letters();
  EXPECT_FALSE(dead_letter_for_event(e, uuid_n(7)));
  EXPECT_EQ(dead_letter_for_event(e, uuid_n(2))->event.id, uuid_n(2));
  auto missing = discard_dead_letter(e, uuid_n(7));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: dead-letter event " + uuid_n(7).to_string());

  fs::create_directory(dir_ / "outbox.state.tmp");
  EXPECT_FALSE(discard_dead_letter(e, uuid_n(1)));
  EXPECT_FALSE(drain_dead_letters(e));
  EXPECT_EQ(e.dead_letters.size(), 2u);
  EXPECT_EQ(e.dead_letters[0].event.id, uuid_n(1));
  fs::remove(dir_ / "outbox.state.tmp");

  EXPECT_EQ(discard_dead_letter(e, uuid_n(1))->event.id, uuid_n(1));
  auto drained = drain_dead_letters(e);
  ASSERT_TRUE(drained);
  EXPECT_EQ(drained->size(), 1u);
  // An empty list is left out of the file altogether, so the key itself must be gone.
  EXPECT_EQ(read_file(dir_ / "outbox.state.json").find("dead_letters"), std::string::npos);
  EXPECT_TRUE(drain_dead_letters(e)->empty());
}

// A requeued event is a new entry in the queue: it gets the next free number, 10, in place of its
// old 4 and stands last, but keeps its id and its timestamp.
TEST_F(DeadLetters, RequeueTakesTheNextSequence) {
  SyncEngine e = filled(0);
  e.outbox.next_sequence = 9;
  SyncEvent old = make_event(4);
  old.sequence = 4;
  e.dead_letters.push_back(DeadLetter{old, PushRejection{old.id}, core::Timestamp::now()});
  ASSERT_TRUE(append_to_outbox(e.outbox, make_event(5)));  // takes 9
  auto seq = requeue_dead_letter(e, old.id);
  ASSERT_TRUE(seq) << seq.error().message();
  EXPECT_EQ(*seq, 10u);
  EXPECT_EQ(e.outbox.events.back().id, old.id);
  EXPECT_EQ(e.outbox.events.back().timestamp, old.timestamp);
  EXPECT_EQ(e.state.local_head, 10u);
  EXPECT_EQ(e.state.pending_count, 2u);
  EXPECT_TRUE(e.dead_letters.empty());
  EXPECT_EQ(read_file(dir_ / "outbox.state.json").find("dead_letters"), std::string::npos);
}

TEST_F(DeadLetters, RequeueRefusalsChangeNothing) {
  SyncEngine e = with_dead_letters();  // the outbox still holds event 3
  auto absent = requeue_dead_letter(e, uuid_n(9));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind(), SyncErrorKind::NotFound);

  // Event 3 is still in the outbox, so this letter makes a pair that a push would not leave
  // behind. Requeuing it would queue one id twice.
  e.dead_letters.push_back(DeadLetter{make_event(3), PushRejection{uuid_n(3)}, core::Timestamp::now()});
  auto duplicate = requeue_dead_letter(e, uuid_n(3));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(), "duplicate event id: " + uuid_n(3).to_string());

  // The one event still queued now fills the outbox, so the refusal is about room. The letter must
  // stay, or its event would be lost.
  e.outbox.capacity = 1;
  auto full = requeue_dead_letter(e, uuid_n(1));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "outbox full: capacity 1, current 1");
  EXPECT_EQ(e.dead_letters.size(), 3u);
  // Still the 4 that the three appends left: a refused requeue uses no number.
  EXPECT_EQ(e.outbox.next_sequence, 4u);
}

// The requeue puts the event in the outbox file first and then writes the state file without the
// letter. When the second write fails, the outbox is written again without the event, and the
// letter returns to its old place, index 1.
TEST_F(DeadLetters, FailedStateWriteRollsTheRequeueBack) {
  SyncEngine e = with_dead_letters();
  fs::create_directory(dir_ / "outbox.state.tmp");
  auto r = requeue_dead_letter(e, uuid_n(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("storage error: write sync-state snapshot failed: ", 0), 0u);
  EXPECT_EQ(e.dead_letters[1].event.id, uuid_n(2));
  ASSERT_EQ(e.outbox.events.size(), 1u);
  EXPECT_EQ(read_file(dir_ / "outbox.json").find(uuid_n(2).to_string()), std::string::npos);
  EXPECT_EQ(e.outbox.next_sequence, 5u);  // the sequence stays used
}

TEST_F(DeadLetters, DoubleFailureReportsBothAndKeepsMemoryLikeTheFiles) {
  SyncEngine e = with_dead_letters();
  // A state path naming a directory: its write creates the outbox's temporary name as a
  // directory and then fails, so the rollback's outbox write fails as well.
  e.state_path = (dir_ / "outbox.tmp").string() + "/";
  // The outbox write of the requeue itself still succeeds, because outbox.tmp does not exist until
  // the state write creates it as a directory. From then on no outbox write can go through,
  // including the one meant to take the event out again.
  auto r = requeue_dead_letter(e, uuid_n(1));
  ASSERT_FALSE(r);
  const std::string m = r.error().message();
  EXPECT_EQ(m.rfind("storage error: requeue dead-letter rollback failed after snapshot error: snapshot=storage error: "
                    "replace sync-state snapshot failed: ",
                    0),
            0u)
      << m;
  EXPECT_NE(m.find("; outbox=storage error: write outbox snapshot failed: "), std::string::npos) << m;
  // The event is now in both lists. The outbox file could not be restored and still has it, while
  // the letter was never stored as removed. Memory keeps the same picture, so event 1 stands
  // behind event 3 and two events are pending.
  ASSERT_EQ(e.dead_letters.size(), 2u);
  EXPECT_EQ(e.dead_letters[0].event.id, uuid_n(1));
  ASSERT_EQ(e.outbox.events.size(), 2u);
  EXPECT_EQ(e.outbox.events.back().id, uuid_n(1));
  EXPECT_EQ(e.state.pending_count, 2u);
  EXPECT_NE(read_file(dir_ / "outbox.json").find(uuid_n(1).to_string()), std::string::npos);
}

// Draining confirmations follows the rule for dead letters: if the shorter state cannot be stored,
// nothing is handed out and both entries stay, so the later drain still returns the two.
TEST_F(DeadLetters, ConfirmationsLookupAndDrain) {
  SyncEngine e = filled(2);
  ScriptedTransport t;
  t.push_answers.push_back(answer({ack(1, 1), ack(2, 2)}, {}, 2, 2));
  ASSERT_TRUE(push_pending_events(e, t));
  EXPECT_FALSE(confirmation_for_event(e, uuid_n(5)));
  EXPECT_EQ(confirmation_for_event(e, uuid_n(2))->remote_sequence, 2u);
  fs::create_directory(dir_ / "outbox.state.tmp");
  EXPECT_FALSE(drain_confirmations(e));
  EXPECT_EQ(confirmations(e).size(), 2u);
  fs::remove(dir_ / "outbox.state.tmp");
  EXPECT_EQ(drain_confirmations(e)->size(), 2u);
  EXPECT_TRUE(confirmations(e).empty());
}

}  // namespace
}  // namespace velmora::sync
