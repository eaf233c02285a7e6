// The migrated image declared in migrate.hpp: the one the build carries, the
// one the runner makes where that does not fit, and the process's copy that
// every new database starts from; not the runner itself, and not the dating
// of a copy's history, which the open does.
#include <sqlite3.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "db/connection_setup.hpp"
#include "db/migrate.hpp"

namespace velmora::db {
namespace {

bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Where the `length` bytes at file offset `offset` of `image` lie in its data,
// or null when they are not all inside one extent.
char* bytes_at(DatabaseImage& image, std::uint64_t offset, std::uint64_t length) {
    std::uint64_t from = 0;
    for (const ImageExtent& e : image.extents) {
        if (offset >= e.offset && within(offset - e.offset, length, e.length)) {
            return image.data.data() + from + (offset - e.offset);
        }
        from += e.length;
    }
    return nullptr;
}

// Header bytes 18 and 19 (the file format's write and read versions) at 2
// mark a database in WAL mode, which every pooled connection asks for: a
// copy then opens in WAL mode already, and switching a freshly written file
// would first have to sync all of it to disk. (SQLite writes them non-zero,
// so they lie in the first extent.)
DatabaseImage marked_wal(DatabaseImage image) {
    if (char* versions = bytes_at(image, 18, 2)) {
        versions[0] = 2;
        versions[1] = 2;
    }
    return image;
}

// Now in SQLite's datetime('now') form, "YYYY-MM-DD HH:MM:SS" in UTC.
std::string utc_now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, n);
}

// The carried image with its history dated now, or nothing when there is
// none, it was made with another SQLite, or it does not hold together (an
// extent past its size, extents that do not cover exactly its data, a date
// outside them): the caller then runs the migrations, which report whatever
// fails.
std::optional<DatabaseImage> from_prebuilt(const PrebuiltImage& prebuilt) {
    if (prebuilt.size == 0) return std::nullopt;
    std::uint64_t used = 0;
    for (const ImageExtent& e : prebuilt.extents) {
        if (!within(e.offset, e.length, prebuilt.size)) return std::nullopt;
        used += e.length;
    }
    if (used != prebuilt.data.size()) return std::nullopt;
    auto conn = Connection::open(":memory:");
    if (!conn || !image_fits(prebuilt.origin, running_origin(*conn))) return std::nullopt;

    DatabaseImage image{prebuilt.size, {prebuilt.extents.begin(), prebuilt.extents.end()}, std::string(prebuilt.data)};
    const std::string now = utc_now_text();
    // Another length would change the layout of the rows around the date.
    if (now.size() != kImageAppliedAt.size()) return std::nullopt;
    for (const std::uint64_t offset : prebuilt.applied_at_offsets) {
        char* date = bytes_at(image, offset, now.size());
        if (date == nullptr) return std::nullopt;
        std::memcpy(date, now.data(), now.size());
    }
    return image;
}

}  // namespace

bool image_fits(const ImageOrigin& built, const ImageOrigin& running) {
    return built.sqlite_source_id == running.sqlite_source_id && built.fts5 == running.fts5;
}

ImageOrigin running_origin(Connection& conn) { return ImageOrigin{sqlite3_sourceid(), sqlite_has_fts5(conn)}; }

core::Result<BuiltImage> build_migrated_image() {
    auto conn = Connection::open(":memory:");
    if (!conn) return std::unexpected(migration_database_error(conn.error()));
    // The same setup as a pooled connection, so that the migrations meet the
    // same pragmas and functions they would meet on a file.
    if (auto r = configure_connection(*conn); !r) return std::unexpected(migration_database_error(r.error()));
    if (auto r = apply_migrations(*conn); !r) return std::unexpected(std::move(r.error()));
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(conn->handle(), "main", &size, 0);
    if (bytes == nullptr) {
        return std::unexpected(
            core::CommerceError::database("Database error: the migrated database could not be serialized"));
    }
    BuiltImage built{std::vector<unsigned char>(bytes, bytes + size), running_origin(*conn)};
    sqlite3_free(bytes);
    return built;
}

core::Result<DatabaseImage> image_for_process(const PrebuiltImage& prebuilt) {
    if (auto copied = from_prebuilt(prebuilt)) return marked_wal(std::move(*copied));
    auto built = build_migrated_image();
    if (!built) return std::unexpected(std::move(built.error()));
    return marked_wal(sparse_image(built->bytes));
}

DatabaseImage sparse_image(std::span<const unsigned char> bytes) {
    constexpr std::size_t kMinGap = 32;
    DatabaseImage image{bytes.size(), {}, {}};
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] == 0) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t end = i;  // one past the last byte that is not zero
        while (i < bytes.size() && i - end < kMinGap) {
            if (bytes[i] != 0) end = i + 1;
            ++i;
        }
        image.extents.push_back({start, end - start});
        image.data.append(reinterpret_cast<const char*>(bytes.data()) + start, end - start);
        i = end;
    }
    return image;
}

int write_image(int fd, const DatabaseImage& image) {
    // The zeros between extents come from one block, a few system calls for
    // the whole file.
    static const char zeros[16384] = {};
    std::vector<iovec> parts;
    auto add = [&](const char* p, std::uint64_t n) {
        if (n > 0) parts.push_back({const_cast<char*>(p), static_cast<std::size_t>(n)});
    };
    auto add_zeros = [&](std::uint64_t n) {
        for (; n > sizeof zeros; n -= sizeof zeros) add(zeros, sizeof zeros);
        add(zeros, n);
    };
    std::uint64_t at = 0;
    const char* data = image.data.data();
    for (const ImageExtent& e : image.extents) {
        add_zeros(e.offset - at);
        add(data, e.length);
        data += e.length;
        at = e.offset + e.length;
    }
    add_zeros(image.size - at);

    std::size_t next = 0;
    while (next < parts.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(parts.size() - next, IOV_MAX));
        const ssize_t n = ::writev(fd, parts.data() + next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write leaves the rest of a part, and the parts after it, for the next call.
        auto done = static_cast<std::size_t>(n);
        while (next < parts.size() && done >= parts[next].iov_len) done -= parts[next++].iov_len;
        if (done > 0) {
            parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + done;
            parts[next].iov_len -= done;
        }
    }
    return 0;
}

core::Result<std::shared_ptr<const DatabaseImage>> migrated_image() {
    static std::mutex mutex;
    static std::shared_ptr<const DatabaseImage> image;
    // Held through the making: a second first open waits for this one's
    // image instead of making another beside it.
    std::lock_guard lock(mutex);
    if (image) return image;
    auto made = image_for_process(prebuilt_image());
    if (!made) return std::unexpected(std::move(made.error()));
    image = std::make_shared<const DatabaseImage>(std::move(*made));
    return image;
}

}  // namespace velmora::db
