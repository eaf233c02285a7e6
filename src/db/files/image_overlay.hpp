// A migrated image opened by SQLite where it lies, without a copy. SQLite
// reads from the image (its extents, zeros between them), and each page it
// writes is kept apart, over the image, until the overlay is reset. The
// database's bytes are the image with those pages over it. Not the image
// itself, nor what is written through it (migrated_image.hpp,
// seed_renewal.hpp).
//
// A connection on the overlay may read another schema than the image's:
// SchemaPages, laid over the image's own schema pages for reads only. Such a
// schema is never written out, and a write that would change it is refused.
//
// Usage (one thread at a time):
//   ImageOverlay overlay(image);  // or (image, &schema)
//   auto conn = overlay.open();   // reads the image's schema once
//   ... write through *conn ...
//   overlay.write_to(fd);         // the database as it stands
//   overlay.reset();              // the image again; the connection reads it anew
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace velmora::db {

struct DatabaseImage;

// A schema's b-tree, laid on page numbers of an image's own schema. A
// connection on an overlay of that image reads these pages in place of the
// image's. Page 1 keeps the image's header (the first 100 bytes here are not
// read), so the free pages and the size stay the image's.
struct SchemaPages {
    std::vector<std::uint32_t> numbers;  // ascending, 1 first
    std::string bytes;                   // a page each, in that order
    bool empty() const noexcept { return numbers.empty(); }
};

// Stops the clock of overlay connections at `julian_ms` (SQLite's time base,
// milliseconds of the Julian day) for the statements this thread runs on
// them, for the life of the object. A check that renews twice needs one
// instant for both.
class StoppedOverlayClock {
public:
    explicit StoppedOverlayClock(std::int64_t julian_ms) noexcept;
    ~StoppedOverlayClock();
    StoppedOverlayClock(const StoppedOverlayClock&) = delete;
    StoppedOverlayClock& operator=(const StoppedOverlayClock&) = delete;

private:
    std::int64_t previous_;
};

class ImageOverlay {
public:
    // `image`, and `schema` where given, must outlive the overlay and every
    // connection on it. `schema` is what the connections read in place of the
    // image's schema, in pages of the image's page size, as the caller
    // checked. An empty one, or none, leaves the image's.
    explicit ImageOverlay(const DatabaseImage& image, const SchemaPages* schema = nullptr);
    ImageOverlay(const ImageOverlay&) = delete;
    ImageOverlay& operator=(const ImageOverlay&) = delete;

    // A new connection on the overlay, its journal and temporary files in
    // memory. It has no mutex of its own: the overlay's user serialises it.
    // SQLite sees the image as a rollback-journal database.
    SqlResult<Connection> open();

    // Drops every written page, back to the image. A connection on the
    // overlay reads the image again from its next transaction, since the
    // header's change counter tells it its pages are stale. It keeps its
    // parsed schema, which the image shares with every database written
    // through it that changes no schema.
    void reset() noexcept;

    // The database's size as it stands.
    std::uint64_t size() const noexcept { return size_; }
    // The size of its pages, as the image's header gives it.
    std::uint64_t page_size() const noexcept { return page_size_; }

    // Writes the whole database to `fd` from its current offset, its header
    // marked for WAL as every pooled connection asks. The file then opens in
    // WAL mode already; switching a freshly written file would first sync all
    // of it to disk. The schema pages written are the image's, whichever
    // schema the connections read. `first_bytes`, at most the header's 100,
    // replace the header's own first bytes: a staging file's mark. Returns 0,
    // or the errno of the failed write.
    int write_to(int fd, std::string_view first_bytes = {}) const;

private:
    friend struct OverlayIo;

    // Reads `amount` bytes from `offset`, zeros past the end.
    void read(unsigned char* out, std::uint64_t amount, std::uint64_t offset) const;
    // False, with nothing written, where the write would change the schema
    // the connections read in place of the image's.
    bool write(const unsigned char* in, std::uint64_t amount, std::uint64_t offset);
    void truncate(std::uint64_t size);
    // The image's own bytes of [from, to), zeros where it has none.
    void read_image(unsigned char* out, std::uint64_t from, std::uint64_t to) const;
    // What the connections read of [from, to) where no page was written: the
    // image's bytes, with the overlay's schema over them.
    void read_unwritten(unsigned char* out, std::uint64_t from, std::uint64_t to) const;
    // The bytes of the schema read in place of the image's at `page`, or null.
    const unsigned char* schema_page(std::uint64_t page) const noexcept;

    const DatabaseImage& image_;
    const SchemaPages* schema_;  // null: the image's own
    std::vector<std::uint64_t> data_at_;  // where each extent's bytes begin in the image's data
    std::uint64_t page_size_;
    std::map<std::uint64_t, std::unique_ptr<unsigned char[]>> pages_;  // written pages by number
    std::uint64_t size_;
    std::uint64_t image_end_;  // the image's bytes past this are truncated away and read as zeros
};

}  // namespace velmora::db
