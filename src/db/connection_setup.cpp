// The per-connection pragmas, the decimal_sum / decimal_sum_product SQL aggregates and the
// decimal_compare function; not the pool that runs this setup on every connection it opens.
#include "db/connection_setup.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "db/sqlite_callback.hpp"

namespace velmora::db {
namespace {

using primitives::Decimal;

constexpr std::string_view kDecimalSum = "decimal_sum";
constexpr std::string_view kDecimalSumProduct = "decimal_sum_product";
constexpr std::string_view kDecimalCompare = "decimal_compare";

// The per-group state. SQLite hands it out zero-filled on the first step,
// which is exactly "no value yet" with a zero sum; SQLite frees it itself.
struct DecimalAccumulator {
    bool has_value;
    Decimal sum;
};
static_assert(std::is_trivially_copyable_v<DecimalAccumulator>);
static_assert(std::is_trivially_destructible_v<DecimalAccumulator>);

// Index of the first byte that does not start a complete, minimal UTF-8
// sequence (no surrogates, nothing above U+10FFFF), or npos when all is valid.
std::size_t first_invalid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        if (i + len > n) return i;
        if (p[i + 1] < lo || p[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return i;
        }
        i += len;
    }
    return std::string_view::npos;
}

std::string with_name(std::string_view function_name, std::string_view text) {
    std::string out(function_name);
    out.append(": ");
    out.append(text);
    return out;
}

void report(sqlite3_context* ctx, const std::string& message) {
    sqlite3_result_error(ctx, message.data(), static_cast<int>(message.size()));
}

// Adds `term` to the group's sum; on overflow the state stays as it was.
bool accumulate(sqlite3_context* ctx, std::string_view name, const Decimal& term) {
    auto* acc = static_cast<DecimalAccumulator*>(sqlite3_aggregate_context(ctx, sizeof(DecimalAccumulator)));
    if (acc == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return false;
    }
    const Decimal base = acc->has_value ? acc->sum : Decimal();
    auto sum = base.checked_add(term);
    if (!sum) {
        report(ctx, with_name(name, "decimal overflow"));
        return false;
    }
    acc->sum = *sum;
    acc->has_value = true;
    return true;
}

void decimal_sum_step(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) noexcept {
    sql_function(ctx, [&] {
        auto x = decimal_from_sql_value(kDecimalSum, argv[0]);
        if (!x) return report(ctx, x.error());
        if (!*x) return;
        accumulate(ctx, kDecimalSum, **x);
    });
}

void decimal_sum_product_step(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) noexcept {
    sql_function(ctx, [&] {
        // Both are converted before the NULL test: a bad value fails the
        // statement even when the other one is NULL.
        auto a = decimal_from_sql_value(kDecimalSumProduct, argv[0]);
        if (!a) return report(ctx, a.error());
        auto b = decimal_from_sql_value(kDecimalSumProduct, argv[1]);
        if (!b) return report(ctx, b.error());
        if (!*a || !*b) return;
        auto product = (**a).checked_mul(**b);
        if (!product) return report(ctx, with_name(kDecimalSumProduct, "decimal overflow"));
        accumulate(ctx, kDecimalSumProduct, *product);
    });
}

// The final step of both: the canonical text of the sum, "0" for a group
// that never added anything.
void finish_decimal_aggregate(sqlite3_context* ctx) noexcept {
    sql_function(ctx, [&] {
        auto* acc = static_cast<DecimalAccumulator*>(sqlite3_aggregate_context(ctx, 0));
        const Decimal value = (acc != nullptr && acc->has_value) ? acc->sum : Decimal();
        const std::string text = value.to_string();
        sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    });
}

// -1, 0 or 1 as the first value is below, equal to or above the second by value (10 equals
// 10.00), NULL when either is NULL: SQL's own comparison of the stored texts goes by bytes, and a
// cast to a number rounds past a double's digits and reads a corrupt text as 0.
void decimal_compare_func(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) noexcept {
    sql_function(ctx, [&] {
        auto a = decimal_from_sql_value(kDecimalCompare, argv[0]);
        if (!a) return report(ctx, a.error());
        auto b = decimal_from_sql_value(kDecimalCompare, argv[1]);
        if (!b) return report(ctx, b.error());
        if (!*a || !*b) return sqlite3_result_null(ctx);
        const auto order = **a <=> **b;
        sqlite3_result_int(ctx, order < 0 ? -1 : order > 0 ? 1 : 0);
    });
}

SqlResult<void> register_aggregate(Connection& conn, std::string_view name, int argc,
                                   void (*step)(sqlite3_context*, int, sqlite3_value**) noexcept) {
    const std::string fname(name);
    const int rc = sqlite3_create_function_v2(conn.handle(), fname.c_str(), argc, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                              nullptr, nullptr, step, finish_decimal_aggregate, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(SqliteFailure::from_handle(conn.handle(), rc));
    return {};
}

}  // namespace

std::expected<std::optional<Decimal>, std::string> decimal_from_sql_value(std::string_view function_name,
                                                                          sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            return std::optional<Decimal>();
        case SQLITE_INTEGER:
            return std::optional<Decimal>(Decimal::from_int64(sqlite3_value_int64(value)));
        case SQLITE_FLOAT: {
            auto d = Decimal::from_double_shortened(sqlite3_value_double(value));
            if (!d) return std::unexpected(std::string(d.error().message()));
            return std::optional<Decimal>(*d);
        }
        case SQLITE_TEXT: {
            const auto* p = sqlite3_value_text(value);
            const int n = sqlite3_value_bytes(value);
            const std::string_view text =
                p != nullptr ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
                             : std::string_view();
            if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
                return std::unexpected("invalid UTF-8 sequence at byte index " + std::to_string(bad));
            }
            auto d = Decimal::parse_trimmed(text);
            if (!d) return std::unexpected(std::string(d.error().message()));
            return std::optional<Decimal>(*d);
        }
        default:
            return std::unexpected(with_name(function_name, "BLOB is not a valid money value"));
    }
}

SqlResult<void> configure_connection(Connection& conn, int busy_timeout_ms) {
    std::string first(kPragmaBatchForeignKeysPrefix);
    first.append(std::to_string(busy_timeout_ms));
    first.append(kPragmaBatchForeignKeysSuffix);
    if (auto r = conn.exec(first); !r) return r;
    if (auto r = conn.exec(kPragmaBatchJournal); !r) return r;
    if (auto r = conn.exec(kPragmaBatchTuning); !r) return r;
    if (auto r = register_aggregate(conn, kDecimalSum, 1, decimal_sum_step); !r) return r;
    if (auto r = register_aggregate(conn, kDecimalSumProduct, 2, decimal_sum_product_step); !r) return r;
    const std::string compare(kDecimalCompare);
    const int rc = sqlite3_create_function_v2(conn.handle(), compare.c_str(), 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                              nullptr, decimal_compare_func, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(SqliteFailure::from_handle(conn.handle(), rc));
    return {};
}

}  // namespace velmora::db
