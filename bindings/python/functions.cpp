// `jcs_canonicalize`, `payload_plain_hash` and `merkle_root`: arguments in, the crypto layer's
// entry points called, bytes or its ValueError/RuntimeError out.
#include "functions.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/jcs.hpp"
#include "crypto/merkle.hpp"
#include "crypto/payload_hash.hpp"

namespace velmora::py {

namespace {

// Takes the error by value so that its message can be moved into the failure; the kind is tested
// before either branch moves the text.
Failure to_failure(crypto::ModuleFunctionError error) {
    return error.is_value_error() ? Failure::value(std::move(error.message))
                                  : Failure::runtime(std::move(error.message));
}

// `N` is deduced from the digest, so one template serves both hash functions; the bytes are copied
// because `Bytes` owns a vector.
template <std::size_t N>
Bytes digest_bytes(const std::array<std::uint8_t, N>& digest) {
    return Bytes{std::vector<std::uint8_t>(digest.begin(), digest.end())};
}

Outcome<Bytes> jcs_canonicalize(std::string json_str) {
    auto canonical = crypto::jcs_canonicalize(json_str);
    if (!canonical) return std::unexpected(to_failure(std::move(canonical).error()));
    return Bytes{std::vector<std::uint8_t>(canonical->begin(), canonical->end())};
}

// An omitted salt and an empty one stay distinct: None leaves `salt_view` without a value, while
// b"" gives a present span of length 0. The salt's length is not tested here but left to the
// crypto call.
Outcome<Bytes> payload_plain_hash(std::string json_str, std::optional<Bytes> salt) {
    std::optional<std::span<const std::uint8_t>> salt_view;
    // The span borrows the bytes of `salt`, a by-value parameter that lives until the return, so
    // the view stays valid throughout the hash call.
    if (salt) salt_view = std::span<const std::uint8_t>(salt->data);
    auto digest = crypto::payload_plain_hash(json_str, salt_view);
    if (!digest) return std::unexpected(to_failure(std::move(digest).error()));
    return digest_bytes(*digest);
}

Outcome<Bytes> merkle_root(std::vector<ByteString> leaves) {
    std::vector<std::vector<std::uint8_t>> raw;
    raw.reserve(leaves.size());
    // Each leaf's buffer is moved, not copied, and keeps its place in the list. An empty list
    // makes no pass here and still reaches the crypto call.
    for (ByteString& leaf : leaves) raw.push_back(std::move(leaf.data));
    auto root = crypto::merkle_root(raw);
    if (!root) return std::unexpected(to_failure(std::move(root).error()));
    return digest_bytes(*root);
}

}  // namespace

// The module build adds the functions in this order and dereferences each pointer. A fourth entry
// needs the array size raised here and in the header; dropping one without lowering the size would
// leave a null pointer at the end.
std::array<const FunctionDef*, 3> module_functions() {
    // Their failures carry their whole text (the crypto layer's prefixes included).
    return {
        &FunctionDef::of<&jcs_canonicalize>(
            {.name = "jcs_canonicalize",
             .params = {"json_str"},
             .error = "",
             .doc = "RFC 8785 JCS canonical-form bytes for a JSON string.\n"
                    "\n"
                    "Returns the canonical UTF-8 byte sequence (callers SHA-256 it themselves\n"
                    "when comparing against ground truth)."}),
        &FunctionDef::of<&payload_plain_hash>(
            {.name = "payload_plain_hash",
             .params = {"json_str", "salt=None"},
             .error = "",
             .doc = "QOR v1.0 payload-plain hash.\n"
                    "\n"
                    "Equivalent to `sha256(domain.PAYLOAD_PLAIN || optional_salt || jcs(payload))`.\n"
                    "Salt, when provided, must be exactly 16 bytes."}),
        &FunctionDef::of<&merkle_root>(
            {.name = "merkle_root",
             .params = {"leaves"},
             .error = "",
             .doc = "Merkle root for a list of 32-byte leaves.\n"
                    "\n"
                    "Returns a 32-byte digest. Each leaf must be exactly 32 bytes. An empty\n"
                    "list yields the empty-tree sentinel from `velmora-crypto`."}),
    };
}

}  // namespace velmora::py
