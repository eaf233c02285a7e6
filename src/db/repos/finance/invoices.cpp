// The SQLite invoice store: the row readers, creation with its totals, the queries, the status
// steps and payments, the line edits and the batches, with the SQL of each operation beside it.
#include "db/repos/finance/invoices.hpp"

#include <algorithm>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::CreateInvoice;
using core::CreateInvoiceItem;
using core::Invoice;
using core::InvoiceFilter;
using core::InvoiceItem;
using core::InvoiceStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

// Names the record in error texts, as in "invoice.status" or "invoice.total". The SQL table itself
// is called invoices, so this constant must not be pasted into a query.
constexpr std::string_view kInvoiceTable = "invoice";
// The same kind of error prefix for a line, as in "invoice_item.line_total"; the SQL table is
// invoice_items.
constexpr std::string_view kItemTable = "invoice_item";

// Lines of at most this many invoices are read by one IN query.
constexpr std::size_t kItemChunk = 500;

}  // namespace

// ---- Enumeration columns -------------------------------------------------------------------

SqlResult<InvoiceStatus> parse_invoice_status_column(std::string_view text) {
    // Used while a row is being read, so an unknown text becomes a conversion failure that carries
    // the type, the column, the stored text and the parser's reason.
    auto status = core::parse_invoice_status(text);
    if (!status) {
        return std::unexpected(
            invalid_column_failure(core::kInvoiceStatusTypeName, kInvoiceTable, "status", text, status.error()));
    }
    return *status;
}

// The counterpart of the status parser for invoice_type, handed to parse_text_at by read_invoice.
// Its failure has the same form, with the column name changed.
SqlResult<core::InvoiceType> parse_invoice_type_column(std::string_view text) {
    auto type = core::parse_invoice_type(text);
    if (!type) {
        return std::unexpected(
            invalid_column_failure(core::kInvoiceTypeTypeName, kInvoiceTable, "invoice_type", text, type.error()));
    }
    return *type;
}

// The same parse as parse_invoice_status_column, but with a CommerceError as its failure. The
// delete operations use it on a status text they have fetched themselves, and wrap the error with
// to_sql_result inside their transaction.
Result<InvoiceStatus> parse_invoice_status_value(std::string_view text) {
    auto status = core::parse_invoice_status(text);
    if (!status) {
        // For a stored text "foo" the message reads: Invalid, the type name, then "for
        // invoice.status: 'foo' - " and the parser's reason.
        return std::unexpected(CommerceError::database("Invalid " + std::string(core::kInvoiceStatusTypeName) +
                                                       " for invoice.status: '" + std::string(text) + "' - " +
                                                       status.error()));
    }
    return *status;
}

// ---- Row readers ---------------------------------------------------------------------------

namespace {

// The position of every invoice column in one result set, found by name. Because of this the
// queries can use SELECT * and do not depend on the order of the columns in the table.
struct InvoiceColumns {
    int id, invoice_number, customer_id, order_id, status, invoice_type, invoice_date, due_date, payment_terms,
        currency, billing_name, billing_email, billing_address, billing_city, billing_state, billing_postal_code,
        billing_country, subtotal, discount_amount, discount_percent, tax_amount, tax_rate, shipping_amount, total,
        amount_paid, balance_due, po_number, notes, terms, footer, sent_at, viewed_at, paid_at, voided_at, created_at,
        updated_at;

    // Each member depends on its own lookup alone. A new column needs three edits that belong
    // together: the member above, its lookup here and its line in read_invoice.
    explicit InvoiceColumns(const ColumnLookup& c)
        : id(c.find("id")), invoice_number(c.find("invoice_number")), customer_id(c.find("customer_id")),
          order_id(c.find("order_id")), status(c.find("status")), invoice_type(c.find("invoice_type")),
          invoice_date(c.find("invoice_date")), due_date(c.find("due_date")), payment_terms(c.find("payment_terms")),
          currency(c.find("currency")), billing_name(c.find("billing_name")), billing_email(c.find("billing_email")),
          billing_address(c.find("billing_address")), billing_city(c.find("billing_city")),
          billing_state(c.find("billing_state")), billing_postal_code(c.find("billing_postal_code")),
          billing_country(c.find("billing_country")), subtotal(c.find("subtotal")),
          discount_amount(c.find("discount_amount")), discount_percent(c.find("discount_percent")),
          tax_amount(c.find("tax_amount")), tax_rate(c.find("tax_rate")), shipping_amount(c.find("shipping_amount")),
          total(c.find("total")), amount_paid(c.find("amount_paid")), balance_due(c.find("balance_due")),
          po_number(c.find("po_number")), notes(c.find("notes")), terms(c.find("terms")), footer(c.find("footer")),
          sent_at(c.find("sent_at")), viewed_at(c.find("viewed_at")), paid_at(c.find("paid_at")),
          voided_at(c.find("voided_at")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Turns the current row into an Invoice, one column after another; the first column that cannot be
// read ends the work with that column's failure. The lines are not part of the row, so items stays
// empty until a caller fills it.
SqlResult<Invoice> read_invoice(const Statement& row, const InvoiceColumns& c) {
    Invoice v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kInvoiceTable, "id"));
    VELMORA_TRY(v.invoice_number, text_at(row, c.invoice_number, "invoice_number"));
    VELMORA_TRY(v.customer_id, uuid_at(row, c.customer_id, kInvoiceTable, "customer_id"));
    // The optional_ readers are for columns that may be NULL. The plain ones are for columns that
    // a valid row must fill, so the choice here has to agree with the table.
    VELMORA_TRY(v.order_id, optional_uuid_at(row, c.order_id, kInvoiceTable, "order_id"));
    VELMORA_TRY(v.status, parse_text_at(row, c.status, "status", parse_invoice_status_column));
    VELMORA_TRY(v.invoice_type, parse_text_at(row, c.invoice_type, "invoice_type", parse_invoice_type_column));
    VELMORA_TRY(v.invoice_date, datetime_at(row, c.invoice_date, kInvoiceTable, "invoice_date"));
    VELMORA_TRY(v.due_date, datetime_at(row, c.due_date, kInvoiceTable, "due_date"));
    VELMORA_TRY(v.payment_terms, optional_text_at(row, c.payment_terms, "payment_terms"));
    VELMORA_TRY(v.currency, currency_at(row, c.currency));
    VELMORA_TRY(v.billing_name, optional_text_at(row, c.billing_name, "billing_name"));
    VELMORA_TRY(v.billing_email, optional_text_at(row, c.billing_email, "billing_email"));
    VELMORA_TRY(v.billing_address, optional_text_at(row, c.billing_address, "billing_address"));
    VELMORA_TRY(v.billing_city, optional_text_at(row, c.billing_city, "billing_city"));
    VELMORA_TRY(v.billing_state, optional_text_at(row, c.billing_state, "billing_state"));
    VELMORA_TRY(v.billing_postal_code, optional_text_at(row, c.billing_postal_code, "billing_postal_code"));
    VELMORA_TRY(v.billing_country, optional_text_at(row, c.billing_country, "billing_country"));
    // Amounts are read as exact decimals, not floating point, so the sums and comparisons made
    // later on these fields do not drift.
    VELMORA_TRY(v.subtotal, decimal_at(row, c.subtotal, kInvoiceTable, "subtotal"));
    VELMORA_TRY(v.discount_amount, decimal_at(row, c.discount_amount, kInvoiceTable, "discount_amount"));
    VELMORA_TRY(v.discount_percent, optional_decimal_at(row, c.discount_percent, kInvoiceTable, "discount_percent"));
    VELMORA_TRY(v.tax_amount, decimal_at(row, c.tax_amount, kInvoiceTable, "tax_amount"));
    VELMORA_TRY(v.tax_rate, optional_decimal_at(row, c.tax_rate, kInvoiceTable, "tax_rate"));
    VELMORA_TRY(v.shipping_amount, decimal_at(row, c.shipping_amount, kInvoiceTable, "shipping_amount"));
    VELMORA_TRY(v.total, decimal_at(row, c.total, kInvoiceTable, "total"));
    VELMORA_TRY(v.amount_paid, decimal_at(row, c.amount_paid, kInvoiceTable, "amount_paid"));
    VELMORA_TRY(v.balance_due, decimal_at(row, c.balance_due, kInvoiceTable, "balance_due"));
    VELMORA_TRY(v.po_number, optional_text_at(row, c.po_number, "po_number"));
    VELMORA_TRY(v.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(v.terms, optional_text_at(row, c.terms, "terms"));
    VELMORA_TRY(v.footer, optional_text_at(row, c.footer, "footer"));
    VELMORA_TRY(v.sent_at, optional_datetime_at(row, c.sent_at, kInvoiceTable, "sent_at"));
    VELMORA_TRY(v.viewed_at, optional_datetime_at(row, c.viewed_at, kInvoiceTable, "viewed_at"));
    VELMORA_TRY(v.paid_at, optional_datetime_at(row, c.paid_at, kInvoiceTable, "paid_at"));
    VELMORA_TRY(v.voided_at, optional_datetime_at(row, c.voided_at, kInvoiceTable, "voided_at"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kInvoiceTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_at(row, c.updated_at, kInvoiceTable, "updated_at"));
    return v;
}

// The line table's equivalent of InvoiceColumns: positions by name for one result set of
// invoice_items.
struct ItemColumns {
    int id, invoice_id, order_item_id, product_id, sku, description, quantity, unit_of_measure, unit_price,
        discount_amount, tax_amount, line_total, sort_order, created_at, updated_at;

    explicit ItemColumns(const ColumnLookup& c)
        : id(c.find("id")), invoice_id(c.find("invoice_id")), order_item_id(c.find("order_item_id")),
          product_id(c.find("product_id")), sku(c.find("sku")), description(c.find("description")),
          quantity(c.find("quantity")), unit_of_measure(c.find("unit_of_measure")), unit_price(c.find("unit_price")),
          discount_amount(c.find("discount_amount")), tax_amount(c.find("tax_amount")),
          line_total(c.find("line_total")), sort_order(c.find("sort_order")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// Reads one line from the current row and stops at the first column that fails. The amounts come
// back as stored, without rounding, because lines can be stored either rounded or exact.
SqlResult<InvoiceItem> read_item(const Statement& row, const ItemColumns& c) {
    InvoiceItem v;
    VELMORA_TRY(v.id, uuid_at(row, c.id, kItemTable, "id"));
    VELMORA_TRY(v.invoice_id, uuid_at(row, c.invoice_id, kItemTable, "invoice_id"));
    VELMORA_TRY(v.order_item_id, optional_uuid_at(row, c.order_item_id, kItemTable, "order_item_id"));
    VELMORA_TRY(v.product_id, optional_uuid_at(row, c.product_id, kItemTable, "product_id"));
    VELMORA_TRY(v.sku, optional_text_at(row, c.sku, "sku"));
    VELMORA_TRY(v.description, text_at(row, c.description, "description"));
    VELMORA_TRY(v.quantity, decimal_at(row, c.quantity, kItemTable, "quantity"));
    VELMORA_TRY(v.unit_of_measure, optional_text_at(row, c.unit_of_measure, "unit_of_measure"));
    VELMORA_TRY(v.unit_price, decimal_at(row, c.unit_price, kItemTable, "unit_price"));
    VELMORA_TRY(v.discount_amount, decimal_at(row, c.discount_amount, kItemTable, "discount_amount"));
    VELMORA_TRY(v.tax_amount, decimal_at(row, c.tax_amount, kItemTable, "tax_amount"));
    VELMORA_TRY(v.line_total, decimal_at(row, c.line_total, kItemTable, "line_total"));
    VELMORA_TRY(v.sort_order, int32_at(row, c.sort_order, "sort_order"));
    VELMORA_TRY(v.created_at, datetime_at(row, c.created_at, kItemTable, "created_at"));
    VELMORA_TRY(v.updated_at, datetime_at(row, c.updated_at, kItemTable, "updated_at"));
    return v;
}

// Shared by query_invoice_row, which gives the header alone, and load_invoice_with_items, which
// adds the lines.
constexpr std::string_view kSelectInvoice = R"(SELECT * FROM invoices WHERE id = ?)";
// Lines with an equal sort_order have no second sort key, so their order among themselves is not
// fixed. add_item gives 0 to a line without a sort_order, which makes such ties likely.
constexpr std::string_view kSelectItems = R"(SELECT * FROM invoice_items WHERE invoice_id = ? ORDER BY sort_order)";
constexpr std::string_view kSelectItem = R"(SELECT * FROM invoice_items WHERE id = ?)";

}  // namespace

// Resolves the column positions again on each call, which suits a caller that holds a single row
// of a SELECT * query.
SqlResult<Invoice> map_invoice_row(const Statement& row) {
    return read_invoice(row, InvoiceColumns(ColumnLookup(row)));
}

SqlResult<InvoiceItem> map_invoice_item_row(const Statement& row) {
    return read_item(row, ItemColumns(ColumnLookup(row)));
}

// Gives the header only, with items empty. A missing id is a failure here, unlike in
// load_invoice_with_items, where it is an empty result.
SqlResult<Invoice> query_invoice_row(Connection& conn, const Uuid& id) {
    return require_row(read_first<InvoiceColumns>(conn, kSelectInvoice, read_invoice, id));
}

// The lines come in sort_order. An invoice without lines and an id that does not exist both give
// an empty vector, so this call cannot tell the two apart.
SqlResult<std::vector<InvoiceItem>> load_invoice_items(Connection& conn, const Uuid& id) {
    return read_all<ItemColumns>(conn, kSelectItems, read_item, id);
}

SqlResult<std::optional<Invoice>> load_invoice_with_items(Connection& conn, const Uuid& id) {
    // Both queries run on the caller's connection. Inside a write transaction they therefore see
    // the changes that are not committed yet, which the read-back after a write relies on.
    auto found = read_first<InvoiceColumns>(conn, kSelectInvoice, read_invoice, id);
    // A read failure and a missing invoice both leave here unchanged; the lines are queried only
    // for an invoice that was found.
    if (!found || !*found) return found;
    VELMORA_TRY((*found)->items, load_invoice_items(conn, id));
    return found;
}

SqlResult<std::map<std::string, std::vector<InvoiceItem>>> load_items_for_invoices(Connection& conn,
                                                                                  std::span<const Uuid> ids) {
    // Keyed by the text form of the invoice id. An invoice without lines gets no key at all, so a
    // reader of the map must treat a missing key as an empty list.
    std::map<std::string, std::vector<InvoiceItem>> out;
    // Splitting keeps the number of bound parameters in one statement limited. With 1200 ids the
    // starts are 0, 500 and 1000 and the chunks hold 500, 500 and 200 ids; with no ids no query
    // runs.
    for (std::size_t start = 0; start < ids.size(); start += kItemChunk) {
        const std::span<const Uuid> chunk = ids.subspan(start, std::min(kItemChunk, ids.size() - start));
        // Only question marks are joined into the SQL text; the ids themselves are bound below,
        // one for each mark.
        const std::string sql = "SELECT * FROM invoice_items WHERE invoice_id IN (" + sql_placeholders(chunk.size()) +
                                ") ORDER BY sort_order";
        VELMORA_TRY(Statement st, conn.prepare(sql));
        VELMORA_CHECK(st.bind_all(uuids_to_sql_params(chunk)));
        VELMORA_TRY(std::vector<InvoiceItem> items, read_all<ItemColumns>(st, read_item));
        // Rows of different invoices arrive mixed, sorted by sort_order over the whole chunk.
        // Appending them as they come keeps the right order within each invoice.
        for (InvoiceItem& item : items) out[item.invoice_id.to_string()].push_back(std::move(item));
    }
    return out;
}

// ---- Totals --------------------------------------------------------------------------------

namespace {

using core::round_invoice_amount;

// A stored amount column read in the direct form, its failure packed for a transaction body.
SqlResult<Decimal> stored_amount(const Statement& row, int index, std::string_view column) {
    // The view points into the current row, so it is parsed at once and not kept past the next
    // step of the statement.
    VELMORA_TRY(std::string_view text, row.get_text_view(index));
    return to_sql_result(parse_decimal_value(text, kInvoiceTable, column));
}

// Returns the bare unexpected value instead of a typed result, so functions with different
// SqlResult types can all return it directly.
std::unexpected<SqliteFailure> overflow(std::string_view table, std::string_view column) {
    return std::unexpected(core_error_to_sqlite(decimal_overflow_error(table, column)));
}

// The stored header amounts that enter the totals. discount_percent and tax_rate are missing on
// purpose: the calculation works with the amounts and does not read the two rates.
struct HeaderAmounts {
    Decimal discount, tax, shipping, paid;
};

// Reads by position, so the indexes 0 to 3 must follow the column order of kSelectHeaderAmounts. A
// column inserted in that query without a change here would put an amount into the wrong field.
SqlResult<HeaderAmounts> read_header_amounts(const Statement& row) {
    HeaderAmounts out;
    VELMORA_TRY(out.discount, stored_amount(row, 0, "discount_amount"));
    VELMORA_TRY(out.tax, stored_amount(row, 1, "tax_amount"));
    VELMORA_TRY(out.shipping, stored_amount(row, 2, "shipping_amount"));
    VELMORA_TRY(out.paid, stored_amount(row, 3, "amount_paid"));
    return out;
}

// Fetches the single line totals instead of using SQL SUM, which would add them as floating point.
// sum_decimal_column adds them as decimals.
constexpr std::string_view kSelectLineTotals = R"(SELECT line_total FROM invoice_items WHERE invoice_id = ?)";
constexpr std::string_view kSelectHeaderAmounts =
    R"(SELECT discount_amount, tax_amount, shipping_amount, amount_paid FROM invoices WHERE id = ?)";
// Writes the three derived amounts and the change time. amount_paid and status are left alone, so
// a recalculation does not turn an invoice into a paid one, even when its balance reaches zero.
constexpr std::string_view kUpdateTotals =
    R"(UPDATE invoices SET subtotal = ?, total = ?, balance_due = ?, updated_at = ? WHERE id = ?)";

}  // namespace

SqlResult<void> recalculate_invoice_totals(Connection& conn, const Uuid& id) {
    // Works on the caller's connection and starts no transaction of its own. The caller's
    // transaction has to cover both the change to lines or header and this call, otherwise others
    // could see totals that do not match.
    const SqlParams id_param{id.to_string()};
    VELMORA_TRY(Decimal lines,
                to_sql_result(sum_decimal_column(conn, kSelectLineTotals, id_param, kItemTable, "line_total")));
    // The line totals are added first and the sum is rounded once. Lines stored with more than two
    // places therefore keep their full value up to this point.
    const Decimal subtotal = round_invoice_amount(lines);
    VELMORA_TRY(HeaderAmounts h, conn.query_row(kSelectHeaderAmounts, id_param, read_header_amounts));
    // Example: lines of 40.00 and 59.99 give a subtotal of 99.99. Less a discount of 10.00 that is
    // 89.99, with tax of 7.20 it is 97.19, and with shipping of 5.00 the total is 102.19. With
    // 50.00 paid, the balance is 52.19.
    auto net = subtotal.checked_sub(h.discount);
    // Once a step leaves the decimal range, the later steps pass its empty result on. The single
    // check after the chain therefore covers all three operations, and the error names the total.
    auto taxed = net ? net->checked_add(h.tax) : net;
    auto gross = taxed ? taxed->checked_add(h.shipping) : taxed;
    if (!gross) return overflow(kInvoiceTable, "total");
    const Decimal total = round_invoice_amount(*gross);
    // The balance is taken from the rounded total, so that total less amount_paid agrees with what
    // is stored. It can become negative when more has been paid than the new total.
    auto balance = total.checked_sub(h.paid);
    if (!balance) return overflow(kInvoiceTable, "balance_due");
    VELMORA_CHECK(run_with(conn, kUpdateTotals, subtotal, total, round_invoice_amount(*balance), Timestamp::now(), id));
    return {};
}

// ---- Creation ------------------------------------------------------------------------------

namespace {

// create rounds the header amounts, the line amounts and line totals to two places;
// create_batch_atomic stores them as given.
enum class Rounding : std::uint8_t { TwoPlaces, Exact };

// quantity and unit_price do not go through here: they are stored as given in both modes, since a
// unit price may need more than two places.
Decimal as_stored(const Decimal& value, Rounding rounding) {
    return rounding == Rounding::TwoPlaces ? round_invoice_amount(value) : value;
}

// The values are bound by position, so this list and the arguments in insert_new_invoice must
// change together. sent_at, viewed_at, paid_at and voided_at are not named, as a new draft has not
// reached those steps.
constexpr std::string_view kInsertInvoice = R"(
    INSERT INTO invoices (id, invoice_number, customer_id, order_id, status, invoice_type, invoice_date, due_date,
                          payment_terms, currency, billing_name, billing_email, billing_address, billing_city,
                          billing_state, billing_postal_code, billing_country, subtotal, discount_amount,
                          discount_percent, tax_amount, tax_rate, shipping_amount, total, amount_paid, balance_due,
                          po_number, notes, terms, footer, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// insert_item binds its values in exactly this order; a new column has to be added in both places.
constexpr std::string_view kInsertItem = R"(
    INSERT INTO invoice_items (id, invoice_id, order_item_id, product_id, sku, description, quantity, unit_of_measure,
                               unit_price, discount_amount, tax_amount, line_total, sort_order, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// The stored line for `in`: the amount exact, or line total, discount and tax rounded (the
// total from the unrounded values). None when the amount leaves the decimal range.
std::optional<InvoiceItem> build_item(const CreateInvoiceItem& in, const Uuid& invoice_id, std::int32_t sort_order,
                                      const Timestamp& now, Rounding rounding) {
    // A discount or tax that is not given counts as zero and is stored as zero, not as NULL.
    const Decimal discount = in.discount_amount.value_or(Decimal());
    const Decimal tax = in.tax_amount.value_or(Decimal());
    auto amount = core::invoice_line_amount(in.quantity, in.unit_price, discount, tax);
    if (!amount) return std::nullopt;
    // The id is created here and not by the database, so the caller knows it before the insert and
    // can read the line back by it.
    return InvoiceItem{.id = Uuid::new_v4(),
                       .invoice_id = invoice_id,
                       .order_item_id = in.order_item_id,
                       .product_id = in.product_id,
                       .sku = in.sku,
                       .description = in.description,
                       .quantity = in.quantity,
                       .unit_of_measure = in.unit_of_measure,
                       .unit_price = in.unit_price,
                       .discount_amount = as_stored(discount, rounding),
                       .tax_amount = as_stored(tax, rounding),
                       .line_total = as_stored(*amount, rounding),
                       .sort_order = sort_order,
                       .created_at = now,
                       .updated_at = now};
}

// Stores the line as it is. Amounts must already have been rounded by build_item, and the invoice
// totals are not updated here.
SqlResult<void> insert_item(Connection& c, const InvoiceItem& v) {
    VELMORA_CHECK(run_with(c, kInsertItem, v.id, v.invoice_id, v.order_item_id, v.product_id, v.sku, v.description,
                           v.quantity, v.unit_of_measure, v.unit_price, v.discount_amount, v.tax_amount, v.line_total,
                           static_cast<std::int64_t>(v.sort_order), v.created_at, v.updated_at));
    return {};
}

// Inserts one new draft with its lines and derives its totals, on `c` inside the caller's
// transaction. Gives the invoice as prepared: totals still 0, lines in input order.
SqlResult<Invoice> insert_new_invoice(Connection& c, const CreateInvoice& in, Rounding rounding) {
    // Header, lines and totals are written in that order. A failure at any point is returned to
    // the caller, whose transaction must then be rolled back, because rows already inserted are
    // not removed here.
    Invoice v;
    v.id = Uuid::new_v4();
    // One instant serves as created_at and updated_at of the invoice and its lines, and as the
    // invoice date when none is given, so these values are equal to each other.
    const Timestamp now = Timestamp::now();
    v.invoice_number = core::generate_invoice_number();
    v.customer_id = in.customer_id;
    v.order_id = in.order_id;
    v.status = InvoiceStatus::Draft;
    v.invoice_type = in.invoice_type.value_or(core::InvoiceType::Standard);
    v.invoice_date = in.invoice_date.value_or(now);
    // An explicit due date wins, and payment_terms_days is then ignored. Otherwise the date is
    // derived from the invoice date, not from the present time, so invoice_date must be set before
    // this step.
    if (in.due_date) {
        v.due_date = *in.due_date;
    } else {
        auto due = core::default_due_date(v.invoice_date,
                                          in.payment_terms_days.value_or(core::kDefaultPaymentTermsDays));
        // An out-of-range date is refused before the first insert.
        if (!due) return unexpected_error(CommerceError::database("invoice.due_date: timestamp out of range"));
        v.due_date = *due;
    }
    // This is free text for the document. The number of days in payment_terms_days is used for the
    // due date above and is not stored.
    v.payment_terms = in.payment_terms;
    v.currency = in.currency.value_or(core::kDefaultInvoiceCurrency);
    v.billing_name = in.billing_name;
    v.billing_email = in.billing_email;
    v.billing_address = in.billing_address;
    v.billing_city = in.billing_city;
    v.billing_state = in.billing_state;
    v.billing_postal_code = in.billing_postal_code;
    v.billing_country = in.billing_country;
    // The header amounts are rounded before they are stored, and the totals are later computed
    // from the stored row. In TwoPlaces mode the total is therefore built from the same discount,
    // tax and shipping that the invoice shows.
    v.discount_amount = as_stored(in.discount_amount.value_or(Decimal()), rounding);
    v.discount_percent = in.discount_percent;
    v.tax_amount = as_stored(in.tax_amount.value_or(Decimal()), rounding);
    v.tax_rate = in.tax_rate;
    v.shipping_amount = as_stored(in.shipping_amount.value_or(Decimal()), rounding);
    v.po_number = in.po_number;
    v.notes = in.notes;
    v.terms = in.terms;
    v.footer = in.footer;
    v.created_at = now;
    v.updated_at = now;
    // Stands in for subtotal, total, amount_paid and balance_due. The recalculation at the end
    // replaces three of them; amount_paid stays 0, since a new invoice has no payments.
    const std::string_view zero = "0";
    // The header goes in before its lines because they refer to its id, and because the
    // recalculation reads the discount, tax and shipping back from this row.
    VELMORA_CHECK(run_with(c, kInsertInvoice, v.id, v.invoice_number, v.customer_id, v.order_id,
                           core::invoice_status_text(v.status), core::invoice_type_text(v.invoice_type), v.invoice_date,
                           v.due_date, v.payment_terms, v.currency, v.billing_name, v.billing_email, v.billing_address,
                           v.billing_city, v.billing_state, v.billing_postal_code, v.billing_country, zero,
                           v.discount_amount, v.discount_percent, v.tax_amount, v.tax_rate, v.shipping_amount, zero,
                           zero, zero, v.po_number, v.notes, v.terms, v.footer, now, now));
    v.items.reserve(in.items.size());
    for (std::size_t p = 0; p < in.items.size(); ++p) {
        const CreateInvoiceItem& line = in.items[p];
        // A line without a sort_order takes its position in the input. Three lines with 5, none
        // and none are stored as 5, 1 and 2, so a later read returns the second line, then the
        // third, then the first.
        auto item = build_item(line, v.id, line.sort_order.value_or(static_cast<std::int32_t>(p)), now, rounding);
        // The header and any earlier lines are already inserted at this point; the failure makes
        // the surrounding transaction drop them again.
        if (!item) return overflow(kItemTable, "line_total");
        VELMORA_CHECK(insert_item(c, *item));
        v.items.push_back(std::move(*item));
    }
    // Must come after the last line, since it adds up the lines found in the table. It changes the
    // row only, so the returned `v` still has zero totals.
    VELMORA_CHECK(recalculate_invoice_totals(c, v.id));
    return v;
}

// The invoice an operation has just written, read back with its lines on the same connection.
SqlResult<Invoice> reread(Connection& c, const Uuid& id) { return require_row(load_invoice_with_items(c, id)); }

}  // namespace

// Gives the stored form of the new draft: derived totals, amounts rounded to two places and lines
// in sort_order. create_batch_atomic differs in the last two points.
Result<Invoice> InvoiceRepository::create(const CreateInvoice& input) const {
    // The invoice is read back before the commit, so a failed read cannot report an error for
    // an invoice that was stored.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Invoice> {
        VELMORA_TRY(Invoice v, insert_new_invoice(c, input, Rounding::TwoPlaces));
        return reread(c, v.id);
    });
}

// ---- Queries -------------------------------------------------------------------------------

Result<std::optional<Invoice>> InvoiceRepository::get(const Uuid& id) const {
    // An unknown id is a successful result without a value, not an error.
    return plain_read(pool_, [&](Connection& c) { return load_invoice_with_items(c, id); });
}

Result<std::optional<Invoice>> InvoiceRepository::get_by_number(std::string_view invoice_number) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<Invoice>> {
        // The lines hang on the id, not on the number, so they can be read only after the header
        // has been found.
        auto found = read_first<InvoiceColumns>(c, R"(SELECT * FROM invoices WHERE invoice_number = ?)", read_invoice,
                                                invoice_number);
        if (!found || !*found) return found;
        VELMORA_TRY((*found)->items, load_invoice_items(c, (*found)->id));
        return found;
    });
}

namespace {

constexpr std::string_view kOverdueCondition = " AND due_date < datetime('now') AND status NOT IN ('paid', 'voided')";

// Adds each condition together with its parameter, in the same order, because the question marks
// are bound by position. list passes true for `with_order_type` and count passes false, which
// leaves out the order and type conditions.
void append_customer_status_overdue(std::string& sql, SqlParams& params, const InvoiceFilter& f, bool with_order_type) {
    if (f.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(f.customer_id->to_string());
    }
    if (with_order_type && f.order_id) {
        sql += " AND order_id = ?";
        params.emplace_back(f.order_id->to_string());
    }
    if (f.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::invoice_status_text(*f.status)));
    }
    if (with_order_type && f.invoice_type) {
        sql += " AND invoice_type = ?";
        params.emplace_back(std::string(core::invoice_type_text(*f.invoice_type)));
    }
    // An unset flag and an explicit false have the same effect: no condition is added. The flag
    // cannot be used to ask for invoices that are not overdue.
    if (f.overdue.value_or(false)) sql += kOverdueCondition;
}

void append_bound(std::string& sql, SqlParams& params, std::string_view piece, const std::optional<Timestamp>& at) {
    // A missing bound adds neither text nor parameter, so the number of marks and values stays
    // equal. `piece` must contain exactly one question mark.
    if (!at) return;
    sql += piece;
    // The column is compared as text, so the bound is written in RFC 3339 form like a stored date.
    params.emplace_back(core::format_rfc3339(*at));
}

// Compares parsed decimals in C++, because the amounts are stored as text and SQL would order them
// as text: "9.00" would come after "100.00". The limits are inclusive, so a min_total of 100 keeps
// an invoice of exactly 100.00.
bool passes_amounts(const Invoice& v, const InvoiceFilter& f) {
    if (f.min_total && v.total < *f.min_total) return false;
    if (f.max_total && v.total > *f.max_total) return false;
    if (f.min_balance_due && v.balance_due < *f.min_balance_due) return false;
    return true;
}

// Gives each invoice the lines stored for its id, read on `c`.
SqlResult<void> attach_items(Connection& c, std::vector<Invoice>& invoices) {
    // Collecting the ids first lets the lines of many invoices be read by a few IN queries instead
    // of one query for each invoice.
    std::vector<Uuid> ids;
    ids.reserve(invoices.size());
    for (const Invoice& v : invoices) ids.push_back(v.id);
    VELMORA_TRY(auto lines, load_items_for_invoices(c, ids));
    for (Invoice& v : invoices) {
        auto it = lines.find(v.id.to_string());
        // The lines are copied, not moved, because the same invoice can appear twice in the
        // vector, as when update_batch_atomic gets one id in two entries. A move would leave the
        // second one without lines.
        v.items = it == lines.end() ? std::vector<InvoiceItem>() : it->second;
    }
    return {};
}

}  // namespace

Result<std::vector<Invoice>> InvoiceRepository::list(InvoiceFilter filter) const {
    // The condition 1=1 is true for each row and lets every optional piece start with AND,
    // whichever of them comes first.
    std::string sql = "SELECT * FROM invoices WHERE 1=1";
    SqlParams params;
    append_customer_status_overdue(sql, params, filter, true);
    append_bound(sql, params, " AND invoice_date >= ?", filter.invoice_date_from);
    append_bound(sql, params, " AND invoice_date <= ?", filter.invoice_date_to);
    append_bound(sql, params, " AND due_date >= ?", filter.due_date_from);
    append_bound(sql, params, " AND due_date <= ?", filter.due_date_to);
    if (filter.search) {
        // The pattern is built before the read starts, so a search text that is refused fails
        // without a query.
        VELMORA_TRY(std::string pattern, like_pattern("search", *filter.search, LikeText::Wildcards));
        sql += " AND invoice_number LIKE ?";
        params.emplace_back(std::move(pattern));
    }
    // Newest first. Invoices with the same invoice_date have no further sort key, so their order
    // among themselves is not fixed, and paging across them is not either.
    sql += " ORDER BY invoice_date DESC";
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Invoice>> {
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        VELMORA_TRY(std::vector<Invoice> all, read_all<InvoiceColumns>(st, read_invoice));
        // Must run before offset and limit. If seven rows match the SQL and two fail the amount
        // limits, offset 1 and limit 3 return the second to fourth of the five that remain. A
        // LIMIT in the SQL would count the dropped rows too.
        std::erase_if(all, [&](const Invoice& v) { return !passes_amounts(v, filter); });
        // Caps the offset at the number of rows, so an offset of 10 with four rows erases all four
        // and gives an empty list instead of running past the end.
        const std::size_t skip = std::min<std::size_t>(filter.offset.value_or(0), all.size());
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(skip));
        // Without a limit, everything after the offset is returned. There is no default page size
        // here.
        if (filter.limit && *filter.limit < all.size()) all.resize(*filter.limit);
        // Comes last, so that lines are read only for the invoices that are actually returned.
        VELMORA_CHECK(attach_items(c, all));
        return all;
    });
}

// Goes through list with this one condition and no limit, so it returns all invoices of the
// customer, newest first and with their lines.
Result<std::vector<Invoice>> InvoiceRepository::list_for_customer(const Uuid& customer_id) const {
    return list({.customer_id = customer_id});
}

Result<std::vector<Invoice>> InvoiceRepository::list_for_order(const Uuid& order_id) const {
    return list({.order_id = order_id});
}

Result<std::vector<Invoice>> InvoiceRepository::get_overdue() const { return list({.overdue = true}); }

// Uses the customer, status and overdue conditions of the filter. Order, type, dates, search,
// amounts and paging do not enter the number, so it can be larger than the length of a list made
// with the same filter.
Result<std::int64_t> InvoiceRepository::count(InvoiceFilter filter) const {
    std::string sql = "SELECT COUNT(*) FROM invoices WHERE 1=1";
    SqlParams params;
    append_customer_status_overdue(sql, params, filter, false);
    return plain_read(pool_, [&](Connection& c) {
        // COUNT without grouping yields exactly one row, with 0 when nothing matches, so no empty
        // case needs handling.
        return c.query_row(sql, params, [](const Statement& row) { return row.get_int64(0); });
    });
}

// ---- Lifecycle and payments ----------------------------------------------------------------

namespace {

// For fields that must have a value: the given one wins, otherwise the stored one is kept. The
// result refers to one of the two arguments, so both must outlive its use.
template <class T>
const T& pick(const std::optional<T>& given, const T& stored) {
    return given ? *given : stored;
}
// For fields that may be NULL. A missing input means "leave as it is", so an update cannot set
// such a field back to NULL; an empty text, however, is a given value and replaces the stored one.
template <class T>
const std::optional<T>& pick(const std::optional<T>& given, const std::optional<T>& stored) {
    return given ? given : stored;
}

// Covers the fields an update may change. Number, customer, order, status, type, invoice date and
// currency are not among them, and the totals follow in a separate statement.
constexpr std::string_view kUpdateInvoice = R"(
    UPDATE invoices SET due_date = ?, payment_terms = ?, billing_name = ?, billing_email = ?, billing_address = ?,
                        billing_city = ?, billing_state = ?, billing_postal_code = ?, billing_country = ?,
                        discount_amount = ?, discount_percent = ?, tax_amount = ?, tax_rate = ?, shipping_amount = ?,
                        po_number = ?, notes = ?, terms = ?, footer = ?, updated_at = ?
    WHERE id = ?)";

// The partial update of one invoice on `c`, its totals derived again; the row as it then reads.
SqlResult<Invoice> apply_update(Connection& c, const Uuid& id, const core::UpdateInvoice& in) {
    const Timestamp now = Timestamp::now();
    // The stored row supplies the values for all fields the input leaves out. It is read in the
    // same transaction as the update, so a change made by another writer in between is not
    // overwritten with old values.
    VELMORA_TRY(Invoice s, query_invoice_row(c, id));
    // The arguments follow the order of the SET list. Amounts given here are stored without
    // rounding; rounding happens only in the totals derived from them.
    VELMORA_CHECK(run_with(c, kUpdateInvoice, pick(in.due_date, s.due_date), pick(in.payment_terms, s.payment_terms),
                           pick(in.billing_name, s.billing_name), pick(in.billing_email, s.billing_email),
                           pick(in.billing_address, s.billing_address), pick(in.billing_city, s.billing_city),
                           pick(in.billing_state, s.billing_state), pick(in.billing_postal_code, s.billing_postal_code),
                           pick(in.billing_country, s.billing_country), pick(in.discount_amount, s.discount_amount),
                           pick(in.discount_percent, s.discount_percent), pick(in.tax_amount, s.tax_amount),
                           pick(in.tax_rate, s.tax_rate), pick(in.shipping_amount, s.shipping_amount),
                           pick(in.po_number, s.po_number), pick(in.notes, s.notes), pick(in.terms, s.terms),
                           pick(in.footer, s.footer), now, id));
    // Discount, tax and shipping may just have changed, and all three enter the total and the
    // balance.
    VELMORA_CHECK(recalculate_invoice_totals(c, id));
    // Read again because the recalculation changed the row after `s` was loaded. The lines are not
    // attached; each caller gets them in its own way.
    return query_invoice_row(c, id);
}

// Returns the text as stored, leaving it to the caller to parse it. The statement ends with this
// function, so it is not open any more when the caller goes on to delete.
SqlResult<std::string> stored_status(Connection& c, const Uuid& id) {
    VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT status FROM invoices WHERE id = ?)", id));
    VELMORA_TRY(bool has_row, st.step());
    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
    return st.get_text(0);
}

// One UPDATE of the status step and the invoice read back, in one transaction: a failed read
// cannot then report an error for a step that was written. An unknown id changes nothing and
// reads back as none: NotFound.
template <class... Args>
Result<Invoice> status_step(const ConnectionPool& pool, std::string_view sql, const Uuid& id, const Args&... args) {
    // The id is bound after all of `args`, so each statement passed in must have the id as its
    // last question mark and the other values in the order of its SET list.
    return immediate_write(pool, [&](Connection& c) -> SqlResult<Invoice> {
        VELMORA_CHECK(run_with(c, sql, args..., id));
        return reread(c, id);
    });
}

}  // namespace

Result<Invoice> InvoiceRepository::update(const Uuid& id, const core::UpdateInvoice& input) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Invoice> {
        // The header returned by apply_update is dropped, because the result must also carry the
        // lines; the read-back below supplies both.
        VELMORA_CHECK(apply_update(c, id, input));
        return reread(c, id);
    });
}

Result<void> InvoiceRepository::delete_invoice(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // An unknown id fails here with the no-rows failure, so deleting the same invoice twice
        // gives an error the second time. delete_batch_atomic passes over such ids instead.
        VELMORA_TRY(std::string text, stored_status(c, id));
        VELMORA_TRY(InvoiceStatus status, to_sql_result(parse_invoice_status_value(text)));
        // The check and the two deletes share one transaction, so the invoice cannot be sent by
        // another writer between them.
        if (status != InvoiceStatus::Draft) {
            return unexpected_error(CommerceError::validation("Can only delete draft invoices"));
        }
        // The lines go first, so that at no point a line refers to a header that is gone.
        VELMORA_CHECK(run_with(c, R"(DELETE FROM invoice_items WHERE invoice_id = ?)", id));
        VELMORA_CHECK(run_with(c, R"(DELETE FROM invoices WHERE id = ?)", id));
        return {};
    });
}

// Sending an invoice again sets sent_at to the new time, whereas mark_viewed keeps the time of the
// first view.
Result<Invoice> InvoiceRepository::send(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return status_step(pool_, R"(UPDATE invoices SET status = ?, sent_at = ?, updated_at = ? WHERE id = ?)", id,
                       core::invoice_status_text(InvoiceStatus::Sent), now, now);
}

// The first view moves a sent invoice to viewed. An invoice that is, for example, already paid
// keeps its status but still gets its viewed_at if it has none. Later views change only
// updated_at.
Result<Invoice> InvoiceRepository::mark_viewed(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return status_step(pool_, R"(
        UPDATE invoices SET status = CASE WHEN status = 'sent' THEN 'viewed' ELSE status END,
                            viewed_at = COALESCE(viewed_at, ?), updated_at = ?
        WHERE id = ?)",
                       id, now, now);
}

// Changes the status and the two times. The amounts and lines stay as they were, so a voided
// invoice can still show a balance.
Result<Invoice> InvoiceRepository::void_invoice(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return status_step(pool_, R"(UPDATE invoices SET status = ?, voided_at = ?, updated_at = ? WHERE id = ?)", id,
                       core::invoice_status_text(InvoiceStatus::Voided), now, now);
}

// There is no separate time column for this step, so updated_at is the only record here of when it
// happened. The balance is not set to zero.
Result<Invoice> InvoiceRepository::mark_written_off(const Uuid& id) const {
    return status_step(pool_, R"(UPDATE invoices SET status = ?, updated_at = ? WHERE id = ?)", id,
                       core::invoice_status_text(InvoiceStatus::WrittenOff), Timestamp::now());
}

// Works like mark_written_off, with another status. The previous status is overwritten and not
// kept anywhere in this row.
Result<Invoice> InvoiceRepository::mark_disputed(const Uuid& id) const {
    return status_step(pool_, R"(UPDATE invoices SET status = ?, updated_at = ? WHERE id = ?)", id,
                       core::invoice_status_text(InvoiceStatus::Disputed), Timestamp::now());
}

Result<Invoice> InvoiceRepository::record_payment(const Uuid& id, const core::RecordInvoicePayment& payment) const {
    // Zero and negative amounts are refused before the database is touched, so this method cannot
    // be used to take a payment back.
    if (!payment.amount.is_positive()) {
        return std::unexpected(CommerceError::validation("Invoice payment amount must be positive"));
    }
    // Taken outside the retried body, so the recorded time is that of the call, even when the
    // transaction succeeds only on a later attempt.
    const Timestamp now = Timestamp::now();
    // Retried as a whole: each attempt reads total and amount_paid again, so concurrent
    // payments add up one after the other.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Invoice> {
        struct Amounts {
            Decimal total, paid;
        };
        VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT total, amount_paid FROM invoices WHERE id = ?)", id));
        VELMORA_TRY(bool has_row, st.step());
        if (!has_row) return std::unexpected(SqliteFailure::no_rows());
        VELMORA_TRY(Decimal total, read_decimal_column(st, 0, kInvoiceTable, "total"));
        VELMORA_TRY(Decimal paid, read_decimal_column(st, 1, kInvoiceTable, "amount_paid"));
        // Replaces the statement with an empty one to end the SELECT before the UPDATE runs; its
        // row values have already been copied into `total` and `paid`.
        st = Statement();
        auto sum = paid.checked_add(payment.amount);
        if (!sum) return overflow(kInvoiceTable, "amount_paid");
        // The balance is computed from the rounded sum, so the stored amount_paid and balance_due
        // add up to the total.
        const Decimal new_paid = round_invoice_amount(*sum);
        auto rest = total.checked_sub(new_paid);
        if (!rest) return overflow(kInvoiceTable, "balance_due");
        const Decimal balance = round_invoice_amount(*rest);
        // With a total of 100.00 and 60.00 paid, a payment of 25.00 leaves 15.00 and the invoice
        // is partially paid; a payment of 40.00 leaves 0 and it is paid. A payment of 50.00 also
        // settles it and stores a balance of -10.00.
        const bool settled = !balance.is_positive();
        const InvoiceStatus status = settled ? InvoiceStatus::Paid : InvoiceStatus::PartiallyPaid;
        // For a partial payment the first argument of COALESCE is NULL, so the stored paid_at
        // stays. A settling payment writes the present time over any earlier one.
        VELMORA_CHECK(run_with(c, R"(
            UPDATE invoices SET amount_paid = ?, balance_due = ?, status = ?, paid_at = COALESCE(?, paid_at),
                                updated_at = ?
            WHERE id = ?)",
                               new_paid, balance, core::invoice_status_text(status),
                               settled ? std::optional<Timestamp>(now) : std::nullopt, now, id));
        return reread(c, id);
    });
}

// ---- Lines ---------------------------------------------------------------------------------

namespace {

// Reads back a line that was just written. An id without a row is the no-rows failure, which is
// how update_item reports an unknown line.
SqlResult<InvoiceItem> query_invoice_item_row(Connection& c, const Uuid& id) {
    return require_row(read_first<ItemColumns>(c, kSelectItem, read_item, id));
}

}  // namespace

// Stores the amounts without rounding, and uses 0 when no sort_order is given, not the next free
// position. The invoice's subtotal, total and balance stay as they are until recalculate_totals is
// called.
Result<InvoiceItem> InvoiceRepository::add_item(const Uuid& invoice_id, const CreateInvoiceItem& item) const {
    const Timestamp now = Timestamp::now();
    auto line = build_item(item, invoice_id, item.sort_order.value_or(0), now, Rounding::Exact);
    // The line is calculated before the transaction begins, so an overflow is reported without any
    // write.
    if (!line) return std::unexpected(decimal_overflow_error(kItemTable, "line_total"));
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<InvoiceItem> {
        VELMORA_CHECK(insert_item(c, *line));
        return query_invoice_item_row(c, line->id);
    });
}

// Replaces the line instead of merging as the invoice update does: a missing sku or unit becomes
// NULL, and a missing discount, tax or sort_order becomes 0. The caller must pass every value it
// wants to keep.
Result<InvoiceItem> InvoiceRepository::update_item(const Uuid& item_id, const CreateInvoiceItem& item) const {
    const Timestamp now = Timestamp::now();
    const Decimal discount = item.discount_amount.value_or(Decimal());
    const Decimal tax = item.tax_amount.value_or(Decimal());
    auto amount = core::invoice_line_amount(item.quantity, item.unit_price, discount, tax);
    if (!amount) return std::unexpected(decimal_overflow_error(kItemTable, "line_total"));
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<InvoiceItem> {
        // order_item_id and product_id are not in the SET list, so values for them in the input
        // have no effect and the line keeps its links.
        VELMORA_CHECK(run_with(c, R"(
            UPDATE invoice_items SET sku = ?, description = ?, quantity = ?, unit_of_measure = ?, unit_price = ?,
                                     discount_amount = ?, tax_amount = ?, line_total = ?, sort_order = ?, updated_at = ?
            WHERE id = ?)",
                               item.sku, item.description, item.quantity, item.unit_of_measure, item.unit_price,
                               discount, tax, *amount, static_cast<std::int64_t>(item.sort_order.value_or(0)), now,
                               item_id));
        // For an unknown id the UPDATE changes no row and raises no error; this read is what turns
        // that case into a failure.
        return query_invoice_item_row(c, item_id);
    });
}

// Nothing is read back, so an unknown id succeeds without any change. The invoice totals still
// include the removed line until recalculate_totals runs.
Result<void> InvoiceRepository::remove_item(const Uuid& item_id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, R"(DELETE FROM invoice_items WHERE id = ?)", item_id));
        return {};
    });
}

Result<std::vector<InvoiceItem>> InvoiceRepository::get_items(const Uuid& invoice_id) const {
    return plain_read(pool_, [&](Connection& c) { return load_invoice_items(c, invoice_id); });
}

// The step to call after add_item, update_item or remove_item. After a line of 20.00 is added to
// an invoice with a subtotal of 100.00, the header still says 100.00 until this call makes it
// 120.00. Several line edits need only one call at the end.
Result<Invoice> InvoiceRepository::recalculate_totals(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Invoice> {
        VELMORA_CHECK(recalculate_invoice_totals(c, id));
        return reread(c, id);
    });
}

// ---- Batches -------------------------------------------------------------------------------

Result<core::BatchResult<Invoice>> InvoiceRepository::create_batch(std::vector<CreateInvoice> items) const {
    // Each invoice is created in a transaction of its own, so those already stored remain when
    // another one fails. A new invoice has no id before it is created, hence the marker for no id.
    return per_item_batch<Invoice>(items, kNoBatchId, [&](const CreateInvoice& in) { return create(in); });
}

Result<std::vector<Invoice>> InvoiceRepository::create_batch_atomic(std::vector<CreateInvoice> items) const {
    // One transaction for the whole batch: the first invoice that fails takes the others with it.
    // Unlike create_batch, it stores discount, tax, shipping and line amounts without rounding;
    // the derived totals are still rounded.
    return all_or_nothing_batch<Invoice>(pool_, items, [](Connection& c, const CreateInvoice& in) -> SqlResult<Invoice> {
        VELMORA_TRY(Invoice v, insert_new_invoice(c, in, Rounding::Exact));
        // The derived totals come from the row; everything else is as prepared, the lines in
        // input order and updated_at the creation instant.
        VELMORA_TRY(Invoice stored, query_invoice_row(c, v.id));
        v.subtotal = stored.subtotal;
        v.total = stored.total;
        v.balance_due = stored.balance_due;
        return v;
    });
}

Result<core::BatchResult<Invoice>> InvoiceRepository::update_batch(
    std::vector<std::pair<Uuid, core::UpdateInvoice>> items) const {
    // Each entry is a separate call of update with its own transaction. The id of the pair
    // identifies the entry in the result.
    return per_item_batch<Invoice>(items, kBatchIdOfKey,
                                   [&](const auto& item) { return update(item.first, item.second); });
}

Result<std::vector<Invoice>> InvoiceRepository::update_batch_atomic(
    std::vector<std::pair<Uuid, core::UpdateInvoice>> items) const {
    // The size check comes before any database work, and an empty batch returns at once without
    // opening a transaction.
    if (auto ok = check_batch_size(items.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (items.empty()) return std::vector<Invoice>();
    // The lines are read inside the same transaction, so the result cannot fail after the
    // updates were committed, and one connection serves the whole batch.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<Invoice>> {
        std::vector<Invoice> out;
        out.reserve(items.size());
        // Entries are applied in the given order. If an id occurs twice, the second change builds
        // on the first, and the result holds two entries, the first showing the header as it was
        // in between.
        for (const auto& [id, changes] : items) {
            VELMORA_TRY(Invoice v, apply_update(c, id, changes));
            out.push_back(std::move(v));
        }
        // Runs after all updates and fills in the lines that apply_update leaves out, with shared
        // queries for the whole batch.
        VELMORA_CHECK(attach_items(c, out));
        return out;
    });
}

Result<core::BatchResult<Uuid>> InvoiceRepository::delete_batch(std::vector<Uuid> ids) const {
    // Each id is deleted in its own transaction under the rules of delete_invoice, so an invoice
    // that is not a draft, or does not exist, fails alone.
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) { return delete_invoice(id); });
}

Result<void> InvoiceRepository::delete_batch_atomic(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return {};
    // The same list of marks and the same parameters serve the check and both deletes, so all
    // three statements work on the same set of ids.
    const std::string list = sql_placeholders(ids.size());
    const SqlParams params = uuids_to_sql_params(ids);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        {
            // The inner block ends the SELECT before the deletes start. All statuses are checked
            // first, so nothing has been deleted when an invoice is refused. An id without a row
            // simply does not appear here and is passed over.
            VELMORA_TRY(Statement st, c.prepare("SELECT id, status FROM invoices WHERE id IN (" + list + ")"));
            VELMORA_CHECK(st.bind_all(params));
            for (;;) {
                VELMORA_TRY(bool has_row, st.step());
                if (!has_row) break;
                VELMORA_TRY(std::string id, st.get_text(0));
                VELMORA_TRY(std::string text, st.get_text(1));
                VELMORA_TRY(InvoiceStatus status, to_sql_result(parse_invoice_status_value(text)));
                // The first invoice found that is not a draft stops the batch, and the message
                // names its id and stored status so the caller can tell which one it was.
                if (status != InvoiceStatus::Draft) {
                    return unexpected_error(CommerceError::validation("Can only delete draft invoices. Invoice " + id +
                                                                      " has status " + text));
                }
            }
        }
        // Lines before headers, as in delete_invoice. Both run in the transaction of the check, so
        // a failure in the second delete also brings the lines back.
        VELMORA_CHECK(c.execute("DELETE FROM invoice_items WHERE invoice_id IN (" + list + ")", params));
        VELMORA_CHECK(c.execute("DELETE FROM invoices WHERE id IN (" + list + ")", params));
        return {};
    });
}

// The query has no ORDER BY, so the result need not follow the order of `ids`. Unknown ids are
// left out and a repeated id gives one invoice, so a caller should match the results by id and not
// by position.
Result<std::vector<Invoice>> InvoiceRepository::get_by_ids(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return std::vector<Invoice>();
    const std::string sql = "SELECT * FROM invoices WHERE id IN (" + sql_placeholders(ids.size()) + ")";
    const SqlParams params = uuids_to_sql_params(ids);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Invoice>> {
        VELMORA_TRY(Statement st, c.prepare(sql));
        VELMORA_CHECK(st.bind_all(params));
        VELMORA_TRY(std::vector<Invoice> found, read_all<InvoiceColumns>(st, read_invoice));
        // Headers and lines are read on the same connection, and the lines are fetched together
        // for all invoices found.
        VELMORA_CHECK(attach_items(c, found));
        return found;
    });
}

}  // namespace velmora::db
