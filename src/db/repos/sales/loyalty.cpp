// The SQLite store of loyalty programs, accounts and the points ledger, with the SQL of each
// operation beside it, and the JSON form of the tier list.
#include "db/repos/sales/loyalty.hpp"

#include <cmath>
#include <utility>

#include "core/json.hpp"
#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::LoyaltyAccount;
using core::LoyaltyProgram;
using core::LoyaltyTier;
using core::LoyaltyTransaction;
using core::Result;
using core::Timestamp;
using core::Uuid;
namespace json = core::json;

namespace {

constexpr std::string_view kProgramEntity = "loyalty_program";
constexpr std::string_view kAccountEntity = "loyalty_account";
constexpr std::string_view kTxnEntity = "loyalty_transaction";

// The position in this array is the index read_tier switches on, so a new or moved field needs the
// matching case changed with it.
constexpr json::Field kTierFields[] = {{"name"}, {"min_points"}, {"multiplier"}, {"perks"}};
constexpr json::Shape kTierShape{"struct LoyaltyTier", kTierFields};

// Appends each string of the array to out as it is read. On an error the strings read so far stay
// in out, which does no harm because read_tiers drops the whole tier list with the error.
json::Status read_perks(json::Reader& r, std::vector<std::string>& out) {
    if (auto b = r.begin_array(); !b) return b;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        // The result has three outcomes: an error, true for another element, and false once the
        // closing bracket is next.
        if (!*more) break;
        auto perk = r.read_string();
        if (!perk) return std::unexpected(std::move(perk.error()));
        out.push_back(std::move(*perk));
    }
    return r.end_array();
}

// Fills the tier one member at a time as the reader reports which field of kTierShape it has
// reached. Each case must consume exactly its own value, or the reader would be left in the middle
// of the object.
json::Status read_tier(json::Reader& r, LoyaltyTier& tier) {
    return r.read_struct(kTierShape, [&](std::size_t index, json::Reader& field) -> json::Status {
        switch (index) {
            case 0: return field.read_string(tier.name);
            case 1: {
                auto v = field.read_u64();
                if (!v) return std::unexpected(std::move(v.error()));
                tier.min_points = *v;
                return {};
            }
            case 2: {
                auto v = field.read_f64();
                if (!v) return std::unexpected(std::move(v.error()));
                tier.multiplier = *v;
                return {};
            }
            // Index 3, perks, is the one field left once the cases above are taken.
            default: return read_perks(field, tier.perks);
        }
    });
}

// All or nothing: a fault in the third tier also discards the two already read, because only the
// error is returned.
json::Result<std::vector<LoyaltyTier>> read_tiers(std::string_view text) {
    json::Reader r(text);
    std::vector<LoyaltyTier> tiers;
    if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        LoyaltyTier tier;
        if (auto t = read_tier(r, tier); !t) return std::unexpected(std::move(t.error()));
        tiers.push_back(std::move(tier));
    }
    if (auto e = r.end_array(); !e) return std::unexpected(std::move(e.error()));
    // Closing the array is not the end of the check. Text such as "[] x" gets through end_array
    // and is refused here.
    if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
    return tiers;
}

// Column positions found by name, so the readers do not depend on the order in which SELECT *
// delivers the columns. A new column needs a member here, its lookup in the constructor and a line
// in read_program.
struct ProgramColumns {
    int id, name, description, points_per_dollar, status, tiers, created_at, updated_at;

    explicit ProgramColumns(const ColumnLookup& c)
        : id(c.find("id")), name(c.find("name")), description(c.find("description")),
          points_per_dollar(c.find("points_per_dollar")), status(c.find("status")), tiers(c.find("tiers")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

struct AccountColumns {
    int id, program_id, customer_id, points_balance, lifetime_points, tier, created_at, updated_at;

    explicit AccountColumns(const ColumnLookup& c)
        : id(c.find("id")), program_id(c.find("program_id")), customer_id(c.find("customer_id")),
          points_balance(c.find("points_balance")), lifetime_points(c.find("lifetime_points")), tier(c.find("tier")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

// The names here are those of the table, not of the record: type becomes transaction_type and
// notes becomes description in read_txn.
struct TxnColumns {
    int id, account_id, points, type, reference_id, notes, created_at;

    explicit TxnColumns(const ColumnLookup& c)
        : id(c.find("id")), account_id(c.find("account_id")), points(c.find("points")), type(c.find("type")),
          reference_id(c.find("reference_id")), notes(c.find("notes")), created_at(c.find("created_at")) {}
};

// Each VELMORA_TRY leaves with the first failure, so the order of the lines decides which fault is
// reported when a row has several; tiers comes first. A NULL tiers column leaves the list empty,
// and so does text that tiers_from_json cannot parse.
SqlResult<LoyaltyProgram> read_program(const Statement& row, const ProgramColumns& c) {
    LoyaltyProgram p;
    VELMORA_TRY(std::optional<std::string> tiers, optional_text_at(row, c.tiers, "tiers"));
    if (tiers) p.tiers = tiers_from_json(*tiers);
    VELMORA_TRY(p.id, uuid_at(row, c.id, kProgramEntity, "id"));
    VELMORA_TRY(p.name, text_at(row, c.name, "name"));
    VELMORA_TRY(p.description, optional_text_at(row, c.description, "description"));
    VELMORA_TRY(p.points_per_dollar, int32_at(row, c.points_per_dollar, "points_per_dollar"));
    VELMORA_TRY(p.status, parse_text_at(row, c.status, "status", parse_program_status_column));
    VELMORA_TRY(p.created_at, datetime_at(row, c.created_at, kProgramEntity, "created_at"));
    VELMORA_TRY(p.updated_at, datetime_at(row, c.updated_at, kProgramEntity, "updated_at"));
    return p;
}

// Maps an account row strictly except for lifetime_points. The status that enroll writes has no
// position in AccountColumns and is not carried into the record.
SqlResult<LoyaltyAccount> read_account(const Statement& row, const AccountColumns& c) {
    LoyaltyAccount a;
    VELMORA_TRY(a.id, uuid_at(row, c.id, kAccountEntity, "id"));
    VELMORA_TRY(a.program_id, uuid_at(row, c.program_id, kAccountEntity, "program_id"));
    VELMORA_TRY(a.customer_id, uuid_at(row, c.customer_id, kAccountEntity, "customer_id"));
    VELMORA_TRY(a.points_balance, int64_at(row, c.points_balance, "points_balance"));
    // A lifetime total that another writer left as a non-integer reads as 0, the row still maps.
    VELMORA_TRY(int lifetime_at, need_column(c.lifetime_points, "lifetime_points"));
    // NULL, text and real values all skip the read and leave the member at its initial value.
    if (row.column_type(lifetime_at) == ColumnType::Integer) {
        VELMORA_TRY(a.lifetime_points, row.get_int64(lifetime_at));
    }
    VELMORA_TRY(a.tier, text_at(row, c.tier, "tier"));
    VELMORA_TRY(a.created_at, datetime_at(row, c.created_at, kAccountEntity, "created_at"));
    VELMORA_TRY(a.updated_at, datetime_at(row, c.updated_at, kAccountEntity, "updated_at"));
    return a;
}

SqlResult<LoyaltyTransaction> read_txn(const Statement& row, const TxnColumns& c) {
    LoyaltyTransaction t;
    VELMORA_TRY(t.id, uuid_at(row, c.id, kTxnEntity, "id"));
    VELMORA_TRY(t.account_id, uuid_at(row, c.account_id, kTxnEntity, "account_id"));
    VELMORA_TRY(t.points, int64_at(row, c.points, "points"));
    VELMORA_TRY(t.transaction_type, parse_text_at(row, c.type, "type", parse_transaction_type_column));
    VELMORA_TRY(t.reference_id, optional_text_at(row, c.reference_id, "reference_id"));
    // The ledger's notes column holds what the record calls description; adjust_points writes it
    // from input.description.
    VELMORA_TRY(t.description, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(t.created_at, datetime_at(row, c.created_at, kTxnEntity, "created_at"));
    return t;
}

// Used both by the plain read and by the read-back inside the write, so a created row is mapped
// exactly as a later get maps it.
constexpr std::string_view kSelectProgram = R"(SELECT * FROM loyalty_programs WHERE id = ?)";
constexpr std::string_view kSelectAccount = R"(SELECT * FROM loyalty_accounts WHERE id = ?)";

}  // namespace

// Writes the members in the order of kTierFields. One tier "gold" from 500 points at 1.5 without
// perks gives [{"name":"gold","min_points":500,"multiplier":1.5,"perks":[]}].
std::string tiers_to_json(std::span<const LoyaltyTier> tiers) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const LoyaltyTier& t : tiers) {
        w.begin_object();
        w.member("name", t.name);
        w.member("min_points", t.min_points);
        w.member("multiplier", t.multiplier);
        w.key("perks");
        w.begin_array();
        for (const std::string& perk : t.perks) w.string(perk);
        w.end_array();
        w.end_object();
    }
    w.end_array();
    return out;
}

// The parse error is dropped here, so a caller cannot tell a damaged list from a program that has
// no tiers.
std::vector<LoyaltyTier> tiers_from_json(std::string_view text) {
    auto tiers = read_tiers(text);
    return tiers ? std::move(*tiers) : std::vector<LoyaltyTier>();
}

// The text is passed twice: once parsed, and once as it stands so that the failure can quote the
// value that matched no status.
SqlResult<core::LoyaltyProgramStatus> parse_program_status_column(std::string_view text) {
    return require_variant(core::parse_loyalty_program_status(text), core::kLoyaltyProgramStatusName, kProgramEntity,
                           "status", text);
}

SqlResult<core::LoyaltyTransactionType> parse_transaction_type_column(std::string_view text) {
    return require_variant(core::parse_loyalty_transaction_type(text), core::kLoyaltyTransactionTypeName, kTxnEntity,
                           "type", text);
}

// Builds the name lookup anew on each call, which suits a single row; the repository's own reads
// hand ProgramColumns to read_first and read_all instead.
SqlResult<LoyaltyProgram> loyalty_program_from_row(const Statement& row) {
    return read_program(row, ProgramColumns(ColumnLookup(row)));
}

SqlResult<LoyaltyAccount> loyalty_account_from_row(const Statement& row) {
    return read_account(row, AccountColumns(ColumnLookup(row)));
}

SqlResult<LoyaltyTransaction> loyalty_transaction_from_row(const Statement& row) {
    return read_txn(row, TxnColumns(ColumnLookup(row)));
}

Result<LoyaltyProgram> LoyaltyRepository::create_program(const core::CreateLoyaltyProgram& input) const {
    // A non-finite multiplier would be written as null, and the whole tier list would then read
    // back empty from a call reported as a success.
    for (const LoyaltyTier& t : input.tiers) {
        // Refuses NaN and both infinities. Zero and negative multipliers are finite and pass.
        if (!std::isfinite(t.multiplier)) {
            return std::unexpected(CommerceError::validation("tier multiplier must be finite"));
        }
    }
    // Fixed outside the lambda because write_transaction may run it again: each attempt then
    // inserts the same id, time and tier text.
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const std::string tiers = tiers_to_json(input.tiers);
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<LoyaltyProgram> {
        // The time is bound twice, so created_at and updated_at start out equal. The arguments
        // must follow the order of the placeholders; status is a literal and takes none.
        auto r = run_with(c, R"(
            INSERT INTO loyalty_programs (id, name, description, points_per_dollar, status, tiers, created_at,
                                          updated_at)
            VALUES (?, ?, ?, ?, 'active', ?, ?, ?))",
                          id, input.name, input.description, static_cast<std::int64_t>(input.points_per_dollar),
                          tiers, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        // Returns the row as stored, with the tiers having gone through their JSON form and back.
        // require_row turns a missing row into a failure instead of an empty optional.
        return require_row(read_first<ProgramColumns>(c, kSelectProgram, read_program, id));
    });
}

// An unknown id is a success holding an empty optional; the error side is left for failures of the
// read itself.
Result<std::optional<LoyaltyProgram>> LoyaltyRepository::get_program(const Uuid& id) const {
    return plain_read(pool_,
                      [&](Connection& c) { return read_first<ProgramColumns>(c, kSelectProgram, read_program, id); });
}

// Programs created at the same instant have no defined order among themselves, as created_at is
// the only sort key.
Result<std::vector<LoyaltyProgram>> LoyaltyRepository::list_programs() const {
    return plain_read(pool_, [&](Connection& c) {
        return read_all<ProgramColumns>(c, R"(SELECT * FROM loyalty_programs ORDER BY created_at DESC)",
                                        read_program);
    });
}

// Does not look for an account the customer already has in the program, so the caller should check
// with get_account_by_customer first if only one is wanted.
Result<LoyaltyAccount> LoyaltyRepository::enroll(const Uuid& customer_id, const Uuid& program_id) const {
    const Uuid id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<LoyaltyAccount> {
        // The columns take program_id before customer_id, the reverse of this method's parameters.
        // Both are Uuid, so the compiler would not notice a swap.
        auto r = run_with(c, R"(
            INSERT INTO loyalty_accounts (id, program_id, customer_id, points_balance, lifetime_points, tier, status,
                                          created_at, updated_at)
            VALUES (?, ?, ?, 0, 0, 'bronze', 'active', ?, ?))",
                          id, program_id, customer_id, now, now);
        if (!r) return std::unexpected(std::move(r.error()));
        return require_row(read_first<AccountColumns>(c, kSelectAccount, read_account, id));
    });
}

Result<std::optional<LoyaltyAccount>> LoyaltyRepository::get_account(const Uuid& id) const {
    return plain_read(pool_,
                      [&](Connection& c) { return read_first<AccountColumns>(c, kSelectAccount, read_account, id); });
}

// The arguments are bound customer first, then program, as the WHERE clause names them. With
// several matching accounts and no ORDER BY, which one comes back is up to SQLite.
Result<std::optional<LoyaltyAccount>> LoyaltyRepository::get_account_by_customer(const Uuid& customer_id,
                                                                                 const Uuid& program_id) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_first<AccountColumns>(
            c, R"(SELECT * FROM loyalty_accounts WHERE customer_id = ? AND program_id = ?)", read_account,
            customer_id, program_id);
    });
}

Result<std::vector<LoyaltyAccount>> LoyaltyRepository::list_accounts(const core::LoyaltyAccountFilter& filter) const {
    // The always-true condition lets each filter below start with AND, whichever of them are set.
    // With only a tier given, the text becomes "WHERE 1=1 AND tier = ?" with one parameter.
    std::string sql = "SELECT * FROM loyalty_accounts WHERE 1=1";
    SqlParams params;
    if (filter.customer_id) {
        sql += " AND customer_id = ?";
        // Each value is added right after its placeholder; the two must stay in step because
        // parameters are bound by position.
        params.emplace_back(filter.customer_id->to_string());
    }
    if (filter.program_id) {
        sql += " AND program_id = ?";
        params.emplace_back(filter.program_id->to_string());
    }
    if (filter.tier) {
        sql += " AND tier = ?";
        params.emplace_back(*filter.tier);
    }
    sql += " ORDER BY created_at DESC";
    // Has to come after ORDER BY, since SQL accepts LIMIT and OFFSET only there.
    append_pagination(sql, filter.limit, filter.offset);
    return plain_read(pool_,
                      [&](Connection& c) { return read_all_bound<AccountColumns>(c, sql, params, read_account); });
}

// Reads the totals, computes the new ones and writes account and ledger in one transaction, so a
// balance never changes without its entry. With balance 120 and lifetime 300, an adjustment of -50
// leaves 70 and 300, while +50 leaves 170 and 350.
Result<LoyaltyTransaction> LoyaltyRepository::adjust_points(const core::AdjustLoyaltyPoints& input) const {
    const Uuid txn_id = Uuid::new_v4();
    const Timestamp now = Timestamp::now();
    const Uuid& id = input.account_id;
    // The transaction is immediate and so holds the write lock from the start. No other writer can
    // change the balance between the SELECT and the UPDATE, which stores an absolute value.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<LoyaltyTransaction> {
        auto st = prepare_with(c, R"(SELECT points_balance, lifetime_points FROM loyalty_accounts WHERE id = ?)", id);
        if (!st) return std::unexpected(std::move(st.error()));
        auto has_row = st->step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        // An unknown account ends here as NotFound, before anything is written.
        if (!*has_row) return std::unexpected(SqliteFailure::no_rows());
        core::PointsTotals current;
        VELMORA_TRY(current.balance, st->get_int64(0));
        // As the row reader does, a lifetime total that is not an integer counts as 0.
        if (st->column_type(1) == ColumnType::Integer) {
            VELMORA_TRY(current.lifetime, st->get_int64(1));
        }
        // Ends the SELECT so that its cursor is not still open on the account row while the
        // statements below update it.
        st->reset();
        // Overflow and an insufficient balance are decided here, ahead of the first write, so a
        // refused adjustment leaves neither a changed balance nor a ledger entry.
        auto next = core::apply_points(current, input.points);
        if (!next) return unexpected_error(std::move(next.error()));
        VELMORA_CHECK(run_with(c, R"(UPDATE loyalty_accounts SET points_balance = ?, updated_at = ? WHERE id = ?)",
                               next->balance, now, id));
        // Spending or correcting points downwards lowers the balance only; the lifetime total does
        // not shrink.
        if (input.points > 0) {
            VELMORA_CHECK(run_with(
                c, R"(UPDATE loyalty_accounts SET lifetime_points = lifetime_points + ? WHERE id = ?)", input.points,
                id));
        }
        // Keeps the signed amount as given, not the resulting balance, and shares its time with
        // the account's updated_at.
        VELMORA_CHECK(run_with(c, R"(
            INSERT INTO loyalty_transactions (id, account_id, points, type, reference_id, notes, created_at)
            VALUES (?, ?, ?, ?, ?, ?, ?))",
                               txn_id, id, input.points, core::loyalty_transaction_type_text(input.transaction_type),
                               input.reference_id, input.description, now));
        return require_row(
            read_first<TxnColumns>(c, R"(SELECT * FROM loyalty_transactions WHERE id = ?)", read_txn, txn_id));
    });
}

// An unknown account gives an empty list, not an error, because accounts are not consulted.
Result<std::vector<LoyaltyTransaction>> LoyaltyRepository::get_transactions(const Uuid& account_id,
                                                                            std::optional<std::uint32_t> limit) const {
    std::string sql = "SELECT * FROM loyalty_transactions WHERE account_id = ? ORDER BY created_at DESC";
    // The limit can be joined into the text because an unsigned number yields digits only. A limit
    // of 0 is still a limit and returns no entries.
    if (limit) sql += " LIMIT " + std::to_string(*limit);
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<LoyaltyTransaction>> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(std::move(st.error()));
        // Binds the one placeholder, the account id; the limit is already part of the text.
        if (auto b = st->bind_many(account_id); !b) return std::unexpected(std::move(b.error()));
        return read_all<TxnColumns>(*st, read_txn);
    });
}

}  // namespace velmora::db
