// Tests of the gift-card store on real SQLite files: issue (columns, scale, generated and given
// codes), charges and refunds under the status, expiry and balance rules with their ledger,
// disabling, the list's own paging, the reading of stored words, and a retried issue that keeps
// its id, code and time.
#include "db/repos/sales/gift_cards.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::CreateGiftCard;
using velmora::core::GiftCard;
using velmora::core::GiftCardFilter;
using velmora::core::GiftCardStatus;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::GiftCardRepository;
using velmora::primitives::Decimal;
using velmora::testing::error_text;

// The parse result is dereferenced unchecked, so pass texts known to parse. The scale of the text
// survives: "50.00" prints as "50.00", not "50".
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

class GiftCards : public velmora::testing::RepositoryTest<GiftCardRepository> {
protected:
    // A failed create is recorded without stopping the caller, which then gets a default card. The
    // returned card is a snapshot: later charges do not change it, so the tests use its id and
    // read the balance anew.
    GiftCard issue(std::string_view balance = "50.00", std::optional<std::string> code = std::nullopt) {
        auto g = repo().create(CreateGiftCard{.initial_balance = dec(balance), .code = std::move(code)});
        EXPECT_TRUE(g) << error_text(g);
        return g ? *g : GiftCard{};
    }
    // Success and refusal both become one string, so a single comparison checks the amount, the
    // new balance or the exact message. The amount keeps the scale it was given in, as in "10.5 ->
    // 39.50".
    std::string charge(const GiftCard& g, std::string_view amount) {
        auto t = repo().charge(g.id, dec(amount), std::nullopt);
        return t ? t->amount.to_string() + " -> " + t->balance_after.to_string() : t.error().message();
    }
    std::string refund(const GiftCard& g, std::string_view amount) {
        auto t = repo().refund(g.id, dec(amount), std::nullopt);
        return t ? t->amount.to_string() + " -> " + t->balance_after.to_string() : t.error().message();
    }
    // "<status> <balance>" as stored, and the number of ledger rows.
    std::string stored(const GiftCard& g) {
        // Reading by id straight from the tables bypasses both the repository and the snapshot in
        // g, so a stale g still gives the current state.
        const std::string id = g.id.to_string();
        return value("SELECT status || ' ' || current_balance FROM gift_cards WHERE id = '" + id + "'") + " / " +
               value("SELECT COUNT(*) FROM gift_card_transactions WHERE gift_card_id = '" + id + "'");
    }
};

TEST_F(GiftCards, IssueKeepsTheScaleAndStoresTheTextsInTheirColumns) {
    auto g = repo().create(CreateGiftCard{.initial_balance = dec("50.00"),
                                          .recipient_email = "to@example.com",
                                          .sender_name = "Ann",
                                          .message = "Happy birthday"});
    ASSERT_TRUE(g) << error_text(g);
    EXPECT_EQ(g->initial_balance.to_string(), "50.00");
    EXPECT_EQ(g->current_balance.to_string(), "50.00");
    EXPECT_EQ(g->status, GiftCardStatus::Active);
    // Two separate clock readings could differ, so equality needs one time used for both fields.
    EXPECT_EQ(g->created_at, g->updated_at);
    // The recipient address lands in customer_id, the sender in issued_by and the message in
    // notes. Joining with || yields NULL if one part is NULL, so a match also proves that all
    // three are set.
    EXPECT_EQ(value("SELECT customer_id || '|' || issued_by || '|' || notes FROM gift_cards"),
              "to@example.com|Ann|Happy birthday");
    EXPECT_EQ(*g->recipient_email, "to@example.com");
    EXPECT_EQ(*g->message, "Happy birthday");

    // Four groups of four characters and three hyphens make 19. The length is asserted because
    // index 15 is read below.
    ASSERT_EQ(g->code.size(), 19u);
    for (std::size_t i = 0; i < g->code.size(); ++i) {
        const char c = g->code[i];
        // With i counted from zero this picks 4, 9 and 14; the last index, 18, gives 3, so the
        // code does not end in a hyphen.
        if (i % 5 == 4) {
            EXPECT_EQ(c, '-') << g->code;
        } else {
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << g->code;
        }
    }
    // Index 15 less the three hyphens before it is hex digit 12 from zero, the place where a
    // version 4 UUID holds its version digit.
    EXPECT_EQ(g->code[15], '4');
    // A zero balance is accepted, while the -0.01 below is refused; the limit lies exactly at
    // zero.
    EXPECT_NE(issue("0").code, g->code);
    EXPECT_EQ(error_text(repo().create(CreateGiftCard{.initial_balance = dec("-0.01")})),
              "Validation error: Gift card initial balance cannot be negative");
}

TEST_F(GiftCards, GivenCodesAreTakenVerbatimAndUnique) {
    issue("10", "abc");
    // The star unwraps the result of the query, and the expectation then tests the optional card
    // inside. An unknown code is thus an empty answer, not an error.
    EXPECT_FALSE(*repo().get_by_code("ABC"));
    EXPECT_TRUE(*repo().get_by_code("abc"));
    auto again = repo().create(CreateGiftCard{.initial_balance = dec("1"), .code = "abc"});
    EXPECT_EQ(error_text(again), "Conflict: UNIQUE constraint failed: gift_cards.code");
    issue("1", "ABC");
    // The count is 2 because the refused duplicate left no row, while "ABC" counts as a different
    // code from "abc".
    EXPECT_EQ(value("SELECT COUNT(*) FROM gift_cards"), "2");
}

TEST_F(GiftCards, ChargesAndRefundsMoveTheBalanceWithOneLedgerRowEach) {
    const GiftCard g = issue("50.00");
    // 50.00 - 10.5 gives 39.50: the balance keeps the larger scale of the two operands.
    EXPECT_EQ(charge(g, "10.5"), "10.5 -> 39.50");
    EXPECT_EQ(charge(g, "0"), "Validation error: Charge amount must be positive");
    EXPECT_EQ(charge(g, "39.51"), "Validation error: Insufficient gift card balance");
    // A charge equal to the balance is allowed, and reaching zero turns the card depleted. The two
    // refusals above wrote no ledger rows, hence the 2 below.
    EXPECT_EQ(charge(g, "39.5"), "39.5 -> 0.00");
    EXPECT_EQ(stored(g), "depleted 0.00 / 2");
    // Depleted is refused by its status before the balance is looked at.
    EXPECT_EQ(charge(g, "0.01"), "Validation error: Gift card is not active");
    // A refund to a depleted card makes it active again, as the stored status shows after the next
    // refund.
    EXPECT_EQ(refund(g, "5"), "5 -> 5.00");
    EXPECT_EQ(refund(g, "100"), "100 -> 105.00");  // above the initial balance
    EXPECT_EQ(stored(g), "active 105.00 / 4");

    auto txns = repo().get_transactions(g.id);
    ASSERT_TRUE(txns) << error_text(txns);
    ASSERT_EQ(txns->size(), 4u);
    EXPECT_FALSE((*txns)[0].reference_id);
    EXPECT_EQ(repo().get_transactions(Uuid::new_v4())->size(), 0u);
}

TEST_F(GiftCards, ExpiryRefusesChargesOnlyAndDisabledCardsRefuseRefunds) {
    const GiftCard past = issue("20");
    // The expiry time is moved one second into the past while the status stays active, so the
    // refusal below comes from the time and not from the status.
    exec("UPDATE gift_cards SET expires_at = '" + velmora::core::format_rfc3339(Timestamp::now().plus_seconds(-1)) +
         "' WHERE id = '" + past.id.to_string() + "'");
    EXPECT_EQ(charge(past, "1"), "Validation error: Gift card has expired");
    EXPECT_EQ(refund(past, "1"), "1 -> 21");
    EXPECT_EQ(stored(past), "active 21 / 1");

    const GiftCard blank = issue("20");
    // An empty expiry text counts as no expiry, so the charge goes through.
    exec("UPDATE gift_cards SET expires_at = '' WHERE id = '" + blank.id.to_string() + "'");
    EXPECT_EQ(charge(blank, "1"), "1 -> 19");

    const GiftCard expired = issue("20");
    // Here the status itself says expired, which gives the "not active" message instead of the
    // expiry one. A refund still raises the balance but leaves this status alone, unlike the
    // depleted case.
    ASSERT_TRUE(repo().update(expired.id, {.status = GiftCardStatus::Expired}));
    EXPECT_EQ(charge(expired, "1"), "Validation error: Gift card is not active");
    EXPECT_EQ(refund(expired, "1"), "1 -> 21");
    EXPECT_EQ(stored(expired), "expired 21 / 1");

    auto disabled = repo().disable(expired.id);
    ASSERT_TRUE(disabled) << error_text(disabled);
    EXPECT_EQ(disabled->status, GiftCardStatus::Disabled);
    EXPECT_EQ(refund(expired, "1"), "Validation error: Cannot refund to a disabled gift card");
    EXPECT_EQ(stored(expired), "disabled 21 / 1");
    EXPECT_EQ(error_text(repo().disable(Uuid::new_v4())), "Record not found");
    EXPECT_EQ(error_text(repo().charge(Uuid::new_v4(), dec("1"), std::nullopt)), "Record not found");
}

TEST_F(GiftCards, ARefundBeyondTheDecimalRangeChangesNothing) {
    // This is 2^96 - 1, the top of the decimal range, so adding 1 must be refused. The check after
    // it shows that neither the balance nor the ledger was touched.
    const GiftCard g = issue("79228162514264337593543950335");
    EXPECT_EQ(refund(g, "1"), "Validation error: Gift card balance exceeds the supported decimal range");
    EXPECT_EQ(stored(g), "active 79228162514264337593543950335 / 0");
}

TEST_F(GiftCards, UpdateSetsOnlyWhatIsGiven) {
    const GiftCard g = issue("5");
    // The status is set as given, without being checked against the balance: the card becomes
    // depleted while still holding 5.
    auto u = repo().update(g.id, {.status = GiftCardStatus::Depleted, .recipient_email = "x@y"});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->status, GiftCardStatus::Depleted);
    EXPECT_EQ(u->current_balance.to_string(), "5");
    // This update does not name the address, so the one set by the first update must survive.
    auto cleared = repo().update(g.id, {.expires_at = std::optional<Timestamp>()});
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared->recipient_email, "x@y");
    EXPECT_EQ(error_text(repo().update(Uuid::new_v4(), {})), "Record not found");
}

TEST_F(GiftCards, TheListPagesOnlyAsAsked) {
    for (int i = 0; i < 5; ++i) {
        const GiftCard g = issue("1", "C" + std::to_string(i));
        // Cards made in a quick loop could share a creation time. Fixed days, C0 on the 1st to C4
        // on the 5th, make the newest-first order below certain.
        exec("UPDATE gift_cards SET created_at = '2030-01-0" + std::to_string(i + 1) + "T00:00:00+00:00' WHERE id = '" +
             g.id.to_string() + "'");
    }
    auto codes = [&](GiftCardFilter f) {
        std::string out;
        auto rows = repo().list(f);
        for (const GiftCard& g : *rows) out += g.code + " ";
        return out;
    };
    EXPECT_EQ(codes({}), "C4 C3 C2 C1 C0 ");
    // An offset works without a limit: C4 and C3 are skipped and the rest is returned. A limit of
    // 0 means no rows, not an unlimited list.
    EXPECT_EQ(codes({.offset = 2}), "C2 C1 C0 ");
    EXPECT_EQ(codes({.limit = 0}), "");
    EXPECT_EQ(codes({.limit = 2, .offset = 1}), "C3 C2 ");
    EXPECT_EQ(codes({.status = GiftCardStatus::Active, .code = "C1"}), "C1 ");
    EXPECT_EQ(codes({.status = GiftCardStatus::Disabled, .code = "C1"}), "");
}

TEST_F(GiftCards, StoredWordsReadIgnoringCaseAndUnknownOnesFailTheRead) {
    const GiftCard g = issue("5", "W");
    exec("UPDATE gift_cards SET status = 'Active'");
    EXPECT_EQ((*repo().get(g.id))->status, GiftCardStatus::Active);
    // The charge succeeds with the status stored as 'Active', so the status rule works on the
    // parsed word, not on the raw text. It also creates the ledger row altered next.
    ASSERT_TRUE(repo().charge(g.id, dec("1"), "R-1"));
    exec("UPDATE gift_card_transactions SET type = 'ADJUSTMENT'");
    EXPECT_EQ((*repo().get_transactions(g.id))[0].transaction_type,
              velmora::core::GiftCardTransactionType::Adjustment);

    exec("UPDATE gift_cards SET status = 'closed'");
    const std::string bad =
        "Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::gift_card::GiftCardStatus for gift_card.status: 'closed' - Matching variant not found";
    EXPECT_EQ(error_text(repo().get(g.id)), bad);
    EXPECT_EQ(error_text(repo().get_by_code("W")), bad);
    EXPECT_EQ(error_text(repo().list({})), bad);
    // A charge reads the card first, so an unknown status stops it with the same error as the
    // plain reads.
    EXPECT_EQ(error_text(repo().charge(g.id, dec("1"), std::nullopt)), bad);
    exec("UPDATE gift_card_transactions SET type = 'debit'");
    EXPECT_EQ(error_text(repo().get_transactions(g.id)),
              "Database error: Conversion error from type Text at index: 0, Invalid "
              "velmora_core::models::gift_card::GiftCardTransactionType for gift_card_txn.type: 'debit' - Matching "
              "variant not found");
}

// A trigger calls this function with the row an attempt inserts; the first call fails as a
// locked database does, so the write is tried again.
void note_attempt(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // This is the pointer given at registration. Both connections share it, so attempts are
    // counted across them whichever one runs the insert.
    auto* seen = static_cast<std::vector<std::string>*>(sqlite3_user_data(ctx));
    std::string row;
    for (int i = 0; i < argc; ++i) row += std::string(reinterpret_cast<const char*>(sqlite3_value_text(argv[i]))) + " ";
    // The row is recorded before the failure is raised, so the failed attempt can be compared with
    // the later one.
    seen->push_back(row);
    if (seen->size() == 1) {
        // The message must be set before the code, because sqlite3_result_error resets the code to
        // SQLITE_ERROR and the failure would no longer look like a busy database.
        sqlite3_result_error(ctx, "database is locked", -1);
        sqlite3_result_error_code(ctx, SQLITE_BUSY);
        return;
    }
    sqlite3_result_null(ctx);
}

TEST(GiftCardRetry, ARetriedIssueKeepsItsIdCodeAndTime) {
    velmora::testing::TempDir dir;
    auto config = velmora::testing::test_config(dir.file("retry.db"), 2);
    int waits = 0;
    // Counting replaces sleeping, so the test does not wait and can check how many pauses the
    // retry asked for.
    config.settings.retry_sleeper = [&](velmora::db::RetryWait) { ++waits; };
    velmora::db::ConnectionPool pool = velmora::testing::open_or_fail(config);
    ASSERT_TRUE(pool.valid());
    std::vector<std::string> seen;
    {
        // SQL functions belong to one connection. Holding both at once makes sure that two
        // different ones get the function; the block's end releases them before the repository
        // uses the pool.
        std::vector<velmora::db::PooledConnection> all;
        for (int i = 0; i < 2; ++i) {
            auto c = velmora::db::get_connection(pool);
            ASSERT_TRUE(c);
            ASSERT_EQ(sqlite3_create_function_v2((*c)->handle(), "note_attempt", 3, SQLITE_UTF8, &seen, note_attempt,
                                                 nullptr, nullptr, nullptr),
                      SQLITE_OK);
            all.push_back(std::move(*c));
        }
        // The trigger is part of the database schema, so creating it through one connection serves
        // both.
        ASSERT_TRUE(all[0]->exec("CREATE TRIGGER note_gift_card BEFORE INSERT ON gift_cards "
                                 "BEGIN SELECT note_attempt(NEW.id, NEW.code, NEW.created_at); END"));
    }
    GiftCardRepository repo(pool);
    auto g = repo.create(CreateGiftCard{.initial_balance = dec("5")});
    ASSERT_TRUE(g) << error_text(g);
    EXPECT_EQ(waits, 1);
    ASSERT_EQ(seen.size(), 2u);
    // Equal rows mean that the id, code and time are fixed before the first attempt and reused;
    // making them anew inside the retry would give different texts.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], g->id.to_string() + " " + g->code + " " + velmora::core::format_rfc3339(g->created_at) + " ");
}

}  // namespace
