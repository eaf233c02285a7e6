// The text forms and parsers of the serial vocabularies, the lenient status reading of callers
// and generated serial numbers.
#include "core/models/inventory/serial.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Writes serial statuses and event types as their stored words, reads them back, and makes serial
// numbers. A word's position in the status table is its enumerator's value, so the table must
// follow the declaration order in the header, or stored words would be read as the wrong status.
// Stored text goes through parsers that give nullopt for an unknown word, while a caller's word
// goes through serial_status_from_request, which settles on available instead.
constexpr std::array<std::string_view, 13> kSerialStatusTexts{
    "in_production", "available",   "reserved", "shipped",  "sold", "returned",    "in_service",
    "in_warranty",   "quarantined", "scrapped", "recalled", "lost", "transferred",
};
constexpr std::array<std::string_view, 24> kSerialEventTypeTexts{
    "created",
    "received",
    "location_changed",
    "reserved",
    "released",
    "picked",
    "packed",
    "shipped",
    "delivered",
    "sold",
    "activated",
    "returned",
    "repaired",
    "serviced",
    "warranty_claimed",
    "quarantined",
    "quarantine_released",
    "scrapped",
    "recalled",
    "lost",
    "found",
    "transferred",
    "status_changed",
    "attribute_updated",
};

// The words a status change accepts; "quarantine" is the one alias.
constexpr std::array<EnumSpelling<SerialStatus>, 8> kRequestStatuses{{
    {"available", SerialStatus::Available},
    {"reserved", SerialStatus::Reserved},
    {"shipped", SerialStatus::Shipped},
    {"sold", SerialStatus::Sold},
    {"returned", SerialStatus::Returned},
    {"quarantined", SerialStatus::Quarantined},
    {"quarantine", SerialStatus::Quarantined},
    {"scrapped", SerialStatus::Scrapped},
}};

// Twelve hex digits carry 48 bits; the version digit of a UUID is the thirteenth, so in a version
// 4 UUID all twelve are random.
constexpr std::size_t kSerialDigits = 12;

}  // namespace

std::string_view serial_status_text(SerialStatus status) noexcept { return enum_text(kSerialStatusTexts, status); }
std::string_view serial_event_type_text(SerialEventType type) noexcept {
    return enum_text(kSerialEventTypeTexts, type);
}

std::optional<SerialStatus> parse_serial_status(std::string_view text) {
    const std::string lower = to_lower(text);
    for (std::size_t i = 0; i < kSerialStatusTexts.size(); ++i) {
        // The index becomes the enumerator directly: "shipped" is at index 3, the value of
        // SerialStatus::Shipped.
        if (lower == kSerialStatusTexts[i]) return static_cast<SerialStatus>(i);
    }
    return std::nullopt;
}

std::string unknown_serial_status_message(std::string_view text) {
    return "Unknown serial status: " + std::string(text);
}

std::optional<SerialEventType> parse_serial_event_type(std::string_view text) noexcept {
    return parse_enum_text<SerialEventType>(kSerialEventTypeTexts, text);
}

SerialStatus serial_status_from_request(std::string_view text) {
    const std::string lower = to_lower(text);
    for (const auto& s : kRequestStatuses) {
        if (lower == s.text) return s.value;
    }
    // Real statuses outside the request table end here too: "lost" gives Available, although
    // parse_serial_status reads it as Lost.
    return SerialStatus::Available;
}

std::string generate_serial_number(const Uuid& nonce) {
    // The form without hyphens keeps the cut to digits alone: 3f2a9c01-7be4-... gives
    // "SN-3F2A9C017BE4".
    return "SN-" + to_ascii_upper(nonce.to_simple_string().substr(0, kSerialDigits));
}

std::string generate_serial_number() { return generate_serial_number(Uuid::new_v4()); }

}  // namespace velmora::core
