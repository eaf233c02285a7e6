// The overlay declared in image_overlay.hpp and the SQLite VFS it is opened
// through.
#include "db/files/image_overlay.hpp"

#include <sqlite3.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "db/files/migrated_image.hpp"
#include "db/sqlite_callback.hpp"

namespace velmora::db {

namespace {

// The offset of the file format's write and read version bytes in the header.
constexpr std::size_t kFormatVersions = 18;
constexpr std::size_t kHeaderSize = 100;
constexpr const char* kVfsName = "velmora-image-overlay";

// Where the schema read in place of the image's begins on `page` (counted
// from 0): after the header on the first.
std::uint64_t schema_start(std::uint64_t page, std::uint64_t page_size) {
    return page * page_size + (page == 0 ? kHeaderSize : 0);
}

// The overlay the connection being opened on this thread stands for: SQLite
// opens the main file inside sqlite3_open_v2, on the caller's thread.
thread_local ImageOverlay* t_opening = nullptr;

// Where this thread's overlay clock stands (StoppedOverlayClock); 0: it runs.
thread_local std::int64_t t_stopped_at = 0;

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

}  // namespace

// The file and VFS methods. SQLite calls them under the connection's own
// serialisation, never two at once on one overlay. Those that run the
// overlay's own code (read, write, truncate) run it through
// sqlite_callback.hpp, since a write allocates the pages it keeps and may
// throw. The others only answer, or pass the call on to the default VFS.
struct OverlayIo {
    struct File {
        sqlite3_file base;
        ImageOverlay* overlay;
    };

    static ImageOverlay& of(sqlite3_file* f) { return *reinterpret_cast<File*>(f)->overlay; }

    static int close(sqlite3_file*) noexcept { return SQLITE_OK; }

    static int read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) noexcept {
        return io_method(SQLITE_IOERR_READ, [&] {
            ImageOverlay& o = of(f);
            const auto at = static_cast<std::uint64_t>(offset);
            const auto n = static_cast<std::uint64_t>(amount);
            o.read(static_cast<unsigned char*>(out), n, at);
            return at + n <= o.size_ ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
        });
    }

    static int write(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) noexcept {
        return io_method(SQLITE_IOERR_WRITE, [&] {
            const bool written = of(f).write(static_cast<const unsigned char*>(in),
                                             static_cast<std::uint64_t>(amount), static_cast<std::uint64_t>(offset));
            return written ? SQLITE_OK : SQLITE_IOERR_WRITE;
        });
    }

    static int truncate(sqlite3_file* f, sqlite3_int64 size) noexcept {
        return io_method(SQLITE_IOERR_TRUNCATE, [&] {
            of(f).truncate(static_cast<std::uint64_t>(size));
            return SQLITE_OK;
        });
    }

    static int sync(sqlite3_file*, int) noexcept { return SQLITE_OK; }

    static int file_size(sqlite3_file* f, sqlite3_int64* size) noexcept {
        *size = static_cast<sqlite3_int64>(of(f).size_);
        return SQLITE_OK;
    }

    // Nobody else ever sees the overlay: there is nothing to lock against.
    static int lock(sqlite3_file*, int) noexcept { return SQLITE_OK; }
    static int check_reserved(sqlite3_file*, int* out) noexcept {
        *out = 0;
        return SQLITE_OK;
    }
    static int file_control(sqlite3_file*, int, void*) noexcept { return SQLITE_NOTFOUND; }
    static int sector_size(sqlite3_file*) noexcept { return 4096; }
    static int device_characteristics(sqlite3_file*) noexcept { return 0; }

    static constexpr sqlite3_io_methods kMethods = {
        1,     &close, &read, &write, &truncate, &sync, &file_size, &lock, &lock, &check_reserved, &file_control,
        &sector_size, &device_characteristics,
    };

    // Only the main file: the connection keeps its journal and temporary
    // files in memory.
    static int open(sqlite3_vfs*, const char*, sqlite3_file* f, int flags, int* out_flags) noexcept {
        f->pMethods = nullptr;
        if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || t_opening == nullptr) return SQLITE_CANTOPEN;
        reinterpret_cast<File*>(f)->overlay = t_opening;
        f->pMethods = &kMethods;
        if (out_flags != nullptr) *out_flags = flags;
        return SQLITE_OK;
    }
    static int remove(sqlite3_vfs*, const char*, int) noexcept { return SQLITE_IOERR_DELETE; }
    // No journal or log of the overlay's is ever on disk.
    static int access(sqlite3_vfs*, const char*, int, int* out) noexcept {
        *out = 0;
        return SQLITE_OK;
    }
    static int full_pathname(sqlite3_vfs*, const char* name, int size, char* out) noexcept {
        const std::size_t n = std::strlen(name);
        if (n + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
        std::memcpy(out, name, n + 1);
        return SQLITE_OK;
    }

    // Chance, sleep and the clock are the default VFS's (the clock unless this thread stopped it).
    static sqlite3_vfs* base(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
    static int randomness(sqlite3_vfs* vfs, int n, char* out) noexcept {
        return base(vfs)->xRandomness(base(vfs), n, out);
    }
    static int sleep(sqlite3_vfs* vfs, int us) noexcept { return base(vfs)->xSleep(base(vfs), us); }
    static int current_time(sqlite3_vfs* vfs, double* now) noexcept {
        if (t_stopped_at != 0) {
            *now = static_cast<double>(t_stopped_at) / 86400000.0;
            return SQLITE_OK;
        }
        return base(vfs)->xCurrentTime(base(vfs), now);
    }
    static int last_error(sqlite3_vfs* vfs, int n, char* out) noexcept {
        return base(vfs)->xGetLastError != nullptr ? base(vfs)->xGetLastError(base(vfs), n, out) : 0;
    }
    static int current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* now) noexcept {
        if (t_stopped_at != 0) {
            *now = t_stopped_at;
            return SQLITE_OK;
        }
        sqlite3_vfs* b = base(vfs);
        if (b->iVersion >= 2 && b->xCurrentTimeInt64 != nullptr) return b->xCurrentTimeInt64(b, now);
        double day = 0;
        const int rc = b->xCurrentTime(b, &day);
        *now = static_cast<sqlite3_int64>(day * 86400000.0);
        return rc;
    }

    // Registered once per process, on the default VFS; false without one.
    static bool registered() {
        static sqlite3_vfs vfs;
        static const bool done = [] {
            sqlite3_vfs* b = sqlite3_vfs_find(nullptr);
            if (b == nullptr) return false;
            vfs.iVersion = 2;
            vfs.szOsFile = static_cast<int>(sizeof(File));
            vfs.mxPathname = 256;
            vfs.zName = kVfsName;
            vfs.pAppData = b;
            vfs.xOpen = &open;
            vfs.xDelete = &remove;
            vfs.xAccess = &access;
            vfs.xFullPathname = &full_pathname;
            vfs.xRandomness = &randomness;
            vfs.xSleep = &sleep;
            vfs.xCurrentTime = &current_time;
            vfs.xGetLastError = &last_error;
            vfs.xCurrentTimeInt64 = &current_time_int64;
            return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
        }();
        return done;
    }
};

namespace {

// Registered at the library's load, not on first use: a child made by fork()
// then never finds it half registered by a thread the child does not have.
[[maybe_unused]] const bool g_registered_at_load = OverlayIo::registered();

}  // namespace

StoppedOverlayClock::StoppedOverlayClock(std::int64_t julian_ms) noexcept : previous_(t_stopped_at) {
    t_stopped_at = julian_ms;
}

StoppedOverlayClock::~StoppedOverlayClock() { t_stopped_at = previous_; }

ImageOverlay::ImageOverlay(const DatabaseImage& image, const SchemaPages* schema)
    : image_(image),
      schema_(schema != nullptr && !schema->empty() ? schema : nullptr),
      page_size_(4096),
      size_(image.size),
      image_end_(image.size) {
    data_at_.reserve(image.extents.size());
    std::uint64_t at = 0;
    for (const ImageExtent& e : image.extents) {
        data_at_.push_back(at);
        at += e.length;
    }
    // The header's page size: two bytes, big-endian, 1 for 65536.
    unsigned char header[kHeaderSize] = {};
    read_image(header, 0, kHeaderSize);
    const std::uint64_t size = (static_cast<std::uint64_t>(header[16]) << 8) | header[17];
    if (size == 1) page_size_ = 65536;
    else if (size >= 512 && (size & (size - 1)) == 0) page_size_ = size;
}

SqlResult<Connection> ImageOverlay::open() {
    if (!OverlayIo::registered()) {
        return std::unexpected(SqliteFailure::sqlite(SQLITE_ERROR, SQLITE_ERROR, "SQLite has no default VFS"));
    }
    t_opening = this;
    auto conn = Connection::open("velmora-image", kOpenDefault, kVfsName);
    t_opening = nullptr;
    if (!conn) return conn;
    if (auto r = conn->exec("PRAGMA journal_mode = MEMORY; PRAGMA temp_store = MEMORY"); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return conn;
}

void ImageOverlay::reset() noexcept {
    pages_.clear();
    size_ = image_.size;
    image_end_ = image_.size;
}

void ImageOverlay::read_image(unsigned char* out, std::uint64_t from, std::uint64_t to) const {
    std::memset(out, 0, to - from);
    const std::uint64_t end = std::min(to, image_end_);
    // The first extent that ends after `from`.
    const auto& extents = image_.extents;
    auto it = std::upper_bound(extents.begin(), extents.end(), from,
                               [](std::uint64_t at, const ImageExtent& e) { return at < e.offset + e.length; });
    for (; it != extents.end() && it->offset < end; ++it) {
        const std::uint64_t a = std::max(from, it->offset);
        const std::uint64_t b = std::min(end, it->offset + it->length);
        const std::uint64_t data = data_at_[static_cast<std::size_t>(it - extents.begin())] + (a - it->offset);
        std::memcpy(out + (a - from), image_.data.data() + data, b - a);
    }
    // An image opens as a rollback-journal database; a copy written out is marked for WAL.
    for (std::uint64_t v = kFormatVersions; v < kFormatVersions + 2; ++v) {
        if (v >= from && v < to) out[v - from] = 1;
    }
}

const unsigned char* ImageOverlay::schema_page(std::uint64_t page) const noexcept {
    if (schema_ == nullptr) return nullptr;
    const std::vector<std::uint32_t>& numbers = schema_->numbers;
    // Page numbers count from 1; the overlay's pages from 0.
    const auto it = std::lower_bound(numbers.begin(), numbers.end(), page + 1);
    if (it == numbers.end() || *it != page + 1) return nullptr;
    return reinterpret_cast<const unsigned char*>(schema_->bytes.data()) +
           static_cast<std::size_t>(it - numbers.begin()) * page_size_;
}

void ImageOverlay::read_unwritten(unsigned char* out, std::uint64_t from, std::uint64_t to) const {
    read_image(out, from, to);
    if (schema_ == nullptr) return;
    for (std::uint64_t page = from / page_size_; page * page_size_ < to; ++page) {
        const unsigned char* schema = schema_page(page);
        if (schema == nullptr) continue;
        const std::uint64_t a = std::max(from, schema_start(page, page_size_));
        const std::uint64_t b = std::min(to, (page + 1) * page_size_);
        if (a < b) std::memcpy(out + (a - from), schema + (a - page * page_size_), b - a);
    }
}

void ImageOverlay::read(unsigned char* out, std::uint64_t amount, std::uint64_t offset) const {
    const std::uint64_t end = offset + amount;
    const std::uint64_t readable = std::min(end, size_);
    std::uint64_t at = offset;
    while (at < readable) {
        const std::uint64_t page = at / page_size_;
        const std::uint64_t page_end = std::min((page + 1) * page_size_, readable);
        if (auto it = pages_.find(page); it != pages_.end()) {
            std::memcpy(out + (at - offset), it->second.get() + (at - page * page_size_), page_end - at);
        } else {
            read_unwritten(out + (at - offset), at, page_end);
        }
        at = page_end;
    }
    if (readable < end) std::memset(out + (std::max(readable, offset) - offset), 0, end - std::max(readable, offset));
}

bool ImageOverlay::write(const unsigned char* in, std::uint64_t amount, std::uint64_t offset) {
    const std::uint64_t end = offset + amount;
    // The schema read in place of the image's is never written out, so a
    // write may only give it again as it stands (SQLite writes the first page
    // whole to change its header, and a rollback writes pages back).
    for (std::uint64_t page = offset / page_size_; schema_ != nullptr && page * page_size_ < end; ++page) {
        if (schema_page(page) == nullptr) continue;
        const std::uint64_t a = std::max(offset, schema_start(page, page_size_));
        const std::uint64_t b = std::min(end, (page + 1) * page_size_);
        if (a >= b) continue;
        std::vector<unsigned char> standing(b - a);
        read(standing.data(), b - a, a);
        if (std::memcmp(standing.data(), in + (a - offset), b - a) != 0) return false;
    }
    std::uint64_t at = offset;
    while (at < end) {
        const std::uint64_t page = at / page_size_;
        const std::uint64_t start = page * page_size_;
        const std::uint64_t page_end = std::min(start + page_size_, end);
        auto kept = pages_.lower_bound(page);
        if (kept == pages_.end() || kept->first != page) {
            // Made whole before it is kept: an allocation that fails leaves
            // no page behind, which every later read would take for the
            // page's bytes.
            auto bytes = std::make_unique<unsigned char[]>(page_size_);
            read(bytes.get(), page_size_, start);
            kept = pages_.emplace_hint(kept, page, std::move(bytes));
        }
        std::memcpy(kept->second.get() + (at - start), in + (at - offset), page_end - at);
        at = page_end;
    }
    size_ = std::max(size_, end);
    return true;
}

void ImageOverlay::truncate(std::uint64_t size) {
    if (size >= size_) return;
    const std::uint64_t first_gone = (size + page_size_ - 1) / page_size_;
    pages_.erase(pages_.lower_bound(first_gone), pages_.end());
    if (auto it = pages_.find(size / page_size_); it != pages_.end() && size % page_size_ != 0) {
        std::memset(it->second.get() + size % page_size_, 0, page_size_ - size % page_size_);
    }
    size_ = size;
    image_end_ = std::min(image_end_, size);
}

int ImageOverlay::write_to(int fd, std::string_view first_bytes) const {
    if (size_ < kHeaderSize) return EINVAL;
    std::array<unsigned char, kHeaderSize> header{};
    read(header.data(), header.size(), 0);
    header[kFormatVersions] = 2;
    header[kFormatVersions + 1] = 2;
    if (!first_bytes.empty()) {
        std::memcpy(header.data(), first_bytes.data(), std::min(first_bytes.size(), header.size()));
    }

    // The zeros between extents come from one block, a few system calls for
    // the whole file.
    static const char zeros[16384] = {};
    std::vector<iovec> parts;
    auto add = [&](const void* p, std::uint64_t n) {
        if (n > 0) parts.push_back({const_cast<void*>(p), static_cast<std::size_t>(n)});
    };
    auto add_zeros = [&](std::uint64_t n) {
        for (; n > sizeof zeros; n -= sizeof zeros) add(zeros, sizeof zeros);
        add(zeros, n);
    };
    // The image's bytes of [from, to): its extents, zeros between and after them.
    auto add_image = [&](std::uint64_t from, std::uint64_t to) {
        const std::uint64_t end = std::min(to, image_end_);
        const auto& extents = image_.extents;
        auto it = std::upper_bound(extents.begin(), extents.end(), from,
                                   [](std::uint64_t at, const ImageExtent& e) { return at < e.offset + e.length; });
        std::uint64_t at = from;
        for (; it != extents.end() && it->offset < end; ++it) {
            const std::uint64_t a = std::max(at, it->offset);
            const std::uint64_t b = std::min(end, it->offset + it->length);
            add_zeros(a - at);
            add(image_.data.data() + data_at_[static_cast<std::size_t>(it - extents.begin())] + (a - it->offset), b - a);
            at = b;
        }
        add_zeros(to - at);
    };

    add(header.data(), header.size());
    std::uint64_t at = header.size();
    for (const auto& [page, bytes] : pages_) {
        const std::uint64_t start = page * page_size_;
        if (start >= size_) break;
        const std::uint64_t end = std::min(start + page_size_, size_);
        if (end <= at) continue;
        if (start > at) add_image(at, start);
        const std::uint64_t from = std::max(start, at);
        // A schema page was written only as it stood (see write): the image's is written out.
        if (schema_page(page) != nullptr) add_image(from, end);
        else add(bytes.get() + (from - start), end - from);
        at = end;
    }
    if (at < size_) add_image(at, size_);
    return write_parts(fd, std::move(parts));
}

}  // namespace velmora::db
