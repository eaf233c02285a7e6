// Tests of the backorder records and their storage: the number, the status and priority
// readers with their exact failure texts, the row mapping (optional columns, the 32-bit
// location, both timestamp forms) and the insert with its read-back.
#include "db/repos/sales/backorders.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/models/sales/backorder.hpp"
#include "db/pool.hpp"
#include "db/write.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::Backorder;
using velmora::core::BackorderPriority;
using velmora::core::BackorderStatus;
using velmora::core::CreateBackorderInput;
using velmora::core::Timestamp;
using velmora::core::Uuid;
using velmora::db::Connection;
using velmora::db::SqlResult;
using velmora::primitives::Decimal;
using velmora::testing::TempDir;

TEST(BackorderModel, NumberIsDatedWithTwelveUpperHexDigits) {
    const std::string n = velmora::core::generate_backorder_number();
    // Three characters of "BO-", eight of date, one hyphen and twelve hex digits make 24. The
    // check is fatal because the substr(3, 8) below relies on that layout.
    ASSERT_EQ(n.size(), 24u);
    EXPECT_TRUE(std::regex_match(n, std::regex("BO-[0-9]{8}-[0-9A-F]{12}"))) << n;
    EXPECT_EQ(n.substr(3, 8), velmora::core::format_utc(Timestamp::now(), "%Y%m%d"));
}

// Gives each test a database file of its own, so rows from one test cannot show up in another.
class BackordersTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("bo.db"), 2));
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a
        // pool that did not open.
        ASSERT_TRUE(pool_.valid());
    }

    velmora::core::Result<Backorder> insert(const CreateBackorderInput& input) {
        return velmora::db::write_transaction(pool_, [&](Connection& c) { return velmora::db::insert_backorder(c, input); });
    }

    // Inserts the backorder, applies `set` (an UPDATE ... SET clause) and reads it back.
    velmora::core::Result<Backorder> read_after(const std::string& set) {
        // The order and customer ids are fresh random values with no rows behind them; the cases
        // that expect "ok" rely on the table taking them as they are.
        auto made = insert(CreateBackorderInput{.order_id = Uuid::new_v4(), .customer_id = Uuid::new_v4(), .sku = "S",
                                                .quantity = *Decimal::parse("2")});
        // A failed insert is handed back unchanged, so the caller sees its text and not that of a
        // later statement.
        if (!made) return made;
        return velmora::db::write_transaction(pool_, [&](Connection& c) -> SqlResult<Backorder> {
            // `set` is pasted in as raw SQL, so text values bring their own quotes. There is no
            // WHERE clause: a test that calls this helper twice updates the earlier row too, and
            // only the SELECT below narrows to the new id.
            if (auto r = c.exec("UPDATE backorders SET " + set); !r) return std::unexpected(r.error());
            // Reading in the same transaction sees the changed row before commit, and a failure of
            // the row mapper becomes the result of the whole call.
            return c.query_row(std::string("SELECT ") + velmora::db::kBackorderColumns + " FROM backorders WHERE id = ?",
                               velmora::db::SqlParams{made->id.to_string()}, velmora::db::map_backorder_row);
        });
    }

    // Declared before pool_ because members are destroyed in reverse order: the pool goes first,
    // while the directory object that provides its file path still exists.
    TempDir dir_;
    velmora::db::ConnectionPool pool_;
};

TEST_F(BackordersTest, InsertReadsBackWhatItStored) {
    const CreateBackorderInput input{.order_id = Uuid::new_v4(),
                                     .order_line_id = Uuid::new_v4(),
                                     .customer_id = Uuid::new_v4(),
                                     .sku = "SKU-1",
                                     .quantity = *Decimal::parse("2.5"),
                                     .source_location_id = -1,
                                     .notes = "Auto backorder: insufficient stock"};
    auto b = insert(input);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->order_line_id, input.order_line_id);
    EXPECT_EQ(b->quantity_ordered.to_string(), "2.5");
    EXPECT_EQ(b->quantity_remaining.to_string(), "2.5");
    // The input has no fulfilled or remaining quantity. A new backorder starts with nothing
    // fulfilled, so the remaining 2.5 equals the ordered 2.5.
    EXPECT_EQ(b->quantity_fulfilled.to_string(), "0");
    EXPECT_EQ(b->status, BackorderStatus::Pending);
    EXPECT_EQ(b->priority, BackorderPriority::Normal);
    EXPECT_FALSE(b->expected_date);
    EXPECT_EQ(b->source_location_id, std::optional<std::int32_t>(-1));
    EXPECT_EQ(b->created_at, b->updated_at);
}

struct RowCase {
    const char* name;
    const char* set;
    const char* outcome;  // "ok" or the whole failure text
};

// WithParamInterface adds the parameter without bringing in a second ::testing::Test base, which
// BackordersTest already supplies.
class BackorderRows : public BackordersTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(BackorderRows, MapWithTheStoredFormsAndTheirFailures) {
    auto r = read_after(GetParam().set);
    // The texts are compared whole, so a change of wording in a mapper fails here as surely as a
    // change of behaviour.
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), GetParam().outcome);
}

// Aliases differ from the stored forms in case and underscores, but blanks are not trimmed: '
// pending' is refused, and the second blank after the last colon of its message belongs to the
// value. The closing lambda turns the first field into the test name, so it must be unique and
// free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Backorders, BackorderRows,
    ::testing::Values(
        RowCase{"CanceledAlias", "status = 'CANCELED'", "ok"},
        RowCase{"ReadyToShipAlias", "status = 'ReadyToShip'", "ok"},
        RowCase{"PartiallyFulfilledAlias", "status = 'partiallyFulfilled'", "ok"},
        RowCase{"PriorityInCapitals", "priority = 'NORMAL'", "ok"},
        RowCase{"EmptyOptionalTexts", "order_line_id = '', expected_date = '', promised_date = ''", "ok"},
        RowCase{"UnknownStatus", "status = 'shipped'",
                "Database error: Conversion error from type Text at index: 0, Invalid "
                "velmora_core::models::backorder::BackorderStatus for backorder.status: 'shipped' - Unknown "
                "backorder status: shipped"},
        RowCase{"BlankBeforeStatus", "status = ' pending'",
                "Database error: Conversion error from type Text at index: 0, Invalid "
                "velmora_core::models::backorder::BackorderStatus for backorder.status: ' pending' - Unknown "
                "backorder status:  pending"},
        RowCase{"UnknownPriority", "priority = 'urgent'",
                "Database error: Conversion error from type Text at index: 0, Invalid "
                "velmora_core::models::backorder::BackorderPriority for backorder.priority: 'urgent' - Matching "
                "variant not found"},
        RowCase{"BadQuantity", "quantity_remaining = 'two'",
                "Database error: Conversion error from type Text at index: 0, Invalid decimal for "
                "backorder.quantity_remaining: 'two' - Invalid decimal: unknown character"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackordersTest, LocationMustFitThirtyTwoBits) {
    // 2147483648 is 2^31, one more than a signed 32-bit integer holds. SQLite stores it without
    // complaint, so the refusal has to come from reading the row.
    EXPECT_FALSE(read_after("source_location_id = 2147483648"));
    auto ok = read_after("source_location_id = 2147483647");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->source_location_id, std::optional<std::int32_t>(2147483647));
}

TEST_F(BackordersTest, UpdatesLeaveTheTriggersMillisecondTextWhichReads) {
    auto r = read_after("notes = 'touched'");
    ASSERT_TRUE(r) << r.error().message();
    auto stored = velmora::db::get_connection(pool_);
    ASSERT_TRUE(stored);
    // Fetches the raw column text, since a mapped Timestamp no longer tells in which form it was
    // written. The successful read_after above already showed that the mapper accepts this form.
    auto text = (*stored)->query_row("SELECT updated_at FROM backorders WHERE id = ?",
                                     velmora::db::SqlParams{r->id.to_string()},
                                     [](const velmora::db::Statement& st) { return st.get_text(0); });
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)"))) << *text;
}

}  // namespace
