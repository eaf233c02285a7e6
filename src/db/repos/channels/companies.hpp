// The SQLite store of companies and contacts (tables `companies`, `contacts`), and the reading
// of the shipping addresses and price overrides that other writers put beside them. Not the
// records (core/models/channels/company) nor the Python classes.
//
// Usage:
//   CompanyRepository repo(pool);
//   auto c = repo.create({.name = "Acme", .currency = CurrencyCode::literal("EUR")});
//   auto people = repo.list_contacts(c->id);
//
// Create, update and create_contact are retried immediate transactions that read the row back
// inside them, and delete is one too; every other operation is one statement. A stored row
// that does not read fails the whole operation as DatabaseError.
#pragma once

#include <optional>
#include <vector>

#include "core/errors.hpp"
#include "core/models/channels/company.hpp"
#include "db/repos/repository.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// Rows of a "SELECT *" read by column name; messages name the tables "company",
// "company_address", "price_override" and "contact".
SqlResult<core::Company> map_company_row(const Statement& row);
SqlResult<core::CompanyShippingAddress> map_company_address_row(const Statement& row);
SqlResult<core::CompanyPriceOverride> map_company_price_override_row(const Statement& row);
SqlResult<core::Contact> map_contact_row(const Statement& row);

// The company with `id` on a connection the caller holds (inside its transaction), or none.
SqlResult<std::optional<core::Company>> load_company_by_id(Connection& c, const core::Uuid& id);

class CompanyRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // Active, USD when no currency is given, created_at equal to updated_at.
    core::Result<core::Company> create(const core::CreateCompany& input) const;
    core::Result<std::optional<core::Company>> get(const core::Uuid& id) const;
    // The given fields and always updated_at; NotFound for an unknown id.
    core::Result<core::Company> update(const core::Uuid& id, const core::UpdateCompany& input) const;
    // By name (bytes), then insertion order; 500 rows without a limit, never more than 1000.
    core::Result<std::vector<core::Company>> list(const core::CompanyFilter& filter) const;
    // Success whether or not the company existed; its addresses and overrides go with it,
    // its contacts stay.
    core::Result<void> delete_company(const core::Uuid& id) const;
    // Default addresses first, then by created_at.
    core::Result<std::vector<core::CompanyShippingAddress>> list_addresses(const core::Uuid& company_id) const;
    // By product id.
    core::Result<std::vector<core::CompanyPriceOverride>> list_price_overrides(const core::Uuid& company_id) const;
    // ValidationError before any I/O when the contact names no company; the ids are not
    // checked against the companies, and duplicates are kept.
    core::Result<core::Contact> create_contact(const core::CreateContact& input) const;
    core::Result<std::optional<core::Contact>> get_contact(const core::Uuid& id) const;
    // Active contacts whose list holds the id, by first name then insertion order.
    core::Result<std::vector<core::Contact>> list_contacts(const core::Uuid& company_id) const;
};

}  // namespace velmora::db
