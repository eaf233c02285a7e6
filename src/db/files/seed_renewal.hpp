// The values of a new database that belong to its own open: which values the
// migrations take from the clock or draw at random, and how a copy of a
// migrated image gets them afresh. They are found by running the migrations
// twice, under two clocks stopped at different instants, and comparing the
// results row by row. Not the image (migrated_image.hpp) and not the runner.
//
// Usage (where the image is made, then for each new database):
//   auto a = open_with_stopped_clock(StoppedClock::First);   // run the migrations on both
//   auto b = open_with_stopped_clock(StoppedClock::Second);
//   auto renewal = find_renewal(*a, *b);                     // a copy of a's bytes ...
//   renew_values(copy, *renewal);                            // ... then holds its own values
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace velmora::db {

// How a renewed value is made. A clock value is what its expression gives at
// the renewal, in the same text or number form; a drawn value is a new random
// draw of the same shape.
enum class FreshValue : std::uint8_t {
    Copy,           // the new value of an earlier entry (`copy_of`): a drawn key stored again as a reference
    Datetime,       // datetime('now'), also CURRENT_TIMESTAMP: "YYYY-MM-DD HH:MM:SS"
    Date,           // date('now'), also CURRENT_DATE
    Time,           // time('now'), also CURRENT_TIME
    IsoMillis,      // strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
    IsoSeconds,     // strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
    JulianDay,      // julianday('now')
    UnixEpoch,      // unixepoch('now')
    Uuid4,          // a version-4 UUID, hyphenated lower case, with its variant bits
    RandomInteger,  // random()
    RandomBlob,     // randomblob(bytes)
    LowerHex,       // lower(hex(randomblob(bytes)))
    UpperHex,       // hex(randomblob(bytes))
};

// One value to renew: the column `names[column]` of the row `rowid` of the
// table `names[table]`.
struct RenewedValue {
    std::uint32_t table = 0;
    std::uint32_t column = 0;
    std::int64_t rowid = 0;
    FreshValue form = FreshValue::Copy;
    std::uint32_t bytes = 0;    // the random bytes of RandomBlob, LowerHex and UpperHex; 0 otherwise
    std::uint32_t copy_of = 0;  // for Copy: the index of the drawn entry whose new value this one takes
    friend bool operator==(const RenewedValue&, const RenewedValue&) = default;
};

// Every value of a migrated image to renew, drawn values first, grouped by
// table, column and form; the copies after them.
struct Renewal {
    std::vector<std::string> names;
    std::vector<RenewedValue> values;
    friend bool operator==(const Renewal&, const Renewal&) = default;
};

// The SQL expression that makes a value of `form` afresh; empty for Copy. A
// UUID is drawn by a function that a PreparedRenewal registers on its
// connection.
std::string fresh_value_expression(FreshValue form, std::uint32_t bytes);

// Whether the entries refer only to names that exist and copy only earlier
// drawn entries: a renewal carried from elsewhere is used only then.
bool holds_together(const Renewal& renewal);

// The two instants the clocks of the two runs stand at. They differ in every
// field, year to millisecond, so a clock value of one run never equals the
// other's by accident.
enum class StoppedClock : std::uint8_t { First, Second };

// A new in-memory database on a connection whose clock ('now',
// CURRENT_TIMESTAMP and the like) stands at the instant `clock`; all else is
// SQLite's default. Fails where SQLite has no default VFS to build the clock
// on.
SqlResult<Connection> open_with_stopped_clock(StoppedClock clock);

// The renewal that gives a copy of `first` values of its own, found by
// comparing it with `second` after the same migrations ran on both, under
// StoppedClock::First and StoppedClock::Second. Each value in which they
// differ must be a clock value of one of the forms above, equal to that form
// at each connection's instant, or a random draw of one, shared only by its
// own copies, in the same cells in both. Otherwise the text names the table,
// column and row of the value that cannot be renewed.
std::expected<Renewal, std::string> find_renewal(Connection& first, Connection& second);

// A renewal checked once (it holds together) and made ready on one
// connection: its statements prepared and the function that draws its keys
// registered there. Renewing again and again then costs only the drawing and
// the writing. For a connection that makes database after database; it must
// go before its connection does.
class PreparedRenewal {
public:
    // Fails when the renewal does not hold together or a statement of it does
    // not prepare on `conn` (a table or column the database lacks).
    static SqlResult<PreparedRenewal> prepare(Connection& conn, const Renewal& renewal);

    // Gives every value of the renewal afresh, in one transaction, on a
    // connection whose database holds the rows the renewal was found for.
    // Triggers do not fire and foreign keys are not checked meanwhile: a key
    // and its references change together, so they agree again at the end.
    // The connection's own settings of both are restored afterwards. Each
    // renewal draws values of its own, in a child made by fork() too. A
    // statement that changes another number of rows than the renewal names
    // fails, and the transaction is rolled back.
    SqlResult<void> renew();

private:
    struct Step {
        std::string table;
        Statement statement;
        std::int64_t rows;  // that the statement must change
    };
    PreparedRenewal(Connection& conn, Statement begin, Statement commit, std::vector<Step> steps) noexcept;
    SqlResult<void> run_steps();

    Connection* conn_;
    Statement begin_;
    Statement commit_;
    std::vector<Step> steps_;
};

// The same once on `conn`: prepared, renewed, let go. Registering the key
// function again on a connection that has it expires the connection's
// prepared statements, so a connection that renews often keeps a
// PreparedRenewal instead.
SqlResult<void> renew_values(Connection& conn, const Renewal& renewal);

}  // namespace velmora::db
