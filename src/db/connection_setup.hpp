// The setup every pooled SQLite connection gets before anyone may use it: its
// pragmas and the exact decimal aggregates decimal_sum(x) and
// decimal_sum_product(a, b). Not the pool that calls it (pool.hpp).
//
// The aggregates add decimal text exactly (SQLite's SUM would go through
// floating point) and return canonical decimal TEXT; a group without rows, or
// with only NULLs, gives "0". A value that cannot be read as a decimal, or an
// overflow, fails the statement with SQLITE_ERROR and a message:
//   BLOB                  "<function>: BLOB is not a valid money value"
//   overflow              "<function>: decimal overflow"
//   REAL NaN / infinite   "Error while converting to Decimal"
//   TEXT not a decimal    the decimal parser's message ("Invalid decimal: empty", ...)
//   TEXT not UTF-8        "invalid UTF-8 sequence at byte index N"
// A failed allocation fails the statement with SQLITE_NOMEM ("out of memory"); no exception
// leaves a function into SQLite.
//
// decimal_compare(a, b) reads both values as the aggregates do and gives -1, 0 or 1 as a is
// below, equal to or above b by value, NULL when either is NULL; a value the aggregates refuse
// fails the statement the same way.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "primitives/decimal.hpp"

struct sqlite3_value;

namespace velmora::db {

// The three statement batches, run in this order.
inline constexpr std::string_view kPragmaBatchForeignKeysPrefix = "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = ";
inline constexpr std::string_view kPragmaBatchForeignKeysSuffix = ";";
inline constexpr std::string_view kPragmaBatchJournal = "PRAGMA journal_mode = WAL;";
inline constexpr std::string_view kPragmaBatchTuning =
    "PRAGMA synchronous = NORMAL;PRAGMA cache_size = -16000;PRAGMA temp_store = MEMORY;"
    "PRAGMA mmap_size = 268435456;PRAGMA wal_autocheckpoint = 10000;";
// For a connection that keeps its log when it closes: a limit at which the
// last clean close empties the log it keeps, far above what the
// checkpoints above let it grow to.
inline constexpr std::string_view kPragmaKeptLogLimit = "PRAGMA journal_size_limit = 67108864;";

// Runs the pragma batches and registers both aggregates and decimal_compare; stops at the first
// failure and returns it.
SqlResult<void> configure_connection(Connection& conn, int busy_timeout_ms = kBusyTimeoutMs);

// One SQL argument as a decimal: none for NULL, INTEGER exactly, REAL by its
// shortened form (0.1 reads as 0.1), TEXT trimmed then parsed. The failure is
// the message the aggregate reports; `function_name` prefixes the BLOB text.
std::expected<std::optional<primitives::Decimal>, std::string> decimal_from_sql_value(
    std::string_view function_name, sqlite3_value* value);

}  // namespace velmora::db
