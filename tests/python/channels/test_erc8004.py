"""The Erc8004 API: validation requests and scored responses, the status a request's latest
response gives, the agent summary, and the argument checks that run before the store."""

import sqlite3

import pytest

import velmora_embedded as ve


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "agents.db")


@pytest.fixture
def erc(db_path):
    return ve.Commerce(db_path).erc8004


def rows(db_path, sql, params=()):
    raw = sqlite3.connect(db_path)
    try:
        return raw.execute(sql, params).fetchall()
    finally:
        raw.close()


def failure(exc, call):
    with pytest.raises(exc) as e:
        call()
    return str(e.value)


def test_the_class_cannot_be_made_and_each_read_is_a_new_object(db_path):
    commerce = ve.Commerce(db_path)
    assert commerce.erc8004 is not commerce.erc8004
    with pytest.raises(TypeError):
        ve.Erc8004()
    commerce.erc8004.request_validation("0xh", "reg", "1", "0xval", "ipfs://r")
    assert commerce.erc8004.validation_status("0xh") is None


def test_module_ends_with_the_agent_registry_classes():
    assert ve.__all__[-8:] == [
        "AgentIdentity", "AgentFeedback", "FeedbackSummary", "AgentValidationRequest",
        "AgentValidationResponse", "AgentValidationStatus", "ValidationSummary", "Erc8004",
    ]


def test_requesting_a_hash_twice_is_a_conflict(erc, db_path):
    first = erc.request_validation("0xh", "reg", "1", "0xval", "")
    assert (first.request_hash, first.agent_registry, first.agent_id, first.validator_address, first.request_uri) == (
        "0xh", "reg", "1", "0xval", "")
    assert first.created_at.endswith("+00:00")
    message = failure(RuntimeError, lambda: erc.request_validation("0xh", "r2", "2", "v", "u"))
    assert message.startswith("Failed to request validation: Conflict: ")
    assert rows(db_path, "SELECT agent_registry FROM agent_validation_requests") == [("reg",)]


@pytest.mark.parametrize("response, exc, message", [
    (101, RuntimeError,
     "Failed to respond to validation: Validation error: validation response must be between 0 and 100"),
    (256, ValueError, "Invalid response: out of range"),
    (4294967295, ValueError, "Invalid response: out of range"),
    (-1, OverflowError, "out of range integral type conversion attempted"),
    (4294967296, OverflowError, "out of range integral type conversion attempted"),
])
def test_refused_scores_store_nothing(erc, db_path, response, exc, message):
    erc.request_validation("0xh", "reg", "1", "0xval", "u")
    assert failure(exc, lambda: erc.respond_validation("0xh", response)) == message
    assert rows(db_path, "SELECT COUNT(*) FROM agent_validation_responses") == [(0,)]


def test_range_is_checked_before_the_request_is_looked_up(erc):
    assert failure(RuntimeError, lambda: erc.respond_validation("0xnever", 101)).endswith(
        "validation response must be between 0 and 100")
    assert failure(RuntimeError, lambda: erc.respond_validation("0xnever", 100)) == (
        "Failed to respond to validation: Record not found")


def test_a_response_counts_as_the_requested_validator(erc):
    erc.request_validation("0xh", "reg", "1", "0xValidator", "u")
    r = erc.respond_validation("0xh", 100, response_uri="ipfs://resp", response_hash="rh", tag="")
    assert (r.request_hash, r.agent_registry, r.agent_id, r.validator_address, r.response) == (
        "0xh", "reg", "1", "0xValidator", 100)
    assert (r.response_uri, r.response_hash, r.tag) == ("ipfs://resp", "rh", "")
    assert len(r.id) == 36 and r.id == r.id.lower()
    bare = erc.respond_validation("0xh", 0)
    assert (bare.response_uri, bare.response_hash, bare.tag) == (None, None, None)


def test_status_follows_the_latest_response(erc):
    assert erc.validation_status("0xnever") is None
    erc.request_validation("0xh", "reg", "1", "0xval", "u")
    assert erc.validation_status("0xh") is None
    erc.respond_validation("0xh", 40, response_hash="a", tag="first")
    second = erc.respond_validation("0xh", 80, response_hash="b", tag="second")
    status = erc.validation_status("0xh")
    assert (status.validator_address, status.agent_registry, status.agent_id) == ("0xval", "reg", "1")
    assert (status.response, status.response_hash, status.tag) == (80, "b", "second")
    assert status.last_update == second.created_at


def test_summary_counts_every_response_and_drops_the_remainder(erc):
    empty = erc.validation_summary("reg", "1")
    assert (empty.count, empty.average_response) == ("0", 0)
    erc.request_validation("0xa", "reg", "1", "v1", "u")
    erc.request_validation("0xb", "reg", "1", "v2", "u")
    erc.request_validation("0xc", "reg", "2", "v1", "u")
    for score in (90, 95):
        erc.respond_validation("0xa", score, tag="t")
    erc.respond_validation("0xb", 100)
    erc.respond_validation("0xc", 10)
    for validators in (None, []):
        s = erc.validation_summary("reg", "1", validators)
        assert (s.count, s.average_response) == ("3", 95)
    tagged = erc.validation_summary("reg", "1", ["v1", "v2"], tag="t")
    assert (tagged.count, tagged.average_response) == ("2", 92)
    erc.request_validation("0xd", "reg", "3", "v", "u")
    erc.respond_validation("0xd", 50)
    erc.respond_validation("0xd", 51)
    assert erc.validation_summary("reg", "3").average_response == 50
    with pytest.raises(TypeError):
        erc.validation_summary("reg", "1", "v1")


# ---- identities --------------------------------------------------------------------------------

CARD = "7d444840-9dc0-41d1-b245-5ffdce74fad2"


def test_registration_normalises_its_converted_values(erc):
    a = erc.register_identity("reg", "1", "uri", wallet_proof_type="eip712", wallet_proof_chain_id="+0010",
                              wallet_proof_deadline="2030-01-01T12:00:00+02:00")
    assert (a.wallet_proof_type, a.wallet_proof_chain_id, a.wallet_proof_deadline) == (
        "eip_712", "10", "2030-01-01T10:00:00+00:00")
    assert a.active is True and a.created_at == a.updated_at
    assert (a.agent_wallet, a.owner_address, a.agent_card_id, a.registration) == (None, None, None, None)
    top = erc.register_identity("reg", "2", "uri", wallet_proof_chain_id="18446744073709551615", active=False)
    assert top.wallet_proof_chain_id == "18446744073709551615" and top.active is False
    assert erc.get_identity("reg", "2").wallet_proof_chain_id == "18446744073709551615"


def test_registering_a_pair_twice_is_a_conflict(erc):
    erc.register_identity("reg", "1", "uri")
    message = failure(RuntimeError, lambda: erc.register_identity("reg", "1", "other"))
    assert message.startswith("Failed to register agent identity: Conflict: ")
    assert "agent_registry" in message and "agent_id" in message
    assert erc.get_identity("reg", "1").agent_uri == "uri"
    erc.register_identity("reg2", "1", "uri")


@pytest.mark.parametrize("kwargs, message", [
    (dict(agent_card_id="not-a-uuid", wallet_proof_type="bad", wallet_proof_chain_id="x"),
     "Invalid agent_card_id UUID"),
    (dict(wallet_proof_type="EIP712", wallet_proof_chain_id="x"), "Invalid agent wallet proof type: EIP712"),
    (dict(wallet_proof_chain_id="-0", wallet_proof_deadline="soon"),
     "Invalid wallet_proof_chain_id: expected unsigned integer string"),
    (dict(wallet_proof_deadline="2030-01-01"), "Invalid wallet_proof_deadline RFC 3339 timestamp"),
])
def test_value_errors_come_in_signature_order_and_store_nothing(erc, kwargs, message):
    assert failure(ValueError, lambda: erc.register_identity("reg", "1", "uri", **kwargs)) == message
    assert failure(ValueError, lambda: erc.update_identity("reg", "1", **kwargs)) == message
    assert erc.get_identity("reg", "1") is None


@pytest.mark.parametrize("text", ["18446744073709551616", "", "+", "-1", "-0", " 1", "1 ", "1.0", "1_000", "0x1",
                                  "++1", "\u0661"])
def test_unsigned_integer_text_refusals(erc, text):
    assert failure(ValueError, lambda: erc.set_agent_wallet("reg", "1", "w", proof_chain_id=text)) == (
        "Invalid proof_chain_id: expected unsigned integer string")


def test_an_int_where_text_is_expected_is_a_type_error(erc):
    with pytest.raises(TypeError):
        erc.register_identity("reg", "1", "uri", wallet_proof_chain_id=5)


def test_an_unknown_card_is_a_validation_error(erc):
    message = failure(RuntimeError, lambda: erc.register_identity("reg", "1", "uri", agent_card_id=CARD))
    assert message.startswith("Failed to register agent identity: Validation error: ")
    assert erc.get_identity("reg", "1") is None


def test_wallet_binding_replaces_and_clears_all_proof_fields(erc):
    erc.register_identity("reg", "1", "uri", agent_wallet="0xAbC")
    assert erc.get_identity_by_wallet("0xabc") is None
    assert erc.get_identity_by_wallet("0xAbC").agent_id == "1"
    bound = erc.set_agent_wallet("reg", "1", "0xW", proof_type="erc1271", proof="p", proof_chain_id="8453",
                                 proof_deadline="2030-01-01T00:00:00Z")
    assert (bound.agent_wallet, bound.wallet_proof_type, bound.wallet_proof, bound.wallet_proof_chain_id,
            bound.wallet_proof_deadline) == ("0xW", "erc_1271", "p", "8453", "2030-01-01T00:00:00+00:00")
    again = erc.set_agent_wallet("reg", "1", "0xV")
    assert (again.agent_wallet, again.wallet_proof_type, again.wallet_proof, again.wallet_proof_chain_id,
            again.wallet_proof_deadline) == ("0xV", None, None, None, None)
    cleared = erc.clear_agent_wallet("reg", "1")
    assert cleared.agent_wallet is None and erc.get_identity_by_wallet("0xV") is None


def test_update_merges_given_fields(erc):
    before = erc.register_identity("reg", "1", "uri", agent_wallet="0xW", owner_address="0xO")
    touched = erc.update_identity("reg", "1")
    assert (touched.agent_uri, touched.agent_wallet, touched.owner_address) == ("uri", "0xW", "0xO")
    assert touched.created_at == before.created_at
    changed = erc.update_identity("reg", "1", owner_address="", agent_wallet=None, active=False,
                                  wallet_proof_type="eip_712")
    assert (changed.owner_address, changed.agent_wallet, changed.active, changed.wallet_proof_type) == (
        "", "0xW", False, "eip_712")
    assert erc.get_identity("reg", "1").owner_address == ""


@pytest.mark.parametrize("call, prefix", [
    (lambda e: e.update_identity("reg", "9", agent_uri="x"), "Failed to update agent identity: "),
    (lambda e: e.set_agent_wallet("reg", "9", "w"), "Failed to set agent wallet: "),
    (lambda e: e.clear_agent_wallet("reg", "9"), "Failed to clear agent wallet: "),
])
def test_changing_an_unknown_pair_is_not_found(erc, call, prefix):
    erc.register_identity("reg", "1", "uri")
    assert failure(RuntimeError, lambda: call(erc)) == prefix + "Record not found"
    assert erc.count_identities() == "1"
    assert erc.get_identity("reg", " 1") is None


def test_listing_and_counting(erc, db_path):
    assert erc.count_identities() == "0"
    raw = sqlite3.connect(db_path)
    raw.executemany(
        "INSERT INTO agent_identities (id, agent_registry, agent_id, agent_uri, active, created_at, updated_at)"
        " VALUES (?, 'reg', ?, 'u', ?, ?, ?)",
        [(f"00000000-0000-4000-8000-{i:012d}", str(i), 0 if i % 2 else 1,
          f"2030-01-01T00:{i // 60:02d}:{i % 60:02d}+00:00", "2030-01-01T00:00:00+00:00") for i in range(105)])
    raw.commit()
    raw.close()
    newest = erc.list_identities()
    assert len(newest) == 100 and newest[0].agent_id == "104" and newest[-1].agent_id == "5"
    assert len(erc.list_identities(limit=5000)) == 105
    assert erc.list_identities(limit=0) == []
    assert erc.list_identities(offset=105) == []
    assert [a.agent_id for a in erc.list_identities(limit=2, offset=1)] == ["103", "102"]
    assert all(not a.active for a in erc.list_identities(active=False))
    assert erc.count_identities(limit=1) == "105"
    assert erc.count_identities(active=False) == "52"
    assert erc.count_identities(agent_id="7") == "1"
    assert len(erc.list_identities(limit=4294967295)) == 105
    assert failure(OverflowError, lambda: erc.list_identities(limit=-1)) == (
        "out of range integral type conversion attempted")
    assert failure(ValueError, lambda: erc.count_identities(agent_card_id="x")) == "Invalid agent_card_id UUID"


# ---- Feedback and reputation ----------------------------------------------------------------

I64_MAX = 2 ** 63 - 1


def give(erc, client="0xc", value="1", decimals=0, **kwargs):
    return erc.give_feedback("reg", "1", client, value, decimals, **kwargs)


def test_indexes_count_per_client_and_survive_revocation(erc):
    assert [give(erc).feedback_index for _ in range(2)] == ["1", "2"]
    assert give(erc, client="0xd").feedback_index == "1"
    revoked = erc.revoke_feedback("reg", "1", "0xc", "2")
    assert (revoked.is_revoked, revoked.feedback_index) == (True, "2")
    assert revoked.revoked_at.endswith("+00:00")
    third = give(erc, tag1="t", endpoint="https://e")
    assert (third.feedback_index, third.is_revoked, third.revoked_at, third.tag1, third.tag2, third.endpoint) == (
        "3", False, None, "t", None, "https://e")
    assert third.created_at.endswith("+00:00") and len(third.id) == 36
    # Another agent of the same client starts again too.
    assert erc.give_feedback("reg", "2", "0xc", "1", 0).feedback_index == "1"


@pytest.mark.parametrize("text, stored", [
    ("+5", "5"), ("-0", "0"), ("007", "7"), ("-9223372036854775808", "-9223372036854775808"),
    (str(I64_MAX), str(I64_MAX)),
])
def test_values_are_read_as_signed_integer_text(erc, text, stored):
    assert give(erc, value=text).value == stored


@pytest.mark.parametrize("value, decimals, exc, message", [
    ("", 0, ValueError, "Invalid value: expected integer string"),
    ("+", 0, ValueError, "Invalid value: expected integer string"),
    ("-", 0, ValueError, "Invalid value: expected integer string"),
    (" 5", 0, ValueError, "Invalid value: expected integer string"),
    ("5.0", 0, ValueError, "Invalid value: expected integer string"),
    ("1_000", 0, ValueError, "Invalid value: expected integer string"),
    ("0x10", 0, ValueError, "Invalid value: expected integer string"),
    ("9" * 40, 0, ValueError, "Invalid value: expected integer string"),
    ("5", 256, ValueError, "Invalid value_decimals: out of range"),
    ("5.0", 256, ValueError, "Invalid value: expected integer string"),
    ("5", 19, RuntimeError,
     "Failed to give agent feedback: Validation error: value_decimals must be between 0 and 18"),
    (str(2 ** 63), 19, RuntimeError,
     "Failed to give agent feedback: Validation error: value_decimals must be between 0 and 18"),
    (str(2 ** 63), 18, RuntimeError, "Failed to give agent feedback: Validation error: feedback value exceeds i64 range"),
    (str(-2 ** 63 - 1), 0, RuntimeError,
     "Failed to give agent feedback: Validation error: feedback value exceeds i64 range"),
    ("5", -1, OverflowError, "out of range integral type conversion attempted"),
])
def test_refused_feedback_consumes_no_index(erc, db_path, value, decimals, exc, message):
    assert failure(exc, lambda: give(erc, value=value, decimals=decimals)) == message
    assert rows(db_path, "SELECT COUNT(*) FROM agent_feedback") == [(0,)]
    assert give(erc, decimals=18).feedback_index == "1"


def test_wrong_python_types_are_type_errors(erc):
    for call in (lambda: give(erc, value=5), lambda: give(erc, decimals="1"),
                 lambda: erc.read_all_feedback(client_addresses="0xc"),
                 lambda: erc.read_feedback("reg", "1", "0xc", 1)):
        with pytest.raises(TypeError):
            call()


def test_reading_and_revoking_single_entries(erc):
    first = give(erc)
    got = erc.read_feedback("reg", "1", "0xc", "+1")
    assert (got.id, got.feedback_index, got.value, got.is_revoked) == (first.id, "1", "1", False)
    assert erc.read_feedback("reg", "1", "0xc", "2") is None
    for bad in ("-1", "1.0", "", "18446744073709551616"):
        assert failure(ValueError, lambda: erc.read_feedback("reg", "1", "0xc", bad)) == (
            "Invalid feedback_index: expected unsigned integer string")
        assert failure(ValueError, lambda: erc.revoke_feedback("reg", "1", "0xc", bad)) == (
            "Invalid feedback_index: expected unsigned integer string")
    assert failure(RuntimeError, lambda: erc.revoke_feedback("reg", "1", "0xc", "2")) == (
        "Failed to revoke agent feedback: Record not found")
    once = erc.revoke_feedback("reg", "1", "0xc", "1")
    twice = erc.revoke_feedback("reg", "1", "0xc", "1")
    assert twice.is_revoked and twice.revoked_at >= once.revoked_at
    kept = erc.read_feedback("reg", "1", "0xc", "1")
    assert (kept.is_revoked, kept.revoked_at, kept.created_at) == (True, twice.revoked_at, first.created_at)


def test_read_all_filters_and_orders_newest_first(erc, db_path):
    give(erc, client="0xa", tag1="q", tag2="x")
    give(erc, client="0xb", tag1="q")
    give(erc, client="0xa", tag1="r")
    erc.give_feedback("other", "1", "0xa", "1", 0)
    erc.revoke_feedback("reg", "1", "0xa", "2")

    def keys(**kwargs):
        return [(e.agent_registry, e.client_address, e.feedback_index) for e in erc.read_all_feedback(**kwargs)]

    assert keys() == [("other", "0xa", "1"), ("reg", "0xb", "1"), ("reg", "0xa", "1")]
    assert keys(include_revoked=True)[:2] == [("other", "0xa", "1"), ("reg", "0xa", "2")]
    assert keys(agent_registry="reg", client_addresses=[]) == [("reg", "0xb", "1"), ("reg", "0xa", "1")]
    assert keys(agent_registry="reg", client_addresses=("0xa",), include_revoked=False) == [("reg", "0xa", "1")]
    assert keys(tag1="q", tag2="x") == [("reg", "0xa", "1")]
    assert keys(agent_id="2") == []
    assert keys(limit=1, offset=1) == [("reg", "0xb", "1")]
    assert keys(limit=0) == []

    raw = sqlite3.connect(db_path)
    raw.executemany(
        "INSERT INTO agent_feedback (id, agent_registry, agent_id, client_address, feedback_index, value, created_at)"
        " VALUES (?, 'bulk', '1', '0xz', ?, 1, '2020-01-01T00:00:00+00:00')",
        [(f"00000000-0000-4000-8000-{i:012d}", i) for i in range(1, 1006)])
    raw.commit()
    raw.close()
    assert len(erc.read_all_feedback()) == 100
    assert len(erc.read_all_feedback(limit=5000)) == 1000


def test_summary_rescales_the_entries_that_are_not_revoked(erc):
    give(erc, value="15", decimals=1)
    give(erc, value="250", decimals=2)
    give(erc, value="99999", decimals=4)
    erc.revoke_feedback("reg", "1", "0xc", "3")
    give(erc, client="0xd", value="7")
    s = erc.feedback_summary("reg", "1", ["0xc"])
    assert (s.count, s.summary_value, s.summary_value_decimals) == ("2", "400", 2)
    both = erc.feedback_summary("reg", "1", ["0xc", "0xd"])
    assert (both.count, both.summary_value, both.summary_value_decimals) == ("3", "1100", 2)
    none = erc.feedback_summary("reg", "1", ["0xnobody"], tag1="t")
    assert (none.count, none.summary_value, none.summary_value_decimals) == ("0", "0", 0)
    for clients in (None, []):
        assert failure(RuntimeError, lambda: erc.feedback_summary("reg", "1", clients)) == (
            "Failed to get feedback summary: Validation error: client_addresses must be provided")


def test_summary_beyond_128_bits_is_refused(erc):
    for _ in range(19):
        give(erc, value=str(I64_MAX))
    give(erc, value="1", decimals=18)
    assert failure(RuntimeError, lambda: erc.feedback_summary("reg", "1", ["0xc"])) == (
        "Failed to get feedback summary: Validation error: feedback summary overflow")


# ---- Agent cards as identities see them -------------------------------------------------------

def test_a_card_written_elsewhere_is_named_in_lower_case_and_its_deletion_clears_it(erc, db_path):
    card_id = "0b7e8f52-1f0c-4e7a-9a51-3f3f6c2f9d10"
    raw = sqlite3.connect(db_path)
    raw.execute("PRAGMA foreign_keys = ON")
    raw.execute(
        "INSERT INTO agent_cards (id, name, wallet_address, public_key, supported_networks, supported_assets,"
        " created_at, updated_at) VALUES (?, 'bot', '0xw', 'pk', '[\"vel_chain\"]', '[\"usdc\"]',"
        " '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')", (card_id,))
    raw.commit()
    assert raw.execute("SELECT trust_level, endpoint_protocol, requires_kyc, active FROM agent_cards").fetchall() == [
        ("standard", "https", 0, 1)]
    named = erc.register_identity("reg", "1", "uri", agent_card_id=card_id.upper())
    assert named.agent_card_id == card_id
    assert rows(db_path, "SELECT agent_card_id FROM agent_identities") == [(card_id,)]
    raw.execute("DELETE FROM agent_cards")
    raw.commit()
    raw.close()
    assert erc.get_identity("reg", "1").agent_card_id is None
