// The records, input, filter and actor kind of the activity log: an append-only history of
// what happened to a subject record, by whom, with free JSON metadata. Not its storage
// (db/repos/platform/activity_logs) nor its Python classes; no domain writes entries on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace velmora::core {

enum class ActorKind : std::uint8_t { User, System, Integration, Agent };
std::string_view actor_kind_text(ActorKind kind) noexcept;
// One of the four words as a whole, ASCII case ignored, nothing trimmed.
std::optional<ActorKind> parse_actor_kind(std::string_view text) noexcept;

inline constexpr std::string_view kActorKindName = "velmora_core::models::activity_log::ActorKind";

struct ActivityLogEntry {
    Uuid id;
    std::string subject_type;
    Uuid subject_id;
    std::string action;
    std::string summary;
    ActorKind actor_kind = ActorKind::User;
    std::optional<std::string> actor;
    json::Value metadata;  // JSON null when the caller had none; objects key-sorted
    Timestamp created_at;
};

struct CreateActivityLog {
    std::string subject_type;
    Uuid subject_id;
    std::string action;
    std::string summary;
    ActorKind actor_kind = ActorKind::User;
    std::optional<std::string> actor;
    json::Value metadata;
};

struct ActivityLogFilter {
    std::optional<std::string> subject_type;
    std::optional<Uuid> subject_id;
    std::optional<std::string> action;
    std::optional<ActorKind> actor_kind;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

}  // namespace velmora::core
