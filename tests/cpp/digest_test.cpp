// Tests of SHA-256 (one-shot and incremental) against the published NIST examples, of
// HMAC-SHA256 against the RFC 4231 vectors, and of hexadecimal text.
#include "crypto/digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::crypto {
namespace {

// Turns a hex literal of a test vector into bytes. value() throws when the text does not decode,
// so a mistyped vector stops the run instead of testing the wrong bytes.
std::vector<std::uint8_t> bytes_of(std::string_view hex) { return hex_decode(hex).value(); }

struct Sha256Case {
  std::string message;
  std::string digest;
};

class Sha256Vector : public ::testing::TestWithParam<Sha256Case> {};

TEST_P(Sha256Vector, MatchesThePublishedDigest) {
  EXPECT_EQ(hex_encode(sha256(GetParam().message)), GetParam().digest);

  // The same bytes fed in uneven pieces give the same digest.
  Sha256 incremental;
  // A reference, so the million-byte case is not copied; the views cut from it below stay valid
  // for the whole test.
  const std::string& m = GetParam().message;
  std::size_t pos = 0;
  // Piece sizes grow as 1, 4, 13, 40, 121 and so on, so updates begin and end off the 64-byte
  // block boundaries. The fifth piece of a long message runs from byte 58 to 179 and crosses two
  // of them.
  for (std::size_t piece = 1; pos < m.size(); piece = piece * 3 + 1) {
    // The last piece is cut to what is left: a 56-byte message goes in as 1, 4, 13 and then 38
    // instead of 40.
    const std::size_t n = std::min(piece, m.size() - pos);
    incremental.update(std::string_view(m).substr(pos, n));
    pos += n;
  }
  EXPECT_EQ(hex_encode(incremental.finish()), GetParam().digest);
}

// The lengths reach different padding paths. 56 bytes leave no room in the block for the marker
// and the 8-byte length (56 + 9 = 65), so a second block is needed; 112 bytes fit in two; a
// million bytes are exactly 15625 blocks, so the padding gets a block of its own.
INSTANTIATE_TEST_SUITE_P(
    Nist, Sha256Vector,
    ::testing::Values(
        Sha256Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Sha256Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Sha256Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Sha256Case{"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnop"
                   "qklmnopqrlmnopqrsmnopqrstnopqrstu",
                   "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        Sha256Case{std::string(1'000'000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

TEST(Sha256Incremental, StartsOverAfterFinishAndTakesBytes) {
  Sha256 h;
  h.update("ab").update("c");
  EXPECT_EQ(hex_encode(h.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // No update comes between the two finish calls, so a digest other than the first shows that
  // finish cleared the state.
  EXPECT_EQ(hex_encode(h.finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // An array rather than a literal, which would add a terminating zero as a fourth byte.
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  h.update(std::span<const std::uint8_t>(abc));
  // The move happens with three bytes taken in but not finished, so it has to carry the pending
  // input along.
  Sha256 moved = std::move(h);
  EXPECT_EQ(moved.finish(), sha256("abc"));
  EXPECT_EQ(sha256(std::span<const std::uint8_t>(abc)), sha256("abc"));
}

struct HmacCase {
  std::string name;
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> data;
  std::string mac;  // full digest, or its leading bytes where the RFC truncates
};

class HmacVector : public ::testing::TestWithParam<HmacCase> {};

TEST_P(HmacVector, MatchesRfc4231) {
  const std::string mac = hex_encode(hmac_sha256(GetParam().key, GetParam().data));
  // Cuts the computed code to the length of the expected one: case5 lists 32 digits, so 16 bytes
  // are compared, while the 64-digit cases are compared whole.
  EXPECT_EQ(mac.substr(0, GetParam().mac.size()), GetParam().mac);
}

std::vector<std::uint8_t> repeat(std::uint8_t b, std::size_t n) {
  return std::vector<std::uint8_t>(n, b);
}

std::vector<std::uint8_t> text(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The 131-byte keys of case6 and case7 exceed the 64-byte block, so HMAC hashes them first; the
// other keys are shorter than a block. The case name becomes the test's suffix and must stay
// unique.
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HmacVector,
    ::testing::Values(
        HmacCase{"case1", repeat(0x0b, 20), text("Hi There"),
                 "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        HmacCase{"case2", text("Jefe"), text("what do ya want for nothing?"),
                 "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        HmacCase{"case3", repeat(0xaa, 20), repeat(0xdd, 50),
                 "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        HmacCase{"case4", bytes_of("0102030405060708090a0b0c0d0e0f10111213141516171819"),
                 repeat(0xcd, 50),
                 "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        HmacCase{"case5", repeat(0x0c, 20), text("Test With Truncation"),
                 "a3b6167473100ee06e0c796c2955552b"},
        HmacCase{"case6", repeat(0xaa, 131),
                 text("Test Using Larger Than Block-Size Key - Hash Key First"),
                 "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        HmacCase{"case7", repeat(0xaa, 131),
                 text("This is a test using a larger than block-size key and a larger than "
                      "block-size data. The key needs to be hashed before being used by the "
                      "HMAC algorithm."),
                 "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"}),
    [](const auto& info) { return info.param.name; });

TEST(Hmac, TextOverloadAndEmptyKey) {
  EXPECT_EQ(hex_encode(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A webhook whose secret is the empty text is still signed.
  EXPECT_EQ(hex_encode(hmac_sha256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const std::vector<std::uint8_t> raw = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_encode(raw), "000fa0ff");
  // 0xfe is negative where char is signed, so this also checks that text bytes are encoded as
  // unsigned values.
  EXPECT_EQ(hex_encode(std::string_view("\x01\xfe", 2)), "01fe");
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(hex_decode("000fa0ff"), raw);
  EXPECT_EQ(hex_decode("000FA0FF"), raw);
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
  // Covers two kinds of bad text: an odd number of characters, as in "abc" or "00 ", and an even
  // number with a character that is no hex digit, as in "0x00" or "g0".
  for (std::string bad : {"0", "abc", "zz", "0x00", "00 ", " 00", "g0"}) {
    EXPECT_FALSE(hex_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velmora::crypto
