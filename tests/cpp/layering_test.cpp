// Keeps the layers of src/ in their order: a file includes headers of its own layer and of the
// layers below it, never of one above. The order is the one a call passes them from the bottom:
// primitives, core, crypto, net, events, db, sync; the Python binding sits on top of them all.
// The storage and the sync engine stand side by side: neither includes the other's headers, and
// what both need (the fork guard among it) lives in a layer below them.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::array<std::string_view, 7> kLayers = {"primitives", "core",   "crypto", "net",
                                                     "events",     "db",     "sync"};

// Layers that never include each other, whatever their ranks.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kApart = {{{"sync", "db"}}};

bool apart(std::string_view a, std::string_view b) {
    for (const auto& [x, y] : kApart) {
        if ((x == a && y == b) || (x == b && y == a)) return true;
    }
    return false;
}

int rank_of(std::string_view layer) {
    for (std::size_t i = 0; i < kLayers.size(); ++i) {
        if (kLayers[i] == layer) return static_cast<int>(i);
    }
    return -1;
}

std::filesystem::path source_dir() {
    const char* dir = std::getenv("VELMORA_SOURCE_DIR");
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path(VELMORA_SOURCE_DIR);
}

// Every include of a layer's header in one file, as "file:line: include" texts of the upward ones
// and of those into a layer it stands apart from.
std::vector<std::string> upward_includes(const std::filesystem::path& file, int own_rank) {
    const std::string_view own = own_rank >= 0 ? kLayers[static_cast<std::size_t>(own_rank)] : std::string_view();
    static const std::regex include_line(R"re(^\s*#\s*include\s+"([a-z_]+)/)re");
    std::vector<std::string> found;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include_line)) continue;
        const int rank = rank_of(m[1].str());
        if (rank > own_rank || apart(own, m[1].str())) {
            found.push_back(file.string() + ":" + std::to_string(number) + ": " + line);
        }
    }
    return found;
}

}  // namespace

TEST(Layering, NoSourceFileIncludesALayerAboveItsOwn) {
    const auto src = source_dir() / "src";
    ASSERT_TRUE(std::filesystem::is_directory(src)) << src;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        const auto layer = std::filesystem::relative(entry.path(), src).begin()->string();
        const int own = rank_of(layer);
        ASSERT_GE(own, 0) << "a folder of src/ that is no layer: " << layer;
        for (auto& f : upward_includes(entry.path(), own)) found.push_back(std::move(f));
    }
    std::string report;
    for (const auto& f : found) report += f + "\n";
    EXPECT_TRUE(found.empty()) << report;
}

TEST(Layering, TheRuleCatchesAnUpwardInclude) {
    const auto dir = std::filesystem::temp_directory_path() / "velmora_layering_test";
    std::filesystem::create_directories(dir);
    const auto file = dir / "probe.cpp";
    {
        std::ofstream out(file);
        out << "#include \"core/errors.hpp\"\n#include <vector>\n  #include \"events/event_hub.hpp\"\n";
    }
    const auto found = upward_includes(file, rank_of("core"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find(":3: "), std::string::npos) << found[0];
    EXPECT_TRUE(upward_includes(file, rank_of("db")).empty());
    {
        std::ofstream out(file);
        out << "#include \"db/sqlite.hpp\"\n#include \"events/event_hub.hpp\"\n";
    }
    const auto sideways = upward_includes(file, rank_of("sync"));
    ASSERT_EQ(sideways.size(), 1u);
    EXPECT_NE(sideways[0].find(":1: "), std::string::npos) << sideways[0];
    std::filesystem::remove_all(dir);
}
