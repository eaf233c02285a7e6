// Shared helpers of the sync engine tests: a temporary directory per test, events built in
// code, a scripted transport, and whole-file reads.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sync/engine.hpp"

namespace velmora::sync::testing {

namespace fs = std::filesystem;

// Gives sync tests repeatable input and separate storage. Event ids, payloads, hashes and times
// all derive from one number, so a test can name an expected event by its number; ids differ for
// numbers up to 65535, as two bytes hold them. ScriptedTransport plays the sequencer from queues
// filled by the test, and SyncDirTest supplies the directory in which config places the outbox
// that open then uses.
inline core::Uuid uuid_n(unsigned n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = static_cast<std::uint8_t>(n);
  b[14] = static_cast<std::uint8_t>(n >> 8);
  // Version 4 and the RFC variant bits, giving the value the form of a random UUID.
  b[6] = 0x40;
  b[8] = 0x80;
  return core::Uuid(b);
}

inline SyncEvent make_event(unsigned n, std::string entity_id = "E1", std::string entity_type = "order") {
  SyncEvent e;
  e.id = uuid_n(n);
  e.event_type = "order.created";
  e.entity_type = std::move(entity_type);
  e.entity_id = std::move(entity_id);
  e.payload = core::json::Value(core::json::Object{{"n", core::json::Value(n)}});
  // Plain text such as h7, not a digest of the payload.
  e.hash = "h" + std::to_string(n);
  e.timestamp = *core::Timestamp::from_unix(1714550400 + n);
  return e;
}

inline SyncEvent remote_event(unsigned n, std::uint64_t sequence, std::string entity_id = "R1",
                              std::string entity_type = "order") {
  SyncEvent e = make_event(n, std::move(entity_id), std::move(entity_type));
  e.sequence = sequence;
  e.sequence_authority = SequenceAuthority::canonical_remote;
  return e;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Answers each call with the next scripted result and keeps what it was sent.
class ScriptedTransport : public SequencerTransport {
 public:
  // Each call takes the front answer of its queue, so a test must queue at least as many answers
  // as it expects calls; front() on an empty deque is undefined.
  std::deque<SyncResult<PushResult>> push_answers;
  std::deque<SyncResult<PullPage>> pull_answers;
  std::deque<SyncResult<HeadReport>> head_answers;
  std::vector<std::vector<SyncEvent>> pushed;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pulls;

  SyncResult<PushResult> ingest_events(const std::vector<SyncEvent>& batch) override {
    // Recorded before the answer is taken, so a batch answered with an error is kept too.
    pushed.push_back(batch);
    auto answer = std::move(push_answers.front());
    push_answers.pop_front();
    return answer;
  }
  SyncResult<HeadReport> fetch_head() override {
    auto answer = std::move(head_answers.front());
    head_answers.pop_front();
    return answer;
  }
  SyncResult<PullPage> pull_page(std::uint64_t after, std::uint64_t limit) override {
    pulls.emplace_back(after, limit);
    auto answer = std::move(pull_answers.front());
    pull_answers.pop_front();
    return answer;
  }
};

class SyncDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Names of parameterised tests contain slashes, which would turn into nested directories.
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("velmora_sync_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have taken away permissions, which would block the removal. The error_code
    // overloads keep cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  SyncConfig config(std::optional<std::string> outbox = "outbox.json") const {
    SyncConfig c;
    c.agent_id = "agent";
    c.tenant_id = "tenant";
    c.store_id = "store";
    if (outbox) c.outbox_path = (dir_ / *outbox).string();
    return c;
  }

  SyncEngine open(const SyncConfig& c) {
    auto e = open_sync_engine(c);
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
    return std::move(*e);
  }

  fs::path dir_;
};

}  // namespace velmora::sync::testing
