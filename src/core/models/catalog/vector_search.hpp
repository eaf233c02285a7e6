// The pure rules of vector search: the embedding texts of products and customers, the stored
// vector form (packed little-endian 32-bit floats), cosine similarity with its distance and
// score, the two orderings of results and reciprocal-rank fusion. Not the embeddings service
// (net/embeddings) nor the storage and scans (db/repos/catalog/vector_search).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/models/catalog/customer.hpp"
#include "core/models/catalog/product.hpp"

namespace velmora::core {

// name, blank, description, blank, slug; nothing trimmed, an empty part keeps its blanks.
std::string product_embedding_text(const Product& product);
// first name, blank, last name, blank, e-mail.
std::string customer_embedding_text(const Customer& customer);

// 4 bytes per element, IEEE 754 single precision, little-endian, in order; no header.
std::vector<std::uint8_t> encode_embedding(std::span<const float> vector);
// floor(length / 4) elements; 1 to 3 trailing bytes are ignored.
std::vector<float> decode_embedding(std::span<const std::uint8_t> bytes);

// Cosine similarity in 32-bit arithmetic: 0 when the query is empty, the lengths differ or the
// product of the norms is exactly zero (a NaN product still divides).
float cosine_similarity(std::span<const float> query, std::span<const float> stored);

// One entity found by a search, with its distance and score.
template <class Entity>
struct SearchCandidate {
    Entity entity;
    float distance = 0.0F;
    float score = 0.0F;
};

// distance = 1 - similarity; score = 1 - min(distance / 2, 1), so a NaN distance scores 0.
template <class Entity>
SearchCandidate<Entity> vector_candidate(Entity entity, float similarity) {
    const float distance = 1.0F - similarity;
    const float half = distance * 0.5F;
    const float capped = std::isnan(half) ? 1.0F : std::min(half, 1.0F);
    return {std::move(entity), distance, 1.0F - capped};
}

namespace detail {
// A strict weak order over floats with NaN after every number: a NaN key compares equal only to
// another NaN, so a sort keeps every record.
inline bool nan_last_less(float a, float b) noexcept {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}
inline bool nan_last_greater(float a, float b) noexcept {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}
inline bool same_key(float a, float b) noexcept { return (std::isnan(a) && std::isnan(b)) || a == b; }
}  // namespace detail

// Ascending distance, stable; NaN distances last.
template <class Entity>
void order_vector_candidates(std::vector<SearchCandidate<Entity>>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return detail::nan_last_less(a.distance, b.distance);
    });
}

// Descending score, then ascending distance, stable; NaN keys last.
template <class Entity>
void order_fused_results(std::vector<SearchCandidate<Entity>>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        if (!detail::same_key(a.score, b.score)) return detail::nan_last_greater(a.score, b.score);
        return detail::nan_last_less(a.distance, b.distance);
    });
}

inline constexpr float kRankConstant = 60.0F;

// Reciprocal-rank fusion: each list adds 1 / (rank + 60) to its entities (ranks from 1), an
// entity in both keeping the record of the vector list; scores are divided by the largest total
// and distance is 2 * (1 - score). The result keeps first-seen order, ordered by
// order_fused_results and cut to `limit`. `id_of(entity)` is the key.
template <class Entity, class IdOf>
std::vector<SearchCandidate<Entity>> fuse_rankings(std::vector<SearchCandidate<Entity>> vector_list,
                                                   std::vector<Entity> text_list, std::size_t limit, IdOf id_of) {
    struct Entry {
        std::string id;
        Entity entity;  // the first list's record
        float total = 0.0F;
    };
    std::vector<Entry> table;  // insertion order
    std::unordered_map<std::string, std::size_t> position;
    auto add = [&](Entity&& entity, std::size_t rank) {
        std::string id = id_of(entity);
        auto [it, fresh] = position.try_emplace(id, table.size());
        if (fresh) table.push_back(Entry{std::move(id), std::move(entity), 0.0F});
        table[it->second].total += 1.0F / (static_cast<float>(rank) + kRankConstant);
    };
    for (std::size_t i = 0; i < vector_list.size(); ++i) add(std::move(vector_list[i].entity), i + 1);
    for (std::size_t i = 0; i < text_list.size(); ++i) add(std::move(text_list[i]), i + 1);
    float max = 0.0F;
    for (const Entry& e : table) max = std::max(max, e.total);
    std::vector<SearchCandidate<Entity>> out;
    out.reserve(table.size());
    for (Entry& e : table) {
        const float score = max > 0.0F ? e.total / max : 0.0F;
        out.push_back({std::move(e.entity), (1.0F - score) * 2.0F, score});
    }
    order_fused_results(out);
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace velmora::core
