// What the keep command says where it cannot see every program that may
// have the database file open, or open one of its names while it runs: its
// refusals, with what could not be seen (file_openers.hpp) and who may run
// it instead. Not the seeing itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

// The refusal where programs of other users than the owner `owner` may have
// the database file `shown` open unseen, since `why` (others_unseen). Root
// may run the command on the names `names`.
std::string others_unseen_text(std::string_view shown, const std::string& why, const std::vector<std::string>& names,
                               uid_t owner);

// The refusal where who has the database file `shown` open cannot be seen,
// since `what` (openers_seen); for a run by anybody but root, root may run
// the command on the names `names`.
std::string openers_unseen_text(std::string_view shown, const std::string& what,
                                const std::vector<std::string>& names, uid_t owner);

}  // namespace velmora::db
