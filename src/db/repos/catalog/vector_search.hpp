// The storage side of vector search over one SQLite database: the service a call builds (the
// pool and an embeddings client), storing and clearing embeddings, their statistics, the vector
// and full-text scans of products and customers, the searches that fuse them, and indexing.
// Not the client (net/embeddings) nor the pure ranking rules (core/models/catalog/vector_search).
//
// Usage:
//   auto service = create_vector_search(backend, key);          // per call; no I/O yet
//   index_product_embedding(*service, product);                  // one request, two rows
//   auto hits = search_products(*service, "red shoes", 10);      // best first
//
// A store and a clear each run their statements in one retried write transaction, so neither
// leaves half of its rows behind; reads are single statements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/embeddings.hpp"
#include "core/errors.hpp"
#include "core/models/catalog/customer.hpp"
#include "core/models/catalog/product.hpp"
#include "core/models/catalog/vector_search.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace velmora::db {

class SqliteBackend;

struct VectorSearchService {
    ConnectionPool pool;
    std::shared_ptr<const net::EmbeddingsClient> client;
};

// NotPermitted without an SQLite backend; otherwise the pool handle and a new client whose
// address comes from the setting. Nothing is checked about the key.
core::Result<VectorSearchService> create_vector_search(const SqliteBackend* sqlite, std::string api_key);

// The embeddings table and id column of a kind, from the one fixed table of kinds.
std::string_view embeddings_table(net::EmbeddingEntityType type) noexcept;
std::string_view embeddings_id_column(net::EmbeddingEntityType type) noexcept;

// Replaces the entity's vector row, then its metadata row, both stamped with one time.
core::Result<void> store_embedding(const ConnectionPool& pool, net::EmbeddingEntityType type,
                                   std::string_view entity_id, std::span<const float> embedding,
                                   std::string_view text_hash, std::string_view model);
// Counts the kind's vector rows, deletes them, then deletes the kind's metadata rows; returns
// the count. A failure of any step changes nothing.
core::Result<std::uint64_t> clear_embeddings(const ConnectionPool& pool, net::EmbeddingEntityType type);

// The bytes of the result column `embedding`; NULL or any other storage class fails.
SqlResult<std::vector<std::uint8_t>> read_embedding_blob(const Statement& row);

struct EmbeddingStats {
    std::uint64_t product_count = 0;  // metadata rows per kind
    std::uint64_t customer_count = 0;
    std::uint64_t order_count = 0;
    std::uint64_t inventory_count = 0;
    std::uint64_t total_count = 0;
    std::string model;                // of the newest metadata row, else the client's default
    std::uint32_t dimensions = 1536;  // of the first stored vector found, else 1536
};
core::Result<EmbeddingStats> read_embedding_stats(const ConnectionPool& pool);

// A `customers` row for the searches: as the customers store reads it, except that a default
// address id which is not a UUID reads as absent.
SqlResult<core::Customer> map_search_customer_row(const Statement& row);

using ProductCandidate = core::SearchCandidate<core::Product>;
using CustomerCandidate = core::SearchCandidate<core::Customer>;

// Every stored vector whose entity still exists, compared with `query`, in row order. Rows that
// do not decode are skipped and a stepping failure ends the list; only a failed checkout or
// prepare fails.
core::Result<std::vector<ProductCandidate>> scan_product_vectors(const ConnectionPool& pool,
                                                                 std::span<const float> query);
core::Result<std::vector<CustomerCandidate>> scan_customer_vectors(const ConnectionPool& pool,
                                                                   std::span<const float> query);
// At most `limit` full-text matches of `query` (FTS5 syntax, bound untrimmed), best first. Any
// failure of the query gives what was read so far, usually nothing.
std::vector<core::Product> scan_product_text_matches(const ConnectionPool& pool, std::string_view query,
                                                     std::uint64_t limit);
std::vector<core::Customer> scan_customer_text_matches(const ConnectionPool& pool, std::string_view query,
                                                       std::uint64_t limit);

// The hybrid search: one embedding of `query`, the vector ranking cut to `limit`, fused with the
// full-text ranking when the trimmed query is not empty and the text side finds anything.
core::Result<std::vector<ProductCandidate>> search_products(const VectorSearchService& service,
                                                            std::string_view query, std::uint64_t limit);
core::Result<std::vector<CustomerCandidate>> search_customers(const VectorSearchService& service,
                                                              std::string_view query, std::uint64_t limit);

// One request with the entity's text, then its two stored rows.
core::Result<void> index_product_embedding(const VectorSearchService& service, const core::Product& product);
core::Result<void> index_customer_embedding(const VectorSearchService& service, const core::Customer& customer);

inline constexpr std::size_t kIndexBatchSize = 100;
// The entities in batches of 100 texts per request, each result stored in order; the first
// failure ends the run, what was stored before staying stored. Returns the number stored.
core::Result<std::size_t> index_products(const VectorSearchService& service, const std::vector<core::Product>& products);
core::Result<std::size_t> index_customers(const VectorSearchService& service,
                                          const std::vector<core::Customer>& customers);

}  // namespace velmora::db
