// What the refusal of a database file of several names advises; see
// two_names_plan.hpp.
#include "db/files/two_names_plan.hpp"

#include <algorithm>

#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// The holders of the file that no name of the directory shows.
Holders unexplained_by_names(const NamesOfTheFile& found) {
    Holders rest{{}, found.holders.all};
    for (pid_t pid : found.holders.named) {
        const bool under_a_name = std::any_of(found.here.begin(), found.here.end(), [&](const NameHere& name) {
            return std::find(name.held.named.begin(), name.held.named.end(), pid) != name.held.named.end();
        });
        if (!under_a_name) rest.named.push_back(pid);
    }
    return rest;
}

}  // namespace

TwoNamesPlan plan_for(const NamesOfTheFile& found) {
    TwoNamesPlan plan;
    std::vector<std::size_t> held;
    std::vector<std::size_t> logged;
    for (std::size_t i = 0; i < found.here.size(); ++i) {
        const NameHere& name = found.here[i];
        if (name.held.any()) {
            held.push_back(i);
        } else if (holds_rows(name)) {
            logged.push_back(i);
        } else if (name.log) {
            plan.in_the_file.push_back(i);
        }
    }
    plan.unexplained = unexplained_by_names(found);
    if (found.exclusive.any()) {
        plan.kind = TwoNamesPlan::Kind::HeldExclusive;
        return plan;
    }
    if (held.size() >= 2) {
        plan.kind = TwoNamesPlan::Kind::HeldUnderSeveral;
        plan.kept = held.front();
        return plan;
    }
    if (!plan.unexplained.named.empty() || (held.empty() && found.holders.any())) {
        plan.kind = TwoNamesPlan::Kind::HeldUnseen;
        return plan;
    }
    // The name in use, else the first with a log with content (this one
    // first), else this one.
    if (!held.empty()) {
        plan.kept = held.front();
        plan.kept_held = true;
    } else {
        plan.kept = logged.empty() ? 0 : logged.front();
    }
    const bool kept_logged = std::find(logged.begin(), logged.end(), *plan.kept) != logged.end();
    plan.guarded = !plan.kept_held && kept_logged;
    if (found.elsewhere > 0) {
        plan.kind = TwoNamesPlan::Kind::Elsewhere;
        // Without a program under it, a name is known to be the one only by
        // a log with content beside it.
        if (!plan.kept_held && !kept_logged) plan.kept.reset();
        return plan;
    }
    // Beside a -wal with rows under the kept name, the file alone may hold
    // rows of another name's that the log would lose: every name keeps its own.
    const bool each_its_own = plan.guarded && found.here[*plan.kept].log == kLogSuffix;
    for (std::size_t i = 0; i < found.here.size(); ++i) {
        if (i == *plan.kept) continue;
        const bool own = each_its_own || std::find(logged.begin(), logged.end(), i) != logged.end();
        (own ? plan.own_file : plan.removed).push_back(i);
    }
    return plan;
}

bool log_holds_rows(const NameHere& here) { return here.log && here.fit == LogAgainstFile::MayHoldRows; }

bool holds_rows(const NameHere& here) { return log_holds_rows(here) && !here.held.any(); }

MadeFrom made_from(const TwoNamesPlan& plan, const NamesOfTheFile& found, std::size_t i) {
    const bool own = std::find(plan.own_file.begin(), plan.own_file.end(), i) != plan.own_file.end();
    if (own) return holds_rows(found.here[i]) ? MadeFrom::ItsOwnLog : MadeFrom::TheFileAlone;
    return plan.kept_held || holds_rows(found.here[*plan.kept]) ? MadeFrom::TheKeptLog : MadeFrom::TheFile;
}

}  // namespace velmora::db
