// The SQLite store of supplier SKUs: creation, reads, partial updates, the preferred-first
// list, deletion and the bulk upsert of one supplier's SKUs, with the row reader of
// `supplier_skus`. Not the record (core/models/purchasing/supplier_sku) nor the Python classes. Product
// and supplier ids are stored as given and never looked up.
//
// Usage:
//   SupplierSkuRepository repo(pool);
//   auto s = repo.create({.product_id = p, .supplier_id = sup, .sku = "ACME-1", .unit_cost = *Decimal::parse("10.500")});
//   repo.bulk_upsert(sup, {{.product_id = p, .sku = "ACME-1", .unit_cost = *Decimal::parse("9.75")}});
//
// Writes are retried immediate transactions that read their row back before COMMIT; a clash of
// (product, supplier, SKU) is Conflict.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/purchasing/supplier_sku.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A row of "SELECT *" over `supplier_skus`, columns by name; messages name "supplier_sku".
SqlResult<core::SupplierSku> supplier_sku_from_row(const Statement& row);

class CommerceBackend;

class SupplierSkuRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // A supplier's cost, minimum order quantity and lead time are never negative: create and
    // update refuse one below zero with InvalidInput ("unit_cost", "min_order_qty" or
    // "lead_time_days", "cannot be negative") before any write, and bulk_upsert checks the
    // unit cost of every item before the first (its items carry no minimum or lead time).
    // Not preferred, "USD" when no currency is given.
    core::Result<core::SupplierSku> create(const core::CreateSupplierSku& input) const;
    core::Result<std::optional<core::SupplierSku>> get(const core::Uuid& id) const;
    // The present fields and updated_at; NotFound for an unknown id.
    core::Result<core::SupplierSku> update(const core::Uuid& id, const core::UpdateSupplierSku& input) const;
    // Preferred first, then SKU byte-wise; 500 rows when no limit, never more than 1000.
    core::Result<std::vector<core::SupplierSku>> list(const core::SupplierSkuFilter& filter) const;
    // An unknown id is no error.
    core::Result<void> delete_supplier_sku(const core::Uuid& id) const;
    // One insert-or-update per item in one transaction, no size limit; returns the number of
    // items, repeats included. An existing row keeps its id, currency, flag, minimum and lead
    // time, and takes the item's unit cost (none clears it).
    core::Result<std::uint64_t> bulk_upsert(const core::Uuid& supplier_id,
                                            const std::vector<core::SupplierSkuBulkItem>& items) const;
};

// The writing steps of the Python methods: the supplier-SKU capability required, then the
// repository's operation; nothing added, nothing checked here.
core::Result<core::SupplierSku> create_supplier_sku(const CommerceBackend& backend, const core::CreateSupplierSku& input);
core::Result<core::SupplierSku> update_supplier_sku(const CommerceBackend& backend, const core::Uuid& id,
                                                    const core::UpdateSupplierSku& input);
core::Result<std::uint64_t> bulk_upsert_supplier_skus(const CommerceBackend& backend, const core::Uuid& supplier_id,
                                                      const std::vector<core::SupplierSkuBulkItem>& items);

}  // namespace velmora::db
