// Storing a value the engine draws itself for a UNIQUE column (a document number or a code made
// of a clock part and a small random part): a draw the column already holds is drawn again, a
// bounded number of times, so a caller never sees a clash of the engine's own draw. Not the
// draws themselves (each domain's model makes its own shape), nor a value the caller gave,
// which is stored once and refused as before when it is taken.
//
// Usage, inside a write body on its connection:
//   VELMORA_TRY(const std::string number,
//               insert_drawn_value("ar_credit_memos.credit_memo_number", given, core::generate_credit_memo_number,
//                                  [&](const std::string& n) { return run_with(c, kInsert, id, n, ...); }));
//
// `insert` runs the one statement that stores the row carrying the value. A clash aborts only
// that statement (SQLite keeps the transaction open), so drawing again inside the same
// transaction is safe; statements run before it stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"

namespace velmora::db {

// Draws in all, the first included. The random parts give at least 10,000 values per clock step,
// so ten clashes in a row only happen when the column is practically full for that step.
inline constexpr std::uint32_t kDrawAttempts = 10;

// Whether `failure` is SQLite's refusal of a UNIQUE value in `column` alone ("table.column", as
// SQLite names it): "UNIQUE constraint failed: " + column. Another constraint, or a UNIQUE one
// over other or more columns, is not.
bool is_unique_clash_on(const SqliteFailure& failure, std::string_view column);

// Replaces, on this thread and while it lives, the next draws for `column` by `values` in order;
// once they are used up the real draw resumes. For tests, which must know what a create will
// draw to plant it first. Nests: the innermost plan of a column is used first.
class PlannedDraws {
public:
    PlannedDraws(std::string column, std::vector<std::string> values);
    ~PlannedDraws();
    PlannedDraws(const PlannedDraws&) = delete;
    PlannedDraws& operator=(const PlannedDraws&) = delete;

    // The values of the plan not drawn yet.
    std::size_t remaining() const noexcept { return values_.size() - next_; }

private:
    friend std::optional<std::string> take_planned_draw(std::string_view column);
    std::string column_;
    std::vector<std::string> values_;
    std::size_t next_ = 0;
    PlannedDraws* outer_ = nullptr;
};

// The next planned value for `column` on this thread, if a plan holds one.
std::optional<std::string> take_planned_draw(std::string_view column);

// Stores `given` once when present (its clash comes back as SQLite reports it); otherwise
// draws with `draw` and stores, drawing again while the insert clashes on `column`, at most
// kDrawAttempts draws. Returns the value stored; every other failure, and the clash of the last
// draw, comes back unchanged, so the caller reports it exactly as a single insert would.
template <class Draw, class Insert>
SqlResult<std::string> insert_drawn_value(std::string_view column, std::optional<std::string> given, Draw&& draw,
                                          Insert&& insert) {
    if (given) {
        auto r = insert(static_cast<const std::string&>(*given));
        if (!r) return std::unexpected(std::move(r.error()));
        return std::move(*given);
    }
    for (std::uint32_t attempt = 1;; ++attempt) {
        std::optional<std::string> planned = take_planned_draw(column);
        std::string value = planned ? std::move(*planned) : std::string(draw());
        auto r = insert(static_cast<const std::string&>(value));
        if (r) return value;
        if (attempt >= kDrawAttempts || !is_unique_clash_on(r.error(), column)) {
            return std::unexpected(std::move(r.error()));
        }
    }
}

}  // namespace velmora::db
