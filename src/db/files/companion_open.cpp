// A companion an engine connection opens, judged on SQLite's descriptor; see
// companion_open.hpp.
#include "db/files/companion_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

#include "db/files/companions.hpp"
#include "db/files/engine_connections.hpp"
#include "db/files/file_access.hpp"
#include "db/files/judged_path.hpp"
#include "db/files/process_descriptors.hpp"
#include "db/files/read_only_retry.hpp"
#include "db/files/sqlite_format.hpp"

namespace velmora::db {

namespace {

// What the companion open at `fd` (status `st`) holds, proven against the
// database file of `of`, whose pages are read through the connection's own
// descriptor `database_fd`.
CompanionProof proof_of(int fd, const struct stat& st, std::string_view file, const CompanionsDatabase& of,
                        int database_fd) {
    const OpenDatabasePages pages(database_fd, {of.st.st_dev, of.st.st_ino});
    DatabaseShape shape = of.shape;
    shape.contents = &pages;
    return plainly_companion(fd, st, file, shape);
}

// Gives the opener's own companion `file`, which its mode lets it only read,
// the database file's mode, so that the open for writing can be made again
// at once: a "-wal" and "-shm" that a read-only connection made while the
// owner's mode denied the owner writing the database keep that mode after the
// owner gives it back. The file is judged first, on a descriptor that reads
// it, as any companion found there is: a regular file of one link, holding
// SQLite's own content. A journal SQLite kept at a commit stays as SQLite
// left it. True where the mode given lets the owner write.
bool made_writable(const HeldFile& held, std::string_view file, const CompanionsDatabase& of, int database_fd) {
    core::OwnedFd fd(open_to_judge(held, O_RDONLY, 0));
    if (!fd) return false;
    struct stat st {};
    bool given = false;
    if (::fstat(fd.get(), &st) == 0 && opener_is(st.st_uid) && (st.st_mode & S_IWUSR) == 0 &&
        (of.st.st_mode & S_IWUSR) != 0 && !structural_fault(st)) {
        given = proof_of(fd.get(), st, file, of, database_fd) == CompanionProof::Sqlites;
        if (given) give_database_mode(fd.get(), AccessOf(fd.get(), st), AccessOf(database_fd, of.st), false);
    }
    // Closed as a look's is: another connection of the process may have the
    // file open, with its locks.
    close_look(fd.release());
    return given;
}

// Notes the companion `file` this open made, of status `st`, for a refused
// open to take back once its connection is closed (MadeCompanions::take_back,
// which removes it only while nobody uses the database).
void note_made(std::string_view file, const struct stat& st) {
    for (std::size_t i = 0; i < std::size(kCompanionSuffixes); ++i) {
        if (file.ends_with(kCompanionSuffixes[i])) t_open.made[i] = {kCompanionSuffixes[i], st.st_dev, st.st_ino};
    }
}

// Whether a file whose status was `before` is unchanged since: a mode or an
// ACL given changes the time of its last change.
bool same_change(const struct stat& before, const struct stat& now) {
    return before.st_ctim.tv_sec == now.st_ctim.tv_sec && before.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

}  // namespace

int open_companion(Opening& o, const char* file, int flags, int mode) {
    const std::optional<HeldFile> held = held_named(file);
    const std::optional<CompanionsDatabase> of = held ? database_status(o.fd) : std::nullopt;
    if (!of) {
        errno = EACCES;
        return -1;
    }
    const ReadOnlyRetry retry = judge_read_only_retry(o, flags, of->read_only, file);
    if (retry == ReadOnlyRetry::Refused) return -1;
    const struct stat& database = of->st;
    const bool reader = of->reader;
    int wanted = flags;
    if (reader) wanted &= ~O_CREAT;
    core::OwnedFd fd;
    bool made = false;
    // The name may come and go between the two tries: once more then.
    for (int attempt = 0; attempt < 2 && !fd; ++attempt) {
        if ((wanted & O_CREAT) != 0) {
            // Made private whatever mode SQLite asks for, and given the
            // database file's access once it is judged.
            fd.reset(open_to_judge(*held, wanted | O_EXCL, kMadePrivate));
            made = fd.valid();
            if (fd || errno != EEXIST) break;
        }
        fd.reset(open_to_judge(*held, wanted & ~O_CREAT, mode));
        if (fd || errno != ENOENT || (wanted & O_CREAT) == 0) break;
    }
    if (!fd && errno == EACCES && (wanted & O_ACCMODE) == O_RDWR && !reader) {
        if (made_writable(*held, file, *of, o.fd)) {
            fd.reset(open_to_judge(*held, wanted & ~O_CREAT, mode));
        } else {
            errno = EACCES;
        }
    }
    if (!fd) {
        const int err = errno;
        // A directory or anything else that is no regular file comes back
        // as a descriptor of its own, judged below; a link fails its open.
        if (link_at_name(err)) {
            t_open.companion_refusal = CompanionRefusal{file, CompanionFault::NotRegular};
        } else if (err == ENOENT && reader) {
            t_open.companion_refusal = CompanionRefusal{file, CompanionFault::MissingForReader};
        } else if (err == EACCES) {
            // Either the file may not be opened, or it is missing and its
            // directory refused its making.
            const bool present = name_present({held->dir(), std::string(held->name)});
            t_open.companion_refusal =
                CompanionRefusal{file, present ? CompanionFault::Unreadable : CompanionFault::Unmakeable};
        }
        failed_to_open(o, flags, err);
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refuse(o, fd);
    if (made) note_made(file, st);
    auto refused = [&](CompanionFault fault) {
        t_open.companion_refusal = CompanionRefusal{file, fault, st.st_mode, 0, {st.st_dev, st.st_ino, st.st_nlink}};
        return refuse(o, fd);
    };
    // A directory, a link to some other file: nothing is changed on it.
    if (auto fault = structural_fault(st)) return refused(*fault);
    const CompanionProof proof = made ? CompanionProof::Sqlites : proof_of(fd.get(), st, file, *of, o.fd);
    const bool companion = proof == CompanionProof::Sqlites || proof == CompanionProof::KeptAtCommit;
    const CompanionFault not_companion =
        proof == CompanionProof::Untied ? CompanionFault::Untied : CompanionFault::NotCompanion;
    // Each ACL is read once, where it can matter, for the giving and the
    // judging alike.
    const AccessOf database_access(o.fd, database);
    AccessOf companion_access(fd.get(), st);
    // A journal SQLite kept at a commit stays exactly as SQLite left it: it
    // is judged as it stands. What this open made is the opener's, whatever
    // owner a user namespace that does not map the opener shows it with.
    if ((made || opener_is(st.st_uid)) && proof != CompanionProof::KeptAtCommit) {
        if (!companion) return refused(not_companion);
        // A file the database file's owner could not open is refused, and
        // taken back with whatever else the refused open made.
        if (give_database_mode(fd.get(), companion_access, database_access, made) == GivenMode::OwnerShutOut && made) {
            return refused(CompanionFault::OwnerShutOut);
        }
        const struct stat given = st;
        if (::fstat(fd.get(), &st) != 0) return refuse(o, fd);
        if (!same_change(given, st)) companion_access = AccessOf(fd.get(), st);
    }
    struct stat dir_status {};
    std::optional<JudgedDirectory> dir;
    if (::fstat(held->dir(), &dir_status) == 0) dir = judged_directory(held->dir(), dir_status);
    if (auto fault = companion_fault(companion_access, database_access, dir ? &*dir : nullptr, made)) {
        return refused(*fault);
    }
    if (!companion) return refused(not_companion);
    if (std::string_view(file).ends_with(kJournalSuffix) && names_super_journal(fd.get(), st)) {
        return refused(CompanionFault::SuperJournal);
    }
    if (retry == ReadOnlyRetry::OnlyToTell) return refused(CompanionFault::ReadOnlyForWriter);
    // What it opened now stands.
    if (t_open.companion_refusal && t_open.companion_refusal->file == file) t_open.companion_refusal.reset();
    return accept(fd, flags, true);
}

}  // namespace velmora::db
