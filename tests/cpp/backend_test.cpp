// Tests of the storage backend: its name and capabilities, and that every
// accessor hands out a new repository over the same pool, which keeps the
// database open for as long as any repository lives.
#include "db/backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/repos/all.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using velmora::db::BackendCapability;
using velmora::db::CommerceBackend;
using velmora::db::IdempotencyRecord;
using velmora::db::SqliteBackend;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;

// Builds a record under one fixed tenant, so only the key tells two records apart. The creation
// time is fixed at 1,700,000,000 seconds, well after the time 0 that the lookups pass as their
// last argument.
IdempotencyRecord record(const std::string& key) {
    IdempotencyRecord r;
    r.tenant = "tenant";
    r.idempotency_key = key;
    r.request_fingerprint = "fp";
    r.response_status = 201;
    r.response_body = {'o', 'k'};
    r.created_at = *velmora::core::Timestamp::from_unix(1'700'000'000);
    return r;
}

class Backend : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is set before the pool opens, so that a file made for ":memory:" in the
        // temporary directory lands in this test's own one.
        env_.emplace("TMPDIR", dir_.path());
        auto pool = velmora::testing::open_or_fail(velmora::testing::test_config(":memory:", 4));
        ASSERT_TRUE(pool.valid());
        // The path is read here because the pool is moved into the backend on the next line.
        path_ = pool.file_path();
        backend_ = std::make_shared<SqliteBackend>(std::move(pool));
    }

    // Members are destroyed in reverse order: the backend goes first and the directory last, so
    // the directory is still there while the pool closes.
    TempDir dir_;
    std::optional<ScopedEnv> env_;
    std::string path_;
    std::shared_ptr<SqliteBackend> backend_;
};

TEST_F(Backend, IsSqliteAndServesEveryOptionalDomain) {
    const CommerceBackend& b = *backend_;
    EXPECT_EQ(b.backend_name(), "sqlite");
    // The loop relies on the capabilities being numbered from 0 without gaps. The streamed number
    // tells which one failed.
    for (int v = 0; v < velmora::db::kBackendCapabilityCount; ++v) {
        const auto cap = static_cast<BackendCapability>(v);
        EXPECT_TRUE(b.supports(cap)) << v;
        EXPECT_TRUE(b.require(cap)) << v;
    }
}

TEST_F(Backend, EachCallGivesANewRepositoryOverTheSamePool) {
    auto a = backend_->http_idempotency();
    auto b = backend_->http_idempotency();
    ASSERT_TRUE(a && b);
    // Both repositories are alive here, so different addresses do mean different objects.
    EXPECT_NE(a.get(), b.get());
    // The record is stored through one repository and looked up through the other, which can
    // succeed only if both reach the same database.
    ASSERT_TRUE(a->store(record("k1")));
    auto found = b->lookup("tenant", "k1", *velmora::core::Timestamp::from_unix(0));
    // Two levels are checked: the result says that the lookup ran, and the optional inside it says
    // that a record was found.
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(found->has_value());
}

TEST_F(Backend, BothTradeSlotsReachTheTradeTables) {
    // Both accessors return the same repository type, so one loop can check the two slots.
    std::unique_ptr<velmora::db::A2aRepository> repos[] = {backend_->a2a_quotes(), backend_->a2a_purchases()};
    EXPECT_NE(repos[0].get(), repos[1].get());
    for (const auto& repo : repos) {
        ASSERT_TRUE(repo);
        EXPECT_EQ(repo->pool().file_path(), path_);
        auto c = velmora::db::get_connection(repo->pool());
        ASSERT_TRUE(c);
        // Counting rows in both tables fails if either one is missing, even when both are empty.
        EXPECT_TRUE(c->get().exec("SELECT COUNT(*) FROM a2a_quotes; SELECT COUNT(*) FROM a2a_purchases;"));
    }
}

// Accessors take no connection: they work while every connection is out.
TEST_F(Backend, AccessorsNeverTouchTheDatabase) {
    std::vector<velmora::db::PooledConnection> held;
    // Four is the pool size given in SetUp. The two numbers must change together, or a connection
    // stays free and the test proves nothing.
    for (int i = 0; i < 4; ++i) {
        auto c = velmora::db::get_connection(backend_->pool());
        ASSERT_TRUE(c);
        // Without this move the connection would go back to the pool at the end of the turn.
        held.push_back(std::move(*c));
    }
    const CommerceBackend& b = *backend_;
    // The lambda is generic because the accessors return pointers to different repository types.
    auto made = [](const auto& repo) { return repo != nullptr; };
    const bool results[] = {
        made(b.orders()),
        made(b.inventory()),
        made(b.customers()),
        made(b.products()),
        made(b.custom_objects()),
        made(b.returns()),
        made(b.bom()),
        made(b.work_orders()),
        made(b.shipments()),
        made(b.payments()),
        made(b.warranties()),
        made(b.purchase_orders()),
        made(b.invoices()),
        made(b.carts()),
        made(b.analytics()),
        made(b.currency()),
        made(b.tax()),
        made(b.promotions()),
        made(b.subscriptions()),
        made(b.quality()),
        made(b.lots()),
        made(b.serials()),
        made(b.warehouse()),
        made(b.receiving()),
        made(b.fulfillment()),
        made(b.accounts_payable()),
        made(b.cost_accounting()),
        made(b.credit()),
        made(b.backorders()),
        made(b.accounts_receivable()),
        made(b.general_ledger()),
        made(b.x402_payment_intents()),
        made(b.x402_credits()),
        made(b.a2a_quotes()),
        made(b.a2a_purchases()),
        made(b.agent_cards()),
        made(b.agent_identities()),
        made(b.agent_reputation()),
        made(b.agent_validation()),
        made(b.gift_cards()),
        made(b.store_credits()),
        made(b.segments()),
        made(b.shipping_zones()),
        made(b.zone_shipping_methods()),
        made(b.reviews()),
        made(b.wishlists()),
        made(b.loyalty()),
        made(b.rewards()),
        made(b.fraud()),
        made(b.search_configs()),
        made(b.channels()),
        made(b.companies()),
        made(b.transfer_orders()),
        made(b.units_of_measure()),
        made(b.production_batches()),
        made(b.supplier_skus()),
        made(b.vendor_returns()),
        made(b.vendor_credits()),
        made(b.payment_obligations()),
        made(b.price_levels()),
        made(b.prepayments()),
        made(b.price_schedules()),
        made(b.activity_logs()),
        made(b.integration_mappings()),
        made(b.inbound_shipments()),
        made(b.purgatory()),
        made(b.print_stations()),
        made(b.edi_documents()),
        made(b.integration_field_mappings()),
        made(b.topology_snapshots()),
        made(b.stock_snapshots()),
        made(b.fixed_assets()),
        made(b.revenue_recognition()),
        made(b.http_idempotency())};
    // The list has 74 entries, so a single null repository lowers the count and fails. An accessor
    // added to the list needs this number raised too.
    EXPECT_EQ(std::count(std::begin(results), std::end(results), true), 74);
}

TEST_F(Backend, RepositoryOutlivingTheBackendKeepsThePoolOpen) {
    // Counted while the pool is alive, so the number includes the pool's own thread; the end of
    // the test expects one less.
    const int threads_with_pool = velmora::testing::thread_count();
    auto repo = backend_->http_idempotency();
    // Drops the fixture's reference to the backend, so from here on the repository has to hold the
    // pool by itself.
    backend_.reset();
    ASSERT_TRUE(repo->store(record("k2")));
    auto found = repo->lookup("tenant", "k2", *velmora::core::Timestamp::from_unix(0));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->has_value());
    EXPECT_TRUE(velmora::testing::file_exists(path_));

    // The repository was the last holder of the pool. The thread count is awaited before the files
    // are checked, and SQLite's "-wal" and "-shm" companions must be gone along with the database.
    repo.reset();
    EXPECT_EQ(velmora::testing::thread_count_settled(threads_with_pool - 1), threads_with_pool - 1);
    EXPECT_FALSE(velmora::testing::file_exists(path_));
    EXPECT_FALSE(velmora::testing::file_exists(path_ + "-wal"));
    EXPECT_FALSE(velmora::testing::file_exists(path_ + "-shm"));
}

}  // namespace
