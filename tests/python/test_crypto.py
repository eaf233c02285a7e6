"""The three module functions: canonical JSON bytes, the tagged payload hash and the Merkle
root, checked against digests computed here with hashlib."""
import hashlib

import pytest

import velmora_embedded as ve

TAG = b"QOR_PAYLOAD_PLAIN_V1"
NODE = b"QOR_NODE_V1"
PAD = hashlib.sha256(b"QOR_PAD_LEAF_V1").digest()


def h(*parts):
    return hashlib.sha256(b"".join(parts)).digest()


@pytest.mark.parametrize(
    "text, canonical",
    [
        ('{"b": 1, "a": [true, null, "x"]}', b'{"a":[true,null,"x"],"b":1}'),
        ("9007199254740993", b"9007199254740992"),
        ("1e21", b"1e+21"),
        ("1e20", b"100000000000000000000"),
        ("1e-7", b"1e-7"),
        ("-0", b"0"),
        ("1.0", b"1"),
        ('"\\u00e9\\u0007"', '"é\\u0007"'.encode()),
        # UTF-16 code unit order: U+1F600 (the pair D83D DE00) sorts before U+E000,
        # though its code point is the larger.
        ('{"\ue000": 2, "\U0001f600": 1}', '{"\U0001f600":1,"\ue000":2}'.encode()),
    ],
)
def test_jcs_canonicalize(text, canonical):
    assert ve.jcs_canonicalize(text) == canonical


def test_jcs_invalid_json_names_the_reader_fault():
    with pytest.raises(ValueError) as e:
        ve.jcs_canonicalize('{"a": 1} x')
    assert str(e.value) == "invalid JSON: trailing characters at line 1 column 10"


def test_payload_hash_is_tag_salt_canonical():
    salt = bytes(range(16))
    assert ve.payload_plain_hash('{"b":1,"a":2}') == h(TAG, b'{"a":2,"b":1}')
    assert ve.payload_plain_hash('{"b":1,"a":2}', salt) == h(TAG, salt, b'{"a":2,"b":1}')
    # The same value in another notation hashes the same.
    assert ve.payload_plain_hash('{ "a" : 2.0, "b" : 1e0 }') == ve.payload_plain_hash('{"b":1,"a":2}')
    assert ve.payload_plain_hash('"x"') == h(TAG, b'"x"')


def test_payload_hash_reads_json_before_checking_the_salt():
    with pytest.raises(ValueError) as e:
        ve.payload_plain_hash("{", b"")
    assert str(e.value).startswith("invalid JSON: EOF while parsing")
    with pytest.raises(ValueError) as e:
        ve.payload_plain_hash("{}", b"")
    assert str(e.value) == "salt must be exactly 16 bytes, got 0"
    with pytest.raises(TypeError):
        ve.payload_plain_hash("{}", bytearray(16))


def test_merkle_root_shapes():
    leaves = [hashlib.sha256(bytes([i])).digest() for i in range(5)]
    assert ve.merkle_root([]) == PAD
    assert ve.merkle_root(leaves[:1]) == leaves[0]
    assert ve.merkle_root(leaves[:2]) == h(NODE, leaves[0], leaves[1])
    three = h(NODE, h(NODE, leaves[0], leaves[1]), h(NODE, leaves[2], PAD))
    assert ve.merkle_root(leaves[:3]) == three
    assert ve.merkle_root(leaves[:3] + [PAD]) == three
    level = leaves + [PAD] * 3
    while len(level) > 1:
        level = [h(NODE, level[i], level[i + 1]) for i in range(0, len(level), 2)]
    assert ve.merkle_root(leaves) == level[0]


def test_merkle_root_leaf_forms_and_errors():
    leaf = bytes(range(32))
    assert ve.merkle_root([bytearray(leaf), list(leaf)]) == h(NODE, leaf, leaf)
    with pytest.raises(OverflowError) as e:
        ve.merkle_root([[256] * 32])
    assert str(e.value) == "out of range integral type conversion attempted"
    with pytest.raises(ValueError) as e:
        ve.merkle_root([leaf, leaf, bytes(31)])
    assert str(e.value) == "leaf 2 must be 32 bytes, got 31"
    for bad in ("abc", ["a" * 32]):
        with pytest.raises(TypeError) as e:
            ve.merkle_root(bad)
        assert "Can't extract `str` to `Vec`" in str(e.value)
