// The text forms of the EDI direction and status.
#include "core/models/channels/edi_document.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {
// Turns the direction and status of an EDI document into text and back. Writing and parsing share
// one table per enumeration, so changing a word here changes both at once.
constexpr std::array<std::string_view, 2> kDirectionTexts{"inbound", "outbound"};
// Listed in the declaration order of EdiStatus: Error is the fifth enumerator and "error" the
// fifth text.
constexpr std::array<std::string_view, 5> kStatusTexts{"pending", "sent", "acknowledged", "processed", "error"};
}  // namespace

std::string_view edi_direction_text(EdiDirection direction) noexcept { return enum_text(kDirectionTexts, direction); }
std::string_view edi_status_text(EdiStatus status) noexcept { return enum_text(kStatusTexts, status); }

std::optional<EdiDirection> parse_edi_direction(std::string_view text) noexcept {
    return parse_enum_text<EdiDirection>(kDirectionTexts, text);
}

std::optional<EdiStatus> parse_edi_status(std::string_view text) noexcept {
    return parse_enum_text<EdiStatus>(kStatusTexts, text);
}

}  // namespace velmora::core
