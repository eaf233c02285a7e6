// The storage side of vector search, with the SQL of each step beside it.
#include "db/repos/catalog/vector_search.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "core/time.hpp"
#include "core/try.hpp"
#include "core/unicode.hpp"
#include "db/backend.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/repos/catalog/customers.hpp"
#include "db/repos/catalog/products.hpp"
#include "db/write.hpp"

namespace velmora::db {

using net::EmbeddingEntityType;
using core::Result;

namespace {

// Stores embeddings in SQLite and ranks products and customers against a text query by vector
// similarity and full-text match. A search embeds the query, scores the joined vector rows in
// memory, sorts and cuts them, then fuses in the FTS matches. Indexing runs the other way: entity
// text goes through the client, and store_embedding writes a vector row and a metadata row
// together. Vectors live in one table per kind, while embedding_metadata is shared by the kinds
// and told apart by the kind's name. Scans skip rows they cannot decode, whereas writes and
// statistics report their errors.
struct KindTables {
    std::string_view table;
    std::string_view id_column;
};

// The only source of the table names put into SQL text.
constexpr std::array<KindTables, 4> kKindTables{{{"product_embeddings", "product_id"},
                                                 {"customer_embeddings", "customer_id"},
                                                 {"order_embeddings", "order_id"},
                                                 {"inventory_embeddings", "item_id"}}};
// The position counts: read_embedding_stats pairs entry i with its i-th counter, so a reorder here
// needs the same reorder there. It is also the order in which the vector tables are probed for a
// length.
constexpr std::array<EmbeddingEntityType, 4> kAllKinds{EmbeddingEntityType::Product, EmbeddingEntityType::Customer,
                                                        EmbeddingEntityType::Order,
                                                        EmbeddingEntityType::InventoryItem};

// Similarity is computed in C++, so the statement has no ORDER BY or LIMIT and the scan reads
// every joined row. Sorting and cutting happen later, in hybrid_search.
constexpr std::string_view kProductVectors = R"(SELECT p.*, pe.embedding
                 FROM product_embeddings pe
                 JOIN products p ON p.id = pe.product_id)";
constexpr std::string_view kCustomerVectors = R"(SELECT c.*, ce.embedding
                 FROM customer_embeddings ce
                 JOIN customers c ON c.id = ce.customer_id)";
// FTS5's bm25() gives better matches lower values, so the ascending order puts the best match
// first and LIMIT drops the weakest. The two parameters must stay in this order, since scan_text
// binds the query as 1 and the limit as 2.
constexpr std::string_view kProductText = R"(SELECT p.*, bm25(product_fts) AS bm25_score
                 FROM product_fts
                 JOIN products p ON p.id = product_fts.entity_id
                 WHERE product_fts MATCH ?
                 ORDER BY bm25_score
                 LIMIT ?)";
// Has to keep the parameter order and the bm25_score alias of kProductText, because scan_text runs
// both statements with the same binding and reading code.
constexpr std::string_view kCustomerText = R"(SELECT c.*, bm25(customer_fts) AS bm25_score
                 FROM customer_fts
                 JOIN customers c ON c.id = customer_fts.entity_id
                 WHERE customer_fts MATCH ?
                 ORDER BY bm25_score
                 LIMIT ?)";

// Turns a statement's SqlResult into the Result that read_embedding_stats returns, so VELMORA_TRY
// can pass the error on from there.
template <class T>
Result<T> mapped(SqlResult<T> r) {
    return to_result(std::move(r));
}

// Every row of `sql` stepped through `map`; a row that `map` refuses is skipped, a stepping
// failure ends the list with what was read.
template <class T, class Map>
std::vector<T> collect_rows(Statement& st, Map map) {
    std::vector<T> out;
    for (;;) {
        auto has_row = st.step();
        // A failed step and the end of the rows leave the loop alike, so the caller cannot tell a
        // shortened list from a complete one. The error test comes first because only a successful
        // result may be dereferenced.
        if (!has_row || !*has_row) break;
        auto item = map(std::as_const(st));
        if (item) out.push_back(std::move(*item));
    }
    return out;
}

// Scores the whole table in memory, so time and memory grow with the number of stored vectors and
// not with the search limit. The connection is declared before the statement and therefore
// outlives it: the statement is destroyed first, then the connection handle.
template <class Entity, class MapRow>
Result<std::vector<core::SearchCandidate<Entity>>> scan_vectors(const ConnectionPool& pool, std::string_view sql,
                                                                std::span<const float> query, MapRow map_row) {
    auto conn = get_connection(pool);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto st = conn->get().prepare(sql);
    if (!st) return std::unexpected(map_sqlite_error(std::move(st.error())));
    // The VELMORA_TRY lines inside the lambda return from the lambda, not from scan_vectors. A row
    // with a bad entity or blob thus reaches collect_rows as an error and is skipped, and the scan
    // goes on.
    return collect_rows<core::SearchCandidate<Entity>>(
        *st, [&](const Statement& row) -> SqlResult<core::SearchCandidate<Entity>> {
            VELMORA_TRY(Entity entity, map_row(row));
            VELMORA_TRY(std::vector<std::uint8_t> blob, read_embedding_blob(row));
            const std::vector<float> stored = core::decode_embedding(blob);
            return core::vector_candidate(std::move(entity), core::cosine_similarity(query, stored));
        });
}

// A limit beyond what SQLite binds is clamped, so the text side never vanishes for it.
std::int64_t bindable_limit(std::uint64_t limit) {
    // A limit of 2^64 - 1 becomes 9223372036854775807 here. A plain cast would make it -1, a
    // different number from the one the caller asked for.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(INT64_MAX)));
}

// Returns a plain vector because the text side is optional. A failed checkout, prepare or bind
// gives an empty list, which hybrid_search takes as no text matches and answers with the vector
// ranking alone. A query with bad FTS5 syntax ends the same way, through a failing step in
// collect_rows.
template <class Entity, class MapRow>
std::vector<Entity> scan_text(const ConnectionPool& pool, std::string_view sql, std::string_view query,
                              std::uint64_t limit, MapRow map_row) {
    auto conn = get_connection(pool);
    if (!conn) return {};
    auto st = conn->get().prepare(sql);
    if (!st) return {};
    if (!st->bind_text(1, query) || !st->bind_int64(2, bindable_limit(limit))) return {};
    return collect_rows<Entity>(*st, [&](const Statement& row) -> SqlResult<Entity> {
        VELMORA_TRY(Entity entity, map_row(row));
        // Read with the row, as a decodable score is part of a match; only the position counts.
        VELMORA_TRY(int at, row.column_index("bm25_score"));
        // The value is dropped on purpose; the call is here only so that a failed read of the
        // score skips the row.
        VELMORA_CHECK(row.get_double(at));
        return entity;
    });
}

// Shared by both searches; the scans and the id text of the entity type come in as callables. The
// vector side is required and its errors are returned, while the text side can only add to the
// result.
template <class Entity, class Scan, class TextScan, class IdOf>
Result<std::vector<core::SearchCandidate<Entity>>> hybrid_search(const VectorSearchService& service,
                                                                 std::string_view query, std::uint64_t limit,
                                                                 Scan scan, TextScan text_scan, IdOf id_of) {
    // The request comes first, so a failed embedding ends the search before either scan runs, even
    // if full-text matches exist.
    VELMORA_TRY(net::TextEmbedding q, service.client->embed(query));
    VELMORA_TRY(std::vector<core::SearchCandidate<Entity>> vectors, scan(service.pool, q.embedding));
    // Has to run before the cut below: the scan delivers candidates in row order, and cutting
    // those would keep arbitrary rows instead of the nearest ones.
    core::order_vector_candidates(vectors);
    // The limit is 64 bits wide, while size_t may be narrower on some platforms; the clamp stops a
    // huge limit from wrapping to a small one.
    const std::size_t keep =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(SIZE_MAX)));
    // Only ever shrinks. Without the test, a limit of 10 over 3 candidates would pad the list with
    // 7 default-made ones. A limit of 0 empties it.
    if (vectors.size() > keep) vectors.resize(keep);
    // Trimming only decides whether the text side runs; a blank query has been embedded by now and
    // gets the vector ranking. The text scan below receives the query untrimmed.
    if (core::trim(query).empty()) return vectors;
    std::vector<Entity> matches = text_scan(service.pool, query, limit);
    if (matches.empty()) return vectors;
    // Each side was cut to the limit on its own, so with a limit of 10 up to 20 distinct entities
    // can meet here. That is why keep is passed along once more.
    return core::fuse_rankings(std::move(vectors), std::move(matches), keep, id_of);
}

std::string product_id_text(const core::Product& p) { return p.id.to_string(); }
std::string customer_id_text(const core::Customer& c) { return c.id.to_string(); }

// A stored address id that does not parse reads as absent, not as a failure of the row.
SqlResult<std::optional<core::Uuid>> lenient_uuid_named(const Statement& row, std::string_view column) {
    // Only NULL and unparsable text become absent. If the column itself cannot be read, the error
    // still fails the row.
    VELMORA_TRY(std::optional<std::string> text, optional_text_named(row, column));
    if (!text) return std::optional<core::Uuid>();
    auto id = core::Uuid::parse(*text);
    if (!id) return std::optional<core::Uuid>();
    return std::optional<core::Uuid>(*id);
}

// Works batch by batch, with one request and then one write transaction per entity, so no
// transaction spans a request or a whole batch. A failure returns the error alone, without the
// number stored up to then.
template <class Entity, class Embed>
Result<std::size_t> index_batches(const VectorSearchService& service, const std::vector<Entity>& entities,
                                  EmbeddingEntityType type, Embed text_of) {
    std::size_t stored = 0;
    for (std::size_t start = 0; start < entities.size(); start += kIndexBatchSize) {
        // The last batch may be short: 250 entities give the ranges 0 to 100, 100 to 200 and 200
        // to 250, so three requests. An empty list makes no request and returns 0.
        const std::size_t end = std::min(entities.size(), start + kIndexBatchSize);
        std::vector<std::string> texts;
        texts.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) texts.push_back(text_of(entities[i]));
        VELMORA_TRY(std::vector<net::TextEmbedding> embeddings, service.client->embed_batch(texts));
        for (std::size_t i = start; i < end; ++i) {
            // Results are numbered from the start of the batch, so entity 130 takes
            // embeddings[30]. This pairing needs embed_batch to return one result per text, in the
            // order of the texts.
            const net::TextEmbedding& e = embeddings[i - start];
            VELMORA_CHECK(store_embedding(service.pool, type, entities[i].id.to_string(), e.embedding, e.text_hash,
                                             service.client->model()));
            ++stored;
        }
    }
    return stored;
}

}  // namespace

Result<VectorSearchService> create_vector_search(const SqliteBackend* sqlite, std::string api_key) {
    if (sqlite == nullptr) {
        return std::unexpected(core::CommerceError::not_permitted(
            "Vector search requires SQLite database. Use Commerce::new() instead of with_database() or "
            "with_postgres()."));
    }
    // Copies of the service share this one client through the shared_ptr, and its const type keeps
    // them from changing it.
    return VectorSearchService{
        .pool = sqlite->pool(),
        .client = std::make_shared<const net::EmbeddingsClient>(net::EmbeddingsClient::from_settings(std::move(api_key)))};
}

// The enum value is the array index, so kKindTables must list the kinds in the order of the enum's
// values. The modulo keeps the index inside the array, with 4 wrapping to entry 0, so the lookup
// needs no error path.
std::string_view embeddings_table(EmbeddingEntityType type) noexcept {
    return kKindTables[static_cast<std::size_t>(type) % kKindTables.size()].table;
}

// Uses the same index as embeddings_table, so a table and an id column put into one statement
// belong to the same kind.
std::string_view embeddings_id_column(EmbeddingEntityType type) noexcept {
    return kKindTables[static_cast<std::size_t>(type) % kKindTables.size()].id_column;
}

Result<void> store_embedding(const ConnectionPool& pool, EmbeddingEntityType type, std::string_view entity_id,
                             std::span<const float> embedding, std::string_view text_hash, std::string_view model) {
    // The blob, the time and both parameter lists are built before the transaction starts. The
    // lambda only runs statements, so a retried attempt writes exactly the same values.
    const std::vector<std::uint8_t> blob = core::encode_embedding(embedding);
    const std::string now = core::format_rfc3339(core::Timestamp::now());
    // SQLite cannot bind identifiers, so the table and column names are joined into the text from
    // the fixed array. The values themselves are bound.
    std::string sql = "INSERT OR REPLACE INTO ";
    sql += embeddings_table(type);
    sql += " (";
    sql += embeddings_id_column(type);
    sql += ", embedding, created_at, updated_at) VALUES (?, ?, ?, ?)";
    // Both time columns get the same value. REPLACE removes the old row and inserts a new one, so
    // indexing an entity again also resets its created_at.
    const SqlParams vector_row{std::string(entity_id), Blob{blob}, now, now};
    const SqlParams metadata_row{std::string(net::embedding_entity_type_name(type)), std::string(entity_id),
                                 std::string(model), std::string(text_hash), now};
    // One transaction: a refused metadata row takes the vector row back with it.
    return write_transaction(pool, [&](Connection& c) -> SqlResult<void> {
        VELMORA_CHECK(c.execute(sql, vector_row));
        VELMORA_CHECK(c.execute(R"(INSERT OR REPLACE INTO embedding_metadata (entity_type, entity_id, model, text_hash, created_at)
             VALUES (?, ?, ?, ?, ?))",
                                metadata_row));
        return {};
    });
}

Result<std::uint64_t> clear_embeddings(const ConnectionPool& pool, EmbeddingEntityType type) {
    const std::string table(embeddings_table(type));
    // Must be the same name that store_embedding writes to entity_type. The metadata table holds
    // several kinds and is filtered by it, while the vector table belongs to one kind and is
    // emptied whole.
    const SqlParams kind{std::string(net::embedding_entity_type_name(type))};
    // The count and both deletes in one transaction: the count is of the rows deleted, and a
    // refused delete leaves every row of the kind.
    return write_transaction(pool, [&](Connection& c) -> SqlResult<std::uint64_t> {
        VELMORA_TRY(std::int64_t count,
                    c.query_row("SELECT COUNT(*) FROM " + table, {}, [](const Statement& row) { return row.get_int64(0); }));
        VELMORA_CHECK(c.execute("DELETE FROM " + table));
        VELMORA_CHECK(c.execute(R"(DELETE FROM embedding_metadata WHERE entity_type = ?)", kind));
        return static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
    });
}

SqlResult<std::vector<std::uint8_t>> read_embedding_blob(const Statement& row) {
    // Looked up by name because the column follows p.* or c.*, so its position shifts whenever the
    // entity table gains or loses a column.
    VELMORA_TRY(int at, row.column_index("embedding"));
    return row.get_blob(at);
}

// Gathers counts, model and dimensions with separate statements on one connection. Any failing
// statement fails the whole call, so no partly filled statistics are returned.
Result<EmbeddingStats> read_embedding_stats(const ConnectionPool& pool) {
    auto conn = get_connection(pool);
    if (!conn) return std::unexpected(std::move(conn.error()));
    Connection& c = conn->get();
    EmbeddingStats out;
    // Points into out, in the order of kAllKinds, so one loop can fill four differently named
    // fields.
    std::array<std::uint64_t*, 4> counts{&out.product_count, &out.customer_count, &out.order_count,
                                         &out.inventory_count};
    for (std::size_t i = 0; i < kAllKinds.size(); ++i) {
        const SqlParams kind{std::string(net::embedding_entity_type_name(kAllKinds[i]))};
        VELMORA_TRY(std::int64_t n, mapped(c.query_row(R"(SELECT COUNT(*) FROM embedding_metadata WHERE entity_type = ?)",
                                                       kind, [](const Statement& row) { return row.get_int64(0); })));
        *counts[i] = static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
        // The total is the sum of the four kinds, so a metadata row with some other entity_type is
        // not counted.
        out.total_count += *counts[i];
    }
    VELMORA_TRY(std::optional<std::string> model,
                mapped(first_row_with(c, R"(SELECT model FROM embedding_metadata ORDER BY created_at DESC LIMIT 1)",
                                      [](const Statement& row) { return row.get_text(0); })));
    out.model = model ? std::move(*model) : std::string(net::EmbeddingsClient::kModel);
    for (EmbeddingEntityType kind : kAllKinds) {
        // For a blob, length() gives the number of bytes. One row stands for its whole table, as
        // there is no ORDER BY and no comparison between rows.
        const std::string sql = "SELECT length(embedding) FROM " + std::string(embeddings_table(kind)) + " LIMIT 1";
        VELMORA_TRY(std::optional<std::int64_t> length,
                    mapped(first_row_with(c, sql, [](const Statement& row) -> SqlResult<std::int64_t> {
                        auto n = row.get_optional_int64(0);
                        if (!n) return std::unexpected(std::move(n.error()));
                        // The length of a NULL embedding is NULL and becomes 0 here, which the
                        // test below treats like an empty table: the next kind is tried.
                        return n->value_or(0);
                    })));
        if (length && *length > 0) {
            // A stored float takes four bytes, so a blob of 6144 bytes gives 1536 dimensions. The
            // first kind with a usable length settles the figure, and without one the default in
            // the struct stays.
            out.dimensions = static_cast<std::uint32_t>(std::min<std::int64_t>(*length / 4, UINT32_MAX));
            break;
        }
    }
    return out;
}

// Any column that fails to read or parse fails the whole row. In the scans this leaves that one
// customer out of the hits while the search carries on.
SqlResult<core::Customer> map_search_customer_row(const Statement& row) {
    constexpr std::string_view kTable = "customer";
    // Tags and metadata are fetched as raw text first and parsed further down, so a failed read of
    // either is reported ahead of any other bad column.
    VELMORA_TRY(std::string tags, text_named(row, "tags"));
    VELMORA_TRY(std::optional<std::string> metadata, optional_text_named(row, "metadata"));
    core::Customer out;
    VELMORA_TRY(out.id, uuid_named(row, kTable, "id"));
    VELMORA_TRY(out.email, text_named(row, "email"));
    VELMORA_TRY(out.first_name, text_named(row, "first_name"));
    VELMORA_TRY(out.last_name, text_named(row, "last_name"));
    VELMORA_TRY(out.phone, optional_text_named(row, "phone"));
    VELMORA_TRY(std::string status, text_named(row, "status"));
    VELMORA_TRY(out.status, parse_customer_status_column(status));
    VELMORA_TRY(std::int32_t marketing, int32_named(row, "accepts_marketing"));
    out.accepts_marketing = marketing != 0;
    VELMORA_TRY(std::int32_t verified, int32_named(row, "email_verified"));
    out.email_verified = verified != 0;
    VELMORA_TRY(out.tags, parse_json_string_list_column(tags, kTable, "tags"));
    VELMORA_TRY(out.metadata, parse_optional_json_column(metadata, kTable, "metadata"));
    VELMORA_TRY(out.default_shipping_address_id, lenient_uuid_named(row, "default_shipping_address_id"));
    VELMORA_TRY(out.default_billing_address_id, lenient_uuid_named(row, "default_billing_address_id"));
    VELMORA_TRY(out.created_at, datetime_named(row, kTable, "created_at"));
    VELMORA_TRY(out.updated_at, datetime_named(row, kTable, "updated_at"));
    return out;
}

Result<std::vector<ProductCandidate>> scan_product_vectors(const ConnectionPool& pool, std::span<const float> query) {
    return scan_vectors<core::Product>(pool, kProductVectors, query, map_product_row);
}

// Both customer scans use the same mapper, so a customer with an unparsable default address id can
// be found by vector and by text alike.
Result<std::vector<CustomerCandidate>> scan_customer_vectors(const ConnectionPool& pool,
                                                             std::span<const float> query) {
    return scan_vectors<core::Customer>(pool, kCustomerVectors, query, map_search_customer_row);
}

std::vector<core::Product> scan_product_text_matches(const ConnectionPool& pool, std::string_view query,
                                                     std::uint64_t limit) {
    return scan_text<core::Product>(pool, kProductText, query, limit, map_product_row);
}

std::vector<core::Customer> scan_customer_text_matches(const ConnectionPool& pool, std::string_view query,
                                                       std::uint64_t limit) {
    return scan_text<core::Customer>(pool, kCustomerText, query, limit, map_search_customer_row);
}

Result<std::vector<ProductCandidate>> search_products(const VectorSearchService& service, std::string_view query,
                                                      std::uint64_t limit) {
    return hybrid_search<core::Product>(service, query, limit, scan_product_vectors, scan_product_text_matches,
                                        product_id_text);
}

Result<std::vector<CustomerCandidate>> search_customers(const VectorSearchService& service, std::string_view query,
                                                        std::uint64_t limit) {
    return hybrid_search<core::Customer>(service, query, limit, scan_customer_vectors, scan_customer_text_matches,
                                         customer_id_text);
}

// The embedding is requested before store_embedding opens its transaction, so the database is not
// locked while the request runs. If the request fails, the stored rows stay as they were.
Result<void> index_product_embedding(const VectorSearchService& service, const core::Product& product) {
    VELMORA_TRY(net::TextEmbedding e, service.client->embed(core::product_embedding_text(product)));
    return store_embedding(service.pool, EmbeddingEntityType::Product, product.id.to_string(), e.embedding,
                           e.text_hash, service.client->model());
}

Result<void> index_customer_embedding(const VectorSearchService& service, const core::Customer& customer) {
    VELMORA_TRY(net::TextEmbedding e, service.client->embed(core::customer_embedding_text(customer)));
    return store_embedding(service.pool, EmbeddingEntityType::Customer, customer.id.to_string(), e.embedding,
                           e.text_hash, service.client->model());
}

// Uses the same text builder as index_product_embedding, so a product is embedded from the same
// text whether it is indexed alone or in a batch.
Result<std::size_t> index_products(const VectorSearchService& service, const std::vector<core::Product>& products) {
    return index_batches(service, products, EmbeddingEntityType::Product, core::product_embedding_text);
}

Result<std::size_t> index_customers(const VectorSearchService& service,
                                    const std::vector<core::Customer>& customers) {
    return index_batches(service, customers, EmbeddingEntityType::Customer, core::customer_embedding_text);
}

}  // namespace velmora::db
