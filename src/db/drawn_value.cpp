// The clash test and the per-thread plans of drawn values (see drawn_value.hpp).
#include "db/drawn_value.hpp"

#include <sqlite3.h>

namespace velmora::db {

namespace {

// The innermost plan of this thread; each links to the one it hides.
thread_local PlannedDraws* t_plans = nullptr;

}  // namespace

bool is_unique_clash_on(const SqliteFailure& failure, std::string_view column) {
    if (failure.kind() != SqliteFailure::Kind::Sqlite || failure.extended_code() != SQLITE_CONSTRAINT_UNIQUE) {
        return false;
    }
    constexpr std::string_view kPrefix = "UNIQUE constraint failed: ";
    const std::string text = failure.text();
    return text.size() == kPrefix.size() + column.size() && text.starts_with(kPrefix) &&
           std::string_view(text).substr(kPrefix.size()) == column;
}

PlannedDraws::PlannedDraws(std::string column, std::vector<std::string> values)
    : column_(std::move(column)), values_(std::move(values)), outer_(t_plans) {
    t_plans = this;
}

PlannedDraws::~PlannedDraws() {
    // Plans end in the reverse order of their start (they live on the stack).
    t_plans = outer_;
}

std::optional<std::string> take_planned_draw(std::string_view column) {
    for (PlannedDraws* p = t_plans; p != nullptr; p = p->outer_) {
        if (p->column_ == column && p->next_ < p->values_.size()) return p->values_[p->next_++];
    }
    return std::nullopt;
}

}  // namespace velmora::db
