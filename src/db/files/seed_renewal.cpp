// The stopped clocks of the two runs, the comparison that finds the values
// to renew, and the renewal; see seed_renewal.hpp.
#include "db/files/seed_renewal.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "core/uuid.hpp"
#include "db/sqlite_callback.hpp"

namespace velmora::db {
namespace {

// ---------------------------------------------------------------------------
// The forms

struct ClockForm {
    FreshValue form;
    std::string_view expression;
};

// The clock values a migration may store, each as SQLite writes it.
// CURRENT_TIMESTAMP, CURRENT_DATE and CURRENT_TIME give the first three.
constexpr ClockForm kClockForms[] = {
    {FreshValue::Datetime, "datetime('now')"},
    {FreshValue::Date, "date('now')"},
    {FreshValue::Time, "time('now')"},
    {FreshValue::IsoMillis, "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"},
    {FreshValue::IsoSeconds, "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"},
    {FreshValue::JulianDay, "julianday('now')"},
    {FreshValue::UnixEpoch, "unixepoch('now')"},
};

// The SQL function a renewal draws version-4 UUIDs with, registered on the
// connection it is prepared on. The migrations' own expression for a key
// takes six draws and their string work.
constexpr const char* kUuid4Function = "velmora_renewed_uuid4";

// Random draws are recognised in this order; the first shape both runs'
// values have is the one renewed.
constexpr FreshValue kDrawnForms[] = {FreshValue::Uuid4, FreshValue::LowerHex, FreshValue::UpperHex,
                                      FreshValue::RandomBlob, FreshValue::RandomInteger};

// A random draw larger than this is no seeded key.
constexpr std::uint32_t kMaxDrawnBytes = 4096;

bool is_hex_digit(char c, bool upper) {
    return (c >= '0' && c <= '9') || (upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f'));
}

// A key as the migrations write it: the hyphenated lower-case text of a
// version-4 UUID, its variant bits 10.
bool is_uuid4(std::string_view s) {
    const auto id = core::Uuid::parse(s);
    return id && id->to_string() == s && id->version() == 4 && (id->bytes()[8] >> 6) == 2;
}

// The random bytes behind `value` where it has the shape of `form`, 1 for
// the forms without a byte count; nothing otherwise.
std::optional<std::uint32_t> drawn_bytes(FreshValue form, const SqlValue& value) {
    const auto* text = std::get_if<std::string>(&value);
    switch (form) {
        case FreshValue::Uuid4:
            if (text != nullptr && is_uuid4(*text)) return 1;
            return std::nullopt;
        case FreshValue::LowerHex:
        case FreshValue::UpperHex: {
            if (text == nullptr || text->empty() || text->size() % 2 != 0 || text->size() / 2 > kMaxDrawnBytes) {
                return std::nullopt;
            }
            const bool upper = form == FreshValue::UpperHex;
            if (!std::all_of(text->begin(), text->end(), [&](char c) { return is_hex_digit(c, upper); })) {
                return std::nullopt;
            }
            return static_cast<std::uint32_t>(text->size() / 2);
        }
        case FreshValue::RandomBlob: {
            const auto* blob = std::get_if<Blob>(&value);
            if (blob == nullptr || blob->bytes.empty() || blob->bytes.size() > kMaxDrawnBytes) return std::nullopt;
            return static_cast<std::uint32_t>(blob->bytes.size());
        }
        case FreshValue::RandomInteger:
            if (std::holds_alternative<std::int64_t>(value)) return 1;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool has_byte_count(FreshValue form) {
    return form == FreshValue::RandomBlob || form == FreshValue::LowerHex || form == FreshValue::UpperHex;
}

std::string quoted(std::string_view identifier) {
    std::string out = "\"";
    for (const char c : identifier) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

SqliteFailure failure(std::string text) { return SqliteFailure::sqlite(SQLITE_ERROR, SQLITE_ERROR, std::move(text)); }

// ---------------------------------------------------------------------------
// The stopped clocks

// The default VFS with its clock replaced. SQLite hands the address of `vfs`
// back to every method, so the default VFS's copied methods find the fields
// they read (its own data, sizes) where they expect them, and the clock finds
// its instant beside them.
struct StoppedClockVfs {
    sqlite3_vfs vfs;
    sqlite3_int64 julian_ms;
};

const StoppedClockVfs& clock_of(sqlite3_vfs* vfs) { return *reinterpret_cast<const StoppedClockVfs*>(vfs); }

// The clock methods only read the instant: nothing in them can throw.
int stopped_time_int64(sqlite3_vfs* vfs, sqlite3_int64* now) noexcept {
    *now = clock_of(vfs).julian_ms;
    return SQLITE_OK;
}

int stopped_time(sqlite3_vfs* vfs, double* now) noexcept {
    *now = static_cast<double>(clock_of(vfs).julian_ms) / 86400000.0;
    return SQLITE_OK;
}

// The Julian day of 1970-01-01T00:00:00Z in milliseconds, SQLite's time base.
constexpr sqlite3_int64 kJulianMsAtUnixEpoch = 210866760000000;
// 2001-02-03T04:05:06.789Z and 2012-11-24T17:38:49.321Z.
constexpr sqlite3_int64 kStoppedAtUnixMs[] = {981173106789, 1353778729321};
constexpr const char* kStoppedClockNames[] = {"velmora-stopped-clock-first", "velmora-stopped-clock-second"};

// The name of the registered VFS of `clock`, or null where there is no
// default VFS to build it on. Registered once per process.
const char* stopped_clock_vfs(StoppedClock clock) {
    static StoppedClockVfs clocks[2];
    static const bool registered = [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (base == nullptr) return false;
        for (int i = 0; i < 2; ++i) {
            clocks[i].vfs = *base;
            clocks[i].vfs.pNext = nullptr;
            clocks[i].vfs.zName = kStoppedClockNames[i];
            clocks[i].vfs.xCurrentTime = &stopped_time;
            if (clocks[i].vfs.iVersion >= 2) clocks[i].vfs.xCurrentTimeInt64 = &stopped_time_int64;
            clocks[i].julian_ms = kJulianMsAtUnixEpoch + kStoppedAtUnixMs[i];
            if (sqlite3_vfs_register(&clocks[i].vfs, 0) != SQLITE_OK) return false;
        }
        return true;
    }();
    return registered ? kStoppedClockNames[static_cast<int>(clock)] : nullptr;
}

// Registered at the library's load, not on first use: a child made by fork()
// then never finds them half registered by a thread the child does not have.
[[maybe_unused]] const char* const g_clocks_at_load = stopped_clock_vfs(StoppedClock::First);

// ---------------------------------------------------------------------------
// Reading the two runs

struct TableShape {
    std::string name;
    bool without_rowid = false;
    std::vector<std::string> columns;  // the stored ones; generated columns follow their inputs
    friend bool operator==(const TableShape&, const TableShape&) = default;
};

using Row = std::vector<SqlValue>;

SqlResult<std::vector<TableShape>> tables_of(Connection& conn) {
    // Virtual tables keep their rows in shadow tables, which are compared as
    // tables. The tables come in the order they were made, so a key comes
    // before the references to it, which then count as its copies.
    auto tables = conn.query_map(
        "SELECT l.name, l.wr FROM pragma_table_list AS l "
        "LEFT JOIN sqlite_schema AS s ON s.type = 'table' AND s.name = l.name "
        "WHERE l.schema = 'main' AND l.type IN ('table', 'shadow') ORDER BY s.rowid, l.name",
        {}, [](const Statement& st) -> SqlResult<TableShape> {
            return TableShape{std::string(st.column_text(0)), st.column_int64(1) != 0, {}};
        });
    if (!tables) return tables;
    for (TableShape& t : *tables) {
        const SqlValue params[] = {t.name};
        auto columns = conn.query_map("SELECT name FROM pragma_table_xinfo(?1) WHERE hidden = 0 ORDER BY cid", params,
                                      [](const Statement& st) -> SqlResult<std::string> {
                                          return std::string(st.column_text(0));
                                      });
        if (!columns) return std::unexpected(std::move(columns.error()));
        t.columns = std::move(*columns);
    }
    return tables;
}

// The rows of `table`, each led by its rowid where it has one, in rowid
// order. Rows without one are sorted, so two runs compare whatever order a
// scan gives.
SqlResult<std::vector<Row>> rows_of(Connection& conn, const TableShape& table) {
    std::string sql = table.without_rowid ? "SELECT " : "SELECT rowid";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0 || !table.without_rowid) sql.append(", ");
        sql.append(quoted(table.columns[i]));
    }
    sql.append(" FROM ").append(quoted(table.name));
    if (!table.without_rowid) sql.append(" ORDER BY rowid");
    auto rows = conn.query_map(sql, {}, [](const Statement& st) -> SqlResult<Row> {
        Row row;
        for (int c = 0; c < st.column_count(); ++c) row.push_back(st.column_value(c));
        return row;
    });
    if (rows && table.without_rowid) std::sort(rows->begin(), rows->end());
    return rows;
}

// What each clock form gives on `conn`, in the order of kClockForms.
SqlResult<std::vector<SqlValue>> clock_values(Connection& conn) {
    std::vector<SqlValue> out;
    for (const ClockForm& f : kClockForms) {
        auto value = conn.query_row("SELECT " + std::string(f.expression), {},
                                    [](const Statement& st) -> SqlResult<SqlValue> { return st.column_value(0); });
        if (!value) return std::unexpected(std::move(value.error()));
        out.push_back(std::move(*value));
    }
    return out;
}

struct Cell {
    std::uint32_t table;
    std::uint32_t column;
    std::int64_t rowid;
    auto operator<=>(const Cell&) const = default;
};

// Table and column names, each kept once.
class NamePool {
public:
    std::uint32_t index(const std::string& name) {
        auto [it, added] = index_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
        if (added) names_.push_back(name);
        return it->second;
    }
    std::vector<std::string> take() { return std::move(names_); }
    const std::string& operator[](std::uint32_t i) const { return names_[i]; }

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::uint32_t> index_;
};

}  // namespace

std::string fresh_value_expression(FreshValue form, std::uint32_t bytes) {
    for (const ClockForm& f : kClockForms) {
        if (f.form == form) return std::string(f.expression);
    }
    const std::string n = std::to_string(bytes);
    switch (form) {
        case FreshValue::Uuid4: return std::string(kUuid4Function) + "()";
        case FreshValue::RandomInteger: return "random()";
        case FreshValue::RandomBlob: return "randomblob(" + n + ")";
        case FreshValue::LowerHex: return "lower(hex(randomblob(" + n + ")))";
        case FreshValue::UpperHex: return "hex(randomblob(" + n + "))";
        default: return {};
    }
}

bool holds_together(const Renewal& renewal) {
    std::set<Cell> cells;
    bool copies_begun = false;
    for (std::size_t i = 0; i < renewal.values.size(); ++i) {
        const RenewedValue& v = renewal.values[i];
        if (v.table >= renewal.names.size() || v.column >= renewal.names.size()) return false;
        if (v.form > FreshValue::UpperHex) return false;
        if (!cells.insert(Cell{v.table, v.column, v.rowid}).second) return false;
        if (v.form == FreshValue::Copy) {
            copies_begun = true;
            if (v.copy_of >= i || renewal.values[v.copy_of].form == FreshValue::Copy) return false;
        } else {
            if (copies_begun) return false;
            if (has_byte_count(v.form) ? v.bytes == 0 || v.bytes > kMaxDrawnBytes : v.bytes != 0) return false;
        }
    }
    return true;
}

SqlResult<Connection> open_with_stopped_clock(StoppedClock clock) {
    const char* vfs = stopped_clock_vfs(clock);
    if (vfs == nullptr) return std::unexpected(failure("SQLite has no default VFS to stop the clock of"));
    return Connection::open(":memory:", kOpenDefault, vfs);
}

std::expected<Renewal, std::string> find_renewal(Connection& first, Connection& second) {
    auto sqlite_failed = [](const SqliteFailure& f) { return std::unexpected("SQLite failed: " + f.text()); };
    auto tables = tables_of(first);
    if (!tables) return sqlite_failed(tables.error());
    auto other_tables = tables_of(second);
    if (!other_tables) return sqlite_failed(other_tables.error());
    if (*tables != *other_tables) return std::unexpected(std::string("the two runs made different tables"));
    auto clock_first = clock_values(first);
    if (!clock_first) return sqlite_failed(clock_first.error());
    auto clock_second = clock_values(second);
    if (!clock_second) return sqlite_failed(clock_second.error());

    NamePool names;
    struct Drawn {
        Cell cell;
        FreshValue form;
        std::uint32_t bytes;
    };
    struct Differing {
        Cell cell;
        SqlValue first;
        SqlValue second;
    };
    std::vector<Drawn> drawn;
    std::vector<Differing> differing;  // not a clock value: a random draw or one of its copies, if anything
    auto where = [&](const Cell& c) {
        return names[c.table] + "." + names[c.column] + " of row " + std::to_string(c.rowid);
    };

    for (const TableShape& table : *tables) {
        auto rows = rows_of(first, table);
        if (!rows) return sqlite_failed(rows.error());
        auto other_rows = rows_of(second, table);
        if (!other_rows) return sqlite_failed(other_rows.error());
        if (rows->size() != other_rows->size()) {
            return std::unexpected("table " + table.name + " holds " + std::to_string(rows->size()) +
                                   " rows after one run and " + std::to_string(other_rows->size()) +
                                   " after the other");
        }
        if (table.without_rowid) {
            if (*rows != *other_rows) {
                return std::unexpected("table " + table.name +
                                       " holds values that differ between the two runs and has no rowid to renew "
                                       "them by");
            }
            continue;
        }
        std::optional<std::uint32_t> table_index;  // named only where a value differs
        for (std::size_t r = 0; r < rows->size(); ++r) {
            const Row& a = (*rows)[r];
            const Row& b = (*other_rows)[r];
            if (a[0] != b[0] || !std::holds_alternative<std::int64_t>(a[0])) {
                return std::unexpected("table " + table.name + " holds its rows under other rowids in the two runs");
            }
            const std::int64_t rowid = std::get<std::int64_t>(a[0]);
            for (std::size_t c = 0; c < table.columns.size(); ++c) {
                if (a[c + 1] == b[c + 1]) continue;
                if (!table_index) table_index = names.index(table.name);
                const Cell cell{*table_index, names.index(table.columns[c]), rowid};
                std::optional<FreshValue> clock;
                for (std::size_t f = 0; f < std::size(kClockForms) && !clock; ++f) {
                    if (a[c + 1] == (*clock_first)[f] && b[c + 1] == (*clock_second)[f]) clock = kClockForms[f].form;
                }
                if (clock) {
                    drawn.push_back({cell, *clock, 0});
                } else {
                    differing.push_back({cell, a[c + 1], b[c + 1]});
                }
            }
        }
    }

    // A random value is drawn once and may be stored again (a key and its
    // references): the cells that share it in one run must be the very cells
    // that share the other run's value.
    std::map<SqlValue, std::vector<std::size_t>> by_first;
    std::map<SqlValue, std::vector<std::size_t>> by_second;
    for (std::size_t i = 0; i < differing.size(); ++i) {
        by_first[differing[i].first].push_back(i);
        by_second[differing[i].second].push_back(i);
    }
    std::vector<std::pair<Cell, Cell>> copies;  // a copy and the cell it repeats
    for (std::size_t i = 0; i < differing.size(); ++i) {
        const Differing& d = differing[i];
        const std::vector<std::size_t>& group = by_first[d.first];
        if (group.front() != i) continue;
        if (by_second[d.second] != group) {
            return std::unexpected("the value of " + where(d.cell) +
                                   " is shared with other cells after one run and not after the other");
        }
        std::optional<Drawn> shape;
        for (const FreshValue form : kDrawnForms) {
            const auto a = drawn_bytes(form, d.first);
            const auto b = drawn_bytes(form, d.second);
            if (a && b && *a == *b) {
                shape = Drawn{d.cell, form, has_byte_count(form) ? *a : 0};
                break;
            }
        }
        if (!shape) {
            return std::unexpected("the value of " + where(d.cell) +
                                   " differs between the two runs and is neither a clock value nor a random draw "
                                   "of a known form");
        }
        drawn.push_back(*shape);
        for (std::size_t k = 1; k < group.size(); ++k) copies.emplace_back(differing[group[k]].cell, d.cell);
    }

    auto group_key = [](const Drawn& d) { return std::tuple(d.cell.table, d.cell.column, d.form, d.bytes, d.cell.rowid); };
    std::sort(drawn.begin(), drawn.end(), [&](const Drawn& x, const Drawn& y) { return group_key(x) < group_key(y); });
    std::sort(copies.begin(), copies.end());
    Renewal renewal;
    std::map<Cell, std::uint32_t> drawn_at;
    for (const Drawn& d : drawn) {
        drawn_at[d.cell] = static_cast<std::uint32_t>(renewal.values.size());
        renewal.values.push_back({d.cell.table, d.cell.column, d.cell.rowid, d.form, d.bytes, 0});
    }
    for (const auto& [copy, source] : copies) {
        renewal.values.push_back({copy.table, copy.column, copy.rowid, FreshValue::Copy, 0, drawn_at.at(source)});
    }
    renewal.names = names.take();
    return renewal;
}

namespace {

// A version-4 UUID as hyphenated lower-case text, from 16 bytes of SQLite's
// generator: the one every other draw of a renewal takes from, and that each
// renewal seeds again.
void draw_uuid4(sqlite3_context* ctx, int /*argc*/, sqlite3_value** /*argv*/) noexcept {
    sql_function(ctx, [&] {
        std::array<std::uint8_t, 16> bytes{};
        sqlite3_randomness(static_cast<int>(bytes.size()), bytes.data());
        char text[core::Uuid::kHyphenatedLength];
        core::Uuid::v4_from_random(bytes).write_hyphenated(text);
        sqlite3_result_text(ctx, text, static_cast<int>(sizeof text), SQLITE_TRANSIENT);
    });
}

// Not deterministic, so it is drawn for every row; direct only, so no view or
// trigger of the database calls it.
SqlResult<void> register_uuid4(Connection& conn) {
    const int rc = sqlite3_create_function_v2(conn.handle(), kUuid4Function, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                              nullptr, &draw_uuid4, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(SqliteFailure::from_handle(conn.handle(), rc));
    return {};
}

// One statement of a renewal, and the rows it must change.
struct RenewalStep {
    std::string table;
    std::string sql;
    std::int64_t rows;
};

std::string rowid_list(const std::vector<std::int64_t>& rowids) {
    std::string out = "(";
    for (std::size_t i = 0; i < rowids.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(std::to_string(rowids[i]));
    }
    out.push_back(')');
    return out;
}

// The statements that carry out `renewal`, which holds together. Drawn values
// come first: one statement per table for the columns drawn over the same
// rows (a random expression is evaluated once per row, 'now' once per
// statement). Then one per column and the column it copies, which reads each
// key's new value from the key's own cell.
std::vector<RenewalStep> renewal_steps(const Renewal& renewal) {
    const std::vector<RenewedValue>& values = renewal.values;
    const auto name = [&](std::uint32_t i) { return quoted(renewal.names[i]); };
    struct Drawn {
        std::uint32_t table;
        std::string assignments;
        std::vector<std::int64_t> rowids;
    };
    std::vector<Drawn> drawn;
    std::size_t i = 0;
    while (i < values.size() && values[i].form != FreshValue::Copy) {
        const RenewedValue& head = values[i];
        std::vector<std::int64_t> rowids;
        for (; i < values.size() && values[i].form != FreshValue::Copy && values[i].table == head.table &&
               values[i].column == head.column && values[i].form == head.form && values[i].bytes == head.bytes;
             ++i) {
            rowids.push_back(values[i].rowid);
        }
        std::sort(rowids.begin(), rowids.end());
        const std::string assignment = name(head.column) + " = " + fresh_value_expression(head.form, head.bytes);
        if (!drawn.empty() && drawn.back().table == head.table && drawn.back().rowids == rowids) {
            drawn.back().assignments.append(", ").append(assignment);
        } else {
            drawn.push_back({head.table, assignment, std::move(rowids)});
        }
    }
    std::vector<RenewalStep> steps;
    for (const Drawn& d : drawn) {
        steps.push_back({renewal.names[d.table],
                         "UPDATE " + name(d.table) + " SET " + d.assignments + " WHERE rowid IN " + rowid_list(d.rowids),
                         static_cast<std::int64_t>(d.rowids.size())});
    }

    std::vector<std::size_t> copies;
    for (std::size_t k = i; k < values.size(); ++k) copies.push_back(k);
    auto group_of = [&](std::size_t k) {
        const RenewedValue& source = values[values[k].copy_of];
        return std::tuple(values[k].table, values[k].column, source.table, source.column);
    };
    std::sort(copies.begin(), copies.end(), [&](std::size_t a, std::size_t b) {
        return std::tuple_cat(group_of(a), std::tuple(values[a].rowid)) <
               std::tuple_cat(group_of(b), std::tuple(values[b].rowid));
    });
    for (std::size_t k = 0; k < copies.size();) {
        const auto [table, column, source_table, source_column] = group_of(copies[k]);
        const std::string target = name(table);
        std::string cases;
        std::vector<std::int64_t> rowids;
        for (; k < copies.size() && group_of(copies[k]) == std::tuple(table, column, source_table, source_column); ++k) {
            const RenewedValue& v = values[copies[k]];
            cases.append(" WHEN ").append(std::to_string(v.rowid)).append(" THEN ");
            cases.append(std::to_string(values[v.copy_of].rowid));
            rowids.push_back(v.rowid);
        }
        // The source is aliased, so the target's own name means its row.
        steps.push_back({renewal.names[table],
                         "UPDATE " + target + " SET " + name(column) + " = (SELECT s." + name(source_column) +
                             " FROM " + name(source_table) + " AS s WHERE s.rowid = CASE " + target + ".rowid" +
                             cases + " END) WHERE rowid IN " + rowid_list(rowids),
                         static_cast<std::int64_t>(rowids.size())});
    }
    return steps;
}

// Switches one of the connection's settings off for its life, and back on
// afterwards where it was on. It asks through the C API, not by a query, so a
// connection that keeps the setting off pays next to nothing. Each switch
// expires the connection's statements, so a connection that renews again and
// again keeps both off.
class SettingOff {
public:
    SettingOff(sqlite3* db, int setting) : db_(db), setting_(setting) {
        rc_ = sqlite3_db_config(db_, setting_, -1, &was_on_);
        if (rc_ == SQLITE_OK && was_on_ != 0) rc_ = sqlite3_db_config(db_, setting_, 0, nullptr);
    }
    SettingOff(const SettingOff&) = delete;
    SettingOff& operator=(const SettingOff&) = delete;
    ~SettingOff() {
        if (was_on_ != 0) (void)sqlite3_db_config(db_, setting_, 1, nullptr);
    }
    SqlResult<void> status() const {
        if (rc_ != SQLITE_OK) return std::unexpected(SqliteFailure::from_handle(db_, rc_));
        return {};
    }

private:
    sqlite3* db_;
    int setting_;
    int was_on_ = 0;
    int rc_ = SQLITE_OK;
};

}  // namespace

PreparedRenewal::PreparedRenewal(Connection& conn, Statement begin, Statement commit, std::vector<Step> steps) noexcept
    : conn_(&conn), begin_(std::move(begin)), commit_(std::move(commit)), steps_(std::move(steps)) {}

SqlResult<PreparedRenewal> PreparedRenewal::prepare(Connection& conn, const Renewal& renewal) {
    if (!holds_together(renewal)) return std::unexpected(failure("the renewal does not hold together"));
    if (auto r = register_uuid4(conn); !r) return std::unexpected(std::move(r.error()));
    auto begin = conn.prepare("BEGIN IMMEDIATE");
    if (!begin) return std::unexpected(std::move(begin.error()));
    auto commit = conn.prepare("COMMIT");
    if (!commit) return std::unexpected(std::move(commit.error()));
    std::vector<Step> steps;
    for (RenewalStep& step : renewal_steps(renewal)) {
        auto st = conn.prepare(step.sql);
        if (!st) return std::unexpected(std::move(st.error()));
        steps.push_back({std::move(step.table), std::move(*st), step.rows});
    }
    return PreparedRenewal(conn, std::move(*begin), std::move(*commit), std::move(steps));
}

SqlResult<void> PreparedRenewal::run_steps() {
    for (Step& step : steps_) {
        auto r = step.statement.run();
        step.statement.reset();
        if (!r) return r;
        if (conn_->changes() != step.rows) {
            return std::unexpected(
                failure("the database does not hold the rows of " + step.table + " that its renewal names"));
        }
    }
    auto r = commit_.run();
    commit_.reset();
    return r;
}

SqlResult<void> PreparedRenewal::renew() {
    sqlite3* db = conn_->handle();
    // The rows hold what the migrations wrote at their insert. Triggers that
    // stamp or copy values on an update must not add to that.
    const SettingOff triggers(db, SQLITE_DBCONFIG_ENABLE_TRIGGER);
    if (auto r = triggers.status(); !r) return r;
    const SettingOff foreign_keys(db, SQLITE_DBCONFIG_ENABLE_FKEY);
    if (auto r = foreign_keys.status(); !r) return r;
    // SQLite's generator is seeded once per process, and a child made by
    // fork() goes on from the parent's state: two children would draw the
    // same "fresh" keys. Seeded again from the system here, every renewal
    // draws its own.
    sqlite3_randomness(0, nullptr);
    auto begun = begin_.run();
    begin_.reset();
    if (!begun) return begun;
    auto done = run_steps();
    if (!done && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
    return done;
}

SqlResult<void> renew_values(Connection& conn, const Renewal& renewal) {
    auto prepared = PreparedRenewal::prepare(conn, renewal);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return prepared->renew();
}

}  // namespace velmora::db
