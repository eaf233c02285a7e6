// The text forms of the channel enumerations.
#include "core/models/channels/channel.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Converts channel types and statuses to and from text, with one table per enumeration serving
// both directions. A text's position must equal its enumerator's value: "paused" at index 1 stands
// for ChannelStatus::Paused.
constexpr std::array<std::string_view, 3> kTypeTexts{"sales_channel", "fulfillment_channel", "end_to_end_channel"};
constexpr std::array<std::string_view, 3> kStatusTexts{"active", "paused", "deleted"};

}  // namespace

std::string_view channel_type_text(ChannelType type) noexcept { return enum_text(kTypeTexts, type); }

// Passes no alias table, unlike parse_trust_level, so the written texts are the only spellings.
std::optional<ChannelType> parse_channel_type(std::string_view text) noexcept {
    return parse_enum_text<ChannelType>(kTypeTexts, text);
}

std::string_view channel_status_text(ChannelStatus status) noexcept { return enum_text(kStatusTexts, status); }

std::optional<ChannelStatus> parse_channel_status(std::string_view text) noexcept {
    return parse_enum_text<ChannelStatus>(kStatusTexts, text);
}

}  // namespace velmora::core
