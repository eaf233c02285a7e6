// Merkle root over 32-byte leaves with the sync protocol's node tag and pad leaf; not a proof
// builder or checker.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/digest.hpp"
#include "crypto/module_function_error.hpp"

namespace velmora::crypto {

inline constexpr std::string_view kMerkleNodeTag = "QOR_NODE_V1";
inline constexpr std::string_view kMerklePadLeafTag = "QOR_PAD_LEAF_V1";

// SHA-256 of "QOR_PAD_LEAF_V1": computed once per process on first use; safe from any thread.
const Sha256Digest& merkle_pad_leaf();

// No leaves: the pad leaf. One leaf: that leaf, not hashed. Otherwise the leaves, padded with
// pad leaves to a power of two, are paired level by level with
// parent = SHA-256("QOR_NODE_V1" || left || right).
Sha256Digest compute_merkle_root(std::span<const Sha256Digest> leaves);

// The root over byte strings already taken from the caller: the first leaf, in order, whose
// length is not 32 is InvalidLeaf ("leaf I must be 32 bytes, got N").
std::expected<Sha256Digest, ModuleFunctionError> merkle_root(std::span<const std::vector<std::uint8_t>> leaves);

}  // namespace velmora::crypto
