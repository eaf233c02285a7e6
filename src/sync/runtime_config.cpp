// Reading and checking the sync runtime configuration.
#include "sync/runtime_config.hpp"

#include <array>
#include <charconv>

#include "core/unicode.hpp"
#include "sync/json_fields.hpp"
#include "sync/records.hpp"

// Builds a SyncRuntimeConfig from one of two sources, a JSON text or a set of environment
// variables, and hands it out only after validate_sync_runtime_config has accepted it. The JSON
// path goes through nested readers, one per record, each pairing a field table with a switch over
// the field's position. The environment path copies the process variables once and reads each
// setting through EnvReader, which strips values and names the full variable in its errors. Both
// paths stop at the first fault and share the name tables for the enumerations, so spellings and
// enumerator values have to stay in step.
extern char** environ;

namespace velmora::sync {

using namespace json_fields;

namespace {

// Position equals the enumerator's value: api_key is 0 and bearer_token is 1. The readers cast an
// index to the kind and sync_runtime_auth_kind_text indexes with the kind, so reordering would
// swap the two credentials' meanings.
constexpr std::array<std::string_view, 2> kAuthKindNames{"api_key", "bearer_token"};
// The index of a matching name is cast straight to SignerTrustMode, both for JSON and for the
// environment, so this order must follow the enumerators' values.
constexpr std::array<std::string_view, 3> kTrustModeNames{"pinned_keys", "trust_on_first_use", "allow_any_signer"};

// Tests a trimmed view only; the text being tested keeps its surrounding whitespace.
bool blank(std::string_view text) { return core::trim(text).empty(); }

// A field's position here is the index that read_runtime_config switches on, so a field added or
// moved needs the same change in that switch. The other tables below are tied to their readers in
// the same way.
constexpr std::array<json::Field, 4> kRuntimeFields{{
    {"engine", true, false},
    {"sequencer_base_url", true, false},
    {"auth", false, false},
    {"agent_key_id", true, false},
}};
constexpr json::Shape kRuntimeShape{"struct SyncRuntimeConfig", kRuntimeFields};

constexpr std::array<json::Field, 10> kEngineFields{{
    {"agent_id", true, false},
    {"tenant_id", true, false},
    {"store_id", true, false},
    {"buffer_capacity", true, false},
    {"batch_size", true, false},
    {"outbox_capacity", true, false},
    {"outbox_path", false, false},
    {"state_path", false, false},
    {"confirmation_capacity", false, true},
    {"commitment_trust", false, true},
}};
constexpr json::Shape kEngineShape{"struct SyncConfig", kEngineFields};

constexpr std::array<json::Field, 4> kTrustFields{{
    {"require_manifest", false, true},
    {"trusted_signer_ids", false, true},
    {"trusted_signer_public_keys", false, true},
    {"signer_trust", false, true},
}};
constexpr json::Shape kTrustShape{"struct CommitmentTrustPolicy", kTrustFields};

// The order also fixes the array form, where the kind comes first and the credential second.
constexpr std::array<json::Field, 2> kAuthFields{{{"type", true, false}, {"value", true, false}}};
constexpr json::Shape kAuthShape{"struct SyncRuntimeAuth", kAuthFields};

json::Status read_string_list(json::Reader& r, std::vector<std::string>& out) {
  return read_list(r, out, [](json::Reader& in, std::string& s) { return read_text(in, s); });
}

json::Status read_trust_policy(json::Reader& r, CommitmentTrustPolicy& p) {
  // Starts from the policy's own defaults, so a member the callback is not called for keeps its
  // default rather than whatever the caller's object held.
  p = CommitmentTrustPolicy{};
  return r.read_struct(kTrustShape, [&p](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_bool(in, p.require_manifest);
      case 1: return read_string_list(in, p.trusted_signer_ids);
      case 2: return read_string_list(in, p.trusted_signer_public_keys);
      default: {
        auto v = in.read_variant(kTrustModeNames);
        if (!v) return std::unexpected(std::move(v.error()));
        // The variant index is the enumerator's value, which holds only while kTrustModeNames
        // keeps its order.
        p.signer_trust = static_cast<SignerTrustMode>(*v);
        return {};
      }
    }
  });
}

json::Status read_engine_config(json::Reader& r, SyncConfig& c) {
  c = SyncConfig{};
  // Stands when the document gives no confirmation_capacity; the environment reader falls back to
  // the same 1000, so change both together.
  c.confirmation_capacity = 1000;
  c.commitment_trust = CommitmentTrustPolicy{};
  return r.read_struct(kEngineShape, [&c](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_text(in, c.agent_id);
      case 1: return read_text(in, c.tenant_id);
      case 2: return read_text(in, c.store_id);
      case 3: return read_u64(in, c.buffer_capacity);
      case 4: return read_u64(in, c.batch_size);
      case 5: return read_u64(in, c.outbox_capacity);
      case 6: return read_optional_text(in, c.outbox_path);
      case 7: return read_optional_text(in, c.state_path);
      case 8: return read_u64(in, c.confirmation_capacity);
      // Index 9, the last entry of kEngineFields, lands here. A new field placed after it would
      // also be read as a trust policy unless it gets its own case.
      default: return read_trust_policy(in, c.commitment_trust);
    }
  });
}

// The kind of a JSON value in a refusal, without the value itself: what `auth` holds is a
// credential, or a value standing where one was expected.
std::string_view kind_word(const json::Value& v) {
  // Signed and unsigned integers share one wording, since the difference is of no use in a
  // refusal. The return after the switch covers a kind that matches no case.
  switch (v.kind()) {
    case json::Kind::null: return "null";
    case json::Kind::boolean: return "a boolean";
    case json::Kind::u64:
    case json::Kind::i64: return "an integer";
    case json::Kind::f64: return "a floating point number";
    case json::Kind::string: return "a string";
    case json::Kind::array: return "a sequence";
    case json::Kind::object: return "a map";
  }
  return "a value";
}

// The kind of `auth`: a name, which the "type" member of the object form may also give as an
// object holding only that name with null. The array form opens with the name itself, so there
// (`name_only`) anything but a string names no kind.
json::Status read_auth_kind(json::Reader& r, SyncRuntimeAuthKind& out, bool name_only) {
  // Takes the whole value first and judges it afterwards, so that a wrong value can be refused by
  // its kind alone.
  auto v = r.read_embedded_value();
  if (!v) return std::unexpected(std::move(v.error()));
  std::optional<std::size_t> index;
  // With {"type": {"api_key": null}} the object form yields api_key, while an array opening with
  // that same object is refused as "a map that names no kind". The error from to_variant is
  // dropped and replaced by the text below, which never quotes the value.
  if (v->is_string() || !name_only) {
    if (auto named = json::to_variant(*v, kAuthKindNames)) index = *named;
  }
  if (!index) {
    return std::unexpected(r.error(json::custom("invalid auth type: " + std::string(kind_word(*v)) +
                                                " that names no kind, expected `api_key` or `bearer_token`")));
  }
  out = static_cast<SyncRuntimeAuthKind>(*index);
  return {};
}

json::Status read_auth_value(json::Reader& r, std::string& out) {
  auto v = r.read_embedded_value();
  if (!v) return std::unexpected(std::move(v.error()));
  // A credential written as the number 12345 is reported as "an integer, expected a string",
  // without its digits.
  if (!v->is_string())
    return std::unexpected(r.error(json::custom("invalid auth value: " + std::string(kind_word(*v)) + ", expected a string")));
  out = std::move(v->as_string());
  return {};
}

json::Status read_auth(json::Reader& r, SyncRuntimeAuth& a) {
  // The form has to be known before read_struct consumes the opening character, because
  // read_auth_kind is stricter for arrays. If the peek fails, array_form is simply false and
  // read_struct is left to meet the fault.
  auto opening = r.peek_value();
  const bool array_form = opening && *opening == '[';
  return r.read_struct(kAuthShape, [&a, array_form](std::size_t i, json::Reader& in) -> json::Status {
    if (i == 0) return read_auth_kind(in, a.kind, array_form);
    return read_auth_value(in, a.value);
  });
}

json::Status read_runtime_config(json::Reader& r, SyncRuntimeConfig& c) {
  return r.read_struct(kRuntimeShape, [&c](std::size_t i, json::Reader& in) -> json::Status {
    switch (i) {
      case 0: return read_engine_config(in, c.engine);
      case 1: return read_text(in, c.sequencer_base_url);
      case 2: return read_optional(in, c.auth, read_auth);
      default: return read_u32(in, c.agent_key_id);
    }
  });
}

// ---- Environment ----------------------------------------------------------------------------

struct EnvReader {
  // Both members only refer to the caller's data, so an EnvReader must not outlive the prefix text
  // or the snapshot it was made from.
  std::string_view prefix;
  const EnvironmentSnapshot& env;

  std::string name(std::string_view suffix) const { return std::string(prefix) + std::string(suffix); }

  // The stripped value of a present variable; InvalidConfig when it is blank.
  SyncResult<std::optional<std::string>> text(std::string_view suffix) const {
    // The error needs the whole name, prefix included, so it is built once and also used for the
    // exact, case-sensitive comparison.
    const std::string full = name(suffix);
    const std::string* found = nullptr;
    for (const auto& [key, value] : env)
      if (key == full) found = &value;  // the last entry of a name is the one the process sees
    if (found == nullptr) return std::optional<std::string>{};
    std::string_view stripped = core::trim(*found);
    // Set but blank is a fault, unlike absent, and this holds for optional settings too: a
    // variable set to spaces does not fall back to its default.
    if (stripped.empty())
      return std::unexpected(SyncError::invalid_config("environment variable `" + full + "` must not be empty"));
    return std::optional<std::string>(std::string(stripped));
  }

  // Turns the absent case, which text reports as an empty optional, into an error; a blank value
  // has already failed inside text.
  SyncResult<std::string> required(std::string_view suffix) const {
    auto v = text(suffix);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return std::unexpected(SyncError::invalid_config("missing required environment variable `" + name(suffix) + "`"));
    return std::move(**v);
  }

  // The fallback applies only when the variable is absent and is not compared with max, so a
  // caller must pass one that fits.
  SyncResult<std::uint64_t> unsigned_number(std::string_view suffix, std::uint64_t fallback, std::uint64_t max) const {
    auto v = text(suffix);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return fallback;
    std::string_view digits = **v;
    // One plus sign is accepted: "+5" reads as 5. "+" alone leaves no digits and "++5" still holds
    // a sign, so both are refused.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    auto invalid = [&](const char* why) {
      return std::unexpected(SyncError::invalid_config("environment variable `" + name(suffix) + "` is invalid: " + why));
    };
    if (digits.empty()) return invalid("invalid digit found in string");
    // Checking the characters first gives "-1" and "12x" the digit message, and leaves from_chars
    // with only overflow to report.
    for (char ch : digits)
      if (ch < '0' || ch > '9') return invalid("invalid digit found in string");
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Covers two limits: 18446744073709551616 does not fit 64 bits, and 4294967296 does but
    // exceeds a max of UINT32_MAX.
    if (ec != std::errc{} || end != digits.data() + digits.size() || n > max)
      return invalid("number too large to fit in target type");
    return n;
  }

  // The match is exact after stripping, so "True", "1" and "yes" are refused instead of being
  // taken as false.
  SyncResult<bool> truth(std::string_view suffix, bool fallback) const {
    auto v = text(suffix);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return fallback;
    if (**v == "true") return true;
    if (**v == "false") return false;
    return std::unexpected(SyncError::invalid_config("environment variable `" + name(suffix) +
                                                     "` is invalid: provided string was not `true` or `false`"));
  }

  SyncResult<std::vector<std::string>> list(std::string_view suffix) const {
    auto v = text(suffix);
    if (!v) return std::unexpected(std::move(v.error()));
    std::vector<std::string> out;
    if (!*v) return out;
    // A view into the string held by v, which stays alive until the function returns; the pieces
    // are copied into out.
    std::string_view rest = **v;
    for (;;) {
      const auto comma = rest.find(',');
      // Without a further comma, substr runs to the end and yields the last piece. "a, ,b," gives
      // "a" and "b", and a lone "," gives an empty list without an error.
      std::string_view piece = core::trim(rest.substr(0, comma));
      if (!piece.empty()) out.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return out;
  }

  SyncResult<SignerTrustMode> trust_mode(std::string_view suffix) const {
    auto v = text(suffix);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return SignerTrustMode::pinned_keys;
    // Case and hyphens are levelled before the comparison, so "Trust-On-First-Use" matches
    // trust_on_first_use. The refusal below therefore shows this levelled form, not the text as it
    // was set.
    std::string mode = core::to_ascii_lower(**v);
    for (char& ch : mode)
      if (ch == '-') ch = '_';
    for (std::size_t i = 0; i < kTrustModeNames.size(); ++i)
      if (mode == kTrustModeNames[i]) return static_cast<SignerTrustMode>(i);
    return std::unexpected(SyncError::invalid_config(
        "environment variable `" + name(suffix) + "` has unsupported value `" + mode +
        "`; expected `pinned_keys`, `trust_on_first_use`, or `allow_any_signer`"));
  }
};

// Evaluates an expression yielding a SyncResult, returns its error from the enclosing function or
// moves its value into decl, which may be an assignment target or a new declaration. It expands to
// several statements, so it cannot be the unbraced body of an if. The temporary is named after the
// line, so two uses cannot share a line in one scope.
#define VELMORA_SYNC_TRY(decl, ...)                            \
  auto VELMORA_SYNC_CAT(sync_try_, __LINE__) = (__VA_ARGS__);  \
  if (!VELMORA_SYNC_CAT(sync_try_, __LINE__))                  \
    return std::unexpected(std::move(VELMORA_SYNC_CAT(sync_try_, __LINE__).error())); \
  decl = std::move(*VELMORA_SYNC_CAT(sync_try_, __LINE__))
#define VELMORA_SYNC_CAT_(a, b) a##b
// The extra level lets __LINE__ expand to its number before ## joins the parts; pasting directly
// would give each temporary the same name.
#define VELMORA_SYNC_CAT(a, b) VELMORA_SYNC_CAT_(a, b)

}  // namespace

// The kind is used as an index without a range check, so it must be one of the two enumerators.
std::string_view sync_runtime_auth_kind_text(SyncRuntimeAuthKind kind) {
  return kAuthKindNames[static_cast<std::size_t>(kind)];
}

SyncResult<void> validate_sync_runtime_config(const SyncRuntimeConfig& config) {
  if (auto engine = validate_sync_config(config.engine); !engine) return engine;
  if (blank(config.sequencer_base_url))
    return std::unexpected(SyncError::invalid_config("sequencer_base_url must not be empty"));
  // No credential at all is valid; one that is present must hold more than whitespace. A JSON
  // value such as " k " passes and keeps its spaces, whereas the environment reader has already
  // stripped its values.
  if (config.auth && blank(config.auth->value)) {
    return std::unexpected(SyncError::invalid_config(config.auth->kind == SyncRuntimeAuthKind::api_key
                                                         ? "sync runtime api key must not be empty"
                                                         : "sync runtime bearer token must not be empty"));
  }
  return {};
}

SyncResult<SyncRuntimeConfig> parse_sync_runtime_config(std::string_view text) {
  json::Reader r(text);
  SyncRuntimeConfig config;
  json::Status read = read_runtime_config(r, config);
  // The end of the document is checked only after a successful read, so an earlier fault is the
  // one reported.
  if (read) read = r.finish();
  if (!read) return std::unexpected(SyncError::serialization(read.error().to_string()));
  // A document that reads well but breaks a rule returns the validator's own error, not a
  // Serialization one.
  if (auto valid = validate_sync_runtime_config(config); !valid) return std::unexpected(std::move(valid.error()));
  return config;
}

EnvironmentSnapshot snapshot_environment() {
  EnvironmentSnapshot out;
  // The array ends with a null entry, and environ itself may be null when the environment has been
  // cleared.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view line(*entry);
    const auto eq = line.find('=');
    // An entry without "=" has no name to look up and is skipped. The split is at the first "=",
    // so "A=b=c" becomes "A" with "b=c".
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return out;
}

SyncResult<SyncRuntimeConfig> sync_runtime_config_from_environment(std::string_view prefix,
                                                                   const EnvironmentSnapshot& env) {
  const EnvReader in{prefix, env};
  SyncRuntimeConfig c;
  SyncConfig& e = c.engine;
  // From here the reading order decides which fault is reported when several variables are wrong.
  // Values go straight into c, which is dropped with the first error, so no caller sees a
  // half-filled configuration.
  VELMORA_SYNC_TRY(c.sequencer_base_url, in.required("SEQUENCER_BASE_URL"));
  VELMORA_SYNC_TRY(e.agent_id, in.required("AGENT_ID"));
  VELMORA_SYNC_TRY(e.tenant_id, in.required("TENANT_ID"));
  VELMORA_SYNC_TRY(e.store_id, in.required("STORE_ID"));
  VELMORA_SYNC_TRY(e.buffer_capacity, in.unsigned_number("BUFFER_CAPACITY", 1000, UINT64_MAX));
  VELMORA_SYNC_TRY(e.batch_size, in.unsigned_number("BATCH_SIZE", 100, UINT64_MAX));
  VELMORA_SYNC_TRY(e.outbox_capacity, in.unsigned_number("OUTBOX_CAPACITY", 10000, UINT64_MAX));
  VELMORA_SYNC_TRY(e.outbox_path, in.text("OUTBOX_PATH"));
  VELMORA_SYNC_TRY(e.state_path, in.text("STATE_PATH"));
  VELMORA_SYNC_TRY(e.confirmation_capacity, in.unsigned_number("CONFIRMATION_CAPACITY", 1000, UINT64_MAX));
  VELMORA_SYNC_TRY(e.commitment_trust.require_manifest, in.truth("REQUIRE_COMMITMENT_MANIFEST", true));
  VELMORA_SYNC_TRY(e.commitment_trust.trusted_signer_ids, in.list("TRUSTED_COMMITMENT_SIGNERS"));
  VELMORA_SYNC_TRY(e.commitment_trust.trusted_signer_public_keys, in.list("TRUSTED_COMMITMENT_PUBLIC_KEYS"));
  VELMORA_SYNC_TRY(e.commitment_trust.signer_trust, in.trust_mode("COMMITMENT_SIGNER_TRUST_MODE"));
  VELMORA_SYNC_TRY(auto api_key, in.text("API_KEY"));
  VELMORA_SYNC_TRY(auto bearer, in.text("BEARER_TOKEN"));
  // Checked before either credential is stored; otherwise the bearer token would silently replace
  // the API key. A blank variable has already failed by now, so setting one to nothing does not
  // count as leaving it out.
  if (api_key && bearer) {
    return std::unexpected(SyncError::invalid_config("environment variables `" + in.name("API_KEY") + "` and `" +
                                                     in.name("BEARER_TOKEN") + "` are mutually exclusive"));
  }
  if (api_key) c.auth = SyncRuntimeAuth{SyncRuntimeAuthKind::api_key, std::move(*api_key)};
  if (bearer) c.auth = SyncRuntimeAuth{SyncRuntimeAuthKind::bearer_token, std::move(*bearer)};
  VELMORA_SYNC_TRY(std::uint64_t key_id, in.unsigned_number("AGENT_KEY_ID", 0, UINT32_MAX));
  // Loses nothing, because unsigned_number was given UINT32_MAX as its upper limit.
  c.agent_key_id = static_cast<std::uint32_t>(key_id);
  // The reads above settle presence and number format only; the engine's own rules are applied
  // here.
  if (auto valid = validate_sync_runtime_config(c); !valid) return std::unexpected(std::move(valid.error()));
  return c;
}

SyncResult<SyncRuntimeConfig> sync_runtime_config_from_env(std::string_view prefix) {
  // The temporary snapshot lives until the call has returned, and the configuration holds its own
  // copies of the strings.
  return sync_runtime_config_from_environment(prefix, snapshot_environment());
}

}  // namespace velmora::sync
