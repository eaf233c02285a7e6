// The embeddings service client: request, answer decoding and the exchange.
#include "net/embeddings.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "core/unicode.hpp"
#include "crypto/digest.hpp"
#include "net/http_exchange.hpp"
#include "net/web_url.hpp"

namespace velmora::net {
using namespace core;
namespace {

// Asks an embeddings service for the vectors of a batch of texts and returns them in the order of
// the texts, each with the SHA-256 of its text. embed_batch carries the work: it hashes the texts,
// builds the JSON body, posts it, decodes the answer and puts each vector in the slot its index
// names. The endpoint is checked once, when embeddings_endpoint builds it, and a client without
// one fails at its first call. Failures come back as external-service errors, and text that came
// from outside is redacted before it enters a message. The entity names below are found by
// enumerator value, so their order must follow the enum.
constexpr std::array<std::string_view, 4> kEntityTypeNames{"product", "customer", "order", "inventory_item"};

using json::Reader;
using json::Status;

// The callbacks that read these structs get a field's position in its array, not its name.
// Reordering an array means changing the matching switch or index test in read_data or
// decode_embedding_response.
constexpr std::array<json::Field, 3> kResponseFields{{{"data"}, {"model"}, {"usage"}}};
constexpr json::Shape kResponseShape{"struct OpenAIEmbeddingResponse", kResponseFields};
constexpr std::array<json::Field, 2> kDataFields{{{"embedding"}, {"index"}}};
constexpr json::Shape kDataShape{"struct EmbeddingData", kDataFields};
constexpr std::array<json::Field, 2> kUsageFields{{{"prompt_tokens"}, {"total_tokens"}}};
constexpr json::Shape kUsageShape{"struct EmbeddingUsage", kUsageFields};

// Reads one entry of "data": position 1 is the index, the other one the vector. The vector is
// cleared first so that values already in out do not stay in front of the new ones, and the first
// number that fails to read ends the entry with its error.
Status read_data(Reader& r, EmbeddingData& out) {
    return r.read_struct(kDataShape, [&](std::size_t i, Reader& v) -> Status {
        if (i == 1) return json::store(v.read_u64(), out.index);
        out.embedding.clear();
        return json::read_array_elements(v, [&](Reader& e) -> Status {
            auto f = e.read_f32();
            if (!f) return std::unexpected(std::move(f.error()));
            out.embedding.push_back(*f);
            return {};
        });
    });
}

// Puts the cause into the message unredacted, so it is only fit for fixed text such as the one
// embed_batch passes; anything received from outside belongs in that method's fail helper.
CommerceError request_failed(std::string_view cause) {
    return CommerceError::external_service("OpenAI API request failed: " + std::string(cause));
}

// The body as text: ill-formed UTF-8 replaced, so the message stays valid text.
std::string lossy_utf8(std::string body) {
    // Well-formed text, the usual case, is returned without being rebuilt.
    if (is_valid_utf8(body)) return body;
    std::string out;
    out.reserve(body.size());
    Utf8Cursor cursor(body);
    char32_t cp = 0;
    while (cursor.next(cp)) append_utf8(out, cp);
    return out;
}

// An empty text counts as blank too. Only ASCII white space is recognised, whatever the locale.
bool blank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    }
    return true;
}

}  // namespace

std::string_view embedding_entity_type_name(EmbeddingEntityType type) noexcept {
    const auto i = static_cast<std::size_t>(type);
    // A value outside the table gives an empty name instead of reading past the end; a negative
    // one becomes a huge index and is caught as well.
    return i < kEntityTypeNames.size() ? kEntityTypeNames[i] : std::string_view();
}

// Reads the whole answer into a local value and returns it only if both the struct and the closing
// finish() check succeed, so a caller never sees a half-filled response.
json::Result<OpenAIEmbeddingResponse> decode_embedding_response(std::string_view body) {
    Reader r(body);
    OpenAIEmbeddingResponse out;
    auto s = r.read_struct(kResponseShape, [&](std::size_t i, Reader& v) -> Status {
        switch (i) {
            case 0:
                out.data.clear();
                return json::read_array_elements(v, [&](Reader& e) -> Status {
                    EmbeddingData d;
                    if (auto s = read_data(e, d); !s) return s;
                    // Reached only when the entry was read in full.
                    out.data.push_back(std::move(d));
                    return {};
                });
            case 1: return v.read_string(out.model);
            // Position 2, the token counts. The inner position picks the target: 0 is
            // prompt_tokens, 1 is total_tokens.
            default:
                return v.read_struct(kUsageShape, [&](std::size_t j, Reader& u) -> Status {
                    return json::store(u.read_u32(), j == 0 ? out.usage.prompt_tokens : out.usage.total_tokens);
                });
        }
    });
    if (!s) return std::unexpected(std::move(s.error()));
    if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
    return out;
}

// The order of texts matters: the service refers to each input by its position in this array, and
// embed_batch uses that position to pair vectors with texts.
std::string embeddings_request_body(std::string_view model, const std::vector<std::string>& texts,
                                    std::uint32_t dimensions) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("model", model);
    w.key("input");
    w.begin_array();
    for (const std::string& t : texts) w.string(t);
    w.end_array();
    w.member("dimensions", dimensions);
    w.end_object();
    return out;
}

// Gives nullopt for a code without an entry, such as 306 or 599, and leaves the wording for that
// case to http_status_text.
std::optional<std::string_view> http_reason_phrase(long status) noexcept {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

// 404 becomes "404 Not Found", while 599 becomes "599 <unknown status code>".
std::string http_status_text(long status) {
    const auto phrase = http_reason_phrase(status);
    return std::to_string(status) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

std::optional<EmbeddingsEndpoint> embeddings_endpoint(std::string_view base_url) {
    // The URL parser drops a fragment; an address that has one is refused, not shortened.
    if (base_url.find('#') != std::string_view::npos) return std::nullopt;
    auto url = parse_web_url(base_url);
    // A query is refused because the API path is appended to the end of the text and would land
    // inside the query. Credentials in the address are refused as well.
    if (!url || !url->username.empty() || !url->password.empty() || url->query) return std::nullopt;
    const bool loopback = is_loopback_host(*url);
    // Requests carry the API key in a header, so plain http is accepted only for a loopback host,
    // where it does not cross the network.
    if (url->scheme != "https" && !(url->scheme == "http" && loopback)) return std::nullopt;
    // Every trailing slash goes before the path is added: a base path of "/base//" gives
    // "/base/v1/embeddings".
    std::string target = url->request_url();
    while (!target.empty() && target.back() == '/') target.pop_back();
    return EmbeddingsEndpoint{.url = target + "/v1/embeddings", .loopback = loopback};
}

EmbeddingsClient::EmbeddingsClient(std::string api_key, std::optional<EmbeddingsEndpoint> endpoint,
                                   std::uint64_t timeout_ms)
    : api_key_(std::move(api_key)), endpoint_(std::move(endpoint)), timeout_ms_(timeout_ms) {}

// An unset or empty setting selects the default address. A setting that is present but refused
// does not fall back to it: the client is built without an endpoint, and embed_batch reports the
// bad base URL.
EmbeddingsClient EmbeddingsClient::from_settings(std::string api_key) {
    const char* configured = std::getenv(kEmbeddingsBaseUrlSetting);
    const std::string_view base =
        configured != nullptr && *configured != '\0' ? std::string_view(configured) : kDefaultEmbeddingsBaseUrl;
    return EmbeddingsClient(std::move(api_key), embeddings_endpoint(base));
}

Result<std::vector<TextEmbedding>> EmbeddingsClient::embed_batch(const std::vector<std::string>& texts) const {
    // Hashes are kept by text position, the same numbering the answer's indexes use.
    std::vector<std::string> hashes;
    hashes.reserve(texts.size());
    for (const std::string& t : texts) hashes.push_back(crypto::hex_encode(crypto::sha256(t)));
    // Must come before the request is built, which reads the endpoint without a further test.
    if (!endpoint_) return std::unexpected(request_failed("invalid embeddings base URL"));

    // A loopback endpoint skips the proxy, since a proxy would look for that address on its own
    // machine.
    HttpExchange request{.url = endpoint_->url,
                         .headers = {{"authorization", "Bearer " + api_key_}, {"content-type", "application/json"}},
                         .body = embeddings_request_body(kModel, texts, kDimensions),
                         .timeout_ms = timeout_ms_,
                         .max_body = kMaxBody,
                         .bypass_proxy = endpoint_->loopback};
    // What the service or the HTTP library says may echo the key: it never reaches a message.
    // Only that part is searched, so the system's own words stay as they are whatever the key.
    auto fail = [&](std::string message, std::string echoed = {}) -> std::unexpected<CommerceError> {
        // Only the second argument is redacted. A new failure path must pass whatever the service
        // or library said as echoed and keep message to the client's own words.
        const std::string header_value = "Bearer " + api_key_;
        return std::unexpected(CommerceError::external_service(
            std::move(message) + redact_secrets(std::move(echoed), {header_value, api_key_})));
    };
    auto reply = http_post(request);
    if (!reply) return fail("OpenAI API request failed: ", reply.error());
    // Everything outside 200 to 299 is an error, redirects included.
    if (reply->status < 200 || reply->status > 299) {
        const std::string status = http_status_text(reply->status);
        // The status arrived but its body could not be read, so the message gives both the status
        // and the reason.
        if (!reply->body) {
            return fail("OpenAI API error (" + status + "); failed to read error body: ", reply->body_failure);
        }
        std::string body = lossy_utf8(std::move(*reply->body));
        if (blank(body)) return fail("OpenAI API error (" + status + ") with empty response body");
        return fail("OpenAI API error (" + status + "): ", std::move(body));
    }
    if (!reply->body) return fail("Failed to parse OpenAI response: ", reply->body_failure);
    auto decoded = decode_embedding_response(*reply->body);
    // A decoding error may quote part of the answer, so it is passed as echoed text.
    if (!decoded) return fail("Failed to parse OpenAI response: ", decoded.error().to_string());

    // Slots let the answer arrive in any order. An index that comes twice overwrites the earlier
    // vector, and a text that got none leaves its slot empty: for three texts, indexes 0, 2, 2
    // leave slot 1 empty and the batch fails below.
    std::vector<std::optional<TextEmbedding>> slots(texts.size());
    for (EmbeddingData& d : decoded->data) {
        // With two texts only 0 and 1 are valid; the test must precede the write, as the index
        // comes from the service.
        if (d.index >= texts.size()) return fail("OpenAI response index out of bounds: " + std::to_string(d.index));
        // The hash is copied, not moved, because a repeated index needs it again.
        slots[d.index] = TextEmbedding{.embedding = std::move(d.embedding), .text_hash = hashes[d.index]};
    }
    std::vector<TextEmbedding> out;
    out.reserve(slots.size());
    for (auto& slot : slots) {
        if (!slot) return fail("OpenAI response missing embeddings");
        out.push_back(std::move(*slot));
    }
    return out;
}

// Runs a batch of one, so the answer must carry index 0. A successful batch holds one result per
// text; the empty test keeps front() from being called on an empty vector should that ever change.
Result<TextEmbedding> EmbeddingsClient::embed(std::string_view text) const {
    auto batch = embed_batch({std::string(text)});
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (batch->empty()) return std::unexpected(CommerceError::external_service("No embedding returned"));
    return std::move(batch->front());
}

}  // namespace velmora::net
