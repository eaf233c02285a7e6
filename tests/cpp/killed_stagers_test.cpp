// A first open of a new name staged beside it (no unnamed files), killed at a random instant of
// its staging, round after round on one name, as a server's start-up killed again and again does:
// whatever a kill leaves, the next open of that name removes, and that open neither waits for a
// slot nor falls back to an empty file; its database is a whole migrated one. Not the many
// openers at one instant (many_openers_test.cpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "child_process_support.hpp"
#include "db/files/migrated_image.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::testing::Child;
using velmora::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kStagerEnv = "VELMORA_KILLED_STAGER_DB";
constexpr int kRounds = 40;
// The kills land from the start of the staging to past its end: writing the image and waiting
// for the disk take a few tens of milliseconds.
constexpr int kLatestKillMs = 40;
// Long beyond any sound open, so a next open that had to wait for a slot would show as one that
// took the whole of it, never as one that gave up and made an empty file.
constexpr auto kFillTimeout = 60s;

velmora::db::DatabaseConfig staged(const std::string& path) {
    auto config = velmora::testing::test_config(path, 1);
    config.settings.unnamed_new_files = false;
    config.settings.fill_timeout = kFillTimeout;
    return config;
}

// The child: takes up the migrated image (once a process, and slower than the staging), reports
// "ready", and makes the database at `path`, staged, until the kill.
int run_stager(const std::string& path, int report_fd) {
    (void)velmora::db::migrated_image();
    velmora::testing::report_line(report_fd, "ready");
    auto pool = velmora::db::open_database(staged(path));
    velmora::testing::report_line(report_fd, pool ? std::string("ok") : "ERR " + pool.error().message());
    return pool ? 0 : 2;
}

const auto* const kStagerRole =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::ChildRole(kStagerEnv, &run_stager));

std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The seed of the kills' instants: VELMORA_KILL_SEED repeats a run.
std::uint64_t kill_seed() {
    if (const char* given = std::getenv("VELMORA_KILL_SEED")) return std::strtoull(given, nullptr, 10);
    return std::random_device{}();
}

TEST(KilledStagers, TheNextOpenRemovesWhatEachLeftAndOpensAWholeDatabaseAtOnce) {
    TempDir dir;
    const std::string name = "shop.db";
    const std::string path = dir.file(name);
    const std::uint64_t seed = kill_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VELMORA_KILL_SEED repeats it)");
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> kill_after(0, kLatestKillMs);

    for (int round = 1; round <= kRounds; ++round) {
        const int delay = kill_after(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(delay) + " ms into the open");
        // The store reset by hand: the database and its companions removed, nothing else.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        ASSERT_EQ(listing(dir.path()), std::set<std::string>{}) << "left before the round";
        {
            Child stager(kStagerEnv, path, dir.file("stager.log"));
            ASSERT_TRUE(stager.started());
            const auto& lines = stager.read_until(1);
            ASSERT_TRUE(!lines.empty() && lines[0] == "ready") << stager.log();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));  // the instant of the kill
            stager.kill_now();
            stager.wait();
        }
        std::filesystem::remove(dir.file("stager.log"));

        const auto started = std::chrono::steady_clock::now();
        auto pool = velmora::db::open_database(staged(path));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(pool) << pool.error().message();
        EXPECT_LT(took, kFillTimeout) << "the next open waited for a slot";
        for (const auto& entry : listing(dir.path()))
            EXPECT_TRUE(entry == name || entry == name + "-wal" || entry == name + "-shm") << "left beside it: " << entry;
        {
            auto conn = velmora::db::Connection::open(path);
            ASSERT_TRUE(conn) << conn.error().text();
            velmora::testing::expect_schema_intact(*conn);  // integrity ok, every migration recorded
        }
        *pool = velmora::db::ConnectionPool();
        if (HasFailure()) return;  // the next rounds would only trip over this one's leftovers
    }
}

}  // namespace
