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
