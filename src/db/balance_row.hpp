// The state a stored-value write reads before it changes a balance (gift cards, store credit):
// the row's balance, status and, when the write needs it, expiry, read inside the write's own
// transaction and parsed in the order in which the write checks them. Not the checks, which
// are each domain's.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/sqlite.hpp"
#include "primitives/decimal.hpp"

namespace velmora::db {

template <class Status>
struct BalanceRow {
    primitives::Decimal balance;
    Status status{};
    std::optional<core::Timestamp> expires_at;  // NULL and the empty text: none
};

// Runs `sql` (columns: balance, status, and expiry when `with_expiry`) for `id` in `table`.
// `check(row)` sees the status and expiry before the balance is parsed, so a status that
// refuses the write decides before a stored balance that does not read. No row is the
// no-rows failure (NotFound).
template <class Status, class ParseStatus, class Check>
SqlResult<BalanceRow<Status>> read_balance_row(Connection& c, std::string_view sql, const core::Uuid& id,
                                               std::string_view table, bool with_expiry, ParseStatus&& parse_status,
                                               Check&& check) {
    auto st = prepare_with(c, sql, id);
    if (!st) return std::unexpected(std::move(st.error()));
    auto has_row = st->step();
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
    BalanceRow<Status> out;
    auto status_text = st->get_text_view(1);
    if (!status_text) return std::unexpected(std::move(status_text.error()));
    auto status = parse_status(*status_text);
    if (!status) return std::unexpected(std::move(status.error()));
    out.status = *status;
    if (with_expiry) {
        auto expiry_text = st->get_optional_text_view(2);
        if (!expiry_text) return std::unexpected(std::move(expiry_text.error()));
        auto expiry = parse_optional_datetime_column(*expiry_text, table, "expires_at");
        if (!expiry) return std::unexpected(std::move(expiry.error()));
        out.expires_at = *expiry;
    }
    if (auto refused = check(std::as_const(out)); !refused) return std::unexpected(std::move(refused.error()));
    auto balance = read_decimal_column(*st, 0, table, "current_balance");
    if (!balance) return std::unexpected(std::move(balance.error()));
    out.balance = *balance;
    return out;
}

}  // namespace velmora::db
