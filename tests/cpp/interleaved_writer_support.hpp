// A writer on another connection that slips its change in at the worst moment for an operation
// under test: it holds the write lock with the change not yet committed, and commits it the
// first time one of the pool's connections finds the database busy. An operation that tests a
// row and then writes sees the change only if it tests and writes under one write lock; one that
// tests first and takes the lock afterwards tests the old row and writes over the new one.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace velmora::testing {

class InterleavedWriter {
public:
    // Installs the busy handler on every connection the pool can hand out (`connections`, its size).
    InterleavedWriter(const db::ConnectionPool& pool, db::Connection& other, std::uint32_t connections)
        : other_(other) {
        std::vector<db::PooledConnection> held;
        for (std::uint32_t i = 0; i < connections; ++i) {
            auto c = db::get_connection(pool);
            if (!c) {
                ADD_FAILURE() << c.error().message();
                return;
            }
            sqlite3_busy_handler((*c)->handle(), &InterleavedWriter::on_busy, this);
            held.push_back(std::move(*c));
        }
    }

    // Opens the other connection's write transaction and runs `sql` in it, uncommitted.
    void hold(const std::string& sql) {
        ASSERT_TRUE(other_.exec("BEGIN IMMEDIATE"));
        ASSERT_TRUE(other_.exec(sql)) << sql;
        holding_ = true;
    }

    // Whether the change was committed because an operation waited for it.
    bool committed_while_waiting() const { return committed_; }

private:
    static int on_busy(void* self, int attempts) {
        auto* w = static_cast<InterleavedWriter*>(self);
        if (w->holding_) {
            w->holding_ = false;
            w->committed_ = static_cast<bool>(w->other_.exec("COMMIT"));
        }
        return attempts < 100 ? 1 : 0;
    }

    db::Connection& other_;
    bool holding_ = false;
    bool committed_ = false;
};

}  // namespace velmora::testing
