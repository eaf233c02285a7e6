// Tests of the payment store on real SQLite files: creation with idempotency keys, the stored
// forms and defaults, updates and status writes, lists and counts, the reading of stored rows
// (aliases, tolerant crypto columns, failures), the refund rule and the refund operations,
// stored payment methods with the one-default rule, and the batch operations, with the exact
// texts of their failures.
#include "db/repos/finance/payments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::BatchErrorCode;
using velmora::core::CardBrand;
using velmora::core::CreatePayment;
using velmora::core::CreatePaymentMethod;
using velmora::core::CreateRefund;
using velmora::core::Payment;
using velmora::core::PaymentFilter;
using velmora::core::PaymentMethodType;
using velmora::core::PaymentTransactionStatus;
using velmora::core::RefundStatus;
using velmora::core::UpdatePayment;
using velmora::core::Uuid;
using velmora::db::Connection;
using velmora::db::PaymentRepository;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::primitives::Decimal;
using velmora::testing::TempDir;

// Aborting or undefined on bad text, as the result is not checked; meant for literals. The
// decimals written here are kept and show up in the compared strings.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }
Uuid uuid(std::string_view text) { return *Uuid::parse(text); }

// A success becomes a marker that matches no expected message, so a missing failure is reported as
// an ordinary text mismatch.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// prefix, "-", 13 decimal digits (milliseconds of present-day times), "-", 12 of 0-9 and A-F.
bool has_number_shape(std::string_view number, std::string_view prefix) {
    // The length is settled first, which keeps the fixed positions used below in range. For "PAY"
    // it is 3 + 1 + 13 + 1 + 12 = 30.
    if (number.size() != prefix.size() + 1 + 13 + 1 + 12 || !number.starts_with(prefix)) return false;
    std::string_view rest = number.substr(prefix.size());
    // With the prefix cut off, the dashes sit at 0 and 14, the digits at 1 to 13 and the last
    // group from 15 on.
    if (rest[0] != '-' || rest[14] != '-') return false;
    for (char c : rest.substr(1, 13)) {
        if (c < '0' || c > '9') return false;
    }
    for (char c : rest.substr(15)) {
        // Lower-case a to f is refused, so a change in the letter case of generated numbers would
        // be noticed.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// A version 1 UUID. New payments get version 4 ids, so no created payment can have this one.
constexpr const char* kUnknownId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

// Each test runs on its own database file. repo() is the code under test; raw_ is a separate
// connection to the same file for checking what was stored and for planting rows. dir_ is declared
// first and therefore destroyed last, after the connections into its file.
class PaymentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("payments.db"), 3));
        ASSERT_TRUE(pool_.valid());
        repo_.emplace(pool_);
        auto raw = Connection::open(dir_.file("payments.db"));
        ASSERT_TRUE(raw) << raw.error().text();
        raw_ = std::move(*raw);
        ASSERT_TRUE(raw_.set_busy_timeout(5000));
        // SQLite keeps this setting per connection, so the line affects raw_ alone. It makes rows
        // planted by the tests obey the same references between tables that the repository's
        // deletes run into.
        ASSERT_TRUE(raw_.exec("PRAGMA foreign_keys = ON"));
    }

    const PaymentRepository& repo() { return *repo_; }

    // The first column of the first row as text ("NULL" for NULL, "<no row>" for none).
    std::string value(const std::string& sql) {
        auto r = raw_.query_row(sql, {}, [](const Statement& st) -> SqlResult<std::string> {
            if (st.column_is_null(0)) return std::string("NULL");
            return std::string(st.column_text(0));
        });
        // An empty result is told apart from a real SQL error, whose text is returned so that it
        // appears in the failing comparison.
        if (!r) return r.error().kind() == velmora::db::SqliteFailure::Kind::NoRows ? "<no row>" : r.error().text();
        return *r;
    }
    void exec(const std::string& sql) { ASSERT_TRUE(raw_.exec(sql)) << sql; }

    // Without a key each call makes a new payment; with one, a repeat returns the earlier payment.
    // On failure the test is marked failed and an empty record is returned, since ASSERT can't be
    // used in a function with a return value.
    Payment create(std::string_view amount = "100", std::optional<std::string> key = std::nullopt) {
        auto p = repo().create_payment(CreatePayment{.amount = dec(amount), .idempotency_key = key});
        EXPECT_TRUE(p) << error_text(p);
        return p ? *p : Payment{};
    }

    // Refunds need a completed or partially refunded payment, so the refund tests start from here.
    // It takes the ordinary route of creating and then marking, which also sets paid_at.
    Payment completed(std::string_view amount = "100") {
        auto p = repo().mark_payment_completed(create(amount).id);
        EXPECT_TRUE(p) << error_text(p);
        return p ? *p : Payment{};
    }

    // Returns the result unopened, as many callers expect a failure. An absent amount is passed on
    // as absent and asks for whatever is still refundable; it is not the same as "0", which is
    // refused.
    velmora::core::Result<velmora::core::Refund> refund(const Uuid& payment, std::optional<std::string> amount,
                                                        std::optional<std::string> key = std::nullopt) {
        return repo().create_refund(CreateRefund{.payment_id = payment,
                                                 .amount = amount ? std::optional(dec(*amount)) : std::nullopt,
                                                 .idempotency_key = key});
    }

    // `n` payments with ids ...0001 to ...n, created one second apart from 2024-01-01T00:00:00.
    void insert_payments(int n, const std::string& extra_status = "pending") {
        // Goes around the repository to make many rows quickly. Row n is created n seconds after
        // midnight, so no two share a time and newest-first order is fixed: the highest n comes
        // first, and its number, such as PAY-7, tells which row it is.
        exec("WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < " + std::to_string(n) +
             ") INSERT INTO payments (id, payment_number, status, amount, created_at, updated_at) "
             "SELECT printf('00000000-0000-4000-8000-%012d', n), 'PAY-' || n, '" + extra_status +
             "', '1', strftime('%Y-%m-%dT%H:%M:%S+00:00', '2024-01-01', '+' || n || ' seconds'), "
             "'2024-01-01T00:00:00+00:00' FROM seq");
    }

    TempDir dir_;
    velmora::db::ConnectionPool pool_;
    std::optional<PaymentRepository> repo_;
    Connection raw_;
};

// ---- Creation --------------------------------------------------------------------------------

TEST_F(PaymentsTest, NewPaymentIsPendingWithItsDefaultsAndNumber) {
    auto p = repo().create_payment(CreatePayment{.amount = dec("12.50"), .payment_method = PaymentMethodType::Paypal,
                                                 .card_brand = CardBrand::AmericanExpress});
    ASSERT_TRUE(p) << error_text(p);
    EXPECT_EQ(p->status, PaymentTransactionStatus::Pending);
    EXPECT_EQ(p->amount.to_string(), "12.50");
    EXPECT_EQ(p->amount_refunded.to_string(), "0");
    EXPECT_EQ(p->currency.as_str(), "USD");
    EXPECT_EQ(p->version, 1);
    EXPECT_EQ(p->paid_at, std::nullopt);
    EXPECT_EQ(p->created_at, p->updated_at);
    EXPECT_EQ(p->id.version(), 4u);
    EXPECT_TRUE(has_number_shape(p->payment_number, "PAY")) << p->payment_number;
    const std::string where = " FROM payments WHERE id = '" + p->id.to_string() + "'";
    // The enum values are stored as lower-case words with underscores and the amount keeps its
    // trailing zero. A NULL in any of these columns would turn the whole joined text into NULL.
    EXPECT_EQ(value("SELECT status || '|' || payment_method || '|' || amount || '|' || currency || '|' || "
                    "amount_refunded || '|' || card_brand || '|' || version" + where),
              "pending|paypal|12.50|USD|0|american_express|1");
    // quote() turns NULL into the word NULL, which keeps the joined text from becoming NULL
    // itself.
    EXPECT_EQ(value("SELECT quote(failure_reason) || quote(failure_code) || quote(paid_at)" + where), "NULLNULLNULL");

    // Creation sets no sign rule: a negative amount is stored as given, unlike a refund amount,
    // which must be greater than zero.
    auto eur = repo().create_payment(
        CreatePayment{.amount = dec("-5"), .currency = *velmora::primitives::parse_currency_code("EUR")});
    ASSERT_TRUE(eur) << error_text(eur);
    EXPECT_EQ(value("SELECT amount || currency FROM payments WHERE id = '" + eur->id.to_string() + "'"), "-5EUR");
}

TEST_F(PaymentsTest, RepeatedIdempotencyKeyReturnsTheStoredPaymentUnchanged) {
    const Payment first = create("100", "order-17");
    // Amount and currency differ from the first request on purpose. The key alone decides: the
    // stored payment comes back, and the new values are neither compared nor written.
    auto again = repo().create_payment(CreatePayment{.amount = dec("250"),
                                                     .currency = *velmora::primitives::parse_currency_code("EUR"),
                                                     .idempotency_key = "order-17"});
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(*again, first);
    // The count proves that no second row was made, and the unchanged updated_at that the first
    // was not rewritten. Reading plain columns beside COUNT(*) is clear here because the table
    // holds one row.
    EXPECT_EQ(value("SELECT COUNT(*) || '|' || amount || '|' || updated_at FROM payments"),
              "1|100|" + velmora::core::format_rfc3339(first.updated_at));
    // Payments without a key never collide in the unique index.
    create("1");
    create("2");
    EXPECT_EQ(value("SELECT COUNT(*) FROM payments"), "3");
}

// ---- Updates and status writes -----------------------------------------------------------------

TEST_F(PaymentsTest, UnknownIdIsAbsentForReadsAndNotFoundForWrites) {
    // Reading an unknown id succeeds with an empty optional, whereas each writing call reports it
    // as an error. The final count shows that none of the writes created a row instead.
    const Uuid id = uuid(kUnknownId);
    auto got = repo().get_payment(id);
    ASSERT_TRUE(got) << error_text(got);
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_EQ(error_text(repo().update_payment(id, {.metadata = "m"})), "Record not found");
    EXPECT_EQ(error_text(repo().cancel_payment(id)), "Record not found");
    EXPECT_EQ(error_text(repo().mark_payment_processing(id)), "Record not found");
    EXPECT_EQ(error_text(repo().mark_payment_completed(id)), "Record not found");
    EXPECT_EQ(error_text(repo().mark_payment_failed(id, "r", std::nullopt)), "Record not found");
    EXPECT_EQ(value("SELECT COUNT(*) FROM payments"), "0");
}

TEST_F(PaymentsTest, PartialUpdateKeepsWhatIsAbsent) {
    const Payment p = create();
    // Sets three fields, then the next call sends metadata alone. An absent field in an update
    // means "leave as it is", so the three must survive.
    ASSERT_TRUE(repo().update_payment(p.id, {.status = PaymentTransactionStatus::Disputed, .external_id = "ext-1",
                                             .failure_code = "c1"}));
    auto u = repo().update_payment(p.id, {.metadata = "{\"k\":1}"});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->status, PaymentTransactionStatus::Disputed);
    EXPECT_EQ(u->external_id, "ext-1");
    EXPECT_EQ(u->failure_code, "c1");
    EXPECT_EQ(u->metadata, "{\"k\":1}");
    // An update does not raise the version; the status writes tested below leave it at 1 too.
    EXPECT_EQ(u->version, 1);
    auto by_ext = repo().get_payment_by_external_id("ext-1");
    ASSERT_TRUE(by_ext && *by_ext);
    EXPECT_EQ((*by_ext)->id, p.id);
    auto by_number = repo().get_payment_by_number(p.payment_number);
    ASSERT_TRUE(by_number && *by_number);
    // Comparing the whole record shows that what the update returned equals the row read back, not
    // just the fields sent.
    EXPECT_EQ(**by_number, *u);
}

TEST_F(PaymentsTest, FailureAndCompletionWriteTheirColumnsWhateverTheStatus) {
    const Payment p = create();
    // Stores a reason and a code first, so that the second call has something to overwrite. An
    // empty reason is kept as an empty string, not turned into an absent one.
    ASSERT_TRUE(repo().mark_payment_failed(p.id, "card declined", std::string("05")));
    auto again = repo().mark_payment_failed(p.id, "", std::nullopt);
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(again->failure_reason, "");
    EXPECT_EQ(again->failure_code, std::nullopt);  // an absent code clears the earlier one

    // A failed payment can be completed directly; no status check stands in the way. paid_at takes
    // the same time as updated_at, and the old failure_reason stays.
    auto done = repo().mark_payment_completed(p.id);
    ASSERT_TRUE(done) << error_text(done);
    EXPECT_EQ(done->status, PaymentTransactionStatus::Completed);
    ASSERT_TRUE(done->paid_at);
    EXPECT_EQ(*done->paid_at, done->updated_at);
    EXPECT_EQ(done->failure_reason, "");
    // Completing again is a fresh write that moves paid_at forward. Compare complete_refund, where
    // a repeat changes nothing.
    auto twice = repo().mark_payment_completed(p.id);
    ASSERT_TRUE(twice) << error_text(twice);
    EXPECT_GT(twice->updated_at, done->updated_at);
    EXPECT_EQ(*twice->paid_at, twice->updated_at);
    EXPECT_EQ(value("SELECT version FROM payments"), "1");
}

// ---- Lists and counts -------------------------------------------------------------------------

TEST_F(PaymentsTest, ListFiltersAndCountIgnoresThePage) {
    const Uuid customer = Uuid::new_v4();
    const Uuid other = Uuid::new_v4();
    for (int i = 0; i < 3; ++i) {
        auto p = repo().create_payment(CreatePayment{.amount = dec("1"), .customer_id = customer});
        ASSERT_TRUE(p);
        // The first two of this customer's three payments fail, and so does the other customer's
        // single one. Either condition alone would match 3 payments; both together match 2, so
        // dropping one condition from the query would show.
        if (i < 2) {
            ASSERT_TRUE(repo().mark_payment_failed(p->id, "x", std::nullopt));
        }
    }
    auto theirs = repo().create_payment(CreatePayment{.amount = dec("1"), .customer_id = other});
    ASSERT_TRUE(theirs && repo().mark_payment_failed(theirs->id, "x", std::nullopt));

    const PaymentFilter filter{.customer_id = customer, .status = PaymentTransactionStatus::Failed, .limit = 1};
    auto list = repo().list_payments(filter);
    ASSERT_TRUE(list) << error_text(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].customer_id, customer);
    // The filter has a limit of 1, and the list returned one row, but the count covers each match:
    // 2 for the filter and 4 without conditions.
    EXPECT_EQ(*repo().count_payments(filter), 2);
    EXPECT_EQ(*repo().count_payments({}), 4);
    // Zero is a real limit and gives an empty list; it does not fall back to the default page
    // size.
    EXPECT_EQ(repo().list_payments({.limit = 0})->size(), 0u);
}

TEST_F(PaymentsTest, ListPagesNewestFirstWithDefaultAndCap) {
    insert_payments(1001);
    auto page = repo().list_payments({});
    ASSERT_TRUE(page) << error_text(page);
    ASSERT_EQ(page->size(), 500u);
    EXPECT_EQ(page->front().payment_number, "PAY-1001");
    // 500 rows down from 1001 end at 1001 - 499 = 502.
    EXPECT_EQ(page->back().payment_number, "PAY-502");
    EXPECT_EQ(repo().list_payments({.limit = 5000})->size(), 1000u);
    auto offset = repo().list_payments({.offset = 10});
    ASSERT_TRUE(offset);
    ASSERT_EQ(offset->size(), 500u);
    // Skipping ten starts at 1001 - 10 = 991, and the page of 500 ends at 991 - 499 = 492. An
    // offset without a limit still gets the default page.
    EXPECT_EQ(offset->front().payment_number, "PAY-991");
    EXPECT_EQ(offset->back().payment_number, "PAY-492");
    EXPECT_EQ(*repo().count_payments({}), 1001);
}

// ---- Reading stored rows ------------------------------------------------------------------------

struct StoredCase {
    // Column and value are pasted into an UPDATE as they stand, so the inner quotes belong to the
    // value: "'COD'" writes text, while "NULL" writes a real NULL.
    std::string column;
    std::string stored;  // SQL literal
    std::string expect;  // "ok:<what it reads as>" or the error text
};

// Joins the database fixture with the parameter interface. SetUp runs anew for each case, so one
// case's altered row can't reach the next.
class StoredPaymentRow : public PaymentsTest, public ::testing::WithParamInterface<StoredCase> {};

// Gives status/method/brand/order, with "-" for an absent brand or order, so a case also shows
// that the columns it did not touch kept their values.
std::string describe(const Payment& p) {
    std::string out = std::string(velmora::core::payment_status_text(p.status)) + "/" +
                      std::string(velmora::core::payment_method_type_text(p.payment_method)) + "/" +
                      (p.card_brand ? std::string(velmora::core::card_brand_text(*p.card_brand)) : "-") + "/" +
                      (p.order_id ? p.order_id->to_string() : "-");
    return out;
}

TEST_P(StoredPaymentRow, ReadsAliasesIgnoringCaseAndFailsTheRowOtherwise) {
    const Payment p = create();
    // There is no WHERE, which is fine because the table holds just the one payment created above.
    exec("UPDATE payments SET " + GetParam().column + " = " + GetParam().stored);
    auto got = repo().get_payment(p.id);
    if (got && *got) {
        EXPECT_EQ("ok:" + describe(**got), GetParam().expect);
    } else {
        // A missing row would also come here, but its text would be the success marker, which none
        // of the expected errors equals.
        EXPECT_EQ(error_text(got), GetParam().expect);
        // A list that meets the row fails as a whole; the count reads no row and still counts it.
        EXPECT_EQ(error_text(repo().list_payments({})), GetParam().expect);
        EXPECT_EQ(*repo().count_payments({}), 1);
    }
}

// Other spellings read as the standard name whatever their case: CANCELED as cancelled, COD as
// cash_on_delivery, ach as bank_transfer, usdt as stablecoin, AMEX as american_express. Unknown
// words fail the row, and text is not trimmed, so ' visa' fails as well. Empty text depends on the
// column: an error for card_brand, but an absent value for order_id. An upper-case order id is
// read and printed in lower case.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoredPaymentRow,
    ::testing::Values(
        StoredCase{"status", "'CANCELED'", "ok:cancelled/credit_card/-/-"},
        StoredCase{"status", "'Partially_Refunded'", "ok:partially_refunded/credit_card/-/-"},
        StoredCase{"payment_method", "'COD'", "ok:pending/cash_on_delivery/-/-"},
        StoredCase{"payment_method", "'ach'", "ok:pending/bank_transfer/-/-"},
        StoredCase{"payment_method", "'usdt'", "ok:pending/stablecoin/-/-"},
        StoredCase{"payment_method", "'venmo'",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::payment::PaymentMethodType for payment.payment_method: 'venmo' - "
                   "Matching variant not found"},
        StoredCase{"status", "'paid'",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::payment::PaymentTransactionStatus for payment.status: 'paid' - "
                   "Matching variant not found"},
        StoredCase{"card_brand", "'AMEX'", "ok:pending/credit_card/american_express/-"},
        StoredCase{"card_brand", "NULL", "ok:pending/credit_card/-/-"},
        StoredCase{"card_brand", "''",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::payment::CardBrand for payment.card_brand: '' - Matching variant not found"},
        StoredCase{"card_brand", "' visa'",
                   "Database error: Conversion error from type Text at index: 0, Invalid "
                   "velmora_core::models::payment::CardBrand for payment.card_brand: ' visa' - Matching variant "
                   "not found"},
        StoredCase{"order_id", "''", "ok:pending/credit_card/-/-"},
        StoredCase{"order_id", "'0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9'",
                   "ok:pending/credit_card/-/0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"}));

TEST_F(PaymentsTest, CryptoColumnsAreAbsentFromMigratedTablesAndTolerantWhenPresent) {
    const Payment p = create();
    EXPECT_EQ(p.blockchain_network, std::nullopt);
    EXPECT_EQ(p.tx_hash, std::nullopt);
    EXPECT_EQ(p.block_number, std::nullopt);
    exec("ALTER TABLE payments ADD COLUMN blockchain_network TEXT");
    // This column and the next have no declared type, so SQLite stores values as given. Declared
    // as TEXT, tx_hash would turn the 42 below into the text '42', and the test would no longer
    // meet a value of the wrong type.
    exec("ALTER TABLE payments ADD COLUMN block_number");
    exec("ALTER TABLE payments ADD COLUMN tx_hash");
    exec("UPDATE payments SET blockchain_network = 'ETH', block_number = 'not a number', tx_hash = 42");
    auto got = repo().get_payment(p.id);
    ASSERT_TRUE(got && *got) << error_text(got);
    // The short form in capitals is accepted, as for the other enums. The two values of the wrong
    // type read as absent without failing the row.
    EXPECT_EQ((*got)->blockchain_network, velmora::core::BlockchainNetwork::Ethereum);
    EXPECT_EQ((*got)->block_number, std::nullopt);
    EXPECT_EQ((*got)->tx_hash, std::nullopt);
    // The tolerance covers wrong types, not unknown names: text that names no network still fails
    // the whole row.
    exec("UPDATE payments SET blockchain_network = 'dogechain'");
    EXPECT_EQ(error_text(repo().get_payment(p.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::payment::BlockchainNetwork for payment.blockchain_network: 'dogechain' - "
              "Matching variant not found");
}

// ---- The refund rule --------------------------------------------------------------------------

struct RuleCase {
    // The first thing the rule looks at; amounts matter only once the status is completed or
    // partially refunded.
    PaymentTransactionStatus status;
    // Kept as text so that a case can choose the number of decimals, which decides how the
    // remaining balance prints.
    const char* refunded;
    // Absent asks for the full remaining balance.
    std::optional<const char*> requested;
    const char* expect;  // the amount refunded, or the error text
};

// Needs no database: validate_refund works from the fields of the payment it is called on.
class RefundRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RefundRule, ChecksStatusThenAmountThenBalance) {
    Payment p;
    p.amount = dec("100.00");
    p.status = GetParam().status;
    p.amount_refunded = dec(GetParam().refunded);
    auto r = p.validate_refund(GetParam().requested ? std::optional(dec(*GetParam().requested)) : std::nullopt);
    // On success the text is the amount to refund, so this checks the chosen amount and its scale,
    // not merely that the request was accepted.
    EXPECT_EQ(r ? r->to_string() : r.error().message(), GetParam().expect);
}

constexpr const char* kPendingStatusText =
    "Validation error: Cannot refund a payment in status 'pending'; only completed or partially refunded payments "
    "are refundable";

// The payment is 100.00 throughout. With 60 refunded, an absent amount gives 40.00, carrying the
// payment's two decimals, while an explicit 40 comes back as "40". With 100.00 refunded the rest
// is zero, which is then refused as not greater than zero. The last case exceeds the balance by a
// fraction that a double would round away, so the comparison must be done in exact decimals.
INSTANTIATE_TEST_SUITE_P(
    Rule, RefundRule,
    ::testing::Values(
        // The status is looked at before the amount.
        RuleCase{PaymentTransactionStatus::Pending, "0", "0", kPendingStatusText},
        RuleCase{PaymentTransactionStatus::Refunded, "100", "1",
                 "Validation error: Cannot refund a payment in status 'refunded'; only completed or partially "
                 "refunded payments are refundable"},
        RuleCase{PaymentTransactionStatus::Completed, "0", "0", "Validation error: Refund amount must be greater than zero"},
        RuleCase{PaymentTransactionStatus::Completed, "0", "-0.01",
                 "Validation error: Refund amount must be greater than zero"},
        RuleCase{PaymentTransactionStatus::PartiallyRefunded, "100.00", std::nullopt,
                 "Validation error: Refund amount must be greater than zero"},
        RuleCase{PaymentTransactionStatus::Completed, "0", std::nullopt, "100.00"},
        RuleCase{PaymentTransactionStatus::PartiallyRefunded, "60", std::nullopt, "40.00"},
        RuleCase{PaymentTransactionStatus::PartiallyRefunded, "60", "40", "40"},
        RuleCase{PaymentTransactionStatus::PartiallyRefunded, "60", "40.0000000000000000001",
                 "Validation error: Refund amount 40.0000000000000000001 exceeds remaining refundable balance 40.00"}));

// ---- Refund operations --------------------------------------------------------------------------

TEST_F(PaymentsTest, PendingRefundHoldsItsAmountBackUntilItFails) {
    const Payment p = completed("100");
    auto first = refund(p.id, "60");
    ASSERT_TRUE(first) << error_text(first);
    EXPECT_EQ(first->status, RefundStatus::Pending);
    EXPECT_EQ(first->currency.as_str(), "USD");
    EXPECT_TRUE(has_number_shape(first->refund_number, "REF")) << first->refund_number;
    // A new refund leaves the payment's own columns alone; they move when the refund is completed.
    EXPECT_EQ(value("SELECT amount_refunded || '|' || status FROM payments"), "0|completed");

    // Though amount_refunded is still 0, the pending 60 is held back: 100 - 60 leaves 40. Without
    // that, two pending refunds could together exceed the payment.
    EXPECT_EQ(error_text(refund(p.id, "50")),
              "Validation error: Refund amount 50 exceeds remaining refundable balance 40");
    // Failing the refund frees its 60, so the full 100 is open again and the 50 refused a moment
    // ago now fits.
    auto failed = repo().fail_refund(first->id, "processor timeout");
    ASSERT_TRUE(failed) << error_text(failed);
    EXPECT_EQ(failed->status, RefundStatus::Failed);
    EXPECT_EQ(failed->failure_reason, "processor timeout");
    auto second = refund(p.id, "50");
    ASSERT_TRUE(second) << error_text(second);
    // With no amount the rest of the balance is taken.
    auto rest = refund(p.id, std::nullopt);
    ASSERT_TRUE(rest) << error_text(rest);
    // 100 less the pending 50. This refund takes the rest, so the next request without an amount
    // works out to zero and is refused.
    EXPECT_EQ(rest->amount.to_string(), "50");
    EXPECT_EQ(error_text(refund(p.id, std::nullopt)), "Validation error: Refund amount must be greater than zero");
}

TEST_F(PaymentsTest, CompletingRefundsMovesThePaymentOnceEach) {
    const Payment p = completed("100");
    auto a = refund(p.id, "30");
    ASSERT_TRUE(a);
    auto done = repo().complete_refund(a->id);
    ASSERT_TRUE(done) << error_text(done);
    EXPECT_EQ(done->status, RefundStatus::Completed);
    ASSERT_TRUE(done->refunded_at);
    EXPECT_EQ(*done->refunded_at, done->updated_at);
    EXPECT_EQ(value("SELECT amount_refunded || '|' || status FROM payments"), "30|partially_refunded");

    // Completing a second time returns the stored refund with its old times and adds nothing. Were
    // it added again, the payment would show 60.
    auto again = repo().complete_refund(a->id);
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(*again, *done);
    EXPECT_EQ(value("SELECT amount_refunded || '|' || status FROM payments"), "30|partially_refunded");

    // Exactly what is left after 30. It also shows that a completed refund is counted once: taking
    // it off both as a refund row and through amount_refunded would leave 40 and refuse this.
    auto b = refund(p.id, "70");
    ASSERT_TRUE(b) << error_text(b);
    ASSERT_TRUE(repo().complete_refund(b->id));
    // 30 + 70 reaches the full amount, so the status moves on from partially_refunded to refunded.
    // The version stays at 1.
    EXPECT_EQ(value("SELECT amount_refunded || '|' || status || '|' || version FROM payments"), "100|refunded|1");
    auto refunds = repo().get_refunds_for_payment(p.id);
    ASSERT_TRUE(refunds) << error_text(refunds);
    ASSERT_EQ(refunds->size(), 2u);
    EXPECT_EQ((*refunds)[0].id, b->id);  // newest first
}

TEST_F(PaymentsTest, FailedAndCompletedRefundsRefuseTheOtherEnd) {
    const Payment p = completed("100");
    auto a = refund(p.id, "10");
    ASSERT_TRUE(a && repo().fail_refund(a->id, "x"));
    // A failed refund has given its amount back, and another refund may have taken it since, so it
    // can't be completed afterwards.
    EXPECT_EQ(error_text(repo().complete_refund(a->id)), "Validation error: Cannot complete a failed refund");

    auto b = refund(p.id, "20");
    ASSERT_TRUE(b && repo().complete_refund(b->id));
    // Its amount is already counted as refunded, so it cannot become failed.
    EXPECT_EQ(error_text(repo().fail_refund(b->id, "late")), "Validation error: Cannot fail a completed refund");
    // The refused call also left no trace of its reason "late" in the row.
    EXPECT_EQ(value("SELECT status || '|' || quote(failure_reason) FROM refunds WHERE id = '" + b->id.to_string() + "'"),
              "completed|NULL");
    EXPECT_EQ(value("SELECT amount_refunded || '|' || status FROM payments"), "20|partially_refunded");

    // Planted directly to reach a status that no call in this test produces. The error names it in
    // the standard spelling, so the stored alias was understood before the status rule refused it.
    exec("UPDATE refunds SET status = 'CANCELED' WHERE id = '" + a->id.to_string() + "'");
    EXPECT_EQ(error_text(repo().complete_refund(a->id)), "Validation error: Cannot complete a cancelled refund");
    // The word is a valid status for a payment but not for a refund; the two sets of names are
    // separate.
    exec("UPDATE refunds SET status = 'refunded' WHERE id = '" + a->id.to_string() + "'");
    EXPECT_EQ(error_text(repo().get_refund(a->id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::payment::RefundStatus for refund.status: 'refunded' - Matching variant not found");
}

TEST_F(PaymentsTest, RefundOfMissingThingsIsNotFound) {
    const Uuid id = uuid(kUnknownId);
    EXPECT_EQ(error_text(refund(id, "1")), "Record not found");
    EXPECT_EQ(error_text(repo().complete_refund(id)), "Record not found");
    EXPECT_EQ(error_text(repo().fail_refund(id, "x")), "Record not found");
    EXPECT_EQ(*repo().get_refund(id), std::nullopt);
    // Asking for the refunds of an unknown payment gives an empty list, not an error, while
    // creating one for it fails.
    EXPECT_TRUE(repo().get_refunds_for_payment(id)->empty());
    EXPECT_EQ(value("SELECT COUNT(*) FROM refunds"), "0");
}

TEST_F(PaymentsTest, RepeatedRefundKeyReturnsTheStoredRefundWithoutTheRule) {
    const Payment p = completed("100");
    auto first = refund(p.id, "100", "rk-1");
    ASSERT_TRUE(first && repo().complete_refund(first->id));
    // Chosen so that the rule would refuse it: if the status were checked before the key, the next
    // call would fail.
    const Payment other = create("5");  // pending: not refundable at all
    auto again = refund(other.id, "3", "rk-1");
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_EQ(again->id, first->id);
    // The refund returned belongs to the payment of the first request, not to the one named in the
    // repeat. A caller reusing a key across payments gets the earlier refund.
    EXPECT_EQ(again->payment_id, p.id);
    EXPECT_EQ(again->status, RefundStatus::Completed);
    EXPECT_EQ(value("SELECT COUNT(*) FROM refunds"), "1");
}

// ---- Stored payment methods ------------------------------------------------------------------------

TEST_F(PaymentsTest, OneDefaultPerCustomerListedFirst) {
    const Uuid customer = Uuid::new_v4();
    const Uuid neighbour = Uuid::new_v4();
    // Card details are stored without checking: neither the letter in the last four, nor month 13,
    // nor a past year is refused.
    auto card = repo().create_payment_method(CreatePaymentMethod{.customer_id = customer, .card_last4 = "4x",
                                                                 .card_exp_month = 13, .card_exp_year = 1999});
    ASSERT_TRUE(card) << error_text(card);
    EXPECT_FALSE(card->is_default);  // the first method is not made default unasked
    EXPECT_EQ(card->card_last4, "4x");
    EXPECT_EQ(card->card_exp_month, 13);
    auto bank = repo().create_payment_method(CreatePaymentMethod{
        .customer_id = customer, .method_type = PaymentMethodType::BankTransfer, .is_default = true,
        .card_brand = CardBrand::Visa});
    ASSERT_TRUE(bank) << error_text(bank);
    auto third = repo().create_payment_method(CreatePaymentMethod{.customer_id = customer});
    // Being default is settled per customer, so this one must not take the mark from the first
    // customer's bank method.
    auto theirs = repo().create_payment_method(CreatePaymentMethod{.customer_id = neighbour, .is_default = true});
    ASSERT_TRUE(third && theirs);

    auto list = repo().get_payment_methods(customer);
    ASSERT_TRUE(list) << error_text(list);
    ASSERT_EQ(list->size(), 3u);
    // The default leads although the third method is newer, so the default mark is sorted on
    // before the age.
    EXPECT_EQ((*list)[0].id, bank->id);
    EXPECT_TRUE((*list)[0].is_default);
    EXPECT_EQ((*list)[1].id, third->id);  // then newest first
    EXPECT_EQ((*list)[2].id, card->id);

    ASSERT_TRUE(repo().set_default_payment_method(customer, card->id));
    // group_concat would join several ids with commas, so a match with one id proves both that the
    // card is now default and that the bank method lost the mark.
    EXPECT_EQ(value("SELECT group_concat(id) FROM payment_methods WHERE is_default = 1 AND customer_id = '" +
                    customer.to_string() + "'"),
              card->id.to_string());
    // A method of another customer sets nothing and leaves the named customer without a default.
    ASSERT_TRUE(repo().set_default_payment_method(customer, theirs->id));
    EXPECT_EQ(value("SELECT COUNT(*) FROM payment_methods WHERE is_default = 1"), "1");
    EXPECT_TRUE((*repo().get_payment_methods(neighbour))[0].is_default);

    // Deleting an unknown method is a success with no effect, unlike the payment writes, which
    // report a missing id.
    ASSERT_TRUE(repo().delete_payment_method(uuid(kUnknownId)));
    ASSERT_TRUE(repo().delete_payment_method(theirs->id));
    // Four methods were created and one was removed.
    EXPECT_EQ(value("SELECT COUNT(*) FROM payment_methods"), "3");
    EXPECT_TRUE(repo().get_payment_methods(neighbour)->empty());
}

TEST_F(PaymentsTest, StoredMethodRowsAreReadStrictlyExceptTheMissingColumns) {
    const Uuid customer = Uuid::new_v4();
    auto m = repo().create_payment_method(CreatePaymentMethod{.customer_id = customer});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->wallet_address, std::nullopt);
    EXPECT_EQ(m->blockchain_network, std::nullopt);
    // A stored 2 reads as true, so the flag is not limited to 1 when read. The SQL checks in the
    // test above compare with 1 itself.
    exec("UPDATE payment_methods SET is_default = 2");
    EXPECT_TRUE((*repo().get_payment_methods(customer))[0].is_default);
    exec("UPDATE payment_methods SET card_brand = ''");
    EXPECT_EQ(error_text(repo().get_payment_methods(customer)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::payment::CardBrand for payment_method.card_brand: '' - Matching variant not "
              "found");
    // The brand is put back to NULL first, so that the method type is the one fault left in the
    // row. 'wire' is not among the accepted names, although 'ach' is for payments.
    exec("UPDATE payment_methods SET card_brand = NULL, method_type = 'wire'");
    EXPECT_EQ(error_text(repo().get_payment_methods(customer)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::payment::PaymentMethodType for payment_method.method_type: 'wire' - Matching "
              "variant not found");
}

// ---- Batches ---------------------------------------------------------------------------------------

TEST_F(PaymentsTest, BatchSizeIsCheckedBeforeAnyWorkAndEmptyBatchesDoNothing) {
    const std::string too_many = "Validation error: Batch size 1001 exceeds maximum of 1000";
    std::vector<CreatePayment> creates(1001, CreatePayment{.amount = dec("1")});
    std::vector<std::pair<Uuid, UpdatePayment>> updates(1001, {Uuid::new_v4(), UpdatePayment{}});
    // The fill constructor copies one id 1001 times. The limit therefore counts entries, not
    // different ids, even for get_by_ids, which returns a repeated id once.
    std::vector<Uuid> ids(1001, Uuid::new_v4());
    EXPECT_EQ(error_text(repo().create_batch(creates)), too_many);
    EXPECT_EQ(error_text(repo().create_batch_atomic(creates)), too_many);
    EXPECT_EQ(error_text(repo().update_batch(updates)), too_many);
    EXPECT_EQ(error_text(repo().update_batch_atomic(updates)), too_many);
    EXPECT_EQ(error_text(repo().delete_batch(ids)), too_many);
    EXPECT_EQ(error_text(repo().delete_batch_atomic(ids)), too_many);
    EXPECT_EQ(error_text(repo().get_by_ids(ids)), too_many);
    EXPECT_EQ(value("SELECT COUNT(*) FROM payments"), "0");

    // Brings the batch to exactly 1000, which is still allowed, so the limit itself is included.
    creates.pop_back();
    auto thousand = repo().create_batch_atomic(creates);
    ASSERT_TRUE(thousand) << error_text(thousand);
    EXPECT_EQ(thousand->size(), 1000u);

    // An empty batch is a success with all counts at zero, not an error.
    auto empty = repo().create_batch({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->total + empty->success_count + empty->failure_count, 0u);
    EXPECT_TRUE(repo().create_batch_atomic({})->empty());
    EXPECT_EQ(repo().delete_batch({})->total, 0u);
    EXPECT_TRUE(repo().delete_batch_atomic({}));
    EXPECT_TRUE(repo().get_by_ids({})->empty());
}

TEST_F(PaymentsTest, BatchCreateKeysAndInMemoryRecords) {
    // Items run one after another, so the second finds the key stored by the first and returns
    // that payment. Both count as successes, but there is one row and the amount 2 is not stored.
    auto per_item = repo().create_batch({CreatePayment{.amount = dec("1"), .idempotency_key = "k"},
                                         CreatePayment{.amount = dec("2"), .idempotency_key = "k"}});
    ASSERT_TRUE(per_item) << error_text(per_item);
    ASSERT_EQ(per_item->success_count, 2u);
    EXPECT_EQ(per_item->successes[0], per_item->successes[1]);
    EXPECT_EQ(value("SELECT COUNT(*) FROM payments"), "1");

    // The atomic form does not look keys up: a known key runs into the unique index and fails the
    // batch. The keyless payment ahead of it is undone too, as the later count of 1 shows. The
    // same happens when two items of one batch share a key.
    EXPECT_EQ(error_text(repo().create_batch_atomic({CreatePayment{.amount = dec("3")},
                                                     CreatePayment{.amount = dec("4"), .idempotency_key = "k"}})),
              "Conflict: UNIQUE constraint failed: payments.idempotency_key");
    EXPECT_EQ(error_text(repo().create_batch_atomic({CreatePayment{.amount = dec("3"), .idempotency_key = "n"},
                                                     CreatePayment{.amount = dec("4"), .idempotency_key = "n"}})),
              "Conflict: UNIQUE constraint failed: payments.idempotency_key");
    EXPECT_EQ(value("SELECT COUNT(*) FROM payments"), "1");

    auto atomic = repo().create_batch_atomic({CreatePayment{.amount = dec("5"), .from_wallet_address = "0xabc"}});
    ASSERT_TRUE(atomic) << error_text(atomic);
    // The atomic call returns records built in memory, so they can hold a wallet address that a
    // read from the table does not give back. Code that needs the stored state has to read the
    // payment again.
    EXPECT_EQ((*atomic)[0].from_wallet_address, "0xabc");
    auto read = repo().get_payment((*atomic)[0].id);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->from_wallet_address, std::nullopt);
    (*atomic)[0].from_wallet_address.reset();
    EXPECT_EQ(**read, (*atomic)[0]);  // otherwise the record built in memory is what was stored
}

TEST_F(PaymentsTest, BatchUpdatesReportPerItemOrFailAsAWhole) {
    const Payment a = create("1");
    const Payment b = create("2");
    const Uuid missing = uuid(kUnknownId);
    // The unknown id sits in the middle, so the success of b shows that a failed item does not
    // stop those after it. The failure carries the item's position, counted from 0, and its id as
    // text.
    auto per_item = repo().update_batch({{a.id, {.metadata = "a"}}, {missing, {.metadata = "x"}}, {b.id, {.metadata = "b"}}});
    ASSERT_TRUE(per_item) << error_text(per_item);
    EXPECT_EQ(per_item->total, 3u);
    EXPECT_EQ(per_item->success_count, 2u);
    ASSERT_EQ(per_item->failures.size(), 1u);
    EXPECT_EQ(per_item->failures[0].index, 1u);
    EXPECT_EQ(per_item->failures[0].id, std::string(kUnknownId));
    EXPECT_EQ(per_item->failures[0].message, "Record not found");
    EXPECT_EQ(per_item->failures[0].code, BatchErrorCode::NotFound);

    // Here the unknown id comes last, so the two good updates have already been reached when it
    // fails. The metadata still reading "a,b" proves that they were rolled back.
    EXPECT_EQ(error_text(repo().update_batch_atomic(
                  {{a.id, {.metadata = "a2"}}, {b.id, {.metadata = "b2"}}, {missing, {.metadata = "x"}}})),
              "Record not found");
    EXPECT_EQ(value("SELECT group_concat(metadata, ',') FROM (SELECT metadata FROM payments ORDER BY amount)"), "a,b");

    // The same payment appears twice. The second result holds the status set by the first item, so
    // updates within the batch build on each other.
    auto twice = repo().update_batch_atomic({{a.id, {.status = PaymentTransactionStatus::Disputed}},
                                             {a.id, {.external_id = "e"}}});
    ASSERT_TRUE(twice) << error_text(twice);
    EXPECT_EQ((*twice)[1].status, PaymentTransactionStatus::Disputed);
    EXPECT_EQ((*twice)[1].external_id, "e");
}

TEST_F(PaymentsTest, BatchDeletesAndReadsByIds) {
    const Payment with_refund = completed("10");
    ASSERT_TRUE(refund(with_refund.id, "1"));
    const Payment plain = create("20");
    const Uuid missing = uuid(kUnknownId);

    // The first payment has a refund pointing at it, so the foreign key blocks its removal, and
    // that is reported as a validation failure. The unknown id is a failure of its own, and the
    // last payment is still deleted.
    auto per_item = repo().delete_batch({with_refund.id, missing, plain.id});
    ASSERT_TRUE(per_item) << error_text(per_item);
    ASSERT_EQ(per_item->failures.size(), 2u);
    EXPECT_EQ(per_item->failures[0].message, "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(per_item->failures[0].code, BatchErrorCode::Validation);
    EXPECT_EQ(per_item->failures[1].index, 1u);
    EXPECT_EQ(per_item->failures[1].code, BatchErrorCode::NotFound);
    EXPECT_EQ(per_item->successes, std::vector<Uuid>{plain.id});
    // Two counts joined as text, not the number eleven: one payment and one refund are left.
    EXPECT_EQ(value("SELECT COUNT(*) FROM payments") + value("SELECT COUNT(*) FROM refunds"), "11");

    const Payment b = create("30");
    // Four ids give two payments: the repeated one is returned once and the unknown one is skipped
    // without an error.
    auto read = repo().get_by_ids({b.id, with_refund.id, b.id, missing});
    ASSERT_TRUE(read) << error_text(read);
    ASSERT_EQ(read->size(), 2u);

    // Differs from the per-item delete in two ways: the payment goes together with its refund, and
    // an unknown id is no failure. What remains is "1" payment, the one created last, and "0"
    // refunds.
    ASSERT_TRUE(repo().delete_batch_atomic({with_refund.id, missing}));
    EXPECT_EQ(value("SELECT COUNT(*) FROM payments") + value("SELECT COUNT(*) FROM refunds"), "10");
}

}  // namespace
