// Tests of the HTTP idempotency store against a real database file: what is
// stored comes back whole, the two expiry rules and their boundaries, first
// store wins per tenant and key, and unreadable stored rows.
#include "db/repos/platform/http_idempotency.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::core::Timestamp;
using velmora::db::HttpIdempotencyRepository;
using velmora::db::IdempotencyRecord;
using velmora::db::SqlResult;
using velmora::db::Statement;
using velmora::testing::TempDir;

// Callers must pass a second and nanoseconds that from_unix accepts, because its result is
// dereferenced without a check.
Timestamp at(std::int64_t seconds, std::uint32_t nanos = 0) { return *Timestamp::from_unix(seconds, nanos); }

IdempotencyRecord record(std::string tenant, std::string key, Timestamp created) {
    IdempotencyRecord r;
    r.tenant = std::move(tenant);
    r.idempotency_key = std::move(key);
    r.request_fingerprint = "sha256:abc";
    r.response_status = 201;
    r.content_type = "application/json";
    // The last two bytes are a NUL and 0xff, which is not valid UTF-8, so a body handled as C text
    // anywhere on the way would not compare equal after the round trip.
    r.response_body = {'{', '"', 'i', 'd', '"', ':', '1', '}', 0x00, 0xff};
    r.created_at = created;
    return r;
}

// GoogleTest builds a new fixture for each test, so every test has its own database file. That is
// why the queries below can read the table without a WHERE clause.
class HttpIdempotency : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = velmora::testing::open_or_fail(velmora::testing::test_config(dir_.file("idem.db"), 2));
        ASSERT_TRUE(pool_.valid());
    }

    HttpIdempotencyRepository repo() const { return HttpIdempotencyRepository(pool_); }

    // A failed ASSERT returns from this helper only; the calling test carries on.
    void exec(const std::string& sql) {
        auto c = velmora::db::get_connection(pool_);
        ASSERT_TRUE(c);
        auto r = c->get().exec(sql);
        ASSERT_TRUE(r) << r.error().text();
    }

    // Gives the first column as text, so integers are compared as strings. It uses EXPECT because
    // ASSERT needs a void function; a failed query is recorded and yields an empty string.
    std::string query_text(const std::string& sql) {
        auto c = velmora::db::get_connection(pool_);
        auto v = c->get().query_row(sql, {}, [](const Statement& st) -> SqlResult<std::string> {
            return std::string(st.column_text(0));
        });
        EXPECT_TRUE(v) << v.error().text();
        return v ? *v : std::string();
    }

    // Must stay declared before pool_: members are destroyed in reverse order, so the pool goes
    // before the directory holding its file.
    TempDir dir_;
    velmora::db::ConnectionPool pool_;
};

TEST_F(HttpIdempotency, StoredRecordComesBackWithMillisecondTime) {
    const IdempotencyRecord stored = record("acme", "key-1", at(1'700'000'000, 123'456'789));
    auto ok = repo().store(stored);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_TRUE(*ok);
    // 1'700'000'000 s and 123'456'789 ns become 1'700'000'000'123 ms; the remaining 456'789 ns are
    // lost, so the expected record below differs from the stored one in created_at alone.
    EXPECT_EQ(query_text("SELECT created_at FROM http_idempotency_keys"), "1700000000123");

    auto found = repo().lookup("acme", "key-1", at(1'600'000'000));
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_TRUE(found->has_value());
    IdempotencyRecord expected = stored;
    expected.created_at = at(1'700'000'000, 123'000'000);
    EXPECT_EQ(**found, expected);
}

TEST_F(HttpIdempotency, TimesBefore1970AreNegativeMilliseconds) {
    // Nanoseconds count forward from the second, so this is -2 s + 0.5 s = -1500 ms. Reading it
    // back has to round the seconds down to -2; plain integer division would give -1 with a
    // remainder of -500.
    ASSERT_TRUE(repo().store(record("acme", "old", at(-2, 500'000'000))));
    EXPECT_EQ(query_text("SELECT created_at FROM http_idempotency_keys"), "-1500");
    auto found = repo().lookup("acme", "old", at(-10));
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->created_at, at(-2, 500'000'000));
}

TEST_F(HttpIdempotency, AbsentContentTypeAndEmptyBodyRoundTrip) {
    IdempotencyRecord r = record("acme", "empty", at(1'000));
    r.content_type.reset();
    r.response_body.clear();
    ASSERT_TRUE(repo().store(r));
    // typeof tells NULL from an empty value. An empty vector may have a null data pointer, which
    // sqlite3_bind_blob would bind as NULL instead of a zero-length blob.
    EXPECT_EQ(query_text("SELECT typeof(content_type) || ' ' || typeof(response_body) || ' ' || "
                         "length(response_body) FROM http_idempotency_keys"),
              "null blob 0");
    auto found = repo().lookup("acme", "empty", at(0));
    ASSERT_TRUE(found && found->has_value());
    EXPECT_FALSE((*found)->content_type.has_value());
    EXPECT_TRUE((*found)->response_body.empty());
}

TEST_F(HttpIdempotency, LookupExpiresAtAndBeforeTheCutoff) {
    // Whole milliseconds, so storage loses nothing and the boundary is exact: the row is at
    // 5'000'007 ms, live for a cutoff of 5'000'006 and expired for 5'000'007.
    const Timestamp created = at(5'000, 7'000'000);
    ASSERT_TRUE(repo().store(record("acme", "k", created)));
    auto before = repo().lookup("acme", "k", created - std::chrono::milliseconds(1));
    ASSERT_TRUE(before && before->has_value());

    auto at_cutoff = repo().lookup("acme", "k", created);
    ASSERT_TRUE(at_cutoff);
    EXPECT_FALSE(at_cutoff->has_value());
    // The expired row was removed, not just hidden.
    EXPECT_EQ(query_text("SELECT COUNT(*) FROM http_idempotency_keys"), "0");
    auto later = repo().lookup("acme", "k", at(0));
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->has_value());
}

TEST_F(HttpIdempotency, PurgeRemovesOnlyRowsStrictlyBefore) {
    const Timestamp t = at(9'000);
    ASSERT_TRUE(repo().store(record("acme", "a", t)));
    ASSERT_TRUE(repo().store(record("other", "b", t)));
    ASSERT_TRUE(repo().store(record("acme", "c", t + std::chrono::seconds(1))));

    // Unlike lookup, purge keeps a row created exactly at the cutoff. Rows a and b are at
    // 9'000'000 ms, so this call removes nothing, and a cutoff of 9'000'001 removes both but not c
    // at 9'001'000.
    auto none = repo().purge_before(t);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    auto two = repo().purge_before(t + std::chrono::milliseconds(1));
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, 2u);  // every tenant
    EXPECT_EQ(query_text("SELECT idempotency_key FROM http_idempotency_keys"), "c");
}

TEST_F(HttpIdempotency, FirstStoreWinsPerTenantAndKey) {
    ASSERT_TRUE(repo().store(record("acme", "k", at(100))));
    IdempotencyRecord second = record("acme", "k", at(200));
    second.response_status = 500;
    second.response_body = {'x'};
    // A duplicate is a successful result holding false, not an error, and the first row stays
    // unchanged.
    auto again = repo().store(second);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);

    second.tenant = "globex";
    auto other_tenant = repo().store(second);
    ASSERT_TRUE(other_tenant);
    EXPECT_TRUE(*other_tenant);

    auto acme = repo().lookup("acme", "k", at(0));
    ASSERT_TRUE(acme && acme->has_value());
    EXPECT_EQ((*acme)->response_status, 201);
    auto globex = repo().lookup("globex", "k", at(0));
    ASSERT_TRUE(globex && globex->has_value());
    EXPECT_EQ((*globex)->response_status, 500);
}

TEST_F(HttpIdempotency, ConcurrentStoresOfOneKeyHaveOneWinner) {
    std::atomic<int> stored{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Four threads share a pool of two connections, so some may wait for a checkout. Losing
        // the race must still count as success with false. i is captured by value because the loop
        // changes it.
        threads.emplace_back([&, i] {
            auto r = repo().store(record("acme", "race", at(100 + i)));
            if (!r) ++failed;
            else if (*r) ++stored;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(stored.load(), 1);
}

struct BadRowCase {
    const char* label;
    // An SQL fragment with four values in table order: status, content type, body and created_at.
    const char* values;  // response_status, created_at
    std::string message;
};

class HttpIdempotencyBadRow : public HttpIdempotency, public ::testing::WithParamInterface<BadRowCase> {};

TEST_P(HttpIdempotencyBadRow, IsADatabaseError) {
    // Raw SQL puts the row in the table without going through store. With no column list, the
    // values must follow the table's column order.
    exec(std::string("INSERT INTO http_idempotency_keys VALUES ('t', 'k', 'fp', ") + GetParam().values + ")");
    // The cutoff lies over 3,000 years before 1970, so a row created at 0 is not expired and
    // lookup has to decode it.
    auto found = repo().lookup("t", "k", at(-100'000'000'000));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), velmora::core::CommerceError::Kind::DatabaseError);
    EXPECT_EQ(found.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpIdempotencyBadRow,
    ::testing::Values(
        BadRowCase{"StatusAboveRange", "70000, NULL, X'', 0", "Database error: Integer 70000 out of range at index 1"},
        BadRowCase{"NegativeStatus", "-1, NULL, X'', 0", "Database error: Integer -1 out of range at index 1"},
        BadRowCase{"CreatedAtOutOfRange", "200, NULL, X'', 9000000000000000000",
                   "Database error: http_idempotency_keys.created_at out of range: 9000000000000000000"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
