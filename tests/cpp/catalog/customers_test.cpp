// Tests of the customer store on real SQLite files, for what the Python API does not reach:
// the version-checked update, the list filters and keyset paging, soft deletion, the reading
// of damaged rows, the address book with its two records of a default, the count filters and
// the batch operations, with the exact texts of their failures.
#include "db/repos/catalog/customers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::AddressType;
using velmora::core::BatchErrorCode;
using velmora::core::CreateCustomer;
using velmora::core::CreateCustomerAddress;
using velmora::core::Customer;
using velmora::core::CustomerAddress;
using velmora::core::CustomerCursor;
using velmora::core::CustomerFilter;
using velmora::core::CustomerStatus;
using velmora::core::UpdateCustomer;
using velmora::core::Uuid;
using velmora::db::Connection;
using velmora::db::CustomerRepository;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::testing::TempDir;

// A well-formed id that no test stores. It is kept as text too, because several expected messages
// end in it.
constexpr const char* kUnknownId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
Uuid unknown_id() { return *Uuid::parse(kUnknownId); }

// A success becomes "<success>", which equals no expected message. A call that should have failed
// therefore shows up as a plain text mismatch instead of reading an error that is not there.
template <class T>
std::string error_text(const velmora::core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

// Keeps the order of the input, so tests of the list order can compare the result directly. Tests
// that do not care about the order sort it first.
std::vector<std::string> emails(const std::vector<Customer>& customers) {
    std::vector<std::string> out;
    for (const auto& c : customers) out.push_back(c.email);
    return out;
}

class CustomersTest : public velmora::testing::RepositoryTest<CustomerRepository> {
protected:
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed creation is
    // recorded with EXPECT_TRUE and the test goes on with a default customer.
    Customer make(const std::string& email, const std::string& first = "Ann", const std::string& last = "Lee") {
        auto c = repo().create({.email = email, .first_name = first, .last_name = last});
        EXPECT_TRUE(c) << error_text(c);
        return c ? *c : Customer{};
    }

    // Gives every customer one created_at, so the order falls to the id.
    void same_created_at() { exec("UPDATE customers SET created_at = '2024-05-01T12:00:00+00:00'"); }

    // Reads the stored text with plain SQL, past the repository's own parsing. The columns
    // argument is an SQL expression. In SQLite joining a NULL with || makes the whole text NULL,
    // so columns that may be NULL need ifnull.
    std::string row_of(const Uuid& id, const std::string& columns) {
        return value("SELECT " + columns + " FROM customers WHERE id = '" + id.to_string() + "'");
    }
};

// ---- Create and read ------------------------------------------------------------------------

TEST_F(CustomersTest, CreateStoresTheDefaultsAndReturnsTheRecordAsWritten) {
    Customer c = make("ann@example.com");
    // The last term compares the two timestamps and gives 1 when they are equal. In
    // "active|0|0|[]|NULL|1|1" the first 1 is therefore the version and the second one the
    // comparison.
    EXPECT_EQ(row_of(c.id, "status || '|' || accepts_marketing || '|' || email_verified || '|' || tags || '|' || "
                           "ifnull(metadata, 'NULL') || '|' || version || '|' || (created_at = updated_at)"),
              "active|0|0|[]|NULL|1|1");
    // The stored text must equal the formatted timestamp of the returned record, so the caller
    // holds the same moment that a later read gives. The list cursor depends on such texts
    // matching.
    EXPECT_EQ(row_of(c.id, "created_at"), velmora::core::format_rfc3339(c.created_at));
    EXPECT_EQ(c.created_at, c.updated_at);

    auto tagged = repo().create({.email = "bo@example.com",
                                 .first_name = " Bo ",
                                 .last_name = "Ek",
                                 .phone = "+1 (555) 010-0000",
                                 .accepts_marketing = true,
                                 .tags = std::vector<std::string>{"vip", "b2b"},
                                 .metadata = *velmora::core::json::parse(R"({"b": 1, "a": [true, null]})")});
    ASSERT_TRUE(tagged) << error_text(tagged);
    // The spaces around the first name stay. The metadata loses the blanks between its tokens but
    // keeps "b" before "a", so keys are not sorted on the way in.
    EXPECT_EQ(row_of(tagged->id, "first_name || '|' || tags || '|' || metadata || '|' || accepts_marketing"),
              R"( Bo |["vip","b2b"]|{"b":1,"a":[true,null]}|1)");
    auto back = repo().get(tagged->id);
    // The result is checked first and the optional inside it second, since a missing customer is a
    // success without a value.
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->tags, (std::vector<std::string>{"vip", "b2b"}));
    EXPECT_EQ((*back)->metadata, tagged->metadata);
    EXPECT_EQ((*back)->phone, "+1 (555) 010-0000");
    EXPECT_EQ((*back)->created_at, tagged->created_at);
}

TEST_F(CustomersTest, CreateChecksTheFieldsBeforeAnyDatabaseWork) {
    // The database is read-only for the duration: a check that passed would fail on the write.
    EXPECT_EQ(error_text(repo().create({.email = "ann@", .first_name = "Ann", .last_name = "Lee"})),
              "Validation error: Email domain (after @) cannot be empty");
    EXPECT_EQ(error_text(repo().create({.email = "ann@example.com", .first_name = "  ", .last_name = "Lee"})),
              "Invalid input: customer.first_name - cannot be empty");
    EXPECT_EQ(error_text(repo().create(
                  {.email = "ann@example.com", .first_name = "Ann", .last_name = std::string(101, 'x')})),
              "Invalid input: customer.last_name - cannot exceed 100 characters");
    EXPECT_EQ(error_text(repo().create(
                  {.email = "ann@example.com", .first_name = "Ann", .last_name = "Lee", .phone = "call me"})),
              "Validation error: Phone number contains invalid characters");
    // None of the four refused creations may have left a row behind.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers"), "0");
    // A name of exactly 100 characters passes, where 101 was refused above: the limit is
    // inclusive.
    EXPECT_TRUE(repo().create({.email = "ann@example.com", .first_name = std::string(100, 'x'), .last_name = "L"}));
}

TEST_F(CustomersTest, GetAndGetByEmailReturnNoneForUnknownAndDeletedCustomersLikeOthers) {
    Customer c = make("Ann@Example.com");
    EXPECT_EQ(*repo().get(unknown_id()), std::nullopt);
    // The lookup by e-mail respects case, unlike the list filter, which matches with LIKE.
    EXPECT_EQ(*repo().get_by_email("ann@example.com"), std::nullopt);
    ASSERT_TRUE(repo().delete_customer(c.id));
    // Deletion only changes the status, so the row is still found by its e-mail as well as by its
    // id.
    auto by_email = repo().get_by_email("Ann@Example.com");
    ASSERT_TRUE(by_email && *by_email);
    EXPECT_EQ((*by_email)->status, CustomerStatus::Deleted);
    EXPECT_EQ((*repo().get(c.id))->status, CustomerStatus::Deleted);
}

// ---- Update -----------------------------------------------------------------------------------

TEST_F(CustomersTest, UpdateOfAnUnknownIdIsNotFoundBeforeItsFieldsAreChecked) {
    // Both fields are invalid on purpose. Had they been checked before the id was looked up, the
    // message would name the e-mail instead.
    UpdateCustomer bad{.email = "not an e-mail", .first_name = ""};
    EXPECT_EQ(error_text(repo().update(unknown_id(), bad)), std::string("Customer not found: ") + kUnknownId);
}

TEST_F(CustomersTest, UpdateWithoutFieldsStillAdvancesVersionAndUpdatedAt) {
    Customer c = make("ann@example.com");
    // Moves the timestamp into the past, so that an update which left it alone would be noticed.
    exec("UPDATE customers SET updated_at = '2020-01-01T00:00:00+00:00'");
    auto u = repo().update(c.id, {});
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(row_of(c.id, "version"), "2");
    EXPECT_EQ(row_of(c.id, "updated_at"), velmora::core::format_rfc3339(u->updated_at));
    // Compared with the creation time and not with the 2020 value, so the new timestamp has to
    // come from the moment of the update.
    EXPECT_GT(u->updated_at, c.created_at);
    EXPECT_EQ(u->created_at, c.created_at);
    // A second empty update takes the version from 2 to 3: the step is made per call, whether or
    // not a field changed.
    EXPECT_TRUE(repo().update(c.id, {}));
    EXPECT_EQ(row_of(c.id, "version"), "3");
}

TEST_F(CustomersTest, UpdateWritesThePresentFieldsAndReadsTheCustomerBack) {
    Customer c = make("ann@example.com");
    auto u = repo().update(c.id, {.email = "ann@example.com",  // its own e-mail is no conflict
                                  .last_name = " Smith ",
                                  .phone = "555-0100-22",
                                  .status = CustomerStatus::Suspended,
                                  .accepts_marketing = true,
                                  .tags = std::vector<std::string>{},
                                  .metadata = *velmora::core::json::parse(R"({"k":"v"})")});
    ASSERT_TRUE(u) << error_text(u);
    // The first name was not given and keeps its value, while the empty tag list was given and is
    // written as []. An absent field and an empty one are thus different requests. The version
    // goes from 1 to 2 for the whole update, not once per field.
    EXPECT_EQ(row_of(c.id, "email || '|' || first_name || '|' || last_name || '|' || phone || '|' || status || '|' || "
                           "accepts_marketing || '|' || tags || '|' || metadata || '|' || version"),
              R"(ann@example.com|Ann| Smith |555-0100-22|suspended|1|[]|{"k":"v"}|2)");
    EXPECT_EQ(u->last_name, " Smith ");
    EXPECT_EQ(u->status, CustomerStatus::Suspended);
    EXPECT_TRUE(u->accepts_marketing);
}

TEST_F(CustomersTest, UpdateRefusesAnEmailHeldByAnotherCustomerAlsoADeletedOne) {
    Customer ann = make("ann@example.com");
    Customer bo = make("bo@example.com");
    // The deleted customer's row keeps its e-mail, so the address stays taken.
    ASSERT_TRUE(repo().delete_customer(bo.id));
    EXPECT_EQ(error_text(repo().update(ann.id, {.email = "bo@example.com", .first_name = "Changed"})),
              "Email already exists: bo@example.com");
    // The first name came with the refused e-mail and must not have been written, nor the version
    // advanced.
    EXPECT_EQ(row_of(ann.id, "email || '|' || first_name || '|' || version"), "ann@example.com|Ann|1");
}

TEST_F(CustomersTest, UpdateChecksEachPresentFieldAndChangesNothingOnAFailure) {
    Customer c = make("ann@example.com");
    EXPECT_EQ(error_text(repo().update(c.id, {.email = "a@b"})),
              "Validation error: Email domain must contain at least one dot");
    // The first name is valid and only the last name fails. Fields written one after another as
    // they pass would leave "Bo" behind.
    EXPECT_EQ(error_text(repo().update(c.id, {.first_name = "Bo", .last_name = " "})),
              "Invalid input: customer.last_name - cannot be empty");
    EXPECT_EQ(error_text(repo().update(c.id, {.phone = "12"})),
              "Validation error: Phone number must have at least 7 digits");
    // One look at the end covers all three refusals: name, phone and version are as they were
    // after creation.
    EXPECT_EQ(row_of(c.id, "first_name || '|' || ifnull(phone, 'NULL') || '|' || version"), "Ann|NULL|1");
}

TEST_F(CustomersTest, UpdateWhoseWriteChangesNoRowIsAVersionConflict) {
    Customer c = make("ann@example.com");
    // A trigger that swallows the write stands for a writer that changed the row in between.
    exec("CREATE TRIGGER swallow BEFORE UPDATE ON customers BEGIN SELECT RAISE(IGNORE); END");
    // RAISE(IGNORE) skips the row without an error, so the UPDATE succeeds with no row changed.
    // The repository has to look at the number of changed rows to notice this. Version 1 in the
    // message is the one it had read before writing.
    EXPECT_EQ(error_text(repo().update(c.id, {.first_name = "Bo"})),
              "Version conflict on customer " + c.id.to_string() + ": expected version 1");
}

// ---- List and delete --------------------------------------------------------------------------

TEST_F(CustomersTest, ListLeavesOutDeletedCustomersAndOrdersNewestFirstThenById) {
    Customer a = make("a@example.com");
    Customer b = make("b@example.com");
    Customer c = make("c@example.com");
    ASSERT_TRUE(repo().delete_customer(b.id));
    // The third customer was created after the first and so comes before it. The deleted one is
    // left out here and appears only when the filter asks for its status.
    EXPECT_EQ(emails(*repo().list({})), (std::vector<std::string>{"c@example.com", "a@example.com"}));
    EXPECT_EQ(emails(*repo().list({.status = CustomerStatus::Deleted})), (std::vector<std::string>{"b@example.com"}));

    // With equal timestamps only the id can decide, and it does so in descending order. Without
    // such a tie-breaker, paging could repeat or skip customers created at the same moment.
    same_created_at();
    auto ids = *repo().list({});
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_GT(ids[0].id.to_string(), ids[1].id.to_string());
}

TEST_F(CustomersTest, ListFilters) {
    // The lambda returns nothing, which ASSERT_TRUE needs. A failure leaves only the lambda, not
    // the test.
    auto add = [&](const std::string& email, std::vector<std::string> tags, bool marketing) {
        ASSERT_TRUE(repo().create({.email = email,
                                   .first_name = "F",
                                   .last_name = "L",
                                   .accepts_marketing = marketing,
                                   .tags = std::move(tags)}));
    };
    // The three customers are chosen to tell near misses apart: "annXlee" has an X where the first
    // has a dot, which shows the "_" wildcard, and the tag "vipx" begins with "vip", which would
    // expose a prefix match.
    add("Ann.Lee@example.com", {"vip", "b2b"}, true);
    add("annXlee@example.com", {"vipx"}, false);
    add("bo@example.org", {}, true);

    // Only the selection matters here, so the e-mails are sorted before comparing. Capitals sort
    // before small letters, which puts "Ann.Lee" ahead of "annXlee" in the expected lists.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    struct Case {
        CustomerFilter filter;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // LIKE ignores ASCII case, and "_" is a wildcard that the filter does not escape.
        {{.email = "ANN"}, {"Ann.Lee@example.com", "annXlee@example.com"}},
        {{.email = "ann_lee"}, {"Ann.Lee@example.com", "annXlee@example.com"}},
        {{.email = ".org"}, {"bo@example.org"}},
        // A tag is an exact element, not a prefix of one.
        {{.tag = "vip"}, {"Ann.Lee@example.com"}},
        {{.tag = "b2b"}, {"Ann.Lee@example.com"}},
        {{.tag = "vi"}, {}},
        {{.accepts_marketing = false}, {"annXlee@example.com"}},
        {{.email = "example", .accepts_marketing = true}, {"Ann.Lee@example.com", "bo@example.org"}},
    };
    for (const auto& c : cases) {
        auto got = repo().list(c.filter);
        ASSERT_TRUE(got) << error_text(got);
        EXPECT_EQ(sorted(emails(*got)), c.expected);
        // The count must apply the same conditions as the list, so both are checked against the
        // one expected set.
        auto n = repo().count(c.filter);
        ASSERT_TRUE(n) << error_text(n);
        EXPECT_EQ(*n, c.expected.size());
    }
}

TEST_F(CustomersTest, ListPagesWithTheCursorAndIgnoresTheOffsetThen) {
    for (int i = 0; i < 5; ++i) make("c" + std::to_string(i) + "@example.com");
    same_created_at();
    // One customer gets a later date and the other four share theirs. The pages below therefore
    // cross from an order by date into an order by id.
    exec("UPDATE customers SET created_at = '2024-05-02T00:00:00+00:00' WHERE email = 'c4@example.com'");
    // The ids are generated, so the order of the four tied customers is not known beforehand. The
    // unpaged list serves as the reference for the pages.
    auto all = *repo().list({});
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].email, "c4@example.com");

    auto first = *repo().list({.limit = 2});
    ASSERT_EQ(first.size(), 2u);
    // The cursor holds the timestamp and id of the last row of the first page, all[1]; the next
    // page starts right after it. The timestamp has to be in the stored text form.
    CustomerCursor cursor{velmora::core::format_rfc3339(first[1].created_at), first[1].id.to_string()};
    // If the offset of 2 were applied after the cursor, two more rows would be skipped and only
    // all[4] would remain. Getting all[2] and all[3] shows that the cursor alone sets the start.
    auto second = *repo().list({.cursor = cursor, .limit = 2, .offset = 2});
    EXPECT_EQ(emails(second), (std::vector<std::string>{all[2].email, all[3].email}));
    // Without a cursor the offset counts: 3 skips all[0] to all[2], and the limit takes the last
    // two.
    EXPECT_EQ(emails(*repo().list({.limit = 2, .offset = 3})), (std::vector<std::string>{all[3].email, all[4].email}));
    // A limit of 0 means no rows, not a missing limit.
    EXPECT_TRUE(repo().list({.limit = 0})->empty());
}

TEST_F(CustomersTest, ListCapsTheLimitAt1000) {
    // Inserts 1001 rows with one statement and leaves the other columns to their defaults. Each id
    // is eight random hex digits, a fixed middle and the row number padded to twelve digits: row 7
    // ends in "000000000007". This keeps the ids well formed and distinct.
    exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)
            INSERT INTO customers (id, email, first_name, last_name)
            SELECT lower(hex(randomblob(4))) || '-0000-4000-8000-' || printf('%012d', i), 'c' || i || '@x.io', 'F', 'L'
            FROM n)");
    EXPECT_EQ(repo().list({.limit = 5000})->size(), 1000u);
    // The count ignores the limit, both the 10 asked for here and the cap of 1000 on a list.
    EXPECT_EQ(*repo().count({.limit = 10}), 1001u);
}

TEST_F(CustomersTest, DeleteIsSoftAndSucceedsForUnknownAndRepeatedIds) {
    Customer c = make("ann@example.com");
    // Deleting an id that was never stored is a success, so a caller cannot learn from the result
    // whether the customer existed.
    EXPECT_TRUE(repo().delete_customer(unknown_id()));
    ASSERT_TRUE(repo().delete_customer(c.id));
    ASSERT_TRUE(repo().delete_customer(c.id));
    // Even after two deletions the version is still 1: a deletion, unlike an update, does not
    // advance it. The e-mail also stays in the row.
    EXPECT_EQ(row_of(c.id, "status || '|' || version || '|' || email"), "deleted|1|ann@example.com");
    EXPECT_EQ(*repo().count({}), 0u);
    EXPECT_EQ(*repo().count({.status = CustomerStatus::Deleted}), 1u);
    // As a LIKE wildcard "%" matches any e-mail, but filtering on something other than the status
    // still leaves deleted customers out.
    EXPECT_EQ(*repo().count({.email = "%"}), 0u);
}

// ---- Reading stored rows ----------------------------------------------------------------------

TEST_F(CustomersTest, StoredStatusWordsReadInAnyCase) {
    Customer c = make("ann@example.com");
    // The repository itself writes these words in small letters, so the other spellings have to be
    // put in with SQL.
    exec("UPDATE customers SET status = 'Suspended'");
    EXPECT_EQ((*repo().get(c.id))->status, CustomerStatus::Suspended);
    exec("UPDATE customers SET status = 'DELETED'");
    EXPECT_EQ((*repo().get(c.id))->status, CustomerStatus::Deleted);
}

TEST_F(CustomersTest, DamagedRowsFailToReadWithTheColumnNamed) {
    Customer c = make("ann@example.com");
    // The same prefix is expected for all the cases, with index 0 whichever column is damaged.
    // Only the text after it names the column.
    const std::string prefix = "Database error: Conversion error from type Text at index: 0, ";
    struct Case {
        std::string assignment;
        std::string message;
    };
    // The word " active" shows that stored statuses are not trimmed before matching. An empty
    // metadata text is an error, since only NULL stands for no metadata; an empty default address
    // id, further down, reads as none.
    const std::vector<Case> cases = {
        {"status = 'gone'",
         "Invalid velmora_core::models::customer::CustomerStatus for customer.status: 'gone' - Matching variant not "
         "found"},
        {"status = ' active'",
         "Invalid velmora_core::models::customer::CustomerStatus for customer.status: ' active' - Matching variant "
         "not found"},
        {"metadata = ''", "Invalid JSON for customer.metadata: '...' - EOF while parsing a value at line 1 column 0"},
        {"default_billing_address_id = 'abcd'",
         "Invalid UUID for customer.default_billing_address_id: 'abcd' - invalid length: expected length 32 for "
         "simple format, found 4"},
        {"updated_at = 'yesterday'",
         "Invalid datetime for customer.updated_at: 'yesterday' - expected RFC3339 or SQLite datetime"},
    };
    for (const auto& k : cases) {
        // Repairs what the previous case damaged. Without it, the first broken column met while
        // reading would hide the one under test.
        exec("UPDATE customers SET status = 'active', metadata = NULL, default_billing_address_id = NULL, "
             "updated_at = created_at");
        exec("UPDATE customers SET " + k.assignment);
        EXPECT_EQ(error_text(repo().get(c.id)), prefix + k.message) << k.assignment;
        // One damaged row makes the whole list fail; it is not silently skipped.
        EXPECT_EQ(error_text(repo().list({})), prefix + k.message) << k.assignment;
    }
    // SQLite's own DEFAULT text reads, and an empty default id is none.
    exec("UPDATE customers SET status = 'active', updated_at = '2024-05-01 12:00:00', "
         "default_billing_address_id = '', metadata = NULL");
    auto back = repo().get(c.id);
    ASSERT_TRUE(back && *back) << error_text(back);
    // SQLite's form has a space in place of the "T" and no offset. It is read as UTC, so 12:00:00
    // stays 12:00:00 with "+00:00".
    EXPECT_EQ(velmora::core::format_rfc3339((*back)->updated_at), "2024-05-01T12:00:00+00:00");
    EXPECT_EQ((*back)->default_billing_address_id, std::nullopt);
    EXPECT_EQ((*back)->metadata, std::nullopt);
}

TEST(CustomerEnums, ParseTheWholeWordIgnoringAsciiCase) {
    using velmora::core::parse_address_type;
    EXPECT_EQ(parse_address_type("Billing"), AddressType::Billing);
    EXPECT_EQ(parse_address_type("SHIPPING"), AddressType::Shipping);
    // A beginning of a word is refused, and so is a word with a trailing space: case is the only
    // freedom allowed.
    EXPECT_EQ(parse_address_type("bill"), std::nullopt);
    EXPECT_EQ(parse_address_type("both "), std::nullopt);
    EXPECT_EQ(velmora::core::parse_customer_status("InActive"), CustomerStatus::Inactive);
    EXPECT_EQ(velmora::core::parse_customer_status("activ"), std::nullopt);
}

TEST_F(CustomersTest, JsonFunctionsAreAvailable) {
    EXPECT_TRUE(velmora::db::json_functions_available(raw_));
}

// ---- Addresses --------------------------------------------------------------------------------

class AddressesTest : public CustomersTest {
protected:
    void SetUp() override {
        // The base class has to be set up first, because making the customer needs its repository.
        CustomersTest::SetUp();
        customer_ = make("ann@example.com");
        // The old date works as a marker: an address operation that touches the customer's row
        // replaces it, and one that should not must leave it in place.
        exec("UPDATE customers SET updated_at = '2020-01-01T00:00:00+00:00'");
    }

    // Gives an input that passes the checks with the optional texts left unset. Tests change
    // single fields of it, so a failure comes from the field they changed.
    CreateCustomerAddress input(std::optional<AddressType> type = std::nullopt, bool is_default = false) {
        return {.customer_id = customer_.id,
                .address_type = type,
                .first_name = "Ann",
                .last_name = "Lee",
                .line1 = "1 Main St",
                .city = "Springfield",
                .postal_code = "12345",
                .country = "US",
                .is_default = is_default};
    }

    // Like make, it records a failure and returns a default value, so that a test can use the
    // result directly.
    CustomerAddress add(std::optional<AddressType> type = std::nullopt, bool is_default = false) {
        auto a = repo().add_address(input(type, is_default));
        EXPECT_TRUE(a) << error_text(a);
        return a ? *a : CustomerAddress{};
    }

    // "<shipping id or NULL>|<billing id or NULL>"
    std::string defaults() {
        // A default is recorded twice: in these two columns of the customer and in a flag on the
        // address. The tests read both, because the two can differ.
        return row_of(customer_.id, "ifnull(default_shipping_address_id, 'NULL') || '|' || "
                                    "ifnull(default_billing_address_id, 'NULL')");
    }
    // Gives "0" or "1" as text, so the flags of several addresses can be joined and compared at
    // once: "001" means that only the third is set.
    std::string flag(const CustomerAddress& a) {
        return value("SELECT is_default FROM customer_addresses WHERE id = '" + a.id.to_string() + "'");
    }
    std::string customer_updated_at() { return row_of(customer_.id, "updated_at"); }

    Customer customer_;
};

TEST_F(AddressesTest, AnAddressWithoutTypeIsBothAndANonDefaultOneChangesNothingElse) {
    CustomerAddress a = add();
    EXPECT_EQ(a.address_type, AddressType::Both);
    EXPECT_FALSE(a.is_default);
    EXPECT_EQ(value("SELECT address_type || '|' || ifnull(line2, 'NULL') || '|' || ifnull(company, 'NULL') FROM "
                    "customer_addresses"),
              "both|NULL|NULL");
    EXPECT_EQ(defaults(), "NULL|NULL");
    // The marker date is still there, so adding an address that is not a default did not write to
    // the customer.
    EXPECT_EQ(customer_updated_at(), "2020-01-01T00:00:00+00:00");
    EXPECT_EQ(a.created_at, a.updated_at);
}

TEST_F(AddressesTest, TextsAreStoredUntrimmedAndTheCompanyIsNeverChecked) {
    CreateCustomerAddress in = input(AddressType::Shipping);
    in.first_name = "  Ann ";
    // An empty company is accepted and stored, whereas an empty state would be refused.
    in.company = "";
    in.state = " IL";
    auto a = repo().add_address(in);
    ASSERT_TRUE(a) << error_text(a);
    EXPECT_EQ(a->first_name, "  Ann ");
    EXPECT_EQ(a->company, "");
    EXPECT_EQ(value("SELECT first_name || '|' || company || '|' || state FROM customer_addresses"), "  Ann || IL");
}

TEST_F(AddressesTest, TheInputRulesInTheirOrder) {
    struct Case {
        // A plain function pointer is enough, since the lambdas below capture nothing. Some of
        // them break two fields at once; the message then shows which of the two is checked first.
        void (*change)(CreateCustomerAddress&);
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](CreateCustomerAddress& a) {
             // The nil id is reported although the first name is wrong too, so the id comes first.
             a.customer_id = Uuid::nil();
             a.first_name = "";
         },
         "Invalid input: customer_address.customer_id - cannot be nil"},
        {[](CreateCustomerAddress& a) { a.first_name = " "; }, "Invalid input: customer_address.first_name - cannot be empty"},
        {[](CreateCustomerAddress& a) { a.last_name = std::string(101, 'x'); },
         "Invalid input: customer_address.last_name - cannot exceed 100 characters"},
        {[](CreateCustomerAddress& a) { a.line1 = std::string(256, 'x'); },
         "Invalid input: customer_address.line1 - cannot exceed 255 characters"},
        {[](CreateCustomerAddress& a) {
             // A missing city is reported before a postal code that is too short.
             a.city = "";
             a.postal_code = "1";
         },
         "Invalid input: customer_address.city - cannot be empty"},
        {[](CreateCustomerAddress& a) {
             // The postal code is checked before the country.
             a.postal_code = "1";
             a.country = "";
         },
         "Validation error: Postal code must be at least 3 characters"},
        {[](CreateCustomerAddress& a) { a.country = std::string(65, 'x'); },
         "Invalid input: customer_address.country - cannot exceed 64 characters"},
        {[](CreateCustomerAddress& a) {
             // The optional line2 is checked before the optional state. Leaving either out is
             // fine, but giving it blank is not.
             a.line2 = " ";
             a.state = "";
         },
         "Invalid input: customer_address.line2 - cannot be empty"},
        {[](CreateCustomerAddress& a) { a.state = ""; }, "Invalid input: customer_address.state - cannot be empty"},
        {[](CreateCustomerAddress& a) { a.phone = "abc"; }, "Validation error: Phone number contains invalid characters"},
    };
    // An update needs an existing address. It is added with valid input before the cases run and
    // must come through all of them unchanged.
    CustomerAddress stored = add();
    for (const auto& c : cases) {
        CreateCustomerAddress in = input();
        c.change(in);
        EXPECT_EQ(error_text(repo().add_address(in)), c.message);
        // The update gives the same messages as the creation. The nil customer id is reported as
        // such and not as an address of another customer, so the input is checked before
        // ownership.
        EXPECT_EQ(error_text(repo().update_address(stored.id, in)), c.message);
    }
    // Still one row with its old city: the additions stored nothing and the updates wrote nothing.
    EXPECT_EQ(value("SELECT COUNT(*) || '|' || max(city) FROM customer_addresses"), "1|Springfield");
}

TEST_F(AddressesTest, AnUnknownCustomerFailsTheForeignKeyAndNothingIsStored) {
    // The address is also asked to be a default, so the steps that go with a default are part of
    // what must not remain. The customer id is well formed, which leaves it to the database's
    // foreign key to refuse it.
    CreateCustomerAddress in = input(AddressType::Both, true);
    in.customer_id = unknown_id();
    EXPECT_EQ(error_text(repo().add_address(in)), "Validation error: FOREIGN KEY constraint failed");
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_addresses"), "0");
}

TEST_F(AddressesTest, ADefaultBothAddressTakesEveryFlagAndBothColumns) {
    CustomerAddress s = add(AddressType::Shipping, true);
    CustomerAddress b = add(AddressType::Billing, true);
    // Defaults for shipping and billing do not disturb each other: the second leaves the first
    // one's column alone.
    EXPECT_EQ(defaults(), s.id.to_string() + "|" + b.id.to_string());
    CustomerAddress both = add(AddressType::Both, true);
    EXPECT_TRUE(both.is_default);
    // Read in the order shipping, billing, both: the new default took the flag away from the two
    // earlier ones.
    EXPECT_EQ(flag(s) + flag(b) + flag(both), "001");
    EXPECT_EQ(defaults(), both.id.to_string() + "|" + both.id.to_string());
    EXPECT_NE(customer_updated_at(), "2020-01-01T00:00:00+00:00");
}

TEST_F(AddressesTest, ADefaultBillingAddressClearsTheFlagOfABothDefaultButNotItsShippingColumn) {
    CustomerAddress both = add(AddressType::Both, true);
    CustomerAddress bill = add(AddressType::Billing, true);
    // The flag and the columns now disagree. The older address has lost its flag, yet the shipping
    // column still names it, so the flag alone does not tell whether an address is a default.
    EXPECT_EQ(flag(both) + flag(bill), "01");
    EXPECT_EQ(defaults(), both.id.to_string() + "|" + bill.id.to_string());
}

TEST_F(AddressesTest, GetAddressesOfACustomerWithoutAnyOrOfNoCustomerIsEmpty) {
    // A customer without addresses and an id without a customer give the same empty list, not an
    // error.
    EXPECT_TRUE(repo().get_addresses(customer_.id)->empty());
    EXPECT_TRUE(repo().get_addresses(unknown_id())->empty());
    CustomerAddress a = add();
    auto all = repo().get_addresses(customer_.id);
    ASSERT_TRUE(all && all->size() == 1);
    EXPECT_EQ((*all)[0].id, a.id);
}

TEST_F(AddressesTest, UpdateAddressOverwritesTheTextsButNeverTheTypeOrTheFlag) {
    CustomerAddress a = add(AddressType::Shipping, true);
    // The input differs from the stored address in both type and flag. Neither is taken over and
    // none is reported as an error, so a caller has to use set_default_address to change the
    // default.
    CreateCustomerAddress in = input(AddressType::Billing, false);
    in.line1 = "2 Side St ";
    in.line2 = "Apt 4";
    auto u = repo().update_address(a.id, in);
    ASSERT_TRUE(u) << error_text(u);
    EXPECT_EQ(u->line1, "2 Side St ");
    EXPECT_EQ(u->line2, "Apt 4");
    EXPECT_EQ(u->address_type, AddressType::Shipping);
    EXPECT_TRUE(u->is_default);
    EXPECT_EQ(u->created_at, a.created_at);
    EXPECT_GE(u->updated_at, a.updated_at);
    EXPECT_EQ(defaults(), a.id.to_string() + "|NULL");

    // The other direction: asking for the default in an update does not set the flag either.
    CustomerAddress plain = add(AddressType::Billing);
    ASSERT_TRUE(repo().update_address(plain.id, input(AddressType::Billing, true)));
    EXPECT_EQ(flag(plain), "0");
}

TEST_F(AddressesTest, UpdateAddressOfAnotherCustomerOrOfNoAddressChangesNothing) {
    CustomerAddress a = add();
    Customer other = make("bo@example.com");
    CreateCustomerAddress in = input();
    in.customer_id = other.id;
    in.city = "Elsewhere";
    EXPECT_EQ(error_text(repo().update_address(a.id, in)), "Validation error: Address does not belong to customer");
    // An address that does not exist gives the same message as one of another customer. Here
    // set_default_address differs, since it answers "Record not found" for an unknown address.
    EXPECT_EQ(error_text(repo().update_address(unknown_id(), input())),
              "Validation error: Address does not belong to customer");
    EXPECT_EQ(value("SELECT city FROM customer_addresses"), "Springfield");
}

TEST_F(AddressesTest, DeleteAddressClearsTheDefaultColumnsThatNameIt) {
    // Unlike deleting a customer, deleting an unknown address is an error.
    EXPECT_EQ(error_text(repo().delete_address(unknown_id())), "Record not found");

    CustomerAddress ship = add(AddressType::Shipping, true);
    CustomerAddress bill = add(AddressType::Billing, true);
    ASSERT_TRUE(repo().delete_address(ship.id));
    EXPECT_EQ(defaults(), "NULL|" + bill.id.to_string());
    EXPECT_EQ(flag(bill), "1");  // no other address takes its place, nothing else changes

    // This address replaces the billing default in the column as well. After its deletion both
    // columns are NULL: the earlier billing address is not put back.
    CustomerAddress both = add(AddressType::Both, true);
    ASSERT_TRUE(repo().delete_address(both.id));
    EXPECT_EQ(defaults(), "NULL|NULL");

    // The default changes above have overwritten the marker date, so it is set again. Deleting an
    // address that is no default must then leave it alone.
    exec("UPDATE customers SET updated_at = '2020-01-01T00:00:00+00:00'");
    CustomerAddress plain = add(AddressType::Billing);
    ASSERT_TRUE(repo().delete_address(plain.id));
    EXPECT_EQ(customer_updated_at(), "2020-01-01T00:00:00+00:00");
    // Of the four addresses added, only the first billing one is left.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_addresses"), "1");
}

TEST_F(AddressesTest, DeleteAddressKeepsAColumnThatNamesAnotherAddress) {
    // A shipping default, then a both address made only the billing default: it carries the
    // flag, and its deletion must not take the shipping default away.
    CustomerAddress ship = add(AddressType::Shipping, true);
    CustomerAddress both = add(AddressType::Both);
    // Sets the address as default for billing only, although its type would allow both. The
    // shipping column keeps naming the first address.
    ASSERT_TRUE(repo().set_default_address(customer_.id, both.id, AddressType::Billing));
    EXPECT_EQ(defaults(), ship.id.to_string() + "|" + both.id.to_string());
    ASSERT_TRUE(repo().delete_address(both.id));
    // Only the column that held the deleted id is cleared. Going by the address type instead would
    // have cleared both.
    EXPECT_EQ(defaults(), ship.id.to_string() + "|NULL");
}

TEST_F(AddressesTest, DeleteAddressLeavesNoColumnNamingTheDeletedRow) {
    // A billing default clears the flag of the both default, whose id stays the shipping
    // default: deleting that address, no longer flagged, must still clear the column.
    CustomerAddress both = add(AddressType::Both, true);
    CustomerAddress bill = add(AddressType::Billing, true);
    // The case depends on this state, so the test stops here if the flag is still set.
    ASSERT_EQ(flag(both), "0");
    ASSERT_TRUE(repo().delete_address(both.id));
    EXPECT_EQ(defaults(), "NULL|" + bill.id.to_string());
}

TEST_F(AddressesTest, AStoredTypeThatIsNoWordFailsEveryReadAndTheDeletionOfADefault) {
    CustomerAddress a = add(AddressType::Shipping, true);
    exec("UPDATE customer_addresses SET address_type = 'Shipping'");
    // A stored address type is matched without regard to case, just as a customer's status is.
    EXPECT_EQ((*repo().get_addresses(customer_.id))[0].address_type, AddressType::Shipping);

    exec("UPDATE customer_addresses SET address_type = 'office'");
    const std::string message =
        "Invalid velmora_core::models::customer::AddressType for customer_address.address_type: 'office' - Matching "
        "variant not found";
    // The same message appears in two forms: reading puts the conversion text with the column
    // index before it, while the deletion gives the message alone.
    EXPECT_EQ(error_text(repo().get_addresses(customer_.id)),
              "Database error: Conversion error from type Text at index: 0, " + message);
    EXPECT_EQ(error_text(repo().delete_address(a.id)), "Database error: " + message);
    // The refused deletion changes nothing: the row is still there and the customer still names
    // it.
    EXPECT_EQ(value("SELECT COUNT(*) FROM customer_addresses"), "1");
    EXPECT_EQ(defaults(), a.id.to_string() + "|NULL");
}

TEST_F(AddressesTest, SetDefaultAddressOfAnotherTypeKeepsTheStoredType) {
    CustomerAddress ship = add(AddressType::Shipping);
    CustomerAddress bill = add(AddressType::Billing, true);
    // Makes a shipping address the billing default. The type asked for selects the column to write
    // and does not have to match the type of the address.
    ASSERT_TRUE(repo().set_default_address(customer_.id, ship.id, AddressType::Billing));
    EXPECT_EQ(value("SELECT address_type FROM customer_addresses WHERE id = '" + ship.id.to_string() + "'"),
              "shipping");
    // The flag moved from the billing address to the shipping one, in step with the billing
    // column.
    EXPECT_EQ(flag(ship) + flag(bill), "10");
    // The shipping column stays NULL although the address has the shipping type.
    EXPECT_EQ(defaults(), "NULL|" + ship.id.to_string());
}

TEST_F(AddressesTest, SetDefaultAddressAgainRewritesTheSameDefaultWithANewUpdatedAt) {
    CustomerAddress a = add(AddressType::Both, true);
    exec("UPDATE customers SET updated_at = '2020-01-01T00:00:00+00:00'");
    // Setting the same default again is no error. The flag and both columns come out unchanged,
    // but the customer counts as updated.
    ASSERT_TRUE(repo().set_default_address(customer_.id, a.id, AddressType::Both));
    EXPECT_EQ(flag(a), "1");
    EXPECT_EQ(defaults(), a.id.to_string() + "|" + a.id.to_string());
    EXPECT_NE(customer_updated_at(), "2020-01-01T00:00:00+00:00");
}

TEST_F(AddressesTest, SetDefaultAddressRefusesAnotherCustomersAddressAndAnUnknownOne) {
    CustomerAddress a = add(AddressType::Shipping);
    Customer other = make("bo@example.com");
    // The two refusals have different messages: an address that exists but belongs to someone
    // else, and one that does not exist at all.
    EXPECT_EQ(error_text(repo().set_default_address(other.id, a.id, AddressType::Shipping)),
              "Validation error: Address does not belong to customer");
    EXPECT_EQ(error_text(repo().set_default_address(customer_.id, unknown_id(), AddressType::Shipping)),
              "Record not found");
    // Neither the owner's address nor the other customer's column was touched by the refused
    // calls.
    EXPECT_EQ(flag(a), "0");
    EXPECT_EQ(row_of(other.id, "ifnull(default_shipping_address_id, 'NULL')"), "NULL");
}

// ---- Batches ----------------------------------------------------------------------------------

TEST_F(CustomersTest, EveryBatchRefusesMoreThan1000ItemsBeforeAnyWork) {
    const std::string message = "Validation error: Batch size 1001 exceeds maximum of 1000";
    // The items share one e-mail, and the ids below are unknown. Had any item been processed,
    // there would be a stored row, a conflict or a not-found error in place of the size message.
    std::vector<CreateCustomer> creates(1001, CreateCustomer{.email = "a@b.co", .first_name = "A", .last_name = "B"});
    std::vector<std::pair<Uuid, UpdateCustomer>> updates(1001, {unknown_id(), UpdateCustomer{}});
    std::vector<Uuid> ids(1001, unknown_id());
    EXPECT_EQ(error_text(repo().create_batch(creates)), message);
    EXPECT_EQ(error_text(repo().create_batch_atomic(creates)), message);
    EXPECT_EQ(error_text(repo().update_batch(updates)), message);
    EXPECT_EQ(error_text(repo().update_batch_atomic(updates)), message);
    EXPECT_EQ(error_text(repo().delete_batch(ids)), message);
    EXPECT_EQ(error_text(repo().delete_batch_atomic(ids)), message);
    EXPECT_EQ(error_text(repo().get_by_ids(ids)), message);
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers"), "0");
}

TEST_F(CustomersTest, ABatchOfExactly1000ItemsIsProcessed) {
    std::vector<CreateCustomer> creates;
    for (int i = 0; i < 1000; ++i) {
        // The number in the e-mail keeps the items apart, because a repeated one would undo the
        // whole atomic batch.
        creates.push_back({.email = "c" + std::to_string(i) + "@example.com", .first_name = "F", .last_name = "L"});
    }
    auto made = repo().create_batch_atomic(creates);
    ASSERT_TRUE(made) << error_text(made);
    std::vector<Uuid> ids;
    for (const auto& c : *made) ids.push_back(c.id);
    // The limit of 1000 is inclusive for reading by ids as well as for creating.
    EXPECT_EQ(repo().get_by_ids(ids)->size(), 1000u);
}

TEST_F(CustomersTest, EmptyBatchesAnswerWithoutAConnection) {
    // The only connection of this pool is held, and a checkout gives up at once.
    auto config = velmora::testing::test_config(dir_.file("empty.db"), 1);
    // A short timeout, so that the call expected to fail does not hold up the test.
    config.settings.checkout_timeout = std::chrono::milliseconds(20);
    auto pool = velmora::testing::open_or_fail(config);
    ASSERT_TRUE(pool.valid());
    auto held = velmora::db::get_connection(pool);
    ASSERT_TRUE(held);
    // This local repository hides the fixture's function of the same name, so the calls below go
    // to the exhausted pool.
    CustomerRepository repo(pool);
    // Shows first that a call needing a connection does fail here. Without this, the successes
    // below would prove nothing.
    ASSERT_EQ(error_text(repo.get(unknown_id())), "Database error: timed out waiting for connection");

    auto r = repo.create_batch({});
    ASSERT_TRUE(r);
    // The numbers are unsigned, so their sum is 0 only when all three are 0.
    EXPECT_EQ(r->total + r->success_count + r->failure_count, 0u);
    EXPECT_TRUE(repo.create_batch_atomic({})->empty());
    EXPECT_TRUE(repo.update_batch({})->successes.empty());
    EXPECT_TRUE(repo.update_batch_atomic({})->empty());
    EXPECT_TRUE(repo.delete_batch({})->successes.empty());
    // The atomic deletion returns no list, so success is all there is to check.
    EXPECT_TRUE(repo.delete_batch_atomic({}));
    EXPECT_TRUE(repo.get_by_ids({})->empty());
}

TEST_F(CustomersTest, CreateBatchReportsEachFailureAndKeepsTheOtherItems) {
    // Item 1 has a malformed e-mail, and item 3 repeats the e-mail of item 0. The conflict of item
    // 3 arises only because item 0 was already stored, so the order of the items matters.
    auto r = repo().create_batch({
        {.email = "a@example.com", .first_name = "A", .last_name = "L"},
        {.email = "not-an-email", .first_name = "B", .last_name = "L"},
        {.email = "c@example.com", .first_name = "C", .last_name = "L"},
        {.email = "a@example.com", .first_name = "D", .last_name = "L"},
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->total, 4u);
    EXPECT_EQ(r->success_count, 2u);
    EXPECT_EQ(r->failure_count, 2u);
    EXPECT_EQ(emails(r->successes), (std::vector<std::string>{"a@example.com", "c@example.com"}));
    ASSERT_EQ(r->failures.size(), 2u);
    // The index is the position in the input, counted from 0, and not the position among the
    // failures.
    EXPECT_EQ(r->failures[0].index, 1u);
    // A failed creation has no customer id to report; a failed update carries the id it was given.
    EXPECT_EQ(r->failures[0].id, std::nullopt);
    EXPECT_EQ(r->failures[0].code, BatchErrorCode::Validation);
    EXPECT_EQ(r->failures[0].message, "Validation error: Email must contain exactly one @ symbol");
    EXPECT_EQ(r->failures[1].index, 3u);
    EXPECT_EQ(r->failures[1].code, BatchErrorCode::Conflict);
    EXPECT_EQ(r->failures[1].message, "Email already exists: a@example.com");
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers"), "2");
}

TEST_F(CustomersTest, CreateBatchAtomicStoresAllOrNothingAndChecksNoField) {
    // Both items are well formed and the second collides with the first. The first one had already
    // gone in, so the empty table shows that it was rolled back.
    EXPECT_EQ(error_text(repo().create_batch_atomic({
                  {.email = "a@example.com", .first_name = "A", .last_name = "L"},
                  {.email = "a@example.com", .first_name = "B", .last_name = "L"},
              })),
              "Email already exists: a@example.com");
    EXPECT_EQ(value("SELECT COUNT(*) FROM customers"), "0");

    // The plain batch refuses such an e-mail, but the atomic one stores it along with an empty
    // name and a phone of one letter. Callers of the atomic form have to check the fields
    // themselves.
    auto made = repo().create_batch_atomic({
        {.email = "not-an-email", .first_name = "", .last_name = "L", .phone = "x"},
        {.email = "b@example.com", .first_name = "B", .last_name = "L", .tags = std::vector<std::string>{"t"}},
    });
    ASSERT_TRUE(made) << error_text(made);
    ASSERT_EQ(made->size(), 2u);
    EXPECT_EQ((*made)[0].email, "not-an-email");
    EXPECT_EQ((*made)[0].status, CustomerStatus::Active);
    EXPECT_FALSE((*made)[0].email_verified);
    EXPECT_EQ((*made)[0].created_at, (*made)[0].updated_at);
    // The fields are joined with colons and the rows with a blank. In "not-an-email::[]:1" the two
    // colons in a row enclose the empty first name. Sorting by e-mail in the inner query gives the
    // rows a known order.
    EXPECT_EQ(value("SELECT group_concat(email || ':' || first_name || ':' || tags || ':' || version, ' ') FROM "
                    "(SELECT * FROM customers ORDER BY email)"),
              "b@example.com:B:[\"t\"]:1 not-an-email::[]:1");

    // A deleted customer blocks its e-mail in the atomic batch too, as it does in an update.
    Customer deleted = make("gone@example.com");
    ASSERT_TRUE(repo().delete_customer(deleted.id));
    EXPECT_EQ(error_text(repo().create_batch_atomic({{.email = "gone@example.com", .first_name = "G", .last_name = "L"}})),
              "Email already exists: gone@example.com");
}

TEST_F(CustomersTest, UpdateBatchReportsAnUnknownIdAndUpdatesTheOthers) {
    Customer a = make("a@example.com");
    Customer b = make("b@example.com");
    // The unknown id stands in the middle, so the third item shows that the batch goes on after a
    // failure.
    auto r = repo().update_batch({{a.id, {.first_name = "A2"}}, {unknown_id(), {}}, {b.id, {.last_name = "B2"}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->success_count, 2u);
    ASSERT_EQ(r->failures.size(), 1u);
    EXPECT_EQ(r->failures[0].index, 1u);
    EXPECT_EQ(r->failures[0].id, std::string(kUnknownId));
    EXPECT_EQ(r->failures[0].code, BatchErrorCode::NotFound);
    EXPECT_EQ(r->failures[0].message, std::string("Customer not found: ") + kUnknownId);
    // Name and version are joined without a separator: "A22" is the name "A2" followed by version
    // 2.
    EXPECT_EQ(row_of(a.id, "first_name || version"), "A22");
    EXPECT_EQ(row_of(b.id, "last_name || version"), "B22");
}

TEST_F(CustomersTest, UpdateBatchAtomicRollsEverythingBackOnTheFirstFailure) {
    Customer a = make("a@example.com");
    Customer b = make("b@example.com");
    // The failing item comes last, after two good updates that then have to be undone. Its e-mail
    // is bad as well, but the unknown id is what gets reported, as in a single update.
    EXPECT_EQ(error_text(repo().update_batch_atomic(
                  {{a.id, {.first_name = "A2"}}, {b.id, {.first_name = "B2"}}, {unknown_id(), {.email = "bad"}}})),
              std::string("Customer not found: ") + kUnknownId);
    // "Ann1" is the old name with version 1, so the version was rolled back along with the name.
    EXPECT_EQ(row_of(a.id, "first_name || version"), "Ann1");
    EXPECT_EQ(row_of(b.id, "first_name || version"), "Ann1");

    Customer gone = make("gone@example.com");
    ASSERT_TRUE(repo().delete_customer(gone.id));
    // The second item asks for an e-mail that a deleted customer still holds. This failure too
    // undoes the item before it.
    EXPECT_EQ(error_text(repo().update_batch_atomic({{a.id, {.first_name = "A2"}}, {b.id, {.email = "gone@example.com"}}})),
              "Email already exists: gone@example.com");
    EXPECT_EQ(row_of(a.id, "first_name"), "Ann");

    // Sending a customer its own e-mail is no conflict, and an empty update still advances the
    // version, just as outside a batch.
    auto ok = repo().update_batch_atomic({{a.id, {.email = "a@example.com"}}, {b.id, {}}});
    ASSERT_TRUE(ok) << error_text(ok);
    EXPECT_EQ(emails(*ok), (std::vector<std::string>{"a@example.com", "b@example.com"}));
    EXPECT_EQ(row_of(b.id, "version"), "2");
    // The record returned must carry the timestamp that was stored, not one taken separately for
    // the answer.
    EXPECT_EQ((*ok)[1].updated_at, *velmora::db::parse_timestamp_text(row_of(b.id, "updated_at")));
}

TEST_F(CustomersTest, DeleteBatchesSucceedForUnknownIdsAndKeepTheVersion) {
    Customer a = make("a@example.com");
    Customer b = make("b@example.com");
    auto r = repo().delete_batch({a.id, unknown_id()});
    ASSERT_TRUE(r);
    // The unknown id is listed among the successes, so this list does not tell which customers
    // existed.
    EXPECT_EQ(r->successes, (std::vector<Uuid>{a.id, unknown_id()}));
    EXPECT_TRUE(r->failures.empty());
    // The first customer is already deleted and is deleted again here; together with the unknown
    // id this must not make the atomic batch fail.
    ASSERT_TRUE(repo().delete_batch_atomic({b.id, unknown_id(), a.id}));
    // Each part is the status followed by the version: both customers are deleted and still at
    // version 1, also the one deleted twice.
    EXPECT_EQ(value("SELECT group_concat(status || version, ' ') FROM customers"), "deleted1 deleted1");
}

TEST_F(CustomersTest, GetByIdsGivesEachStoredCustomerOnceDeletedOnesIncluded) {
    Customer a = make("a@example.com");
    Customer b = make("b@example.com");
    ASSERT_TRUE(repo().delete_customer(b.id));
    // One id is given twice and one is unknown. The repeated one appears once in the answer, and
    // the unknown one is left out without an error.
    auto got = repo().get_by_ids({a.id, unknown_id(), a.id, b.id});
    ASSERT_TRUE(got) << error_text(got);
    std::vector<std::string> seen = emails(*got);
    // Sorted before comparing, so the test does not depend on the order in which the customers are
    // returned.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a@example.com", "b@example.com"}));
}

}  // namespace
