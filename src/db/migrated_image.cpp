// The migrated image declared in migrate.hpp: the one the build carries, the
// one the runner makes where that does not fit, and the process's copy that
// every new database starts from; not the runner itself, and not the dating
// of a copy's history, which the open does.
#include <sqlite3.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "db/connection_setup.hpp"
#include "db/migrate.hpp"

namespace velmora::db {
namespace {

core::CommerceError sqlite_failed(const SqliteFailure& failure) {
    return core::CommerceError::database("Database error: " + failure.text());
}

// Header bytes 18 and 19 (the file format's write and read versions) at 2
// mark a database in WAL mode, which every pooled connection asks for: a
// copy then opens in WAL mode already, and switching a freshly written file
// would first have to sync all of it to disk.
DatabaseImage marked_wal(DatabaseImage image) {
    if (image.size() >= 100) {
        image[18] = 2;
        image[19] = 2;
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

bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// The carried image with its history dated now, or nothing when there is
// none, it was made with another SQLite, or its extents and dates do not lie
// within its size (or the extents do not cover exactly its data): the caller
// then runs the migrations, which report whatever fails.
std::optional<DatabaseImage> from_prebuilt(const PrebuiltImage& prebuilt) {
    if (prebuilt.size == 0) return std::nullopt;
    std::uint64_t used = 0;
    for (const ImageExtent& e : prebuilt.extents) {
        if (!within(e.offset, e.length, prebuilt.size)) return std::nullopt;
        used += e.length;
    }
    if (used != prebuilt.data.size()) return std::nullopt;
    const std::string now = utc_now_text();
    // Another length would change the layout of the rows around the date.
    if (now.size() != kImageAppliedAt.size()) return std::nullopt;
    for (const std::uint64_t offset : prebuilt.applied_at_offsets) {
        if (!within(offset, now.size(), prebuilt.size)) return std::nullopt;
    }
    auto conn = Connection::open(":memory:");
    if (!conn || !image_fits(prebuilt.origin, running_origin(*conn))) return std::nullopt;

    DatabaseImage bytes(prebuilt.size);
    const char* from = prebuilt.data.data();
    for (const ImageExtent& e : prebuilt.extents) {
        std::memcpy(bytes.data() + e.offset, from, e.length);
        from += e.length;
    }
    for (const std::uint64_t offset : prebuilt.applied_at_offsets) std::memcpy(bytes.data() + offset, now.data(), now.size());
    return bytes;
}

}  // namespace

bool image_fits(const ImageOrigin& built, const ImageOrigin& running) {
    return built.sqlite_source_id == running.sqlite_source_id && built.fts5 == running.fts5;
}

ImageOrigin running_origin(Connection& conn) { return ImageOrigin{sqlite3_sourceid(), sqlite_has_fts5(conn)}; }

core::Result<BuiltImage> build_migrated_image() {
    auto conn = Connection::open(":memory:");
    if (!conn) return std::unexpected(sqlite_failed(conn.error()));
    // The same setup as a pooled connection, so that the migrations meet the
    // same pragmas and functions they would meet on a file.
    if (auto r = configure_connection(*conn); !r) return std::unexpected(sqlite_failed(r.error()));
    if (auto r = apply_migrations(*conn); !r) return std::unexpected(std::move(r.error()));
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(conn->handle(), "main", &size, 0);
    if (bytes == nullptr) {
        return std::unexpected(
            core::CommerceError::database("Database error: the migrated database could not be serialized"));
    }
    BuiltImage built{DatabaseImage(bytes, bytes + size), running_origin(*conn)};
    sqlite3_free(bytes);
    return built;
}

core::Result<DatabaseImage> image_for_process(const PrebuiltImage& prebuilt) {
    if (auto copied = from_prebuilt(prebuilt)) return marked_wal(std::move(*copied));
    auto built = build_migrated_image();
    if (!built) return std::unexpected(std::move(built.error()));
    return marked_wal(std::move(built->bytes));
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
