// Crash safety of writes: a child process creates orders in a loop on a file database and is
// killed with SIGKILL at several points; after each kill the database is reopened and every
// order the child reported as committed must be there whole (order row, items, reservations),
// the stock must agree with its history, and the schema and its checksums must still verify.
// And of a new database: a child killed at moments spread over its first open leaves the
// database whole or nothing at all, never a file of the making beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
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

using velmora::core::CreateOrder;
using velmora::core::CreateOrderItem;
using velmora::core::Uuid;
using velmora::db::OrderRepository;
using velmora::primitives::Decimal;
using velmora::testing::Child;
using velmora::testing::query_rows;
using velmora::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kChildEnv = "VELMORA_CRASH_WRITER_DB";
const std::vector<std::string> kSkus = {"CRASH-A", "CRASH-B", "CRASH-C"};

Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// The child: creates orders until it is killed, reporting "<order id> <line count> <total>"
// after each create has returned (so after its COMMIT). Stops by itself after a bound, so a
// parent that fails to kill it never leaves it running.
int run_writer(const std::string& path, int report_fd) {
    auto pool = velmora::db::open_database(velmora::testing::test_config(path, 2));
    if (!pool) {
        velmora::testing::report_line(report_fd, "ERR open: " + pool.error().message());
        return 2;
    }
    Uuid customer;
    {
        auto conn = velmora::db::get_connection(*pool);
        if (!conn) return 2;
        auto st = (*conn)->prepare("SELECT id FROM customers LIMIT 1");
        if (!st || !st->step().value_or(false)) return 2;
        customer = *Uuid::parse(st->column_text(0));
    }
    OrderRepository orders(*pool);
    // Until it is killed, or its parent has gone.
    const pid_t parent = ::getppid();
    for (std::uint32_t n = 0; ::getppid() == parent; ++n) {
        CreateOrder input{.customer_id = customer, .items = {}};
        const std::uint32_t lines = 1 + n % 3;
        for (std::uint32_t i = 0; i < lines; ++i) {
            input.items.push_back(CreateOrderItem{.product_id = Uuid::new_v4(),
                                                  .variant_id = std::nullopt,
                                                  .sku = kSkus[(n + i) % kSkus.size()],
                                                  .name = "Crash widget",
                                                  .quantity = static_cast<std::int32_t>(1 + (n * 7 + i) % 5),
                                                  .unit_price = *Decimal::from_scaled(100 + n % 900, 2),
                                                  .discount = std::nullopt,
                                                  .tax_amount = std::nullopt});
        }
        auto order = orders.create(input);
        if (!order) {
            velmora::testing::report_line(report_fd, "ERR create: " + order.error().message());
            return 3;
        }
        velmora::testing::report_line(report_fd, order->id.to_string() + " " + std::to_string(order->items.size()) +
                                                     " " + order->total_amount.to_string());
    }
    return 0;
}

const auto* const kWriterRole =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::ChildRole(kChildEnv, &run_writer));

struct Reported {
    std::string id;
    std::size_t lines = 0;
    Decimal total;
};

Reported parse_report(const std::string& line) {
    std::istringstream in(line);
    Reported r;
    std::string total;
    in >> r.id >> r.lines >> total;
    r.total = dec(total);
    return r;
}

void prepare_database(const std::string& path) {
    auto pool = velmora::testing::open_or_fail(velmora::testing::test_config(path, 2));
    ASSERT_TRUE(pool.valid());
    velmora::db::CustomerRepository customers(pool);
    auto customer = customers.create(velmora::core::CreateCustomer{
        .email = "crash@example.com", .first_name = "Crash", .last_name = "Test"});
    ASSERT_TRUE(customer) << customer.error().message();
    velmora::db::InventoryRepository inventory(pool);
    for (const auto& sku : kSkus) {
        auto item = inventory.create_item(velmora::core::CreateInventoryItem{
            .sku = sku, .name = sku, .initial_quantity = dec("100000000")});
        ASSERT_TRUE(item) << item.error().message();
    }
}

// Everything the database holds after a kill: each reported order whole, every stored order
// whole (an order committed but not yet reported is fine, half of one is not), and the stock
// of every SKU matching both its history and the order lines that reserved it.
void check_after_kill(const std::string& path, const std::vector<Reported>& reported) {
    auto pool = velmora::testing::open_or_fail(velmora::testing::test_config(path, 2));
    ASSERT_TRUE(pool.valid()) << "the database does not open after the kill";
    auto conn = velmora::db::get_connection(pool);
    ASSERT_TRUE(conn);
    velmora::testing::expect_schema_intact(**conn);

    OrderRepository orders(pool);
    for (const Reported& r : reported) {
        auto order = orders.get(*Uuid::parse(r.id));
        ASSERT_TRUE(order) << order.error().message();
        ASSERT_TRUE(order->has_value()) << "reported order " << r.id << " is gone";
        const auto& o = **order;
        EXPECT_EQ(o.items.size(), r.lines) << r.id;
        EXPECT_EQ(o.total_amount, r.total) << r.id;
        const auto reservations = query_rows(
            **conn,
            "SELECT COUNT(*) FROM inventory_reservations WHERE reference_type = 'order' AND reference_id = ? "
            "AND status = 'pending'",
            {r.id});
        EXPECT_EQ(reservations[0][0], std::to_string(r.lines)) << r.id;
    }

    // No order lacks its lines, its total or a reservation per line.
    EXPECT_TRUE(query_rows(**conn, "SELECT o.id FROM orders o WHERE NOT EXISTS "
                                   "(SELECT 1 FROM order_items i WHERE i.order_id = o.id)")
                    .empty());
    for (const auto& row : query_rows(**conn, "SELECT id, total_amount FROM orders")) {
        const auto lines = query_rows(**conn, "SELECT total FROM order_items WHERE order_id = ?", {row[0]});
        EXPECT_EQ(velmora::testing::sum_of(lines), dec(row[1])) << row[0];
        const auto reserved = query_rows(
            **conn, "SELECT COUNT(*) FROM inventory_reservations WHERE reference_type = 'order' AND reference_id = ?",
            {row[0]});
        EXPECT_EQ(reserved[0][0], std::to_string(lines.size())) << row[0];
    }
    EXPECT_TRUE(query_rows(**conn, "SELECT id FROM backorders").empty());
    for (const auto& sku : kSkus) {
        const Decimal allocated = velmora::testing::expect_stock_agrees(**conn, sku);
        const auto ordered = query_rows(**conn, "SELECT quantity FROM order_items WHERE sku = ?", {sku});
        EXPECT_EQ(allocated, velmora::testing::sum_of(ordered)) << sku;
    }
}

struct KillPoint {
    std::size_t after_orders;  // committed orders the child has reported
    std::chrono::microseconds then;  // and how much longer it runs before the kill
};

TEST(CrashSafety, KilledWriterLeavesEveryReportedOrderWhole) {
    TempDir dir;
    const std::string path = dir.file("shop.db");
    prepare_database(path);
    if (HasFatalFailure()) return;

    // The later points land inside later transactions, with the file and its log larger; the
    // database is reopened (and its log recovered) after every kill, with all earlier orders.
    const KillPoint points[] = {{1, 0us}, {4, 300us}, {12, 1500us}, {30, 4000us}, {60, 9000us}, {90, 17000us}};
    std::vector<Reported> all;
    for (const KillPoint& point : points) {
        SCOPED_TRACE("kill after " + std::to_string(point.after_orders) + " orders and " +
                     std::to_string(point.then.count()) + " us");
        Child child(kChildEnv, path, dir.file("writer.log"));
        ASSERT_TRUE(child.started());
        child.read_until(point.after_orders);
        std::this_thread::sleep_for(point.then);
        child.kill_now();
        const int status = child.wait();
        const auto& lines = child.read_all();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended before the kill: " << child.log() << (lines.empty() ? "" : lines.back());
        ASSERT_GE(lines.size(), point.after_orders) << child.log();
        for (const auto& line : lines) {
            ASSERT_FALSE(line.starts_with("ERR")) << line;
            all.push_back(parse_report(line));
        }
        check_after_kill(path, all);
        if (HasFatalFailure()) return;
    }
}

constexpr const char* kFirstOpenEnv = "VELMORA_CRASH_FIRST_OPEN_DB";

// The child: reports "opening", makes the new database at `path` (the first open of its
// process, so it also takes up the migrated image), then reports how long that took in
// microseconds.
int run_first_open(const std::string& path, int report_fd) {
    velmora::testing::report_line(report_fd, "opening");
    const auto start = std::chrono::steady_clock::now();
    auto pool = velmora::db::open_database(velmora::testing::test_config(path, 2));
    if (!pool) {
        velmora::testing::report_line(report_fd, "ERR open: " + pool.error().message());
        return 2;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    velmora::testing::report_line(report_fd,
                                  std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    return 0;
}

const auto* const kFirstOpenRole =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::ChildRole(kFirstOpenEnv, &run_first_open));

TEST(CrashSafety, KilledFirstOpenLeavesTheWholeDatabaseOrNothing) {
    TempDir dir;
    // How long a first open takes here: the kills are spread over that time.
    std::chrono::microseconds open_time{0};
    {
        Child child(kFirstOpenEnv, dir.file("measured.db"), dir.file("measured.log"));
        ASSERT_TRUE(child.started());
        child.wait();
        const auto& lines = child.read_all();
        ASSERT_EQ(lines.size(), 2u) << child.log();
        open_time = std::chrono::microseconds(std::stoll(lines[1]));
    }
    // The last kills land after the open: a database made whole stays whole.
    constexpr int kKills = 30;
    constexpr int kInside = 26;
    for (int k = 0; k < kKills; ++k) {
        const std::string name = "first-" + std::to_string(k) + ".db";
        const std::string path = dir.file(name);
        SCOPED_TRACE("kill " + std::to_string(k) + " of a first open taking " + std::to_string(open_time.count()) +
                     " us");
        Child child(kFirstOpenEnv, path, dir.file("first.log"));
        ASSERT_TRUE(child.started());
        child.read_until(1);
        std::this_thread::sleep_for(open_time * k / kInside);
        child.kill_now();
        child.wait();
        for (const auto& line : child.read_all()) ASSERT_FALSE(line.starts_with("ERR")) << line;

        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string file = entry.path().filename().string();
            if (!file.starts_with(name)) continue;
            EXPECT_TRUE(file == name || file == name + "-wal" || file == name + "-shm") << file;
        }
        // The path then opens with its full history, whether the kill left the database or nothing.
        auto pool = velmora::testing::open_or_fail(velmora::testing::test_config(path, 2));
        ASSERT_TRUE(pool.valid());
        auto conn = velmora::db::get_connection(pool);
        ASSERT_TRUE(conn);
        velmora::testing::expect_schema_intact(**conn);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
