// The writes that return a record read it back inside their own transaction: when the row, as
// the write leaves it, is one its reader refuses, the write fails, fails the same way when called
// again, and leaves every table as it was. A read-back after COMMIT would report an error for
// work already stored, and a caller who retried would apply it twice.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "db/repos/finance/credit.hpp"
#include "db/repos/sales/backorders.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreditApplicationStatus;
using velmora::core::Uuid;
using velmora::db::BackorderRepository;
using velmora::db::CreditRepository;
using velmora::testing::dec;
using velmora::testing::error_text;

class ReadBackTest : public velmora::testing::RepositoryTest<BackorderRepository> {
public:
    const BackorderRepository& backorders() { return repo(); }
    const CreditRepository& credit() {
        if (!credit_) credit_.emplace(pool_);
        return *credit_;
    }
    void run(const std::string& sql) { exec(sql); }

    // Every row of every table, as text: what "nothing written" compares.
    std::string snapshot() {
        std::string out;
        auto tables = raw_.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        EXPECT_TRUE(tables);
        while (tables && *tables->step()) {
            const std::string table(tables->column_text(0));
            out += "[" + table + "]\n";
            auto rows = raw_.prepare("SELECT * FROM \"" + table + "\" ORDER BY rowid");
            if (!rows) rows = raw_.prepare("SELECT * FROM \"" + table + "\"");
            EXPECT_TRUE(rows) << table;
            while (rows && *rows->step()) {
                for (int i = 0; i < rows->column_count(); ++i) {
                    out += rows->column_is_null(i) ? std::string("NULL") : std::string(rows->column_text(i));
                    out += '|';
                }
                out += '\n';
            }
        }
        return out;
    }

private:
    std::optional<CreditRepository> credit_;
};

struct Account {
    Uuid customer = Uuid::new_v4();
    Uuid order = Uuid::new_v4();
    Uuid id;
};

// A credit account of a new customer with room for the amounts below, and a reservation of 50
// for its `order`.
Account open_account(ReadBackTest& t) {
    Account a;
    auto made = t.credit().create_account({.customer_id = a.customer, .credit_limit = dec("1000")});
    EXPECT_TRUE(made) << error_text(made);
    a.id = made->id;
    EXPECT_TRUE(t.credit().reserve_credit(a.customer, a.order, dec("50")));
    return a;
}

// The account's status word is one the account reader refuses; the amounts the writers read
// inside their transactions are untouched, so only the read-back meets it.
void spoil_account(ReadBackTest& t, const Account& a) {
    t.run("UPDATE credit_accounts SET status = 'frozen' WHERE customer_id = '" + a.customer.to_string() + "'");
}

// The operations that read the whole account before they write meet a stored word they refuse
// at once; what the write itself changes is spoiled instead, by a trigger of the test.
void spoil_after_update(ReadBackTest& t, const std::string& column) {
    t.run("CREATE TRIGGER spoil AFTER UPDATE OF " + column +
          " ON credit_accounts BEGIN UPDATE credit_accounts SET status = 'frozen' WHERE id = NEW.id; END");
}

constexpr const char* kFrozen =
    "Database error: Conversion error from type Text at index: 0, Invalid "
    "velmora_core::models::credit::CreditAccountStatus for credit_account.status: 'frozen' - Matching variant "
    "not found";

struct Case {
    const char* name;
    // Plants the refused value and gives the call to make twice.
    std::function<std::function<std::string()>(ReadBackTest&)> arrange;
    const char* message;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReadBackInsideWrite : public ReadBackTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ReadBackInsideWrite, FailsTwiceAndWritesNothing) {
    const Case& c = GetParam();
    std::function<std::string()> call = c.arrange(*this);
    const std::string before = snapshot();
    EXPECT_EQ(call(), c.message);
    EXPECT_EQ(call(), c.message);
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ReadBackInsideWrite,
    ::testing::Values(
        Case{"fulfill_backorder",
             [](ReadBackTest& t) -> std::function<std::string()> {
                 auto b = t.backorders().create_backorder(
                     {.order_id = Uuid::new_v4(), .customer_id = Uuid::new_v4(), .sku = "S", .quantity = dec("5")});
                 EXPECT_TRUE(b) << error_text(b);
                 const Uuid id = b->id;
                 t.run("UPDATE backorders SET priority = 'urgent' WHERE id = '" + id.to_string() + "'");
                 return [&t, id] {
                     return error_text(t.backorders().fulfill_backorder({.backorder_id = id, .quantity = dec("2")}));
                 };
             },
             "Database error: Conversion error from type Text at index: 0, Invalid "
             "velmora_core::models::backorder::BackorderPriority for backorder.priority: 'urgent' - Matching "
             "variant not found"},
        Case{"reserve_credit",
             [](ReadBackTest& t) -> std::function<std::string()> {
                 const Account a = open_account(t);
                 spoil_account(t, a);
                 return [&t, a] { return error_text(t.credit().reserve_credit(a.customer, Uuid::new_v4(), dec("5"))); };
             },
             kFrozen},
        Case{"release_reservation",
             [](ReadBackTest& t) -> std::function<std::string()> {
                 const Account a = open_account(t);
                 spoil_account(t, a);
                 return [&t, a] { return error_text(t.credit().release_reservation(a.customer, a.order)); };
             },
             kFrozen},
        Case{"record_charge",
             [](ReadBackTest& t) -> std::function<std::string()> {
                 const Account a = open_account(t);
                 spoil_account(t, a);
                 return [&t, a] { return error_text(t.credit().record_charge(a.customer, a.order, dec("50"))); };
             },
             kFrozen},
        Case{"record_payment",
             [](ReadBackTest& t) -> std::function<std::string()> {
                 const Account a = open_account(t);
                 EXPECT_TRUE(t.credit().record_charge(a.customer, a.order, dec("50")));
                 spoil_account(t, a);
                 return [&t, a] { return error_text(t.credit().record_payment(a.customer, dec("20"), std::nullopt)); };
             },
             kFrozen},
        Case{"update_account",
             [](ReadBackTest& t) -> std::function<std::string()> {
                 const Account a = open_account(t);
                 spoil_after_update(t, "notes");
                 return [&t, a] {
                     return error_text(t.credit().update_account(a.id, {.notes = std::string("reviewed")}));
                 };
             },
             kFrozen},
        Case{"adjust_credit_limit",
             [](ReadBackTest& t) -> std::function<std::string()> {
                 const Account a = open_account(t);
                 spoil_after_update(t, "credit_limit");
                 return [&t, a] {
                     return error_text(t.credit().adjust_credit_limit(a.customer, dec("2000"), "raise"));
                 };
             },
             kFrozen},
        // The decision is stored only together with the limit it sets on the existing account.
        Case{"review_application",
             [](ReadBackTest& t) -> std::function<std::string()> {
                 const Account a = open_account(t);
                 auto app = t.credit().create_application({.customer_id = a.customer, .requested_limit = dec("3000")});
                 EXPECT_TRUE(app) << error_text(app);
                 spoil_account(t, a);
                 const Uuid id = app->id;
                 return [&t, id] {
                     return error_text(t.credit().review_application({.id = id,
                                                                      .status = CreditApplicationStatus::Approved,
                                                                      .approved_limit = dec("3000"),
                                                                      .reviewed_by = "ops"}));
                 };
             },
             kFrozen}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
