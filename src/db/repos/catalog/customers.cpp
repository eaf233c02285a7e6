// The SQLite customer store: customers, their address books, the count and the customer
// batches, with the SQL of each operation beside it.
#include "db/repos/catalog/customers.hpp"


#include "core/json.hpp"
#include "core/try.hpp"
#include "core/validation.hpp"
#include "db/columns.hpp"
#include "db/query.hpp"
#include "db/named_columns.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::AddressType;
using core::CommerceError;
using core::CreateCustomer;
using core::CreateCustomerAddress;
using core::Customer;
using core::CustomerAddress;
using core::CustomerFilter;
using core::CustomerStatus;
using core::Result;
using core::Timestamp;
using core::UpdateCustomer;
using core::Uuid;

namespace {

// Labels for conversion failures, in the singular; the SQL below names the tables `customers` and
// `customer_addresses`.
constexpr std::string_view kCustomerTable = "customer";
constexpr std::string_view kAddressTable = "customer_address";

}  // namespace

// ---- Row readers -------------------------------------------------------------------------------

SqlResult<CustomerStatus> parse_customer_status_column(std::string_view text) {
    if (auto s = core::parse_customer_status(text)) return *s;
    return std::unexpected(unknown_variant_failure(core::kCustomerStatusTypeName, kCustomerTable, "status", text));
}

namespace {

// Positions of the customer columns in one result, found by name. The queries here use SELECT *,
// whose column order comes from the table, so fixed indices would break when the table is laid out
// differently.
struct CustomerColumns {
    int id, email, first_name, last_name, phone, status, accepts_marketing, email_verified, tags, metadata,
        default_shipping_address_id, default_billing_address_id, created_at, updated_at;

    explicit CustomerColumns(const ColumnLookup& c)
        : id(c.find("id")), email(c.find("email")), first_name(c.find("first_name")),
          last_name(c.find("last_name")), phone(c.find("phone")), status(c.find("status")),
          accepts_marketing(c.find("accepts_marketing")), email_verified(c.find("email_verified")),
          tags(c.find("tags")), metadata(c.find("metadata")),
          default_shipping_address_id(c.find("default_shipping_address_id")),
          default_billing_address_id(c.find("default_billing_address_id")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// The reads run in a fixed order (the JSON texts first, then the id, ...), so the failure a
// damaged row reports does not depend on the column order of the table.
SqlResult<Customer> read_customer(const Statement& row, const CustomerColumns& c) {
    // Only the texts of tags and metadata are fetched here; they are parsed further down, after
    // the plain fields. A row with both a malformed id and malformed tags therefore reports the
    // id.
    VELMORA_TRY(auto tags_text, text_at(row, c.tags, "tags"));
    VELMORA_TRY(auto metadata_text, optional_text_at(row, c.metadata, "metadata"));
    Customer out;
    VELMORA_TRY(auto id_text, text_at(row, c.id, "id"));
    VELMORA_TRY(auto id, parse_uuid_column(id_text, kCustomerTable, "id"));
    out.id = id;
    VELMORA_TRY(auto email, text_at(row, c.email, "email"));
    out.email = std::move(email);
    VELMORA_TRY(auto first, text_at(row, c.first_name, "first_name"));
    out.first_name = std::move(first);
    VELMORA_TRY(auto last, text_at(row, c.last_name, "last_name"));
    out.last_name = std::move(last);
    VELMORA_TRY(auto phone, optional_text_at(row, c.phone, "phone"));
    out.phone = std::move(phone);
    // The parser is passed in, so a status text it does not know fails the whole row instead of
    // falling back to a default status.
    VELMORA_TRY(auto status, parse_text_at(row, c.status, "status", parse_customer_status_column));
    out.status = status;
    VELMORA_TRY(auto marketing, int32_at(row, c.accepts_marketing, "accepts_marketing"));
    // Flags are stored as integers; a value other than 0 counts as true, here and for
    // email_verified.
    out.accepts_marketing = marketing != 0;
    VELMORA_TRY(auto verified, int32_at(row, c.email_verified, "email_verified"));
    out.email_verified = verified != 0;
    VELMORA_TRY(auto tags, parse_json_string_list_column(tags_text, kCustomerTable, "tags"));
    out.tags = std::move(tags);
    // NULL metadata skips the parse and leaves the field empty. Tags have no such branch: their
    // text is required.
    if (metadata_text) {
        VELMORA_TRY(auto metadata, parse_json_value_column(*metadata_text, kCustomerTable, "metadata"));
        out.metadata = std::move(metadata);
    }
    VELMORA_TRY(auto shipping, optional_uuid_at(row, c.default_shipping_address_id, kCustomerTable,
                                            "default_shipping_address_id"));
    out.default_shipping_address_id = shipping;
    VELMORA_TRY(auto billing, optional_uuid_at(row, c.default_billing_address_id, kCustomerTable,
                                           "default_billing_address_id"));
    out.default_billing_address_id = billing;
    VELMORA_TRY(auto created, datetime_at(row, c.created_at, kCustomerTable, "created_at"));
    out.created_at = created;
    VELMORA_TRY(auto updated, datetime_at(row, c.updated_at, kCustomerTable, "updated_at"));
    out.updated_at = updated;
    return out;
}

// Kept inside this file, unlike the customer status parser; its failure carries the address label,
// so the message points at the right table.
SqlResult<AddressType> parse_address_type_column(std::string_view text) {
    if (auto t = core::parse_address_type(text)) return *t;
    return std::unexpected(unknown_variant_failure(core::kAddressTypeName, kAddressTable, "address_type", text));
}

// The address counterpart of CustomerColumns, again by name because addresses are also read with
// SELECT *. A new address field needs an entry here, a read in read_address, and a place in the
// insert and perhaps the update statement.
struct AddressColumns {
    int id, customer_id, address_type, first_name, last_name, company, line1, line2, city, state, postal_code,
        country, phone, is_default, created_at, updated_at;

    explicit AddressColumns(const ColumnLookup& c)
        : id(c.find("id")), customer_id(c.find("customer_id")), address_type(c.find("address_type")),
          first_name(c.find("first_name")), last_name(c.find("last_name")), company(c.find("company")),
          line1(c.find("line1")), line2(c.find("line2")), city(c.find("city")), state(c.find("state")),
          postal_code(c.find("postal_code")), country(c.find("country")), phone(c.find("phone")),
          is_default(c.find("is_default")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Fields are read one after another and the first failure returns at once, so a caller gets either
// a complete address or an error. Company, line2, state and phone may be NULL; the other texts are
// required.
SqlResult<CustomerAddress> read_address(const Statement& row, const AddressColumns& c) {
    CustomerAddress a;
    VELMORA_TRY(auto id, uuid_at(row, c.id, kAddressTable, "id"));
    a.id = id;
    VELMORA_TRY(auto customer_id, uuid_at(row, c.customer_id, kAddressTable, "customer_id"));
    a.customer_id = customer_id;
    VELMORA_TRY(auto type, parse_text_at(row, c.address_type, "address_type", parse_address_type_column));
    a.address_type = type;
    VELMORA_TRY(auto first, text_at(row, c.first_name, "first_name"));
    a.first_name = std::move(first);
    VELMORA_TRY(auto last, text_at(row, c.last_name, "last_name"));
    a.last_name = std::move(last);
    VELMORA_TRY(auto company, optional_text_at(row, c.company, "company"));
    a.company = std::move(company);
    VELMORA_TRY(auto line1, text_at(row, c.line1, "line1"));
    a.line1 = std::move(line1);
    VELMORA_TRY(auto line2, optional_text_at(row, c.line2, "line2"));
    a.line2 = std::move(line2);
    VELMORA_TRY(auto city, text_at(row, c.city, "city"));
    a.city = std::move(city);
    VELMORA_TRY(auto state, optional_text_at(row, c.state, "state"));
    a.state = std::move(state);
    VELMORA_TRY(auto postal, text_at(row, c.postal_code, "postal_code"));
    a.postal_code = std::move(postal);
    VELMORA_TRY(auto country, text_at(row, c.country, "country"));
    a.country = std::move(country);
    VELMORA_TRY(auto phone, optional_text_at(row, c.phone, "phone"));
    a.phone = std::move(phone);
    VELMORA_TRY(auto is_default, int32_at(row, c.is_default, "is_default"));
    a.is_default = is_default != 0;
    VELMORA_TRY(auto created, datetime_at(row, c.created_at, kAddressTable, "created_at"));
    a.created_at = created;
    VELMORA_TRY(auto updated, datetime_at(row, c.updated_at, kAddressTable, "updated_at"));
    a.updated_at = updated;
    return a;
}

}  // namespace

// For callers that step a statement themselves. The positions are looked up anew on each call, and
// the row read is the one the statement currently stands on.
SqlResult<Customer> map_customer_row(const Statement& row) {
    return read_customer(row, CustomerColumns(ColumnLookup(row)));
}

SqlResult<CustomerAddress> map_address_row(const Statement& row) {
    return read_address(row, AddressColumns(ColumnLookup(row)));
}

// Finds out by trying: an SQLite built without the JSON functions refuses to prepare this text.
// Errors of other kinds also give false, which sends the tag filter to its LIKE form instead of
// failing the query.
bool json_functions_available(Connection& conn) {
    auto st = conn.prepare("SELECT json_valid('[]')");
    if (!st) return false;
    auto has_row = st->step();
    if (!has_row || !*has_row) return false;
    // The type is checked before the value, so only a real integer 1 counts as support.
    return st->column_type(0) == ColumnType::Integer && st->column_int64(0) == 1;
}

// ---- Shared steps ------------------------------------------------------------------------------

namespace {

constexpr std::string_view kSelectCustomerById = R"sql(SELECT * FROM customers WHERE id = ?)sql";

// Runs a fixed statement that matches at most one customer. No row gives an empty optional, not a
// failure, so each caller decides whether absence is an error.
template <class... Args>
SqlResult<std::optional<Customer>> select_customer(Connection& c, std::string_view sql, const Args&... args) {
    auto st = prepare_with(c, sql, args...);
    if (!st) return std::unexpected(std::move(st.error()));
    return read_first<CustomerColumns>(*st, read_customer);
}

// For statements assembled at run time. Parameters are bound by position, so `params` must be in
// the order in which the question marks appear in `sql`.
SqlResult<std::vector<Customer>> select_customers(Connection& c, const std::string& sql, const SqlParams& params) {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = st->bind_all(params); !b) return std::unexpected(std::move(b.error()));
    return read_all<CustomerColumns>(*st, read_customer);
}

// The checks of a new customer's fields, before any database work.
Result<void> validate_new_customer(const CreateCustomer& input) {
    // The first failed check is the one reported: an input with a bad email and a bad phone gives
    // the email error.
    if (auto r = core::validate_email(input.email); !r) return r;
    if (auto r = core::validate_required_text("customer.first_name", input.first_name, 100); !r) return r;
    if (auto r = core::validate_required_text("customer.last_name", input.last_name, 100); !r) return r;
    // The phone is optional, so only one that is present is checked.
    if (input.phone) {
        if (auto r = core::validate_phone(*input.phone); !r) return r;
    }
    return {};
}

// The version and the two default address columns are not listed, so a new row takes them from the
// table's own defaults.
constexpr std::string_view kInsertCustomer = R"sql(
INSERT INTO customers (id, email, first_name, last_name, phone, status, accepts_marketing, email_verified,
                       tags, metadata, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql";

// Inserts one new customer (active, version 1, no default addresses) and gives the record as
// written; the caller has checked whatever it checks.
SqlResult<Customer> insert_customer(Connection& c, const Uuid& id, const CreateCustomer& input, Timestamp now) {
    // An absent tag list becomes an empty one, so that the stored column and the returned record
    // agree; read_customer requires text in this column.
    const std::vector<std::string> tags = input.tags.value_or(std::vector<std::string>{});
    // Stays unset when no metadata is given, which read_customer later turns back into an empty
    // field.
    std::optional<std::string> metadata_text;
    if (input.metadata) metadata_text = core::json::dump(*input.metadata);
    const bool marketing = input.accepts_marketing.value_or(false);
    // The arguments follow the column order of kInsertCustomer. The same `now` fills both times,
    // so a new customer's creation and update times are equal.
    auto r = run_with(c, kInsertCustomer, id, input.email, input.first_name, input.last_name, input.phone,
                      core::customer_status_text(CustomerStatus::Active), marketing, false,
                      json_string_list_text(tags), metadata_text, now, now);
    if (!r) return std::unexpected(std::move(r.error()));
    // The record is put together from the values just bound, without a second query. A column
    // added to the insert must be added here too, or create would return something other than what
    // a later get reads.
    return Customer{.id = id,
                    .email = input.email,
                    .first_name = input.first_name,
                    .last_name = input.last_name,
                    .phone = input.phone,
                    .status = CustomerStatus::Active,
                    .accepts_marketing = marketing,
                    .email_verified = false,
                    .tags = tags,
                    .metadata = input.metadata,
                    .default_shipping_address_id = std::nullopt,
                    .default_billing_address_id = std::nullopt,
                    .created_at = now,
                    .updated_at = now};
}

// Gives 1 or 0. There is no status condition, so a soft-deleted customer still holds its email
// address.
constexpr std::string_view kEmailTaken = R"sql(SELECT EXISTS(SELECT 1 FROM customers WHERE email = ? LIMIT 1))sql";
constexpr std::string_view kCountEmail = R"sql(SELECT COUNT(*) FROM customers WHERE email = ?)sql";
// The version is read by itself because the Customer record does not carry it.
constexpr std::string_view kSelectVersion = R"sql(SELECT version FROM customers WHERE id = ?)sql";
// Gives the holder's id and not just a yes, because an update has to tell the customer's own email
// from someone else's.
constexpr std::string_view kSelectIdByEmail = R"sql(SELECT id FROM customers WHERE email = ?)sql";

// Reads one integer of a one-row query (EXISTS, COUNT).
template <class... Args>
SqlResult<std::int64_t> query_integer(Connection& c, std::string_view sql, const Args&... args) {
    // EXISTS and COUNT give exactly one row even when nothing matches, so a missing row is a
    // failure here and not a zero.
    auto st = prepare_with(c, sql, args...);
    if (!st) return std::unexpected(std::move(st.error()));
    auto has_row = st->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
    return st->get_int64(0);
}

// The version-checked update of one customer on the caller's connection, with its read-back:
// the single update and the all-or-nothing batch share it.
SqlResult<Customer> update_customer(Connection& c, const Uuid& id, const UpdateCustomer& changes) {
    // Taken once, before the checks, as the update time of the whole change.
    const Timestamp now = Timestamp::now();
    // One text form of the id serves the version lookup, the comparison with the email's holder,
    // the conflict error and the read-back.
    const std::string id_text = id.to_string();

    // The existence comes before every field check: an unknown id with invalid fields is
    // CustomerNotFound.
    std::int32_t version = 0;
    {
        // The inner block ends this statement's life as soon as the version is known, so no SELECT
        // on the row is still open when the UPDATE runs.
        auto st = prepare_with(c, kSelectVersion, id_text);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) return unexpected_error(CommerceError::customer_not_found(id));
        VELMORA_TRY(auto v, read_int32_column(*st, 0));
        version = v;
    }
    // Refuses, before any write, a version that has no room left to rise in 32 bits, such as
    // 2147483647.
    VELMORA_CHECK(check_counter_can_rise<std::int32_t>(version, "version"));

    // Collects an assignment for each field the caller supplied. A field left empty in `changes`
    // gets no assignment, so its column keeps the stored value; empty means "leave alone", never
    // "clear".
    PartialUpdate update("customers", core::format_rfc3339(now));

    // Fields are checked in a fixed order, email first, and the first bad one ends the update.
    // Nothing has been written at that point, because the single UPDATE runs after all the checks.
    if (changes.email) {
        if (auto r = core::validate_email(*changes.email); !r) return unexpected_error(r.error());
        // Looks up who holds the new email within the caller's transaction, so the answer still
        // holds when the UPDATE runs.
        auto st = prepare_with(c, kSelectIdByEmail, *changes.email);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (*has_row) {
            VELMORA_TRY(auto holder, st->get_text(0));
            if (holder != id_text) {
                return unexpected_error(CommerceError::email_already_exists(*changes.email));
            }
        }
        update.set("email = ?", *changes.email);
    }
    // The check comes before the assignment in each of these blocks, so `update` only ever
    // collects values that passed.
    if (changes.first_name) {
        if (auto r = core::validate_required_text("customer.first_name", *changes.first_name, 100); !r) {
            return unexpected_error(r.error());
        }
        update.set("first_name = ?", *changes.first_name);
    }
    if (changes.last_name) {
        if (auto r = core::validate_required_text("customer.last_name", *changes.last_name, 100); !r) {
            return unexpected_error(r.error());
        }
        update.set("last_name = ?", *changes.last_name);
    }
    if (changes.phone) {
        if (auto r = core::validate_phone(*changes.phone); !r) return unexpected_error(r.error());
        update.set("phone = ?", *changes.phone);
    }
    // The status is stored as its text form, the one parse_customer_status_column reads back.
    if (changes.status) update.set("status = ?", std::string(core::customer_status_text(*changes.status)));
    if (changes.accepts_marketing) {
        // Written as the integer 1 or 0 because read_customer reads this column as a number.
        update.set("accepts_marketing = ?", std::int64_t{*changes.accepts_marketing ? 1 : 0});
    }
    // Replaces the stored list as a whole: tags [a, b] updated with [c] become [c]. A caller that
    // wants to add one tag must send the full list. Metadata is replaced in the same way.
    if (changes.tags) update.set("tags = ?", json_string_list_text(*changes.tags));
    if (changes.metadata) update.set("metadata = ?", core::json::dump(*changes.metadata));
    // Ties the write to the version read at the top: if the row has moved on to another version,
    // the statement matches nothing.
    update.where_id_at_version(id, version);

    VELMORA_TRY(auto changed, c.execute(update.sql(), update.params()));
    // The row existed when its version was read, so zero changed rows means it no longer stands at
    // that version. The error carries the version this update expected.
    if (changed == 0) {
        return unexpected_error(CommerceError::version_conflict("customer", id_text, version));
    }
    // Reads the row again because `changes` holds only some of the fields; the caller gets the
    // full record as stored, including the columns this update left alone.
    VELMORA_TRY(auto back, select_customer(c, kSelectCustomerById, id_text));
    if (!back) return unexpected_error(CommerceError::customer_not_found(id));
    return std::move(*back);
}

// The row stays in the table with another status. Its addresses are untouched and its email
// remains taken.
constexpr std::string_view kSoftDelete = R"sql(UPDATE customers SET status = ?, updated_at = ? WHERE id = ?)sql";

// The WHERE conditions that list and count share, with their parameters.
SqlResult<void> append_filter(std::string& sql, SqlParams& params, const CustomerFilter& filter, bool json_functions) {
    // Each condition begins with " AND", so the caller's SQL must already have a WHERE clause.
    // Text and parameter are appended together to keep positions matched: filters on email and
    // status give "AND email LIKE ? AND status = ?" with the pattern first and the status text
    // second.
    if (filter.email) {
        // Not escaped: "%" and "_" in the filter act as wildcards.
        VELMORA_TRY(std::string pattern, to_sql_result(like_pattern("email", *filter.email, LikeText::Wildcards)));
        sql += " AND email LIKE ?";
        params.emplace_back(std::move(pattern));
    }
    // Deleted customers are hidden only when no status is asked for; a filter on the deleted
    // status itself does return them.
    if (filter.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::customer_status_text(*filter.status)));
    } else {
        sql += " AND status != 'deleted'";
    }
    if (filter.tag) {
        // The text as it stands inside the fallback's pattern, checked on both paths so that a
        // tag that pattern refuses is refused whichever SQLite runs.
        VELMORA_TRY(const std::string tag,
                    to_sql_result(like_pattern("tag", *filter.tag, LikeText::Wildcards, "", "")));
        // With JSON support the tag is compared with each element of the stored list.
        if (json_functions) {
            sql += " AND EXISTS (SELECT 1 FROM json_each(tags) WHERE value = ?)";
            params.emplace_back(tag);
        } else {
            // Without JSON support the stored list is searched as text. The quotes in the pattern
            // mark the ends of an element: the tag vip becomes %"vip"%, which finds ["vip","new"]
            // but not ["vips"].
            sql += " AND tags LIKE ?";
            params.emplace_back("%\"" + tag + "\"%");
        }
    }
    if (filter.accepts_marketing) {
        sql += " AND accepts_marketing = ?";
        params.emplace_back(std::int64_t{*filter.accepts_marketing ? 1 : 0});
    }
    return {};
}

}  // namespace

// ---- Customers ---------------------------------------------------------------------------------

Result<Customer> CustomerRepository::create(const CreateCustomer& input) const {
    // Runs before the transaction, so an invalid input takes no connection from the pool.
    if (auto r = validate_new_customer(input); !r) return std::unexpected(std::move(r.error()));
    // One id for every attempt of the retried transaction.
    const Uuid id = Uuid::new_v4();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Customer> {
        // Taken inside the body, so each attempt stamps the row with its own time while the id
        // stays the same.
        const Timestamp now = Timestamp::now();
        // The lookup and the insert share one transaction; done apart, another writer could take
        // the email between them.
        VELMORA_TRY(auto taken, query_integer(c, kEmailTaken, input.email));
        if (taken != 0) return unexpected_error(CommerceError::email_already_exists(input.email));
        return insert_customer(c, id, input, now);
    });
}

Result<std::optional<Customer>> CustomerRepository::get(const Uuid& id) const {
    // No status condition: a soft-deleted customer is still found by id, and callers that must not
    // show one have to look at its status.
    return plain_read(pool_, [&](Connection& c) { return select_customer(c, kSelectCustomerById, id); });
}

// An exact comparison, unlike the email filter of list, which matches a pattern. Soft-deleted
// customers are found here too.
Result<std::optional<Customer>> CustomerRepository::get_by_email(std::string_view email) const {
    static constexpr std::string_view kSql = R"sql(SELECT * FROM customers WHERE email = ?)sql";
    return plain_read(pool_, [&](Connection& c) { return select_customer(c, kSql, email); });
}

Result<Customer> CustomerRepository::update(const Uuid& id, const UpdateCustomer& input) const {
    // The version read, the checks, the write and the read-back in one transaction on one
    // connection: the record returned is the one this write produced, and no second pooled
    // connection is held.
    return immediate_write(pool_, [&](Connection& c) { return update_customer(c, id, input); });
}

Result<std::vector<Customer>> CustomerRepository::list(const CustomerFilter& filter, RowScope scope) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Customer>> {
        // Asked of the very connection that will run the query, on each call.
        const bool json = json_functions_available(c);
        // The always-true condition gives append_filter and the cursor a WHERE clause to extend,
        // even when no filter is set.
        std::string sql = "SELECT * FROM customers WHERE 1=1";
        SqlParams params;
        VELMORA_CHECK(append_filter(sql, params, filter, json));
        // Continues after the last row of the previous page. With a cursor at time T and id M, the
        // next rows are those older than T, then those created exactly at T with an id below M;
        // without the id part, rows sharing T could be skipped or repeated.
        if (filter.cursor) {
            sql += " AND (created_at < ? OR (created_at = ? AND id < ?))";
            // The creation time is bound twice because the condition names it twice; the id comes
            // last.
            params.emplace_back(filter.cursor->created_at);
            params.emplace_back(filter.cursor->created_at);
            params.emplace_back(filter.cursor->id);
        }
        // Must stay the same order the cursor condition assumes. The id makes it total, so
        // customers created at the same instant have a fixed place.
        sql += " ORDER BY created_at DESC, id DESC";
        // A cursor already marks where the page starts, so an offset given along with it is
        // dropped; applying both would skip further rows.
        append_pagination(sql, filter.limit, filter.cursor ? std::nullopt : filter.offset, scope);
        return select_customers(c, sql, params);
    });
}

Result<void> CustomerRepository::delete_customer(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // A second delete of the same customer also succeeds and moves its update time forward.
        VELMORA_TRY(auto changed, run_with(c, kSoftDelete, core::customer_status_text(CustomerStatus::Deleted),
                                       Timestamp::now(), id));
        (void)changed;  // an unknown id is no failure
        return {};
    });
}

// ---- Addresses ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kSelectAddressById = R"sql(SELECT * FROM customer_addresses WHERE id = ?)sql";

// The address that an operation has just written: no row is the no-rows failure (NotFound).
SqlResult<CustomerAddress> fetch_address_by_id(Connection& c, const std::string& id_text) {
    // Used inside the writing transaction, so it sees the row before commit, and the caller gets
    // the address as stored.
    auto st = prepare_with(c, kSelectAddressById, id_text);
    if (!st) return std::unexpected(std::move(st.error()));
    VELMORA_TRY(auto found, read_first<AddressColumns>(*st, read_address));
    if (!found) return std::unexpected(SqliteFailure::no_rows());
    return std::move(*found);
}

// Addresses of type 'both' are included because such a default also serves shipping; leaving them
// out would keep two flagged addresses for one purpose. The billing statement does the same for
// its side.
constexpr std::string_view kClearShippingFlags = R"sql(
UPDATE customer_addresses SET is_default = 0
WHERE customer_id = ? AND (address_type = 'shipping' OR address_type = 'both'))sql";
constexpr std::string_view kClearBillingFlags = R"sql(
UPDATE customer_addresses SET is_default = 0
WHERE customer_id = ? AND (address_type = 'billing' OR address_type = 'both'))sql";
// For a default that serves both purposes, no other address of the customer may stay flagged,
// whatever its type.
constexpr std::string_view kClearAllFlags = R"sql(UPDATE customer_addresses SET is_default = 0 WHERE customer_id = ?)sql";
constexpr std::string_view kSetFlag = R"sql(UPDATE customer_addresses SET is_default = 1 WHERE id = ?)sql";
// The default is held in two places: the flag on the address and these columns on the customer.
// apply_default_rule changes both within one transaction, and code that touches one must keep the
// other in step.
constexpr std::string_view kPointShipping = R"sql(
UPDATE customers SET default_shipping_address_id = ?, updated_at = ? WHERE id = ?)sql";
constexpr std::string_view kPointBilling = R"sql(
UPDATE customers SET default_billing_address_id = ?, updated_at = ? WHERE id = ?)sql";
constexpr std::string_view kPointBoth = R"sql(
UPDATE customers SET default_shipping_address_id = ?, default_billing_address_id = ?, updated_at = ?
WHERE id = ?)sql";

// Makes `address` the default of `type` for `customer` inside the caller's transaction. The type
// alone decides which flags are cleared and which customer columns change.
SqlResult<void> apply_default_rule(Connection& c, const std::string& customer, const std::string& address,
                                   AddressType type, Timestamp now) {
    // A type that is neither shipping nor billing falls to the last branch, which clears every
    // flag of the customer.
    const std::string_view clear = type == AddressType::Shipping  ? kClearShippingFlags
                                   : type == AddressType::Billing ? kClearBillingFlags
                                                                  : kClearAllFlags;
    // Clearing has to come before setting: the chosen address may itself match the clearing
    // statement, and the other order would wipe the flag just set.
    VELMORA_CHECK(run_with(c, clear, customer));
    VELMORA_CHECK(run_with(c, kSetFlag, address));
    // The argument order follows each statement's placeholders; the form for both purposes takes
    // the address twice, once per column. With type Shipping the customer's billing column stays
    // as it is.
    SqlResult<std::int64_t> pointed = type == AddressType::Shipping ? run_with(c, kPointShipping, address, now, customer)
                                      : type == AddressType::Billing
                                          ? run_with(c, kPointBilling, address, now, customer)
                                          : run_with(c, kPointBoth, address, address, now, customer);
    if (!pointed) return std::unexpected(std::move(pointed.error()));
    return {};
}

constexpr std::string_view kInsertAddress = R"sql(
INSERT INTO customer_addresses (id, customer_id, address_type, first_name, last_name, company, line1, line2, city,
                                state, postal_code, country, phone, is_default, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql";

// An address id that does not exist and one that belongs to another customer both count 0, so the
// caller cannot tell them apart by this query.
constexpr std::string_view kOwnsAddress = R"sql(
SELECT COUNT(*) FROM customer_addresses WHERE id = ? AND customer_id = ?)sql";

// The owner, the address type and the default flag are not in the SET list, so an update leaves
// them as stored. Changing a default goes through set_default_address.
constexpr std::string_view kUpdateAddress = R"sql(
UPDATE customer_addresses
SET first_name = ?, last_name = ?, company = ?, line1 = ?, line2 = ?, city = ?, state = ?, postal_code = ?,
    country = ?, phone = ?, updated_at = ?
WHERE id = ?)sql";

// Only what delete_address needs to decide: the owner, the type text and the flag, read by
// position in this order.
constexpr std::string_view kSelectAddressHead = R"sql(
SELECT customer_id, address_type, is_default FROM customer_addresses WHERE id = ?)sql";
// Each column is cleared only while it still names the deleted address: another address that
// has become the default of that kind keeps its place, and no column is left naming a row that
// no longer exists (a flag can be cleared while the column still points at its address).
constexpr std::string_view kUnsetShipping = R"sql(
UPDATE customers SET default_shipping_address_id = NULL, updated_at = ?
WHERE id = ? AND default_shipping_address_id = ?)sql";
// The same guard as for shipping. If shipping points at address A and billing at B, deleting A
// clears the shipping column and leaves billing on B.
constexpr std::string_view kUnsetBilling = R"sql(
UPDATE customers SET default_billing_address_id = NULL, updated_at = ?
WHERE id = ? AND default_billing_address_id = ?)sql";
// Addresses are removed for good, unlike customers, which only change status.
constexpr std::string_view kDeleteAddress = R"sql(DELETE FROM customer_addresses WHERE id = ?)sql";

constexpr std::string_view kSelectAddressOwner = R"sql(SELECT customer_id FROM customer_addresses WHERE id = ?)sql";

// Shared by update_address and set_default_address, so both refuse a foreign address with the same
// text.
const char* const kNotTheirs = "Address does not belong to customer";

}  // namespace

Result<CustomerAddress> CustomerRepository::add_address(const CreateCustomerAddress& input) const {
    if (auto r = core::validate_customer_address(input); !r) return std::unexpected(std::move(r.error()));
    // The id and time are fixed before the transaction body, so the insert, the flag changes and
    // the customer row all carry the same values.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // An address given without a type counts for both purposes; if it is also marked default, it
    // replaces the customer's shipping and billing defaults at once.
    const AddressType type = input.address_type.value_or(AddressType::Both);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CustomerAddress> {
        const std::string id_text = id.to_string();
        const std::string customer_text = input.customer_id.to_string();
        VELMORA_CHECK(run_with(c, kInsertAddress, id_text, customer_text, core::address_type_text(type),
                                        input.first_name, input.last_name, input.company, input.line1, input.line2,
                                        input.city, input.state, input.postal_code, input.country, input.phone,
                                        input.is_default, now, now));
        // The insert has already written the flag, but the customer's older defaults still carry
        // theirs and the customer row still names them. The rule runs after the insert because it
        // updates the new row too.
        if (input.is_default) {
            if (auto r = apply_default_rule(c, customer_text, id_text, type, now); !r) return std::unexpected(r.error());
        }
        return fetch_address_by_id(c, id_text);
    });
}

Result<std::vector<CustomerAddress>> CustomerRepository::get_addresses(const Uuid& customer_id) const {
    // No ORDER BY, so callers must not rely on the order of the addresses. An unknown customer
    // gives an empty list, not an error.
    static constexpr std::string_view kSql = R"sql(SELECT * FROM customer_addresses WHERE customer_id = ?)sql";
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<CustomerAddress>> {
        auto st = prepare_with(c, kSql, customer_id);
        if (!st) return std::unexpected(std::move(st.error()));
        return read_all<AddressColumns>(*st, read_address);
    });
}

Result<CustomerAddress> CustomerRepository::update_address(const Uuid& address_id,
                                                           const CreateCustomerAddress& input) const {
    if (auto r = core::validate_customer_address(input); !r) return std::unexpected(std::move(r.error()));
    // The ownership check, the write and the read-back in one transaction, so the check still
    // holds when the row is written and the record returned is the one written.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<CustomerAddress> {
        const Timestamp now = Timestamp::now();
        const std::string id_text = address_id.to_string();
        // The customer id in the input is the claimed owner: it is only compared with the stored
        // one and never written.
        VELMORA_TRY(auto owned, query_integer(c, kOwnsAddress, id_text, input.customer_id));
        if (owned == 0) return unexpected_error(CommerceError::validation(kNotTheirs));
        VELMORA_CHECK(run_with(c, kUpdateAddress, input.first_name, input.last_name, input.company,
                                       input.line1, input.line2, input.city, input.state, input.postal_code,
                                       input.country, input.phone, now, id_text));
        return fetch_address_by_id(c, id_text);
    });
}

Result<void> CustomerRepository::delete_address(const Uuid& address_id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        const Timestamp now = Timestamp::now();
        const std::string id_text = address_id.to_string();
        std::string customer;
        {
            // The block closes this SELECT before the row it stands on is deleted; the owner's id
            // is kept outside for the statements that follow.
            auto st = prepare_with(c, kSelectAddressHead, id_text);
            if (!st) return std::unexpected(std::move(st.error()));
            auto has_row = st->step();
            if (!has_row) return std::unexpected(std::move(has_row.error()));
            // Unlike deleting a customer, deleting an unknown address is a failure.
            if (!*has_row) return unexpected_error(CommerceError::not_found());
            VELMORA_TRY(auto owner, st->get_text(0));
            customer = std::move(owner);
            VELMORA_TRY(auto type_text, st->get_text(1));
            VELMORA_TRY(auto is_default, read_int32_column(*st, 2));
            // A default address whose stored type is unreadable is refused as it always was,
            // and stays.
            if (is_default != 0 && !core::parse_address_type(type_text)) {
                return unexpected_error(
                    unknown_variant_error(core::kAddressTypeName, kAddressTable, "address_type", type_text));
            }
        }
        // Both statements run for every address, whatever its flag or type, since each acts only
        // where its column names this address. They come before the DELETE, so the customer never
        // points at a row already gone.
        VELMORA_CHECK(run_with(c, kUnsetShipping, now, customer, id_text));
        VELMORA_CHECK(run_with(c, kUnsetBilling, now, customer, id_text));
        VELMORA_CHECK(run_with(c, kDeleteAddress, id_text));
        return {};
    });
}

Result<void> CustomerRepository::set_default_address(const Uuid& customer_id, const Uuid& address_id,
                                                     AddressType type) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        const Timestamp now = Timestamp::now();
        const std::string id_text = address_id.to_string();
        const std::string customer_text = customer_id.to_string();
        auto st = prepare_with(c, kSelectAddressOwner, id_text);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        // An unknown address is NotFound here, while update_address reports it as not belonging to
        // the customer.
        if (!*has_row) return unexpected_error(CommerceError::not_found());
        VELMORA_TRY(auto owner, st->get_text(0));
        if (owner != customer_text) return unexpected_error(CommerceError::validation(kNotTheirs));
        // The SELECT still stands on its row; resetting ends it before the rule updates the same
        // table.
        st->reset();
        return apply_default_rule(c, customer_text, id_text, type, now);
    });
}

// ---- Count -------------------------------------------------------------------------------------

Result<std::uint64_t> CustomerRepository::count(const CustomerFilter& filter) const {
    // Shares append_filter with list, so both agree on which customers match. The cursor, limit
    // and offset are not used: with 120 matches and a page limit of 50 the result is 120.
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::uint64_t> {
        const bool json = json_functions_available(c);
        std::string sql = "SELECT COUNT(*) FROM customers WHERE 1=1";
        SqlParams params;
        VELMORA_CHECK(append_filter(sql, params, filter, json));
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(std::move(st.error()));
        if (auto b = st->bind_all(params); !b) return std::unexpected(std::move(b.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_TRY(auto n, st->get_int64(0));
        // COUNT is never negative, so the conversion to unsigned keeps the value.
        return static_cast<std::uint64_t>(n);
    });
}

// ---- Batches -----------------------------------------------------------------------------------

Result<core::BatchResult<Customer>> CustomerRepository::create_batch(std::vector<CreateCustomer> items) const {
    // Each item goes through create and so has its own checks and its own transaction; a customer
    // already created stays when a later item fails.
    return per_item_batch<Customer>(items, kNoBatchId, [&](const CreateCustomer& item) { return create(item); });
}

Result<std::vector<Customer>> CustomerRepository::create_batch_atomic(std::vector<CreateCustomer> items) const {
    // Works on the batch's own connection and calls insert_customer directly, because create would
    // open a separate transaction and its row would outlive a failed batch.
    return all_or_nothing_batch<Customer>(pool_, items, [](Connection& c, const CreateCustomer& item) -> SqlResult<Customer> {
        // Counts the customers of earlier items too: they are in this transaction.
        VELMORA_TRY(auto taken, query_integer(c, kCountEmail, item.email));
        if (taken > 0) return unexpected_error(CommerceError::email_already_exists(item.email));
        return insert_customer(c, Uuid::new_v4(), item, Timestamp::now());
    });
}

Result<core::BatchResult<Customer>> CustomerRepository::update_batch(
    std::vector<std::pair<Uuid, UpdateCustomer>> items) const {
    // Each pair goes through update in a transaction of its own, so a version conflict or bad
    // field in one item does not undo the others.
    return per_item_batch<Customer>(items, kBatchIdOfKey, [&](const auto& item) { return update(item.first, item.second); });
}

Result<std::vector<Customer>> CustomerRepository::update_batch_atomic(
    std::vector<std::pair<Uuid, UpdateCustomer>> items) const {
    // Each item reads the version afresh on the shared connection. A customer listed twice
    // therefore does not conflict with itself: the second item starts from the row the first one
    // left.
    return all_or_nothing_batch<Customer>(
        pool_, items, [](Connection& c, const auto& item) { return update_customer(c, item.first, item.second); });
}

Result<core::BatchResult<Uuid>> CustomerRepository::delete_batch(std::vector<Uuid> ids) const {
    // An unknown id counts as deleted, because delete_customer does not treat it as a failure.
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) { return delete_customer(id); });
}

Result<void> CustomerRepository::delete_batch_atomic(std::vector<Uuid> ids) const {
    // The size is checked first because each id becomes one bound parameter of a single statement.
    if (auto r = check_batch_size(ids.size()); !r) return std::unexpected(std::move(r.error()));
    // With no ids there is nothing to write, so no transaction is started.
    if (ids.empty()) return {};
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        std::string sql = "UPDATE customers SET status = 'deleted', updated_at = ? WHERE id IN (";
        sql += sql_placeholders(ids.size());
        sql += ")";
        SqlParams params;
        params.reserve(ids.size() + 1);
        // The time goes in first because its placeholder stands before the IN list. Three ids make
        // four parameters: the time, then the ids.
        params.emplace_back(core::format_rfc3339(Timestamp::now()));
        for (auto& p : uuids_to_sql_params(ids)) params.push_back(std::move(p));
        // The number of changed rows is not looked at, so unknown ids are passed over. Customers
        // that were already deleted get the new update time as well.
        VELMORA_CHECK(c.execute(sql, params));
        return {};
    });
}

Result<std::vector<Customer>> CustomerRepository::get_by_ids(std::vector<Uuid> ids) const {
    if (auto r = check_batch_size(ids.size()); !r) return std::unexpected(std::move(r.error()));
    // An empty request is answered without taking a connection.
    if (ids.empty()) return std::vector<Customer>{};
    return plain_read(pool_, [&](Connection& c) {
        // The rows come in no promised order, an id given twice yields one customer, and unknown
        // ids are simply absent. Callers must match results by id, not by position. Soft-deleted
        // customers are included.
        std::string sql = "SELECT * FROM customers WHERE id IN (";
        sql += sql_placeholders(ids.size());
        sql += ")";
        return select_customers(c, sql, uuids_to_sql_params(ids));
    });
}


}  // namespace velmora::db
