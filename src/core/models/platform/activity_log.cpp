// The text forms of the actor kind.
#include "core/models/platform/activity_log.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Maps actor kinds to words and back through one table, where position alone ties a word to its
// enumerator, so the order must match ActorKind.
constexpr std::array<std::string_view, 4> kActorKindTexts{"user", "system", "integration", "agent"};

}  // namespace

std::string_view actor_kind_text(ActorKind kind) noexcept { return enum_text(kActorKindTexts, kind); }

std::optional<ActorKind> parse_actor_kind(std::string_view text) noexcept {
    return parse_enum_text<ActorKind>(kActorKindTexts, text);
}

}  // namespace velmora::core
