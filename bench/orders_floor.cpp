// The floors of the order-creation benchmark as a program: bench/orders.py runs it on a prepared
// database and compares. The floors themselves are bench/floors/order_floors.hpp. Not a test and
// not part of the library.
//
//   bench_orders_floor <database file> <orders> <customer id> <stocked SKUs> [present|minimal]
//
// "present" (the default) sends the statements one order creation of the engine sends today;
// "minimal" stores the same rows with the least SQL. Prints "seconds=<elapsed>" for the timed loop.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "floors/order_floors.hpp"

int main(int argc, char** argv) {
    const std::string mode = argc == 6 ? argv[5] : "present";
    if ((argc != 5 && argc != 6) || (mode != "present" && mode != "minimal")) {
        std::fprintf(stderr, "usage: %s <database> <orders> <customer id> <stocked SKUs> [present|minimal]\n",
                     argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const long orders = std::strtol(argv[2], nullptr, 10);
    const std::string customer = argv[3];
    const long skus = std::max(1L, std::strtol(argv[4], nullptr, 10));

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "open: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
        return 1;
    }
    velmora::bench::set_up_like_engine(db);
    const double seconds = mode == "minimal" ? velmora::bench::minimal_orders(db, orders, customer, skus)
                                             : velmora::bench::same_statement_orders(db, orders, customer, skus);
    sqlite3_close(db);
    std::printf("seconds=%.9f\n", seconds);
    return 0;
}
