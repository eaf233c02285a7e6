// SIGINT and SIGTERM while a command over a database's files changes them
// (keep_names.hpp, database_copy.hpp): noted rather than obeyed at once, so
// that the command, at its next step, takes back what it has done and
// refuses, in place of a process ended halfway through its work. Not the work
// itself, nor what a SIGKILL leaves (a later run finishes it).
#pragma once

#include <string>

namespace velmora::db {

// While one lives, SIGINT and SIGTERM sent to the process are noted, not
// obeyed, and SIGIO, the signal the kernel sends the holder of a lease an
// open waits on (file_lease.hpp), whose default would end the process, is
// let be: the command asks its leases themselves. Its end puts back the
// dispositions it found, once the command has let go of its leases. Several
// at once (two threads each running a command) share one noting: the last
// to end puts them back.
class SignalsNoted {
public:
    SignalsNoted();
    ~SignalsNoted();
    SignalsNoted(const SignalsNoted&) = delete;
    SignalsNoted& operator=(const SignalsNoted&) = delete;

    // The first of the two signals to arrive since the first of those living
    // began, or 0.
    static int arrived() noexcept;
};

// What a refusal says of the signal `signal` that stopped a command:
// "interrupted by SIGINT".
std::string interrupted_by(int signal);

}  // namespace velmora::db
