// The sync runtime's configuration: where the sequencer is, the credential presented to it,
// the agent key id and the engine configuration; its JSON document reader, its reader from
// environment variables, and the check both end with. Not the transport or the engine that are
// built from it (sequencer_http.hpp, runtime.hpp).
//
// A credential never appears in an error text: faults inside `auth` name the kind of the value
// found, never the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/config.hpp"
#include "sync/error.hpp"

namespace velmora::sync {

enum class SyncRuntimeAuthKind : std::uint8_t { api_key = 0, bearer_token = 1 };
std::string_view sync_runtime_auth_kind_text(SyncRuntimeAuthKind kind);

struct SyncRuntimeAuth {
  SyncRuntimeAuthKind kind = SyncRuntimeAuthKind::api_key;
  std::string value;  // kept exactly as given
  friend bool operator==(const SyncRuntimeAuth&, const SyncRuntimeAuth&) = default;
};

struct SyncRuntimeConfig {
  SyncConfig engine;
  std::string sequencer_base_url;
  std::optional<SyncRuntimeAuth> auth;
  std::uint32_t agent_key_id = 0;
  friend bool operator==(const SyncRuntimeConfig&, const SyncRuntimeConfig&) = default;
};

// The engine's checks first, then a blank base URL, then a blank credential. Changes nothing.
SyncResult<void> validate_sync_runtime_config(const SyncRuntimeConfig& config);

// One whole JSON document (object or array form of each record) into a validated
// configuration. A reading fault is Serialization "<reader message> at line L column C".
SyncResult<SyncRuntimeConfig> parse_sync_runtime_config(std::string_view text);

// The default prefix of the environment variables.
inline constexpr std::string_view kSyncEnvPrefix = "VELMORA_SYNC_";

using EnvironmentSnapshot = std::vector<std::pair<std::string, std::string>>;
// Every variable of the process environment at this moment, in environment order.
EnvironmentSnapshot snapshot_environment();

// The configuration from the variables `prefix` + suffix of one environment snapshot, read in
// their fixed order; the first fault is InvalidConfig naming the full variable name.
SyncResult<SyncRuntimeConfig> sync_runtime_config_from_environment(std::string_view prefix,
                                                                   const EnvironmentSnapshot& env);
// The same over one snapshot of the process environment taken now.
SyncResult<SyncRuntimeConfig> sync_runtime_config_from_env(std::string_view prefix);

}  // namespace velmora::sync
