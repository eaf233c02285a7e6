// The fulfilment enumeration texts and parsers and the wave and carton numbers declared in
// fulfillment.hpp.
#include "core/models/sales/fulfillment.hpp"

#include <array>

#include "core/models/document_number.hpp"
#include "core/models/enum_text.hpp"

namespace velmora::core {

namespace {

// Maps wave, pick, pack and ship statuses and package types to their texts and back, and builds
// wave and carton numbers. Each enumeration has one table of written forms used in both
// directions; the alias tables serve parsing only, so an alias is accepted but never written. The
// status parsers go through parse_trimmed_status and report unknown text as an error string, while
// parse_package_type has no aliases and answers with an empty optional.
constexpr std::array<std::string_view, 5> kWaveStatusTexts{"draft", "released", "in_progress", "completed",
                                                           "cancelled"};
// Each alias names its enumerator, so the order of entries is free here, unlike in the text
// tables. "canceled" parses to Cancelled, which is written back as "cancelled".
constexpr std::array<EnumSpelling<WaveStatus>, 2> kWaveStatusAliases{
    {{"inprogress", WaveStatus::InProgress}, {"canceled", WaveStatus::Cancelled}}};

// Texts are matched to enumerators by position, so a new status must be inserted at the same place
// here and in the enum.
constexpr std::array<std::string_view, 6> kPickStatusTexts{"pending",   "assigned", "in_progress",
                                                           "completed", "short",    "cancelled"};
constexpr std::array<EnumSpelling<PickStatus>, 2> kPickStatusAliases{
    {{"inprogress", PickStatus::InProgress}, {"canceled", PickStatus::Cancelled}}};

constexpr std::array<std::string_view, 6> kPackStatusTexts{"pending",     "assigned",  "ready_to_pack",
                                                           "in_progress", "completed", "cancelled"};
// Covers each text that contains underscores in its form without them, plus the one-l spelling of
// "cancelled".
constexpr std::array<EnumSpelling<PackStatus>, 3> kPackStatusAliases{{{"readytopack", PackStatus::ReadyToPack},
                                                                      {"inprogress", PackStatus::InProgress},
                                                                      {"canceled", PackStatus::Cancelled}}};

constexpr std::array<std::string_view, 5> kPackageTypeTexts{"box", "envelope", "tube", "pallet", "custom"};

constexpr std::array<std::string_view, 5> kShipStatusTexts{"pending", "ready_to_ship", "label_printed", "shipped",
                                                           "cancelled"};
constexpr std::array<EnumSpelling<ShipStatus>, 3> kShipStatusAliases{{{"readytoship", ShipStatus::ReadyToShip},
                                                                      {"labelprinted", ShipStatus::LabelPrinted},
                                                                      {"canceled", ShipStatus::Cancelled}}};

}  // namespace

std::string_view wave_status_text(WaveStatus status) noexcept { return enum_text(kWaveStatusTexts, status); }
std::string_view pick_status_text(PickStatus status) noexcept { return enum_text(kPickStatusTexts, status); }
std::string_view pack_status_text(PackStatus status) noexcept { return enum_text(kPackStatusTexts, status); }
std::string_view package_type_text(PackageType type) noexcept { return enum_text(kPackageTypeTexts, type); }
std::string_view ship_status_text(ShipStatus status) noexcept { return enum_text(kShipStatusTexts, status); }

// The last argument supplies the opening of the error text, which differs per parser so that a
// failure shows which status was being read.
std::expected<WaveStatus, std::string> parse_wave_status(std::string_view text) {
    return parse_trimmed_status(kWaveStatusTexts, kWaveStatusAliases, text, "Unknown wave status: ");
}
std::expected<PickStatus, std::string> parse_pick_status(std::string_view text) {
    return parse_trimmed_status(kPickStatusTexts, kPickStatusAliases, text, "Unknown pick status: ");
}
std::expected<PackStatus, std::string> parse_pack_status(std::string_view text) {
    return parse_trimmed_status(kPackStatusTexts, kPackStatusAliases, text, "Unknown pack status: ");
}
std::expected<ShipStatus, std::string> parse_ship_status(std::string_view text) {
    return parse_trimmed_status(kShipStatusTexts, kShipStatusAliases, text, "Unknown ship status: ");
}
std::optional<PackageType> parse_package_type(std::string_view text) noexcept {
    return parse_enum_text<PackageType>(kPackageTypeTexts, text);
}

// The pattern writes date and time down to the second: 5 March 2025, 14:07:09 gives 20250305140709
// after "WV-".
std::string generate_wave_number() { return upper_hex_document_number("WV-", "%Y%m%d%H%M%S", 8); }

// Only the time of day goes in, so 14:07:09 gives 140709 on any date. Cartons numbered at the same
// second of different days are told apart by the hex part alone.
std::string generate_carton_number() { return upper_hex_document_number("CTN-", "%H%M%S", 8); }

}  // namespace velmora::core
