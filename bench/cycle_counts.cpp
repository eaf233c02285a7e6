// Measures the cycle-count paths that grow with their data: listing the largest page (1000
// counts of 10 lines, whose lines come in two chunked statements, never one per count) and
// completing one count of 200 lines that each move stock with a movement. Run:
// ninja bench_cycle_counts && ./bench_cycle_counts [rounds]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/repos/inventory/warehouse.hpp"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The SKUs run from "SKU-0" to "SKU-<lines - 1>", so they differ within one count but repeat
// across counts: a count of 10 and one of 200 share "SKU-0" to "SKU-9".
core::CreateCycleCount count_of(int lines, std::int32_t warehouse, std::int32_t location) {
    core::CreateCycleCount c{.warehouse_id = warehouse, .location_id = location};
    for (int i = 0; i < lines; ++i) {
        c.lines.push_back({.sku = "SKU-" + std::to_string(i), .expected_quantity = primitives::Decimal::from_int64(5)});
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    // The process id in the name keeps two runs at the same time from sharing one database file.
    const std::string dir = (std::filesystem::temp_directory_path() / ("bench_cycle_counts_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    db::DatabaseConfig config;
    config.path = dir + "/bench.db";
    auto pool = db::open_database(config);
    if (!pool) {
        std::fprintf(stderr, "open failed: %s\n", pool.error().message().c_str());
        return 1;
    }
    const db::WarehouseRepository repo(*pool);
    const auto warehouse = repo.create_warehouse({.code = "W", .name = "Bench"});
    const auto location = repo.create_location({.warehouse_id = warehouse->id, .code = "A"});
    // All 1000 counts are stored before the clock starts, so their creation is not part of the
    // listing time.
    for (int i = 0; i < 1000; ++i) (void)repo.create_cycle_count(count_of(10, warehouse->id, location->id));

    auto start = Clock::now();
    std::size_t listed = 0;
    // The sizes are summed so that the printed line shows how many counts a page held: 1000 when
    // the page is full.
    for (int r = 0; r < rounds; ++r) listed += repo.list_cycle_counts({.limit = 1000})->size();
    std::printf("list 1000 counts x 10 lines: %.2f ms per page (%zu counts)\n", millis_since(start) / rounds,
                listed / static_cast<std::size_t>(rounds));

    double complete_ms = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each round completes a new count. Creating, starting and recording it happen before the
        // clock restarts, so only the completion is timed.
        const auto c = repo.create_cycle_count(count_of(200, warehouse->id, location->id));
        (void)repo.start_cycle_count(c->id);
        std::vector<core::RecordCycleCountLine> counted;
        for (const core::CycleCountLine& l : c->lines) {
            // Counting 6 where 5 is expected leaves a difference of 1 on every line, so each of
            // the 200 lines has stock to move.
            counted.push_back({.sku = l.sku, .counted_quantity = primitives::Decimal::from_int64(6)});
        }
        (void)repo.record_cycle_counts(c->id, counted);
        start = Clock::now();
        if (!repo.complete_cycle_count(c->id)) return 1;
        complete_ms += millis_since(start);
    }
    std::printf("complete 200 lines with stock and movements: %.2f ms per count\n", complete_ms / rounds);
    std::filesystem::remove_all(dir);
    return 0;
}
