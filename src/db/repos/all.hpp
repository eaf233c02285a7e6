// Every repository class the backend hands out, one line per domain: the
// include of the domain's own header, or, while the domain has no operations
// yet, its pending declaration. A domain that gains its own
// db/repos/<domain>.{hpp,cpp} replaces its pending line with that include.
// Not for domain code, which includes only the repository headers it calls.
#pragma once

#include "db/repos/repository.hpp"

#include "db/repos/orders.hpp"
#include "db/repos/inventory.hpp"
#include "db/repos/customers.hpp"
#include "db/repos/products.hpp"
#include "db/repos/custom_objects.hpp"
#include "db/repos/returns.hpp"
#include "db/repos/bom.hpp"
#include "db/repos/work_orders.hpp"
#include "db/repos/shipments.hpp"
#include "db/repos/payments.hpp"
#include "db/repos/warranties.hpp"
#include "db/repos/purchase_orders.hpp"
#include "db/repos/invoices.hpp"
#include "db/repos/carts.hpp"
VELMORA_PENDING_REPOSITORY(AnalyticsRepository)  // repos/analytics.hpp
#include "db/repos/currency.hpp"
#include "db/repos/tax.hpp"
#include "db/repos/promotions.hpp"
#include "db/repos/subscriptions.hpp"
VELMORA_PENDING_REPOSITORY(QualityRepository)  // repos/quality.hpp
#include "db/repos/lots.hpp"
#include "db/repos/serials.hpp"
#include "db/repos/warehouse.hpp"
#include "db/repos/receiving.hpp"
#include "db/repos/fulfillment.hpp"
#include "db/repos/accounts_payable.hpp"
VELMORA_PENDING_REPOSITORY(CostAccountingRepository)  // repos/cost_accounting.hpp
#include "db/repos/credit.hpp"
#include "db/repos/backorders.hpp"
#include "db/repos/accounts_receivable.hpp"
#include "db/repos/general_ledger.hpp"
VELMORA_PENDING_REPOSITORY(X402PaymentIntentRepository)  // repos/x402_payment_intents.hpp
VELMORA_PENDING_REPOSITORY(X402CreditRepository)  // repos/x402_credits.hpp
VELMORA_PENDING_REPOSITORY(A2aRepository)  // repos/a2a.hpp
VELMORA_PENDING_REPOSITORY(AgentCardRepository)  // repos/agent_cards.hpp
#include "db/repos/agent_identities.hpp"
VELMORA_PENDING_REPOSITORY(AgentReputationRepository)  // repos/agent_reputation.hpp
#include "db/repos/agent_validation.hpp"
#include "db/repos/gift_cards.hpp"
#include "db/repos/store_credits.hpp"
#include "db/repos/segments.hpp"
#include "db/repos/shipping_zones.hpp"
#include "db/repos/zone_shipping_methods.hpp"
#include "db/repos/reviews.hpp"
#include "db/repos/wishlists.hpp"
#include "db/repos/loyalty.hpp"
#include "db/repos/rewards.hpp"
VELMORA_PENDING_REPOSITORY(FraudRepository)  // repos/fraud.hpp
VELMORA_PENDING_REPOSITORY(SearchConfigRepository)  // repos/search_configs.hpp
VELMORA_PENDING_REPOSITORY(ChannelRepository)  // repos/channels.hpp
VELMORA_PENDING_REPOSITORY(CompanyRepository)  // repos/companies.hpp
#include "db/repos/transfer_orders.hpp"
#include "db/repos/units_of_measure.hpp"
VELMORA_PENDING_REPOSITORY(ProductionBatchRepository)  // repos/production_batches.hpp
#include "db/repos/supplier_skus.hpp"
#include "db/repos/vendor_returns.hpp"
#include "db/repos/vendor_credits.hpp"
#include "db/repos/payment_obligations.hpp"
#include "db/repos/price_levels.hpp"
#include "db/repos/prepayments.hpp"
#include "db/repos/price_schedules.hpp"
#include "db/repos/activity_logs.hpp"
VELMORA_PENDING_REPOSITORY(IntegrationMappingRepository)  // repos/integration_mappings.hpp
#include "db/repos/inbound_shipments.hpp"
VELMORA_PENDING_REPOSITORY(PurgatoryRepository)  // repos/purgatory.hpp
VELMORA_PENDING_REPOSITORY(PrintStationRepository)  // repos/print_stations.hpp
VELMORA_PENDING_REPOSITORY(EdiDocumentRepository)  // repos/edi_documents.hpp
VELMORA_PENDING_REPOSITORY(IntegrationFieldMappingRepository)  // repos/integration_field_mappings.hpp
#include "db/repos/topology_snapshots.hpp"
#include "db/repos/stock_snapshots.hpp"
VELMORA_PENDING_REPOSITORY(FixedAssetRepository)  // repos/fixed_assets.hpp
VELMORA_PENDING_REPOSITORY(RevenueRecognitionRepository)  // repos/revenue_recognition.hpp
#include "db/repos/http_idempotency.hpp"
