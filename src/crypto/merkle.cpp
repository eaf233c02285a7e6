// Merkle root: two buffers swap roles level by level, so a root costs one allocation pair.
#include "crypto/merkle.hpp"

#include <algorithm>
#include <string>

namespace velmora::crypto {

const Sha256Digest& merkle_pad_leaf() {
  static const Sha256Digest pad = sha256(kMerklePadLeafTag);
  return pad;
}

namespace {

// Taken at the library's load, not on first use: a child made by fork() then never finds it half
// taken by a thread the child does not have.
[[maybe_unused]] const Sha256Digest& g_pad_at_load = merkle_pad_leaf();

}  // namespace

Sha256Digest compute_merkle_root(std::span<const Sha256Digest> leaves) {
  if (leaves.empty()) return merkle_pad_leaf();
  if (leaves.size() == 1) return leaves.front();
  std::size_t width = 1;
  while (width < leaves.size()) width *= 2;
  std::vector<Sha256Digest> level(leaves.begin(), leaves.end());
  level.resize(width, merkle_pad_leaf());
  std::vector<Sha256Digest> parents(width / 2);
  Sha256 h;
  while (width > 1) {
    for (std::size_t i = 0; i < width / 2; ++i) {
      h.update(kMerkleNodeTag);
      h.update(std::span<const std::uint8_t>(level[2 * i]));
      h.update(std::span<const std::uint8_t>(level[2 * i + 1]));
      parents[i] = h.finish();
    }
    width /= 2;
    level.swap(parents);
  }
  return level.front();
}

std::expected<Sha256Digest, ModuleFunctionError> merkle_root(std::span<const std::vector<std::uint8_t>> leaves) {
  std::vector<Sha256Digest> fixed(leaves.size());
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (leaves[i].size() != kSha256Size) {
      return std::unexpected(ModuleFunctionError{ModuleFunctionErrorKind::InvalidLeaf,
                                                 "leaf " + std::to_string(i) + " must be 32 bytes, got " +
                                                     std::to_string(leaves[i].size())});
    }
    std::copy(leaves[i].begin(), leaves[i].end(), fixed[i].begin());
  }
  return compute_merkle_root(fixed);
}

}  // namespace velmora::crypto
