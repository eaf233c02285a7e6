// The Python classes of vector search: `VectorSearch` with its nine methods (the two searches,
// indexing, statistics and clearing), and the result classes `ProductSearchResult`,
// `CustomerSearchResult` and `EmbeddingStats`. Not the storage and scans
// (db/repos/catalog/vector_search) nor the embeddings client (net/embeddings).
//
// Every method builds its own service while it holds the state lock, and lets the lock go
// before any request to the embeddings service or scan of the embedding tables. Those run with
// the interpreter lock released too, as every database wait does: a stalled service holds up
// the calling thread alone, never the program's other Python threads.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/class_list.hpp"
#include "api/catalog/vector_search.hpp"
#include "core/unicode.hpp"
#include "db/backend.hpp"
#include "db/repos/catalog/customers.hpp"
#include "db/repos/catalog/products.hpp"
#include "db/repos/catalog/vector_search.hpp"
#include "frame/builder.hpp"
#include "frame/convert.hpp"

namespace velmora::py::api {

namespace {

using net::EmbeddingEntityType;

// One product hit as Python sees it, filled by `product_result` from a `db::ProductCandidate`. It
// owns its strings, so a result stays readable after the service and the rows behind it are gone.
struct ProductSearchResultData {
    std::string id;
    std::string name;
    std::string description;
    // Distance and score are copied from the candidate as they are; this layer neither derives one
    // from the other nor rescales them.
    double distance = 0.0;
    double score = 0.0;
    static const ClassDef& py_class() { return product_search_result_class(); }
};

// One customer hit, filled by `customer_result`. It has the same shape as the product hit, with
// the email in place of the description.
struct CustomerSearchResultData {
    std::string id;
    std::string name;  // first name, one space, last name
    std::string email;
    double distance = 0.0;
    double score = 0.0;
    static const ClassDef& py_class() { return customer_search_result_class(); }
};

// The figures that `stats` returns, copied one for one from `db::EmbeddingStats`. The total is the
// one the read reported and is not summed again here, so a new count added to this struct does not
// change it.
struct EmbeddingStatsData {
    std::uint64_t product_count = 0;
    std::uint64_t customer_count = 0;
    std::uint64_t order_count = 0;
    std::uint64_t inventory_count = 0;
    std::uint64_t total_count = 0;
    std::string model;
    std::uint32_t dimensions = 0;
    static const ClassDef& py_class() { return embedding_stats_class(); }
};

// Stands in for a limit that is None or left out. It is a default and not a cap: a caller's larger
// number goes through unchanged.
constexpr std::uint64_t kDefaultLimit = 10;

// The words `clear` accepts, after full lower-casing.
constexpr std::array<std::pair<std::string_view, EmbeddingEntityType>, 9> kClearWords{{
    {"product", EmbeddingEntityType::Product},
    {"products", EmbeddingEntityType::Product},
    {"customer", EmbeddingEntityType::Customer},
    {"customers", EmbeddingEntityType::Customer},
    {"order", EmbeddingEntityType::Order},
    {"orders", EmbeddingEntityType::Order},
    {"inventory", EmbeddingEntityType::InventoryItem},
    {"inventory_item", EmbeddingEntityType::InventoryItem},
    {"inventory_items", EmbeddingEntityType::InventoryItem},
}};

// The kinds `clear_all` walks, in this order. A new kind has to be added here as well as to
// `kClearWords`; otherwise `clear_all` would leave its embeddings in place while still reporting
// success.
constexpr std::array<EmbeddingEntityType, 4> kAllKinds{EmbeddingEntityType::Product, EmbeddingEntityType::Customer,
                                                        EmbeddingEntityType::Order,
                                                        EmbeddingEntityType::InventoryItem};

// Needs a `Facade`, which this code gets only inside `with_state_lock`, so a service cannot be
// built here without the lock. `build_service` and `load_and_build` both come through this
// function and therefore report a failed setup with the same prefix.
Outcome<db::VectorSearchService> service_for(Facade& f, const VectorSearchData& self) {
    auto service = db::create_vector_search(f.sqlite(), self.openai_api_key);
    if (!service) return error_with_prefix("Vector init failed: ", service.error());
    // Moved out by value: the caller keeps the service after the lock, and with it the `Facade`
    // reference, is gone.
    return std::move(*service);
}

// The call prologue: the service, built while the state lock is held and only then.
Outcome<db::VectorSearchService> build_service(const VectorSearchData& self) {
    // The lock is held for the construction alone. The lambda hands back the finished service, and
    // no caller touches the `Facade` afterwards.
    return detail::with_state_lock(*self.state, [&](Facade& f) { return service_for(f, self); });
}

// Takes the candidate by value so that its strings can be moved into the result instead of copied.
// The id becomes text because the Python class exposes it as a string.
ProductSearchResultData product_result(db::ProductCandidate c) {
    return {.id = c.entity.id.to_string(), .name = std::move(c.entity.name),
            .description = std::move(c.entity.description), .distance = c.distance, .score = c.score};
}

// Joins the two name parts into the single `name` field: "Ada" and "Lovelace" give "Ada Lovelace".
// The space is added unconditionally, so an empty last name gives "Ada " with the space kept.
CustomerSearchResultData customer_result(db::CustomerCandidate c) {
    return {.id = c.entity.id.to_string(), .name = c.entity.first_name + " " + c.entity.last_name,
            .email = std::move(c.entity.email), .distance = c.distance, .score = c.score};
}

// Builds the service under the state lock, searches with both locks released, then converts the
// hits. The query arrives as an owned `std::string`, so the search reads no Python object while
// other Python threads run.
Outcome<std::vector<ProductSearchResultData>> search_products(const VectorSearchData& self, std::string query,
                                                              std::optional<std::uint64_t> limit) {
    // A service that cannot be built ends the call here, before the query is used.
    VELMORA_PY_TRY(db::VectorSearchService service, build_service(self));
    VELMORA_PY_TRY(std::vector<db::ProductCandidate> found, without_interpreter_lock([&] {
                       // Only an absent limit is replaced: None searches for 10, 3 for 3, and an
                       // explicit 0 is passed on as 0.
                       return db::search_products(service, query, limit.value_or(kDefaultLimit));
                   }));
    // Conversion waits until the interpreter lock is held again; each candidate is moved through
    // `product_result`.
    return convert_each(std::move(found), product_result);
}

// Follows the same steps as `search_products` over the customer embeddings, with the same default
// limit. A change to the locking or the limit in one belongs in the other too.
Outcome<std::vector<CustomerSearchResultData>> search_customers(const VectorSearchData& self, std::string query,
                                                                std::optional<std::uint64_t> limit) {
    VELMORA_PY_TRY(db::VectorSearchService service, build_service(self));
    VELMORA_PY_TRY(std::vector<db::CustomerCandidate> found, without_interpreter_lock([&] {
                       return db::search_customers(service, query, limit.value_or(kDefaultLimit));
                   }));
    // `customer_result` merges first and last name here, so the search itself still works with the
    // separate fields.
    return convert_each(std::move(found), customer_result);
}

// What an indexing call reads under the state lock, with the service built there too.
template <class Entity>
struct Loaded {
    // A single product or customer for the one-entity calls, a whole vector of them for the
    // index-all calls. It is a copy: a change saved after the lock is released is not in it.
    Entity entity;
    db::VectorSearchService service;
};

// Runs `load(facade)` and builds the service under the state lock; both are done before any
// request is made.
template <class Load>
auto load_and_build(const VectorSearchData& self, Load load) {
    using Entity = typename std::invoke_result_t<Load&, Facade&>::value_type;
    // The return type is spelled out because the early error returns and the final `Loaded` value
    // have different types, and a lambda cannot deduce one type from both.
    return detail::with_state_lock(*self.state, [&](Facade& f) -> Outcome<Loaded<Entity>> {
        // The load comes first, so a missing entity is reported before any trouble with building
        // the service.
        VELMORA_PY_TRY(Entity entity, load(f));
        // Calls `service_for` directly and not `build_service`, which would ask for the state lock
        // a second time while this lambda already holds it.
        VELMORA_PY_TRY(db::VectorSearchService service, service_for(f, self));
        return Loaded<Entity>{std::move(entity), std::move(service)};
    });
}

// One entity by id, of any status; a missing one is the ValueError `missing`.
template <class Repository>
auto get_entity(const Repository& repo, const core::Uuid& id, const char* read_failed, const char* missing)
    -> Outcome<typename std::remove_cvref_t<decltype(*repo.get(id))>::value_type> {
    // The result has two layers: the outer one says whether the read worked, the inner one whether
    // a row exists. They must be checked in that order, since the inner value is there only after
    // a successful read.
    auto found = repo.get(id);
    if (!found) return error_with_prefix(read_failed, found.error());
    if (!*found) return raise_value_error_static(missing);
    // The first star opens the outcome, the second the optional inside it; both were checked
    // above.
    return std::move(**found);
}

// Parses the id, loads the product together with a service under the state lock, then embeds and
// stores it with the locks released. Success carries no value, so Python learns of a failure only
// through the error.
Outcome<void> index_product(const VectorSearchData& self, std::string product_id) {
    // Done before the lock is taken, so a malformed id costs no waiting and no database read.
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(product_id));
    VELMORA_PY_TRY(Loaded<core::Product> loaded, load_and_build(self, [&](Facade& f) {
                       return get_entity(*f.backend().products(), id, "Failed to get product: ", "Product not found");
                   }));
    // Works on the loaded copy, so the state lock is not needed for however long the embeddings
    // request takes.
    VELMORA_PY_CHECK(
        without_interpreter_lock([&] { return db::index_product_embedding(loaded.service, loaded.entity); }));
    return {};
}

// The customer counterpart of `index_product`, with the same order: id, load and build, then the
// slow request outside the locks.
Outcome<void> index_customer(const VectorSearchData& self, std::string customer_id) {
    VELMORA_PY_TRY(core::Uuid id, parse_uuid_inline(customer_id));
    VELMORA_PY_TRY(Loaded<core::Customer> loaded, load_and_build(self, [&](Facade& f) {
                       return get_entity(*f.backend().customers(), id, "Failed to get customer: ",
                                         "Customer not found");
                   }));
    VELMORA_PY_CHECK(
        without_interpreter_lock([&] { return db::index_customer_embedding(loaded.service, loaded.entity); }));
    return {};
}

// Every row of the default listing, in its order: an index of the first page would leave the
// rest unsearchable.
template <class Entity, class Repository, class Filter>
Outcome<std::vector<Entity>> list_entities(const Repository& repo, const Filter& filter, const char* list_failed) {
    // The filter callers pass is default-constructed, and `RowScope::Every` asks for all its rows
    // instead of one page.
    auto listed = repo.list(filter, db::RowScope::Every);
    if (!listed) return error_with_prefix(list_failed, listed.error());
    return std::move(*listed);
}

// Reads the full product list under the state lock and indexes it afterwards. The whole list stays
// in memory until indexing ends, and products added meanwhile are not part of this run.
Outcome<std::uint64_t> index_all_products(const VectorSearchData& self) {
    VELMORA_PY_TRY(Loaded<std::vector<core::Product>> loaded, load_and_build(self, [](Facade& f) {
                       return list_entities<core::Product>(*f.backend().products(), core::ProductFilter{},
                                                           "Failed to list products: ");
                   }));
    VELMORA_PY_TRY(std::size_t stored,
                   without_interpreter_lock([&] { return db::index_products(loaded.service, loaded.entity); }));
    // This is the count that `db::index_products` reports as stored, not the length of the list
    // that was read.
    return static_cast<std::uint64_t>(stored);
}

// Does for customers what `index_all_products` does for products, including returning the stored
// count and not the number of rows listed.
Outcome<std::uint64_t> index_all_customers(const VectorSearchData& self) {
    VELMORA_PY_TRY(Loaded<std::vector<core::Customer>> loaded, load_and_build(self, [](Facade& f) {
                       return list_entities<core::Customer>(*f.backend().customers(), core::CustomerFilter{},
                                                            "Failed to list customers: ");
                   }));
    VELMORA_PY_TRY(std::size_t stored,
                   without_interpreter_lock([&] { return db::index_customers(loaded.service, loaded.entity); }));
    return static_cast<std::uint64_t>(stored);
}

// Needs only the service's connection pool and passes no text to embed. It still goes through
// `build_service`, so a failed setup stops it as it would a search.
Outcome<EmbeddingStatsData> stats(const VectorSearchData& self) {
    VELMORA_PY_TRY(db::VectorSearchService service, build_service(self));
    VELMORA_PY_TRY(db::EmbeddingStats s, without_interpreter_lock([&] { return db::read_embedding_stats(service.pool); }));
    return EmbeddingStatsData{.product_count = s.product_count,
                              .customer_count = s.customer_count,
                              .order_count = s.order_count,
                              .inventory_count = s.inventory_count,
                              .total_count = s.total_count,
                              .model = std::move(s.model),
                              .dimensions = s.dimensions};
}

// Turns the word into a kind, then clears that kind through the service's pool. "Products" is
// lower-cased to "products" and selects Product; the singular "product" selects the same kind.
Outcome<std::uint64_t> clear(const VectorSearchData& self, std::string entity_type) {
    // Checked before the lock: only the fixed words choose a table.
    const std::string word = core::to_lower(entity_type);
    // Stays empty when no word matches, which is what separates an unknown word from a valid kind.
    std::optional<EmbeddingEntityType> kind;
    // The whole word has to match, and nothing is trimmed here. The words in the table are
    // distinct, so at most one entry can set the kind and running through to the end changes
    // nothing.
    for (const auto& [text, value] : kClearWords) {
        if (word == text) kind = value;
    }
    // Quotes the text as the caller typed it, not the lower-cased form. Returning here also
    // guarantees that `*kind` below has a value.
    if (!kind) return raise_value_error("Unknown entity type: " + entity_type);
    VELMORA_PY_TRY(db::VectorSearchService service, build_service(self));
    VELMORA_PY_TRY(std::uint64_t cleared,
                   without_interpreter_lock([&] { return db::clear_embeddings(service.pool, *kind); }));
    return cleared;
}

// Clears each kind in `kAllKinds` with one service and returns the sum of the counts.
Outcome<std::uint64_t> clear_all(const VectorSearchData& self) {
    VELMORA_PY_TRY(db::VectorSearchService service, build_service(self));
    // The interpreter lock is released once around the whole loop, not once per kind. The explicit
    // return type lets the early error return and the plain total share one lambda.
    return without_interpreter_lock([&]() -> Outcome<std::uint64_t> {
        std::uint64_t total = 0;
        for (EmbeddingEntityType kind : kAllKinds) {
            // The first failure ends the loop. If Order fails, InventoryItem is not attempted, and
            // the error replaces the count already gathered for Product and Customer.
            VELMORA_PY_TRY(std::uint64_t cleared, db::clear_embeddings(service.pool, kind));
            // Counts of 3, 2, 0 and 1 add up to a returned 6.
            total += cleared;
        }
        return total;
    });
}

}  // namespace

// Binds the functions above to their Python names. Each `params` list follows the C++ parameters
// after `self`, in order, so adding or moving a parameter means changing both places.
const ClassDef& vector_search_class() {
    // A function-local static: built on the first call, once even if threads race for it, and the
    // same object is returned from then on.
    static const ClassDef def =
        ClassBuilder<VectorSearchData>("VectorSearch",
                                       "Vector search API for semantic similarity search.\n"
                                       "\n"
                                       "Uses OpenAI text-embedding-3-small for generating embeddings.")
            .method<&search_products>({.name = "search_products", .params = {"query", "limit=None"},
                                       .error = "Search failed: ",
                                       .doc = "Search products using natural language query.\n\n"
                                              "Args:\n    limit: Maximum number of results to return (default: 10)\n\n"
                                              "Returns:\n    List of ProductSearchResult sorted by relevance"})
            .method<&search_customers>({.name = "search_customers", .params = {"query", "limit=None"},
                                        .error = "Search failed: ",
                                        .doc = "Search customers using natural language query.\n\n"
                                               "Args:\n    limit: Maximum number of results to return (default: 10)\n\n"
                                               "Returns:\n    List of CustomerSearchResult sorted by relevance"})
            .method<&index_product>({.name = "index_product", .params = {"product_id"}, .error = "Indexing failed: ",
                                     .doc = "Index a product for vector search.\n\n"
                                            "Args:\n    product_id: UUID of the product to index"})
            .method<&index_customer>({.name = "index_customer", .params = {"customer_id"},
                                      .error = "Indexing failed: ",
                                      .doc = "Index a customer for vector search.\n\n"
                                             "Args:\n    customer_id: UUID of the customer to index"})
            .method<&index_all_products>({.name = "index_all_products", .error = "Indexing failed: ",
                                          .doc = "Index all products for vector search.\n\n"
                                                 "Returns:\n    Number of products indexed"})
            .method<&index_all_customers>({.name = "index_all_customers", .error = "Indexing failed: ",
                                           .doc = "Index all customers for vector search.\n\n"
                                                  "Returns:\n    Number of customers indexed"})
            .method<&stats>({.name = "stats", .error = "Stats failed: ", .doc = "Get embedding statistics."})
            .method<&clear>({.name = "clear", .params = {"entity_type"}, .error = "Clear failed: ",
                             .doc = "Clear all embeddings for a specific entity type.\n\n"
                                    "Args:\n    entity_type: One of \"products\", \"customers\", \"orders\", "
                                    "\"inventory\"\n\n"
                                    "Returns:\n    Number of embeddings cleared"})
            .method<&clear_all>({.name = "clear_all", .error = "Clear failed: ",
                                 .doc = "Clear all embeddings.\n\nReturns:\n    Total number of embeddings cleared"})
            .build();
    return def;
}

// The strings are the attribute names Python code reads, so renaming one breaks callers even
// though the C++ still compiles. `ProductSearchResultData::py_class` leads here.
const ClassDef& product_search_result_class() {
    static const ClassDef def =
        ClassBuilder<ProductSearchResultData>("ProductSearchResult", "Product search result with similarity score.")
            .field<&ProductSearchResultData::id>("id")
            .field<&ProductSearchResultData::name>("name")
            .field<&ProductSearchResultData::description>("description")
            .field<&ProductSearchResultData::distance>("distance")
            .field<&ProductSearchResultData::score>("score")
            .build();
    return def;
}

// Exposes the joined `name`; the separate first and last names are not available on this result.
const ClassDef& customer_search_result_class() {
    static const ClassDef def = ClassBuilder<CustomerSearchResultData>("CustomerSearchResult",
                                                                       "Customer search result with similarity score.")
                                    .field<&CustomerSearchResultData::id>("id")
                                    .field<&CustomerSearchResultData::name>("name")
                                    .field<&CustomerSearchResultData::email>("email")
                                    .field<&CustomerSearchResultData::distance>("distance")
                                    .field<&CustomerSearchResultData::score>("score")
                                    .build();
    return def;
}

// Publishes each member of `EmbeddingStatsData`. A member added to the struct stays invisible to
// Python until it gets a `field` line here.
const ClassDef& embedding_stats_class() {
    static const ClassDef def = ClassBuilder<EmbeddingStatsData>("EmbeddingStats", "Embedding statistics.")
                                    .field<&EmbeddingStatsData::product_count>("product_count")
                                    .field<&EmbeddingStatsData::customer_count>("customer_count")
                                    .field<&EmbeddingStatsData::order_count>("order_count")
                                    .field<&EmbeddingStatsData::inventory_count>("inventory_count")
                                    .field<&EmbeddingStatsData::total_count>("total_count")
                                    .field<&EmbeddingStatsData::model>("model")
                                    .field<&EmbeddingStatsData::dimensions>("dimensions")
                                    .build();
    return def;
}

}  // namespace velmora::py::api
