// The backend's accessors, one line per slot; not the repositories they build.
#include "db/backend.hpp"

#include "db/repos/all.hpp"

namespace velmora::db {

// Defines the out-of-line members of CommerceBackend: three fixed answers about the backend
// itself, then one factory per domain. Each factory is stamped out by VELMORA_ACCESSOR, which
// passes the shared pool_ to a new repository and gives the caller sole ownership of that object.
// The header only forward-declares the repository classes, so the full definitions from
// db/repos/all.hpp are needed here for std::make_unique to construct them. The name returned below
// views a string literal, so it stays valid after the backend is gone.
std::string_view CommerceBackend::backend_name() const noexcept { return "sqlite"; }

// The argument is unnamed because the answer does not depend on it: FixedAssets (29) and GiftCards
// (0) take the same path. Keep this in step with require(), since callers may use either one to
// guard an optional accessor.
bool CommerceBackend::supports(BackendCapability) const noexcept { return true; }

// The empty braces build the success value of Result<void>. Like supports(), this reads neither
// the argument nor the pool.
core::Result<void> CommerceBackend::require(BackendCapability) const { return {}; }

// Copying the pool handle is the accessor's one atomic increment; the new
// object its one allocation.
#define VELMORA_ACCESSOR(accessor, Repository) \
    std::unique_ptr<Repository> CommerceBackend::accessor() const { return std::make_unique<Repository>(pool_); }

// This line expands to CommerceBackend::orders() const, returning
// std::make_unique<OrderRepository>(pool_). The accessor name and repository type must both match
// the declaration in the header, or the definition does not compile; a declared accessor left out
// here fails at link time once something calls it. Because the methods are const, pool_ cannot be
// moved from, and the backend keeps its own handle however many repositories it hands out. The
// entries for a2a_quotes and a2a_purchases build the same class from the same argument, so those
// two accessors differ only in name.
VELMORA_ACCESSOR(orders, OrderRepository)
VELMORA_ACCESSOR(inventory, InventoryRepository)
VELMORA_ACCESSOR(customers, CustomerRepository)
VELMORA_ACCESSOR(products, ProductRepository)
VELMORA_ACCESSOR(custom_objects, CustomObjectRepository)
VELMORA_ACCESSOR(returns, ReturnRepository)
VELMORA_ACCESSOR(bom, BomRepository)
VELMORA_ACCESSOR(work_orders, WorkOrderRepository)
VELMORA_ACCESSOR(shipments, ShipmentRepository)
VELMORA_ACCESSOR(payments, PaymentRepository)
VELMORA_ACCESSOR(warranties, WarrantyRepository)
VELMORA_ACCESSOR(purchase_orders, PurchaseOrderRepository)
VELMORA_ACCESSOR(invoices, InvoiceRepository)
VELMORA_ACCESSOR(carts, CartRepository)
VELMORA_ACCESSOR(analytics, AnalyticsRepository)
VELMORA_ACCESSOR(currency, CurrencyRepository)
VELMORA_ACCESSOR(tax, TaxRepository)
VELMORA_ACCESSOR(promotions, PromotionRepository)
VELMORA_ACCESSOR(subscriptions, SubscriptionRepository)
VELMORA_ACCESSOR(quality, QualityRepository)
VELMORA_ACCESSOR(lots, LotRepository)
VELMORA_ACCESSOR(serials, SerialRepository)
VELMORA_ACCESSOR(warehouse, WarehouseRepository)
VELMORA_ACCESSOR(receiving, ReceivingRepository)
VELMORA_ACCESSOR(fulfillment, FulfillmentRepository)
VELMORA_ACCESSOR(accounts_payable, AccountsPayableRepository)
VELMORA_ACCESSOR(cost_accounting, CostAccountingRepository)
VELMORA_ACCESSOR(credit, CreditRepository)
VELMORA_ACCESSOR(backorders, BackorderRepository)
VELMORA_ACCESSOR(accounts_receivable, AccountsReceivableRepository)
VELMORA_ACCESSOR(general_ledger, GeneralLedgerRepository)
VELMORA_ACCESSOR(x402_payment_intents, X402PaymentIntentRepository)
VELMORA_ACCESSOR(x402_credits, X402CreditRepository)
VELMORA_ACCESSOR(a2a_quotes, A2aRepository)
VELMORA_ACCESSOR(a2a_purchases, A2aRepository)
VELMORA_ACCESSOR(agent_cards, AgentCardRepository)
VELMORA_ACCESSOR(agent_identities, AgentIdentityRepository)
VELMORA_ACCESSOR(agent_reputation, AgentReputationRepository)
VELMORA_ACCESSOR(agent_validation, AgentValidationRepository)
VELMORA_ACCESSOR(gift_cards, GiftCardRepository)
VELMORA_ACCESSOR(store_credits, StoreCreditRepository)
VELMORA_ACCESSOR(segments, SegmentRepository)
VELMORA_ACCESSOR(shipping_zones, ShippingZoneRepository)
VELMORA_ACCESSOR(zone_shipping_methods, ZoneShippingMethodRepository)
VELMORA_ACCESSOR(reviews, ReviewRepository)
VELMORA_ACCESSOR(wishlists, WishlistRepository)
VELMORA_ACCESSOR(loyalty, LoyaltyRepository)
VELMORA_ACCESSOR(rewards, RewardRepository)
VELMORA_ACCESSOR(fraud, FraudRepository)
VELMORA_ACCESSOR(search_configs, SearchConfigRepository)
VELMORA_ACCESSOR(channels, ChannelRepository)
VELMORA_ACCESSOR(companies, CompanyRepository)
VELMORA_ACCESSOR(transfer_orders, TransferOrderRepository)
VELMORA_ACCESSOR(units_of_measure, UnitOfMeasureRepository)
VELMORA_ACCESSOR(production_batches, ProductionBatchRepository)
VELMORA_ACCESSOR(supplier_skus, SupplierSkuRepository)
VELMORA_ACCESSOR(vendor_returns, VendorReturnRepository)
VELMORA_ACCESSOR(vendor_credits, VendorCreditRepository)
VELMORA_ACCESSOR(payment_obligations, PaymentObligationRepository)
VELMORA_ACCESSOR(price_levels, PriceLevelRepository)
VELMORA_ACCESSOR(prepayments, PrepaymentRepository)
VELMORA_ACCESSOR(price_schedules, PriceScheduleRepository)
VELMORA_ACCESSOR(activity_logs, ActivityLogRepository)
VELMORA_ACCESSOR(integration_mappings, IntegrationMappingRepository)
VELMORA_ACCESSOR(inbound_shipments, InboundShipmentRepository)
VELMORA_ACCESSOR(purgatory, PurgatoryRepository)
VELMORA_ACCESSOR(print_stations, PrintStationRepository)
VELMORA_ACCESSOR(edi_documents, EdiDocumentRepository)
VELMORA_ACCESSOR(integration_field_mappings, IntegrationFieldMappingRepository)
VELMORA_ACCESSOR(topology_snapshots, TopologySnapshotRepository)
VELMORA_ACCESSOR(stock_snapshots, StockSnapshotRepository)
VELMORA_ACCESSOR(fixed_assets, FixedAssetRepository)
VELMORA_ACCESSOR(revenue_recognition, RevenueRecognitionRepository)
VELMORA_ACCESSOR(http_idempotency, HttpIdempotencyRepository)

#undef VELMORA_ACCESSOR

}  // namespace velmora::db
