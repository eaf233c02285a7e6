// The build step that makes the migrated image the library carries: it runs
// the migration runner on an empty in-memory database, exactly as a process
// without a carried image does on its first open, and writes the bytes, with
// what they depend on in the SQLite that made them, as a C++ source.
//
// Usage: make_migrated_image OUTPUT.cpp
// The image is mostly empty pages; the source holds only the extents that are
// not all zero. Its `_migrations` rows carry a placeholder date, and the
// source where its bytes lie: a process dates them when it takes the image up.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "db/migrate.hpp"

namespace velmora::db {

// This program is linked without a carried image: it is the one that makes it.
PrebuiltImage prebuilt_image() { return {}; }

}  // namespace velmora::db

namespace {

// `bytes` as the body of a C string literal: printable characters as they
// are, every other byte as a three-digit octal escape (which no following
// digit can lengthen), in lines of bounded length.
std::string literal_lines(std::string_view bytes) {
    std::string out = "    \"";
    std::size_t line = 0;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out.push_back(static_cast<char>(c));
            ++line;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out.append(escape);
            line += 4;
        }
        if (line >= 96) {
            out.append("\"\n    \"");
            line = 0;
        }
    }
    out.append("\"");
    return out;
}

}  // namespace

struct DatedImage {
    std::vector<unsigned char> bytes;
    std::vector<std::uint64_t> applied_at_offsets;
};

// `image` with every `_migrations` row's applied_at set to the placeholder
// that a process overwrites with its own time, and where those bytes lie. The
// placeholder has the length of every datetime('now') text, so the rows keep
// their layout; it must occur nowhere else in the image.
std::expected<DatedImage, std::string> with_placeholder_dates(const std::vector<unsigned char>& image) {
    using velmora::db::Connection;
    auto conn = Connection::open(":memory:");
    if (!conn) return std::unexpected(conn.error().text());
    const auto size = static_cast<sqlite3_int64>(image.size());
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
    if (copy == nullptr) return std::unexpected(std::string("out of memory"));
    std::memcpy(copy, image.data(), image.size());
    if (const int rc = sqlite3_deserialize(conn->handle(), "main", copy, size, size,
                                           SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
        rc != SQLITE_OK) {
        return std::unexpected(std::string(sqlite3_errstr(rc)));
    }
    const velmora::db::SqlValue params[] = {std::string(velmora::db::kImageAppliedAt)};
    auto rows = conn->execute("UPDATE _migrations SET applied_at = ?", params);
    if (!rows) return std::unexpected(rows.error().text());

    sqlite3_int64 out_size = 0;
    unsigned char* out = sqlite3_serialize(conn->handle(), "main", &out_size, 0);
    if (out == nullptr) return std::unexpected(std::string("the dated image could not be serialized"));
    DatedImage dated{std::vector<unsigned char>(out, out + out_size), {}};
    sqlite3_free(out);

    const std::string_view bytes(reinterpret_cast<const char*>(dated.bytes.data()), dated.bytes.size());
    const std::string_view mark = velmora::db::kImageAppliedAt;
    for (std::size_t at = bytes.find(mark); at != std::string_view::npos; at = bytes.find(mark, at + mark.size())) {
        dated.applied_at_offsets.push_back(at);
    }
    if (dated.applied_at_offsets.size() != static_cast<std::uint64_t>(*rows)) {
        return std::unexpected("the placeholder " + std::string(mark) + " occurs " +
                               std::to_string(dated.applied_at_offsets.size()) + " times for " +
                               std::to_string(*rows) + " rows of _migrations");
    }
    return dated;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    auto built = velmora::db::build_migrated_image();
    if (!built) {
        std::fprintf(stderr, "the migrated image could not be built: %s\n", built.error().message().c_str());
        return 1;
    }
    auto dated = with_placeholder_dates(built->bytes);
    if (!dated) {
        std::fprintf(stderr, "the migrated image could not be dated: %s\n", dated.error().c_str());
        return 1;
    }
    const velmora::db::DatabaseImage image = velmora::db::sparse_image(dated->bytes);

    std::ostringstream text;
    text << "// Generated by the build (tools/make_migrated_image.cpp) from the embedded migrations; do not edit.\n"
            "#include \"db/migrate.hpp\"\n\n"
            "namespace velmora::db {\n"
            "namespace {\n\n"
            "constexpr ImageExtent kExtents[] = {\n";
    for (const auto& e : image.extents) text << "    {" << e.offset << ", " << e.length << "},\n";
    text << "};\n\n"
            "constexpr std::uint64_t kAppliedAtOffsets[] = {";
    for (std::size_t i = 0; i < dated->applied_at_offsets.size(); ++i) {
        text << (i % 8 == 0 ? "\n    " : " ") << dated->applied_at_offsets[i] << ",";
    }
    text << "\n};\n\n"
            "constexpr char kData[] =\n"
         << literal_lines(image.data) << ";\n\n"
         << "constexpr char kSqliteSourceId[] =\n"
         << literal_lines(built->origin.sqlite_source_id) << ";\n\n"
         << "}  // namespace\n\n"
            "PrebuiltImage prebuilt_image() {\n"
            "    return PrebuiltImage{" << image.size << ", kExtents, std::string_view(kData, " << image.data.size()
         << "), kAppliedAtOffsets,\n"
            "                         ImageOrigin{std::string_view(kSqliteSourceId, "
         << built->origin.sqlite_source_id.size() << "), " << (built->origin.fts5 ? "true" : "false") << "}};\n"
         << "}\n\n"
            "}  // namespace velmora::db\n";
    const std::string content = text.str();

    // Written beside the target and renamed over it, so that a failed run
    // leaves no half-written source for the next build to compile.
    const std::string path = argv[1];
    const std::string staging = path + ".new";
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out || std::rename(staging.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::remove(staging.c_str());
        return 1;
    }
    return 0;
}
