// The event's names, value semantics and its compact JSON writer.
#include "events/commerce_event.hpp"

#include <array>
#include <charconv>
#include <concepts>

#include "core/json.hpp"

namespace velmora::events {
namespace {

// Each record names its own kind, and the kind names the record back.
#define VELMORA_EVENT_CHECK(Name)                                          \
  static_assert(std::is_same_v<detail::RecordOf<Name::kind>::type, Name>); \
  static_assert(std::is_nothrow_move_constructible_v<Name> &&              \
                std::is_nothrow_move_assignable_v<Name>);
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
constexpr std::array<std::string_view, 6> kA2ATags = {
    "a2_a_quote_requested",    "a2_a_quote_accepted", "a2_a_quote_rejected",
    "a2_a_purchase_initiated", "a2_a_purchase_paid",  "a2_a_delivery_confirmed",
};

// Appends JSON values of the event field types straight into the output, formatting numbers,
// ids and times in fixed scratch space.
class FieldWriter {
 public:
  explicit FieldWriter(std::string& out) : out_(out) {}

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
    unsigned __int128 m =
        (static_cast<unsigned __int128>(d.coefficient_hi()) << 64) | d.coefficient_lo();
    char digits[40];
    std::size_t n = 0;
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
    for (std::size_t i = n; i-- > 0;) {
      if (i + 1 == scale) text[len++] = '.';
      text[len++] = digits[i];
    }
    text[len++] = '"';
    out_.append(text, len);
  }

  void put(const std::string& s) { core::json::append_quoted(out_, s); }

  void put(const std::vector<std::string>& list) {
    out_.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) out_.push_back(',');
      core::json::append_quoted(out_, list[i]);
    }
    out_.push_back(']');
  }

  template <std::integral I>
  void put(I value) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out_.append(text, result.ptr);
  }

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

// The fields of each variant before `timestamp`, in declared order.
using W = FieldWriter;

void fields(W& w, const OrderCreated& e) {
  w("order_id", e.order_id);
  w("customer_id", e.customer_id);
  w("total_amount", e.total_amount);
  w("item_count", e.item_count);
}
void fields(W& w, const OrderStatusChanged& e) {
  w("order_id", e.order_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
void fields(W& w, const OrderPaymentStatusChanged& e) {
  w("order_id", e.order_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
void fields(W& w, const OrderFulfillmentStatusChanged& e) {
  w("order_id", e.order_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
void fields(W& w, const OrderCancelled& e) {
  w("order_id", e.order_id);
  w("reason", e.reason);
}
void fields(W& w, const OrderItemAdded& e) {
  w("order_id", e.order_id);
  w("item_id", e.item_id);
  w("sku", e.sku);
  w("quantity", e.quantity);
}
void fields(W& w, const OrderItemRemoved& e) {
  w("order_id", e.order_id);
  w("item_id", e.item_id);
}
void fields(W& w, const InventoryItemCreated& e) {
  w("item_id", e.item_id);
  w("sku", e.sku);
  w("name", e.name);
}
void fields(W& w, const InventoryAdjusted& e) {
  w("item_id", e.item_id);
  w("sku", e.sku);
  w("location_id", e.location_id);
  w("quantity_change", e.quantity_change);
  w("new_quantity", e.new_quantity);
  w("reason", e.reason);
}
void fields(W& w, const InventoryReserved& e) {
  w("reservation_id", e.reservation_id);
  w("sku", e.sku);
  w("quantity", e.quantity);
  w("reference_type", e.reference_type);
  w("reference_id", e.reference_id);
}
void fields(W& w, const InventoryReservationReleased& e) {
  w("reservation_id", e.reservation_id);
  w("sku", e.sku);
  w("quantity", e.quantity);
}
void fields(W& w, const InventoryReservationConfirmed& e) {
  w("reservation_id", e.reservation_id);
  w("sku", e.sku);
  w("quantity", e.quantity);
}
void fields(W& w, const LowStockAlert& e) {
  w("sku", e.sku);
  w("location_id", e.location_id);
  w("current_quantity", e.current_quantity);
  w("reorder_point", e.reorder_point);
}
void fields(W& w, const CustomerCreated& e) {
  w("customer_id", e.customer_id);
  w("email", e.email);
}
void fields(W& w, const CustomerUpdated& e) {
  w("customer_id", e.customer_id);
  w("fields_changed", e.fields_changed);
}
void fields(W& w, const CustomerStatusChanged& e) {
  w("customer_id", e.customer_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
void fields(W& w, const CustomerAddressAdded& e) {
  w("customer_id", e.customer_id);
  w("address_id", e.address_id);
}
void fields(W& w, const ProductCreated& e) {
  w("product_id", e.product_id);
  w("name", e.name);
  w("slug", e.slug);
}
void fields(W& w, const ProductUpdated& e) {
  w("product_id", e.product_id);
  w("fields_changed", e.fields_changed);
}
void fields(W& w, const ProductStatusChanged& e) {
  w("product_id", e.product_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
void fields(W& w, const ProductVariantAdded& e) {
  w("product_id", e.product_id);
  w("variant_id", e.variant_id);
  w("sku", e.sku);
}
void fields(W& w, const ProductVariantUpdated& e) {
  w("variant_id", e.variant_id);
  w("sku", e.sku);
}
void fields(W& w, const CustomObjectTypeCreated& e) {
  w("type_id", e.type_id);
  w("handle", e.handle);
}
void fields(W& w, const CustomObjectTypeUpdated& e) {
  w("type_id", e.type_id);
  w("handle", e.handle);
  w("fields_changed", e.fields_changed);
}
void fields(W& w, const CustomObjectTypeDeleted& e) {
  w("type_id", e.type_id);
  w("handle", e.handle);
}
void fields(W& w, const CustomObjectCreated& e) {
  w("object_id", e.object_id);
  w("type_handle", e.type_handle);
  w("owner_type", e.owner_type);
  w("owner_id", e.owner_id);
}
void fields(W& w, const CustomObjectUpdated& e) {
  w("object_id", e.object_id);
  w("type_handle", e.type_handle);
  w("fields_changed", e.fields_changed);
}
void fields(W& w, const CustomObjectDeleted& e) {
  w("object_id", e.object_id);
  w("type_handle", e.type_handle);
}
void fields(W& w, const ReturnRequested& e) {
  w("return_id", e.return_id);
  w("order_id", e.order_id);
  w("customer_id", e.customer_id);
  w("reason", e.reason);
  w("item_count", e.item_count);
}
void fields(W& w, const ReturnStatusChanged& e) {
  w("return_id", e.return_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
void fields(W& w, const ReturnApproved& e) {
  w("return_id", e.return_id);
  w("order_id", e.order_id);
}
void fields(W& w, const ReturnRejected& e) {
  w("return_id", e.return_id);
  w("order_id", e.order_id);
  w("reason", e.reason);
}
void fields(W& w, const ReturnCompleted& e) {
  w("return_id", e.return_id);
  w("order_id", e.order_id);
  w("refund_amount", e.refund_amount);
}
void fields(W& w, const RefundIssued& e) {
  w("return_id", e.return_id);
  w("order_id", e.order_id);
  w("amount", e.amount);
  w("method", e.method);
}
void fields(W& w, const CartCreated& e) {
  w("cart_id", e.cart_id);
  w("customer_id", e.customer_id);
}
void fields(W& w, const CartItemAdded& e) {
  w("cart_id", e.cart_id);
  w("product_id", e.product_id);
  w("sku", e.sku);
  w("quantity", e.quantity);
}
void fields(W& w, const CartStatusChanged& e) {
  w("cart_id", e.cart_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
void fields(W& w, const CartCheckoutCompleted& e) {
  w("cart_id", e.cart_id);
  w("order_id", e.order_id);
  w("total_amount", e.total_amount);
}
void fields(W& w, const PaymentCreated& e) {
  w("payment_id", e.payment_id);
  w("order_id", e.order_id);
  w("amount", e.amount);
  w("currency", e.currency);
}
void fields(W& w, const PaymentStatusChanged& e) {
  w("payment_id", e.payment_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
void fields(W& w, const PaymentCompleted& e) {
  w("payment_id", e.payment_id);
  w("order_id", e.order_id);
  w("amount", e.amount);
}
void fields(W& w, const ShipmentCreated& e) {
  w("shipment_id", e.shipment_id);
  w("order_id", e.order_id);
  w("carrier", e.carrier);
  w("tracking_number", e.tracking_number);
}
void fields(W& w, const ShipmentDelivered& e) {
  w("shipment_id", e.shipment_id);
  w("order_id", e.order_id);
}
void fields(W& w, const InvoiceCreated& e) {
  w("invoice_id", e.invoice_id);
  w("customer_id", e.customer_id);
  w("total_amount", e.total_amount);
  w("currency", e.currency);
}
void fields(W& w, const InvoiceStatusChanged& e) {
  w("invoice_id", e.invoice_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
void fields(W& w, const SubscriptionCreated& e) {
  w("subscription_id", e.subscription_id);
  w("customer_id", e.customer_id);
  w("plan_name", e.plan_name);
  w("price", e.price);
}
void fields(W& w, const SubscriptionStatusChanged& e) {
  w("subscription_id", e.subscription_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
void fields(W& w, const SubscriptionRenewed& e) {
  w("subscription_id", e.subscription_id);
  w("billing_amount", e.billing_amount);
}
void fields(W& w, const SubscriptionCancelled& e) {
  w("subscription_id", e.subscription_id);
  w("reason", e.reason);
}
void fields(W& w, const GiftCardCreated& e) {
  w("gift_card_id", e.gift_card_id);
  w("initial_balance", e.initial_balance);
  w("currency", e.currency);
}
void fields(W& w, const GiftCardRedeemed& e) {
  w("gift_card_id", e.gift_card_id);
  w("amount", e.amount);
  w("order_id", e.order_id);
}
void fields(W& w, const StoreCreditIssued& e) {
  w("store_credit_id", e.store_credit_id);
  w("customer_id", e.customer_id);
  w("amount", e.amount);
  w("reason", e.reason);
}
void fields(W& w, const StoreCreditApplied& e) {
  w("store_credit_id", e.store_credit_id);
  w("order_id", e.order_id);
  w("amount", e.amount);
}
void fields(W& w, const LoyaltyPointsEarned& e) {
  w("program_id", e.program_id);
  w("customer_id", e.customer_id);
  w("points", e.points);
  w("source", e.source);
}
void fields(W& w, const LoyaltyPointsRedeemed& e) {
  w("program_id", e.program_id);
  w("customer_id", e.customer_id);
  w("points", e.points);
}
void fields(W& w, const X402IntentCreated& e) {
  w("intent_id", e.intent_id);
  w("cart_id", e.cart_id);
  w("payer_address", e.payer_address);
  w("payee_address", e.payee_address);
  w("amount", e.amount);
  w("asset", e.asset);
  w("network", e.network);
}
void fields(W& w, const X402IntentSigned& e) {
  w("intent_id", e.intent_id);
  w("signing_hash", e.signing_hash);
  w("payer_public_key", e.payer_public_key);
}
void fields(W& w, const X402IntentSequenced& e) {
  w("intent_id", e.intent_id);
  w("sequence_number", e.sequence_number);
  w("batch_id", e.batch_id);
}
void fields(W& w, const X402IntentSettled& e) {
  w("intent_id", e.intent_id);
  w("tx_hash", e.tx_hash);
  w("block_number", e.block_number);
}
void fields(W& w, const X402IntentFailed& e) {
  w("intent_id", e.intent_id);
  w("reason", e.reason);
}
void fields(W& w, const X402IntentExpired& e) { w("intent_id", e.intent_id); }
void fields(W& w, const AgentCardCreated& e) {
  w("agent_id", e.agent_id);
  w("name", e.name);
  w("wallet_address", e.wallet_address);
  w("trust_level", e.trust_level);
}
void fields(W& w, const AgentCardVerified& e) {
  w("agent_id", e.agent_id);
  w("trust_level", e.trust_level);
  w("verification_method", e.verification_method);
}
void fields(W& w, const AgentCardSuspended& e) {
  w("agent_id", e.agent_id);
  w("reason", e.reason);
}
void fields(W& w, const AgentCardReactivated& e) { w("agent_id", e.agent_id); }
void fields(W& w, const A2AQuoteRequested& e) {
  w("quote_id", e.quote_id);
  w("buyer_agent_id", e.buyer_agent_id);
  w("seller_agent_id", e.seller_agent_id);
  w("total", e.total);
  w("item_count", e.item_count);
}
void fields(W& w, const A2AQuoteAccepted& e) {
  w("quote_id", e.quote_id);
  w("buyer_agent_id", e.buyer_agent_id);
  w("seller_agent_id", e.seller_agent_id);
}
void fields(W& w, const A2AQuoteRejected& e) {
  w("quote_id", e.quote_id);
  w("buyer_agent_id", e.buyer_agent_id);
  w("reason", e.reason);
}
void fields(W& w, const A2APurchaseInitiated& e) {
  w("purchase_id", e.purchase_id);
  w("quote_id", e.quote_id);
  w("buyer_agent_id", e.buyer_agent_id);
  w("seller_agent_id", e.seller_agent_id);
  w("payment_intent_id", e.payment_intent_id);
  w("total", e.total);
}
void fields(W& w, const A2APurchasePaid& e) {
  w("purchase_id", e.purchase_id);
  w("payment_intent_id", e.payment_intent_id);
  w("tx_hash", e.tx_hash);
}
void fields(W& w, const A2ADeliveryConfirmed& e) {
  w("purchase_id", e.purchase_id);
  w("order_id", e.order_id);
  w("buyer_agent_id", e.buyer_agent_id);
  w("seller_agent_id", e.seller_agent_id);
  w("rating", e.rating);
}
void fields(W& w, const FixedAssetPlacedInService& e) {
  w("asset_id", e.asset_id);
  w("asset_number", e.asset_number);
  w("in_service_date", e.in_service_date);
  w("acquisition_cost", e.acquisition_cost);
}
void fields(W& w, const FixedAssetDisposed& e) {
  w("asset_id", e.asset_id);
  w("asset_number", e.asset_number);
  w("disposal_date", e.disposal_date);
  w("proceeds", e.proceeds);
  w("gain_loss", e.gain_loss);
}
void fields(W& w, const FixedAssetWrittenOff& e) {
  w("asset_id", e.asset_id);
  w("asset_number", e.asset_number);
  w("write_off_date", e.write_off_date);
  w("loss", e.loss);
}
void fields(W& w, const DepreciationPosted& e) {
  w("asset_id", e.asset_id);
  w("asset_number", e.asset_number);
  w("periods", e.periods);
  w("amount", e.amount);
  w("accumulated_depreciation", e.accumulated_depreciation);
}
void fields(W& w, const RevenueRecognized& e) {
  w("obligation_id", e.obligation_id);
  w("amount", e.amount);
  w("total_recognized", e.total_recognized);
}
void fields(W& w, const RevenueContractCompleted& e) {
  w("contract_id", e.contract_id);
  w("contract_number", e.contract_number);
  w("transaction_price", e.transaction_price);
  w("currency", e.currency);
}
void fields(W& w, const CycleCountCompleted& e) {
  w("cycle_count_id", e.cycle_count_id);
  w("warehouse_id", e.warehouse_id);
  w("line_count", e.line_count);
  w("variance_line_count", e.variance_line_count);
  w("total_variance", e.total_variance);
}
void fields(W& w, const ThreeWayMatchVarianceDetected& e) {
  w("bill_id", e.bill_id);
  w("purchase_order_id", e.purchase_order_id);
  w("variance_line_count", e.variance_line_count);
  w("tolerance_percent", e.tolerance_percent);
}
void fields(W& w, const FxRevaluationPosted& e) {
  w("as_of_date", e.as_of_date);
  w("base_currency", e.base_currency);
  w("total_unrealized_gain_loss", e.total_unrealized_gain_loss);
  w("journal_entry_id", e.journal_entry_id);
}
void fields(W& w, const MonthEndCloseCompleted& e) {
  w("period_id", e.period_id);
  w("period_name", e.period_name);
  w("depreciation_total", e.depreciation_total);
  w("revenue_recognized_total", e.revenue_recognized_total);
  w("fx_unrealized_gain_loss", e.fx_unrealized_gain_loss);
  w("closing_entry_id", e.closing_entry_id);
}

}  // namespace

std::string_view event_type_name(EventKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kEventKindCount ? kTypeNames[index] : std::string_view{};
}

std::string_view event_json_tag(EventKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kFirstA2A && index < kFirstA2A + kA2ATags.size()) return kA2ATags[index - kFirstA2A];
  return event_type_name(kind);
}

CommerceEvent::CommerceEvent(const CommerceEvent& other) : kind_(other.kind_) {
  other.visit([this](const auto& record) {
    using Record = std::remove_cvref_t<decltype(record)>;
    ::new (static_cast<void*>(storage_)) Record(record);
  });
}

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

CommerceEvent& CommerceEvent::operator=(CommerceEvent&& other) noexcept {
  if (this != &other) {
    this->~CommerceEvent();
    ::new (static_cast<void*>(this)) CommerceEvent(std::move(other));
  }
  return *this;
}

CommerceEvent::~CommerceEvent() {
  visit([](const auto& record) {
    using Record = std::remove_cvref_t<decltype(record)>;
    record.~Record();
  });
}

const Timestamp& CommerceEvent::timestamp() const noexcept {
  return visit([](const auto& record) -> const Timestamp& { return record.timestamp; });
}

bool operator==(const CommerceEvent& a, const CommerceEvent& b) {
  if (a.kind() != b.kind()) return false;
  return a.visit([&b](const auto& record) {
    using Record = std::remove_cvref_t<decltype(record)>;
    return record == *b.get_if<Record>();
  });
}

void serialize_commerce_event(const CommerceEvent& event, std::string& out) {
  out.append("{\"type\":\"");
  out.append(event_json_tag(event.kind()));
  out.push_back('"');
  FieldWriter w(out);
  event.visit([&w](const auto& record) {
    fields(w, record);
    w("timestamp", record.timestamp);
  });
  out.push_back('}');
}

std::string commerce_event_json(const CommerceEvent& event) {
  std::string out;
  out.reserve(256);
  serialize_commerce_event(event, out);
  return out;
}

}  // namespace velmora::events
