// Concurrency of writes on one file database: several threads of this process and a second
// process create orders and adjust the same SKU at once. Every operation must succeed (none may
// give up on a busy database), and afterwards on-hand, allocated and available must agree with
// the transaction history and with the operations done, exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process_support.hpp"
#include "core/models/catalog/customer.hpp"
#include "core/models/inventory/inventory.hpp"
#include "core/models/sales/order.hpp"
#include "db/pool.hpp"
#include "db/repos/catalog/customers.hpp"
#include "db/repos/inventory/inventory.hpp"
#include "db/repos/sales/orders.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::core::AdjustInventory;
using velmora::core::CreateOrder;
using velmora::core::CreateOrderItem;
using velmora::core::Uuid;
using velmora::db::ConnectionPool;
using velmora::db::InventoryRepository;
using velmora::db::OrderRepository;
using velmora::primitives::Decimal;
using velmora::testing::Child;
using velmora::testing::query_rows;
using velmora::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kChildEnv = "VELMORA_CONCURRENT_WRITER_DB";
constexpr const char* kSku = "HOT-1";
constexpr int kThreads = 4;
constexpr int kOpsPerThread = 40;
constexpr int kChildOps = 80;

Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// What one worker did, in exact quantities.
struct Tally {
    int orders = 0;
    int adjustments = 0;
    Decimal ordered;   // units reserved by its orders
    Decimal adjusted;  // the signed sum of its adjustments
    std::vector<std::string> failures;
};

// The work of one worker, the same in both processes: orders of one line of the hot SKU and
// adjustments of it up and down, interleaved. Stock starts high enough that no operation can
// meet a shortage, so any failure is a failure of the concurrency.
Tally work(const ConnectionPool& pool, const Uuid& customer, int ops, int seed) {
    Tally t;
    OrderRepository orders(pool);
    InventoryRepository inventory(pool);
    for (int i = 0; i < ops; ++i) {
        const int n = seed * 1000 + i;
        if (i % 2 == 0) {
            const std::int32_t quantity = 1 + n % 3;
            CreateOrder input{.customer_id = customer, .items = {}};
            input.items.push_back(CreateOrderItem{.product_id = Uuid::new_v4(),
                                                  .variant_id = std::nullopt,
                                                  .sku = kSku,
                                                  .name = "Hot widget",
                                                  .quantity = quantity,
                                                  .unit_price = dec("2.50"),
                                                  .discount = std::nullopt,
                                                  .tax_amount = std::nullopt});
            auto order = orders.create(input);
            if (!order) {
                t.failures.push_back("create: " + order.error().message());
                continue;
            }
            ++t.orders;
            t.ordered = *t.ordered.checked_add(Decimal::from_int64(quantity));
        } else {
            const Decimal quantity = (n % 4 == 1) ? dec("-1.5") : *Decimal::from_scaled(1 + n % 7, 0);
            auto tx = inventory.adjust(AdjustInventory{.sku = kSku, .quantity = quantity, .reason = "recount"});
            if (!tx) {
                t.failures.push_back("adjust: " + tx.error().message());
                continue;
            }
            ++t.adjustments;
            t.adjusted = *t.adjusted.checked_add(quantity);
        }
    }
    return t;
}

Uuid the_customer(const ConnectionPool& pool) {
    auto conn = velmora::db::get_connection(pool);
    auto rows = query_rows(**conn, "SELECT id FROM customers LIMIT 1");
    return *Uuid::parse(rows.at(0).at(0));
}

// The second process: waits for the parent's start signal (a file), works, then reports
// "<orders> <adjustments> <ordered> <adjusted>" and each failure on a line of its own.
int run_second_process(const std::string& path, int report_fd) {
    auto pool = velmora::db::open_database(velmora::testing::test_config(path, 2));
    if (!pool) {
        velmora::testing::report_line(report_fd, "failed open: " + pool.error().message());
        return 2;
    }
    const Uuid customer = the_customer(*pool);
    velmora::testing::report_line(report_fd, "ready");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!velmora::testing::file_exists(path + ".go") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const Tally t = work(*pool, customer, kChildOps, 99);
    velmora::testing::report_line(report_fd, std::to_string(t.orders) + " " + std::to_string(t.adjustments) + " " +
                                                 t.ordered.to_string() + " " + t.adjusted.to_string());
    for (const auto& f : t.failures) velmora::testing::report_line(report_fd, "failed " + f);
    return 0;
}

const auto* const kSecondProcessRole =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::ChildRole(kChildEnv, &run_second_process));

TEST(Concurrency, ThreadsAndASecondProcessKeepTheStockExact) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    auto pool = velmora::testing::open_or_fail(velmora::testing::test_config(path, kThreads));
    ASSERT_TRUE(pool.valid());
    {
        velmora::db::CustomerRepository customers(pool);
        auto customer = customers.create(velmora::core::CreateCustomer{
            .email = "busy@example.com", .first_name = "Busy", .last_name = "Test"});
        ASSERT_TRUE(customer) << customer.error().message();
        auto item = InventoryRepository(pool).create_item(
            velmora::core::CreateInventoryItem{.sku = kSku, .name = "Hot widget", .initial_quantity = dec("100000")});
        ASSERT_TRUE(item) << item.error().message();
    }
    const Uuid customer = the_customer(pool);

    Child second(kChildEnv, path, dir.file("second.log"));
    ASSERT_TRUE(second.started());
    const auto& greeting = second.read_until(1);
    ASSERT_EQ(greeting.size(), 1u) << second.log();
    ASSERT_EQ(greeting[0], "ready") << second.log();

    // Every worker of both processes starts at the same moment.
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<Tally> tallies(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return go; });
            }
            tallies[i] = work(pool, customer, kOpsPerThread, i);
        });
    }
    std::ofstream(path + ".go") << "go";
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();

    const int status = second.wait();
    const auto& lines = second.read_all();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << second.log();
    ASSERT_GE(lines.size(), 2u) << second.log();
    Tally total;
    {
        std::istringstream in(lines[1]);
        std::string ordered, adjusted;
        in >> total.orders >> total.adjustments >> ordered >> adjusted;
        total.ordered = dec(ordered);
        total.adjusted = dec(adjusted);
        for (std::size_t i = 2; i < lines.size(); ++i) total.failures.push_back("second process " + lines[i]);
    }
    for (const Tally& t : tallies) {
        total.orders += t.orders;
        total.adjustments += t.adjustments;
        total.ordered = *total.ordered.checked_add(t.ordered);
        total.adjusted = *total.adjusted.checked_add(t.adjusted);
        total.failures.insert(total.failures.end(), t.failures.begin(), t.failures.end());
    }
    // No operation failed, busy or otherwise.
    EXPECT_EQ(total.failures, std::vector<std::string>{});
    EXPECT_EQ(total.orders, (kThreads * kOpsPerThread + kChildOps) / 2);
    EXPECT_EQ(total.adjustments, (kThreads * kOpsPerThread + kChildOps) / 2);

    auto conn = velmora::db::get_connection(pool);
    ASSERT_TRUE(conn);
    const Decimal allocated = velmora::testing::expect_stock_agrees(**conn, kSku);
    const auto balance = query_rows(**conn,
                                    "SELECT b.quantity_on_hand, b.quantity_allocated, b.quantity_available FROM "
                                    "inventory_balances b JOIN inventory_items i ON i.id = b.item_id WHERE i.sku = ?",
                                    {kSku});
    ASSERT_EQ(balance.size(), 1u);
    const Decimal on_hand = *dec("100000").checked_add(total.adjusted);
    EXPECT_EQ(dec(balance[0][0]), on_hand);
    EXPECT_EQ(dec(balance[0][1]), total.ordered);
    EXPECT_EQ(allocated, total.ordered);
    EXPECT_EQ(dec(balance[0][2]), *on_hand.checked_sub(total.ordered));
    // One transaction per adjustment besides the initial receipt, one reservation per order.
    EXPECT_EQ(query_rows(**conn, "SELECT COUNT(*) FROM inventory_transactions")[0][0],
              std::to_string(total.adjustments + 1));
    EXPECT_EQ(query_rows(**conn, "SELECT COUNT(*) FROM inventory_reservations WHERE status = 'pending'")[0][0],
              std::to_string(total.orders));
    EXPECT_EQ(query_rows(**conn, "SELECT COUNT(*) FROM orders")[0][0], std::to_string(total.orders));
    velmora::testing::expect_schema_intact(**conn);
}

}  // namespace
