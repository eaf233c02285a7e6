// The module's 282 Python classes in their fixed registration order, each with the function
// that gives its description (defined in the class's own api/<domain>.cpp, `Commerce` in
// commerce.cpp). Not the classes themselves: a domain fills in its own file and never this one.
//
// Order: `Commerce`, `SyncRuntime` and its eleven result classes, then each domain's API class
// before its data and input classes, except the five groups whose API class follows them
// (`UnitsOfMeasure`, `StockSnapshots`, `PaymentObligations`, `SearchConfigs`, `Erc8004`).
#pragma once

#include "frame/class.hpp"

// X(ClassName, snake_name): the class `ClassName`, described by `snake_name_class()`.
#define VELMORA_PY_CLASSES(X) \
    /* the module's entry class */ \
    X(Commerce, commerce) \
    /* sync runtime and its eleven result classes */ \
    X(SyncRuntime, sync_runtime) \
    X(SyncEvent, sync_event) \
    X(SyncStatus, sync_status) \
    X(SyncRemoteHead, sync_remote_head) \
    X(SyncAcknowledgement, sync_acknowledgement) \
    X(SyncRejection, sync_rejection) \
    X(SyncPushResult, sync_push_result) \
    X(SyncConfirmation, sync_confirmation) \
    X(SyncDeadLetter, sync_dead_letter) \
    X(SyncPullResult, sync_pull_result) \
    X(SyncSnapshot, sync_snapshot) \
    X(SyncFullSyncResult, sync_full_sync_result) \
    /* customers */ \
    X(Customers, customers) \
    X(Customer, customer) \
    /* orders */ \
    X(Orders, orders) \
    X(Order, order) \
    X(OrderItem, order_item) \
    X(CreateOrderItemInput, create_order_item_input) \
    /* products */ \
    X(Products, products) \
    X(Product, product) \
    X(ProductVariant, product_variant) \
    X(CreateProductVariantInput, create_product_variant_input) \
    /* custom objects */ \
    X(CustomObjectsApi, custom_objects_api) \
    X(CustomObjectType, custom_object_type) \
    X(CustomFieldDefinition, custom_field_definition) \
    X(CustomFieldDefinitionInput, custom_field_definition_input) \
    X(CustomObject, custom_object) \
    /* inventory */ \
    X(Inventory, inventory) \
    X(InventoryItem, inventory_item) \
    X(StockLevel, stock_level) \
    X(Reservation, reservation) \
    /* returns */ \
    X(Returns, returns) \
    X(Return, return) \
    X(CreateReturnItemInput, create_return_item_input) \
    /* gift cards */ \
    X(GiftCards, gift_cards) \
    X(GiftCard, gift_card) \
    X(GiftCardTransaction, gift_card_transaction) \
    /* store credit */ \
    X(StoreCredits, store_credits) \
    X(StoreCredit, store_credit) \
    X(StoreCreditTransaction, store_credit_transaction) \
    /* reviews */ \
    X(Reviews, reviews) \
    X(Review, review) \
    X(ReviewSummary, review_summary) \
    /* wishlists */ \
    X(Wishlists, wishlists) \
    X(Wishlist, wishlist) \
    X(WishlistItem, wishlist_item) \
    /* segments */ \
    X(Segments, segments) \
    X(Segment, segment) \
    X(SegmentRule, segment_rule) \
    X(SegmentRuleInput, segment_rule_input) \
    X(SegmentMembership, segment_membership) \
    /* loyalty */ \
    X(Loyalty, loyalty) \
    X(LoyaltyProgram, loyalty_program) \
    X(LoyaltyTier, loyalty_tier) \
    X(LoyaltyTierInput, loyalty_tier_input) \
    X(LoyaltyAccount, loyalty_account) \
    X(LoyaltyTransaction, loyalty_transaction) \
    X(Reward, reward) \
    /* payments */ \
    X(Payments, payments) \
    X(Payment, payment) \
    X(Refund, refund) \
    /* shipments */ \
    X(Shipments, shipments) \
    X(Shipment, shipment) \
    /* warranties */ \
    X(Warranties, warranties) \
    X(Warranty, warranty) \
    X(WarrantyClaim, warranty_claim) \
    /* purchasing */ \
    X(PurchaseOrders, purchase_orders) \
    X(Supplier, supplier) \
    X(PurchaseOrder, purchase_order) \
    /* invoices */ \
    X(Invoices, invoices) \
    X(Invoice, invoice) \
    /* bills of materials */ \
    X(BomApi, bom_api) \
    X(Bom, bom) \
    X(BomComponent, bom_component) \
    /* work orders */ \
    X(WorkOrders, work_orders) \
    X(WorkOrder, work_order) \
    /* carts and checkout */ \
    X(Carts, carts) \
    X(Cart, cart) \
    X(CartItem, cart_item) \
    X(CartAddress, cart_address) \
    X(AddCartItemInput, add_cart_item_input) \
    X(ShippingRate, shipping_rate) \
    X(CheckoutResult, checkout_result) \
    /* analytics */ \
    X(Analytics, analytics) \
    X(SalesSummary, sales_summary) \
    X(RevenueByPeriod, revenue_by_period) \
    X(TopProduct, top_product) \
    X(ProductPerformance, product_performance) \
    X(CustomerMetrics, customer_metrics) \
    X(TopCustomer, top_customer) \
    X(InventoryHealth, inventory_health) \
    X(LowStockItem, low_stock_item) \
    X(InventoryMovement, inventory_movement) \
    X(OrderStatusBreakdown, order_status_breakdown) \
    X(FulfillmentMetrics, fulfillment_metrics) \
    X(ReturnMetrics, return_metrics) \
    X(DemandForecast, demand_forecast) \
    X(RevenueForecast, revenue_forecast) \
    /* currency */ \
    X(CurrencyOperations, currency_operations) \
    X(ExchangeRate, exchange_rate) \
    X(ConversionResult, conversion_result) \
    X(StoreCurrencySettings, store_currency_settings) \
    X(SetExchangeRateInput, set_exchange_rate_input) \
    /* subscriptions */ \
    X(Subscriptions, subscriptions) \
    X(SubscriptionPlan, subscription_plan) \
    X(Subscription, subscription) \
    X(BillingCycle, billing_cycle) \
    X(SubscriptionEvent, subscription_event) \
    /* promotions */ \
    X(PromotionsApi, promotions_api) \
    X(Promotion, promotion) \
    X(Coupon, coupon) \
    X(ApplyPromotionsResult, apply_promotions_result) \
    X(AppliedPromotion, applied_promotion) \
    X(PromotionUsage, promotion_usage) \
    /* tax */ \
    X(TaxApi, tax_api) \
    X(TaxJurisdiction, tax_jurisdiction) \
    X(TaxRate, tax_rate) \
    X(TaxExemption, tax_exemption) \
    X(TaxSettings, tax_settings) \
    X(TaxCalculationResult, tax_calculation_result) \
    X(UsStateTaxInfo, us_state_tax_info) \
    X(EuVatInfo, eu_vat_info) \
    X(CanadianTaxInfo, canadian_tax_info) \
    /* quality */ \
    X(QualityApi, quality_api) \
    X(Inspection, inspection) \
    X(NonConformance, non_conformance) \
    X(QualityHold, quality_hold) \
    /* lots */ \
    X(LotsApi, lots_api) \
    X(Lot, lot) \
    /* serial numbers */ \
    X(SerialsApi, serials_api) \
    X(SerialNumber, serial_number) \
    /* warehouses */ \
    X(WarehouseApi, warehouse_api) \
    X(Warehouse, warehouse) \
    X(WarehouseLocation, warehouse_location) \
    /* receiving */ \
    X(ReceivingApi, receiving_api) \
    X(Receipt, receipt) \
    X(ReceiptLine, receipt_line) \
    /* fulfillment */ \
    X(FulfillmentApi, fulfillment_api) \
    X(Wave, wave) \
    X(PickTask, pick_task) \
    /* accounts payable */ \
    X(AccountsPayableApi, accounts_payable_api) \
    X(Bill, bill) \
    X(ApAgingSummary, ap_aging_summary) \
    /* accounts receivable */ \
    X(AccountsReceivableApi, accounts_receivable_api) \
    X(ArAgingSummary, ar_aging_summary) \
    X(CreditMemo, credit_memo) \
    /* cost accounting */ \
    X(CostAccountingApi, cost_accounting_api) \
    X(ItemCost, item_cost) \
    X(InventoryValuation, inventory_valuation) \
    /* customer credit */ \
    X(CreditApi, credit_api) \
    X(CreditAccount, credit_account) \
    X(CreditCheckResult, credit_check_result) \
    /* backorders */ \
    X(BackorderApi, backorder_api) \
    X(Backorder, backorder) \
    X(BackorderSummary, backorder_summary) \
    /* general ledger */ \
    X(GeneralLedgerApi, general_ledger_api) \
    X(GlAccount, gl_account) \
    X(JournalEntry, journal_entry) \
    X(TrialBalance, trial_balance) \
    X(GlPeriod, gl_period) \
    X(RevaluationLine, revaluation_line) \
    X(RevaluationResult, revaluation_result) \
    X(CloseMonthStep, close_month_step) \
    X(CloseMonthReport, close_month_report) \
    X(ThreeWayMatchLine, three_way_match_line) \
    X(ThreeWayMatchResult, three_way_match_result) \
    /* fixed assets */ \
    X(FixedAssets, fixed_assets) \
    X(FixedAsset, fixed_asset) \
    X(AssetDisposal, asset_disposal) \
    X(DepreciationEntry, depreciation_entry) \
    X(DepreciationSchedule, depreciation_schedule) \
    /* revenue recognition */ \
    X(RevenueRecognition, revenue_recognition) \
    X(RevenueContract, revenue_contract) \
    X(PerformanceObligation, performance_obligation) \
    X(PerformanceObligationInput, performance_obligation_input) \
    X(RevenueScheduleEntry, revenue_schedule_entry) \
    X(RevenueSchedule, revenue_schedule) \
    /* cycle counts */ \
    X(CycleCounts, cycle_counts) \
    X(CycleCount, cycle_count) \
    X(CycleCountLine, cycle_count_line) \
    X(CycleCountLineInput, cycle_count_line_input) \
    X(RecordCycleCountLineInput, record_cycle_count_line_input) \
    /* prepayments */ \
    X(Prepayments, prepayments) \
    X(Prepayment, prepayment) \
    X(PrepaymentApplication, prepayment_application) \
    /* vendor credits */ \
    X(VendorCredits, vendor_credits) \
    X(VendorCredit, vendor_credit) \
    X(VendorCreditApplication, vendor_credit_application) \
    /* price schedules */ \
    X(PriceSchedules, price_schedules) \
    X(PriceSchedule, price_schedule) \
    X(PriceScheduleEntry, price_schedule_entry) \
    /* price levels */ \
    X(PriceLevels, price_levels) \
    X(PriceLevel, price_level) \
    X(PriceLevelEntry, price_level_entry) \
    /* transfer orders */ \
    X(TransferOrders, transfer_orders) \
    X(TransferOrder, transfer_order) \
    X(TransferOrderItem, transfer_order_item) \
    X(TransferOrderItemInput, transfer_order_item_input) \
    /* production batches */ \
    X(ProductionBatches, production_batches) \
    X(ProductionBatch, production_batch) \
    /* supplier SKUs */ \
    X(SupplierSkus, supplier_skus) \
    X(SupplierSku, supplier_sku) \
    X(SupplierSkuBulkItemInput, supplier_sku_bulk_item_input) \
    /* inbound shipments */ \
    X(InboundShipments, inbound_shipments) \
    X(InboundShipment, inbound_shipment) \
    X(InboundShipmentItem, inbound_shipment_item) \
    X(InboundShipmentItemInput, inbound_shipment_item_input) \
    /* vector search */ \
    X(VectorSearch, vector_search) \
    X(ProductSearchResult, product_search_result) \
    X(CustomerSearchResult, customer_search_result) \
    X(EmbeddingStats, embedding_stats) \
    /* activity log */ \
    X(ActivityLogs, activity_logs) \
    X(ActivityLogEntry, activity_log_entry) \
    /* channels */ \
    X(Channels, channels) \
    X(Channel, channel) \
    X(ChannelProductMapping, channel_product_mapping) \
    X(ChannelProductSyncItem, channel_product_sync_item) \
    /* companies */ \
    X(Companies, companies) \
    X(Company, company) \
    X(CompanyShippingAddress, company_shipping_address) \
    X(CompanyPriceOverride, company_price_override) \
    X(Contact, contact) \
    /* units of measure, API class last */ \
    X(UnitClass, unit_class) \
    X(UnitOfMeasure, unit_of_measure) \
    X(UnitConversionRule, unit_conversion_rule) \
    X(UnitsOfMeasure, units_of_measure) \
    /* shipping zones */ \
    X(ShippingZones, shipping_zones) \
    X(ShippingZone, shipping_zone) \
    X(ShippingCondition, shipping_condition) \
    X(ZoneShippingMethod, zone_shipping_method) \
    X(ZoneShippingRate, zone_shipping_rate) \
    /* stock snapshots, API class last */ \
    X(CaptureStockLineInput, capture_stock_line_input) \
    X(StockSnapshotLine, stock_snapshot_line) \
    X(StockSnapshot, stock_snapshot) \
    X(StockSnapshots, stock_snapshots) \
    /* print stations */ \
    X(PrintStations, print_stations) \
    X(PrintStation, print_station) \
    X(PairStationResult, pair_station_result) \
    X(PrintJob, print_job) \
    /* integration mappings */ \
    X(IntegrationMappings, integration_mappings) \
    X(IntegrationMapping, integration_mapping) \
    X(CreateIntegrationMappingInput, create_integration_mapping_input) \
    /* integration field mappings */ \
    X(IntegrationFieldMappings, integration_field_mappings) \
    X(IntegrationFieldMapping, integration_field_mapping) \
    X(NewIntegrationFieldMapping, new_integration_field_mapping) \
    /* payment obligations, API class last */ \
    X(PaymentObligation, payment_obligation) \
    X(PaymentObligationDashboard, payment_obligation_dashboard) \
    X(PaymentObligations, payment_obligations) \
    /* order intake */ \
    X(Purgatory, purgatory) \
    X(PurgatoryOrder, purgatory_order) \
    X(PurgatoryLineItem, purgatory_line_item) \
    X(IngestLineItemInput, ingest_line_item_input) \
    /* topology snapshots */ \
    X(TopologySnapshots, topology_snapshots) \
    X(TopologySnapshot, topology_snapshot) \
    /* vendor returns */ \
    X(VendorReturns, vendor_returns) \
    X(VendorReturn, vendor_return) \
    X(VendorReturnItem, vendor_return_item) \
    X(VendorReturnItemInput, vendor_return_item_input) \
    /* fraud screening */ \
    X(Fraud, fraud) \
    X(FraudSignalInput, fraud_signal_input) \
    X(FraudSignal, fraud_signal) \
    X(FraudAssessment, fraud_assessment) \
    X(FraudRule, fraud_rule) \
    /* search configuration, API class last */ \
    X(SearchFieldInput, search_field_input) \
    X(FacetConfigInput, facet_config_input) \
    X(SynonymGroupInput, synonym_group_input) \
    X(BoostRuleInput, boost_rule_input) \
    X(SearchField, search_field) \
    X(FacetConfig, facet_config) \
    X(SynonymGroup, synonym_group) \
    X(BoostRule, boost_rule) \
    X(SearchConfig, search_config) \
    X(SearchConfigs, search_configs) \
    /* agent registry, API class last */ \
    X(AgentIdentity, agent_identity) \
    X(AgentFeedback, agent_feedback) \
    X(FeedbackSummary, feedback_summary) \
    X(AgentValidationRequest, agent_validation_request) \
    X(AgentValidationResponse, agent_validation_response) \
    X(AgentValidationStatus, agent_validation_status) \
    X(ValidationSummary, validation_summary) \
    X(Erc8004, erc8004) \

namespace velmora::py::api {

// Turns one list entry into the prototype of its description function. The `##` pastes the second
// argument onto `_class`, so `X(GiftCard, gift_card)` becomes `const ClassDef&
// gift_card_class();`. Pasting is also what lets `X(Return, return)` work: the keyword is joined
// into the plain identifier `return_class` before the compiler proper sees it. `Name` goes unused
// here but must stay, because each entry passes two arguments. The semicolon belongs to the macro,
// since the list puts nothing between its entries.
#define VELMORA_PY_DECLARE_CLASS(Name, snake) const ClassDef& snake##_class();
// Expands the whole list into prototypes inside `velmora::py::api`, so a domain's definition must
// sit in that same namespace and spell the snake name exactly. A new entry only declares its
// function: without a matching definition, any code that uses it compiles but fails to link. The
// definitions, such as `companies_class()`, return a reference to a function-local static, so a
// description is built on the first call and later calls get the same object. Only the helper
// macro is undefined afterwards; `VELMORA_PY_CLASSES` stays available to files that include this
// header, to be expanded with another `X`.
VELMORA_PY_CLASSES(VELMORA_PY_DECLARE_CLASS)
#undef VELMORA_PY_DECLARE_CLASS

}  // namespace velmora::py::api
