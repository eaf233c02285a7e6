// The event's names, value semantics and its compact JSON writer.
#include "events/commerce_event.hpp"

#include <array>
#include <charconv>
#include <concepts>

#include "core/json.hpp"
#include "events/event_fields.hpp"

namespace velmora::events {
namespace {

// Each record names its own kind, and the kind names the record back.
#define VELMORA_EVENT_CHECK(Name)                                          \
  static_assert(std::is_same_v<detail::RecordOf<Name::kind>::type, Name>); \
  static_assert(std::is_nothrow_move_constructible_v<Name> &&              \
                std::is_nothrow_move_assignable_v<Name>);
// The nothrow half supports the event's noexcept move constructor, on which move assignment relies
// after it has already destroyed the old record.
VELMORA_COMMERCE_EVENT_RECORDS(VELMORA_EVENT_CHECK)
#undef VELMORA_EVENT_CHECK

constexpr std::array<std::string_view, kEventKindCount> kTypeNames = {
    "order_created",
    "order_status_changed",
    "order_payment_status_changed",
    "order_fulfillment_status_changed",
    "order_cancelled",
    "order_item_added",
    "order_item_removed",
    "inventory_item_created",
    "inventory_adjusted",
    "inventory_reserved",
    "inventory_reservation_released",
    "inventory_reservation_confirmed",
    "low_stock_alert",
    "customer_created",
    "customer_updated",
    "customer_status_changed",
    "customer_address_added",
    "product_created",
    "product_updated",
    "product_status_changed",
    "product_variant_added",
    "product_variant_updated",
    "custom_object_type_created",
    "custom_object_type_updated",
    "custom_object_type_deleted",
    "custom_object_created",
    "custom_object_updated",
    "custom_object_deleted",
    "return_requested",
    "return_status_changed",
    "return_approved",
    "return_rejected",
    "return_completed",
    "refund_issued",
    "cart_created",
    "cart_item_added",
    "cart_status_changed",
    "cart_checkout_completed",
    "payment_created",
    "payment_status_changed",
    "payment_completed",
    "shipment_created",
    "shipment_delivered",
    "invoice_created",
    "invoice_status_changed",
    "subscription_created",
    "subscription_status_changed",
    "subscription_renewed",
    "subscription_cancelled",
    "gift_card_created",
    "gift_card_redeemed",
    "store_credit_issued",
    "store_credit_applied",
    "loyalty_points_earned",
    "loyalty_points_redeemed",
    "x402_intent_created",
    "x402_intent_signed",
    "x402_intent_sequenced",
    "x402_intent_settled",
    "x402_intent_failed",
    "x402_intent_expired",
    "agent_card_created",
    "agent_card_verified",
    "agent_card_suspended",
    "agent_card_reactivated",
    "a2a_quote_requested",
    "a2a_quote_accepted",
    "a2a_quote_rejected",
    "a2a_purchase_initiated",
    "a2a_purchase_paid",
    "a2a_delivery_confirmed",
    "fixed_asset_placed_in_service",
    "fixed_asset_disposed",
    "fixed_asset_written_off",
    "depreciation_posted",
    "revenue_recognized",
    "revenue_contract_completed",
    "cycle_count_completed",
    "three_way_match_variance_detected",
    "fx_revaluation_posted",
    "month_end_close_completed",
};

// The snake case of "A2A..." puts an underscore before each capital, so the six
// agent-to-agent tags read "a2_a_..." while their type names read "a2a_...".
constexpr std::size_t kFirstA2A = static_cast<std::size_t>(EventKind::A2AQuoteRequested);
// Entry i belongs to the kind `kFirstA2A` + i, so these six kinds must stay adjacent in
// `EventKind` and in this order.
constexpr std::array<std::string_view, 6> kA2ATags = {
    "a2_a_quote_requested",    "a2_a_quote_accepted", "a2_a_quote_rejected",
    "a2_a_purchase_initiated", "a2_a_purchase_paid",  "a2_a_delivery_confirmed",
};

// Appends JSON values of the event field types straight into the output, formatting numbers,
// ids and times in fixed scratch space.
class FieldWriter {
 public:
  explicit FieldWriter(std::string& out) : out_(out) {}

  // Writes one member, with overload resolution on the value's type choosing the `put`. The comma
  // comes first unconditionally, because `serialize_commerce_event` has already written the "type"
  // member before any field.
  template <class T>
  void operator()(std::string_view name, const T& value) {
    // Field names are fixed ASCII identifiers: nothing to escape.
    out_.append(",\"");
    out_.append(name);
    out_.append("\":");
    put(value);
  }

 private:
  void put(const Uuid& id) {
    // Room for the text and its two quotes, with no terminator, so `sizeof text` is exactly the
    // length to append.
    char text[Uuid::kHyphenatedLength + 2];
    text[0] = '"';
    id.write_hyphenated(text + 1);
    text[Uuid::kHyphenatedLength + 1] = '"';
    out_.append(text, sizeof text);
  }

  // Plain positional notation with exactly the scale's fraction digits: the unscaled value's
  // digits, padded with leading zeros to at least scale + 1 digits, a point before the last
  // `scale` of them. The sign follows the value's sign flag, as the decimal's own text does,
  // so a negative zero given to an event reads back as it was.
  void put(const Decimal& d) {
    // Widened before the shift, since shifting a 64-bit or narrower value by 64 is undefined.
    unsigned __int128 m =
        (static_cast<unsigned __int128>(d.coefficient_hi()) << 64) | d.coefficient_lo();
    // The largest 128-bit value has 39 digits, so the coefficient fits; the zero padding below
    // fits while the scale is at most 39. `text` then needs at most 44 characters: 40 digits, a
    // sign, a point and two quotes.
    char digits[40];
    std::size_t n = 0;
    // Collects digits with the lowest first. The test comes last so that a zero coefficient still
    // gives one digit.
    do {
      digits[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
      m /= 10;
    } while (m != 0);
    const std::size_t scale = d.scale();
    while (n < scale + 1) digits[n++] = '0';
    char text[48];
    std::size_t len = 0;
    text[len++] = '"';
    if (d.is_sign_negative()) text[len++] = '-';
    // Walks from the highest digit down and puts the point before the last `scale` digits.
    // Coefficient 5 with scale 2 is padded to three digits and gives "0.05"; 12345 with scale 2
    // gives "123.45". With scale 0 the test never holds, so no point is written.
    for (std::size_t i = n; i-- > 0;) {
      if (i + 1 == scale) text[len++] = '.';
      text[len++] = digits[i];
    }
    text[len++] = '"';
    out_.append(text, len);
  }

  void put(const std::string& s) { core::json::append_quoted(out_, s); }

  // The comma goes before every entry but the first, so an empty list becomes `[]`.
  void put(const std::vector<std::string>& list) {
    out_.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) out_.push_back(',');
      core::json::append_quoted(out_, list[i]);
    }
    out_.push_back(']');
  }

  // Written as a bare JSON number, unlike decimals, which are quoted. A 64-bit value takes at most
  // 20 characters, so the conversion can't run out of room and its error code isn't checked.
  template <std::integral I>
  void put(I value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out_.append(text, result.ptr);
  }

  // An empty optional keeps its member and writes null, so the field name still appears; a present
  // value goes to the overload for its own type.
  template <class T>
  void put(const std::optional<T>& value) {
    if (value) {
      put(*value);
    } else {
      out_.append("null");
    }
  }

  void put(const CurrencyCode& code) {
    out_.push_back('"');
    out_.append(code.as_str());
    out_.push_back('"');
  }

  // The text is copied without escaping, so `enum_text` must not return a quote, a backslash or a
  // control character.
  template <class E>
  requires std::is_enum_v<E>
  void put(E value) {
    out_.push_back('"');
    out_.append(enum_text(value));
    out_.push_back('"');
  }

  void put(const Date& date) {
    const int year = date.year();
    if (year < 0 || year > 9999) {
      // Never produced by the system; the calendar type's own signed form keeps it readable.
      out_.push_back('"');
      out_.append(date.to_string());
      out_.push_back('"');
      return;
    }
    const int month = date.month();
    const int day = date.day();
    // Ten date characters and two quotes, without a terminator. The digit arithmetic needs a year
    // from 0 to 9999, which the branch above ensures: 2024 splits into 2, 0, 2, 4, and month 3
    // into 0, 3.
    const char text[12] = {'"',
                           static_cast<char>('0' + year / 1000),
                           static_cast<char>('0' + year / 100 % 10),
                           static_cast<char>('0' + year / 10 % 10),
                           static_cast<char>('0' + year % 10),
                           '-',
                           static_cast<char>('0' + month / 10),
                           static_cast<char>('0' + month % 10),
                           '-',
                           static_cast<char>('0' + day / 10),
                           static_cast<char>('0' + day % 10),
                           '"'};
    out_.append(text, sizeof text);
  }

  void put(const Timestamp& t) {
    out_.push_back('"');
    core::append_rfc3339(out_, t, core::UtcOffsetStyle::Z);
    out_.push_back('"');
  }

  std::string& out_;
};

}  // namespace

// The position in `kTypeNames` is the kind's numeric value, so a new kind needs its name at the
// same position. A value outside the table gives an empty view; otherwise the view is of a literal
// and stays valid for the whole run.
std::string_view event_type_name(EventKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kEventKindCount ? kTypeNames[index] : std::string_view{};
}

std::string_view event_json_tag(EventKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kFirstA2A && index < kFirstA2A + kA2ATags.size()) return kA2ATags[index - kFirstA2A];
  return event_type_name(kind);
}

// Builds the same record type in this event's raw storage, so `kind_` and the stored record agree
// from the start. If the record's copy throws, construction fails and this event's destructor
// doesn't run, so no unbuilt record is destroyed.
CommerceEvent::CommerceEvent(const CommerceEvent& other) : kind_(other.kind_) {
  other.visit([this](const auto& record) {
    using Record = std::remove_cvref_t<decltype(record)>;
    ::new (static_cast<void*>(storage_)) Record(record);
  });
}

// `visit` hands out const references, and moving from one would silently copy; the cast restores
// the mutable access that the rvalue parameter grants. The source keeps its kind and a moved-from
// record, which its own destructor still destroys.
CommerceEvent::CommerceEvent(CommerceEvent&& other) noexcept : kind_(other.kind_) {
  other.visit([this](const auto& record) {
    using Record = std::remove_cvref_t<decltype(record)>;
    ::new (static_cast<void*>(storage_)) Record(std::move(const_cast<Record&>(record)));
  });
}

CommerceEvent& CommerceEvent::operator=(const CommerceEvent& other) {
  if (this != &other) {
    CommerceEvent copy(other);  // a throwing copy leaves this event as it was
    *this = std::move(copy);
  }
  return *this;
}

// The two events may hold different record types, so the old record is destroyed and a new event
// is built in its place. The self check is essential: without it the record would be destroyed
// before being moved from.
CommerceEvent& CommerceEvent::operator=(CommerceEvent&& other) noexcept {
  if (this != &other) {
    this->~CommerceEvent();
    ::new (static_cast<void*>(this)) CommerceEvent(std::move(other));
  }
  return *this;
}

// The record was made with placement new in raw storage, so nothing else would run its destructor;
// `visit` finds the right type from the kind.
CommerceEvent::~CommerceEvent() {
  visit([](const auto& record) {
    using Record = std::remove_cvref_t<decltype(record)>;
    record.~Record();
  });
}

// The explicit return type keeps this a reference into the record; plain deduction would return a
// copy and leave the caller with a dangling reference. It is valid until the event is assigned to
// or destroyed.
const Timestamp& CommerceEvent::timestamp() const noexcept {
  return visit([](const auto& record) -> const Timestamp& { return record.timestamp; });
}

bool operator==(const CommerceEvent& a, const CommerceEvent& b) {
  if (a.kind() != b.kind()) return false;
  return a.visit([&b](const auto& record) {
    using Record = std::remove_cvref_t<decltype(record)>;
    // The kinds are equal here, and a kind names exactly one record type, so `get_if` finds the
    // record and the dereference holds.
    return record == *b.get_if<Record>();
  });
}

// Appends to `out` without clearing it, so a caller can build a larger text around the event. The
// "type" member uses the JSON tag, not the type name; the two differ for the six agent-to-agent
// kinds.
void serialize_commerce_event(const CommerceEvent& event, std::string& out) {
  out.append("{\"type\":\"");
  out.append(event_json_tag(event.kind()));
  out.push_back('"');
  FieldWriter w(out);
  event.visit([&w](const auto& record) { detail::for_each_field(w, record); });
  out.push_back('}');
}

std::string commerce_event_json(const CommerceEvent& event) {
  std::string out;
  // A starting capacity to spare early reallocations, not a limit; longer events grow the string.
  out.reserve(256);
  serialize_commerce_event(event, out);
  return out;
}

}  // namespace velmora::events
