// The migrated image and the new databases made from it; see
// migrated_image.hpp.
#include "db/files/migrated_image.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "db/connection_setup.hpp"
#include "core/process/fork_guard.hpp"
#include "core/process/never_destroyed.hpp"
#include "db/files/image_overlay.hpp"
#include "db/files/workbench_schema.hpp"
#include "db/migrate.hpp"

namespace velmora::db {
namespace {

// Guards the making of the process's image.
std::mutex g_image_lock;
[[maybe_unused]] const bool g_image_lock_held =
    (core::hold_across_fork(core::ForkHeldLock::ImageMaking, g_image_lock), true);
// The process's image once made, under g_image_lock. It lies at namespace
// scope so that no first call sets it up: a child made by fork() meanwhile
// would find that half done by a thread the child does not have.
constinit core::NeverDestroyed<std::shared_ptr<const MigratedImage>> g_image;

bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Whether the carried workbench schema can be laid over `image`: pages of its
// size each, on ascending page numbers within it, page 1 first. Where it
// cannot, it is left out and the workbench reads the whole schema.
bool carried_schema_fits(const PrebuiltImage& prebuilt, const DatabaseImage& image) {
    const auto& pages = prebuilt.workbench_schema_pages;
    if (pages.empty() || pages.front() != 1) return false;
    const std::uint64_t page_size = ImageOverlay(image).page_size();
    if (prebuilt.workbench_schema.size() != pages.size() * page_size) return false;
    for (std::size_t i = 1; i < pages.size(); ++i) {
        if (pages[i] <= pages[i - 1]) return false;
    }
    return pages.back() * page_size <= image.size;
}

// The carried image, or nothing where there is none, it was made with another
// SQLite, or it does not hold together: an extent past its size or out of
// order, extents that do not cover exactly its data, a renewal naming what it
// does not carry. The caller then runs the migrations, which report whatever
// fails.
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
    MigratedImage image{DatabaseImage{prebuilt.size,
                                      {prebuilt.extents.begin(), prebuilt.extents.end()},
                                      std::string(prebuilt.data)},
                        std::move(renewal)};
    if (carried_schema_fits(prebuilt, image.image)) {
        image.workbench_schema = SchemaPages{{prebuilt.workbench_schema_pages.begin(), prebuilt.workbench_schema_pages.end()},
                                             std::string(prebuilt.workbench_schema)};
    }
    return image;
}

// The migrations run on an empty in-memory database whose clock stands at
// `clock`. It is set up as a pooled connection is, so the migrations meet the
// pragmas and functions they meet on a file.
core::Result<Connection> migrated_at(StoppedClock clock, std::span<const EmbeddedMigration> migrations) {
    auto conn = open_with_stopped_clock(clock);
    if (!conn) return std::unexpected(migration_database_error(conn.error()));
    if (auto r = configure_connection(*conn); !r) return std::unexpected(migration_database_error(r.error()));
    if (auto r = apply_migrations(*conn, migrations); !r) return std::unexpected(std::move(r.error()));
    return std::move(*conn);
}

// Opens the overlay of `migrated`'s image on `bench`, on a connection that
// keeps triggers and foreign keys off for the renewals it serves. It reads
// the workbench's schema once (the whole one where none was carried); each
// later database reads only the pages its renewal touches.
core::Result<void> open_workbench(ImageWorkbench& bench, const MigratedImage& migrated) {
    if (migrated.image.size <= 100) return std::unexpected(migration_database_error("the migrated image is no database"));
    auto overlay = std::make_unique<ImageOverlay>(migrated.image, &migrated.workbench_schema);
    auto conn = open_renewing(*overlay);
    if (!conn) return std::unexpected(migration_database_error(conn.error()));
    bench.overlay = std::move(overlay);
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
    return ImageOverlay(image).write_to(fd);
}

core::Result<std::shared_ptr<const MigratedImage>> migrated_image() {
    // Held through the making: a second first open waits for this image
    // instead of making another beside it.
    std::lock_guard lock(g_image_lock);
    if (*g_image) return *g_image;
    auto made = image_for_process(prebuilt_image());
    if (!made) return std::unexpected(std::move(made.error()));
    *g_image = std::make_shared<const MigratedImage>(std::move(*made));
    // The image lives as long as the process, so its workbench's mutex can
    // be held across fork(): a child finds the workbench whole and free.
    core::hold_across_fork(core::ForkHeldLock::ImageWorkbench, (*g_image)->workbench->mutex);
    return *g_image;
}

core::Result<FreshDatabase> fresh_database(const MigratedImage& migrated) {
    if (!migrated.renewal) {
        return std::unexpected(migration_database_error("the migrated image has no renewal of its seeded values"));
    }
    ImageWorkbench& bench = *migrated.workbench;
    std::unique_lock lock(bench.mutex);
    if (!bench.conn) {
        if (auto r = open_workbench(bench, migrated); !r) return std::unexpected(std::move(r.error()));
    }
    // Checked and prepared once: every later database only draws and writes.
    auto renewed = [&]() -> SqlResult<void> {
        if (!bench.renewal) {
            auto prepared = PreparedRenewal::prepare(*bench.conn, *migrated.renewal);
            if (!prepared) return std::unexpected(std::move(prepared.error()));
            bench.renewal = std::move(*prepared);
        }
        return bench.renewal->renew();
    };
    if (auto r = renewed(); !r) {
        // Opened again by the next database: whatever failed here is not
        // left to fail it too.
        bench.renewal.reset();
        bench.conn.reset();
        bench.overlay.reset();
        return std::unexpected(migration_database_error(r.error()));
    }
    return FreshDatabase(std::move(lock), bench);
}

core::Result<FreshDatabase> fresh_database() {
    auto image = migrated_image();
    if (!image) return std::unexpected(std::move(image.error()));
    return fresh_database(**image);
}

FreshDatabase::FreshDatabase(std::unique_lock<std::mutex> lock, ImageWorkbench& bench) noexcept
    : lock_(std::move(lock)), bench_(&bench) {}

FreshDatabase::FreshDatabase(FreshDatabase&& other) noexcept
    : lock_(std::move(other.lock_)), bench_(std::exchange(other.bench_, nullptr)) {}

FreshDatabase::~FreshDatabase() {
    if (bench_ == nullptr) return;
    // Only the image stays: the pages this database wrote go before the next
    // one is made. The connection keeps its page cache's memory, a few dozen
    // pages: its pager drops their contents at the next renewal, as the
    // header's change counter tells it, and reuses the memory. Freeing it and
    // taking it again for each database would cost a fifth of every renewal.
    bench_->overlay->reset();
}

int FreshDatabase::write_to(int fd, std::string_view first_bytes) const {
    return bench_->overlay->write_to(fd, first_bytes);
}

}  // namespace velmora::db
