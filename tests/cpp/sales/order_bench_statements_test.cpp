// The order benchmark's yardsticks send what the engine sends: orders.create, the same-statements
// floor (bench/floors) and the benchmark's hand-written sqlite3 loop (bench/orders.py, run by the
// interpreter) each create orders on their own copy of the same prepared database under a
// statement trace, and the statements of an order are compared. The benchmark's ratios mean
// something only while this holds.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/models/sales/order.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"
#include "db/repos/sales/orders.hpp"
#include "floors/order_floors.hpp"
#include "storage_test_support.hpp"

extern char** environ;

namespace {

using velmora::testing::TempDir;

constexpr long kSkus = 1;
// Two orders are traced: the second is the one compared (second_order).
constexpr long kOrders = 2;
constexpr const char* kCustomer = "0b6c1f6e-3d2a-4c5b-9e8f-7a6b5c4d3e2f";

// What a connection starts while the trace is set: for every statement, and again for every
// statement of a trigger it fires, the text of the statement as prepared; the statements SQLite
// runs for itself (the full-text index's) come in as well. That is the shape of the trace
// Python's sqlite3 gives, so the three compare alike.
class StatementTrace {
public:
    explicit StatementTrace(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &on_statement, this); }
    ~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    const std::vector<std::string>& statements() const { return statements_; }

private:
    static int on_statement(unsigned, void* self, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        static_cast<StatementTrace*>(self)->statements_.emplace_back(sql ? sql : "");
        return 0;
    }
    sqlite3* db_;
    std::vector<std::string> statements_;
};

// The length of the literal that starts `text` in the form SQLite writes a bound value into a
// statement's text (NULL, a number, a quoted text with its quotes doubled, a blob); 0 when none
// starts there.
std::size_t literal_length(std::string_view text) {
    if (text.starts_with("NULL")) return 4;
    std::size_t at = 0;
    if (text.starts_with("x'")) at = 1;
    if (at < text.size() && text[at] == '\'') {
        for (++at; at < text.size(); ++at) {
            if (text[at] != '\'') continue;
            if (at + 1 < text.size() && text[at + 1] == '\'') ++at;
            else return at + 1;
        }
        return 0;
    }
    if (at < text.size() && text[at] == '-') ++at;
    const std::size_t digits = at;
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.' ||
                                text[at] == 'e' || text[at] == 'E' || text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    return at > digits ? at : 0;
}

// Whether `expanded` is `sql` with a literal in place of every "?".
bool expands(std::string_view sql, std::string_view expanded) {
    std::size_t at = 0;
    for (const char c : sql) {
        if (c == '?') {
            const std::size_t length = literal_length(expanded.substr(at));
            if (length == 0) return false;
            at += length;
        } else if (at < expanded.size() && expanded[at] == c) {
            ++at;
        } else {
            return false;
        }
    }
    return at == expanded.size();
}

// A statement SQLite runs while another one is running is not written out: Python's trace gives
// its text with "-- " before every line. Gives the text without them (none such: empty).
std::string nested_text(std::string_view traced) {
    std::string text;
    for (std::size_t at = 0; at < traced.size();) {
        if (!traced.substr(at).starts_with("-- ")) return {};
        const std::size_t end = std::min(traced.find('\n', at), traced.size() - 1) + 1;
        text.append(traced.substr(at + 3, end - at - 3));
        at = end;
    }
    return text;
}

// Each statement of Python's trace given back as the one of `known` it is: the same text, or
// with its bound values written in. One that is none of them is left as it came.
std::vector<std::string> as_prepared(const std::vector<std::string>& traced, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (const std::string& t : traced) {
        const std::string nested = nested_text(t);
        auto it = std::find_if(known.begin(), known.end(),
                               [&](const std::string& k) { return k == nested || expands(k, t); });
        out.push_back(it == known.end() ? t : *it);
    }
    return out;
}

// What the second of two orders traced one after the other sent: everything after the first
// COMMIT. The first order prepares the statements (and the full-text index reads its settings
// then), which every later order finds done.
std::vector<std::string> second_order(const std::vector<std::string>& traced) {
    const auto commit = std::find(traced.begin(), traced.end(), "COMMIT");
    EXPECT_NE(commit, traced.end());
    return commit == traced.end() ? traced : std::vector<std::string>(commit + 1, traced.end());
}

// One statement after the other, so that a failure shows the difference line by line.
std::string listing(const std::vector<std::string>& statements) {
    std::string out;
    for (const std::string& s : statements) out += s + "\n-- next statement --\n";
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OrderBenchStatements : public ::testing::Test {
protected:
    // The benchmark's data: the schema, the customer, the stocked SKU and the one without stock,
    // everything in the main file, so that a copy of it is the whole database.
    void SetUp() override {
        {
            auto pool = velmora::db::open_database(velmora::testing::test_config(template_path(), 1));
            ASSERT_TRUE(pool) << pool.error().message();
        }
        auto raw = velmora::db::Connection::open(template_path());
        ASSERT_TRUE(raw) << raw.error().text();
        const std::string stamp = "'2024-01-01T00:00:00+00:00'";
        for (const std::string& sql : {
                 std::string("INSERT INTO customers (id, email, first_name, last_name) VALUES ('") + kCustomer +
                     "', 'bench@example.com', 'B', 'B')",
                 "INSERT INTO inventory_items (sku, name, created_at, updated_at) VALUES ('BENCH-A0', 'Bench', " +
                     stamp + ", " + stamp + "), ('BENCH-B', 'Bench', " + stamp + ", " + stamp + ")",
                 "INSERT INTO inventory_balances (item_id, location_id, quantity_on_hand, quantity_allocated, "
                 "quantity_available, updated_at) SELECT id, 1, CASE sku WHEN 'BENCH-B' THEN '0' ELSE '10' END, '0', "
                 "CASE sku WHEN 'BENCH-B' THEN '0' ELSE '10' END, " + stamp + " FROM inventory_items",
                 std::string("PRAGMA wal_checkpoint(TRUNCATE)"),
             }) {
            ASSERT_TRUE(raw->exec(sql)) << sql;
        }
    }

    std::string template_path() const { return dir_.file("template.db"); }

    // A fresh copy of the prepared database.
    std::string copy(const std::string& name) const {
        const std::string path = dir_.file(name);
        std::filesystem::copy_file(template_path(), path);
        return path;
    }

    std::vector<std::string> trace_engine() const {
        auto pool = velmora::db::open_database(velmora::testing::test_config(copy("engine.db"), 1));
        EXPECT_TRUE(pool) << pool.error().message();
        if (!pool) return {};
        sqlite3* handle = nullptr;
        {
            auto only = velmora::db::get_connection(*pool);
            EXPECT_TRUE(only) << only.error().message();
            if (!only) return {};
            handle = only->get().handle();
        }
        const velmora::db::OrderRepository orders(*pool);
        StatementTrace trace(handle);
        for (long n = 0; n < kOrders; ++n) {
            velmora::core::CreateOrder input{.customer_id = *velmora::core::Uuid::parse(kCustomer)};
            for (const velmora::bench::FloorLine& l : velmora::bench::floor_order_lines(n, kSkus)) {
                input.items.push_back({.product_id = velmora::core::Uuid::new_v4(),
                                       .sku = l.sku,
                                       .name = velmora::bench::kFloorItemName,
                                       .quantity = l.quantity,
                                       .unit_price = l.price});
            }
            auto created = orders.create(input);
            EXPECT_TRUE(created) << created.error().message();
        }
        return trace.statements();
    }

    std::vector<std::string> trace_floor() const {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(copy("floor.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        velmora::bench::set_up_like_engine(db);
        std::vector<std::string> statements;
        {
            StatementTrace trace(db);
            velmora::bench::same_statement_orders(db, kOrders, kCustomer, kSkus);
            statements = trace.statements();
        }
        sqlite3_close(db);
        return statements;
    }

    // The statements of bench/orders.py --trace, as Python's trace gives them.
    std::vector<std::string> trace_by_hand() const {
        const std::string script = std::string(VELMORA_SOURCE_DIR) + "/bench/orders.py";
        const std::string database = copy("by_hand.db");
        const std::string out = dir_.file("by_hand.out"), err = dir_.file("by_hand.err");
        std::string python = VELMORA_PYTHON, orders = "--orders=" + std::to_string(kOrders), flag = "--trace",
                    customer = kCustomer, skus = std::to_string(kSkus);
        char* argv[] = {python.data(), const_cast<char*>(script.c_str()), orders.data(), flag.data(),
                        const_cast<char*>(database.c_str()), customer.data(), skus.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << python;
        if (spawned != 0) return {};
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);
        std::vector<std::string> statements;
        const std::string text = read_file(out);
        for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
            statements.push_back(text.substr(at, end - at));
        }
        return statements;
    }

    TempDir dir_;
};

TEST_F(OrderBenchStatements, TheFloorAndTheHandWrittenLoopSendTheStatementsOfOneOrderCreation) {
    const std::vector<std::string> engine = second_order(trace_engine());
    // An order with a reservation and a backorder: the trace must have reached the stock work.
    ASSERT_GT(engine.size(), 8u) << listing(engine);
    EXPECT_EQ(listing(engine), listing(second_order(trace_floor())));
    EXPECT_EQ(listing(engine), listing(second_order(as_prepared(trace_by_hand(), engine))));
}

// The matcher that reads the hand-written loop's trace: a statement matches only with a literal of
// SQLite's own forms in place of each "?", and the text around them as it is.
TEST(OrderBenchStatementsMatcher, ReadsEveryFormOfWrittenInValue) {
    const std::string sql = "UPDATE t SET a = ?, b = ? WHERE c = ? AND d = 'x'";
    EXPECT_TRUE(expands(sql, "UPDATE t SET a = 'it''s', b = NULL WHERE c = -12 AND d = 'x'"));
    EXPECT_TRUE(expands(sql, "UPDATE t SET a = x'00ff', b = 1.5e+20 WHERE c = '' AND d = 'x'"));
    EXPECT_FALSE(expands(sql, "UPDATE t SET a = 'a', b = 2 WHERE c = 3 AND d = 'y'"));
    EXPECT_FALSE(expands(sql, "UPDATE t SET a = 'a', b = 2 WHERE c = 3 AND d = 'x' LIMIT 1"));
    EXPECT_FALSE(expands(sql, "UPDATE t SET a = b, b = 2 WHERE c = 3 AND d = 'x'"));
    EXPECT_FALSE(expands("SELECT ?", "SELECT 'open"));
}

}  // namespace
