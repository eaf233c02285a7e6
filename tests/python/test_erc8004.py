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
