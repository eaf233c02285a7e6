// The text forms of the print payload kind and the print job status.
#include "core/models/channels/print_station.hpp"

#include <array>

#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {
// Gives print payload kinds and job statuses their text and reads them back. Each enumeration has
// one table, used in both directions and listed in its declaration order.
constexpr std::array<std::string_view, 2> kKindTexts{"zpl", "pdf"};
// PickedUp is written with an underscore, and the parser is given no aliases for it, so "pickedup"
// has no entry to match.
constexpr std::array<std::string_view, 4> kStatusTexts{"queued", "picked_up", "printed", "failed"};
}  // namespace

std::string_view print_payload_kind_text(PrintPayloadKind kind) noexcept { return enum_text(kKindTexts, kind); }
std::string_view print_job_status_text(PrintJobStatus status) noexcept { return enum_text(kStatusTexts, status); }

std::optional<PrintPayloadKind> parse_print_payload_kind(std::string_view text) noexcept {
    return parse_enum_text<PrintPayloadKind>(kKindTexts, text);
}

std::optional<PrintJobStatus> parse_print_job_status(std::string_view text) noexcept {
    return parse_enum_text<PrintJobStatus>(kStatusTexts, text);
}

}  // namespace velmora::core
