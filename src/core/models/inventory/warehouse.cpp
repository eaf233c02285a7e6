// The text forms and parsers of the warehouse enumerations, the location-code rule and the lot
// key of location stock.
#include "core/models/inventory/warehouse.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

// Translates warehouse, location and movement types to and from their words, and builds location
// codes and the lot texts of stock and movements. The three text tables follow the declaration
// order of their enumerations; a word moved within one would change what stored text means. A
// location type is read in two ways: parse_location_type can answer nullopt, while
// location_type_for_request always settles on a type.
constexpr std::array<std::string_view, 6> kWarehouseTypeTexts{
    "distribution", "manufacturing", "retail", "third_party", "consignment", "returns",
};
// Aliases are accepted on reading only: "thirdparty" parses to ThirdParty, whose written text
// stays "third_party".
constexpr std::array<EnumSpelling<WarehouseType>, 1> kWarehouseTypeAliases{{
    {"thirdparty", WarehouseType::ThirdParty},
}};

constexpr std::array<std::string_view, 10> kLocationTypeTexts{
    "bulk", "pick", "staging", "receiving", "shipping", "quarantine", "returns", "production", "packing", "cross_dock",
};
constexpr std::array<EnumSpelling<LocationType>, 1> kLocationTypeAliases{{
    {"crossdock", LocationType::CrossDock},
}};

constexpr std::array<std::string_view, 7> kMovementTypeTexts{
    "receipt", "transfer", "pick", "adjustment", "shipment", "return", "cycle_count",
};

// The words the Python API maps to a type of their own; every other word is bulk.
constexpr std::array<EnumSpelling<LocationType>, 6> kRequestedLocationTypes{{
    {"pick", LocationType::Pick},
    {"picking", LocationType::Pick},
    {"staging", LocationType::Staging},
    {"receiving", LocationType::Receiving},
    {"shipping", LocationType::Shipping},
    {"quarantine", LocationType::Quarantine},
}};

}  // namespace

std::string_view warehouse_type_text(WarehouseType type) noexcept { return enum_text(kWarehouseTypeTexts, type); }

std::optional<WarehouseType> parse_warehouse_type(std::string_view text) noexcept {
    return parse_enum_text(kWarehouseTypeTexts, kWarehouseTypeAliases, text);
}

std::string_view location_type_text(LocationType type) noexcept { return enum_text(kLocationTypeTexts, type); }

std::optional<LocationType> parse_location_type(std::string_view text) noexcept {
    return parse_enum_text(kLocationTypeTexts, kLocationTypeAliases, text);
}

LocationType location_type_for_request(const std::optional<std::string>& word) {
    if (!word) return LocationType::Bulk;
    // Full Unicode lower-casing, then an exact comparison: "Picking" asks for pick.
    const std::string lowered = to_lower(*word);
    for (const EnumSpelling<LocationType>& s : kRequestedLocationTypes) {
        if (lowered == s.text) return s.value;
    }
    // Types missing from the request table land here as well: "cross_dock" gives Bulk, although
    // parse_location_type knows it.
    return LocationType::Bulk;
}

std::string_view movement_type_text(MovementType type) noexcept { return enum_text(kMovementTypeTexts, type); }

std::optional<MovementType> parse_movement_type(std::string_view text) {
    const std::string lowered = to_lower(text);
    for (std::size_t i = 0; i < kMovementTypeTexts.size(); ++i) {
        // The position is the enumerator's value: "cycle_count" is at index 6, which is
        // MovementType::CycleCount.
        if (lowered == kMovementTypeTexts[i]) return static_cast<MovementType>(i);
    }
    return std::nullopt;
}

std::string movement_type_error(std::string_view text) {
    std::string out = "Invalid movement type: ";
    out += text;
    return out;
}

std::string location_code_for(const CreateLocation& input, const Uuid& random_id) {
    if (input.code) return *input.code;
    std::string code;
    // Tracks whether a part was added, which code.empty() cannot tell: after a present but empty
    // zone, aisle "B" must still get its hyphen and give "-B".
    bool any = false;
    // The list order fixes the order in the code, and absent parts leave no gap: zone "A", rack
    // "03" and bin "7" give "A-03-7".
    for (const std::optional<std::string>* part : {&input.zone, &input.aisle, &input.rack, &input.level, &input.bin}) {
        if (!*part) continue;
        if (any) code += '-';
        code += **part;
        any = true;
    }
    if (any) return code;
    // The first hyphen of the UUID text follows its eighth digit, so this cut holds hex digits
    // only.
    return "LOC-" + to_ascii_upper(random_id.to_string().substr(0, 8));
}

// Empty text equals itself, unlike NULL in SQL, so stock without a lot can be matched by its key.
std::string lot_key(const std::optional<Uuid>& lot_id) { return lot_id ? lot_id->to_string() : std::string(); }

std::optional<std::string> movement_lot_text(const std::optional<Uuid>& lot_id) {
    if (!lot_id) return std::nullopt;
    return lot_id->to_string();
}

}  // namespace velmora::core
