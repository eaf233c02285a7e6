// The SQLite payment store: payments, refunds, stored payment methods and the payment
// batches, with the SQL of each operation beside it.
#include "db/repos/finance/payments.hpp"

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CardBrand;
using core::CommerceError;
using core::CreatePayment;
using core::Decimal;
using core::Payment;
using core::PaymentMethod;
using core::PaymentTransactionStatus;
using core::Refund;
using core::RefundStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;

// ---- Enumeration columns -------------------------------------------------------------------

SqlResult<PaymentTransactionStatus> parse_payment_status_column(std::string_view text) {
    // The core parser decides which words are valid. require_variant turns an unknown word into a
    // row failure that names the table, the column and the text found.
    return require_variant(core::parse_payment_status(text), core::kPaymentTransactionStatusName, "payment",
                           "status", text);
}

// Table and column are parameters because two tables hold these words under different names:
// payment_method in payments and method_type in payment_methods. They only affect the error
// message.
SqlResult<core::PaymentMethodType> parse_payment_method_type_column(std::string_view text, std::string_view table,
                                                                    std::string_view column) {
    return require_variant(core::parse_payment_method_type(text), core::kPaymentMethodTypeName, table, column, text);
}

// Only the table varies here, since payments and payment_methods both call the column card_brand.
// The two crypto parsers below follow the same pattern.
SqlResult<CardBrand> parse_card_brand_column(std::string_view text, std::string_view table) {
    return require_variant(core::parse_card_brand(text), core::kCardBrandName, table, "card_brand", text);
}

SqlResult<core::BlockchainNetwork> parse_blockchain_network_column(std::string_view text, std::string_view table) {
    return require_variant(core::parse_blockchain_network(text), core::kBlockchainNetworkName, table,
                           "blockchain_network", text);
}

SqlResult<core::StablecoinType> parse_stablecoin_type_column(std::string_view text, std::string_view table) {
    return require_variant(core::parse_stablecoin_type(text), core::kStablecoinTypeName, table, "stablecoin_type",
                           text);
}

SqlResult<RefundStatus> parse_refund_status_column(std::string_view text) {
    return require_variant(core::parse_refund_status(text), core::kRefundStatusName, "refund", "status", text);
}

// ---- Row readers ---------------------------------------------------------------------------

namespace {

// The tolerant readers of the columns the migrated tables do not have: a missing column or a
// value of another kind is simply absent.
std::optional<std::string> tolerant_text(const Statement& row, int index) {
    // The index test has to come first, because a negative index stands for a missing column and
    // must not reach column_type. NULL is not of type Text, so it also reads as absent.
    if (index < 0 || row.column_type(index) != ColumnType::Text) return std::nullopt;
    auto v = row.get_text(index);
    if (!v) return std::nullopt;
    return std::move(*v);
}

std::optional<std::int64_t> tolerant_int64(const Statement& row, int index) {
    if (index < 0 || row.column_type(index) != ColumnType::Integer) return std::nullopt;
    return row.column_int64(index);
}

std::optional<std::int32_t> tolerant_int32(const Statement& row, int index) {
    if (index < 0 || row.column_type(index) != ColumnType::Integer) return std::nullopt;
    // An integer that read_int32_column refuses also counts as absent, so it does not fail the
    // whole payment.
    auto v = read_int32_column(row, index);
    if (!v) return std::nullopt;
    return *v;
}

// A tolerant column whose present text must still parse.
template <class F>
auto tolerant_parsed(const Statement& row, int index, F&& parse)
    -> SqlResult<std::optional<typename decltype(parse(std::string_view()))::value_type>> {
    using T = typename decltype(parse(std::string_view()))::value_type;
    // Absence is tolerated, a wrong word is not: a missing column, NULL or a value that is not
    // text gives an empty optional, while text the parser rejects fails the row. The result type T
    // is taken from the parser's own return type.
    if (index < 0 || row.column_type(index) != ColumnType::Text) return std::optional<T>();
    auto text = row.get_text_view(index);
    if (!text) return std::optional<T>();
    auto v = parse(*text);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
}

// These singular names go into error messages only. The SQL statements spell out the plural table
// names themselves.
constexpr std::string_view kPaymentTable = "payment";
constexpr std::string_view kRefundTable = "refund";
constexpr std::string_view kMethodTable = "payment_method";

// Positions of the payment columns by name, resolved once per statement and reused for each row.
// The blockchain and wallet columns may be missing from the table, and read_payment therefore
// reads them with the tolerant readers, which check for a negative index.
struct PaymentColumns {
    int id, payment_number, order_id, invoice_id, customer_id, status, payment_method, amount, currency,
        amount_refunded, external_id, idempotency_key, processor, card_brand, card_last4, card_exp_month,
        card_exp_year, blockchain_network, stablecoin_type, from_wallet_address, to_wallet_address, tx_hash,
        block_number, confirmations, token_address, qor_intent_id, billing_email, billing_name, billing_address,
        description, failure_reason, failure_code, metadata, paid_at, version, created_at, updated_at;

    explicit PaymentColumns(const ColumnLookup& c)
        : id(c.find("id")), payment_number(c.find("payment_number")), order_id(c.find("order_id")),
          invoice_id(c.find("invoice_id")), customer_id(c.find("customer_id")), status(c.find("status")),
          payment_method(c.find("payment_method")), amount(c.find("amount")), currency(c.find("currency")),
          amount_refunded(c.find("amount_refunded")), external_id(c.find("external_id")),
          idempotency_key(c.find("idempotency_key")), processor(c.find("processor")),
          card_brand(c.find("card_brand")), card_last4(c.find("card_last4")),
          card_exp_month(c.find("card_exp_month")), card_exp_year(c.find("card_exp_year")),
          blockchain_network(c.find("blockchain_network")), stablecoin_type(c.find("stablecoin_type")),
          from_wallet_address(c.find("from_wallet_address")), to_wallet_address(c.find("to_wallet_address")),
          tx_hash(c.find("tx_hash")), block_number(c.find("block_number")), confirmations(c.find("confirmations")),
          token_address(c.find("token_address")), qor_intent_id(c.find("qor_intent_id")),
          billing_email(c.find("billing_email")), billing_name(c.find("billing_name")),
          billing_address(c.find("billing_address")), description(c.find("description")),
          failure_reason(c.find("failure_reason")), failure_code(c.find("failure_code")),
          metadata(c.find("metadata")), paid_at(c.find("paid_at")), version(c.find("version")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Reads a payment with two grades of strictness. Most columns go through readers whose failure
// ends the row, while the crypto columns go through the tolerant ones. Moving a column from one
// group to the other decides whether a database without it can still be read.
SqlResult<Payment> read_payment(const Statement& row, const PaymentColumns& c) {
    Payment p;
    VELMORA_TRY(p.id, uuid_at(row, c.id, kPaymentTable, "id"));
    VELMORA_TRY(p.payment_number, text_at(row, c.payment_number, "payment_number"));
    VELMORA_TRY(p.order_id, optional_uuid_at(row, c.order_id, kPaymentTable, "order_id"));
    VELMORA_TRY(p.invoice_id, optional_uuid_at(row, c.invoice_id, kPaymentTable, "invoice_id"));
    VELMORA_TRY(p.customer_id, optional_uuid_at(row, c.customer_id, kPaymentTable, "customer_id"));
    VELMORA_TRY(p.status, parse_text_at(row, c.status, "status", parse_payment_status_column));
    // parse_text_at hands its parser the text alone, so the lambda supplies the table and column
    // for the message.
    VELMORA_TRY(p.payment_method, parse_text_at(row, c.payment_method, "payment_method", [](std::string_view t) {
        return parse_payment_method_type_column(t, kPaymentTable, "payment_method");
    }));
    VELMORA_TRY(p.amount, decimal_at(row, c.amount, kPaymentTable, "amount"));
    VELMORA_TRY(p.currency, currency_at(row, c.currency));
    VELMORA_TRY(p.amount_refunded, decimal_at(row, c.amount_refunded, kPaymentTable, "amount_refunded"));
    VELMORA_TRY(p.external_id, optional_text_at(row, c.external_id, "external_id"));
    VELMORA_TRY(p.idempotency_key, optional_text_at(row, c.idempotency_key, "idempotency_key"));
    VELMORA_TRY(p.processor, optional_text_at(row, c.processor, "processor"));
    // An empty card brand is normal for payments without a card, but a stored word that is no
    // known brand still fails the row.
    VELMORA_TRY(p.card_brand, parse_optional_text_at(row, c.card_brand, "card_brand", [](std::string_view t) {
        return parse_card_brand_column(t, kPaymentTable);
    }));
    VELMORA_TRY(p.card_last4, optional_text_at(row, c.card_last4, "card_last4"));
    VELMORA_TRY(p.card_exp_month, optional_int32_at(row, c.card_exp_month, "card_exp_month"));
    VELMORA_TRY(p.card_exp_year, optional_int32_at(row, c.card_exp_year, "card_exp_year"));
    VELMORA_TRY(p.blockchain_network, tolerant_parsed(row, c.blockchain_network, [](std::string_view t) {
        return parse_blockchain_network_column(t, kPaymentTable);
    }));
    VELMORA_TRY(p.stablecoin_type, tolerant_parsed(row, c.stablecoin_type, [](std::string_view t) {
        return parse_stablecoin_type_column(t, kPaymentTable);
    }));
    // Plain assignments, because these readers have no failure to pass on: whatever they cannot
    // use becomes an empty optional.
    p.from_wallet_address = tolerant_text(row, c.from_wallet_address);
    p.to_wallet_address = tolerant_text(row, c.to_wallet_address);
    p.tx_hash = tolerant_text(row, c.tx_hash);
    p.block_number = tolerant_int64(row, c.block_number);
    p.confirmations = tolerant_int32(row, c.confirmations);
    p.token_address = tolerant_text(row, c.token_address);
    p.qor_intent_id = tolerant_text(row, c.qor_intent_id);
    VELMORA_TRY(p.billing_email, optional_text_at(row, c.billing_email, "billing_email"));
    VELMORA_TRY(p.billing_name, optional_text_at(row, c.billing_name, "billing_name"));
    VELMORA_TRY(p.billing_address, optional_text_at(row, c.billing_address, "billing_address"));
    VELMORA_TRY(p.description, optional_text_at(row, c.description, "description"));
    VELMORA_TRY(p.failure_reason, optional_text_at(row, c.failure_reason, "failure_reason"));
    VELMORA_TRY(p.failure_code, optional_text_at(row, c.failure_code, "failure_code"));
    VELMORA_TRY(p.metadata, optional_text_at(row, c.metadata, "metadata"));
    VELMORA_TRY(p.paid_at, optional_datetime_at(row, c.paid_at, kPaymentTable, "paid_at"));
    VELMORA_TRY(std::optional<std::int32_t> version, optional_int32_at(row, c.version, "version"));
    // A NULL version counts as 1, the same value create_batch_atomic puts into the payments it
    // builds itself.
    p.version = version.value_or(1);
    VELMORA_TRY(p.created_at, datetime_at(row, c.created_at, kPaymentTable, "created_at"));
    VELMORA_TRY(p.updated_at, datetime_at(row, c.updated_at, kPaymentTable, "updated_at"));
    return p;
}

// Positions of the refund columns by name, for read_refund.
struct RefundColumns {
    int id, refund_number, payment_id, status, amount, currency, reason, external_id, idempotency_key,
        failure_reason, notes, refunded_at, created_at, updated_at;

    explicit RefundColumns(const ColumnLookup& c)
        : id(c.find("id")), refund_number(c.find("refund_number")), payment_id(c.find("payment_id")),
          status(c.find("status")), amount(c.find("amount")), currency(c.find("currency")),
          reason(c.find("reason")), external_id(c.find("external_id")), idempotency_key(c.find("idempotency_key")),
          failure_reason(c.find("failure_reason")), notes(c.find("notes")), refunded_at(c.find("refunded_at")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// Unlike the optional order, invoice and customer of a payment, the payment_id of a refund is
// required: a refund row without a readable one fails.
SqlResult<Refund> read_refund(const Statement& row, const RefundColumns& c) {
    Refund r;
    VELMORA_TRY(r.id, uuid_at(row, c.id, kRefundTable, "id"));
    VELMORA_TRY(r.refund_number, text_at(row, c.refund_number, "refund_number"));
    VELMORA_TRY(r.payment_id, uuid_at(row, c.payment_id, kRefundTable, "payment_id"));
    VELMORA_TRY(r.status, parse_text_at(row, c.status, "status", parse_refund_status_column));
    VELMORA_TRY(r.amount, decimal_at(row, c.amount, kRefundTable, "amount"));
    VELMORA_TRY(r.currency, currency_at(row, c.currency));
    VELMORA_TRY(r.reason, optional_text_at(row, c.reason, "reason"));
    VELMORA_TRY(r.external_id, optional_text_at(row, c.external_id, "external_id"));
    VELMORA_TRY(r.idempotency_key, optional_text_at(row, c.idempotency_key, "idempotency_key"));
    VELMORA_TRY(r.failure_reason, optional_text_at(row, c.failure_reason, "failure_reason"));
    VELMORA_TRY(r.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(r.refunded_at, optional_datetime_at(row, c.refunded_at, kRefundTable, "refunded_at"));
    VELMORA_TRY(r.created_at, datetime_at(row, c.created_at, kRefundTable, "created_at"));
    VELMORA_TRY(r.updated_at, datetime_at(row, c.updated_at, kRefundTable, "updated_at"));
    return r;
}

// Positions of the stored-method columns by name. The wallet, blockchain and stablecoin columns
// may be missing, as in PaymentColumns.
struct MethodColumns {
    int id, customer_id, method_type, is_default, card_brand, card_last4, card_exp_month, card_exp_year,
        cardholder_name, bank_name, account_last4, wallet_address, blockchain_network, stablecoin_type, external_id,
        billing_address, created_at, updated_at;

    explicit MethodColumns(const ColumnLookup& c)
        : id(c.find("id")), customer_id(c.find("customer_id")), method_type(c.find("method_type")),
          is_default(c.find("is_default")), card_brand(c.find("card_brand")), card_last4(c.find("card_last4")),
          card_exp_month(c.find("card_exp_month")), card_exp_year(c.find("card_exp_year")),
          cardholder_name(c.find("cardholder_name")), bank_name(c.find("bank_name")),
          account_last4(c.find("account_last4")), wallet_address(c.find("wallet_address")),
          blockchain_network(c.find("blockchain_network")), stablecoin_type(c.find("stablecoin_type")),
          external_id(c.find("external_id")), billing_address(c.find("billing_address")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

SqlResult<PaymentMethod> read_method(const Statement& row, const MethodColumns& c) {
    PaymentMethod m;
    VELMORA_TRY(m.id, uuid_at(row, c.id, kMethodTable, "id"));
    VELMORA_TRY(m.customer_id, uuid_at(row, c.customer_id, kMethodTable, "customer_id"));
    VELMORA_TRY(m.method_type, parse_text_at(row, c.method_type, "method_type", [](std::string_view t) {
        return parse_payment_method_type_column(t, kMethodTable, "method_type");
    }));
    VELMORA_TRY(std::int32_t is_default, int32_at(row, c.is_default, "is_default"));
    // The flag is stored as an integer; any value other than 0 reads as true.
    m.is_default = is_default != 0;
    VELMORA_TRY(m.card_brand, parse_optional_text_at(row, c.card_brand, "card_brand", [](std::string_view t) {
        return parse_card_brand_column(t, kMethodTable);
    }));
    VELMORA_TRY(m.card_last4, optional_text_at(row, c.card_last4, "card_last4"));
    VELMORA_TRY(m.card_exp_month, optional_int32_at(row, c.card_exp_month, "card_exp_month"));
    VELMORA_TRY(m.card_exp_year, optional_int32_at(row, c.card_exp_year, "card_exp_year"));
    VELMORA_TRY(m.cardholder_name, optional_text_at(row, c.cardholder_name, "cardholder_name"));
    VELMORA_TRY(m.bank_name, optional_text_at(row, c.bank_name, "bank_name"));
    VELMORA_TRY(m.account_last4, optional_text_at(row, c.account_last4, "account_last4"));
    // The INSERT in create_payment_method leaves out this column and the two that follow, so their
    // absence must read as empty and not as a failure.
    m.wallet_address = tolerant_text(row, c.wallet_address);
    VELMORA_TRY(m.blockchain_network, tolerant_parsed(row, c.blockchain_network, [](std::string_view t) {
        return parse_blockchain_network_column(t, kMethodTable);
    }));
    VELMORA_TRY(m.stablecoin_type, tolerant_parsed(row, c.stablecoin_type, [](std::string_view t) {
        return parse_stablecoin_type_column(t, kMethodTable);
    }));
    VELMORA_TRY(m.external_id, optional_text_at(row, c.external_id, "external_id"));
    VELMORA_TRY(m.billing_address, optional_text_at(row, c.billing_address, "billing_address"));
    VELMORA_TRY(m.created_at, datetime_at(row, c.created_at, kMethodTable, "created_at"));
    VELMORA_TRY(m.updated_at, datetime_at(row, c.updated_at, kMethodTable, "updated_at"));
    return m;
}

}  // namespace

// Resolves the column names on each call, for callers holding a single row. The list queries in
// this store go through read_all with PaymentColumns instead, so the names are not looked up again
// per row.
SqlResult<Payment> map_payment_row(const Statement& row) {
    return read_payment(row, PaymentColumns(ColumnLookup(row)));
}

SqlResult<Refund> map_refund_row(const Statement& row) {
    return read_refund(row, RefundColumns(ColumnLookup(row)));
}

SqlResult<PaymentMethod> map_payment_method_row(const Statement& row) {
    return read_method(row, MethodColumns(ColumnLookup(row)));
}

// ---- Shared steps --------------------------------------------------------------------------

namespace {

// Runs any payment query and reads at most its first row. The arguments fill the placeholders in
// order, and no match is a successful empty optional, which load_payment turns into a failure.
template <class... Args>
SqlResult<std::optional<Payment>> select_payment(Connection& c, std::string_view sql, const Args&... args) {
    return read_first<PaymentColumns>(c, sql, read_payment, args...);
}

constexpr std::string_view kSelectPaymentById = R"(SELECT * FROM payments WHERE id = ?)";

// The payment that an operation requires: none is NotFound.
SqlResult<Payment> load_payment(Connection& c, const Uuid& id) {
    // Also serves as the existence check after a write: an UPDATE that matches no row succeeds in
    // SQLite, and it is this read that then reports NotFound and fails the transaction.
    return require_row(select_payment(c, kSelectPaymentById, id));
}

// The refund counterpart of select_payment, with the same rule that no match is an empty optional
// and not an error.
template <class... Args>
SqlResult<std::optional<Refund>> select_refund(Connection& c, std::string_view sql, const Args&... args) {
    return read_first<RefundColumns>(c, sql, read_refund, args...);
}

constexpr std::string_view kSelectRefundById = R"(SELECT * FROM refunds WHERE id = ?)";

SqlResult<Refund> load_refund(Connection& c, const Uuid& id) {
    return require_row(select_refund(c, kSelectRefundById, id));
}

// Keeps an absent brand as an empty optional, so it is bound as NULL and not as some word that the
// strict reader would later reject.
std::optional<std::string_view> brand_text(const std::optional<CardBrand>& brand) {
    if (!brand) return std::nullopt;
    return core::card_brand_text(*brand);
}

// The one INSERT of a new payment, shared by single and batch creation.
constexpr std::string_view kInsertPayment = R"(
    INSERT INTO payments (id, payment_number, order_id, invoice_id, customer_id, status, payment_method,
                          amount, currency, amount_refunded, external_id, idempotency_key, processor,
                          card_brand, card_last4, card_exp_month, card_exp_year, billing_email, billing_name,
                          billing_address, description, metadata, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

// A new payment starts pending with '0' refunded, whatever the input holds. The arguments are
// matched to the columns of kInsertPayment by position alone, so a column added there needs its
// value at the same place here. The blockchain and wallet values of the input are not written, and
// the version is left to the table.
SqlResult<void> insert_payment(Connection& c, const CreatePayment& in, const Uuid& id, const std::string& number,
                               const Timestamp& now) {
    auto r = run_with(c, kInsertPayment, id, number, in.order_id, in.invoice_id, in.customer_id,
                      core::payment_status_text(PaymentTransactionStatus::Pending),
                      core::payment_method_type_text(in.payment_method), in.amount,
                      in.currency.value_or(core::kDefaultPaymentCurrency), std::string_view("0"), in.external_id,
                      in.idempotency_key, in.processor, brand_text(in.card_brand), in.card_last4,
                      in.card_exp_month, in.card_exp_year, in.billing_email, in.billing_name, in.billing_address,
                      in.description, in.metadata, now, now);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

// Sets all of these columns each time, which is why apply_update has to fill in the stored value
// for each field the caller left out.
constexpr std::string_view kUpdatePayment = R"(
    UPDATE payments SET status = ?, external_id = ?, failure_reason = ?, failure_code = ?, metadata = ?,
                        updated_at = ?
    WHERE id = ?)";

// The partial update on `c`: the stored values stand where the input has none.
SqlResult<Payment> apply_update(Connection& c, const Uuid& id, const core::UpdatePayment& in, const Timestamp& now) {
    // The stored row supplies the fallbacks, so it has to be read on the same connection before
    // the UPDATE. An unknown id already fails here.
    auto stored = load_payment(c, id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const PaymentTransactionStatus status = in.status.value_or(stored->status);
    // An absent field means "keep": with only a status given, the stored external id, failure
    // texts and metadata are written back unchanged. It follows that this path cannot set one of
    // them to NULL. updated_at moves even when the input is empty.
    auto r = run_with(c, kUpdatePayment, core::payment_status_text(status),
                      in.external_id ? in.external_id : stored->external_id,
                      in.failure_reason ? in.failure_reason : stored->failure_reason,
                      in.failure_code ? in.failure_code : stored->failure_code,
                      in.metadata ? in.metadata : stored->metadata, now, id);
    if (!r) return std::unexpected(std::move(r.error()));
    return load_payment(c, id);
}

// " AND ..." for each present filter field, in a fixed order, with its parameter.
void append_filter(std::string& sql, SqlParams& params, const core::PaymentFilter& f) {
    // Each branch adds one placeholder and one parameter, which keeps the two in step for
    // positional binding. Listing and counting share this function, so both select the same rows
    // for the same filter. The limit and offset are left to the caller.
    if (f.order_id) {
        sql += " AND order_id = ?";
        params.emplace_back(f.order_id->to_string());
    }
    if (f.invoice_id) {
        sql += " AND invoice_id = ?";
        params.emplace_back(f.invoice_id->to_string());
    }
    if (f.customer_id) {
        sql += " AND customer_id = ?";
        params.emplace_back(f.customer_id->to_string());
    }
    if (f.status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(core::payment_status_text(*f.status)));
    }
}

}  // namespace

// ---- Payments ------------------------------------------------------------------------------

Result<Payment> PaymentRepository::create_payment(const CreatePayment& input) const {
    // Made before the transaction; when the idempotency key turns out to be known, the id and
    // number are simply not used.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const std::string number = core::generate_prefixed_number("PAY");
    // The key lookup runs in the same transaction as the insert, so two creations with one new
    // key cannot both miss it: the second finds the first's payment.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Payment> {
        // Without a key there is nothing to compare, so repeating the same input creates a second
        // payment.
        if (input.idempotency_key) {
            auto stored = select_payment(c, R"(SELECT * FROM payments WHERE idempotency_key = ?)",
                                         *input.idempotency_key);
            if (!stored) return std::unexpected(std::move(stored.error()));
            // A known key returns the stored payment as it is now. The rest of the input is
            // neither compared nor written, so a repeat with another amount still gets the first
            // payment.
            if (*stored) return std::move(**stored);
        }
        if (auto r = insert_payment(c, input, id, number, now); !r) return std::unexpected(std::move(r.error()));
        // Read back rather than built from the input, so the result holds what the table really
        // keeps, including its defaults.
        return load_payment(c, id);
    });
}

Result<std::optional<Payment>> PaymentRepository::get_payment(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_payment(c, kSelectPaymentById, id); });
}

Result<std::optional<Payment>> PaymentRepository::get_payment_by_number(std::string_view payment_number) const {
    return plain_read(pool_, [&](Connection& c) {
        return select_payment(c, R"(SELECT * FROM payments WHERE payment_number = ?)", payment_number);
    });
}

// Gives at most one payment, since only the first matching row is read. An unknown external id is
// an empty optional, not an error.
Result<std::optional<Payment>> PaymentRepository::get_payment_by_external_id(std::string_view external_id) const {
    return plain_read(pool_, [&](Connection& c) {
        return select_payment(c, R"(SELECT * FROM payments WHERE external_id = ?)", external_id);
    });
}

Result<Payment> PaymentRepository::update_payment(const Uuid& id, const core::UpdatePayment& input) const {
    const Timestamp now = Timestamp::now();
    // Reading the stored values and writing the merged ones happen in one transaction, so a change
    // made by another writer in between cannot be lost.
    return immediate_write(pool_, [&](Connection& c) { return apply_update(c, id, input, now); });
}

Result<std::vector<Payment>> PaymentRepository::list_payments(const core::PaymentFilter& filter) const {
    std::string sql = "SELECT * FROM payments WHERE 1=1";
    SqlParams params;
    append_filter(sql, params, filter);
    // Newest first. The order has to be in the text before append_pagination adds the page,
    // because SQLite expects LIMIT after ORDER BY.
    sql += " ORDER BY created_at DESC";
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Payment>> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(std::move(st.error()));
        if (auto b = st->bind_all(params); !b) return std::unexpected(std::move(b.error()));
        return read_all<PaymentColumns>(*st, read_payment);
    });
}

Result<std::vector<Payment>> PaymentRepository::get_payments_for_order(const Uuid& order_id) const {
    // Goes through list_payments, so its order and paging apply here too. The same holds for the
    // invoice form below.
    return list_payments({.order_id = order_id});
}

Result<std::vector<Payment>> PaymentRepository::get_payments_for_invoice(const Uuid& invoice_id) const {
    return list_payments({.invoice_id = invoice_id});
}

Result<Payment> PaymentRepository::mark_payment_processing(const Uuid& id) const {
    // A partial update carrying only the status, so the other fields stay. The current status is
    // not checked, which makes this step possible from any state.
    return update_payment(id, {.status = PaymentTransactionStatus::Processing});
}

Result<Payment> PaymentRepository::mark_payment_completed(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Payment> {
        // Has its own statement because kUpdatePayment does not write paid_at. Both times come
        // from the same now, and calling this again on a completed payment moves paid_at forward.
        auto r = run_with(c, R"(UPDATE payments SET status = ?, paid_at = ?, updated_at = ? WHERE id = ?)",
                          core::payment_status_text(PaymentTransactionStatus::Completed), now, now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        return load_payment(c, id);
    });
}

Result<Payment> PaymentRepository::mark_payment_failed(const Uuid& id, std::string_view reason,
                                                       std::optional<std::string> code) const {
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Payment> {
        // Replaces both failure fields outright, unlike update_payment: a call without a code
        // writes NULL over a code stored by an earlier failure.
        auto r = run_with(c,
                          R"(UPDATE payments SET status = ?, failure_reason = ?, failure_code = ?, updated_at = ?
                             WHERE id = ?)",
                          core::payment_status_text(PaymentTransactionStatus::Failed), reason, code, now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        return load_payment(c, id);
    });
}

Result<Payment> PaymentRepository::cancel_payment(const Uuid& id) const {
    // Changes the status only. Values such as paid_at or amount_refunded remain as they were.
    return update_payment(id, {.status = PaymentTransactionStatus::Cancelled});
}

// ---- Refunds -------------------------------------------------------------------------------

Result<core::Refund> PaymentRepository::create_refund(const core::CreateRefund& input) const {
    // The refund is created pending and the payment row is not changed. The payment's
    // amount_refunded moves only when complete_refund runs.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const std::string number = core::generate_prefixed_number("REF");
    // The key lookup is part of the transaction, so a concurrent creation with the same new key
    // finds the first refund instead of failing on the unique index.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Refund> {
        if (input.idempotency_key) {
            auto stored =
                select_refund(c, R"(SELECT * FROM refunds WHERE idempotency_key = ?)", *input.idempotency_key);
            if (!stored) return std::unexpected(std::move(stored.error()));
            // Returned before the payment's balance is looked at, so repeating a request with a
            // known key succeeds even when the balance would no longer allow a new refund.
            if (*stored) return std::move(**stored);
        }
        // Needed for the balance and the currency. An unknown payment ends the operation as
        // NotFound.
        auto payment = load_payment(c, input.payment_id);
        if (!payment) return std::unexpected(std::move(payment.error()));

        // Pending and processing refunds hold their amount back: the rule sees them as
        // already refunded, so two refunds cannot take the same part of the balance.
        auto st = prepare_with(c, R"(SELECT amount FROM refunds WHERE payment_id = ? AND status IN ('pending', 'processing'))",
                               input.payment_id);
        if (!st) return std::unexpected(std::move(st.error()));
        // Starts from the completed refunds and adds the open ones. For a payment of 100 with 20
        // refunded and one pending refund of 30, held ends at 50, and the check below runs as if
        // 50 had already gone back.
        Decimal held = payment->amount_refunded;
        for (;;) {
            auto has_row = st->step();
            if (!has_row) return std::unexpected(std::move(has_row.error()));
            if (!*has_row) break;
            // The amounts are added as Decimal values, one row at a time, because SQLite's own SUM
            // works in floating point on decimal text.
            auto amount = read_decimal_column(*st, 0, kRefundTable, "amount");
            if (!amount) return std::unexpected(std::move(amount.error()));
            auto sum = held.checked_add(*amount);
            if (!sum) return unexpected_error(CommerceError::database("refund.amount: decimal overflow"));
            held = *sum;
        }
        // Only this copy carries the raised amount. It exists for the check and is never written,
        // so the held amounts do not leak into the payment's stored total.
        Payment view = *payment;
        view.amount_refunded = held;
        // The amount stored below is the one validate_refund returns, not the raw input, so its
        // result must be the value bound in the INSERT.
        auto amount = view.validate_refund(input.amount, input.amount_as_float);
        if (!amount) return unexpected_error(std::move(amount.error()));

        // The currency is taken from the payment and cannot be chosen by the caller, which keeps a
        // refund comparable with the payment it reduces.
        auto r = run_with(c, R"(
            INSERT INTO refunds (id, refund_number, payment_id, status, amount, currency, reason, external_id,
                                 idempotency_key, notes, created_at, updated_at)
            VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                          id, number, input.payment_id, core::refund_status_text(RefundStatus::Pending), *amount,
                          payment->currency, input.reason, input.external_id, input.idempotency_key, input.notes,
                          now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return load_refund(c, id);
    });
}

Result<std::optional<core::Refund>> PaymentRepository::get_refund(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return select_refund(c, kSelectRefundById, id); });
}

// Returns the refunds in any status, newest first and without a page limit. An unknown payment
// gives an empty list.
Result<std::vector<core::Refund>> PaymentRepository::get_refunds_for_payment(const Uuid& payment_id) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_all<RefundColumns>(c, R"(SELECT * FROM refunds WHERE payment_id = ? ORDER BY created_at DESC)",
                                       read_refund, payment_id);
    });
}

Result<core::Refund> PaymentRepository::complete_refund(const Uuid& id) const {
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<Refund> {
        // Read inside the transaction, so a refund is added to its payment at most once.
        auto refund = load_refund(c, id);
        if (!refund) return std::unexpected(std::move(refund.error()));
        // The switch names each status and has no default, so the decision for each one is visible
        // here. Failed and cancelled refunds are refused; pending and processing ones go on to be
        // booked.
        switch (refund->status) {
            case RefundStatus::Failed:
            case RefundStatus::Cancelled: {
                std::string m = "Cannot complete a ";
                m.append(core::refund_status_text(refund->status));
                m.append(" refund");
                return unexpected_error(CommerceError::validation(std::move(m)));
            }
            case RefundStatus::Completed:
                // Completing twice is success without a write. Going on instead would add the
                // amount to the payment a second time.
                return std::move(*refund);
            case RefundStatus::Pending:
            case RefundStatus::Processing:
                break;
        }
        // The refund and its payment change in one transaction: if a later step fails, this update
        // is rolled back as well, and the refund stays open.
        auto r = run_with(c, R"(UPDATE refunds SET status = ?, refunded_at = ?, updated_at = ? WHERE id = ?)",
                          core::refund_status_text(RefundStatus::Completed), now, now, id);
        if (!r) return std::unexpected(std::move(r.error()));

        auto st = prepare_with(c, R"(SELECT amount_refunded, amount FROM payments WHERE id = ?)", refund->payment_id);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        // When the payment row is gone, the refund must not stay completed, so the no-rows failure
        // undoes the update above.
        if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
        auto refunded = read_decimal_column(*st, 0, kPaymentTable, "amount_refunded");
        if (!refunded) return std::unexpected(std::move(refunded.error()));
        auto amount = read_decimal_column(*st, 1, kPaymentTable, "amount");
        if (!amount) return std::unexpected(std::move(amount.error()));
        // Both values have been read out; the reset closes the read on the payment row before the
        // UPDATE below writes to it.
        st->reset();
        auto total = refunded->checked_add(refund->amount);
        if (!total) return unexpected_error(CommerceError::database("payment.amount_refunded: decimal overflow"));
        // For a payment of 100 with 20 refunded, completing a refund of 30 gives 50 and
        // PartiallyRefunded. Completing another of 50 gives 100, which is no longer below the
        // amount, so the status becomes Refunded.
        const auto status =
            *total < *amount ? PaymentTransactionStatus::PartiallyRefunded : PaymentTransactionStatus::Refunded;
        auto u = run_with(c, R"(UPDATE payments SET amount_refunded = ?, status = ?, updated_at = ? WHERE id = ?)",
                          *total, core::payment_status_text(status), now, refund->payment_id);
        if (!u) return std::unexpected(std::move(u.error()));
        // Read again, because the refund loaded at the start still shows the old status and no
        // refunded_at.
        return load_refund(c, id);
    });
}

Result<core::Refund> PaymentRepository::fail_refund(const Uuid& id, std::string_view reason) const {
    const Timestamp now = Timestamp::now();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<Refund> {
        // Loaded in the same transaction as the update, so the refund cannot become completed
        // between the check and the write.
        auto refund = load_refund(c, id);
        if (!refund) return std::unexpected(std::move(refund.error()));
        // A completed refund's amount is already in the payment's amount_refunded; marking it
        // failed would leave that amount counted for a refund that reads as never made.
        if (refund->status == RefundStatus::Completed) {
            return unexpected_error(CommerceError::validation("Cannot fail a completed refund"));
        }
        // The payment row needs no change: a pending amount was never added to it. Once failed,
        // the refund is no longer among the pending and processing ones that create_refund holds
        // back, so its amount can be refunded again. A refund that already failed is accepted and
        // gets the new reason.
        auto r = run_with(c, R"(UPDATE refunds SET status = ?, failure_reason = ?, updated_at = ? WHERE id = ?)",
                          core::refund_status_text(RefundStatus::Failed), reason, now, id);
        if (!r) return std::unexpected(std::move(r.error()));
        return load_refund(c, id);
    });
}

// ---- Stored payment methods ----------------------------------------------------------------

namespace {

// Clears the flag on all methods of one customer. Both places that set a default run this first,
// which is how a customer keeps at most one.
constexpr std::string_view kClearDefaults = R"(UPDATE payment_methods SET is_default = 0 WHERE customer_id = ?)";

}  // namespace

Result<PaymentMethod> PaymentRepository::create_payment_method(const core::CreatePaymentMethod& input) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    // A method is the default only when the input says so; leaving the field out never changes the
    // customer's current default.
    const bool is_default = input.is_default.value_or(false);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<PaymentMethod> {
        // Has to come before the INSERT, or it would clear the flag of the new row too. Being in
        // the same transaction, it is undone when the INSERT fails, and the old default survives.
        if (is_default) {
            if (auto r = run_with(c, kClearDefaults, input.customer_id); !r) return std::unexpected(std::move(r.error()));
        }
        auto r = run_with(c, R"(
            INSERT INTO payment_methods (id, customer_id, method_type, is_default, card_brand, card_last4,
                                         card_exp_month, card_exp_year, cardholder_name, bank_name, account_last4,
                                         external_id, billing_address, created_at, updated_at)
            VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                          id, input.customer_id, core::payment_method_type_text(input.method_type),
                          static_cast<std::int64_t>(is_default ? 1 : 0), brand_text(input.card_brand),
                          input.card_last4, input.card_exp_month, input.card_exp_year, input.cardholder_name,
                          input.bank_name, input.account_last4, input.external_id, input.billing_address, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        // Reads the new row back through the same reader as the list, so a value that could not be
        // read later fails the creation now and is rolled back.
        return require_row(
            read_first<MethodColumns>(c, R"(SELECT * FROM payment_methods WHERE id = ?)", read_method, id));
    });
}

Result<std::vector<PaymentMethod>> PaymentRepository::get_payment_methods(const Uuid& customer_id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<PaymentMethod>> {
        // The default method comes first because its flag 1 sorts above 0; the others follow,
        // newest first.
        auto st = prepare_with(
            c, R"(SELECT * FROM payment_methods WHERE customer_id = ? ORDER BY is_default DESC, created_at DESC)",
            customer_id);
        if (!st) return std::unexpected(std::move(st.error()));
        return read_all<MethodColumns>(*st, read_method);
    });
}

Result<void> PaymentRepository::delete_payment_method(const Uuid& id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // The number of deleted rows is not looked at, so an unknown id is success. Deleting the
        // default method does not make another one the default.
        auto r = run_with(c, R"(DELETE FROM payment_methods WHERE id = ?)", id);
        if (!r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

Result<void> PaymentRepository::set_default_payment_method(const Uuid& customer_id, const Uuid& method_id) const {
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<void> {
        // Clearing first matters: in the other order this statement would wipe out the flag that
        // had just been set.
        if (auto r = run_with(c, kClearDefaults, customer_id); !r) return std::unexpected(std::move(r.error()));
        // Matches nothing when the method is another customer's: the customer keeps no default.
        auto r = run_with(c, R"(UPDATE payment_methods SET is_default = 1 WHERE id = ? AND customer_id = ?)",
                          method_id, customer_id);
        if (!r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

Result<std::int64_t> PaymentRepository::count_payments(const core::PaymentFilter& filter) const {
    // Only the filter conditions are applied, not limit or offset. With 120 matching payments and
    // a limit of 50, the list gives 50 and this gives 120.
    std::string sql = "SELECT COUNT(*) FROM payments WHERE 1=1";
    SqlParams params;
    append_filter(sql, params, filter);
    return plain_read(pool_, [&](Connection& c) {
        // COUNT gives exactly one row even when nothing matches, so an empty result is 0 and never
        // a missing row.
        return c.query_row(sql, params, [](const Statement& row) { return row.get_int64(0); });
    });
}

// ---- Batches -------------------------------------------------------------------------------

Result<core::BatchResult<Payment>> PaymentRepository::create_batch(std::vector<CreatePayment> items) const {
    // The size is checked before the first item is touched, so a batch that is too large leaves
    // nothing behind.
    if (auto ok = check_batch_size(items.size()); !ok) return std::unexpected(std::move(ok.error()));
    core::BatchResult<Payment> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Each item runs in a transaction of its own, including the idempotency lookup. A failed
        // item does not undo or stop the others: of three items with a bad second one, two are
        // stored and one failure is reported at index 1.
        auto p = create_payment(items[i]);
        if (p) {
            out.record_success(std::move(*p));
        } else {
            // The error carries the position in the input and no id, since a payment that was not
            // created has none to report.
            out.record_failure(core::make_batch_item_error(i, std::nullopt, p.error()));
        }
    }
    return out;
}

Result<std::vector<Payment>> PaymentRepository::create_batch_atomic(std::vector<CreatePayment> items) const {
    if (auto ok = check_batch_size(items.size()); !ok) return std::unexpected(std::move(ok.error()));
    // An empty batch answers at once, without taking a connection or starting a transaction.
    if (items.empty()) return std::vector<Payment>{};
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<std::vector<Payment>> {
        std::vector<Payment> out;
        out.reserve(items.size());
        // One transaction covers the whole loop, so the first failing INSERT also removes the
        // payments inserted before it. Unlike create_payment, this path does not look for a stored
        // payment with the same idempotency key; each item goes straight to the INSERT.
        for (const CreatePayment& in : items) {
            const Uuid id = Uuid::new_v4();
            const Timestamp now = Timestamp::now();
            std::string number = core::generate_prefixed_number("PAY");
            if (auto r = insert_payment(c, in, id, number, now); !r) return std::unexpected(std::move(r.error()));
            // Built from the input, not read back: so the crypto values of the input, which
            // have no column, show in the result.
            Payment p;
            p.id = id;
            // The move empties number, so it has to come after insert_payment has used it.
            p.payment_number = std::move(number);
            p.order_id = in.order_id;
            p.invoice_id = in.invoice_id;
            p.customer_id = in.customer_id;
            p.status = PaymentTransactionStatus::Pending;
            p.payment_method = in.payment_method;
            p.amount = in.amount;
            // The same fallback as in insert_payment. The two have to change together, or the
            // returned currency would differ from the stored one.
            p.currency = in.currency.value_or(core::kDefaultPaymentCurrency);
            p.external_id = in.external_id;
            p.idempotency_key = in.idempotency_key;
            p.processor = in.processor;
            p.card_brand = in.card_brand;
            p.card_last4 = in.card_last4;
            p.card_exp_month = in.card_exp_month;
            p.card_exp_year = in.card_exp_year;
            p.blockchain_network = in.blockchain_network;
            p.stablecoin_type = in.stablecoin_type;
            p.from_wallet_address = in.from_wallet_address;
            p.to_wallet_address = in.to_wallet_address;
            p.token_address = in.token_address;
            p.billing_email = in.billing_email;
            p.billing_name = in.billing_name;
            p.billing_address = in.billing_address;
            p.description = in.description;
            p.metadata = in.metadata;
            // Not part of the INSERT; set to the value read_payment falls back to when the column
            // is NULL.
            p.version = 1;
            p.created_at = now;
            p.updated_at = now;
            out.push_back(std::move(p));
        }
        return out;
    });
}

Result<core::BatchResult<Payment>> PaymentRepository::update_batch(
    std::vector<std::pair<Uuid, core::UpdatePayment>> items) const {
    if (auto ok = check_batch_size(items.size()); !ok) return std::unexpected(std::move(ok.error()));
    core::BatchResult<Payment> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Each update commits separately, so earlier items stay changed when a later one fails.
        // The failure is recorded with the item's position and id, and the loop goes on.
        auto p = update_payment(items[i].first, items[i].second);
        if (p) {
            out.record_success(std::move(*p));
        } else {
            out.record_failure(core::make_batch_item_error(i, items[i].first.to_string(), p.error()));
        }
    }
    return out;
}

Result<std::vector<Payment>> PaymentRepository::update_batch_atomic(
    std::vector<std::pair<Uuid, core::UpdatePayment>> items) const {
    // Runs the same merge as the single update, but on the batch's shared connection. When an id
    // appears twice, the second update therefore starts from the result of the first. An unknown
    // id is an error from apply_update and not a skipped item.
    return all_or_nothing_batch<Payment>(pool_, items, [](Connection& c, const auto& item) {
        return apply_update(c, item.first, item.second, Timestamp::now());
    });
}

Result<core::BatchResult<Uuid>> PaymentRepository::delete_batch(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    core::BatchResult<Uuid> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // A connection is taken for each item. Failing to get one ends the whole call with that
        // error, whereas a failed DELETE is only recorded for its item.
        auto conn = get_connection(pool_);
        if (!conn) return std::unexpected(std::move(conn.error()));
        // Each DELETE stands alone, with no transaction around the loop. It addresses the payment
        // row only; removing the refunds along with it is done by delete_batch_atomic.
        auto r = run_with(conn->get(), R"(DELETE FROM payments WHERE id = ?)", ids[i]);
        if (!r) {
            out.record_failure(core::make_batch_item_error(i, ids[i].to_string(), map_sqlite_error(std::move(r.error()))));
        } else if (*r == 0) {
            // No row was deleted. Besides unknown ids this covers repeats: an id listed twice
            // succeeds the first time and is reported as NotFound the second.
            out.record_failure(core::make_batch_item_error(i, ids[i].to_string(), CommerceError::not_found()));
        } else {
            out.record_success(ids[i]);
        }
    }
    return out;
}

Result<void> PaymentRepository::delete_batch_atomic(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    if (ids.empty()) return {};
    const std::string list = sql_placeholders(ids.size());
    // One set of parameters serves both statements, since both contain the same list with one
    // placeholder per id.
    const SqlParams params = uuids_to_sql_params(ids);
    const std::string delete_refunds = "DELETE FROM refunds WHERE payment_id IN (" + list + ")";
    const std::string delete_payments = "DELETE FROM payments WHERE id IN (" + list + ")";
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<void> {
        // Refunds first: they refer to the payments.
        if (auto r = c.execute(delete_refunds, params); !r) return std::unexpected(std::move(r.error()));
        // The number of deleted rows is not compared with the number of ids, so unknown ids are
        // passed over. A failure here also brings back the refunds deleted just before.
        if (auto r = c.execute(delete_payments, params); !r) return std::unexpected(std::move(r.error()));
        return {};
    });
}

Result<std::vector<Payment>> PaymentRepository::get_by_ids(std::vector<Uuid> ids) const {
    if (auto ok = check_batch_size(ids.size()); !ok) return std::unexpected(std::move(ok.error()));
    // Returns early, so the query below is never built with an empty list of ids.
    if (ids.empty()) return std::vector<Payment>{};
    // There is no ORDER BY, so callers must match results by id and not by position. An id listed
    // twice gives its payment once, and an unknown id is left out without an error.
    const std::string sql = "SELECT * FROM payments WHERE id IN (" + sql_placeholders(ids.size()) + ")";
    const SqlParams params = uuids_to_sql_params(ids);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Payment>> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(std::move(st.error()));
        if (auto b = st->bind_all(params); !b) return std::unexpected(std::move(b.error()));
        return read_all<PaymentColumns>(*st, read_payment);
    });
}

}  // namespace velmora::db
