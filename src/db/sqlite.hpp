// A thin RAII layer over the SQLite C API (connections, prepared statements,
// typed binds and column reads) with its own failure type, and the conversions
// between those failures and CommerceError. Not the pool, the per-connection
// setup or the transaction frames, which are built on top of it.
//
// Conventions: bind indices are 1-based (as in SQLite), column indices 0-based.
// Text returned as std::string_view from a statement stays valid until the
// next step, reset or destruction of that statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::primitives {
class Decimal;
class CurrencyCode;
}  // namespace velmora::primitives
namespace velmora::core {
class Uuid;
class Timestamp;
class Date;
namespace json {
struct Error;
}
}  // namespace velmora::core

namespace velmora::db {

// SQLite result codes used outside this layer (same values as sqlite3.h).
inline constexpr int kSqliteOk = 0;
inline constexpr int kSqliteBusy = 5;
inline constexpr int kSqliteLocked = 6;
inline constexpr int kSqliteFull = 13;
inline constexpr int kSqliteConstraint = 19;

// Open flags (same values as sqlite3.h's SQLITE_OPEN_*).
inline constexpr int kOpenReadOnly = 0x00000001;
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;
inline constexpr int kOpenUri = 0x00000040;
inline constexpr int kOpenNoMutex = 0x00008000;
inline constexpr int kOpenFullMutex = 0x00010000;
inline constexpr int kOpenDefault = kOpenReadWrite | kOpenCreate | kOpenNoMutex;

// The storage class of a column value (values as sqlite3.h's SQLITE_INTEGER ...).
enum class ColumnType : int { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };
// "Integer", "Real", "Text", "Blob", "Null": the names failure texts use.
std::string_view column_type_name(ColumnType type);

// ---------------------------------------------------------------------------
// SqliteFailure

// A failure of the SQLite layer. Kinds:
//  - Sqlite: reported by SQLite for a call; primary and extended result code
//    and SQLite's message (sqlite3_errmsg).
//  - NoRows: a query that had to yield exactly one row yielded none.
//  - Application: carries an application error (a CommerceError packed by
//    core_error_to_sqlite, or any other error object).
//  - Conversion, InvalidColumnType, InvalidColumnIndex, InvalidColumnName,
//    ParameterCount, Other: failures this layer reports by itself; only their
//    text reaches users (inside "Database error: ").
class SqliteFailure {
public:
    enum class Kind : std::uint8_t {
        Sqlite, NoRows, Application, Conversion, InvalidColumnType,
        InvalidColumnIndex, InvalidColumnName, ParameterCount, Other
    };

    static SqliteFailure sqlite(int primary_code, int extended_code, std::string message);
    // From a failed call on `db` that returned `rc`: SQLite's codes and message.
    static SqliteFailure from_handle(sqlite3* db, int rc);
    static SqliteFailure no_rows();
    static SqliteFailure application(core::CommerceError error);
    static SqliteFailure application(core::SharedError error);
    // "Conversion error from type " + type + " at index: " + index + ", " + cause
    static SqliteFailure conversion(int index, ColumnType stored, std::string_view cause);
    // "Invalid column type " + type + " at index: " + index + ", name: " + name
    static SqliteFailure invalid_column_type(int index, std::string_view name, ColumnType stored);
    static SqliteFailure invalid_column_index(int index);
    static SqliteFailure invalid_column_name(std::string_view name);
    static SqliteFailure parameter_count(int given, int expected);
    static SqliteFailure other(std::string message);

    Kind kind() const noexcept { return kind_; }
    // Kind Sqlite only (0 otherwise).
    int primary_code() const noexcept { return primary_; }
    int extended_code() const noexcept { return extended_; }
    // The operating system's errno behind the failure (from_handle only, and
    // only when SQLite recorded one; 0 otherwise), e.g. why a file would not open.
    int system_errno() const noexcept { return system_errno_; }
    // The failure's text: SQLite's message, or this layer's description. For
    // Application, the carried error's message.
    std::string text() const;
    // The carried CommerceError of an Application failure, or null.
    const core::CommerceError* application_error() const noexcept;
    core::CommerceError* application_error() noexcept;
    const core::SharedError& application_object() const noexcept { return app_object_; }

private:
    SqliteFailure() = default;

    Kind kind_ = Kind::Other;
    int primary_ = 0;
    int extended_ = 0;
    int system_errno_ = 0;
    std::string text_;
    std::optional<core::CommerceError> app_error_;
    core::SharedError app_object_;
};

template <class T>
using SqlResult = std::expected<T, SqliteFailure>;

// A write that meets contention: SQLite reported BUSY or LOCKED, or its text
// names a locked database or table (a timed-out pool checkout is reported as
// BUSY and counts too). Application errors and everything else do not.
bool is_busy(const SqliteFailure& failure);

// The CommerceError to report for a failure of the SQLite layer:
// constraint failures become Conflict (text holds "UNIQUE") or ValidationError,
// a full disk Internal "Storage full: database disk is full", no rows NotFound,
// an application CommerceError itself unchanged, anything else DatabaseError
// with the failure's text.
core::CommerceError map_sqlite_error(SqliteFailure failure);

// The reporting of the stores that keep SQLite's own words instead: a carried CommerceError
// unchanged, every other failure DatabaseError with the failure's text (constraint failures
// and "Query returned no rows" included).
core::CommerceError storage_text_error(SqliteFailure failure);

// Packs an application error so it can leave a row mapper or a transaction
// body; map_sqlite_error hands it back unchanged.
SqliteFailure core_error_to_sqlite(core::CommerceError error);

// That packed error ready to leave a row mapper or a transaction body:
//   if (p->status == Status::Cancelled) return unexpected_error(CommerceError::conflict("..."));
inline std::unexpected<SqliteFailure> unexpected_error(core::CommerceError error) {
    return std::unexpected(core_error_to_sqlite(std::move(error)));
}

// A core::Result inside a row mapper or transaction body: its error packed by
// core_error_to_sqlite, the value passed on.
template <class T>
SqlResult<T> to_sql_result(core::Result<T> r) {
    if (!r) return std::unexpected(core_error_to_sqlite(std::move(r.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// g++ 12 reports the move of the value out of a SqlResult as "may be used uninitialized" once
// these are inlined into a caller: its optimiser loses track of the has-value flag that guards the
// move. The value is only read when present, so exactly that warning is off here, for g++ 12 only.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// A SqlResult as an operation reports it: the failure converted by
// map_sqlite_error, the value passed on.
template <class T>
core::Result<T> to_result(SqlResult<T> r) {
    if (!r) return std::unexpected(map_sqlite_error(std::move(r.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// As to_result, the failure reported by storage_text_error.
template <class T>
core::Result<T> to_storage_text_result(SqlResult<T> r) {
    if (!r) return std::unexpected(storage_text_error(std::move(r.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

// As to_result for a read whose record may not exist: the no-rows failure gives none.
template <class T>
core::Result<std::optional<T>> to_optional_result(SqlResult<T> r) {
    if (r) return std::optional<T>(std::move(*r));
    if (r.error().kind() == SqliteFailure::Kind::NoRows) return std::optional<T>();
    return std::unexpected(map_sqlite_error(std::move(r.error())));
}

// A JSON reader fault inside a row mapper: DatabaseError with the description,
// followed by " at line L column C" when the fault has a position (line != 0).
SqliteFailure json_error_to_sqlite(core::json::Error error);
SqliteFailure json_error_to_sqlite(std::string_view description, std::uint64_t line, std::uint64_t column);

// ---------------------------------------------------------------------------
// Bindable values

struct Blob {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Blob&, const Blob&) = default;
    friend auto operator<=>(const Blob&, const Blob&) = default;
};
// One owned parameter value; std::monostate is SQL NULL.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
using SqlParams = std::vector<SqlValue>;

// How long SQLite itself waits inside one statement for a lock another
// connection holds, unless a pool's settings say otherwise.
inline constexpr int kBusyTimeoutMs = 30000;

class Connection;
class StatementCache;

// ---------------------------------------------------------------------------
// Statement

class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    bool valid() const noexcept { return stmt_ != nullptr; }
    sqlite3_stmt* handle() const noexcept { return stmt_; }
    // The SQL text as prepared.
    std::string_view sql() const;

    // ---- Binding (1-based) ----
    int parameter_count() const;
    SqlResult<void> bind_null(int index);
    SqlResult<void> bind_int64(int index, std::int64_t value);
    SqlResult<void> bind_bool(int index, bool value);  // INTEGER 0/1
    SqlResult<void> bind_double(int index, double value);
    SqlResult<void> bind_text(int index, std::string_view value);  // copied
    SqlResult<void> bind_blob(int index, std::span<const std::uint8_t> value);
    SqlResult<void> bind_value(int index, const SqlValue& value);
    // Stored text forms: decimal plain text, hyphenated lower-case UUID,
    // RFC 3339 with "+00:00", "%Y-%m-%d", the three letters of a currency code.
    SqlResult<void> bind_decimal(int index, const primitives::Decimal& value);
    SqlResult<void> bind_uuid(int index, const core::Uuid& value);
    SqlResult<void> bind_timestamp(int index, const core::Timestamp& value);
    SqlResult<void> bind_date(int index, const core::Date& value);
    SqlResult<void> bind_currency(int index, const primitives::CurrencyCode& value);
    // Binds params[0] to ?1 and so on; the count must equal parameter_count()
    // (ParameterCount failure otherwise).
    SqlResult<void> bind_all(std::span<const SqlValue> params);

    // Overloads for generic code; optional values bind NULL when empty.
    SqlResult<void> bind(int index, std::nullptr_t) { return bind_null(index); }
    SqlResult<void> bind(int index, std::int64_t v) { return bind_int64(index, v); }
    SqlResult<void> bind(int index, int v) { return bind_int64(index, v); }
    SqlResult<void> bind(int index, std::uint32_t v) { return bind_int64(index, v); }
    SqlResult<void> bind(int index, bool v) { return bind_bool(index, v); }
    SqlResult<void> bind(int index, double v) { return bind_double(index, v); }
    SqlResult<void> bind(int index, std::string_view v) { return bind_text(index, v); }
    SqlResult<void> bind(int index, const std::string& v) { return bind_text(index, v); }
    SqlResult<void> bind(int index, const char* v) { return bind_text(index, v); }
    SqlResult<void> bind(int index, const SqlValue& v) { return bind_value(index, v); }
    SqlResult<void> bind(int index, const primitives::Decimal& v) { return bind_decimal(index, v); }
    SqlResult<void> bind(int index, const core::Uuid& v) { return bind_uuid(index, v); }
    SqlResult<void> bind(int index, const core::Timestamp& v) { return bind_timestamp(index, v); }
    SqlResult<void> bind(int index, const core::Date& v) { return bind_date(index, v); }
    SqlResult<void> bind(int index, const primitives::CurrencyCode& v) { return bind_currency(index, v); }
    template <class T>
    SqlResult<void> bind(int index, const std::optional<T>& v) {
        if (!v) return bind_null(index);
        return bind(index, *v);
    }
    // Binds the arguments to ?1, ?2, ... in order (no count check).
    template <class... Args>
    SqlResult<void> bind_many(const Args&... args) {
        SqlResult<void> r;
        int i = 0;
        ((r = r ? bind(++i, args) : r), ...);
        return r;
    }

    // ---- Running ----
    // true: a row is ready; false: the statement is done.
    SqlResult<bool> step();
    // Steps until done; for statements that return no rows.
    SqlResult<void> run();
    void reset();
    void clear_bindings();

    // ---- Columns (0-based) of the current row ----
    int column_count() const;
    std::string_view column_name(int index) const;
    // Index of the column named `name` (exact match), or InvalidColumnName.
    SqlResult<int> column_index(std::string_view name) const;
    ColumnType column_type(int index) const;
    bool column_is_null(int index) const { return column_type(index) == ColumnType::Null; }
    // Unchecked reads with SQLite's own conversions.
    std::int64_t column_int64(int index) const;
    double column_double(int index) const;
    std::string_view column_text(int index) const;
    std::span<const std::uint8_t> column_blob(int index) const;
    // The value as stored, in its own storage class.
    SqlValue column_value(int index) const;

    // Checked reads: an index past the last column is InvalidColumnIndex; a
    // stored type other than the one named is InvalidColumnType (naming the
    // column); text that is not UTF-8 is a Conversion failure.
    SqlResult<std::int64_t> get_int64(int index) const;                  // INTEGER
    SqlResult<std::optional<std::int64_t>> get_optional_int64(int index) const;
    SqlResult<bool> get_bool(int index) const;                           // INTEGER, non-zero true
    SqlResult<std::optional<bool>> get_optional_bool(int index) const;
    SqlResult<double> get_double(int index) const;                       // REAL or INTEGER
    SqlResult<std::optional<double>> get_optional_double(int index) const;
    SqlResult<std::string> get_text(int index) const;                    // TEXT
    SqlResult<std::optional<std::string>> get_optional_text(int index) const;  // TEXT or NULL
    SqlResult<std::string_view> get_text_view(int index) const;          // TEXT, valid until next step
    SqlResult<std::optional<std::string_view>> get_optional_text_view(int index) const;
    SqlResult<std::vector<std::uint8_t>> get_blob(int index) const;      // BLOB

    // The failure for the last failed call on this statement's connection.
    SqliteFailure last_failure(int rc) const;

private:
    friend class Connection;
    friend class StatementCache;
    Statement(sqlite3_stmt* stmt, StatementCache* cache) noexcept : stmt_(stmt), cache_(cache) {}
    SqlResult<void> check_bind(int rc) const;
    SqlResult<void> check_column(int index) const;
    void release() noexcept;

    sqlite3_stmt* stmt_ = nullptr;
    StatementCache* cache_ = nullptr;  // non-null: given back to the cache instead of finalized
};

// ---------------------------------------------------------------------------
// Connection

class Connection {
public:
    Connection() noexcept;  // not open; out of line because the cache type is private
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    // Finalizes cached statements and closes the handle. Statements prepared
    // from this connection must be gone by then.
    ~Connection();

    // sqlite3_open_v2 with `flags` (kOpen* values) and the VFS named `vfs`
    // (null: the default one); extended result codes are switched on so
    // failures carry them. Unless `flags` holds kOpenUri, `path` is a plain
    // file name whatever SQLite's own URI default: one that begins with
    // "file:" names the file of that name in the current directory.
    static SqlResult<Connection> open(const std::string& path, int flags = kOpenDefault, const char* vfs = nullptr);

    bool valid() const noexcept { return db_ != nullptr; }
    // For registering functions, pragmas through the C API and the like.
    sqlite3* handle() const noexcept { return db_; }

    // Runs a batch of statements (sqlite3_exec), discarding any rows.
    SqlResult<void> exec(std::string_view sql);
    // Runs the one statement `sql` through the statement cache, discarding
    // any rows: for the statements every write repeats (BEGIN, COMMIT),
    // which sqlite3_exec would compile each time.
    SqlResult<void> exec_cached(std::string_view sql);
    // Prepares exactly the first statement of `sql`.
    SqlResult<Statement> prepare(std::string_view sql);
    // As prepare, but the compiled statement is kept per connection and
    // handed out again for the same SQL text; it returns to the cache (reset,
    // bindings cleared) when the Statement is destroyed. For hot paths.
    SqlResult<Statement> prepare_cached(std::string_view sql);

    std::int64_t last_insert_rowid() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // True inside an explicit transaction (not in autocommit mode).
    bool in_transaction() const;
    SqlResult<void> set_busy_timeout(int milliseconds);
    std::string error_message() const;

    // Prepare, bind `params` (count checked), run; returns changes().
    SqlResult<std::int64_t> execute(std::string_view sql, std::span<const SqlValue> params = {});

    // Prepare, bind, step once: the mapper reads the row. No row is NoRows.
    template <class F>
    auto query_row(std::string_view sql, std::span<const SqlValue> params, F&& map)
        -> decltype(map(std::declval<const Statement&>())) {
        auto st = prepare_bound(sql, params);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
        return map(std::as_const(*st));
    }

    // Prepare, bind, and map every row in order.
    template <class F>
    auto query_map(std::string_view sql, std::span<const SqlValue> params, F&& map)
        -> SqlResult<std::vector<typename decltype(map(std::declval<const Statement&>()))::value_type>> {
        using R = typename decltype(map(std::declval<const Statement&>()))::value_type;
        auto st = prepare_bound(sql, params);
        if (!st) return std::unexpected(std::move(st.error()));
        std::vector<R> out;
        for (;;) {
            auto has_row = st->step();
            if (!has_row) return std::unexpected(std::move(has_row.error()));
            if (!*has_row) break;
            auto v = map(std::as_const(*st));
            if (!v) return std::unexpected(std::move(v.error()));
            out.push_back(std::move(*v));
        }
        return out;
    }

    // Prepared (cached) and bound with `params`, count checked.
    SqlResult<Statement> prepare_bound(std::string_view sql, std::span<const SqlValue> params);

    void close() noexcept;

private:
    explicit Connection(sqlite3* db);

    sqlite3* db_ = nullptr;
    std::unique_ptr<StatementCache> cache_;
};

}  // namespace velmora::db
