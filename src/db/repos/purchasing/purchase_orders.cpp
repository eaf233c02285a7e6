// The SQLite store of suppliers, purchase orders and their lines, with the SQL of each operation
// beside it.
#include "db/repos/purchasing/purchase_orders.hpp"

#include <array>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::CreatePurchaseOrder;
using core::CreatePurchaseOrderItem;
using core::Decimal;
using core::PaymentTerms;
using core::PurchaseOrder;
using core::PurchaseOrderItem;
using core::PurchaseOrderStatus;
using core::Result;
using core::Supplier;
using core::Timestamp;
using core::Uuid;

namespace {

// These singular names label failures, as in "purchase_order.status"; the SQL below works on the
// plural tables such as purchase_orders, so the constants cannot be pasted into a query.
constexpr std::string_view kSupplierTable = "supplier";
constexpr std::string_view kOrderTable = "purchase_order";
constexpr std::string_view kItemTable = "purchase_order_item";

// ---- Row readers -------------------------------------------------------------------------------

struct SupplierColumns {
    int id, supplier_code, name, contact_name, email, phone, website, address, city, state, postal_code, country,
        tax_id, payment_terms, currency, lead_time_days, is_active, notes, created_at, updated_at;

    explicit SupplierColumns(const ColumnLookup& c)
        : id(c.find("id")), supplier_code(c.find("supplier_code")), name(c.find("name")),
          contact_name(c.find("contact_name")), email(c.find("email")), phone(c.find("phone")),
          website(c.find("website")), address(c.find("address")), city(c.find("city")), state(c.find("state")),
          postal_code(c.find("postal_code")), country(c.find("country")), tax_id(c.find("tax_id")),
          payment_terms(c.find("payment_terms")), currency(c.find("currency")),
          lead_time_days(c.find("lead_time_days")), is_active(c.find("is_active")), notes(c.find("notes")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Suppliers and orders both hold payment terms, so the table name is passed in to label a failure
// with the right one. The lambda carries it because the parse callback receives only the text.
SqlResult<PaymentTerms> terms_at(const Statement& row, int index, std::string_view table) {
    return parse_text_at(row, index, "payment_terms",
                         [&](std::string_view text) { return parse_payment_terms_column(text, table); });
}

// Reads stop at the first field that fails, so a row with several bad columns reports the one read
// earliest here, and no half-filled supplier is returned.
SqlResult<Supplier> read_supplier(const Statement& row, const SupplierColumns& c) {
    Supplier s;
    VELMORA_TRY(s.id, uuid_at(row, c.id, kSupplierTable, "id"));
    VELMORA_TRY(s.supplier_code, text_at(row, c.supplier_code, "supplier_code"));
    VELMORA_TRY(s.name, text_at(row, c.name, "name"));
    VELMORA_TRY(s.contact_name, optional_text_at(row, c.contact_name, "contact_name"));
    VELMORA_TRY(s.email, optional_text_at(row, c.email, "email"));
    VELMORA_TRY(s.phone, optional_text_at(row, c.phone, "phone"));
    VELMORA_TRY(s.website, optional_text_at(row, c.website, "website"));
    VELMORA_TRY(s.address, optional_text_at(row, c.address, "address"));
    VELMORA_TRY(s.city, optional_text_at(row, c.city, "city"));
    VELMORA_TRY(s.state, optional_text_at(row, c.state, "state"));
    VELMORA_TRY(s.postal_code, optional_text_at(row, c.postal_code, "postal_code"));
    VELMORA_TRY(s.country, optional_text_at(row, c.country, "country"));
    VELMORA_TRY(s.tax_id, optional_text_at(row, c.tax_id, "tax_id"));
    VELMORA_TRY(s.payment_terms, terms_at(row, c.payment_terms, kSupplierTable));
    VELMORA_TRY(s.currency, currency_at(row, c.currency));
    VELMORA_TRY(s.lead_time_days, optional_int32_at(row, c.lead_time_days, "lead_time_days"));
    // This column has no index in SupplierColumns and is found by name on the row instead.
    VELMORA_TRY(s.minimum_order, optional_decimal_named(row, kSupplierTable, "minimum_order"));
    // The flag is stored as an integer, and a value other than 0 reads as active: 1 gives true, 0
    // gives false.
    VELMORA_TRY(const std::int32_t active, int32_at(row, c.is_active, "is_active"));
    s.is_active = active != 0;
    VELMORA_TRY(s.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(s.created_at, datetime_at(row, c.created_at, kSupplierTable, "created_at"));
    VELMORA_TRY(s.updated_at, datetime_at(row, c.updated_at, kSupplierTable, "updated_at"));
    return s;
}

// The same scheme as SupplierColumns for the order header. The lines live in their own table, so
// nothing here refers to them.
struct OrderColumns {
    int id, po_number, supplier_id, status, order_date, expected_date, delivered_date, ship_to_address, ship_to_city,
        ship_to_state, ship_to_postal_code, ship_to_country, payment_terms, currency, subtotal, tax_amount,
        shipping_cost, discount_amount, total, amount_paid, supplier_reference, notes, supplier_notes, approved_by,
        approved_at, sent_at, created_at, updated_at;

    explicit OrderColumns(const ColumnLookup& c)
        : id(c.find("id")), po_number(c.find("po_number")), supplier_id(c.find("supplier_id")),
          status(c.find("status")), order_date(c.find("order_date")), expected_date(c.find("expected_date")),
          delivered_date(c.find("delivered_date")), ship_to_address(c.find("ship_to_address")),
          ship_to_city(c.find("ship_to_city")), ship_to_state(c.find("ship_to_state")),
          ship_to_postal_code(c.find("ship_to_postal_code")), ship_to_country(c.find("ship_to_country")),
          payment_terms(c.find("payment_terms")), currency(c.find("currency")), subtotal(c.find("subtotal")),
          tax_amount(c.find("tax_amount")), shipping_cost(c.find("shipping_cost")),
          discount_amount(c.find("discount_amount")), total(c.find("total")), amount_paid(c.find("amount_paid")),
          supplier_reference(c.find("supplier_reference")), notes(c.find("notes")),
          supplier_notes(c.find("supplier_notes")), approved_by(c.find("approved_by")),
          approved_at(c.find("approved_at")), sent_at(c.find("sent_at")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

// Fills the header only and leaves `items` empty. Callers that promise a complete order must load
// the lines afterwards, as load_purchase_order and read_orders_with_items do.
SqlResult<PurchaseOrder> read_order(const Statement& row, const OrderColumns& c) {
    PurchaseOrder o;
    VELMORA_TRY(o.id, uuid_at(row, c.id, kOrderTable, "id"));
    VELMORA_TRY(o.po_number, text_at(row, c.po_number, "po_number"));
    VELMORA_TRY(o.supplier_id, uuid_at(row, c.supplier_id, kOrderTable, "supplier_id"));
    // This goes through the public column parser, so an unknown status in a full row fails in the
    // row form, unlike the one in read_stored_status.
    VELMORA_TRY(o.status, parse_text_at(row, c.status, "status", parse_purchase_order_status_column));
    VELMORA_TRY(o.order_date, datetime_at(row, c.order_date, kOrderTable, "order_date"));
    VELMORA_TRY(o.expected_date, optional_datetime_at(row, c.expected_date, kOrderTable, "expected_date"));
    VELMORA_TRY(o.delivered_date, optional_datetime_at(row, c.delivered_date, kOrderTable, "delivered_date"));
    VELMORA_TRY(o.ship_to_address, optional_text_at(row, c.ship_to_address, "ship_to_address"));
    VELMORA_TRY(o.ship_to_city, optional_text_at(row, c.ship_to_city, "ship_to_city"));
    VELMORA_TRY(o.ship_to_state, optional_text_at(row, c.ship_to_state, "ship_to_state"));
    VELMORA_TRY(o.ship_to_postal_code, optional_text_at(row, c.ship_to_postal_code, "ship_to_postal_code"));
    VELMORA_TRY(o.ship_to_country, optional_text_at(row, c.ship_to_country, "ship_to_country"));
    VELMORA_TRY(o.payment_terms, terms_at(row, c.payment_terms, kOrderTable));
    VELMORA_TRY(o.currency, currency_at(row, c.currency));
    VELMORA_TRY(o.subtotal, decimal_at(row, c.subtotal, kOrderTable, "subtotal"));
    VELMORA_TRY(o.tax_amount, decimal_at(row, c.tax_amount, kOrderTable, "tax_amount"));
    VELMORA_TRY(o.shipping_cost, decimal_at(row, c.shipping_cost, kOrderTable, "shipping_cost"));
    VELMORA_TRY(o.discount_amount, decimal_at(row, c.discount_amount, kOrderTable, "discount_amount"));
    VELMORA_TRY(o.total, decimal_at(row, c.total, kOrderTable, "total"));
    VELMORA_TRY(o.amount_paid, decimal_at(row, c.amount_paid, kOrderTable, "amount_paid"));
    VELMORA_TRY(o.supplier_reference, optional_text_at(row, c.supplier_reference, "supplier_reference"));
    VELMORA_TRY(o.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(o.supplier_notes, optional_text_at(row, c.supplier_notes, "supplier_notes"));
    VELMORA_TRY(o.approved_by, optional_text_at(row, c.approved_by, "approved_by"));
    VELMORA_TRY(o.approved_at, optional_datetime_at(row, c.approved_at, kOrderTable, "approved_at"));
    VELMORA_TRY(o.sent_at, optional_datetime_at(row, c.sent_at, kOrderTable, "sent_at"));
    VELMORA_TRY(o.created_at, datetime_at(row, c.created_at, kOrderTable, "created_at"));
    VELMORA_TRY(o.updated_at, datetime_at(row, c.updated_at, kOrderTable, "updated_at"));
    return o;
}

// Positions for one order line. Some names, such as tax_amount and notes, also exist on the order
// header, so the two structs must not be mixed up when a query changes.
struct ItemColumns {
    int id, purchase_order_id, product_id, sku, name, supplier_sku, quantity_ordered, quantity_received,
        unit_of_measure, unit_cost, line_total, tax_amount, discount_amount, expected_date, notes, created_at,
        updated_at;

    explicit ItemColumns(const ColumnLookup& c)
        : id(c.find("id")), purchase_order_id(c.find("purchase_order_id")), product_id(c.find("product_id")),
          sku(c.find("sku")), name(c.find("name")), supplier_sku(c.find("supplier_sku")),
          quantity_ordered(c.find("quantity_ordered")), quantity_received(c.find("quantity_received")),
          unit_of_measure(c.find("unit_of_measure")), unit_cost(c.find("unit_cost")),
          line_total(c.find("line_total")), tax_amount(c.find("tax_amount")),
          discount_amount(c.find("discount_amount")), expected_date(c.find("expected_date")),
          notes(c.find("notes")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// A line may have no product_id, while sku and name are read as required text, so a line describes
// itself even without a product behind it.
SqlResult<PurchaseOrderItem> read_item(const Statement& row, const ItemColumns& c) {
    PurchaseOrderItem i;
    VELMORA_TRY(i.id, uuid_at(row, c.id, kItemTable, "id"));
    VELMORA_TRY(i.purchase_order_id, uuid_at(row, c.purchase_order_id, kItemTable, "purchase_order_id"));
    VELMORA_TRY(i.product_id, optional_uuid_at(row, c.product_id, kItemTable, "product_id"));
    VELMORA_TRY(i.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(i.name, text_at(row, c.name, "name"));
    VELMORA_TRY(i.supplier_sku, optional_text_at(row, c.supplier_sku, "supplier_sku"));
    VELMORA_TRY(i.quantity_ordered, decimal_at(row, c.quantity_ordered, kItemTable, "quantity_ordered"));
    VELMORA_TRY(i.quantity_received, decimal_at(row, c.quantity_received, kItemTable, "quantity_received"));
    VELMORA_TRY(i.unit_of_measure, optional_text_at(row, c.unit_of_measure, "unit_of_measure"));
    VELMORA_TRY(i.unit_cost, decimal_at(row, c.unit_cost, kItemTable, "unit_cost"));
    VELMORA_TRY(i.line_total, decimal_at(row, c.line_total, kItemTable, "line_total"));
    VELMORA_TRY(i.tax_amount, decimal_at(row, c.tax_amount, kItemTable, "tax_amount"));
    VELMORA_TRY(i.discount_amount, decimal_at(row, c.discount_amount, kItemTable, "discount_amount"));
    VELMORA_TRY(i.expected_date, optional_datetime_at(row, c.expected_date, kItemTable, "expected_date"));
    VELMORA_TRY(i.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(i.created_at, datetime_at(row, c.created_at, kItemTable, "created_at"));
    VELMORA_TRY(i.updated_at, datetime_at(row, c.updated_at, kItemTable, "updated_at"));
    return i;
}

constexpr std::string_view kSelectSupplier = R"(SELECT * FROM suppliers WHERE id = ?)";
constexpr std::string_view kSelectOrder = R"(SELECT * FROM purchase_orders WHERE id = ?)";
// No ORDER BY is given, so the order in which lines come back is up to SQLite and callers cannot
// rely on it.
constexpr std::string_view kSelectItems = R"(SELECT * FROM purchase_order_items WHERE purchase_order_id = ?)";
constexpr std::string_view kSelectItem = R"(SELECT * FROM purchase_order_items WHERE id = ?)";

// A write's read-back inside its transaction: a row that is not there is NotFound.
SqlResult<PurchaseOrder> require_order(Connection& c, const Uuid& id) {
    return require_row(load_purchase_order(c, id));
}

// The line counterpart of require_order, used by add_item and update_item to return the row as
// stored and not as it was passed in.
SqlResult<PurchaseOrderItem> require_item(Connection& c, const Uuid& id) {
    return require_row(read_first<ItemColumns>(c, kSelectItem, read_item, id));
}

// The stored status read alone, for the checks before a change. Here a text no parser reads is
// DatabaseError "Invalid purchase_order.status '<text>': <reason>", not the row form.
SqlResult<PurchaseOrderStatus> read_stored_status(Connection& c, const Uuid& id) {
    // Only the status column is fetched, so an unreadable value elsewhere in the row does not get
    // in the way of the check. A draft with a malformed date can still pass check_deletable, for
    // instance.
    VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT status FROM purchase_orders WHERE id = ?)", id));
    VELMORA_TRY(const bool has_row, st.step());
    // An id with no order ends here, which gives the callers their NotFound before they look at
    // the status itself.
    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
    VELMORA_TRY(const std::string text, st.get_text(0));
    auto status = core::parse_purchase_order_status(text);
    if (!status) {
        return unexpected_error(
            CommerceError::database("Invalid purchase_order.status '" + text + "': " + status.error()));
    }
    return *status;
}

// Call this in the same transaction as the write it guards; in separate ones another writer could
// change the status between the check and the update. A missing order fails in the read, before
// the transition rule is asked.
SqlResult<void> check_transition(Connection& c, const Uuid& id, PurchaseOrderStatus target) {
    VELMORA_TRY(const PurchaseOrderStatus current, read_stored_status(c, id));
    // Which moves are permitted is decided in core, from the stored status and the target alone.
    // The error is built from the same pair, so it can tell both ends of the refused move.
    if (!core::purchase_order_transition_allowed(current, target)) {
        return unexpected_error(core::purchase_order_transition_error(current, target));
    }
    return {};
}

// For decimals whose text was already fetched by position: it parses the text and turns the
// outcome into this layer's result type. The table and column serve to label a failure. The totals
// and the receiving code both use it.
SqlResult<Decimal> stored_decimal(std::string_view text, std::string_view table, std::string_view column) {
    return to_sql_result(parse_decimal_value(text, table, column));
}

// ---- Orders and lines ----------------------------------------------------------------------------

constexpr std::string_view kInsertItem =
    R"(INSERT INTO purchase_order_items (id, purchase_order_id, product_id, sku, name,
             supplier_sku, quantity_ordered, quantity_received, unit_of_measure, unit_cost,
             line_total, tax_amount, discount_amount, expected_date, notes, created_at, updated_at)
             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// One new line with its computed total; "0" received, absent tax and discount stored as "0".
SqlResult<Uuid> insert_item(Connection& c, const Uuid& order_id, const CreatePurchaseOrderItem& item, Timestamp now) {
    // The total is worked out before the insert, so a line whose total cannot be computed is never
    // written. The tax and discount go in as optionals here and become zero only when they are
    // stored.
    VELMORA_TRY(const Decimal line_total, to_sql_result(core::purchase_order_line_total(
                                              item.quantity, item.unit_cost, item.discount_amount, item.tax_amount)));
    const Uuid id = Uuid::new_v4();
    // The values follow the column list of kInsertItem by position, seventeen for seventeen
    // placeholders. The literal "0" in eighth place is quantity_received. The order's totals are
    // not touched, so the caller must run recalculate_totals once its lines are in.
    VELMORA_CHECK(run_with(c, kInsertItem, id, order_id, item.product_id, item.sku, item.name, item.supplier_sku,
                           item.quantity, std::string_view("0"), item.unit_of_measure, item.unit_cost, line_total,
                           item.tax_amount.value_or(Decimal()), item.discount_amount.value_or(Decimal()),
                           item.expected_date, item.notes, now, now));
    return id;
}

// The steps of create on the caller's transaction, shared with create_batch_atomic.
SqlResult<PurchaseOrder> insert_purchase_order(Connection& c, const CreatePurchaseOrder& input) {
    // The supplier is loaded whole and not just tested for existence, because its payment terms
    // and currency are the defaults for an order that gives none.
    VELMORA_TRY(const std::optional<Supplier> supplier, find_supplier(c, input.supplier_id));
    // An inactive supplier may still be ordered from.
    if (!supplier) return unexpected_error(CommerceError::not_found());
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const std::string number = core::generate_po_number();
    // Subtotal and total go in as "0" and hold until recalculate_totals replaces them at the end;
    // amount_paid also starts at "0" and keeps it. The order starts as Draft, and a missing order
    // date becomes the moment of creation. Arguments match the 23 columns by position, so a new
    // column must be added in both places at the same point.
    VELMORA_CHECK(run_with(
        c, R"(INSERT INTO purchase_orders (id, po_number, supplier_id, status, order_date, expected_date,
             ship_to_address, ship_to_city, ship_to_state, ship_to_postal_code, ship_to_country, payment_terms,
             currency, subtotal, tax_amount, shipping_cost, discount_amount, total, amount_paid, notes,
             supplier_notes, created_at, updated_at)
             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
        id, number, input.supplier_id, core::purchase_order_status_text(PurchaseOrderStatus::Draft),
        input.order_date.value_or(now), input.expected_date, input.ship_to_address, input.ship_to_city,
        input.ship_to_state, input.ship_to_postal_code, input.ship_to_country,
        core::payment_terms_text(input.payment_terms.value_or(supplier->payment_terms)),
        input.currency.value_or(supplier->currency), std::string_view("0"), input.tax_amount.value_or(Decimal()),
        input.shipping_cost.value_or(Decimal()), input.discount_amount.value_or(Decimal()), std::string_view("0"),
        std::string_view("0"), input.notes, input.supplier_notes, now, now));
    // Lines take the same instant as the order, so their created_at values agree. The first line
    // that fails ends the whole operation with its error.
    for (const CreatePurchaseOrderItem& item : input.items) {
        VELMORA_CHECK(insert_item(c, id, item, now));
    }
    // This has to follow the loop, since the subtotal is summed from the stored lines: two lines
    // of 20.00 and 30.00 give 50.00. Run earlier, it would miss them.
    VELMORA_CHECK(recalculate_totals(c, id));
    return require_order(c, id);
}

// The steps of update on the caller's transaction, shared with update_batch_atomic. Kept values
// are written back in the system's own forms, so a stored terms alias becomes its full text.
SqlResult<PurchaseOrder> apply_update(Connection& c, const Uuid& id, const core::UpdatePurchaseOrder& in) {
    const Timestamp now = Timestamp::now();
    // The header is read without its lines, as only its fields are merged. The full row is parsed,
    // so an unreadable column fails the update before anything is written.
    VELMORA_TRY(const PurchaseOrder stored,
                require_row(read_first<OrderColumns>(c, kSelectOrder, read_order, id)));
    // An absent field means "keep", so an update can replace one of these optional values but
    // cannot set it back to NULL. An empty string counts as given and does replace the stored
    // text. Fields that are not optional in the stored order use value_or instead.
    auto pick = [](const auto& given, const auto& kept) { return given ? given : kept; };
    // Number, supplier, status, currency and order date are not in the SET list, so this path
    // cannot change them. Status moves go through change_status and receive.
    VELMORA_CHECK(run_with(
        c, R"(UPDATE purchase_orders SET expected_date = ?, ship_to_address = ?, ship_to_city = ?,
             ship_to_state = ?, ship_to_postal_code = ?, ship_to_country = ?, payment_terms = ?,
             tax_amount = ?, shipping_cost = ?, discount_amount = ?, notes = ?, supplier_notes = ?,
             supplier_reference = ?, updated_at = ? WHERE id = ?)",
        pick(in.expected_date, stored.expected_date), pick(in.ship_to_address, stored.ship_to_address),
        pick(in.ship_to_city, stored.ship_to_city), pick(in.ship_to_state, stored.ship_to_state),
        pick(in.ship_to_postal_code, stored.ship_to_postal_code), pick(in.ship_to_country, stored.ship_to_country),
        core::payment_terms_text(in.payment_terms.value_or(stored.payment_terms)),
        in.tax_amount.value_or(stored.tax_amount), in.shipping_cost.value_or(stored.shipping_cost),
        in.discount_amount.value_or(stored.discount_amount), pick(in.notes, stored.notes),
        pick(in.supplier_notes, stored.supplier_notes), pick(in.supplier_reference, stored.supplier_reference), now,
        id));
    // The recalculation reads tax, shipping and discount back from the row, so it must come after
    // the UPDATE. Placed before it, the total would still be built from the old amounts.
    VELMORA_CHECK(recalculate_totals(c, id));
    return require_order(c, id);
}

// Shared by the single and the atomic batch delete. An unknown id fails as NotFound in the status
// read, so the draft message is given only for orders that exist.
SqlResult<void> check_deletable(Connection& c, const Uuid& id) {
    VELMORA_TRY(const PurchaseOrderStatus status, read_stored_status(c, id));
    if (status != PurchaseOrderStatus::Draft) {
        return unexpected_error(CommerceError::validation("Can only delete draft purchase orders"));
    }
    return {};
}

// The stored order id of a line, parsed in the direct form (DatabaseError), or NotFound.
SqlResult<Uuid> order_of_item(Connection& c, const Uuid& item_id) {
    // Line edits arrive with a line id alone, and this lookup tells which order's totals must be
    // recomputed. It needs the line to be still there, so delete_item calls it before the DELETE.
    VELMORA_TRY(Statement st,
                prepare_with(c, R"(SELECT purchase_order_id FROM purchase_order_items WHERE id = ?)", item_id));
    VELMORA_TRY(const bool has_row, st.step());
    if (!has_row) return std::unexpected(SqliteFailure::no_rows());
    VELMORA_TRY(std::string text, st.get_text(0));
    return to_sql_result(parse_uuid_text(text, kItemTable, "purchase_order_id"));
}

// " AND ..." for each condition present, in the fixed order, with its parameter.
void append_order_conditions(const core::PurchaseOrderFilter& f, std::string& sql, SqlParams& params) {
    // Each branch adds its text and its parameter together, because the placeholders are matched
    // by position. A filter with a supplier and a maximum total gives two conditions and two
    // parameters, in that order. The caller's SQL must already have a WHERE clause for the leading
    // AND to attach to.
    if (f.supplier_id) {
        sql += " AND supplier_id = ?";
        params.emplace_back(f.supplier_id->to_string());
    }
    if (f.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::purchase_order_status_text(*f.status)));
    }
    // The date is compared as text, which follows time only while the stored dates and this bound
    // share one format. Both bounds are inclusive, so an order dated exactly at from_date or
    // to_date is kept.
    if (f.from_date) {
        sql += " AND order_date >= ?";
        params.emplace_back(core::format_rfc3339(*f.from_date));
    }
    if (f.to_date) {
        sql += " AND order_date <= ?";
        params.emplace_back(core::format_rfc3339(*f.to_date));
    }
    // Floating-point bounds: 100 admits a stored 100.00, and digits past a double's precision
    // do not separate totals.
    if (f.min_total) {
        sql += " AND CAST(total AS REAL) >= ?";
        params.emplace_back(f.min_total->to_double());
    }
    // Independent of the lower bound and inclusive as well: with 100 and 250 given, totals of
    // 100.00 and 250.00 are both returned.
    if (f.max_total) {
        sql += " AND CAST(total AS REAL) <= ?";
        params.emplace_back(f.max_total->to_double());
    }
}

// Each order of `st` with its lines, read while the order statement is still being stepped.
SqlResult<std::vector<PurchaseOrder>> read_orders_with_items(Connection& c, Statement& st) {
    std::vector<PurchaseOrder> out;
    // The columns are resolved once for the statement, ahead of the loop, and reused for each row.
    const OrderColumns cols{ColumnLookup(st)};
    for (;;) {
        VELMORA_TRY(const bool has_row, st.step());
        if (!has_row) break;
        VELMORA_TRY(PurchaseOrder order, read_order(st, cols));
        // One further query runs per order, so a page of 50 orders takes 51 statements. An order
        // whose lines cannot be read fails the whole list, so a caller never gets an order with
        // its lines silently left out.
        VELMORA_TRY(order.items, load_purchase_order_items(c, order.id));
        out.push_back(std::move(order));
    }
    return out;
}

}  // namespace

// ---- Readers and shared routines -------------------------------------------------------------------

SqlResult<PaymentTerms> parse_payment_terms_column(std::string_view text, std::string_view table) {
    // The table serves only to label a failure, as the accepted texts are the same for suppliers
    // and orders. Aliases are accepted on reading, while the writes store the full text.
    return require_variant(core::parse_payment_terms(text), core::kPaymentTermsName, table, "payment_terms", text);
}

// Only orders have this column, so the table is fixed here. The failure is built as an invalid
// column of a row, which keeps it distinct from the database error that read_stored_status gives
// for the same text.
SqlResult<PurchaseOrderStatus> parse_purchase_order_status_column(std::string_view text) {
    auto status = core::parse_purchase_order_status(text);
    if (!status) {
        return std::unexpected(
            invalid_column_failure(core::kPurchaseOrderStatusName, kOrderTable, "status", text, status.error()));
    }
    return *status;
}

// Looks the columns up again on each call, which suits a single row. Loops over many rows should
// build the column struct once and reuse it, as read_orders_with_items does.
SqlResult<Supplier> supplier_from_row(const Statement& row) {
    return read_supplier(row, SupplierColumns(ColumnLookup(row)));
}

// Returns the header only, with `items` empty, because a row of purchase_orders carries no lines.
// Use load_purchase_order for the complete order.
SqlResult<PurchaseOrder> purchase_order_from_row(const Statement& row) {
    return read_order(row, OrderColumns(ColumnLookup(row)));
}

SqlResult<PurchaseOrderItem> purchase_order_item_from_row(const Statement& row) {
    return read_item(row, ItemColumns(ColumnLookup(row)));
}

// An absent supplier is an empty optional and not an error; callers that need one turn it into
// NotFound themselves. There is no filter on is_active, so deactivated suppliers are found too,
// and orders can still be created for them.
SqlResult<std::optional<Supplier>> find_supplier(Connection& c, const Uuid& id) {
    return read_first<SupplierColumns>(c, kSelectSupplier, read_supplier, id);
}

// Does not look at the order itself: an id that has no order gives an empty list, the same as an
// order without lines.
SqlResult<std::vector<PurchaseOrderItem>> load_purchase_order_items(Connection& c, const Uuid& id) {
    return read_all<ItemColumns>(c, kSelectItems, read_item, id);
}

SqlResult<std::optional<PurchaseOrder>> load_purchase_order(Connection& c, const Uuid& id) {
    // A missing order returns here as an empty optional, before the query for its lines is made.
    VELMORA_TRY(std::optional<PurchaseOrder> order, read_first<OrderColumns>(c, kSelectOrder, read_order, id));
    if (!order) return std::nullopt;
    VELMORA_TRY(order->items, load_purchase_order_items(c, id));
    return order;
}

// Rebuilds subtotal and total from what is stored, so it must run after each change to a line or
// to the order's tax, shipping or discount, and inside the same transaction. No figure is passed
// in, so calling it twice in a row gives the same totals.
SqlResult<void> recalculate_totals(Connection& c, const Uuid& id) {
    const std::array<SqlValue, 1> key{id.to_string()};
    // The query hands over each line_total and the adding is done in Decimal, because SQLite's own
    // SUM would add fractions in floating point. Stored lines of 19.90 and 5.10 give a subtotal of
    // exactly 25.00.
    VELMORA_TRY(const Decimal subtotal,
                to_sql_result(sum_decimal_column(
                    c, R"(SELECT line_total FROM purchase_order_items WHERE purchase_order_id = ?)", key, kItemTable,
                    "line_total")));
    // The texts are declared outside the block so that they outlive the statement, whose scope
    // closes before the UPDATE of the same row below.
    std::string tax_text, shipping_text, discount_text;
    {
        VELMORA_TRY(Statement st,
                    prepare_with(c, R"(SELECT tax_amount, shipping_cost, discount_amount FROM purchase_orders WHERE id = ?)",
                                 id));
        VELMORA_TRY(const bool has_row, st.step());
        // add_item makes no check for the order itself, so an order id without a row that gets
        // this far is turned into NotFound here.
        if (!has_row) return unexpected_error(CommerceError::not_found());
        VELMORA_TRY(tax_text, st.get_text(0));
        VELMORA_TRY(shipping_text, st.get_text(1));
        VELMORA_TRY(discount_text, st.get_text(2));
    }
    VELMORA_TRY(const Decimal tax, stored_decimal(tax_text, kOrderTable, "tax_amount"));
    VELMORA_TRY(const Decimal shipping, stored_decimal(shipping_text, kOrderTable, "shipping_cost"));
    VELMORA_TRY(const Decimal discount, stored_decimal(discount_text, kOrderTable, "discount_amount"));
    // The line totals were already computed with each line's own tax and discount; the three
    // amounts entering here belong to the order as a whole. If the total cannot be computed, the
    // function returns before the UPDATE and the stored totals stay.
    VELMORA_TRY(const Decimal total, to_sql_result(core::purchase_order_total(subtotal, tax, shipping, discount)));
    // This takes its own time reading, so the order's updated_at can be slightly later than the
    // stamp that the calling operation put on its lines. amount_paid is left alone.
    VELMORA_CHECK(run_with(c, R"(UPDATE purchase_orders SET subtotal = ?, total = ?, updated_at = ? WHERE id = ?)",
                           subtotal, total, Timestamp::now(), id));
    return {};
}

// ---- Suppliers ---------------------------------------------------------------------------------------

Result<Supplier> PurchaseOrderRepository::create_supplier(core::CreateSupplier in) const {
    // The id, the instant and the code are fixed before the transaction starts, so the body writes
    // the same values if it is run again.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // A code is generated only when the field is absent. One that was given is used as it stands,
    // even if it is empty.
    const std::string code = in.supplier_code ? std::move(*in.supplier_code) : core::generate_supplier_code();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Supplier> {
        // The literal 1 in the VALUES list is is_active, so a new supplier starts active and no
        // argument is bound for it; notes follows minimum_order directly in the argument list.
        // Absent terms become DueOnReceipt and an absent currency becomes USD, and these are what
        // later orders inherit.
        VELMORA_CHECK(run_with(
            c, R"(INSERT INTO suppliers (id, supplier_code, name, contact_name, email, phone, website, address, city,
             state, postal_code, country, tax_id, payment_terms, currency, lead_time_days, minimum_order, is_active,
             notes, created_at, updated_at)
             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?))",
            id, code, in.name, in.contact_name, in.email, in.phone, in.website, in.address, in.city, in.state,
            in.postal_code, in.country, in.tax_id,
            core::payment_terms_text(in.payment_terms.value_or(PaymentTerms::DueOnReceipt)),
            in.currency.value_or(core::CurrencyCode::literal("USD")), in.lead_time_days, in.minimum_order, in.notes,
            now, now));
        return require_row(find_supplier(c, id));
    });
}

Result<std::optional<Supplier>> PurchaseOrderRepository::get_supplier(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_supplier(c, id); });
}

// Deactivated suppliers are returned as well; a caller that wants only active ones must look at
// is_active in the result.
Result<std::optional<Supplier>> PurchaseOrderRepository::get_supplier_by_code(std::string_view code) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_first<SupplierColumns>(c, R"(SELECT * FROM suppliers WHERE supplier_code = ?)", read_supplier,
                                           code);
    });
}

Result<Supplier> PurchaseOrderRepository::update_supplier(const Uuid& id, core::UpdateSupplier in) const {
    // The read, the merge and the rewrite share one transaction, so the fields that are kept come
    // from the row that is then overwritten and not from an older copy.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Supplier> {
        const Timestamp now = Timestamp::now();
        VELMORA_TRY(Supplier s, require_row(find_supplier(c, id)));
        // Serves the fields that are optional on both sides: an absent value keeps the stored one,
        // so this update cannot clear a field to NULL. Name, terms, currency and is_active are
        // plain values in Supplier and are assigned one by one instead.
        auto merge = [](auto& stored, auto& given) {
            if (given) stored = std::move(given);
        };
        if (in.name) s.name = std::move(*in.name);
        merge(s.contact_name, in.contact_name);
        merge(s.email, in.email);
        merge(s.phone, in.phone);
        merge(s.website, in.website);
        merge(s.address, in.address);
        merge(s.city, in.city);
        merge(s.state, in.state);
        merge(s.postal_code, in.postal_code);
        merge(s.country, in.country);
        merge(s.tax_id, in.tax_id);
        if (in.payment_terms) s.payment_terms = *in.payment_terms;
        if (in.currency) s.currency = *in.currency;
        merge(s.lead_time_days, in.lead_time_days);
        merge(s.minimum_order, in.minimum_order);
        if (in.is_active) s.is_active = *in.is_active;
        merge(s.notes, in.notes);
        // The merged supplier is written back in full, unchanged fields included. supplier_code
        // and created_at are not in the list and so keep their values for the life of the row.
        VELMORA_CHECK(run_with(
            c, R"(UPDATE suppliers SET name = ?, contact_name = ?, email = ?, phone = ?, website = ?, address = ?,
             city = ?, state = ?, postal_code = ?, country = ?, tax_id = ?, payment_terms = ?, currency = ?,
             lead_time_days = ?, minimum_order = ?, is_active = ?, notes = ?, updated_at = ? WHERE id = ?)",
            s.name, s.contact_name, s.email, s.phone, s.website, s.address, s.city, s.state, s.postal_code, s.country,
            s.tax_id, core::payment_terms_text(s.payment_terms), s.currency, s.lead_time_days, s.minimum_order,
            s.is_active, s.notes, now, id));
        return require_row(find_supplier(c, id));
    });
}

Result<std::vector<Supplier>> PurchaseOrderRepository::list_suppliers(const core::SupplierFilter& filter) const {
    // The always-true condition lets each filter below start with AND, whether or not another came
    // before it.
    std::string sql = "SELECT * FROM suppliers WHERE 1=1";
    SqlParams params;
    // "%" and "_" inside the search stay LIKE wildcards: callers search with patterns.
    if (filter.search) {
        // A search text that cannot be made into a pattern is refused here, before a connection is
        // used. Both sides of the comparison are lowered, but SQLite's built-in LOWER folds only
        // ASCII letters, so accented capitals do not match their small forms.
        VELMORA_TRY(std::string pattern, like_pattern("search", *filter.search, LikeText::Wildcards));
        sql += " AND LOWER(name) LIKE LOWER(?)";
        params.emplace_back(std::move(pattern));
    }
    if (filter.country) {
        sql += " AND country = ?";
        params.emplace_back(*filter.country);
    }
    // Without this flag, or with it set to false, deactivated suppliers are listed along with the
    // active ones.
    if (filter.active_only.value_or(false)) sql += " AND is_active = 1";
    // Limit and offset are numbers, so they are written into the text and not bound. A limit of 20
    // with an offset of 40 skips two pages and returns the third.
    sql += " ORDER BY name ASC LIMIT " + std::to_string(filter.limit.value_or(kSupplierPageSize)) + " OFFSET " +
           std::to_string(filter.offset.value_or(0));
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Supplier>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_all<SupplierColumns>(st, read_supplier);
    });
}

// The row is kept and only marked inactive, so orders that refer to this supplier can still find
// it. update_supplier can set is_active again to undo this.
Result<void> PurchaseOrderRepository::delete_supplier(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(run_with(c, R"(UPDATE suppliers SET is_active = 0, updated_at = ? WHERE id = ?)", now, id));
        return {};
    });
}

Result<std::int64_t> PurchaseOrderRepository::count_suppliers(const core::SupplierFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM suppliers WHERE 1=1";
    if (filter.active_only.value_or(false)) sql += " AND is_active = 1";
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, {}); });
}

// ---- Orders ------------------------------------------------------------------------------------------

Result<PurchaseOrder> PurchaseOrderRepository::create(CreatePurchaseOrder input) const {
    // The input is only read by the shared steps, so the work and its transaction stay apart: the
    // batch version runs the same steps inside a transaction of its own.
    return immediate_write(pool_, [&](Connection& c) { return insert_purchase_order(c, input); });
}

Result<std::optional<PurchaseOrder>> PurchaseOrderRepository::get(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return load_purchase_order(c, id); });
}

// The number is stored on the header alone, so the lines are fetched by the id of the order that
// was found. An unknown number is an empty optional, not an error.
Result<std::optional<PurchaseOrder>> PurchaseOrderRepository::get_by_number(std::string_view number) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::optional<PurchaseOrder>> {
        VELMORA_TRY(std::optional<PurchaseOrder> order,
                    read_first<OrderColumns>(c, R"(SELECT * FROM purchase_orders WHERE po_number = ?)", read_order,
                                             number));
        if (!order) return std::nullopt;
        VELMORA_TRY(order->items, load_purchase_order_items(c, order->id));
        return order;
    });
}

// Unlike get, an unknown id is an error here: the first read inside apply_update turns the missing
// row into NotFound.
Result<PurchaseOrder> PurchaseOrderRepository::update(const Uuid& id, core::UpdatePurchaseOrder input) const {
    return immediate_write(pool_, [&](Connection& c) { return apply_update(c, id, input); });
}

Result<std::vector<PurchaseOrder>> PurchaseOrderRepository::list(const core::PurchaseOrderFilter& filter) const {
    std::string sql = "SELECT * FROM purchase_orders WHERE 1=1";
    SqlParams params;
    // count uses the same conditions, which keeps the two in step. A new filter belongs in that
    // function and not here, or the count would no longer fit the listing.
    append_order_conditions(filter, sql, params);
    // The cursor is the last order already seen, and the condition keeps what sorts strictly after
    // it, newest first. With a cursor of date D and id "b", an order of date D and id "a"
    // qualifies, those with "b" or "c" do not, and older dates all do. The id part keeps orders
    // that share a date from being repeated or skipped.
    if (filter.cursor) {
        sql += " AND (order_date < ? OR (order_date = ? AND id < ?))";
        params.emplace_back(filter.cursor->order_date);
        params.emplace_back(filter.cursor->order_date);
        params.emplace_back(filter.cursor->id);
    }
    // This sort must stay the mirror of the cursor condition above, both keys descending. Changing
    // one alone would make pages overlap or lose orders.
    sql += " ORDER BY order_date DESC, id DESC";
    // A cursor page always starts right after the cursor.
    append_pagination(sql, filter.limit, filter.cursor ? std::optional<std::uint32_t>(0) : filter.offset.value_or(0));
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<PurchaseOrder>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_orders_with_items(c, st);
    });
}

// Goes through list with only the supplier set, so it has the same newest-first order and the same
// handling of an unset limit.
Result<std::vector<PurchaseOrder>> PurchaseOrderRepository::for_supplier(const Uuid& supplier_id) const {
    return list(core::PurchaseOrderFilter{.supplier_id = supplier_id});
}

Result<void> PurchaseOrderRepository::delete_purchase_order(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // The check comes first, so nothing is removed from an order that is not a draft. The
        // lines then go before the header, which leaves no moment when a line points to an order
        // that is gone.
        VELMORA_CHECK(check_deletable(c, id));
        VELMORA_CHECK(run_with(c, R"(DELETE FROM purchase_order_items WHERE purchase_order_id = ?)", id));
        VELMORA_CHECK(run_with(c, R"(DELETE FROM purchase_orders WHERE id = ?)", id));
        return {};
    });
}

// Neither the cursor, the limit nor the offset is applied, so the number covers all the pages of
// the matching listing and not just the current one.
Result<std::int64_t> PurchaseOrderRepository::count(const core::PurchaseOrderFilter& filter) const {
    std::string sql = "SELECT COUNT(*) FROM purchase_orders WHERE 1=1";
    SqlParams params;
    append_order_conditions(filter, sql, params);
    return plain_read(pool_, [&](Connection& c) { return count_rows(c, sql, params); });
}

// ---- Status operations -----------------------------------------------------------------------------

namespace {

// The plain form for moves that record nothing but the new status. Its placeholders are the
// status, one time and the id, so it goes with no argument and a `stamps` of 1.
constexpr std::string_view kSetStatus = R"(UPDATE purchase_orders SET status = ?, updated_at = ? WHERE id = ?)";

}  // namespace

// The placeholders of `sql` must follow a fixed layout: the status, then the argument if one is
// passed, then `stamps` times, then the id. approve passes an argument and 2 stamps, which gives
// status, name, time, time, id: five values for five placeholders. A mismatch is not caught at
// compile time.
Result<PurchaseOrder> PurchaseOrderRepository::change_status(const Uuid& id, PurchaseOrderStatus target,
                                                             std::string_view sql, std::optional<SqlValue> argument,
                                                             int stamps) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<PurchaseOrder> {
        VELMORA_CHECK(check_transition(c, id, target));
        // Read once after the check, so every time column of the step holds the same text.
        const std::string now = core::format_rfc3339(Timestamp::now());
        SqlParams params{std::string(core::purchase_order_status_text(target))};
        // Two kinds of absence meet here. An empty optional means the SQL has no placeholder for
        // an argument, while an SqlValue holding NULL still takes its place in the list.
        // acknowledge depends on the second.
        if (argument) params.push_back(*argument);
        for (int i = 0; i < stamps; ++i) params.emplace_back(now);
        params.emplace_back(id.to_string());
        // The number of changed rows is checked, so an update that touched no order is reported as
        // NotFound and not as a success.
        VELMORA_TRY(const std::int64_t changed, c.execute(sql, params));
        if (changed == 0) return unexpected_error(CommerceError::not_found());
        return require_order(c, id);
    });
}

// Only the target is named here. Whether the order may leave its current status is settled by the
// check inside change_status, which holds for the other status operations too.
Result<PurchaseOrder> PurchaseOrderRepository::submit_for_approval(const Uuid& id) const {
    return change_status(id, PurchaseOrderStatus::PendingApproval, kSetStatus, std::nullopt, 1);
}

// The approver's name fills the argument slot, and the two stamps are approved_at and updated_at,
// which therefore hold the same text.
Result<PurchaseOrder> PurchaseOrderRepository::approve(const Uuid& id, std::string approved_by) const {
    return change_status(
        id, PurchaseOrderStatus::Approved,
        R"(UPDATE purchase_orders SET status = ?, approved_by = ?, approved_at = ?, updated_at = ? WHERE id = ?)",
        SqlValue(std::move(approved_by)), 2);
}

// There is no argument, and the two stamps go to sent_at and updated_at.
Result<PurchaseOrder> PurchaseOrderRepository::send_to_supplier(const Uuid& id) const {
    return change_status(id, PurchaseOrderStatus::Sent,
                         R"(UPDATE purchase_orders SET status = ?, sent_at = ?, updated_at = ? WHERE id = ?)",
                         std::nullopt, 2);
}

// A NULL reference keeps the stored one; any text, the empty one included, replaces it.
Result<PurchaseOrder> PurchaseOrderRepository::acknowledge(const Uuid& id,
                                                           std::optional<std::string> supplier_reference) const {
    // Left as it is, the value is NULL and COALESCE falls back to the stored column. It is passed
    // on even then, because the SQL has a placeholder that must be filled.
    SqlValue reference;
    if (supplier_reference) reference = std::move(*supplier_reference);
    return change_status(
        id, PurchaseOrderStatus::Acknowledged,
        R"(UPDATE purchase_orders SET status = ?, supplier_reference = COALESCE(?, supplier_reference), updated_at = ? WHERE id = ?)",
        std::move(reference), 1);
}

Result<PurchaseOrder> PurchaseOrderRepository::hold(const Uuid& id) const {
    return change_status(id, PurchaseOrderStatus::OnHold, kSetStatus, std::nullopt, 1);
}

// The order and its lines stay in the database, and received quantities are left as they are.
// Removing the rows is a separate operation, open to drafts only.
Result<PurchaseOrder> PurchaseOrderRepository::cancel(const Uuid& id) const {
    return change_status(id, PurchaseOrderStatus::Cancelled, kSetStatus, std::nullopt, 1);
}

// Sets the status alone; delivered_date is written by receive, when the last quantities come in.
Result<PurchaseOrder> PurchaseOrderRepository::complete(const Uuid& id) const {
    return change_status(id, PurchaseOrderStatus::Completed, kSetStatus, std::nullopt, 1);
}

// ---- Receiving -----------------------------------------------------------------------------------------

namespace {

struct LineQuantities {
    Decimal ordered;
    Decimal received;
};

// Reads by position, so a query that feeds it must select quantity_ordered first and
// quantity_received second. Swapping them would raise no error, as both are decimals, but would
// reverse the meaning of each check in receive.
SqlResult<LineQuantities> read_quantities(const Statement& st) {
    VELMORA_TRY(const std::string ordered_text, st.get_text(0));
    VELMORA_TRY(const std::string received_text, st.get_text(1));
    LineQuantities q;
    VELMORA_TRY(q.ordered, stored_decimal(ordered_text, kItemTable, "quantity_ordered"));
    VELMORA_TRY(q.received, stored_decimal(received_text, kItemTable, "quantity_received"));
    return q;
}

}  // namespace

Result<PurchaseOrder> PurchaseOrderRepository::receive(const Uuid& id,
                                                       std::vector<core::ReceivePurchaseOrderItem> items) const {
    // One instant for every row and every attempt.
    const Timestamp now = Timestamp::now();
    // The whole delivery is one transaction: an item refused late in the list fails the call, and
    // the items before it are not kept. The status read at the start also makes an unknown order
    // NotFound when the list of items is empty.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PurchaseOrder> {
        // No status refuses a receipt: it is only the fall-back of the derivation below.
        VELMORA_TRY(const PurchaseOrderStatus before, read_stored_status(c, id));
        for (const core::ReceivePurchaseOrderItem& item : items) {
            // Before the lookup, so a bad quantity is reported even for a wrong line.
            if (!item.quantity.is_positive()) {
                return unexpected_error(CommerceError::validation("Received quantity must be greater than zero"));
            }
            LineQuantities line;
            {
                // The line is looked up by its own id and the order's together, so a line that
                // belongs to another order is NotFound here and cannot be received against this
                // one.
                VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT quantity_ordered, quantity_received
                     FROM purchase_order_items
                     WHERE id = ?1 AND purchase_order_id = ?2)",
                                                       item.item_id, id));
                VELMORA_TRY(const bool has_row, st.step());
                if (!has_row) return std::unexpected(SqliteFailure::no_rows());
                VELMORA_TRY(line, read_quantities(st));
            }
            // The quantity is added to what is stored, and each item is written before the next is
            // read, so the same line may appear twice. With 10 ordered and 4 received, two items
            // of 3 bring it to 7 and then to 10; one more unit would make 11 and be refused.
            auto total = line.received.checked_add(item.quantity);
            if (!total) {
                return unexpected_error(CommerceError::database("purchase_order_item.quantity_received: decimal overflow"));
            }
            // Only a sum above the ordered quantity is refused, so a receipt that brings the line
            // exactly to it goes through.
            if (*total > line.ordered) {
                return unexpected_error(CommerceError::validation(
                    "Receiving " + total->to_string() + " would exceed ordered quantity " + line.ordered.to_string() +
                    " for item " + item.item_id.to_string()));
            }
            // The new running total is stored, not the amount of this delivery, so single
            // deliveries cannot be told apart afterwards.
            VELMORA_CHECK(run_with(c, R"(UPDATE purchase_order_items
                     SET quantity_received = ?, updated_at = ?
                     WHERE id = ? AND purchase_order_id = ?)",
                                   *total, now, item.item_id, id));
        }
        // The second pass covers all lines of the order and not only those in this delivery, and
        // it runs after the writes so that it sees them. all_complete starts true and can only
        // fall, so any_line is needed to keep an order without lines from counting as complete.
        bool any_line = false, all_complete = true, any_started = false;
        {
            VELMORA_TRY(Statement st, prepare_with(c, R"(SELECT quantity_ordered, quantity_received
                     FROM purchase_order_items
                     WHERE purchase_order_id = ?)",
                                                   id));
            for (;;) {
                VELMORA_TRY(const bool has_row, st.step());
                if (!has_row) break;
                VELMORA_TRY(const LineQuantities q, read_quantities(st));
                any_line = true;
                // A line ordered with quantity 0 counts as complete, since 0 is not less than 0,
                // but it does not count as started.
                if (q.received < q.ordered) all_complete = false;
                if (q.received.is_positive()) any_started = true;
            }
        }
        PurchaseOrderStatus status = before;
        // Completeness is tested first, because a fully received order has also been started.
        // Lines at 10 of 10 and 0 of 5 give PartiallyReceived; at 10 of 10 and 5 of 5 they give
        // Received. If nothing has come in yet, the earlier status stays.
        if (any_line && all_complete) {
            status = PurchaseOrderStatus::Received;
        } else if (any_line && any_started) {
            status = PurchaseOrderStatus::PartiallyReceived;
        }
        const std::string_view text = core::purchase_order_status_text(status);
        // The status text is bound twice, once to be stored and once for the CASE, which sets
        // delivered_date only when the status is 'received'. That literal must stay equal to the
        // text core gives for Received. Totals are not recalculated, because line totals come from
        // the ordered quantity.
        VELMORA_CHECK(run_with(c,
                               R"(UPDATE purchase_orders SET status = ?, delivered_date = CASE WHEN ? = 'received' THEN ? ELSE delivered_date END, updated_at = ? WHERE id = ?)",
                               text, text, now, now, id));
        return require_order(c, id);
    });
}

// ---- Line edits ------------------------------------------------------------------------------------------

Result<PurchaseOrderItem> PurchaseOrderRepository::add_item(const Uuid& purchase_order_id,
                                                            CreatePurchaseOrderItem item) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<PurchaseOrderItem> {
        // The line goes in first and the totals follow, since they are summed from the stored
        // lines. If the recalculation fails, the error leaves the transaction and the new line is
        // not kept.
        VELMORA_TRY(const Uuid id, insert_item(c, purchase_order_id, item, Timestamp::now()));
        VELMORA_CHECK(recalculate_totals(c, purchase_order_id));
        return require_item(c, id);
    });
}

Result<PurchaseOrderItem> PurchaseOrderRepository::update_item(const Uuid& id,
                                                               core::UpdatePurchaseOrderItem item) const {
    const Timestamp now = Timestamp::now();
    // This depends only on the input, so it is computed once outside the transaction. Its error is
    // not returned yet, so that the lookup of the line can speak first.
    auto line_total =
        core::purchase_order_line_total(item.quantity, item.unit_cost, item.discount_amount, item.tax_amount);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<PurchaseOrderItem> {
        VELMORA_TRY(const Uuid order_id, order_of_item(c, id));
        // Checked after the lookup, so an unknown line is reported as NotFound even if its new
        // total could not be computed either. The product, the unit of measure and the received
        // quantity are outside the rewrite below and keep their stored values.
        if (!line_total) return unexpected_error(line_total.error());
        // A full rewrite: an omitted optional field clears the stored one.
        VELMORA_CHECK(run_with(c, R"(UPDATE purchase_order_items SET sku = ?, name = ?, supplier_sku = ?,
             quantity_ordered = ?, unit_cost = ?, line_total = ?, tax_amount = ?,
             discount_amount = ?, expected_date = ?, notes = ?, updated_at = ? WHERE id = ?)",
                               item.sku, item.name, item.supplier_sku, item.quantity, item.unit_cost, *line_total,
                               item.tax_amount.value_or(Decimal()), item.discount_amount.value_or(Decimal()),
                               item.expected_date, item.notes, now, id));
        // An order's subtotal is the sum of its line totals, so the new one must be carried up to
        // the order that was looked up above.
        VELMORA_CHECK(recalculate_totals(c, order_id));
        return require_item(c, id);
    });
}

Result<void> PurchaseOrderRepository::delete_item(const Uuid& id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // The order id must be read before the DELETE, because the line is the only place that
        // tells which order it belonged to.
        VELMORA_TRY(const Uuid order_id, order_of_item(c, id));
        VELMORA_CHECK(run_with(c, R"(DELETE FROM purchase_order_items WHERE id = ?)", id));
        // The outcome of the recalculation is the outcome of the call: if it fails, the deletion
        // is not kept either.
        return recalculate_totals(c, order_id);
    });
}

// An unknown order gives an empty list and not NotFound; use get to tell the two cases apart.
Result<std::vector<PurchaseOrderItem>> PurchaseOrderRepository::get_items(const Uuid& purchase_order_id) const {
    return plain_read(pool_, [&](Connection& c) { return load_purchase_order_items(c, purchase_order_id); });
}

// ---- Batches ---------------------------------------------------------------------------------------------

Result<core::BatchResult<PurchaseOrder>> PurchaseOrderRepository::create_batch(
    std::vector<CreatePurchaseOrder> inputs) const {
    // Each input goes through create and so has a transaction of its own: one that fails does not
    // undo those already stored. The orders have no id until they are created, so there is none to
    // hand over for a failed input.
    return per_item_batch<PurchaseOrder>(inputs, kNoBatchId,
                                         [&](CreatePurchaseOrder& input) { return create(std::move(input)); });
}

Result<std::vector<PurchaseOrder>> PurchaseOrderRepository::create_batch_atomic(
    std::vector<CreatePurchaseOrder> inputs) const {
    // Passes insert_purchase_order and not create, which would open a transaction of its own. Here
    // the orders share one, so a failure in the third order also takes back the first two.
    return all_or_nothing_batch<PurchaseOrder>(pool_, inputs, insert_purchase_order);
}

Result<core::BatchResult<PurchaseOrder>> PurchaseOrderRepository::update_batch(
    std::vector<std::pair<Uuid, core::UpdatePurchaseOrder>> updates) const {
    // Each pair is updated in its own transaction, and the id in the pair's first half identifies
    // the item in the batch result.
    return per_item_batch<PurchaseOrder>(updates, kBatchIdOfKey,
                                         [&](auto& u) { return update(u.first, std::move(u.second)); });
}

Result<std::vector<PurchaseOrder>> PurchaseOrderRepository::update_batch_atomic(
    std::vector<std::pair<Uuid, core::UpdatePurchaseOrder>> updates) const {
    // The pairs are applied one after another in one transaction, so if an order appears twice the
    // second change starts from the result of the first.
    return all_or_nothing_batch<PurchaseOrder>(
        pool_, updates, [](Connection& c, const auto& u) { return apply_update(c, u.first, u.second); });
}

Result<core::BatchResult<Uuid>> PurchaseOrderRepository::delete_batch(std::vector<Uuid> ids) const {
    // Every id is checked and deleted on its own, so an order that is not a draft is refused
    // without holding back the rest.
    return per_item_batch<Uuid>(ids, kBatchIdOfUuid, [&](const Uuid& id) { return delete_purchase_order(id); });
}

Result<void> PurchaseOrderRepository::delete_batch_atomic(std::vector<Uuid> ids) const {
    VELMORA_CHECK(check_batch_size(ids.size()));
    // An empty list is a success and returns before a transaction is opened.
    if (ids.empty()) return {};
    // Both DELETE statements use the same placeholders and parameters, which works because each
    // holds nothing but the id list: three ids need three placeholders and three values.
    const std::string placeholders = sql_placeholders(ids.size());
    const SqlParams params = uuids_to_sql_params(ids);
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // Every id is checked before the first row goes.
        for (const Uuid& id : ids) VELMORA_CHECK(check_deletable(c, id));
        // Lines go before headers, as in the single delete. An id given twice passes the check
        // twice, since nothing has been removed by then, and its rows are deleted once.
        VELMORA_CHECK(c.execute("DELETE FROM purchase_order_items WHERE purchase_order_id IN (" + placeholders + ")",
                                params));
        VELMORA_CHECK(c.execute("DELETE FROM purchase_orders WHERE id IN (" + placeholders + ")", params));
        return {};
    });
}

Result<std::vector<PurchaseOrder>> PurchaseOrderRepository::get_batch(std::vector<Uuid> ids) const {
    VELMORA_CHECK(check_batch_size(ids.size()));
    if (ids.empty()) return std::vector<PurchaseOrder>();
    // The result need not follow the order of `ids`: SQLite returns the rows as it finds them. An
    // id without an order is simply not in the result, and one given twice comes back once, so
    // callers must match orders by id and not by position.
    const std::string sql = "SELECT * FROM purchase_orders WHERE id IN (" + sql_placeholders(ids.size()) + ")";
    const SqlParams params = uuids_to_sql_params(ids);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<PurchaseOrder>> {
        VELMORA_TRY(Statement st, c.prepare_bound(sql, params));
        return read_orders_with_items(c, st);
    });
}

}  // namespace velmora::db
