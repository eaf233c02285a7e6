// The text forms of the shipment enumerations, the shipment number and the tracking links.
#include "core/models/sales/shipment.hpp"

#include <array>

#include "core/models/enum_text.hpp"
#include "core/unicode.hpp"

namespace velmora::core {

namespace {

using SS = ShipmentStatus;
// Converts shipment statuses, carriers and methods to and from their stored texts, makes shipment
// numbers and builds carrier tracking links. Each enumeration has a table of texts in declaration
// order and a table of extra spellings; its text function uses the first, its parser both. The
// link builder picks a prefix by carrier value and appends the percent-encoded tracking number.
constexpr std::array<std::string_view, 11> kStatusTexts{
    "pending",   "processing", "ready_to_ship", "shipped",   "in_transit", "out_for_delivery",
    "delivered", "failed",     "returned",      "cancelled", "on_hold",
};
constexpr std::array<EnumSpelling<SS>, 5> kStatusAliases{{
    {"readytoship", SS::ReadyToShip},
    {"intransit", SS::InTransit},
    {"outfordelivery", SS::OutForDelivery},
    {"canceled", SS::Cancelled},
    {"onhold", SS::OnHold},
}};

using SC = ShippingCarrier;
// kTrackingPrefixes follows the same order, so a new carrier needs an entry at the same index in
// both.
constexpr std::array<std::string_view, 7> kCarrierTexts{
    "other", "ups", "fed_ex", "usps", "dhl", "on_trac", "laser_ship",
};
// "FedEx" matches "fedex" once case is ignored, and is written back as "fed_ex".
constexpr std::array<EnumSpelling<SC>, 3> kCarrierAliases{{
    {"fedex", SC::FedEx},
    {"ontrac", SC::OnTrac},
    {"lasership", SC::LaserShip},
}};

using SM = ShippingMethod;
constexpr std::array<std::string_view, 8> kMethodTexts{
    "standard", "express", "overnight", "two_day", "ground", "international", "same_day", "freight",
};
constexpr std::array<EnumSpelling<SM>, 2> kMethodAliases{{
    {"twoday", SM::TwoDay},
    {"sameday", SM::SameDay},
}};

// The part of each carrier's link in front of the number; the carrier other has none.
constexpr std::array<std::string_view, 7> kTrackingPrefixes{
    "",
    "https://www.ups.com/track?tracknum=",
    "https://www.fedex.com/apps/fedextrack/?tracknumbers=",
    "https://tools.usps.com/go/TrackConfirmAction?tLabels=",
    "https://www.dhl.com/us-en/home/tracking/tracking-express.html?submit=1&tracking-id=",
    "https://www.ontrac.com/tracking/?number=",
    "https://www.lasership.com/track/",
};

bool is_unreserved(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// RFC 3986 percent-encoding of every byte but the unreserved ones: safe both as a query value
// and as a path segment, since "/", "?", "&", "#" and "%" are all encoded.
void append_percent_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // Keeps bytes above 0x7F positive; where char is signed, the shift below would otherwise
        // give a negative index into kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High four bits first: "/" is 0x2F and becomes "%2F", a space is 0x20 and becomes
            // "%20".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
}

}  // namespace

std::string_view shipment_status_text(ShipmentStatus status) noexcept { return enum_text(kStatusTexts, status); }

std::optional<ShipmentStatus> parse_shipment_status(std::string_view text) noexcept {
    return parse_enum_text(kStatusTexts, kStatusAliases, text);
}

std::string_view shipping_carrier_text(ShippingCarrier carrier) noexcept { return enum_text(kCarrierTexts, carrier); }

std::optional<ShippingCarrier> parse_shipping_carrier(std::string_view text) noexcept {
    return parse_enum_text(kCarrierTexts, kCarrierAliases, text);
}

std::string_view shipping_method_text(ShippingMethod method) noexcept { return enum_text(kMethodTexts, method); }

std::optional<ShippingMethod> parse_shipping_method(std::string_view text) noexcept {
    return parse_enum_text(kMethodTexts, kMethodAliases, text);
}

// The simple form has no hyphens, and its first eight digits precede the version and variant
// digits of a v4 UUID, so all of them are random. A UUID starting 3fa85f64 ends the number in
// "3FA85F64".
std::string format_shipment_number(Timestamp at, const Uuid& random) {
    return "SHP-" + format_utc(at, "%Y%m%d%H%M%S") + "-" + to_ascii_upper(random.to_simple_string().substr(0, 8));
}

std::string generate_shipment_number() {
    return format_shipment_number(Timestamp::now(), Uuid::new_v4());
}

std::optional<std::string> tracking_url_for(ShippingCarrier carrier, std::string_view tracking_number) {
    // Must precede the table lookup: this carrier's prefix is empty, so going on would return the
    // encoded number alone as a link.
    if (carrier == ShippingCarrier::Other) return std::nullopt;
    const std::string_view prefix = kTrackingPrefixes[static_cast<std::size_t>(carrier)];
    std::string url;
    // Exact when nothing needs encoding; each encoded byte takes two characters more, and the
    // string grows as needed.
    url.reserve(prefix.size() + tracking_number.size());
    url.append(prefix);
    append_percent_encoded(url, tracking_number);
    return url;
}

}  // namespace velmora::core
