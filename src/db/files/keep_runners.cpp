// Who may run the keep command on a database file; see keep_runners.hpp.
#include "db/files/keep_runners.hpp"

#include <unistd.h>

#include <algorithm>
#include <expected>
#include <string>

#include "db/files/database_holders.hpp"
#include "db/files/file_access.hpp"
#include "db/files/file_lease.hpp"
#include "db/files/file_openers.hpp"
#include "db/files/judged_path.hpp"

namespace velmora::db {

// Combines lease support, visible openers and lock holders into one answer, which the caller's own
// rights then narrow: a writer who is not the owner gets Always where leases are unavailable,
// WhileOpen where another process has the file open, and No otherwise.
RootAlone only_root_keeps(const NameIn& file, const struct stat& st, const FileAccess& access) {
    if (::geteuid() == 0) return RootAlone::No;
    const LeasesHere leases = leases_here(file);
    // A refusal's text waits on no process: its look does not look again.
    std::expected<Openers, std::string> look = openers_seen(st, access, false);
    Holders holders = holders_of_the_file(file);
    // This process's own hold must not count as the file being open elsewhere.
    std::erase(holders.named, ::getpid());
    // A failed look adds nothing here; its error still reaches sight_of below.
    const bool open_elsewhere = (look && !look->seen.empty()) || holders.any() || leases == LeasesHere::HeldElsewhere;
    // Unavailable is tested first, so it wins even over a file seen open.
    const LeaseAnswer lease = leases == LeasesHere::Unavailable ? LeaseAnswer::Unavailable
                              : open_elsewhere                   ? LeaseAnswer::Refused
                                                                 : LeaseAnswer::Untold;
    const RootAlone alone = lease == LeaseAnswer::Unavailable ? RootAlone::Always : RootAlone::WhileOpen;
    // The owner is held back only where the sight of the openers is not whole.
    if (::geteuid() == st.st_uid) return sight_of(lease, std::move(look)).whole() ? RootAlone::No : alone;
    if (lease == LeaseAnswer::Untold) return RootAlone::No;
    return (access.granted_to(::geteuid(), opener_in_group) & kWriteAccess) != 0 ? alone : RootAlone::No;
}

}  // namespace velmora::db
