// Early return on a failed std::expected, for the code below the Python layer whose errors are
// values (core::Result, db::SqlResult, json::Result ...). Not for the binding layer, whose frame
// has its own (VELMORA_PY_TRY), and not a conversion: the error leaves as it is, so the
// enclosing function's error type must accept it.
//
//   VELMORA_TRY(Statement st, conn.prepare_cached(sql));   // declares st
//   VELMORA_TRY(order.id, read_uuid_column(row, 0, "order", "id"));   // assigns
//   VELMORA_CHECK(st.bind_many(a, b));   // a std::expected<void, E>, or one whose value is dropped
#pragma once

#include <expected>
#include <utility>

#define VELMORA_TRY_CAT_(a, b) a##b
#define VELMORA_TRY_CAT(a, b) VELMORA_TRY_CAT_(a, b)

// Evaluates the expression once; on failure returns its error, otherwise moves the value into
// `target` (a declaration or an assignable place).
#define VELMORA_TRY(target, ...)                                                              \
    auto VELMORA_TRY_CAT(velmora_try_, __LINE__) = (__VA_ARGS__);                             \
    if (!VELMORA_TRY_CAT(velmora_try_, __LINE__))                                             \
        return std::unexpected(std::move(VELMORA_TRY_CAT(velmora_try_, __LINE__).error()));   \
    target = std::move(*VELMORA_TRY_CAT(velmora_try_, __LINE__))

// Evaluates the expression once; on failure returns its error.
#define VELMORA_CHECK(...)                                                          \
    do {                                                                            \
        auto velmora_check_ = (__VA_ARGS__);                                        \
        if (!velmora_check_) return std::unexpected(std::move(velmora_check_.error())); \
    } while (false)
