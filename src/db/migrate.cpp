// The migration runner declared in migrate.hpp; not the migration texts and
// not the migrated image (migrated_image.cpp).
#include "db/migrate.hpp"

#include <optional>

#include "core/process/never_destroyed.hpp"
#include "crypto/digest.hpp"

namespace velmora::db {
namespace {

core::CommerceError checksum_mismatch(std::string_view name, std::string_view expected, std::string_view found) {
    std::string text = "Migration failed: migration checksum mismatch for ";
    text.append(name);
    text.append(": expected ");
    text.append(expected);
    text.append(", found ");
    text.append(found);
    return core::CommerceError::database(std::move(text));
}

// The interim texts. For a while the program carried edited copies of these 45 migrations:
// their foreign keys declared DEFERRABLE INITIALLY DEFERRED, list indexes widened or added, the
// search triggers rewritten, the partial index of the expired-hold sweep added. Every file created
// then records the checksums of those copies. Each checksum below is accepted for its migration
// alone, as an equal of the checksum of the program's text; such a file is not rewritten, and the
// later migrations bring it to the same indexes and triggers that every other file gets (their
// statements hold for either history). The edited copies are gone from the program, so nothing
// else can ever record one of these checksums.
struct InterimChecksum {
    std::string_view name;
    std::string_view checksum;
};

constexpr InterimChecksum kInterimChecksums[] = {
    {"001_initial_schema", "42064d8a0c990fc44b6f5b3be6f1712456cfb16683752bc4c10b0e97e779909c"},
    {"002_inventory", "b9d4016f19b0ce29cdb9117fd5c57e3559a8a953e6b73ac2b972172bf364b321"},
    {"003_returns", "d98af140a94863b4384b2b3c46a792ef114dcdc2f37f874955c7e54b3a3a19b0"},
    {"004_manufacturing", "475a1b7e417dbe6fe5efaebedff32b05542ed018171af6d70b45c1e9830d35d6"},
    {"005_shipments", "d16d5a92cf095efbda475a0fb89c29ea3d557e1bd106567edf6f5bbd6a9c32be"},
    {"006_payments_warranties_po_invoices", "1644942ce2d00f9765b32e3bffc138ceec5f5b77621355e37c040843ed1c7ffe"},
    {"007_carts", "7b8b98d2164043ab3783bac27be8bf438908f4dcb3e5c526912c1391c72f03f7"},
    {"008_multi_currency", "0ab3e0ed74764aeca4081627b4767e454a5f33159d191171d2fa60eda22c38d7"},
    {"009_tax", "446bc6474acb5b0c3dbc863b5cdd0afb7a316b84d7a9055f2278d66580bfb5e5"},
    {"010_promotions", "941fbdd924ad18cbcddbd7a85079fc21ef6c69105b791f8ec90275ca18b6f8bf"},
    {"011_subscriptions", "9fd859d56dcc971a17a7001870d2eb42a606751954591d7aba9fa734dad299e9"},
    {"013_quality", "778aeaf3a65a3c8b4e86c2e3b5bdb2441ecf31bbdff5aa8af8c880bdd035c0fa"},
    {"014_lots", "9097bcc0cb0a290e15b803a3e80a874894387775e87edcba1aef892a98b13d71"},
    {"015_serials", "ae5e7e2b57b2d543721e532f9a04825840a43da3ae28067b8a70cd8dbb001947"},
    {"016_warehouse", "d60865da8b600ce94eec0f8a2a99574bf3e08a4ebe7f4fd222ab75806b7d057e"},
    {"017_receiving", "d66806868f4b61355740a7539252be342cfd1fe5fe7d1866776ad0c8b415036a"},
    {"018_fulfillment", "bb4070bf4848a34099d60866f12a3bc79a0d0d905e524f16b447aa701a07b58a"},
    {"019_accounts_payable", "826a31e5473dc3d3aaacbb2e155b29690f8a20eb6193c8808c81869df202af0f"},
    {"020_cost_accounting", "9045b50da445ebdcf98941a6fbc6a914b0825ad47b4a7e797bef5e8de60d1de2"},
    {"021_credit", "9c7c6e79e7a0901f48d3798402080312e3956c9424a293ea255993b01f20fc8f"},
    {"022_backorder", "9e68b4ddf98c8dda7188aec52d318436310cc5ffdabd33a68a481b84403f8ede"},
    {"023_accounts_receivable", "57ad9e57cf513c6ff39be8059d131786d921e1ce325ed3a64616983311aa2219"},
    {"024_general_ledger", "2e0cb699fd9c3c6ac83255139e239d384d4a85dd5db1792e7ad39e57cb8d402c"},
    {"025_performance_indexes", "a616829dfc0ff83568bdf4742e346aec993cef79eed60aa3a733763dbef7e41c"},
    {"028_bm25_search", "3a45ac854a9d532b1bed365ce73a477fc6921a9f8032ecba6bc2f624aac82c39"},
    {"029_x402_a2a", "174dec247c71db76c46ede4c814449910462219bc19fc4830857e5b28eef8cd4"},
    {"030_x402_credits", "25342acfe8b25818eec6c39d45f928a2e1525f75f819057a44a4099d2f318b35"},
    {"031_erc8004", "31155eb165b7cd9991096f85bc118b7e495cb58923a7482776df2e12bb3625bf"},
    {"032_custom_objects", "8daf7e23ba9c516e3858cfd7756a6109f1944bd65772a467610abff26b0f628a"},
    {"033_orders_cart_id", "b2f797d1dfef3291f57cf86407a70e67cd7510b67be9e455c3177b3da8c7d016"},
    {"037_commerce_entities", "57b9a4959057b27bb2ca3854932eb89c2d07be7ec0b99bb9095ff2fc26685f82"},
    {"039_b2b_erp_entities", "8d60df15b6c6574ae8ba0d576e590aef0780a727326136c16d18a5fd72a31695"},
    {"041_vendor_returns", "99cf9606659de61767b8290e5fc435274fbf7f71ad48e690913a1f52136bf3d1"},
    {"042_vendor_credits", "c78c92df340454a3510594c6dfdf957caeaf1775a21eec7aefa49697b99968fa"},
    {"043_payment_obligations", "f47c22207dd7f2a61e3f7ef78e8892fdc51ab45998681f41270fad61ef73b41f"},
    {"044_price_levels", "f15524e51fd68b592526fb64e905df5678fe6da01f2cd1463c759beb6c0c1b83"},
    {"045_prepayments", "38d288796da27c6aa37f8635d193d81f6d694a9da17307a3d24677bec9387c51"},
    {"046_price_schedules", "7296c8856343f9d0eedd484267d4fd604681dff5397d6d58089de2908fc7b88e"},
    {"049_inbound_shipments", "d094347b65dda034df3215e7e978b395d3e9028ae237dab689be728907667618"},
    {"050_purgatory", "897ef237e7b3616797f9887cc77482c67f8ba9780b9c60f1a992f4e2712e3a3a"},
    {"051_print_stations", "2c7be7c787d3b756e5b588b13f257953b2aefce6000004c5555683f350f8e9d0"},
    {"055_stock_snapshots", "48db22ea619252b67c0245e91cd660154a258868a5a4d86af2f2c044bb6297b1"},
    {"060_fixed_assets_revrec", "1f501143b5d578ac8d513c0c09a4bddf7fe5c6345720d294881bf70ccad75f8f"},
    {"062_cycle_counts", "8ba9f666ff5207436ca6bbb4c589e8c9d8046c2184eab57cc4b80777217d786f"},
    {"065_zone_shipping_methods", "cff03f18a80240d3085890318105732445f63486cb1a5d4f607b60ccea33b863"},
};

bool is_interim_checksum(std::string_view name, std::string_view stored) {
    for (const InterimChecksum& interim : kInterimChecksums) {
        if (interim.name == name) return interim.checksum == stored;
    }
    return false;
}

SqlResult<bool> has_checksum_column(Connection& conn) {
    auto names = conn.query_map("PRAGMA table_info(_migrations)", {},
                                [](const Statement& st) -> SqlResult<std::string> { return st.get_text(1); });
    if (!names) return std::unexpected(std::move(names.error()));
    for (const auto& n : *names) {
        if (n == "checksum") return true;
    }
    return false;
}

// Only a successful query that yields exactly the integer 1 counts; any
// failure of the probe just means "no FTS5" and is not reported.
bool fts5_available(Connection& conn) {
    auto st = conn.prepare("SELECT sqlite_compileoption_used('ENABLE_FTS5')");
    if (!st) return false;
    auto row = st->step();
    if (!row || !*row) return false;
    return st->column_type(0) == ColumnType::Integer && st->column_int64(0) == 1;
}

// The stored checksum of `name`: absent when the migration is not recorded;
// a recorded row with a NULL checksum gives an empty text.
SqlResult<std::optional<std::string>> stored_checksum(Connection& conn, std::string_view name) {
    auto st = conn.prepare_cached("SELECT checksum FROM _migrations WHERE name = ?");
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = st->bind_text(1, name); !b) return std::unexpected(std::move(b.error()));
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>();
    auto value = st->get_optional_text(0);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<std::string>(value->value_or(std::string()));
}

// Runs `body` inside its own BEGIN IMMEDIATE transaction and commits; any
// failure rolls it back and is the one reported. The write lock is held from
// the BEGIN on, so what `body` reads first is what it changes: another
// process that opens the same file at the same moment waits (the busy
// time-out) and then finds the change made.
template <class Body>
SqlResult<void> under_write_lock(Connection& conn, Body&& body) {
    if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return r;
    auto r = body();
    if (r) r = conn.exec("COMMIT");
    if (!r && conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return r;
}

// Applies `m`, found missing, unless it has been recorded meanwhile: the
// runner looks again once it holds the write lock, so two processes that
// found it missing at once apply it once, and the one that finds it recorded
// reports what was stored, to be verified like any recorded migration.
SqlResult<std::optional<std::string>> apply_one(Connection& conn, const EmbeddedMigration& m,
                                                const std::string& checksum) {
    std::optional<std::string> recorded;
    auto applied = under_write_lock(conn, [&]() -> SqlResult<void> {
        auto stored = stored_checksum(conn, m.name);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (*stored) {
            recorded = std::move(*stored);
            return {};
        }
        if (auto r = conn.exec(m.sql); !r) return r;
        const SqlValue params[] = {std::string(m.name), checksum};
        if (auto r = conn.execute("INSERT INTO _migrations (name, checksum) VALUES (?, ?)", params); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return {};
    });
    if (!applied) return std::unexpected(std::move(applied.error()));
    return recorded;
}

// The version a migration name starts with, as its digits without leading
// zeros ("0" for a run of zeros, empty for a name that starts with no digit),
// so that versions of any length compare without overflow.
std::string_view version_digits(std::string_view name) {
    std::size_t end = 0;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    std::string_view digits = name.substr(0, end);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

bool version_less(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

SqlResult<bool> has_migrations_table(Connection& conn) {
    auto n = conn.query_row("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '_migrations'", {},
                            [](const Statement& st) -> SqlResult<std::int64_t> { return st.column_int64(0); });
    if (!n) return std::unexpected(std::move(n.error()));
    return *n > 0;
}

// The highest version recorded in `_migrations` beyond the last one of
// `migrations`, or empty when the history holds none (or has no table yet).
// A database that a newer program migrated may depend on schema this one
// does not know; writing to it would break the newer program's data.
SqlResult<std::string> newer_recorded_version(Connection& conn, std::span<const EmbeddedMigration> migrations) {
    auto has_table = has_migrations_table(conn);
    if (!has_table) return std::unexpected(std::move(has_table.error()));
    if (!*has_table) return std::string();
    std::string_view last_known;
    for (const EmbeddedMigration& m : migrations) {
        const std::string_view v = version_digits(m.name);
        if (version_less(last_known, v)) last_known = v;
    }
    auto names = conn.query_map("SELECT name FROM _migrations", {},
                                [](const Statement& st) -> SqlResult<std::string> {
                                    return std::string(st.column_text(0));
                                });
    if (!names) return std::unexpected(std::move(names.error()));
    std::string newest;
    for (const std::string& name : *names) {
        const std::string_view v = version_digits(name);
        if (!v.empty() && version_less(last_known, v) && version_less(newest, v)) newest = std::string(v);
    }
    return newest;
}

// The checksum of every embedded migration, in list order. The texts are part
// of the program, so their digests are taken once per process, not per open.
const std::vector<std::string>& embedded_checksums() {
    // Never destroyed: an open on another thread may read them while the process exits.
    static const core::NeverDestroyed<std::vector<std::string>> checksums{[] {
        std::vector<std::string> out;
        for (const EmbeddedMigration& m : embedded_migrations()) out.push_back(migration_checksum(m.sql));
        return out;
    }()};
    return *checksums;
}

// Taken at the library's load, not on first use: a child made by fork() then
// never finds them half taken by a thread the child does not have.
[[maybe_unused]] const std::vector<std::string>& g_checksums_at_load = embedded_checksums();

// The refusal of a history that records a migration beyond the last of `migrations`.
core::Result<void> refuse_newer(Connection& conn, std::span<const EmbeddedMigration> migrations) {
    auto newer = newer_recorded_version(conn, migrations);
    if (!newer) return std::unexpected(migration_database_error(newer.error()));
    if (!newer->empty()) {
        return std::unexpected(core::CommerceError::database(core::DbError::unusable_file(
            "database was written by a newer version (migration " + *newer + ")")));
    }
    return {};
}

// The refusal of a recorded checksum `stored` of the migration `name` that is not `checksum`;
// an empty one was recorded before checksums existed and is adopted.
core::Result<void> refuse_edited(std::string_view name, const std::string& checksum, const std::string& stored) {
    if (stored.empty() || stored == checksum || is_interim_checksum(name, stored)) return {};
    return std::unexpected(checksum_mismatch(name, checksum, stored));
}

// `known_checksums`: the checksums of `migrations` in order, or empty to compute them here.
core::Result<void> run_migrations(Connection& conn, std::span<const EmbeddedMigration> migrations,
                                  std::span<const std::string> known_checksums) {
    if (auto r = refuse_newer(conn, migrations); !r) return r;
    if (auto r = conn.exec(kCreateMigrationsTable); !r) return std::unexpected(migration_database_error(r.error()));

    auto has_column = has_checksum_column(conn);
    if (!has_column) return std::unexpected(migration_database_error(has_column.error()));
    if (!*has_column) {
        // Looked at again under the write lock: another opener may have added it meanwhile.
        auto added = under_write_lock(conn, [&]() -> SqlResult<void> {
            auto present = has_checksum_column(conn);
            if (!present) return std::unexpected(std::move(present.error()));
            if (*present) return {};
            return conn.exec("ALTER TABLE _migrations ADD COLUMN checksum TEXT");
        });
        if (!added) return std::unexpected(migration_database_error(added.error()));
    }

    const bool fts5 = fts5_available(conn);
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        const EmbeddedMigration& m = migrations[i];
        if (needs_fts5(m.name) && !fts5) continue;

        const std::string checksum = known_checksums.empty() ? migration_checksum(m.sql) : known_checksums[i];
        auto stored = stored_checksum(conn, m.name);
        if (!stored) return std::unexpected(migration_database_error(stored.error()));

        if (!*stored) {
            // Found missing without the write lock: applied only if it is missing still.
            auto recorded = apply_one(conn, m, checksum);
            if (!recorded) return std::unexpected(migration_database_error(recorded.error()));
            if (!*recorded) continue;
            *stored = std::move(*recorded);
        }
        if ((*stored)->empty()) {
            // Recorded before checksums existed: adopt the program's copy.
            const SqlValue params[] = {checksum, std::string(m.name)};
            if (auto r = conn.execute("UPDATE _migrations SET checksum = ? WHERE name = ?", params); !r) {
                return std::unexpected(migration_database_error(r.error()));
            }
        } else if (auto r = refuse_edited(m.name, checksum, **stored); !r) {
            return r;
        }
    }
    return {};
}

}  // namespace

core::CommerceError migration_database_error(const SqliteFailure& failure) {
    return migration_database_error(failure.text());
}

core::CommerceError migration_database_error(std::string_view reason) {
    return core::CommerceError::database("Database error: " + std::string(reason));
}

std::string migration_checksum(std::string_view sql) { return crypto::hex_encode(crypto::sha256(sql)); }

core::Result<void> apply_migrations(Connection& conn) {
    return run_migrations(conn, embedded_migrations(), embedded_checksums());
}

core::Result<void> apply_migrations(Connection& conn, std::span<const EmbeddedMigration> migrations) {
    return run_migrations(conn, migrations, {});
}

SqlResult<DatabaseContents> inspect_contents(Connection& conn) {
    // Reading the schema takes a shared lock only; a file that is not a
    // database, or a damaged one, fails here before anything is written.
    auto counts = conn.query_row(
        "SELECT COUNT(*), COALESCE(SUM(type = 'table' AND name = '_migrations'), 0) FROM sqlite_master", {},
        [](const Statement& st) -> SqlResult<std::pair<std::int64_t, std::int64_t>> {
            return std::pair{st.column_int64(0), st.column_int64(1)};
        });
    if (!counts) return std::unexpected(std::move(counts.error()));
    if (counts->first == 0) return DatabaseContents::Empty;
    return counts->second > 0 ? DatabaseContents::Ours : DatabaseContents::Foreign;
}

core::Result<void> check_history(Connection& conn) {
    const std::span<const EmbeddedMigration> migrations = embedded_migrations();
    if (auto r = refuse_newer(conn, migrations); !r) return r;
    auto has_table = has_migrations_table(conn);
    if (!has_table) return std::unexpected(migration_database_error(has_table.error()));
    auto has_column = *has_table ? has_checksum_column(conn) : SqlResult<bool>(false);
    if (!has_column) return std::unexpected(migration_database_error(has_column.error()));
    if (!*has_column) return {};
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        auto stored = stored_checksum(conn, migrations[i].name);
        if (!stored) return std::unexpected(migration_database_error(stored.error()));
        if (!*stored) continue;
        if (auto r = refuse_edited(migrations[i].name, embedded_checksums()[i], **stored); !r) return r;
    }
    return {};
}

bool sqlite_has_fts5(Connection& conn) { return fts5_available(conn); }

}  // namespace velmora::db
