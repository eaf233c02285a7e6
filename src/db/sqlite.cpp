// The SQLite C API wrapper and the failure conversions declared in sqlite.hpp;
// not connection setup or transactions.
#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <memory>
#include <functional>
#include <unordered_map>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "db/sqlite_fork_locks.hpp"
#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"

namespace velmora::db {

// Wraps the SQLite C API so that each fallible call returns either a value or a SqliteFailure,
// which the conversion functions turn into the application's error type. A Connection owns the
// database handle and a cache of idle compiled statements. A Statement is taken from that cache or
// freshly compiled, bound, stepped and read, and its destructor hands the handle back or finalizes
// it. Cached statements point at their connection's cache, so they must be gone before the
// connection closes. The assertions pin the header's constants to SQLite's own values, because the
// code passes flags and casts type codes without translating them.
static_assert(kSqliteOk == SQLITE_OK);
static_assert(kSqliteBusy == SQLITE_BUSY);
static_assert(kSqliteLocked == SQLITE_LOCKED);
static_assert(kSqliteFull == SQLITE_FULL);
static_assert(kSqliteConstraint == SQLITE_CONSTRAINT);
static_assert(kOpenReadOnly == SQLITE_OPEN_READONLY);
static_assert(kOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(kOpenCreate == SQLITE_OPEN_CREATE);
static_assert(kOpenUri == SQLITE_OPEN_URI);
static_assert(kOpenNoMutex == SQLITE_OPEN_NOMUTEX);
static_assert(kOpenFullMutex == SQLITE_OPEN_FULLMUTEX);
// Statement::column_type casts SQLite's type code straight to ColumnType, so these five values
// have to match exactly.
static_assert(static_cast<int>(ColumnType::Integer) == SQLITE_INTEGER);
static_assert(static_cast<int>(ColumnType::Real) == SQLITE_FLOAT);
static_assert(static_cast<int>(ColumnType::Text) == SQLITE_TEXT);
static_assert(static_cast<int>(ColumnType::Blob) == SQLITE_BLOB);
static_assert(static_cast<int>(ColumnType::Null) == SQLITE_NULL);

std::string_view column_type_name(ColumnType type) {
    switch (type) {
        case ColumnType::Integer: return "Integer";
        case ColumnType::Real: return "Real";
        case ColumnType::Text: return "Text";
        case ColumnType::Blob: return "Blob";
        case ColumnType::Null: return "Null";
    }
    // Reached only when the enum holds a value outside its five names, which a cast from an int
    // can produce.
    return "Unknown";
}

// ---------------------------------------------------------------------------
// SqliteFailure

SqliteFailure SqliteFailure::sqlite(int primary_code, int extended_code, std::string message) {
    SqliteFailure f;
    f.kind_ = Kind::Sqlite;
    f.primary_ = primary_code;
    f.extended_ = extended_code;
    f.text_ = std::move(message);
    return f;
}

// Call this before anything else runs on the same connection: the codes and message are read from
// the handle, which later calls overwrite.
SqliteFailure SqliteFailure::from_handle(sqlite3* db, int rc) {
    // The low byte of a result code is the primary code. For example 2067, a unique constraint
    // failure, is 8 * 256 + 19, so the primary code is 19, SQLITE_CONSTRAINT.
    int primary = rc & 0xff;
    int extended = rc;
    if (db != nullptr) {
        int e = sqlite3_extended_errcode(db);
        // The handle's extended code is taken only when it belongs to the same primary code.
        // Otherwise it describes some other call, and rc itself is kept as the extended code.
        if ((e & 0xff) == primary) extended = e;
    }
    std::string message;
    int system_errno = 0;
    if (db != nullptr) {
        const char* m = sqlite3_errmsg(db);
        // The text belongs to SQLite and may change with the next call on the handle, so it is
        // copied here.
        if (m != nullptr) message = m;
        system_errno = sqlite3_system_errno(db);
    }
    // The handle may hold no message for this code (a failure reported after
    // another call reset it): fall back to SQLite's generic text for the code.
    if (message.empty() || message == "not an error") {
        // "not an error" is SQLite's text for SQLITE_OK. It would be misleading here, so the
        // generic text for rc replaces it. This is also the path taken when db is null.
        const char* s = sqlite3_errstr(rc);
        message = s != nullptr ? s : "unknown SQLite error";
    }
    SqliteFailure f = sqlite(primary, extended, std::move(message));
    f.system_errno_ = system_errno;
    return f;
}

SqliteFailure SqliteFailure::no_rows() {
    SqliteFailure f;
    f.kind_ = Kind::NoRows;
    f.text_ = "Query returned no rows";
    return f;
}

// A CommerceError is held by value in app_error_, where application_error() can reach it and the
// mapping functions can move it out again. text_ stays empty, since text() asks the carried error.
SqliteFailure SqliteFailure::application(core::CommerceError error) {
    SqliteFailure f;
    f.kind_ = Kind::Application;
    f.app_error_.emplace(std::move(error));
    return f;
}

// Fills app_object_ instead of app_error_, so application_error() returns null for this failure.
// The mapping functions then report it as a database error carrying the object's message.
SqliteFailure SqliteFailure::application(core::SharedError error) {
    SqliteFailure f;
    f.kind_ = Kind::Application;
    f.app_object_ = std::move(error);
    return f;
}

// The index in the text is the 0-based column index as passed in. An invalid text in column 2
// reads "Conversion error from type Text at index: 2, invalid utf-8 sequence".
SqliteFailure SqliteFailure::conversion(int index, ColumnType stored, std::string_view cause) {
    SqliteFailure f;
    f.kind_ = Kind::Conversion;
    f.text_ = "Conversion error from type ";
    f.text_.append(column_type_name(stored));
    f.text_.append(" at index: ");
    f.text_.append(std::to_string(index));
    f.text_.append(", ");
    f.text_.append(cause);
    return f;
}

SqliteFailure SqliteFailure::invalid_column_type(int index, std::string_view name, ColumnType stored) {
    SqliteFailure f;
    f.kind_ = Kind::InvalidColumnType;
    f.text_ = "Invalid column type ";
    f.text_.append(column_type_name(stored));
    f.text_.append(" at index: ");
    f.text_.append(std::to_string(index));
    f.text_.append(", name: ");
    f.text_.append(name);
    return f;
}

SqliteFailure SqliteFailure::invalid_column_index(int index) {
    SqliteFailure f;
    f.kind_ = Kind::InvalidColumnIndex;
    f.text_ = "Invalid column index: " + std::to_string(index);
    return f;
}

SqliteFailure SqliteFailure::invalid_column_name(std::string_view name) {
    SqliteFailure f;
    f.kind_ = Kind::InvalidColumnName;
    f.text_ = "Invalid column name: ";
    f.text_.append(name);
    return f;
}

SqliteFailure SqliteFailure::parameter_count(int given, int expected) {
    SqliteFailure f;
    f.kind_ = Kind::ParameterCount;
    f.text_ = "Wrong number of parameters passed to query. Got " + std::to_string(given) + ", needed " +
              std::to_string(expected);
    return f;
}

SqliteFailure SqliteFailure::other(std::string message) {
    SqliteFailure f;
    f.kind_ = Kind::Other;
    f.text_ = std::move(message);
    return f;
}

// Returns a copy by value, so callers may keep the text after moving from or destroying the
// failure.
std::string SqliteFailure::text() const {
    if (kind_ == Kind::Application) {
        if (app_error_) return app_error_->message();
        if (app_object_) return app_object_->message();
        // An Application failure built from a null SharedError carries no message, so the text is
        // empty.
        return {};
    }
    return text_;
}

const core::CommerceError* SqliteFailure::application_error() const noexcept {
    return app_error_ ? &*app_error_ : nullptr;
}
// The mutable overload lets map_sqlite_error and storage_text_error move the carried error out
// instead of copying it.
core::CommerceError* SqliteFailure::application_error() noexcept { return app_error_ ? &*app_error_ : nullptr; }

// ---------------------------------------------------------------------------
// Conversions

bool is_busy(const SqliteFailure& failure) {
    if (failure.kind() != SqliteFailure::Kind::Sqlite) return false;
    // Comparing primary codes also catches the extended forms: SQLITE_BUSY_SNAPSHOT is 517, which
    // is 2 * 256 + 5, so its primary code is 5, SQLITE_BUSY.
    if (failure.primary_code() == SQLITE_BUSY || failure.primary_code() == SQLITE_LOCKED) return true;
    // Failures of kind Sqlite can arrive with another code but a lock message, so the wording is
    // checked as a second signal.
    const std::string text = failure.text();
    return text.find("database is locked") != std::string::npos ||
           text.find("database table is locked") != std::string::npos;
}

// Takes the failure by value because a carried CommerceError is moved out of it. An error packed
// by core_error_to_sqlite deep inside a row mapper therefore comes out with its original type and
// message.
core::CommerceError map_sqlite_error(SqliteFailure failure) {
    using K = SqliteFailure::Kind;
    switch (failure.kind()) {
        case K::Sqlite: {
            std::string text = failure.text();
            // The primary code is compared, so every extended constraint code, such as 2067 for
            // UNIQUE, enters this branch. The message then decides between conflict and
            // validation.
            if (failure.primary_code() == SQLITE_CONSTRAINT) {
                // Case-sensitive on purpose: SQLite spells unique and primary-key
                // failures "UNIQUE constraint failed" / "PRIMARY KEY ...". A
                // user-written CHECK that mentions "unique" stays a validation error.
                if (text.find("UNIQUE") != std::string::npos) return core::CommerceError::conflict(std::move(text));
                return core::CommerceError::validation(std::move(text));
            }
            if (failure.extended_code() == SQLITE_FULL) {
                // A fixed text replaces SQLite's own message for a full disk.
                return core::CommerceError::internal("Storage full: database disk is full");
            }
            return core::CommerceError::database(std::move(text));
        }
        case K::NoRows:
            return core::CommerceError::not_found();
        case K::Application:
            if (auto* e = failure.application_error()) return std::move(*e);
            // Only an Application failure carrying a SharedError gets here, as application_error()
            // is null for it.
            return core::CommerceError::database(failure.text());
        default:
            return core::CommerceError::database(failure.text());
    }
}

// Unlike map_sqlite_error, this does not look at the kind or code. A "UNIQUE constraint failed"
// message gives a database error here, where the other function gives a conflict.
core::CommerceError storage_text_error(SqliteFailure failure) {
    if (core::CommerceError* e = failure.application_error()) return std::move(*e);
    return core::CommerceError::database(failure.text());
}

SqliteFailure core_error_to_sqlite(core::CommerceError error) { return SqliteFailure::application(std::move(error)); }

SqliteFailure json_error_to_sqlite(core::json::Error error) {
    return json_error_to_sqlite(error.message, error.line, error.column);
}

SqliteFailure json_error_to_sqlite(std::string_view description, std::uint64_t line, std::uint64_t column) {
    std::string text(description);
    if (line != 0) {
        text.append(" at line ");
        text.append(std::to_string(line));
        text.append(" column ");
        text.append(std::to_string(column));
    }
    return core_error_to_sqlite(core::CommerceError::database(std::move(text)));
}

// ---------------------------------------------------------------------------
// StatementCache

namespace {
// The is_transparent marker, together with std::equal_to<>, lets the map be searched with a
// string_view without building a std::string for each lookup. The standard guarantees that equal
// std::string and std::string_view values hash alike.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
}  // namespace

// Idle compiled statements of one connection, keyed by their SQL text. A
// statement in use is not in the cache, so two live Statements never share a
// handle; a second concurrent use of the same SQL simply prepares another.
class StatementCache {
public:
    // The limit covers the idle statements of the whole connection, not those of one SQL text.
    // Statements in use are not counted.
    static constexpr std::size_t kMaxIdle = 256;

    explicit StatementCache(sqlite3* db) : db_(db) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() { clear(); }

    // Removes the handle from the cache and passes ownership to the caller, or returns null when
    // no idle statement has this text. The most recently returned one is used first. An emptied
    // list keeps its key in the map, so a later give_back for that text needs no new entry.
    sqlite3_stmt* take(std::string_view sql) {
        auto it = idle_.find(sql);
        if (it == idle_.end() || it->second.empty()) return nullptr;
        sqlite3_stmt* s = it->second.back();
        it->second.pop_back();
        --idle_count_;
        return s;
    }

    // Takes ownership of stmt in every case, either keeping or finalizing it. The key may point
    // into the statement's own SQL text, so it must not be read once stmt is finalized.
    void give_back(sqlite3_stmt* stmt, std::string_view key) {
        // The reset ends a run that stopped early, such as a query_row that read one row, so the
        // idle statement no longer holds a read open. Its return code only repeats the failure of
        // the last step, which was already reported.
        sqlite3_reset(stmt);
        // A reset keeps bound values. Clearing them frees SQLite's copies and stops the next user
        // of the statement from inheriting old parameters.
        sqlite3_clear_bindings(stmt);
        if (idle_count_ >= kMaxIdle) {
            sqlite3_finalize(stmt);
            return;
        }
        auto it = idle_.find(key);
        // The key is copied into the map, so it outlives the statement it was read from.
        if (it == idle_.end()) it = idle_.emplace(std::string(key), std::vector<sqlite3_stmt*>{}).first;
        it->second.push_back(stmt);
        ++idle_count_;
    }

    // Finalizes idle statements only. Statements in use are unknown to the cache and remain their
    // holders' responsibility.
    void clear() noexcept {
        for (auto& [sql, list] : idle_) {
            for (auto* s : list) sqlite3_finalize(s);
        }
        idle_.clear();
        idle_count_ = 0;
    }

    sqlite3* db() const { return db_; }

private:
    // Not owned: the Connection closes this handle after clearing the cache.
    sqlite3* db_;
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>, StringHash, std::equal_to<>> idle_;
    // Total over all lists in idle_. It must change with each push and pop, since give_back relies
    // on it for the limit.
    std::size_t idle_count_ = 0;
};

// ---------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), cache_(std::exchange(other.cache_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is returned or finalized first, or its handle would be lost.
        // The self-assignment test above keeps this call from releasing the very handle about to
        // be moved.
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        cache_ = std::exchange(other.cache_, nullptr);
    }
    return *this;
}

Statement::~Statement() { release(); }

// Leaves both pointers null, so a repeated call does nothing. A moved-from Statement has a null
// stmt_ and returns at the first line.
void Statement::release() noexcept {
    if (stmt_ == nullptr) return;
    if (cache_ != nullptr) {
        // The SQL text stored in the statement serves as the cache key. prepare_cached attaches a
        // cache only when this text equals the caller's text, so the later lookup matches.
        const char* sql = sqlite3_sql(stmt_);
        cache_->give_back(stmt_, sql != nullptr ? std::string_view(sql) : std::string_view());
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cache_ = nullptr;
}

std::string_view Statement::sql() const {
    const char* s = stmt_ ? sqlite3_sql(stmt_) : nullptr;
    return s ? std::string_view(s) : std::string_view();
}

SqliteFailure Statement::last_failure(int rc) const {
    // An empty Statement has no connection to ask, so the failure then carries rc and SQLite's
    // generic text.
    return SqliteFailure::from_handle(stmt_ ? sqlite3_db_handle(stmt_) : nullptr, rc);
}

SqlResult<void> Statement::check_bind(int rc) const {
    if (rc == SQLITE_OK) return {};
    return std::unexpected(last_failure(rc));
}

// SQLite returns the highest parameter number, not the number of occurrences: a statement that
// uses ?1 twice needs one value, and one that uses only ?3 needs three.
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

SqlResult<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

SqlResult<void> Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

SqlResult<void> Statement::bind_bool(int index, bool value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value ? 1 : 0));
}

SqlResult<void> Statement::bind_double(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns. The binds below depend on
// this, as they pass temporary strings and a local buffer.
SqlResult<void> Statement::bind_text(int index, std::string_view value) {
    // A null pointer would bind SQL NULL; the empty text must stay TEXT.
    const char* data = value.data() != nullptr ? value.data() : "";
    return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqlResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
    // An empty span may have a null data pointer, which sqlite3_bind_blob64 would bind as NULL. A
    // zeroblob of length 0 keeps the value an empty BLOB.
    if (value.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
    return check_bind(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

// The case numbers follow the order of alternatives in SqlValue: NULL, integer, double, text,
// blob. Reordering or extending that variant means changing this switch too.
SqlResult<void> Statement::bind_value(int index, const SqlValue& value) {
    switch (value.index()) {
        case 0: return bind_null(index);
        case 1: return bind_int64(index, std::get<1>(value));
        case 2: return bind_double(index, std::get<2>(value));
        case 3: return bind_text(index, std::get<3>(value));
        default: return bind_blob(index, std::get<4>(value).bytes);
    }
}

SqlResult<void> Statement::bind_decimal(int index, const primitives::Decimal& value) {
    return bind_text(index, value.to_string());
}

SqlResult<void> Statement::bind_uuid(int index, const core::Uuid& value) {
    char buf[core::Uuid::kHyphenatedLength];
    value.write_hyphenated(buf);
    // The buffer has no terminating zero, so its length is passed explicitly.
    return bind_text(index, std::string_view(buf, sizeof buf));
}

SqlResult<void> Statement::bind_timestamp(int index, const core::Timestamp& value) {
    return bind_text(index, core::format_rfc3339(value));
}

SqlResult<void> Statement::bind_date(int index, const core::Date& value) {
    return bind_text(index, value.to_string());
}

SqlResult<void> Statement::bind_currency(int index, const primitives::CurrencyCode& value) {
    return bind_text(index, value.as_str());
}

// The count is checked before anything is bound, because SQLite treats an unbound parameter as
// NULL and would run the statement without complaint. If one bind fails, the earlier values stay
// bound until they are cleared or replaced.
SqlResult<void> Statement::bind_all(std::span<const SqlValue> params) {
    const int expected = parameter_count();
    if (params.size() != static_cast<std::size_t>(expected)) {
        return std::unexpected(SqliteFailure::parameter_count(static_cast<int>(params.size()), expected));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        // params[0] goes to parameter 1, as SQLite counts parameters from 1.
        auto r = bind_value(static_cast<int>(i) + 1, params[i]);
        if (!r) return r;
    }
    return {};
}

// Each successful step invalidates the text and blob views taken from the previous row.
SqlResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(last_failure(rc));
}

// Rows are stepped over and dropped. Running to the end matters for writes with a RETURNING clause
// and for statements that do their work row by row.
SqlResult<void> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(std::move(r.error()));
        if (!*r) return {};
    }
}

// Makes the statement ready to run again from the start with its bindings intact. Use
// clear_bindings as well when the old values must not carry over.
void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int index) const {
    const char* n = sqlite3_column_name(stmt_, index);
    return n ? std::string_view(n) : std::string_view();
}

// A linear search that compares names byte for byte, so case matters. When two columns share a
// name, the lowest index wins.
SqlResult<int> Statement::column_index(std::string_view name) const {
    const int n = column_count();
    for (int i = 0; i < n; ++i) {
        if (column_name(i) == name) return i;
    }
    return std::unexpected(SqliteFailure::invalid_column_name(name));
}

// Ask for the type before any converting read of the same column: after SQLite has converted a
// value, the type it reports is undefined. The checked getters below follow this order.
ColumnType Statement::column_type(int index) const {
    return static_cast<ColumnType>(sqlite3_column_type(stmt_, index));
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string_view Statement::column_text(int index) const {
    // sqlite3_column_text before sqlite3_column_bytes: the byte count then
    // describes the UTF-8 form just produced.
    const unsigned char* p = sqlite3_column_text(stmt_, index);
    int n = sqlite3_column_bytes(stmt_, index);
    // SQLite gives a null pointer for NULL, so a NULL column reads as an empty view. Check
    // column_is_null where the difference matters.
    if (p == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::span<const std::uint8_t> Statement::column_blob(int index) const {
    const void* p = sqlite3_column_blob(stmt_, index);
    int n = sqlite3_column_bytes(stmt_, index);
    // SQLite returns a null pointer for a zero-length BLOB as well as for NULL, so both give an
    // empty span.
    if (p == nullptr) return {};
    return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

// Copies text and blob bytes into the result, so the value outlives the row. Text is taken as
// stored, without the UTF-8 check that get_text makes.
SqlValue Statement::column_value(int index) const {
    switch (column_type(index)) {
        case ColumnType::Integer: return column_int64(index);
        case ColumnType::Real: return column_double(index);
        case ColumnType::Text: return std::string(column_text(index));
        case ColumnType::Blob: {
            const auto bytes = column_blob(index);
            return Blob{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
        }
        case ColumnType::Null: break;
    }
    return std::monostate{};
}

// The checked getters call this first, because SQLite's column functions do not report a bad index
// as an error. With three columns, 0 to 2 pass, while -1 and 3 fail.
SqlResult<void> Statement::check_column(int index) const {
    if (index < 0 || index >= column_count()) return std::unexpected(SqliteFailure::invalid_column_index(index));
    return {};
}

SqlResult<std::int64_t> Statement::get_int64(int index) const {
    VELMORA_CHECK(check_column(index));
    ColumnType t = column_type(index);
    // Without this test SQLite would convert silently: the text "12abc" would read as 12 and NULL
    // as 0.
    if (t != ColumnType::Integer) return std::unexpected(SqliteFailure::invalid_column_type(index, column_name(index), t));
    return column_int64(index);
}

SqlResult<std::optional<std::int64_t>> Statement::get_optional_int64(int index) const {
    VELMORA_CHECK(check_column(index));
    // NULL is handled before get_int64, which would reject it as a wrong type. The other optional
    // getters use the same order.
    if (column_type(index) == ColumnType::Null) return std::optional<std::int64_t>();
    auto v = get_int64(index);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<std::int64_t>(*v);
}

SqlResult<bool> Statement::get_bool(int index) const {
    auto v = get_int64(index);
    if (!v) return std::unexpected(std::move(v.error()));
    return *v != 0;
}

SqlResult<std::optional<bool>> Statement::get_optional_bool(int index) const {
    auto v = get_optional_int64(index);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return std::optional<bool>();
    // The first dereference opens the result, the second the optional inside it.
    return std::optional<bool>(**v != 0);
}

SqlResult<double> Statement::get_double(int index) const {
    VELMORA_CHECK(check_column(index));
    ColumnType t = column_type(index);
    if (t == ColumnType::Real) return column_double(index);
    // SQLite may store a whole number as INTEGER, so 3 is accepted and read as 3.0. Integers
    // beyond 2^53 in magnitude may be rounded.
    if (t == ColumnType::Integer) return static_cast<double>(column_int64(index));
    return std::unexpected(SqliteFailure::invalid_column_type(index, column_name(index), t));
}

SqlResult<std::optional<double>> Statement::get_optional_double(int index) const {
    VELMORA_CHECK(check_column(index));
    if (column_type(index) == ColumnType::Null) return std::optional<double>();
    auto v = get_double(index);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<double>(*v);
}

SqlResult<std::string_view> Statement::get_text_view(int index) const {
    VELMORA_CHECK(check_column(index));
    ColumnType t = column_type(index);
    if (t != ColumnType::Text) return std::unexpected(SqliteFailure::invalid_column_type(index, column_name(index), t));
    std::string_view v = column_text(index);
    // SQLite does not verify that stored TEXT is valid UTF-8, so the check is made here. get_text
    // and the optional text getters inherit it by going through this method.
    if (!core::is_valid_utf8(v)) {
        return std::unexpected(SqliteFailure::conversion(index, ColumnType::Text, "invalid utf-8 sequence"));
    }
    return v;
}

SqlResult<std::optional<std::string_view>> Statement::get_optional_text_view(int index) const {
    VELMORA_CHECK(check_column(index));
    if (column_type(index) == ColumnType::Null) return std::optional<std::string_view>();
    auto v = get_text_view(index);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<std::string_view>(*v);
}

SqlResult<std::string> Statement::get_text(int index) const {
    auto v = get_text_view(index);
    if (!v) return std::unexpected(std::move(v.error()));
    // The copy frees the result from the row's lifetime, unlike get_text_view.
    return std::string(*v);
}

SqlResult<std::optional<std::string>> Statement::get_optional_text(int index) const {
    auto v = get_optional_text_view(index);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return std::optional<std::string>();
    return std::optional<std::string>(std::string(**v));
}

SqlResult<std::vector<std::uint8_t>> Statement::get_blob(int index) const {
    VELMORA_CHECK(check_column(index));
    ColumnType t = column_type(index);
    if (t != ColumnType::Blob) return std::unexpected(SqliteFailure::invalid_column_type(index, column_name(index), t));
    auto b = column_blob(index);
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// ---------------------------------------------------------------------------
// Connection

Connection::Connection() noexcept = default;

// The handle is closed where the cache cannot be made: nothing else owns it
// yet.
Connection::Connection(sqlite3* db) try : db_(db), cache_(std::make_unique<StatementCache>(db)) {
} catch (...) {
    // A constructor's function try block rethrows when its handler ends, so the caller still
    // receives the exception.
    sqlite3_close_v2(db);
}

// The cache lives on the heap and only its pointer moves, so Statements that refer to it stay
// valid when their Connection is moved. The source is left closed.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // Closes the connection held so far, so its statements must be gone before a new
        // connection is assigned over it.
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() { close(); }

// Idle statements are finalized first, as each would otherwise keep the handle alive after the
// close. Clearing both members makes a second call, such as the destructor's after an explicit
// close, do nothing.
void Connection::close() noexcept {
    if (cache_) cache_->clear();
    cache_.reset();
    if (db_ != nullptr) {
        // close_v2 defers the close until any statement still alive is
        // finalized, instead of failing and leaking the handle.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

// Without kOpenUri, "file:a.db" is opened as "./file:a.db", a file literally called "file:a.db".
// With the flag set, the path goes to SQLite unchanged.
SqlResult<Connection> Connection::open(const std::string& path, int flags, const char* vfs) {
    // SQLite reads a name that begins with "file:" as a URI wherever it was
    // built with URI names on, which would let the name's query change how
    // and where the file is opened; "./" in front makes it the plain path it
    // is everywhere else.
    const std::string name = (flags & kOpenUri) == 0 && path.starts_with("file:") ? "./" + path : path;
    // SQLite usually supplies a handle even when opening fails. The failure is read from that
    // handle, which must then still be closed.
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &opened, flags, vfs);
    // Closed however this ends until the connection owns it: its failure's
    // text, among others, allocates.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(opened, &sqlite3_close_v2);
    if (rc != SQLITE_OK) return std::unexpected(SqliteFailure::from_handle(db.get(), rc));
    sqlite3_extended_result_codes(db.get(), 1);
    guard_sqlite_across_fork();
    // release() gives up the handle before the constructor runs. From there the constructor closes
    // it on failure, so it is closed exactly once.
    return Connection(db.release());
}

SqlResult<void> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs text ending in a zero byte, which a string_view does not promise.
    std::string text(sql);
    char* err = nullptr;
    // Execution stops at the first statement that fails. Earlier statements of the batch keep
    // their effect unless a surrounding transaction is rolled back.
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return {};
    SqliteFailure f = SqliteFailure::from_handle(db_, rc);
    if (err != nullptr) {
        f = SqliteFailure::sqlite(f.primary_code(), f.extended_code(), err);
        // SQLite allocated this message, so SQLite's own function must free it. The failure above
        // has already copied the text.
        sqlite3_free(err);
    }
    return std::unexpected(std::move(f));
}

SqlResult<void> Connection::exec_cached(std::string_view sql) {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    return st->run();
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
    // sqlite3_prepare_v2 takes the length as an int, and a negative length means "read up to the
    // zero byte". A larger size must therefore not reach the cast below.
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(SqliteFailure::other("SQL text too long"));
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (stmt != nullptr) sqlite3_finalize(stmt);
        return std::unexpected(SqliteFailure::from_handle(db_, rc));
    }
    // SQLite reports success with a null statement for text that is empty or holds only comments
    // or whitespace.
    if (stmt == nullptr) return std::unexpected(SqliteFailure::other("SQL text holds no statement"));
    // The null cache pointer means this Statement is finalized, not kept, when it is destroyed.
    return Statement(stmt, nullptr);
}

SqlResult<Statement> Connection::prepare_cached(std::string_view sql) {
    // A hit leaves the cache until its Statement is destroyed. If the same SQL is requested
    // meanwhile, take finds nothing and a second handle is compiled. Both are returned later, and
    // the list for that text then holds two.
    if (sqlite3_stmt* s = cache_->take(sql)) return Statement(s, cache_.get());
    auto st = prepare(sql);
    if (!st) return st;
    // Key the statement by the caller's text, so the next lookup finds it even
    // when SQLite's own copy differs (trailing text after the statement).
    sqlite3_stmt* raw = std::exchange(st->stmt_, nullptr);
    // SQLite keeps only the first statement's text: for "SELECT 1; SELECT 2" that is "SELECT 1;",
    // which differs from the caller's key.
    if (std::string_view(sqlite3_sql(raw)) != sql) {
        // Such a statement would never be found again: keep it uncached.
        return Statement(raw, nullptr);
    }
    return Statement(raw, cache_.get());
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK. Some errors roll
// back on their own, so this can turn false without an explicit ROLLBACK.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// Zero or a negative value turns waiting off, so a locked database is reported as busy at once.
// Setting a timeout replaces any busy handler already on the connection.
SqlResult<void> Connection::set_busy_timeout(int milliseconds) {
    int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return std::unexpected(SqliteFailure::from_handle(db_, rc));
    return {};
}

std::string Connection::error_message() const {
    const char* m = db_ ? sqlite3_errmsg(db_) : nullptr;
    return m ? std::string(m) : std::string();
}

SqlResult<Statement> Connection::prepare_bound(std::string_view sql, std::span<const SqlValue> params) {
    auto st = prepare_cached(sql);
    if (!st) return st;
    auto b = st->bind_all(params);
    // On a failed bind the Statement is destroyed here, which returns it to the cache with its
    // partial bindings cleared.
    if (!b) return std::unexpected(std::move(b.error()));
    return st;
}

SqlResult<std::int64_t> Connection::execute(std::string_view sql, std::span<const SqlValue> params) {
    auto st = prepare_bound(sql, params);
    if (!st) return std::unexpected(std::move(st.error()));
    auto r = st->run();
    if (!r) return std::unexpected(std::move(r.error()));
    // The count is meaningful after INSERT, UPDATE or DELETE. Other statements, such as CREATE
    // TABLE, leave SQLite's counter alone, so the number from the previous write is returned.
    return changes();
}

}  // namespace velmora::db
