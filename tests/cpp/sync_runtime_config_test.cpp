// The sync runtime configuration: its JSON document in both forms with defaults and refusals,
// the check after reading, and the environment reader with its fixed order and texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sync/runtime_config.hpp"

namespace velmora::sync {
namespace {

using namespace std::string_literals;

// Holds the six engine members that have no default. At 102 characters it sets most columns in the
// refusal table, so a change to a value's length moves them.
const std::string kEngine =
    R"({"agent_id":"a","tenant_id":"t","store_id":"s","buffer_capacity":5,"batch_size":2,"outbox_capacity":9})";

// Wraps the engine and the base URL into a document and appends the given members as raw JSON.
// agent_key_id is left to the caller, so doc("") is itself a refused document: it ends at 10 + 102
// + 43 + 1 = 156, the column in that refusal.
std::string doc(std::string_view members) {
  return R"({"engine":)" + kEngine + R"(,"sequencer_base_url":"https://seq.example")" +
         (members.empty() ? "" : ",") + std::string(members) + "}";
}

// An unexpected success is recorded as a failure together with the input text, and an empty string
// is returned, so error() is not called on a result that holds a value.
std::string error_of(std::string_view text) {
  auto c = parse_sync_runtime_config(text);
  EXPECT_FALSE(c.has_value()) << text;
  return c ? std::string() : c.error().message();
}

// agent_key_id has to be given even when it is 0, while the environment reader further down fills
// in 0 by itself.
TEST(SyncRuntimeConfigJson, MinimalDocumentTakesTheDefaults) {
  auto c = parse_sync_runtime_config(doc(R"("agent_key_id":0)"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(c->auth);
  EXPECT_EQ(c->agent_key_id, 0u);
  EXPECT_EQ(c->engine.confirmation_capacity, 1000u);
  // The policy is compared with a default-constructed one, and the next two checks then spell out
  // what that default is: a manifest is required and signers are pinned. A changed default would
  // pass the comparison but fail there.
  EXPECT_EQ(c->engine.commitment_trust, CommitmentTrustPolicy{});
  EXPECT_TRUE(c->engine.commitment_trust.require_manifest);
  EXPECT_EQ(c->engine.commitment_trust.signer_trust, SignerTrustMode::pinned_keys);
  EXPECT_FALSE(c->engine.outbox_path);
  EXPECT_FALSE(c->engine.state_path);
  // auth null, an empty trust object and an undeclared member change nothing.
  auto same = parse_sync_runtime_config(
      R"({"x":[{"deep":[1,{}]}],"engine":{"agent_id":"a","tenant_id":"t","store_id":"s","buffer_capacity":5,)"
      R"("batch_size":2,"outbox_capacity":9,"commitment_trust":{},"outbox_path":null,"other":null},)"
      R"("sequencer_base_url":"https://seq.example","auth":null,"agent_key_id":0}  )");
  ASSERT_TRUE(same) << same.error().message();
  // Comparing whole configurations covers the fields not checked one by one above. The second text
  // also ends in spaces, which are accepted after the document.
  EXPECT_EQ(*same, *c);
}

TEST(SyncRuntimeConfigJson, AuthFormsAndArrayForms) {
  // The value stands before the type, so the reader must cope with a credential whose kind it does
  // not know yet. The spaces around tok are kept; the environment reader strips them.
  auto bearer = parse_sync_runtime_config(doc(R"("auth":{"value":" tok ","extra":[1],"type":"bearer_token"},"agent_key_id":4294967295)"));
  ASSERT_TRUE(bearer) << bearer.error().message();
  EXPECT_EQ(bearer->auth, (SyncRuntimeAuth{SyncRuntimeAuthKind::bearer_token, " tok "}));
  EXPECT_EQ(bearer->agent_key_id, 4294967295u);
  // The kind may also be given as an object with the kind's name as its key and null as its value.
  auto unit = parse_sync_runtime_config(doc(R"("auth":{"type":{"api_key":null},"value":"k"},"agent_key_id":1)"));
  ASSERT_TRUE(unit) << unit.error().message();
  EXPECT_EQ(unit->auth->kind, SyncRuntimeAuthKind::api_key);

  // In the array form position replaces names: engine, base URL, auth, key id. The engine gives
  // eight of its ten elements; the last two, confirmation_capacity and the trust policy, take
  // their defaults.
  auto array = parse_sync_runtime_config(R"([["a","t","s",5,2,9,null,null],"https://seq.example",null,7])");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(array->agent_key_id, 7u);
  EXPECT_FALSE(array->auth);
  EXPECT_EQ(array->engine.confirmation_capacity, 1000u);
  // Here all ten engine elements are present, the policy and auth are arrays too, and auth puts
  // the kind before the value.
  auto full = parse_sync_runtime_config(
      R"([["a","t","s",5,2,9,"o.json",null,3,[false,["s1"],[],"allow_any_signer"]],"https://seq.example",["api_key","k"],7])");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->engine.confirmation_capacity, 3u);
  EXPECT_FALSE(full->engine.commitment_trust.require_manifest);
  EXPECT_EQ(full->engine.commitment_trust.signer_trust, SignerTrustMode::allow_any_signer);
  EXPECT_EQ(full->auth, (SyncRuntimeAuth{SyncRuntimeAuthKind::api_key, "k"}));
}

// Lives in the unnamed namespace, so it does not clash with the struct of the same name but other
// members in the records test.
struct Refusal {
  std::string text;
  // The prefix shows which stage refused: "serialization error" comes from reading the text and
  // carries a position, "invalid config" comes from the check on values that were read and has
  // none.
  std::string message;
};

class SyncRuntimeConfigRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SyncRuntimeConfigRefusal, GivesItsWholeMessage) {
  EXPECT_EQ(error_of(GetParam().text), GetParam().message);
}

// The check runs once the whole document has been read, so batch_size 0 passes as a number and is
// refused afterwards. When agent_id and the base URL are both blank, agent_id is the one named.
// Two nulls for the paths decide between acceptance and refusal in the array form: six engine
// elements are too few, eight are enough, although an object may leave both paths out.
INSTANTIATE_TEST_SUITE_P(
    Documents, SyncRuntimeConfigRefusal,
    ::testing::Values(
        Refusal{"", "serialization error: EOF while parsing a value at line 1 column 0"},
        Refusal{doc(R"("agent_key_id":1} x)"), "serialization error: trailing characters at line 1 column 175"},
        Refusal{R"({"sequencer_base_url":"https://s"})", "serialization error: missing field `engine` at line 1 column 34"},
        Refusal{doc(""), "serialization error: missing field `agent_key_id` at line 1 column 156"},
        Refusal{doc(R"("agent_key_id":4294967296)"),
                "serialization error: invalid value: integer `4294967296`, expected u32 at line 1 column 181"},
        Refusal{doc(R"("engine":{},"agent_key_id":1)"), "serialization error: duplicate field `engine` at line 1 column 164"},
        Refusal{R"({"engine":{"agent_id":"a","tenant_id":"t","store_id":"s","buffer_capacity":5,"batch_size":10.0,)"
                R"("outbox_capacity":9},"sequencer_base_url":"u","agent_key_id":1})",
                "serialization error: invalid type: floating point `10.0`, expected u64 at line 1 column 94"},
        Refusal{R"({"engine":{"agent_id":"a","tenant_id":"t","store_id":"s","buffer_capacity":5,"batch_size":-1,)"
                R"("outbox_capacity":9},"sequencer_base_url":"u","agent_key_id":1})",
                "serialization error: invalid value: integer `-1`, expected u64 at line 1 column 92"},
        Refusal{R"({"engine":{"agent_id":"a","tenant_id":"t","store_id":"s","buffer_capacity":5,"batch_size":0,)"
                R"("outbox_capacity":9},"sequencer_base_url":"u","agent_key_id":1})",
                "invalid config: batch_size must be greater than 0"},
        Refusal{R"({"engine":{"agent_id":" ","tenant_id":"t","store_id":"s","buffer_capacity":5,"batch_size":1,)"
                R"("outbox_capacity":9},"sequencer_base_url":" ","agent_key_id":1})",
                "invalid config: agent_id must not be empty"},
        Refusal{doc(R"("agent_key_id":1,"sequencer_base_url":"x")"),
                "serialization error: duplicate field `sequencer_base_url` at line 1 column 193"},
        Refusal{R"([["a","t","s",5,2,9],"u",null,1])",
                "serialization error: invalid length 6, expected struct SyncConfig with 10 elements at line 1 column 20"},
        Refusal{R"([["a","t","s",5,2,9,null,null],"u",null])",
                "serialization error: invalid length 3, expected struct SyncRuntimeConfig with 4 elements at line 1 column 40"},
        Refusal{doc(R"("auth":{},"agent_key_id":1)"), "serialization error: missing field `type` at line 1 column 165"},
        Refusal{doc(R"("auth":{"type":"api_key"},"agent_key_id":1)"),
                "serialization error: missing field `value` at line 1 column 181"},
        Refusal{doc(R"("auth":{"type":"password","value":"k"},"agent_key_id":1)"),
                "serialization error: invalid auth type: a string that names no kind, expected `api_key` or "
                "`bearer_token` at line 1 column 181"},
        // The array form opens with the kind's name itself, never the object that names it.
        Refusal{doc(R"("auth":[{"bearer_token":null},"k"],"agent_key_id":1)"),
                "serialization error: invalid auth type: a map that names no kind, expected `api_key` or "
                "`bearer_token` at line 1 column 185"},
        Refusal{doc(R"("auth":{"type":"api_key","value":12345},"agent_key_id":1)"),
                "serialization error: invalid auth value: an integer, expected a string at line 1 column 194"},
        Refusal{doc(R"("auth":{"type":"api_key","value":"  "},"agent_key_id":1)"),
                "invalid config: sync runtime api key must not be empty"},
        Refusal{doc(R"("auth":{"type":"bearer_token","value":"\t"},"agent_key_id":1)"),
                "invalid config: sync runtime bearer token must not be empty"},
        Refusal{R"({"engine":{"agent_id":"a","tenant_id":"t","store_id":"s","buffer_capacity":5,"batch_size":1,)"
                R"("outbox_capacity":9,"commitment_trust":null},"sequencer_base_url":"u","agent_key_id":1})",
                "serialization error: invalid type: null, expected struct CommitmentTrustPolicy at line 1 column 135"},
        Refusal{R"({"engine":{"agent_id":"a","tenant_id":"t","store_id":"s","buffer_capacity":5,"batch_size":1,)"
                R"("outbox_capacity":9,"commitment_trust":{"signer_trust":"Pinned_Keys"}},"sequencer_base_url":"u","agent_key_id":1})",
                "serialization error: unknown variant `Pinned_Keys`, expected one of `pinned_keys`, "
                "`trust_on_first_use`, `allow_any_signer` at line 1 column 160"},
        Refusal{R"({"engine":{"agent_id":"a","tenant_id":"t","store_id":"s","buffer_capacity":5,"batch_size":1,)"
                R"("outbox_capacity":9,"outbox_path":"  "},"sequencer_base_url":"u","agent_key_id":1})",
                "invalid config: outbox_path must not be empty when provided"},
        // The reader keeps an escaped NUL; the check after reading refuses the path it would cut.
        Refusal{R"({"engine":{"agent_id":"a","tenant_id":"t","store_id":"s","buffer_capacity":5,"batch_size":1,)"
                R"("outbox_capacity":9,"state_path":"s.json\u0000.x"},"sequencer_base_url":"u","agent_key_id":1})",
                "invalid config: state_path cannot contain a NUL character"}));

// The credential is named by its kind alone in every refusal.
TEST(SyncRuntimeConfigJson, NoRefusalEchoesTheCredential) {
  // The marker is placed where a wrong type, an unknown kind name, a short array and an unknown
  // key could each carry it into a message.
  for (const char* auth : {R"({"type":"api_key","value":["sentinel-secret"]})", R"({"type":"sentinel-secret","value":"k"})",
                           R"(["sentinel-secret"])", R"({"type":{"sentinel-secret":null},"value":"k"})"}) {
    // A document that was accepted would give an empty message, in which the marker is trivially
    // absent; the expectation inside error_of makes the test fail in that case.
    const std::string message = error_of(doc(std::string(R"("auth":)") + auth + R"(,"agent_key_id":1)"));
    EXPECT_EQ(message.find("sentinel"), std::string::npos) << message;
  }
}

// ---- Environment ----------------------------------------------------------------------------

EnvironmentSnapshot base_env(std::string_view prefix = "VELMORA_SYNC_") {
  // The prefix is joined to the names as it stands, with no separator added: APP gives
  // APPAGENT_ID, and an empty prefix gives AGENT_ID. The four variables are those without a
  // default.
  const std::string p(prefix);
  return {{p + "SEQUENCER_BASE_URL", "https://seq.example"},
          {p + "AGENT_ID", "agent"},
          {p + "TENANT_ID", "tenant"},
          {p + "STORE_ID", "store"}};
}

// Takes the snapshot by value and returns it with one more entry, so calls can be nested and the
// caller's copy stays as it was.
EnvironmentSnapshot with(EnvironmentSnapshot env, std::string name, std::string value) {
  // The entry is appended and an existing one of the same name is not replaced. The row that sets
  // AGENT_ID to blanks relies on this: the later entry counts, so the earlier "agent" does not
  // hide it.
  env.emplace_back("VELMORA_SYNC_" + std::move(name), std::move(value));
  return env;
}

// Capacities that a JSON document must state have defaults here: 1000 for the buffer, 100 for a
// batch and 10000 for the outbox.
TEST(SyncRuntimeConfigEnv, RequiredVariablesOnlyGiveTheDefaults) {
  auto c = sync_runtime_config_from_environment(kSyncEnvPrefix, base_env());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->sequencer_base_url, "https://seq.example");
  EXPECT_EQ(c->engine.agent_id, "agent");
  EXPECT_EQ(c->engine.buffer_capacity, 1000u);
  EXPECT_EQ(c->engine.batch_size, 100u);
  EXPECT_EQ(c->engine.outbox_capacity, 10000u);
  EXPECT_EQ(c->engine.confirmation_capacity, 1000u);
  EXPECT_FALSE(c->engine.outbox_path);
  EXPECT_FALSE(c->engine.state_path);
  EXPECT_EQ(c->engine.commitment_trust, CommitmentTrustPolicy{});
  EXPECT_FALSE(c->auth);
  // An unset key id becomes 0, where the JSON form refuses a document without one.
  EXPECT_EQ(c->agent_key_id, 0u);

  // The last two cases show that a prefix needs no trailing underscore and may be empty, as long
  // as the variables are named to match.
  auto app = sync_runtime_config_from_environment("APP", base_env("APP"));
  ASSERT_TRUE(app) << app.error().message();
  EXPECT_EQ(app->engine.agent_id, "agent");
  auto bare = sync_runtime_config_from_environment("", base_env(""));
  ASSERT_TRUE(bare) << bare.error().message();
}

TEST(SyncRuntimeConfigEnv, ValuesAreStrippedAndConverted) {
  auto env = base_env();
  // Blanks are removed first, then a leading plus sign is accepted, so " +7 " reads as 7.
  env = with(env, "BATCH_SIZE", " +7 ");
  env = with(env, "AGENT_KEY_ID", "4294967295");
  env = with(env, "REQUIRE_COMMITMENT_MANIFEST", "false");
  // The list is split at commas, each piece is stripped and empty pieces are dropped. Order and
  // repetitions stay, so this gives a, b, a.
  env = with(env, "TRUSTED_COMMITMENT_SIGNERS", " a ,, b,a,");
  // A list made up of separators alone is not an error: it yields no entries.
  env = with(env, "TRUSTED_COMMITMENT_PUBLIC_KEYS", ",");
  // Upper case and hyphens are accepted for this variable and mapped to trust_on_first_use. The
  // JSON form is stricter and refuses Pinned_Keys for its capitals.
  env = with(env, "COMMITMENT_SIGNER_TRUST_MODE", "Trust-On-First-Use");
  env = with(env, "BEARER_TOKEN", " tok ");
  env = with(env, "OUTBOX_PATH", " /tmp/o.json ");
  auto c = sync_runtime_config_from_environment(kSyncEnvPrefix, env);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->engine.batch_size, 7u);
  EXPECT_EQ(c->agent_key_id, 4294967295u);
  EXPECT_FALSE(c->engine.commitment_trust.require_manifest);
  EXPECT_EQ(c->engine.commitment_trust.trusted_signer_ids, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(c->engine.commitment_trust.trusted_signer_public_keys.empty());
  EXPECT_EQ(c->engine.commitment_trust.signer_trust, SignerTrustMode::trust_on_first_use);
  // Stripped to tok, unlike the bearer token in a JSON document, which keeps its blanks.
  EXPECT_EQ(c->auth, (SyncRuntimeAuth{SyncRuntimeAuthKind::bearer_token, "tok"}));
  EXPECT_EQ(c->engine.outbox_path, "/tmp/o.json");
}

// Each row starts from a snapshot that is accepted as it is and adds what is to be refused, apart
// from the first two, which lack required variables.
struct EnvRefusal {
  // Values may hold a NUL character. The OUTBOX_PATH row uses the s literal for this, because a
  // plain literal would end at the NUL when converted and leave the harmless path /tmp/o.
  EnvironmentSnapshot env;
  std::string message;
};

class SyncRuntimeConfigEnvRefusal : public ::testing::TestWithParam<EnvRefusal> {};

// The order of the checks is part of what is tested. With an empty snapshot the base URL is named,
// and once that is set, AGENT_ID. A blank API_KEY next to a bearer token is reported as empty,
// ahead of the rule that the two exclude each other.
TEST_P(SyncRuntimeConfigEnvRefusal, NamesTheFirstFaultyVariable) {
  auto c = sync_runtime_config_from_environment(kSyncEnvPrefix, GetParam().env);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), GetParam().message);
}

// Ends inside an open backquote, so a row continues with the rest of the variable's name and the
// closing backquote, as in BATCH_SIZE` is invalid.
const std::string kInvalid = "invalid config: environment variable `VELMORA_SYNC_";

// A sign, a point or an exponent counts as an invalid digit, while 2^64 and 2^32 consist of digits
// and are refused as too large. True is not accepted for true, and PINNED is quoted in lower case
// because the mode is converted before it is compared. A capacity of 0 converts well and is
// refused by the later check, whose text names the field and not the variable.
INSTANTIATE_TEST_SUITE_P(
    Variables, SyncRuntimeConfigEnvRefusal,
    ::testing::Values(
        EnvRefusal{{}, "invalid config: missing required environment variable `VELMORA_SYNC_SEQUENCER_BASE_URL`"},
        EnvRefusal{{{"VELMORA_SYNC_SEQUENCER_BASE_URL", "u"}},
                   "invalid config: missing required environment variable `VELMORA_SYNC_AGENT_ID`"},
        EnvRefusal{with(base_env(), "AGENT_ID", "  "), kInvalid + "AGENT_ID` must not be empty"},
        EnvRefusal{with(base_env(), "BATCH_SIZE", "-1"), kInvalid + "BATCH_SIZE` is invalid: invalid digit found in string"},
        EnvRefusal{with(base_env(), "BATCH_SIZE", "2.5"), kInvalid + "BATCH_SIZE` is invalid: invalid digit found in string"},
        EnvRefusal{with(base_env(), "BATCH_SIZE", "1e3"), kInvalid + "BATCH_SIZE` is invalid: invalid digit found in string"},
        EnvRefusal{with(base_env(), "BATCH_SIZE", "18446744073709551616"),
                   kInvalid + "BATCH_SIZE` is invalid: number too large to fit in target type"},
        EnvRefusal{with(base_env(), "AGENT_KEY_ID", "4294967296"),
                   kInvalid + "AGENT_KEY_ID` is invalid: number too large to fit in target type"},
        EnvRefusal{with(base_env(), "REQUIRE_COMMITMENT_MANIFEST", "True"),
                   kInvalid + "REQUIRE_COMMITMENT_MANIFEST` is invalid: provided string was not `true` or `false`"},
        EnvRefusal{with(base_env(), "COMMITMENT_SIGNER_TRUST_MODE", "PINNED"),
                   kInvalid + "COMMITMENT_SIGNER_TRUST_MODE` has unsupported value `pinned`; expected `pinned_keys`, "
                              "`trust_on_first_use`, or `allow_any_signer`"},
        EnvRefusal{with(with(base_env(), "API_KEY", "k"), "BEARER_TOKEN", "k"),
                   "invalid config: environment variables `VELMORA_SYNC_API_KEY` and `VELMORA_SYNC_BEARER_TOKEN` are "
                   "mutually exclusive"},
        EnvRefusal{with(with(base_env(), "API_KEY", " "), "BEARER_TOKEN", "k"), kInvalid + "API_KEY` must not be empty"},
        EnvRefusal{with(base_env(), "BUFFER_CAPACITY", "0"), "invalid config: buffer_capacity must be greater than 0"},
        EnvRefusal{with(base_env(), "OUTBOX_PATH", "/tmp/o\0x.json"s),
                   "invalid config: outbox_path cannot contain a NUL character"}));

}  // namespace
}  // namespace velmora::sync
