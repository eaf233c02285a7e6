// A migrated image opened by SQLite where it lies, without a copy: what SQLite
// reads comes from the image (its extents, zeros between them), and each page
// it writes is kept apart, over the image, until the overlay is reset. The
// bytes of the database are the image with those pages over it. Not the image
// itself, nor what is written through it (migrate.hpp, seed_renewal.hpp).
//
// Usage (one thread at a time):
//   ImageOverlay overlay(image);
//   auto conn = overlay.open();   // reads the image's schema once
//   ... write through *conn ...
//   overlay.write_to(fd);         // the database as it now stands
//   overlay.reset();              // the image again; the connection reads it anew
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "db/sqlite.hpp"

namespace velmora::db {

struct DatabaseImage;

class ImageOverlay {
public:
    // `image` must outlive the overlay and every connection opened on it.
    explicit ImageOverlay(const DatabaseImage& image);
    ImageOverlay(const ImageOverlay&) = delete;
    ImageOverlay& operator=(const ImageOverlay&) = delete;

    // A new connection on the overlay, without a mutex of its own (the
    // overlay's user serialises it), its journal and temporary files in
    // memory. SQLite sees the image as a rollback-journal database.
    SqlResult<Connection> open();

    // Back to the image: every written page is dropped. A connection on the
    // overlay reads the image again from its next transaction on (the
    // change counter of the header tells it its pages are stale) and keeps
    // its schema, which the image shares with every database written
    // through it that changes no schema.
    void reset() noexcept;

    // The size of the database as it now stands.
    std::uint64_t size() const noexcept { return size_; }

    // Writes the whole database to `fd` from its current offset, its header
    // marked for WAL as every pooled connection asks for (the file then opens
    // in WAL mode already, and switching a freshly written file would first
    // have to sync all of it to disk); 0, or the errno of the failed write.
    int write_to(int fd) const;

private:
    friend struct OverlayIo;

    // `amount` bytes from `offset`, zeros past the end.
    void read(unsigned char* out, std::uint64_t amount, std::uint64_t offset) const;
    void write(const unsigned char* in, std::uint64_t amount, std::uint64_t offset);
    void truncate(std::uint64_t size);
    // The image's own bytes of [from, to), zeros where it has none.
    void read_image(unsigned char* out, std::uint64_t from, std::uint64_t to) const;

    const DatabaseImage& image_;
    std::vector<std::uint64_t> data_at_;  // where each extent's bytes begin in the image's data
    std::uint64_t page_size_;
    std::map<std::uint64_t, std::unique_ptr<unsigned char[]>> pages_;  // written pages by number
    std::uint64_t size_;
    std::uint64_t image_end_;  // the image's bytes past this were truncated away: they read as zeros
};

}  // namespace velmora::db
