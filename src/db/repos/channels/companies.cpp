// The SQLite store of companies and contacts, with the SQL of each operation beside it.
#include "db/repos/channels/companies.hpp"

#include <string>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::Company;
using core::CompanyPriceOverride;
using core::CompanyShippingAddress;
using core::Contact;
using core::Result;
using core::Timestamp;
using core::Uuid;

namespace {

// Stores companies and their contacts in SQLite and reads companies' shipping addresses and price
// overrides. Each kind of row has a struct of column positions and a reader that uses it; the list
// queries pass both to read_all, and the public map functions build the positions for a single
// row. Company and contact writes run in write_transaction, and those that return a record read it
// back there before they finish. Contacts have no link table: their companies are a JSON list of
// ids in a text column, which create_contact writes and list_contacts searches.
constexpr std::string_view kCompany = "company";
constexpr std::string_view kAddress = "company_address";
constexpr std::string_view kOverride = "price_override";
constexpr std::string_view kContact = "contact";

// Positions are found by name, so read_company can fetch by index and the order in which SELECT *
// returns the columns does not matter. A new column needs a member, its lookup here and a line in
// the reader.
struct CompanyColumns {
    int id, name, reference, email, phone, currency, payment_terms_days, status, tags, metadata, created_at,
        updated_at;

    explicit CompanyColumns(const ColumnLookup& c)
        : id(c.find("id")), name(c.find("name")), reference(c.find("reference")), email(c.find("email")),
          phone(c.find("phone")), currency(c.find("currency")), payment_terms_days(c.find("payment_terms_days")),
          status(c.find("status")), tags(c.find("tags")), metadata(c.find("metadata")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// The two JSON texts are read first, so a JSON column of the wrong storage class is reported
// before an unreadable id; they are parsed only after the status.
SqlResult<Company> read_company(const Statement& row, const CompanyColumns& c) {
    std::string tags, metadata, id, status;
    VELMORA_TRY(tags, text_at(row, c.tags, "tags"));
    VELMORA_TRY(metadata, text_at(row, c.metadata, "metadata"));
    VELMORA_TRY(id, text_at(row, c.id, "id"));
    Company out;
    VELMORA_TRY(out.id, parse_uuid_column(id, kCompany, "id"));
    VELMORA_TRY(out.name, text_at(row, c.name, "name"));
    VELMORA_TRY(out.reference, optional_text_at(row, c.reference, "reference"));
    VELMORA_TRY(out.email, optional_text_at(row, c.email, "email"));
    VELMORA_TRY(out.phone, optional_text_at(row, c.phone, "phone"));
    // The currency is read through its own helper, which is given the table label as well, so a
    // bad code is reported against the company.
    VELMORA_TRY(out.currency, currency_code_at(row, c.currency, kCompany));
    VELMORA_TRY(out.payment_terms_days, optional_int32_at(row, c.payment_terms_days, "payment_terms_days"));
    // The text is held apart from the record because require_variant needs both the parsed status
    // and the text it came from.
    VELMORA_TRY(status, text_at(row, c.status, "status"));
    VELMORA_TRY(out.status,
                require_variant(core::parse_company_status(status), core::kCompanyStatusTypeName, kCompany, "status",
                                status));
    VELMORA_TRY(out.tags, parse_json_string_list_column(tags, kCompany, "tags"));
    VELMORA_TRY(out.metadata, parse_json_value_column(metadata, kCompany, "metadata"));
    VELMORA_TRY(out.created_at, datetime_at(row, c.created_at, kCompany, "created_at"));
    VELMORA_TRY(out.updated_at, datetime_at(row, c.updated_at, kCompany, "updated_at"));
    return out;
}

// Keeps the addresses' own positions; names such as id and created_at also occur in the other
// tables, so a set of positions belongs only to the query it was built from.
struct AddressColumns {
    int id, company_id, label, name, line1, line2, city, region, postal_code, country, is_default, created_at,
        updated_at;

    explicit AddressColumns(const ColumnLookup& c)
        : id(c.find("id")), company_id(c.find("company_id")), label(c.find("label")), name(c.find("name")),
          line1(c.find("line1")), line2(c.find("line2")), city(c.find("city")), region(c.find("region")),
          postal_code(c.find("postal_code")), country(c.find("country")), is_default(c.find("is_default")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// The street line, city and country are required, while label, name, line2, region and postal_code
// may be absent. The first column that fails ends the read.
SqlResult<CompanyShippingAddress> read_address(const Statement& row, const AddressColumns& c) {
    CompanyShippingAddress out;
    VELMORA_TRY(out.id, uuid_at(row, c.id, kAddress, "id"));
    VELMORA_TRY(out.company_id, uuid_at(row, c.company_id, kAddress, "company_id"));
    VELMORA_TRY(out.label, optional_text_at(row, c.label, "label"));
    VELMORA_TRY(out.name, optional_text_at(row, c.name, "name"));
    VELMORA_TRY(out.line1, text_at(row, c.line1, "line1"));
    VELMORA_TRY(out.line2, optional_text_at(row, c.line2, "line2"));
    VELMORA_TRY(out.city, text_at(row, c.city, "city"));
    VELMORA_TRY(out.region, optional_text_at(row, c.region, "region"));
    VELMORA_TRY(out.postal_code, optional_text_at(row, c.postal_code, "postal_code"));
    VELMORA_TRY(out.country, text_at(row, c.country, "country"));
    std::int32_t is_default = 0;
    VELMORA_TRY(is_default, int32_at(row, c.is_default, "is_default"));
    // The flag is stored as an integer, and any nonzero value reads as true.
    out.is_default = is_default != 0;
    VELMORA_TRY(out.created_at, datetime_at(row, c.created_at, kAddress, "created_at"));
    VELMORA_TRY(out.updated_at, datetime_at(row, c.updated_at, kAddress, "updated_at"));
    return out;
}

// There is no id among these columns: an override is identified by its company and its product.
struct OverrideColumns {
    int company_id, product_id, price, currency, created_at, updated_at;

    explicit OverrideColumns(const ColumnLookup& c)
        : company_id(c.find("company_id")), product_id(c.find("product_id")), price(c.find("price")),
          currency(c.find("currency")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

SqlResult<CompanyPriceOverride> read_override(const Statement& row, const OverrideColumns& c) {
    CompanyPriceOverride out;
    VELMORA_TRY(out.company_id, uuid_at(row, c.company_id, kOverride, "company_id"));
    VELMORA_TRY(out.product_id, uuid_at(row, c.product_id, kOverride, "product_id"));
    // The price is read as a decimal, not as a floating-point number, so an amount such as 19.90
    // is not rounded to a binary fraction.
    VELMORA_TRY(out.price, decimal_at(row, c.price, kOverride, "price"));
    VELMORA_TRY(out.currency, currency_code_at(row, c.currency, kOverride));
    VELMORA_TRY(out.created_at, datetime_at(row, c.created_at, kOverride, "created_at"));
    VELMORA_TRY(out.updated_at, datetime_at(row, c.updated_at, kOverride, "updated_at"));
    return out;
}

// company_ids is one text column holding a JSON list, so a contact of three companies is still a
// single row.
struct ContactColumns {
    int id, first_name, last_name, email, phone, title, company_ids, portal_enabled, is_active, created_at,
        updated_at;

    explicit ContactColumns(const ColumnLookup& c)
        : id(c.find("id")), first_name(c.find("first_name")), last_name(c.find("last_name")),
          email(c.find("email")), phone(c.find("phone")), title(c.find("title")),
          company_ids(c.find("company_ids")), portal_enabled(c.find("portal_enabled")),
          is_active(c.find("is_active")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

SqlResult<Contact> read_contact(const Statement& row, const ContactColumns& c) {
    std::string company_ids;
    // Read before the id but parsed only after the title. A company_ids column of the wrong type
    // is therefore reported ahead of a bad id, and malformed JSON in it only once the columns up
    // to the title have been read.
    VELMORA_TRY(company_ids, text_at(row, c.company_ids, "company_ids"));
    Contact out;
    VELMORA_TRY(out.id, uuid_at(row, c.id, kContact, "id"));
    VELMORA_TRY(out.first_name, text_at(row, c.first_name, "first_name"));
    VELMORA_TRY(out.last_name, optional_text_at(row, c.last_name, "last_name"));
    VELMORA_TRY(out.email, optional_text_at(row, c.email, "email"));
    VELMORA_TRY(out.phone, optional_text_at(row, c.phone, "phone"));
    VELMORA_TRY(out.title, optional_text_at(row, c.title, "title"));
    VELMORA_TRY(out.company_ids, parse_json_uuid_list_column(company_ids, kContact, "company_ids"));
    // One variable serves both flags, so each value must be copied into the record before the next
    // read overwrites it.
    std::int32_t flag = 0;
    VELMORA_TRY(flag, int32_at(row, c.portal_enabled, "portal_enabled"));
    out.portal_enabled = flag != 0;
    VELMORA_TRY(flag, int32_at(row, c.is_active, "is_active"));
    out.is_active = flag != 0;
    VELMORA_TRY(out.created_at, datetime_at(row, c.created_at, kContact, "created_at"));
    VELMORA_TRY(out.updated_at, datetime_at(row, c.updated_at, kContact, "updated_at"));
    return out;
}

constexpr std::string_view kSelectCompany = R"(SELECT * FROM companies WHERE id = ?)";
constexpr std::string_view kSelectContact = R"(SELECT * FROM contacts WHERE id = ?)";

// The one source of the time text here. Callers take it once, before the transaction, so a retry
// writes the same time and a new row's two times are equal.
std::string now_text() { return core::format_rfc3339(Timestamp::now()); }

}  // namespace

// Looks the positions up anew on each call, which suits a caller holding one row; the queries in
// this store hand CompanyColumns to the read helpers instead.
SqlResult<Company> map_company_row(const Statement& row) { return read_company(row, CompanyColumns(ColumnLookup(row))); }

SqlResult<CompanyShippingAddress> map_company_address_row(const Statement& row) {
    return read_address(row, AddressColumns(ColumnLookup(row)));
}

SqlResult<CompanyPriceOverride> map_company_price_override_row(const Statement& row) {
    return read_override(row, OverrideColumns(ColumnLookup(row)));
}

SqlResult<Contact> map_contact_row(const Statement& row) { return read_contact(row, ContactColumns(ColumnLookup(row))); }

// Takes an open connection, not the pool, so create and update can call it inside their
// transaction and see their own uncommitted change. No row is an empty optional, which those two
// turn into NotFound with require_row.
SqlResult<std::optional<Company>> load_company_by_id(Connection& c, const Uuid& id) {
    return read_first<CompanyColumns>(c, kSelectCompany, read_company, id.to_string());
}

Result<Company> CompanyRepository::create(const core::CreateCompany& input) const {
    // Fixed once: every attempt of the retried write stores the same id, time and texts.
    const Uuid id = Uuid::new_v4();
    const std::string id_text = id.to_string();
    const std::string now = now_text();
    // value_or yields a temporary that ends with this statement, so its text is copied into an
    // owned string that outlives it and serves each attempt. Without a currency in the input the
    // company gets USD.
    const std::string currency(input.currency.value_or(primitives::CurrencyCode::literal("USD")).as_str());
    const std::string tags = json_string_list_text(input.tags);
    // Dumped as given: unlike the channel store, no key sorting is applied on this path.
    const std::string metadata = core::json::dump(input.metadata);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Company> {
        // Twelve columns take eleven bindings, as 'active' is part of the SQL. The arguments go
        // from payment_terms_days straight to tags, and now is bound twice at the end.
        auto r = run_with(c, R"(INSERT INTO companies (id, name, reference, email, phone, currency, payment_terms_days, status, tags, metadata, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, ?, ?))",
                          id_text, input.name, input.reference, input.email, input.phone, currency,
                          input.payment_terms_days, tags, metadata, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return require_row(load_company_by_id(c, id));
    });
}

Result<std::optional<Company>> CompanyRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_company_by_id(c, id); });
}

// Only present fields add a clause; the rest keep their stored values. The statement is built
// once, outside the transaction, so each attempt runs the same SQL with the same parameters.
Result<Company> CompanyRepository::update(const Uuid& id, const core::UpdateCompany& input) const {
    PartialUpdate update("companies", now_text());
    if (input.name) update.set("name = ?", *input.name);
    if (input.reference) update.set("reference = ?", *input.reference);
    if (input.email) update.set("email = ?", *input.email);
    if (input.phone) update.set("phone = ?", *input.phone);
    if (input.currency) update.set("currency = ?", std::string(input.currency->as_str()));
    if (input.payment_terms_days) {
        // Widened to the 64-bit integer that SqlParams is given for whole numbers.
        update.set("payment_terms_days = ?", static_cast<std::int64_t>(*input.payment_terms_days));
    }
    if (input.status) update.set("status = ?", std::string(core::company_status_text(*input.status)));
    if (input.tags) update.set("tags = ?", json_string_list_text(*input.tags));
    if (input.metadata) update.set("metadata = ?", core::json::dump(*input.metadata));
    update.where_id(id);
    // The changed-row count is not looked at: an unknown id is found by the read-back, whose
    // NotFound is no busy failure and so is not retried.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Company> {
        if (auto r = c.execute(update.sql(), update.params()); !r) return std::unexpected(std::move(r.error()));
        return require_row(load_company_by_id(c, id));
    });
}

Result<std::vector<Company>> CompanyRepository::list(const core::CompanyFilter& filter) const {
    // The condition 1=1 holds for every row and lets each filter begin with AND, whether or not
    // another came before it.
    std::string sql = "SELECT * FROM companies WHERE 1=1";
    SqlParams params;
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::company_status_text(*filter.status)));
    }
    if (filter.search) {
        // An empty search still adds the clause, and matches every company with a name.
        VELMORA_TRY(const std::string pattern, like_pattern("search", *filter.search, LikeText::Literal));
        // The parentheses matter: AND binds tighter than OR, so without them a status filter would
        // limit only the name match. A missing reference or email does not hide a company whose
        // name matches, as NULL OR true is true in SQL. ESCAPE names the backslash, so an escaped
        // % or _ in the pattern is matched as itself.
        sql += R"( AND (name LIKE ? ESCAPE '\' OR reference LIKE ? ESCAPE '\' OR email LIKE ? ESCAPE '\'))";
        // One pattern fills three placeholders, so it is added three times. With a status filter
        // as well, params holds four values, the status first.
        for (int i = 0; i < 3; ++i) params.emplace_back(pattern);
    }
    // Names need not be unique; rowid puts equal names in a fixed order, so that limit and offset
    // cut the same sequence on each page.
    sql += " ORDER BY name ASC, rowid ASC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Company>> {
        // The statement is bound here and must stay alive until read_all has stepped through it,
        // which is why it is a local of the callback.
        auto st = c.prepare_bound(sql, params);
        if (!st) return std::unexpected(std::move(st.error()));
        return read_all<CompanyColumns>(*st, read_company);
    });
}

// Removes the row itself, unlike the channel store, which only changes a status. The result is
// tested for an error and not for its count, so an id that matches no row also returns success.
Result<void> CompanyRepository::delete_company(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        auto r = run_with(c, R"(DELETE FROM companies WHERE id = ?)", id.to_string());
        if (!r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

// Sorts the default address first, as 1 comes before 0 in descending order, then the others from
// oldest to newest. Addresses created at the same instant fall back to rowid. An unknown company
// gives an empty list.
Result<std::vector<CompanyShippingAddress>> CompanyRepository::list_addresses(const Uuid& company_id) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_all<AddressColumns>(
            c,
            R"(SELECT * FROM company_shipping_addresses WHERE company_id = ? ORDER BY is_default DESC, created_at ASC, rowid ASC)",
            read_address, company_id.to_string());
    });
}

// Sorted by the stored text of the product id, which gives a repeatable order but says nothing
// about product names or age.
Result<std::vector<CompanyPriceOverride>> CompanyRepository::list_price_overrides(const Uuid& company_id) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_all<OverrideColumns>(
            c, R"(SELECT * FROM company_price_overrides WHERE company_id = ? ORDER BY product_id ASC)", read_override,
            company_id.to_string());
    });
}

Result<Contact> CompanyRepository::create_contact(const core::CreateContact& input) const {
    // Refused before the store is touched. A contact with an empty list would match no company in
    // list_contacts and could be reached only by its id.
    if (input.company_ids.empty()) {
        return std::unexpected(core::CommerceError::validation("a contact must be linked to at least one company"));
    }
    const std::string id = Uuid::new_v4().to_string();
    const std::string now = now_text();
    // Written as a JSON array of quoted ids, the form that both read_contact and the pattern in
    // list_contacts rely on.
    const std::string company_ids = json_uuid_list_text(input.company_ids);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Contact> {
        // The literals 0 and 1 start a contact without portal access but active, so list_contacts
        // finds it at once. They sit between company_ids and the times, and the nine arguments
        // skip them.
        auto r = run_with(c, R"(INSERT INTO contacts (id, first_name, last_name, email, phone, title, company_ids, portal_enabled, is_active, created_at, updated_at)
                 VALUES (?, ?, ?, ?, ?, ?, ?, 0, 1, ?, ?))",
                          id, input.first_name, input.last_name, input.email, input.phone, input.title, company_ids,
                          now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return require_row(read_first<ContactColumns>(c, kSelectContact, read_contact, id));
    });
}

// Has no condition on is_active, so an inactive contact is still returned here although
// list_contacts leaves it out.
Result<std::optional<Contact>> CompanyRepository::get_contact(const Uuid& id) const {
    return plain_read(pool_,
                      [&](Connection& c) { return read_first<ContactColumns>(c, kSelectContact, read_contact, id.to_string()); });
}

// Finds contacts by searching the text of their company_ids. A contact stored with companies X and
// Y is returned for either one. The pattern starts with a wildcard, so SQLite cannot use an index
// on that column and the cost grows with the number of contacts, not with those of one company.
Result<std::vector<Contact>> CompanyRepository::list_contacts(const Uuid& company_id) const {
    // The id holds only hex digits and hyphens, so the pattern needs no escaping; the quotes
    // make it match one whole element of the stored array.
    const std::string pattern = "%\"" + company_id.to_string() + "\"%";
    return plain_read(pool_, [&](Connection& c) {
        // Active contacts only, by first name, with rowid to settle equal names; there is no
        // limit, so the full list is held in memory.
        return read_all<ContactColumns>(
            c, R"(SELECT * FROM contacts WHERE is_active = 1 AND company_ids LIKE ? ORDER BY first_name, rowid)",
            read_contact, pattern);
    });
}

}  // namespace velmora::db
