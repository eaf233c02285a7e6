// The client of the external embeddings service: the kinds of embedded entity, the request
// body, the one-pass decoder of the service's answer, the address setting, and the blocking
// exchange that turns a list of texts into one vector per text, in input order, each with the
// digest of its text. Not the storage of vectors (db/repos/catalog/vector_search) nor the ranking.
//
// The API key is a secret of the caller: it is held in memory only, goes into its header alone,
// and no message built here shows it (an echoed service answer has it replaced by "[redacted]").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"

namespace velmora::net {

// The outbound layer reports failures in the core's terms.
using core::CommerceError;
using core::Result;
namespace json = core::json;

enum class EmbeddingEntityType : std::uint8_t { Product, Customer, Order, InventoryItem };

// "product", "customer", "order", "inventory_item": the `entity_type` of stored metadata.
std::string_view embedding_entity_type_name(EmbeddingEntityType type) noexcept;

struct TextEmbedding {
    std::vector<float> embedding;  // as the service returned it; its length is not checked
    std::string text_hash;         // SHA-256 of the text's UTF-8 bytes, 64 lower-case hex digits
};

// The service's answer, members as it names them.
struct EmbeddingData {
    std::vector<float> embedding;
    std::uint64_t index = 0;  // the position of the input text
};
struct EmbeddingUsage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t total_tokens = 0;
};
struct OpenAIEmbeddingResponse {
    std::vector<EmbeddingData> data;
    std::string model;  // read and not used
    EmbeddingUsage usage;
};

// One pass over the body straight into the records: an object (members in any order, others
// skipped, each of ours exactly once) or an array of the members in order; numbers of an
// embedding read at 32-bit precision. The error is the positioned JSON reader's.
json::Result<OpenAIEmbeddingResponse> decode_embedding_response(std::string_view body);

// {"model":...,"input":[...],"dimensions":N}, compact.
std::string embeddings_request_body(std::string_view model, const std::vector<std::string>& texts,
                                    std::uint32_t dimensions);

// The standard reason phrase of an HTTP status ("Too Many Requests"), or none.
std::optional<std::string_view> http_reason_phrase(long status) noexcept;
// "401 Unauthorized"; "<unknown status code>" in place of a missing phrase.
std::string http_status_text(long status);

// The setting that names the service's origin, read whenever a client is built.
inline constexpr const char* kEmbeddingsBaseUrlSetting = "VELMORA_EMBEDDINGS_BASE_URL";
inline constexpr std::string_view kDefaultEmbeddingsBaseUrl = "https://api.openai.com";

// Where a client sends its requests: "<base>/v1/embeddings".
struct EmbeddingsEndpoint {
    std::string url;
    bool loopback = false;  // a loopback host: plain http allowed, and no proxy
};
// An https address, or an http one whose host is loopback (127.0.0.0/8, ::1, "localhost");
// none for anything else, and for an address with user info, a query or a fragment.
std::optional<EmbeddingsEndpoint> embeddings_endpoint(std::string_view base_url);

class EmbeddingsClient {
public:
    static constexpr std::string_view kModel = "text-embedding-3-small";
    static constexpr std::uint32_t kDimensions = 1536;
    static constexpr std::uint64_t kTimeoutMs = 30000;
    static constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

    // `endpoint` none: every request fails before any I/O ("invalid embeddings base URL").
    EmbeddingsClient(std::string api_key, std::optional<EmbeddingsEndpoint> endpoint,
                     std::uint64_t timeout_ms = kTimeoutMs);
    // The address from the setting (the default when it is unset).
    static EmbeddingsClient from_settings(std::string api_key);

    std::string_view model() const noexcept { return kModel; }
    std::uint32_t dimensions() const noexcept { return kDimensions; }

    // One POST for the whole non-empty list; one embedding per text, in input order, whatever
    // order the service answered in. Every failure is ExternalServiceError; nothing is retried.
    Result<std::vector<TextEmbedding>> embed_batch(const std::vector<std::string>& texts) const;
    // embed_batch of one text; "No embedding returned" should it give none.
    Result<TextEmbedding> embed(std::string_view text) const;

private:
    std::string api_key_;  // no accessor: it leaves only in its header
    std::optional<EmbeddingsEndpoint> endpoint_;
    std::uint64_t timeout_ms_;
};

}  // namespace velmora::net
