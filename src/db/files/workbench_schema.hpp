// The schema the image's workbench reads: only the tables a renewal writes and
// their indexes, laid on the image's own schema pages (SchemaPages in
// image_overlay.hpp). The one connection that renews every new database then
// parses a few dozen objects instead of the whole schema. The build makes it
// beside the image and carries it, once a check shows that renewing through
// it writes the very bytes that renewing through the whole schema writes. Not
// the renewal itself (seed_renewal.hpp) or the image (migrated_image.hpp).
//
// Usage (where the image is made):
//   auto schema = workbench_schema(image, renewal);
//   if (auto same = check_workbench_schema(image, renewal, *schema); !same) ...
// and for each process:
//   ImageOverlay overlay(image, &schema);
//   auto conn = open_renewing(overlay);
#pragma once

#include <expected>
#include <string>

#include "db/files/image_overlay.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

struct DatabaseImage;
struct Renewal;

// A connection on `overlay` as renewals want it: triggers and foreign keys
// off for good. Otherwise each renewal would switch them off and on again,
// and each switch expires every statement of the connection.
SqlResult<Connection> open_renewing(ImageOverlay& overlay);

// The part of `image`'s schema that `renewal` needs, in its order: the tables
// it writes, with their indexes, and the tables SQLite keeps for itself
// (sequences, statistics). It lies on pages the image's schema occupies. Or
// why it cannot be made: SQLite without its page statistics (dbstat), or a
// schema that would need other pages.
std::expected<SchemaPages, std::string> workbench_schema(const DatabaseImage& image, const Renewal& renewal);

// Checks that renewing `image` through `schema` writes the same bytes as
// renewing it through its whole schema, at one instant and with the same
// draws. A failure says where the two differ, or why they could not be made.
// While it runs it stops the clock of overlay connections on this thread and
// seeds SQLite's generator for the whole process. So it is for a program of
// its own (the build step, tests), never beside other work.
std::expected<void, std::string> check_workbench_schema(const DatabaseImage& image, const Renewal& renewal,
                                                        const SchemaPages& schema);

}  // namespace velmora::db
