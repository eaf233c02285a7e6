// The storage backend: the one door from the domain logic to storage. It tells
// what it is and which optional domains it serves, and hands out one new
// repository object per call of a domain's accessor. Not the repositories
// themselves (db/repos/), whose operations each domain defines.
//
// Every repository object holds one more handle to the backend's pool, so the
// database stays open while the backend or any repository lives. An accessor
// costs one atomic increment and one small allocation and never touches the
// database: make a fresh repository for every operation instead of caching one.
//
// Usage:
//   #include "db/repos/catalog/customers.hpp"    // the repository you call
//   auto customers = backend.customers();
//   auto c = customers->get(id);
//
// SQLite is the only storage, so the operations are not virtual: CommerceBackend
// is the interface domains call, SqliteBackend the object that builds it over
// a pool. Both are shared between threads; the accessors take no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/errors.hpp"
#include "db/pool.hpp"

namespace velmora::db {

class OrderRepository;
class InventoryRepository;
class CustomerRepository;
class ProductRepository;
class CustomObjectRepository;
class ReturnRepository;
class BomRepository;
class WorkOrderRepository;
class ShipmentRepository;
class PaymentRepository;
class WarrantyRepository;
class PurchaseOrderRepository;
class InvoiceRepository;
class CartRepository;
class AnalyticsRepository;
class CurrencyRepository;
class TaxRepository;
class PromotionRepository;
class SubscriptionRepository;
class QualityRepository;
class LotRepository;
class SerialRepository;
class WarehouseRepository;
class ReceivingRepository;
class FulfillmentRepository;
class AccountsPayableRepository;
class CostAccountingRepository;
class CreditRepository;
class BackorderRepository;
class AccountsReceivableRepository;
class GeneralLedgerRepository;
class X402PaymentIntentRepository;
class X402CreditRepository;
class A2aRepository;
class AgentCardRepository;
class AgentIdentityRepository;
class AgentReputationRepository;
class AgentValidationRepository;
class GiftCardRepository;
class StoreCreditRepository;
class SegmentRepository;
class ShippingZoneRepository;
class ZoneShippingMethodRepository;
class ReviewRepository;
class WishlistRepository;
class LoyaltyRepository;
class RewardRepository;
class FraudRepository;
class SearchConfigRepository;
class ChannelRepository;
class CompanyRepository;
class TransferOrderRepository;
class UnitOfMeasureRepository;
class ProductionBatchRepository;
class SupplierSkuRepository;
class VendorReturnRepository;
class VendorCreditRepository;
class PaymentObligationRepository;
class PriceLevelRepository;
class PrepaymentRepository;
class PriceScheduleRepository;
class ActivityLogRepository;
class IntegrationMappingRepository;
class InboundShipmentRepository;
class PurgatoryRepository;
class PrintStationRepository;
class EdiDocumentRepository;
class IntegrationFieldMappingRepository;
class TopologySnapshotRepository;
class StockSnapshotRepository;
class FixedAssetRepository;
class RevenueRecognitionRepository;
class HttpIdempotencyRepository;

// An optional domain, named after the accessor it guards. Values 0 to 28 are
// the accessors gift_cards .. edi_documents in slot order, 29 and 30
// fixed_assets and revenue_recognition, 31 to 33 integration_field_mappings,
// topology_snapshots and stock_snapshots.
enum class BackendCapability : std::uint8_t {
    GiftCards = 0,
    StoreCredits = 1,
    Segments = 2,
    ShippingZones = 3,
    ZoneShippingMethods = 4,
    Reviews = 5,
    Wishlists = 6,
    Loyalty = 7,
    Rewards = 8,
    Fraud = 9,
    SearchConfigs = 10,
    Channels = 11,
    Companies = 12,
    TransferOrders = 13,
    UnitsOfMeasure = 14,
    ProductionBatches = 15,
    SupplierSkus = 16,
    VendorReturns = 17,
    VendorCredits = 18,
    PaymentObligations = 19,
    PriceLevels = 20,
    Prepayments = 21,
    PriceSchedules = 22,
    ActivityLogs = 23,
    IntegrationMappings = 24,
    InboundShipments = 25,
    Purgatory = 26,
    PrintStations = 27,
    EdiDocuments = 28,
    FixedAssets = 29,
    RevenueRecognition = 30,
    IntegrationFieldMappings = 31,
    TopologySnapshots = 32,
    StockSnapshots = 33,
};
inline constexpr int kBackendCapabilityCount = 34;

// The operations in slot order (the number after each accessor). Accessors
// cannot fail; each call returns a new object owned by the caller.
class CommerceBackend {
public:
    CommerceBackend(const CommerceBackend&) = delete;
    CommerceBackend& operator=(const CommerceBackend&) = delete;

    // 0: "sqlite".
    std::string_view backend_name() const noexcept;
    // 1: whether the optional domain is served; always true here.
    bool supports(BackendCapability capability) const noexcept;
    // 2: success when the optional domain is served; always success here.
    core::Result<void> require(BackendCapability capability) const;

    std::unique_ptr<OrderRepository> orders() const;  // 3
    std::unique_ptr<InventoryRepository> inventory() const;  // 4
    std::unique_ptr<CustomerRepository> customers() const;  // 5
    std::unique_ptr<ProductRepository> products() const;  // 6
    std::unique_ptr<CustomObjectRepository> custom_objects() const;  // 7
    std::unique_ptr<ReturnRepository> returns() const;  // 8
    std::unique_ptr<BomRepository> bom() const;  // 9
    std::unique_ptr<WorkOrderRepository> work_orders() const;  // 10
    std::unique_ptr<ShipmentRepository> shipments() const;  // 11
    std::unique_ptr<PaymentRepository> payments() const;  // 12
    std::unique_ptr<WarrantyRepository> warranties() const;  // 13
    std::unique_ptr<PurchaseOrderRepository> purchase_orders() const;  // 14
    std::unique_ptr<InvoiceRepository> invoices() const;  // 15
    std::unique_ptr<CartRepository> carts() const;  // 16
    std::unique_ptr<AnalyticsRepository> analytics() const;  // 17
    std::unique_ptr<CurrencyRepository> currency() const;  // 18
    std::unique_ptr<TaxRepository> tax() const;  // 19
    std::unique_ptr<PromotionRepository> promotions() const;  // 20
    std::unique_ptr<SubscriptionRepository> subscriptions() const;  // 21
    std::unique_ptr<QualityRepository> quality() const;  // 22
    std::unique_ptr<LotRepository> lots() const;  // 23
    std::unique_ptr<SerialRepository> serials() const;  // 24
    std::unique_ptr<WarehouseRepository> warehouse() const;  // 25
    std::unique_ptr<ReceivingRepository> receiving() const;  // 26
    std::unique_ptr<FulfillmentRepository> fulfillment() const;  // 27
    std::unique_ptr<AccountsPayableRepository> accounts_payable() const;  // 28
    std::unique_ptr<CostAccountingRepository> cost_accounting() const;  // 29
    std::unique_ptr<CreditRepository> credit() const;  // 30
    std::unique_ptr<BackorderRepository> backorders() const;  // 31
    std::unique_ptr<AccountsReceivableRepository> accounts_receivable() const;  // 32
    std::unique_ptr<GeneralLedgerRepository> general_ledger() const;  // 33
    std::unique_ptr<X402PaymentIntentRepository> x402_payment_intents() const;  // 34
    std::unique_ptr<X402CreditRepository> x402_credits() const;  // 35
    std::unique_ptr<A2aRepository> a2a_quotes() const;  // 36
    std::unique_ptr<A2aRepository> a2a_purchases() const;  // 37
    std::unique_ptr<AgentCardRepository> agent_cards() const;  // 38
    std::unique_ptr<AgentIdentityRepository> agent_identities() const;  // 39
    std::unique_ptr<AgentReputationRepository> agent_reputation() const;  // 40
    std::unique_ptr<AgentValidationRepository> agent_validation() const;  // 41
    std::unique_ptr<GiftCardRepository> gift_cards() const;  // 42
    std::unique_ptr<StoreCreditRepository> store_credits() const;  // 43
    std::unique_ptr<SegmentRepository> segments() const;  // 44
    std::unique_ptr<ShippingZoneRepository> shipping_zones() const;  // 45
    std::unique_ptr<ZoneShippingMethodRepository> zone_shipping_methods() const;  // 46
    std::unique_ptr<ReviewRepository> reviews() const;  // 47
    std::unique_ptr<WishlistRepository> wishlists() const;  // 48
    std::unique_ptr<LoyaltyRepository> loyalty() const;  // 49
    std::unique_ptr<RewardRepository> rewards() const;  // 50
    std::unique_ptr<FraudRepository> fraud() const;  // 51
    std::unique_ptr<SearchConfigRepository> search_configs() const;  // 52
    std::unique_ptr<ChannelRepository> channels() const;  // 53
    std::unique_ptr<CompanyRepository> companies() const;  // 54
    std::unique_ptr<TransferOrderRepository> transfer_orders() const;  // 55
    std::unique_ptr<UnitOfMeasureRepository> units_of_measure() const;  // 56
    std::unique_ptr<ProductionBatchRepository> production_batches() const;  // 57
    std::unique_ptr<SupplierSkuRepository> supplier_skus() const;  // 58
    std::unique_ptr<VendorReturnRepository> vendor_returns() const;  // 59
    std::unique_ptr<VendorCreditRepository> vendor_credits() const;  // 60
    std::unique_ptr<PaymentObligationRepository> payment_obligations() const;  // 61
    std::unique_ptr<PriceLevelRepository> price_levels() const;  // 62
    std::unique_ptr<PrepaymentRepository> prepayments() const;  // 63
    std::unique_ptr<PriceScheduleRepository> price_schedules() const;  // 64
    std::unique_ptr<ActivityLogRepository> activity_logs() const;  // 65
    std::unique_ptr<IntegrationMappingRepository> integration_mappings() const;  // 66
    std::unique_ptr<InboundShipmentRepository> inbound_shipments() const;  // 67
    std::unique_ptr<PurgatoryRepository> purgatory() const;  // 68
    std::unique_ptr<PrintStationRepository> print_stations() const;  // 69
    std::unique_ptr<EdiDocumentRepository> edi_documents() const;  // 70
    std::unique_ptr<IntegrationFieldMappingRepository> integration_field_mappings() const;  // 71
    std::unique_ptr<TopologySnapshotRepository> topology_snapshots() const;  // 72
    std::unique_ptr<StockSnapshotRepository> stock_snapshots() const;  // 73
    std::unique_ptr<FixedAssetRepository> fixed_assets() const;  // 74
    std::unique_ptr<RevenueRecognitionRepository> revenue_recognition() const;  // 75
    std::unique_ptr<HttpIdempotencyRepository> http_idempotency() const;  // 76

    // The pool every repository of this backend draws from.
    const ConnectionPool& pool() const noexcept { return pool_; }

protected:
    explicit CommerceBackend(ConnectionPool pool) noexcept : pool_(std::move(pool)) {}
    ~CommerceBackend() = default;

private:
    ConnectionPool pool_;
};

// The SQLite implementation: the backend over the pool open_database returned.
class SqliteBackend final : public CommerceBackend {
public:
    explicit SqliteBackend(ConnectionPool pool) noexcept : CommerceBackend(std::move(pool)) {}
};

}  // namespace velmora::db
