// The migrated image declared in migrate.hpp: the one the build carries, the
// one the runner makes where that does not fit, the process's copy that every
// new database starts from, and the bytes of one new database made from it;
// not the runner itself, and not the finding and renewing of seeded values
// (seed_renewal.cpp).
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "db/connection_setup.hpp"
#include "db/fork_guard.hpp"
#include "db/migrate.hpp"

namespace velmora::db {
namespace {

// Guards the making of the process's image.
std::mutex g_image_lock;
[[maybe_unused]] const bool g_image_lock_held = (hold_across_fork(g_image_lock), true);

bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// The carried image, or nothing when there is none, it was made with another
// SQLite, or it does not hold together (an extent past its size or out of
// order, extents that do not cover exactly its data, a renewal naming what it
// does not carry):
// the caller then runs the migrations, which report whatever fails.
std::optional<MigratedImage> from_prebuilt(const PrebuiltImage& prebuilt) {
    if (prebuilt.size == 0) return std::nullopt;
    std::uint64_t used = 0;
    std::uint64_t end = 0;  // of the extent before, which each one follows
    for (const ImageExtent& e : prebuilt.extents) {
        if (!within(e.offset, e.length, prebuilt.size) || e.offset < end) return std::nullopt;
        end = e.offset + e.length;
        used += e.length;
    }
    if (used != prebuilt.data.size()) return std::nullopt;
    Renewal renewal{{prebuilt.renewal_names.begin(), prebuilt.renewal_names.end()},
                    {prebuilt.renewal.begin(), prebuilt.renewal.end()}};
    if (!holds_together(renewal)) return std::nullopt;
    auto conn = Connection::open(":memory:");
    if (!conn || !image_fits(prebuilt.origin, running_origin(*conn))) return std::nullopt;
    return MigratedImage{DatabaseImage{prebuilt.size,
                                       {prebuilt.extents.begin(), prebuilt.extents.end()},
                                       std::string(prebuilt.data)},
                         std::move(renewal)};
}

// The migrations on an empty in-memory database whose clock stands at `clock`,
// set up as a pooled connection is so that they meet the same pragmas and
// functions they would meet on a file.
core::Result<Connection> migrated_at(StoppedClock clock, std::span<const EmbeddedMigration> migrations) {
    auto conn = open_with_stopped_clock(clock);
    if (!conn) return std::unexpected(migration_database_error(conn.error()));
    if (auto r = configure_connection(*conn); !r) return std::unexpected(migration_database_error(r.error()));
    if (auto r = apply_migrations(*conn, migrations); !r) return std::unexpected(std::move(r.error()));
    return std::move(*conn);
}

// Writes every part to `fd`, resuming after short writes and interruptions;
// 0, or the errno of the failed write.
int write_parts(int fd, std::vector<iovec> parts) {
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

// The offset of the file format's write and read version bytes in the header.
constexpr std::size_t kFormatVersions = 18;

// Room for the database in memory to grow by, as a renewal moves keys within
// their indexes.
constexpr std::uint64_t kWorkbenchRoom = 4 << 20;
// The size of a huge page, which the workbench's memory is aligned to.
constexpr std::uint64_t kHugePage = 2 << 20;

// Opens `image` in memory on `bench`, on a connection that keeps triggers and
// foreign keys off for the renewals it serves. The bytes lie in an anonymous
// mapping, zero until written, so only the image's extents are copied; nearly
// every page holds one, and where the system hands out huge pages a few of
// those take the place of a fault for each of its thousand pages.
core::Result<void> open_workbench(ImageWorkbench& bench, const DatabaseImage& image) {
    auto failed = [](std::string_view reason) { return std::unexpected(migration_database_error(reason)); };
    if (image.size <= 100 || image.size > static_cast<std::uint64_t>(LLONG_MAX) - kWorkbenchRoom - kHugePage) {
        return failed("the migrated image is no database");
    }
    const std::uint64_t room = image.size + kWorkbenchRoom;
    const std::uint64_t mapped_size = room + kHugePage;
    void* mapped = ::mmap(nullptr, mapped_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return failed(std::strerror(errno));
    std::shared_ptr<void> memory(mapped, [mapped_size](void* p) { ::munmap(p, mapped_size); });
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    auto* bytes = reinterpret_cast<unsigned char*>((at + kHugePage - 1) & ~static_cast<std::uintptr_t>(kHugePage - 1));
    (void)::madvise(bytes, room, MADV_HUGEPAGE);  // only a hint: ordinary pages do as well
    const char* data = image.data.data();
    for (const ImageExtent& e : image.extents) {
        std::memcpy(bytes + e.offset, data, e.length);
        data += e.length;
    }
    // An image in memory has no WAL: it opens with a rollback-journal header.
    bytes[kFormatVersions] = 1;
    bytes[kFormatVersions + 1] = 1;

    auto conn = Connection::open(":memory:");
    if (!conn) return std::unexpected(migration_database_error(conn.error()));
    if (const int rc = sqlite3_deserialize(conn->handle(), "main", bytes, static_cast<sqlite3_int64>(image.size),
                                           static_cast<sqlite3_int64>(room), 0);
        rc != SQLITE_OK) {
        return std::unexpected(migration_database_error(SqliteFailure::from_handle(conn->handle(), rc)));
    }
    if (const int rc = sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr); rc != SQLITE_OK) {
        return std::unexpected(migration_database_error(SqliteFailure::from_handle(conn->handle(), rc)));
    }
    if (auto r = conn->exec("PRAGMA foreign_keys = OFF"); !r) return std::unexpected(migration_database_error(r.error()));
    bench.memory = std::move(memory);
    bench.conn = std::move(*conn);
    return {};
}

}  // namespace

bool image_fits(const ImageOrigin& built, const ImageOrigin& running) {
    return built.sqlite_source_id == running.sqlite_source_id && built.fts5 == running.fts5;
}

ImageOrigin running_origin(Connection& conn) { return ImageOrigin{sqlite3_sourceid(), sqlite_has_fts5(conn)}; }

core::Result<BuiltImage> build_migrated_image() { return build_migrated_image(embedded_migrations()); }

core::Result<BuiltImage> build_migrated_image(std::span<const EmbeddedMigration> migrations) {
    auto conn = migrated_at(StoppedClock::First, migrations);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // The second run only shows which of the first run's values are the clock's or chance's.
    auto other = migrated_at(StoppedClock::Second, migrations);
    if (!other) return std::unexpected(std::move(other.error()));
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(conn->handle(), "main", &size, 0);
    if (bytes == nullptr) {
        return std::unexpected(
            migration_database_error("the migrated database could not be serialized"));
    }
    BuiltImage built{std::vector<unsigned char>(bytes, bytes + size), running_origin(*conn),
                     find_renewal(*conn, *other)};
    sqlite3_free(bytes);
    return built;
}

core::Result<MigratedImage> image_for_process(const PrebuiltImage& prebuilt) {
    if (auto carried = from_prebuilt(prebuilt)) return std::move(*carried);
    auto built = build_migrated_image();
    if (!built) return std::unexpected(std::move(built.error()));
    MigratedImage image{sparse_image(built->bytes), std::nullopt};
    if (built->renewal) image.renewal = std::move(*built->renewal);
    return image;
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
    if (image.size < 100) return EINVAL;
    // The header as it is, with bytes 18 and 19 (the file format's write and
    // read versions) at 2: WAL. SQLite writes them non-zero, so an image holds
    // them in an extent.
    std::array<char, 100> header{};
    const char* data = image.data.data();
    for (const ImageExtent& e : image.extents) {
        if (e.offset < header.size()) {
            std::memcpy(header.data() + e.offset, data, std::min<std::uint64_t>(e.length, header.size() - e.offset));
        }
        data += e.length;
    }
    header[kFormatVersions] = 2;
    header[kFormatVersions + 1] = 2;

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
    add(header.data(), header.size());
    std::uint64_t at = header.size();
    data = image.data.data();
    for (const ImageExtent& e : image.extents) {
        const std::uint64_t end = e.offset + e.length;
        if (end > at) {
            const std::uint64_t from = std::max(e.offset, at);
            add_zeros(from - at);
            add(data + (from - e.offset), end - from);
            at = end;
        }
        data += e.length;
    }
    add_zeros(image.size - at);
    return write_parts(fd, std::move(parts));
}

core::Result<std::shared_ptr<const MigratedImage>> migrated_image() {
    static std::shared_ptr<const MigratedImage> image;
    // Held through the making: a second first open waits for this one's
    // image instead of making another beside it.
    std::lock_guard lock(g_image_lock);
    if (image) return image;
    auto made = image_for_process(prebuilt_image());
    if (!made) return std::unexpected(std::move(made.error()));
    image = std::make_shared<const MigratedImage>(std::move(*made));
    // The process's image lives as long as the process: a child made by
    // fork() finds its workbench whole and free.
    hold_across_fork(image->workbench->mutex);
    return image;
}

core::Result<FreshDatabase> fresh_database(const MigratedImage& migrated) {
    auto failed = [](std::string_view reason) { return std::unexpected(migration_database_error(reason)); };
    if (!migrated.renewal) return failed("the migrated image has no renewal of its seeded values");
    ImageWorkbench& bench = *migrated.workbench;
    std::unique_lock lock(bench.mutex);
    if (!bench.conn) {
        if (auto r = open_workbench(bench, migrated.image); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = renew_values(*bench.conn, *migrated.renewal); !r) {
        // Made again from the image by the next database: a renewal that
        // failed once (the room to grow used up, say) would fail every time.
        bench.conn.reset();
        bench.memory.reset();
        return std::unexpected(migration_database_error(r.error()));
    }
    sqlite3_int64 size = 0;
    const unsigned char* bytes = sqlite3_serialize(bench.conn->handle(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (bytes == nullptr || size <= 100) return failed("the renewed database could not be serialized");
    return FreshDatabase(std::move(lock), bytes, static_cast<std::uint64_t>(size));
}

core::Result<FreshDatabase> fresh_database() {
    auto image = migrated_image();
    if (!image) return std::unexpected(std::move(image.error()));
    return fresh_database(**image);
}

FreshDatabase::FreshDatabase(std::unique_lock<std::mutex> bench, const unsigned char* bytes, std::uint64_t size) noexcept
    : bench_(std::move(bench)), bytes_(bytes), size_(size) {
    // Bytes 18 and 19 at 2 mark a database in WAL mode, which every pooled
    // connection asks for: the file then opens in WAL mode already, and
    // switching a freshly written file would first have to sync all of it to
    // disk.
    std::memcpy(header_.data(), bytes, header_.size());
    header_[kFormatVersions] = 2;
    header_[kFormatVersions + 1] = 2;
}

int FreshDatabase::write_to(int fd) const {
    return write_parts(fd, {{const_cast<unsigned char*>(header_.data()), header_.size()},
                            {const_cast<unsigned char*>(bytes_) + header_.size(), size_ - header_.size()}});
}

}  // namespace velmora::db
