// Snapshot file reading and atomic replacement over plain POSIX calls, so every failure keeps
// the operating system's own description.
#include "sync/snapshot_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/owned_fd.hpp"
#include "core/unicode.hpp"

namespace velmora::sync {

namespace {

std::string os_text(int error) { return std::strerror(error); }

SyncError storage(std::string_view prefix, std::string_view what, std::string_view suffix, int error) {
  return SyncError::storage(std::string(prefix) + std::string(what) + std::string(suffix) + os_text(error));
}

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("tmp");
  if (tmp == path) tmp = std::filesystem::path(path.native() + ".tmp");
  return tmp;
}

SyncResult<void> replace_snapshot_file(const std::filesystem::path& path, std::string_view text, std::string_view what) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(storage("create ", what, " snapshot directory failed: ", ec.value()));
  }
  const std::filesystem::path tmp = temporary_path_for(path);
  // A leftover of an earlier failed write, or something planted there, goes first; O_EXCL then
  // refuses whatever still stands at the name (a directory, a link put back in between).
  ::unlink(tmp.c_str());
  // The snapshots hold pending events in the clear: a new file is its owner's alone (0600,
  // whatever the umask), and a file being replaced passes its own mode on to its successor.
  core::OwnedFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(storage("write ", what, " snapshot failed: ", errno));
  int error = 0;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
    error = errno;
  if (error == 0) error = write_all(fd.get(), text);
  const int close_error = fd.close();
  if (error == 0) error = close_error;
  if (error != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(storage("write ", what, " snapshot failed: ", error));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    error = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(storage("replace ", what, " snapshot failed: ", error));
  }
  return {};
}

SyncResult<std::optional<std::string>> read_snapshot_file(const std::filesystem::path& path, std::string_view what,
                                                          NoFileWhen no_file) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const bool unreachable = errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG;
    if (errno == ENOENT || (no_file == NoFileWhen::Unreachable && unreachable)) return std::optional<std::string>();
    return std::unexpected(storage("read ", what, " snapshot failed: ", errno));
  }
  core::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(storage("read ", what, " snapshot failed: ", errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(storage("read ", what, " snapshot failed: ", errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!core::is_valid_utf8(text))
    return std::unexpected(
        SyncError::storage("read " + std::string(what) + " snapshot failed: stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(text));
}

}  // namespace velmora::sync
