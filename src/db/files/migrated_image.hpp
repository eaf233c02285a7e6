// The migrated image: the bytes of a database that holds every migration,
// made once by the build and taken up once per process. A new database is a
// copy of it, with its clock values and random draws made afresh, instead of
// a replay of the migrations. Not the migration runner (migrate.hpp), the
// finding and renewing of seeded values (seed_renewal.hpp), nor where a new
// database is written (new_database.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/files/image_overlay.hpp"
#include "db/files/seed_renewal.hpp"
#include "db/migrations.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

// A database file's bytes, kept as its size and the extents that are not all
// zeros, their bytes one after the other in `data`. Empty schema pages make
// up most of a new database.
struct ImageExtent {
    std::uint64_t offset;
    std::uint64_t length;
};
struct DatabaseImage {
    std::uint64_t size = 0;
    std::vector<ImageExtent> extents;
    std::string data;
};
// `bytes` in that form; a run of fewer than 32 zero bytes stays inside an
// extent, where it costs less than an extent of its own.
DatabaseImage sparse_image(std::span<const unsigned char> bytes);
// Writes all of `image` to `fd` from its current offset, its header marked
// for WAL as every pooled connection asks. The file then opens in WAL mode
// already; switching a freshly written file would first sync all of it to
// disk. Returns 0, or the errno of the failed write.
int write_image(int fd, const DatabaseImage& image);

// The image opened through an overlay (image_overlay.hpp), where each new
// database is renewed before its bytes are written out. SQLite reads the
// schema a renewal needs once per process, not the whole schema once per
// database; the pool's first connection to the new database reads that. Only
// the pages a renewal writes are copied, and only while that database is
// being made. Each renewal starts from the image and draws and stamps every
// value again. One database at a time.
struct ImageWorkbench {
    std::mutex mutex;
    std::unique_ptr<ImageOverlay> overlay;  // outlives its connection
    std::optional<Connection> conn;         // opened by the first database made
    std::optional<PreparedRenewal> renewal; // the image's, ready on `conn`, which it must not outlive
};

// A migrated image as a process keeps it. `image` is the bytes an empty
// database holds (default page size, rollback-journal header) after the
// embedded migrations ran on it, on a connection set up like every pooled
// one: the schema, seed rows and `_migrations` rows (versions and checksums)
// that running the migrations gives. `renewal` renews the values those rows
// took from the clock or drew at random. Without a renewal no database is
// made from the image; the migrations run at its open instead.
struct MigratedImage {
    DatabaseImage image;
    std::optional<Renewal> renewal;
    // The schema the workbench reads in place of the image's whole one
    // (workbench_schema.hpp); empty: the whole one.
    SchemaPages workbench_schema;
    std::shared_ptr<ImageWorkbench> workbench = std::make_shared<ImageWorkbench>();
};
// The process's image, made on the first call and shared by every later one:
// the image the build carries, or, where that does not fit this process's
// SQLite, one made by running the migrations. A failure is not kept; the next
// call tries again.
core::Result<std::shared_ptr<const MigratedImage>> migrated_image();

// What a migrated image depends on in the SQLite that made it: another
// release (or build) may lay out the same schema in other bytes, and without
// FTS5 the search migration is left out.
struct ImageOrigin {
    std::string_view sqlite_source_id;  // sqlite3_sourceid(): release, date and check-in
    bool fts5 = false;
};
// An image made here is used only where it was made with this very SQLite.
bool image_fits(const ImageOrigin& built, const ImageOrigin& running);
// The SQLite this process runs with; `conn` answers the FTS5 probe.
ImageOrigin running_origin(Connection& conn);

// An image as a program carries it: the bytes in the form of DatabaseImage
// and its renewal, the names in a list of their own.
struct PrebuiltImage {
    std::uint64_t size = 0;  // 0: no image carried
    std::span<const ImageExtent> extents;
    std::string_view data;
    std::span<const std::string_view> renewal_names;
    std::span<const RenewedValue> renewal;
    ImageOrigin origin;
    // The workbench's schema: its page numbers, and their bytes a page each.
    std::span<const std::uint32_t> workbench_schema_pages;
    std::string_view workbench_schema;
};
// The image the build made (generated into the library); none in the program
// that makes it.
PrebuiltImage prebuilt_image();

// The migrations applied to an empty in-memory database set up like a pooled
// connection, serialised as SQLite gives it (rollback-journal header); the
// SQLite that made it; and the renewal of its seeded values, or why it cannot
// be found. The renewal is found by applying the migrations a second time,
// beside the first, under another clock. The build carries this; a process
// whose SQLite does not fit makes it itself.
struct BuiltImage {
    std::vector<unsigned char> bytes;
    ImageOrigin origin;
    std::expected<Renewal, std::string> renewal;
};
core::Result<BuiltImage> build_migrated_image();
// The same over an explicit list (tests use their own lists).
core::Result<BuiltImage> build_migrated_image(std::span<const EmbeddedMigration> migrations);

// The process's image (what migrated_image() keeps): `prebuilt` when it fits
// the running SQLite and holds together, else the one build_migrated_image()
// makes.
core::Result<MigratedImage> image_for_process(const PrebuiltImage& prebuilt);

// The bytes of one new database: a copy of a migrated image whose clock
// values are the time of the copy and whose random draws are new. The values
// are renewed through SQL in one transaction, so its indexes agree, and the
// header is marked for WAL as every pooled connection asks. The bytes are the
// image's workbench, which this object holds until it goes: write it, then
// let it go. The next fresh_database() of the image waits for that, so a
// thread that still holds one must not ask for another.
class FreshDatabase {
public:
    FreshDatabase(FreshDatabase&& other) noexcept;
    FreshDatabase& operator=(FreshDatabase&&) = delete;
    ~FreshDatabase();

    // Writes the whole file to `fd` from its current offset, `first_bytes` in
    // place of its header's first bytes (see ImageOverlay::write_to). Returns
    // 0, or the errno of the failed write.
    int write_to(int fd, std::string_view first_bytes = {}) const;

private:
    friend core::Result<FreshDatabase> fresh_database(const MigratedImage& image);
    FreshDatabase(std::unique_lock<std::mutex> lock, ImageWorkbench& bench) noexcept;

    std::unique_lock<std::mutex> lock_;
    ImageWorkbench* bench_ = nullptr;
};
// Fails with "Database error: " and the reason when the image has no renewal
// or the renewal fails.
core::Result<FreshDatabase> fresh_database(const MigratedImage& image);
// A new database from the process's image.
core::Result<FreshDatabase> fresh_database();

}  // namespace velmora::db
