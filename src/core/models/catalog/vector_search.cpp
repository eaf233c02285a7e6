// The embedding texts, the stored vector form and cosine similarity.
#include "core/models/catalog/vector_search.hpp"

#include <bit>
#include <cstring>

namespace velmora::core {

// Builds the texts to embed, packs float vectors into bytes and back, and compares two vectors.
// The encoder and decoder must agree on byte order, or stored vectors read back as other numbers.
std::string product_embedding_text(const Product& product) {
    return product.name + " " + product.description + " " + product.slug;
}

std::string customer_embedding_text(const Customer& customer) {
    return customer.first_name + " " + customer.last_name + " " + customer.email;
}

std::vector<std::uint8_t> encode_embedding(std::span<const float> vector) {
    std::vector<std::uint8_t> out;
    out.reserve(vector.size() * 4);
    for (float f : vector) {
        const auto bits = std::bit_cast<std::uint32_t>(f);
        // Lowest byte first by shifting, whatever the machine's own order: 1.0F has the bits
        // 3F800000 and is stored as 00 00 80 3F.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return out;
}

std::vector<float> decode_embedding(std::span<const std::uint8_t> bytes) {
    std::vector<float> out;
    out.reserve(bytes.size() / 4);
    // Ten bytes give two floats: at 8 the test 12 <= 10 fails.
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
        out.push_back(std::bit_cast<float>(bits));
    }
    return out;
}

float cosine_similarity(std::span<const float> query, std::span<const float> stored) {
    if (query.empty() || query.size() != stored.size()) return 0.0F;
    float dot = 0.0F, qq = 0.0F, dd = 0.0F;
    for (std::size_t i = 0; i < query.size(); ++i) {
        dot += query[i] * stored[i];
        qq += query[i] * query[i];
        dd += stored[i] * stored[i];
    }
    // For {1, 0} and {3, 4} the dot product is 3 and the norms 1 and 5, giving 0.6.
    const float norms = std::sqrt(dd) * std::sqrt(qq);
    if (norms == 0.0F) return 0.0F;
    return dot / norms;
}

}  // namespace velmora::core
