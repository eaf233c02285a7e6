// The Python classes of vector search: `VectorSearch`, `ProductSearchResult`, `CustomerSearchResult` and `EmbeddingStats`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "api/vector_search.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& vector_search_class() {
    static const ClassDef def = ClassBuilder<VectorSearchData>("VectorSearch",
        "Vector search API for semantic similarity search.\n"
        "\n"
        "Uses OpenAI text-embedding-3-small for generating embeddings.")
        .build();
    return def;
}

const ClassDef& product_search_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("ProductSearchResult",
        "Product search result with similarity score.")
        .build();
    return def;
}

const ClassDef& customer_search_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("CustomerSearchResult",
        "Customer search result with similarity score.")
        .build();
    return def;
}

const ClassDef& embedding_stats_class() {
    static const ClassDef def = ClassBuilder<NoData>("EmbeddingStats", "Embedding statistics.")
        .build();
    return def;
}

}  // namespace velmora::py::api
