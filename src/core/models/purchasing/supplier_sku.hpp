// The record and inputs of supplier SKUs: for one store product and one supplier, the
// supplier's own SKU with an optional unit cost, its currency, a minimum order quantity, a lead
// time and a preferred flag. Not their storage (db/repos/purchasing/supplier_skus) nor the Python classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::core {

struct SupplierSku {
    Uuid id;
    Uuid product_id;   // not looked up
    Uuid supplier_id;  // not looked up
    std::string sku;
    std::optional<primitives::Decimal> unit_cost;
    primitives::CurrencyCode currency = primitives::CurrencyCode::literal("USD");
    std::optional<primitives::Decimal> min_order_qty;
    std::optional<std::int32_t> lead_time_days;
    bool is_preferred = false;  // only an update sets it
    Timestamp created_at;
    Timestamp updated_at;

    friend bool operator==(const SupplierSku&, const SupplierSku&) = default;
};

// A new row is never preferred; an absent currency is "USD".
struct CreateSupplierSku {
    Uuid product_id;
    Uuid supplier_id;
    std::string sku;
    std::optional<primitives::Decimal> unit_cost;
    std::optional<primitives::CurrencyCode> currency;
    std::optional<primitives::Decimal> min_order_qty;
    std::optional<std::int32_t> lead_time_days;
};

// A present field replaces the stored value, an absent one keeps it; nothing can be cleared.
struct UpdateSupplierSku {
    std::optional<std::string> sku;
    std::optional<primitives::Decimal> unit_cost;
    std::optional<primitives::CurrencyCode> currency;
    std::optional<primitives::Decimal> min_order_qty;
    std::optional<std::int32_t> lead_time_days;
    std::optional<bool> is_preferred;
};

// Preferred rows first, then by SKU; 500 rows when no limit, never more than 1000.
struct SupplierSkuFilter {
    std::optional<Uuid> supplier_id;
    std::optional<Uuid> product_id;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// One item of a bulk upsert for a supplier, keyed by (product, supplier, SKU). An existing row
// takes the item's unit cost, or loses its own when the item has none.
struct SupplierSkuBulkItem {
    Uuid product_id;
    std::string sku;
    std::optional<primitives::Decimal> unit_cost;
};

}  // namespace velmora::core
