// The field lists of the 81 event records: each record's fields before `timestamp`, with their
// JSON member names, in declared order. One list serves the writer (over a const record) and the
// reader (over a record being filled), so the two can never disagree on a name or an order. Not
// the writing or reading of values themselves.
#pragma once

#include <concepts>
#include <type_traits>

#include "events/commerce_event.hpp"

namespace velmora::events::detail {

// `R` is the record `T`, const or not.
template <class R, class T>
concept RecordRef = std::same_as<std::remove_const_t<R>, T>;

// The constraint alone selects the overload: the signatures are otherwise alike, and RecordRef
// accepts just the named record, const or not. The decoder passes a const record when it collects
// names and a mutable one when it fills fields, and R& binds to both. A record with no list here
// fails to compile in for_each_field instead of silently losing its fields.
template <class V, RecordRef<OrderCreated> R>
void fields(V& w, R& e) {
  // The position of a call is the field's index: order_id 0, customer_id 1, total_amount 2,
  // item_count 3, then timestamp 4. NameCollector records that order, and FieldFiller counts the
  // calls again to find the index read_struct hands it. Calls must stay unconditional, since a
  // skipped one would shift the later indexes between the two passes.
  w("order_id", e.order_id);
  w("customer_id", e.customer_id);
  w("total_amount", e.total_amount);
  // The name itself has an effect: is_count_field compares it, so an unsigned 64-bit member is
  // described as "usize" in errors instead of "u64".
  w("item_count", e.item_count);
}
template <class V, RecordRef<OrderStatusChanged> R>
void fields(V& w, R& e) {
  w("order_id", e.order_id);
  // In the array form only position tells the two statuses apart. If both members share a type,
  // swapping these calls would make existing arrays decode with from and to exchanged and no
  // error, while the object form, matched by name, would still read correctly.
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
template <class V, RecordRef<OrderPaymentStatusChanged> R>
void fields(V& w, R& e) {
  w("order_id", e.order_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
template <class V, RecordRef<OrderFulfillmentStatusChanged> R>
void fields(V& w, R& e) {
  w("order_id", e.order_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
template <class V, RecordRef<OrderCancelled> R>
void fields(V& w, R& e) {
  w("order_id", e.order_id);
  // The list gives no type. The visitor deduces it from the member, and the decoder picks its read
  // overload by that, so changing the member's type in the record changes the accepted JSON with
  // no edit here.
  w("reason", e.reason);
}
template <class V, RecordRef<OrderItemAdded> R>
void fields(V& w, R& e) {
  w("order_id", e.order_id);
  w("item_id", e.item_id);
  w("sku", e.sku);
  // An integer member is held to its own width: the decoder passes the numeric_limits of the
  // deduced type to the conversion, so narrowing the member in the record also narrows the range
  // that can be read back.
  w("quantity", e.quantity);
}
template <class V, RecordRef<OrderItemRemoved> R>
void fields(V& w, R& e) {
  w("order_id", e.order_id);
  w("item_id", e.item_id);
}
template <class V, RecordRef<InventoryItemCreated> R>
void fields(V& w, R& e) {
  w("item_id", e.item_id);
  w("sku", e.sku);
  w("name", e.name);
}
template <class V, RecordRef<InventoryAdjusted> R>
void fields(V& w, R& e) {
  w("item_id", e.item_id);
  w("sku", e.sku);
  w("location_id", e.location_id);
  w("quantity_change", e.quantity_change);
  w("new_quantity", e.new_quantity);
  w("reason", e.reason);
}
template <class V, RecordRef<InventoryReserved> R>
void fields(V& w, R& e) {
  w("reservation_id", e.reservation_id);
  w("sku", e.sku);
  w("quantity", e.quantity);
  w("reference_type", e.reference_type);
  w("reference_id", e.reference_id);
}
template <class V, RecordRef<InventoryReservationReleased> R>
void fields(V& w, R& e) {
  w("reservation_id", e.reservation_id);
  w("sku", e.sku);
  w("quantity", e.quantity);
}
template <class V, RecordRef<InventoryReservationConfirmed> R>
void fields(V& w, R& e) {
  w("reservation_id", e.reservation_id);
  w("sku", e.sku);
  w("quantity", e.quantity);
}
template <class V, RecordRef<LowStockAlert> R>
void fields(V& w, R& e) {
  w("sku", e.sku);
  w("location_id", e.location_id);
  w("current_quantity", e.current_quantity);
  w("reorder_point", e.reorder_point);
}
template <class V, RecordRef<CustomerCreated> R>
void fields(V& w, R& e) {
  w("customer_id", e.customer_id);
  w("email", e.email);
}
template <class V, RecordRef<CustomerUpdated> R>
void fields(V& w, R& e) {
  w("customer_id", e.customer_id);
  // If the member is a vector of strings, the decoder fills a separate list and moves it into the
  // record once every element has been read, so one bad element fails the event and leaves no
  // half-filled list.
  w("fields_changed", e.fields_changed);
}
template <class V, RecordRef<CustomerStatusChanged> R>
void fields(V& w, R& e) {
  w("customer_id", e.customer_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
template <class V, RecordRef<CustomerAddressAdded> R>
void fields(V& w, R& e) {
  w("customer_id", e.customer_id);
  w("address_id", e.address_id);
}
template <class V, RecordRef<ProductCreated> R>
void fields(V& w, R& e) {
  w("product_id", e.product_id);
  w("name", e.name);
  w("slug", e.slug);
}
template <class V, RecordRef<ProductUpdated> R>
void fields(V& w, R& e) {
  w("product_id", e.product_id);
  w("fields_changed", e.fields_changed);
}
template <class V, RecordRef<ProductStatusChanged> R>
void fields(V& w, R& e) {
  w("product_id", e.product_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
template <class V, RecordRef<ProductVariantAdded> R>
void fields(V& w, R& e) {
  w("product_id", e.product_id);
  w("variant_id", e.variant_id);
  w("sku", e.sku);
}
template <class V, RecordRef<ProductVariantUpdated> R>
void fields(V& w, R& e) {
  w("variant_id", e.variant_id);
  w("sku", e.sku);
}
template <class V, RecordRef<CustomObjectTypeCreated> R>
void fields(V& w, R& e) {
  // No field in these lists may be named plain "type": in the object form read_tagged takes the
  // member of exactly that name as the event's tag, so it would never reach the record. "type_id"
  // is unaffected because the whole name is compared.
  w("type_id", e.type_id);
  w("handle", e.handle);
}
template <class V, RecordRef<CustomObjectTypeUpdated> R>
void fields(V& w, R& e) {
  w("type_id", e.type_id);
  w("handle", e.handle);
  w("fields_changed", e.fields_changed);
}
template <class V, RecordRef<CustomObjectTypeDeleted> R>
void fields(V& w, R& e) {
  w("type_id", e.type_id);
  w("handle", e.handle);
}
template <class V, RecordRef<CustomObjectCreated> R>
void fields(V& w, R& e) {
  w("object_id", e.object_id);
  w("type_handle", e.type_handle);
  w("owner_type", e.owner_type);
  w("owner_id", e.owner_id);
}
template <class V, RecordRef<CustomObjectUpdated> R>
void fields(V& w, R& e) {
  w("object_id", e.object_id);
  w("type_handle", e.type_handle);
  w("fields_changed", e.fields_changed);
}
template <class V, RecordRef<CustomObjectDeleted> R>
void fields(V& w, R& e) {
  w("object_id", e.object_id);
  w("type_handle", e.type_handle);
}
template <class V, RecordRef<ReturnRequested> R>
void fields(V& w, R& e) {
  w("return_id", e.return_id);
  w("order_id", e.order_id);
  w("customer_id", e.customer_id);
  w("reason", e.reason);
  w("item_count", e.item_count);
}
template <class V, RecordRef<ReturnStatusChanged> R>
void fields(V& w, R& e) {
  w("return_id", e.return_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
template <class V, RecordRef<ReturnApproved> R>
void fields(V& w, R& e) {
  w("return_id", e.return_id);
  w("order_id", e.order_id);
}
template <class V, RecordRef<ReturnRejected> R>
void fields(V& w, R& e) {
  w("return_id", e.return_id);
  w("order_id", e.order_id);
  w("reason", e.reason);
}
template <class V, RecordRef<ReturnCompleted> R>
void fields(V& w, R& e) {
  w("return_id", e.return_id);
  w("order_id", e.order_id);
  w("refund_amount", e.refund_amount);
}
template <class V, RecordRef<RefundIssued> R>
void fields(V& w, R& e) {
  w("return_id", e.return_id);
  w("order_id", e.order_id);
  w("amount", e.amount);
  w("method", e.method);
}
template <class V, RecordRef<CartCreated> R>
void fields(V& w, R& e) {
  w("cart_id", e.cart_id);
  // Nothing here says whether a field may be absent; that follows from the member's type.
  // NameCollector marks a std::optional as not required, and the decoder reads null into one as
  // empty. Any other type is required.
  w("customer_id", e.customer_id);
}
template <class V, RecordRef<CartItemAdded> R>
void fields(V& w, R& e) {
  w("cart_id", e.cart_id);
  w("product_id", e.product_id);
  w("sku", e.sku);
  w("quantity", e.quantity);
}
template <class V, RecordRef<CartStatusChanged> R>
void fields(V& w, R& e) {
  w("cart_id", e.cart_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
template <class V, RecordRef<CartCheckoutCompleted> R>
void fields(V& w, R& e) {
  w("cart_id", e.cart_id);
  w("order_id", e.order_id);
  w("total_amount", e.total_amount);
}
template <class V, RecordRef<PaymentCreated> R>
void fields(V& w, R& e) {
  w("payment_id", e.payment_id);
  w("order_id", e.order_id);
  w("amount", e.amount);
  // When a currency code keeps the record from being default-constructed, blank_record gives a
  // placeholder to a member spelled currency or base_currency. A code under a third member name
  // would leave it with no branch that compiles. Reading this field replaces the placeholder.
  w("currency", e.currency);
}
template <class V, RecordRef<PaymentStatusChanged> R>
void fields(V& w, R& e) {
  w("payment_id", e.payment_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
template <class V, RecordRef<PaymentCompleted> R>
void fields(V& w, R& e) {
  w("payment_id", e.payment_id);
  w("order_id", e.order_id);
  w("amount", e.amount);
}
template <class V, RecordRef<ShipmentCreated> R>
void fields(V& w, R& e) {
  w("shipment_id", e.shipment_id);
  w("order_id", e.order_id);
  w("carrier", e.carrier);
  w("tracking_number", e.tracking_number);
}
template <class V, RecordRef<ShipmentDelivered> R>
void fields(V& w, R& e) {
  w("shipment_id", e.shipment_id);
  w("order_id", e.order_id);
}
template <class V, RecordRef<InvoiceCreated> R>
void fields(V& w, R& e) {
  w("invoice_id", e.invoice_id);
  w("customer_id", e.customer_id);
  w("total_amount", e.total_amount);
  w("currency", e.currency);
}
template <class V, RecordRef<InvoiceStatusChanged> R>
void fields(V& w, R& e) {
  w("invoice_id", e.invoice_id);
  // As an InvoiceStatus, "paid" matches position 4 of the invoice texts and becomes
  // InvoiceStatus::Paid; as a PaymentStatus the same text is position 2.
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
template <class V, RecordRef<SubscriptionCreated> R>
void fields(V& w, R& e) {
  w("subscription_id", e.subscription_id);
  w("customer_id", e.customer_id);
  w("plan_name", e.plan_name);
  w("price", e.price);
}
template <class V, RecordRef<SubscriptionStatusChanged> R>
void fields(V& w, R& e) {
  w("subscription_id", e.subscription_id);
  w("from_status", e.from_status);
  w("to_status", e.to_status);
}
template <class V, RecordRef<SubscriptionRenewed> R>
void fields(V& w, R& e) {
  w("subscription_id", e.subscription_id);
  // The array form here has four elements: the tag, subscription_id, billing_amount and timestamp.
  // One more field in this list would make it five, so existing arrays would no longer fit, and
  // existing objects would fail as well unless the new member were a std::optional.
  w("billing_amount", e.billing_amount);
}
template <class V, RecordRef<SubscriptionCancelled> R>
void fields(V& w, R& e) {
  w("subscription_id", e.subscription_id);
  w("reason", e.reason);
}
template <class V, RecordRef<GiftCardCreated> R>
void fields(V& w, R& e) {
  w("gift_card_id", e.gift_card_id);
  w("initial_balance", e.initial_balance);
  w("currency", e.currency);
}
template <class V, RecordRef<GiftCardRedeemed> R>
void fields(V& w, R& e) {
  w("gift_card_id", e.gift_card_id);
  w("amount", e.amount);
  w("order_id", e.order_id);
}
template <class V, RecordRef<StoreCreditIssued> R>
void fields(V& w, R& e) {
  w("store_credit_id", e.store_credit_id);
  w("customer_id", e.customer_id);
  w("amount", e.amount);
  w("reason", e.reason);
}
template <class V, RecordRef<StoreCreditApplied> R>
void fields(V& w, R& e) {
  w("store_credit_id", e.store_credit_id);
  w("order_id", e.order_id);
  w("amount", e.amount);
}
template <class V, RecordRef<LoyaltyPointsEarned> R>
void fields(V& w, R& e) {
  w("program_id", e.program_id);
  w("customer_id", e.customer_id);
  w("points", e.points);
  w("source", e.source);
}
template <class V, RecordRef<LoyaltyPointsRedeemed> R>
void fields(V& w, R& e) {
  w("program_id", e.program_id);
  w("customer_id", e.customer_id);
  w("points", e.points);
}
template <class V, RecordRef<X402IntentCreated> R>
void fields(V& w, R& e) {
  w("intent_id", e.intent_id);
  w("cart_id", e.cart_id);
  // Payer comes before payee, and in the array form nothing but that order separates two addresses
  // of one type.
  w("payer_address", e.payer_address);
  w("payee_address", e.payee_address);
  w("amount", e.amount);
  // An X402Asset is read by its own overload rather than the generic enumeration one, so reading
  // and writing are not exact mirrors: "vl_usd" decodes to X402Asset::Vlusd, whose text from
  // enum_text is "vlusd".
  w("asset", e.asset);
  w("network", e.network);
}
template <class V, RecordRef<X402IntentSigned> R>
void fields(V& w, R& e) {
  w("intent_id", e.intent_id);
  w("signing_hash", e.signing_hash);
  w("payer_public_key", e.payer_public_key);
}
template <class V, RecordRef<X402IntentSequenced> R>
void fields(V& w, R& e) {
  w("intent_id", e.intent_id);
  w("sequence_number", e.sequence_number);
  w("batch_id", e.batch_id);
}
template <class V, RecordRef<X402IntentSettled> R>
void fields(V& w, R& e) {
  w("intent_id", e.intent_id);
  w("tx_hash", e.tx_hash);
  // This name is not one that is_count_field knows, so a std::uint64_t member is called "u64" in
  // errors.
  w("block_number", e.block_number);
}
template <class V, RecordRef<X402IntentFailed> R>
void fields(V& w, R& e) {
  w("intent_id", e.intent_id);
  w("reason", e.reason);
}
// A one-field list still yields two fields, intent_id at 0 and timestamp at 1, because
// for_each_field adds the last one.
template <class V, RecordRef<X402IntentExpired> R>
void fields(V& w, R& e) { w("intent_id", e.intent_id); }
template <class V, RecordRef<AgentCardCreated> R>
void fields(V& w, R& e) {
  w("agent_id", e.agent_id);
  w("name", e.name);
  w("wallet_address", e.wallet_address);
  w("trust_level", e.trust_level);
}
template <class V, RecordRef<AgentCardVerified> R>
void fields(V& w, R& e) {
  w("agent_id", e.agent_id);
  w("trust_level", e.trust_level);
  w("verification_method", e.verification_method);
}
template <class V, RecordRef<AgentCardSuspended> R>
void fields(V& w, R& e) {
  w("agent_id", e.agent_id);
  w("reason", e.reason);
}
template <class V, RecordRef<AgentCardReactivated> R>
void fields(V& w, R& e) { w("agent_id", e.agent_id); }
template <class V, RecordRef<A2AQuoteRequested> R>
void fields(V& w, R& e) {
  w("quote_id", e.quote_id);
  // Buyer precedes seller in all four lists that carry both. Keep that order, since the array form
  // has no names to reveal a swap.
  w("buyer_agent_id", e.buyer_agent_id);
  w("seller_agent_id", e.seller_agent_id);
  w("total", e.total);
  w("item_count", e.item_count);
}
template <class V, RecordRef<A2AQuoteAccepted> R>
void fields(V& w, R& e) {
  w("quote_id", e.quote_id);
  w("buyer_agent_id", e.buyer_agent_id);
  w("seller_agent_id", e.seller_agent_id);
}
template <class V, RecordRef<A2AQuoteRejected> R>
void fields(V& w, R& e) {
  w("quote_id", e.quote_id);
  w("buyer_agent_id", e.buyer_agent_id);
  w("reason", e.reason);
}
template <class V, RecordRef<A2APurchaseInitiated> R>
void fields(V& w, R& e) {
  w("purchase_id", e.purchase_id);
  w("quote_id", e.quote_id);
  w("buyer_agent_id", e.buyer_agent_id);
  w("seller_agent_id", e.seller_agent_id);
  // Filling this field, index 4, still makes seven visitor calls: FieldFiller's counter runs from
  // 0 to 6, the read happens at 4, and the other calls return at once. Each decoded field costs
  // one such full pass over the list.
  w("payment_intent_id", e.payment_intent_id);
  w("total", e.total);
}
template <class V, RecordRef<A2APurchasePaid> R>
void fields(V& w, R& e) {
  w("purchase_id", e.purchase_id);
  w("payment_intent_id", e.payment_intent_id);
  w("tx_hash", e.tx_hash);
}
template <class V, RecordRef<A2ADeliveryConfirmed> R>
void fields(V& w, R& e) {
  w("purchase_id", e.purchase_id);
  w("order_id", e.order_id);
  w("buyer_agent_id", e.buyer_agent_id);
  w("seller_agent_id", e.seller_agent_id);
  w("rating", e.rating);
}
template <class V, RecordRef<FixedAssetPlacedInService> R>
void fields(V& w, R& e) {
  w("asset_id", e.asset_id);
  w("asset_number", e.asset_number);
  // A core::Date member takes only a JSON string, which goes through the date parser; a number is
  // refused as the wrong type.
  w("in_service_date", e.in_service_date);
  // A Decimal member accepts a JSON integer, double or string. Other kinds fail as an invalid
  // type, while a string that does not parse fails as an invalid value.
  w("acquisition_cost", e.acquisition_cost);
}
template <class V, RecordRef<FixedAssetDisposed> R>
void fields(V& w, R& e) {
  w("asset_id", e.asset_id);
  w("asset_number", e.asset_number);
  w("disposal_date", e.disposal_date);
  w("proceeds", e.proceeds);
  w("gain_loss", e.gain_loss);
}
template <class V, RecordRef<FixedAssetWrittenOff> R>
void fields(V& w, R& e) {
  w("asset_id", e.asset_id);
  w("asset_number", e.asset_number);
  w("write_off_date", e.write_off_date);
  w("loss", e.loss);
}
template <class V, RecordRef<DepreciationPosted> R>
void fields(V& w, R& e) {
  w("asset_id", e.asset_id);
  w("asset_number", e.asset_number);
  w("periods", e.periods);
  w("amount", e.amount);
  w("accumulated_depreciation", e.accumulated_depreciation);
}
template <class V, RecordRef<RevenueRecognized> R>
void fields(V& w, R& e) {
  w("obligation_id", e.obligation_id);
  w("amount", e.amount);
  w("total_recognized", e.total_recognized);
}
template <class V, RecordRef<RevenueContractCompleted> R>
void fields(V& w, R& e) {
  w("contract_id", e.contract_id);
  w("contract_number", e.contract_number);
  w("transaction_price", e.transaction_price);
  w("currency", e.currency);
}
template <class V, RecordRef<CycleCountCompleted> R>
void fields(V& w, R& e) {
  w("cycle_count_id", e.cycle_count_id);
  w("warehouse_id", e.warehouse_id);
  // This name and variance_line_count join item_count in is_count_field. The match is on whole
  // names, so total_variance below is not treated as a count.
  w("line_count", e.line_count);
  w("variance_line_count", e.variance_line_count);
  w("total_variance", e.total_variance);
}
template <class V, RecordRef<ThreeWayMatchVarianceDetected> R>
void fields(V& w, R& e) {
  w("bill_id", e.bill_id);
  w("purchase_order_id", e.purchase_order_id);
  w("variance_line_count", e.variance_line_count);
  w("tolerance_percent", e.tolerance_percent);
}
template <class V, RecordRef<FxRevaluationPosted> R>
void fields(V& w, R& e) {
  w("as_of_date", e.as_of_date);
  // This is the one list with this name. For a record that cannot be default-constructed,
  // blank_record tries base_currency before falling back to currency, so renaming the member here
  // and in the record also needs a change there.
  w("base_currency", e.base_currency);
  w("total_unrealized_gain_loss", e.total_unrealized_gain_loss);
  w("journal_entry_id", e.journal_entry_id);
}
template <class V, RecordRef<MonthEndCloseCompleted> R>
void fields(V& w, R& e) {
  w("period_id", e.period_id);
  w("period_name", e.period_name);
  w("depreciation_total", e.depreciation_total);
  w("revenue_recognized_total", e.revenue_recognized_total);
  // The literal is the stored format, while the member beside it is only C++. Renaming the member
  // leaves existing texts readable. Changing the literal makes existing objects skip their old
  // member as unknown and, unless the member is a std::optional, fail for lack of the new one.
  w("fx_unrealized_gain_loss", e.fx_unrealized_gain_loss);
  w("closing_entry_id", e.closing_entry_id);
}

// Every field of the record in declared order, `timestamp` last: `visitor(name, field)` per field.
template <class V, class R>
void for_each_field(V& visitor, R& record) {
  // The lists must stand above this template. For the decoder's visitors, lookup through the
  // argument types reaches velmora::events but not detail, so an overload declared further down
  // would not be found.
  fields(visitor, record);
  // Each record must have a timestamp member, and its index equals the length of the record's own
  // list: 4 for OrderCreated, 1 for AgentCardReactivated. The visitor is taken by reference
  // because FieldFiller keeps its counter and status in itself, and decode_record reads that
  // status after this returns.
  visitor("timestamp", record.timestamp);
}

}  // namespace velmora::events::detail
