// The bodies of the functions SQLite calls (VFS methods, the I/O methods of a file, SQL
// functions and aggregates), run so that no exception leaves them into SQLite's C frames: each
// gives SQLite the failure it expects, SQLITE_NOMEM or its kin where an allocation failed, so
// SQLite unwinds its statement, lets go of its locks and reports the error to its own caller.
// Not the system calls the engine supplies to the unix VFS: core::system_call
// (core/c_callback.hpp) gives those -1 and errno.
//
// Usage, in the method marked noexcept:
//   static int read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) noexcept {
//       return io_method(SQLITE_IOERR_READ, [&] { ...; return SQLITE_OK; });
//   }
//   void step(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
//       sql_function(ctx, [&] { ... sqlite3_result_...(ctx, ...); });
//   }
#pragma once

#include <sqlite3.h>

#include "core/c_callback.hpp"

namespace velmora::db {

// What an SQL function reports for an exception other than a failed allocation: a fault of the
// engine's, never something the statement's values did.
inline constexpr char kSqlFunctionFaultText[] = "internal fault in an SQL function";

// A method of a VFS (xOpen, xDelete, xAccess, xFullPathname, the clock): SQLITE_NOMEM where an
// allocation failed, `other` (the method's own failure: SQLITE_CANTOPEN for xOpen,
// SQLITE_IOERR_DELETE for xDelete, ...) for another exception.
template <class Body>
inline int vfs_method(int other, Body&& body) noexcept {
    return core::called_from_c(static_cast<int>(SQLITE_NOMEM), other, body);
}

// A method of an open file (xRead, xWrite, ...): SQLITE_IOERR_NOMEM where an allocation failed,
// `other` (SQLITE_IOERR_READ for xRead, SQLITE_IOERR_WRITE for xWrite, ...) otherwise.
template <class Body>
inline int io_method(int other, Body&& body) noexcept {
    return core::called_from_c(static_cast<int>(SQLITE_IOERR_NOMEM), other, body);
}

// The step or final of an SQL function or aggregate, whose body sets the result: a failed
// allocation is sqlite3_result_error_nomem, another exception the error kSqlFunctionFaultText.
template <class Body>
inline void sql_function(sqlite3_context* ctx, Body&& body) noexcept {
    core::guarded_callback(body, [ctx](core::CallbackFault fault) noexcept {
        if (fault == core::CallbackFault::OutOfMemory) {
            sqlite3_result_error_nomem(ctx);
        } else {
            sqlite3_result_error(ctx, kSqlFunctionFaultText, -1);
        }
    });
}

}  // namespace velmora::db
