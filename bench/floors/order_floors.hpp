// The two floors of the order-creation benchmark: order creations written straight against the
// SQLite C API, with statements prepared once and one transaction per order. The bench program
// (bench/orders_floor.cpp) times them; the test that keeps the same-statements floor on the
// engine's statements traces its orders. Not part of the library.
//
// Order n has two lines: "BENCH-A<n % stocked SKUs>" (in stock) and "BENCH-B" (none). The
// database must hold the schema, the customer and those SKUs (bench/orders.py prepares it), and
// no reservation that expires: a floor that met one would have to expire it as the engine does,
// so it stops instead.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "primitives/decimal.hpp"

namespace velmora::bench {

// The name every bench line is stored under.
inline constexpr const char* kFloorItemName = "Widget";

struct FloorLine {
    std::string sku;
    std::int32_t quantity;
    primitives::Decimal price;
};

// The lines of order n when `skus` SKUs are stocked.
std::vector<FloorLine> floor_order_lines(long n, long skus);

// Sets a connection up as the engine sets up each of its own, statement for statement.
void set_up_like_engine(sqlite3* db);

// `orders` creations sending exactly the statements one orders.create of the engine sends, in
// its order and its texts; gives the seconds they took.
double same_statement_orders(sqlite3* db, long orders, const std::string& customer, long skus);

// `orders` creations storing the same rows with the least SQL a correct creation needs: the sweep
// of expired holds and the item with all its balances each in one read found by the SKU, and no
// read of a row just written; gives the seconds they took.
double minimal_orders(sqlite3* db, long orders, const std::string& customer, long skus);

}  // namespace velmora::bench
