// The SQLite customer store: customers (create, read, version-checked update, listing, soft
// delete), their address books, the count and the batch operations, with the row readers of
// `customers` and `customer_addresses`. Not the records themselves (core/models/catalog/customer) and
// not the Python classes.
//
// Usage:
//   CustomerRepository repo(pool);
//   auto c = repo.create({.email = "ann@example.com", .first_name = "Ann", .last_name = "Lee"});
//   auto page = repo.list({.limit = 50});
//
// A store object holds one reference to the connection pool and nothing else; every operation
// takes its own connection. One write is one transaction on one connection, and the record a
// write returns is read back inside that transaction. Customers are never removed: deleting
// one sets its status to "deleted", which keeps its row and its e-mail address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/models/catalog/customer.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// ---- Row readers (columns looked up by name, so "SELECT *" rows serve) -----------------------

// The four words in any ASCII case; anything else fails in the row form "Invalid
// velmora_core::models::customer::CustomerStatus for customer.status: '<text>' - Matching
// variant not found".
SqlResult<core::CustomerStatus> parse_customer_status_column(std::string_view text);
// A row of `customers`; messages name the table "customer". A NULL metadata reads as none, any
// text (the empty one included) must be JSON.
SqlResult<core::Customer> map_customer_row(const Statement& row);
// A row of `customer_addresses`; messages name the table "customer_address".
SqlResult<core::CustomerAddress> map_address_row(const Statement& row);

// Whether the connection's SQLite has the JSON functions ("SELECT json_valid('[]')" yields 1);
// any failure counts as no. Chooses how the tag filter is written.
bool json_functions_available(Connection& conn);

// ---- The store -----------------------------------------------------------------------------

class CustomerRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Checks the e-mail, the names (at most 100 characters) and a given phone before any
    // database work; then, retried on a busy database, refuses an e-mail that any customer
    // holds (exact comparison) and inserts the customer, active, at version 1.
    core::Result<core::Customer> create(const core::CreateCustomer& input) const;
    // Deleted customers are returned like the others.
    core::Result<std::optional<core::Customer>> get(const core::Uuid& id) const;
    // The e-mail exactly as stored: no trimming, no case folding.
    core::Result<std::optional<core::Customer>> get_by_email(std::string_view email) const;
    // CustomerNotFound before the fields are looked at; each present field checked as create
    // checks it, a new e-mail refused when another customer holds it; then updated_at, the
    // fields and version + 1 where the version read still matches (VersionConflict on
    // "customer" otherwise). Returns the customer read back.
    core::Result<core::Customer> update(const core::Uuid& id, const core::UpdateCustomer& input) const;
    // Newest first (created_at, then id, both descending); 500 rows without a limit, never
    // more than 1000; the offset is ignored with a cursor.
    core::Result<std::vector<core::Customer>> list(const core::CustomerFilter& filter,
                                                   RowScope scope = RowScope::Page) const;
    // Status "deleted" and a new updated_at; success also when no customer has the id. The
    // version, the addresses and the e-mail stay.
    core::Result<void> delete_customer(const core::Uuid& id) const;

    // Address book. A default is kept twice, on the address row (is_default) and in the
    // customer's default_shipping_address_id / default_billing_address_id, and these
    // operations set and clear the two together.

    // Checks the input; inserts the address (type both when absent); when it is marked
    // default, makes it the default of its type. An unknown customer fails the foreign key.
    core::Result<core::CustomerAddress> add_address(const core::CreateCustomerAddress& input) const;
    // In the database's order; empty for a customer without addresses or no customer at all.
    core::Result<std::vector<core::CustomerAddress>> get_addresses(const core::Uuid& customer_id) const;
    // Overwrites names, company, lines, city, state, postal code, country and phone; the type,
    // the flag and the owner stay. ValidationError "Address does not belong to customer" when
    // the address is not the input customer's (or does not exist).
    core::Result<core::CustomerAddress> update_address(const core::Uuid& address_id,
                                                       const core::CreateCustomerAddress& input) const;
    // NotFound for an unknown address. Each of the customer's two default columns that holds
    // this address is cleared; no other address becomes the default.
    core::Result<void> delete_address(const core::Uuid& address_id) const;
    // The address must be the customer's (ValidationError "Address does not belong to
    // customer"; NotFound when it does not exist). Clears the flags of the type's group, sets
    // this address's flag and points the customer's column or columns for the type at it; the
    // address keeps its own stored type.
    core::Result<void> set_default_address(const core::Uuid& customer_id, const core::Uuid& address_id,
                                           core::AddressType type) const;

    // The customers that `list` would select, without page: cursor, limit and offset play no
    // part.
    core::Result<std::uint64_t> count(const core::CustomerFilter& filter) const;

    // Batches: more than 1000 items is ValidationError "Batch size N exceeds maximum of 1000"
    // before any database work; an empty batch does none. The per-item forms run each item as
    // the single operation does and report per item; the _atomic forms run in one transaction
    // and fail as a whole with the first failure.

    core::Result<core::BatchResult<core::Customer>> create_batch(std::vector<core::CreateCustomer> items) const;
    // No field is checked; only a taken e-mail (also by an earlier item) is refused.
    core::Result<std::vector<core::Customer>> create_batch_atomic(std::vector<core::CreateCustomer> items) const;
    core::Result<core::BatchResult<core::Customer>> update_batch(
        std::vector<std::pair<core::Uuid, core::UpdateCustomer>> items) const;
    core::Result<std::vector<core::Customer>> update_batch_atomic(
        std::vector<std::pair<core::Uuid, core::UpdateCustomer>> items) const;
    // Every id whose statement runs is a success, also one that names no customer.
    core::Result<core::BatchResult<core::Uuid>> delete_batch(std::vector<core::Uuid> ids) const;
    // One statement for all ids; unknown ids are passed over.
    core::Result<void> delete_batch_atomic(std::vector<core::Uuid> ids) const;
    // In the database's order, each customer once, deleted ones included; unknown ids left out.
    core::Result<std::vector<core::Customer>> get_by_ids(std::vector<core::Uuid> ids) const;
};

}  // namespace velmora::db
