// The record, one file in the temporary directory, of the temporary databases
// this user's processes made there: what a killed holder left is found by the
// names in it, never by reading the directory. Not which names are temporary
// databases, nor what becomes of their files (database_file.cpp).
//
// The record is used only when it is a regular file of this user's that
// nobody else may read or write: another user's file of that name is never
// followed, read or trusted. It is edited under a lock of its open file
// description on the whole file, which a killed holder's exit drops, and
// written back in place, so that a kill in the middle of a write leaves at
// worst some stale or broken lines (the reader drops what is no name). A
// record left empty is removed.
//
// A holder that is stopped (a signal, a debugger) keeps the lock for as long
// as it stays stopped, so the lock is only ever tried, again and again until
// a deadline, never waited for: past it the record is not used. Nothing the
// fork handlers take is held between two tries.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/files/polling_wait.hpp"

namespace velmora::db {

class TemporaryRecord {
public:
    // The record at `path`, created private if it is missing, and locked,
    // trying while another holds it until `wait` gives up. Nothing when no
    // record can be used there, or not in time. One record at a time per
    // thread: a thread holding one takes no other.
    static std::optional<TemporaryRecord> lock(const std::string& path, PollingWait& wait);

    TemporaryRecord(TemporaryRecord&& other) noexcept;
    TemporaryRecord& operator=(TemporaryRecord&&) = delete;
    ~TemporaryRecord();  // unlocks

    // The lines of the record, empty ones left out.
    std::vector<std::string> lines() const;
    // Makes `lines` the record's content, or removes the record when there
    // are none. False when it could not be written whole.
    bool write(const std::vector<std::string>& lines);

private:
    TemporaryRecord(std::unique_lock<std::mutex> edit, std::string path, int fd)
        : edit_(std::move(edit)), path_(std::move(path)), fd_(fd) {}

    std::unique_lock<std::mutex> edit_;  // this process's one edit at a time
    std::string path_;
    int fd_ = -1;
};

}  // namespace velmora::db
