# SyncRuntime against a sequencer in the test process: construction and its refusals (paths
# holding a NUL among them), recording, status and snapshot texts, push with acknowledgements and
# rejections, pulls and full syncs, signed heads, the request texts on the wire, failures of the
# exchange, the result classes, the engine's files across reopening, and the two locks.
import json
import os
import subprocess
import sys
import threading

import pytest
import velmora_embedded as ve

import sequencer_support as ss

ID = "00000000-0000-4000-8000-0000000000%02d"


@pytest.fixture
def sequencer():
    s = ss.Sequencer()
    yield s
    s.close()


def config(url, tmp_path=None, auth=None, **engine):
    e = {"agent_id": "agent-1", "tenant_id": "t 1&x", "store_id": "s", "buffer_capacity": 100, "batch_size": 10,
         "outbox_capacity": 50}
    if tmp_path is not None:
        e["outbox_path"] = str(tmp_path / "outbox.json")
    e.update(engine)
    return json.dumps({"engine": e, "sequencer_base_url": url, "auth": auth, "agent_key_id": 9})


def runtime(url, tmp_path=None, auth=None, **engine):
    return ve.SyncRuntime(config(url, tmp_path, auth, **engine))


def nested(levels):
    return json.loads("[" * levels + "]" * levels)


def raised(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


def signed_event(i, **extra):
    event = {"id": ID % i, "sequence": 0, "event_type": "order_created", "entity_type": "order", "entity_id": "o-%d" % i,
             "payload": {"b": 2, "a": 1}, "hash": "h", "signature": "sig-%d" % i, "timestamp": "2024-05-01T12:00:00Z"}
    event.update(extra)
    return json.dumps(event)


# ---- Construction ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "Failed to parse sync runtime config: serialization error: EOF while parsing a value at line 1 column 0"),
        (config("grpc://host:1"), "Failed to initialize sync runtime: invalid config: plain http is allowed only for a "
                                  "loopback sequencer host"),
        (config("GRPC://127.0.0.1:1"), "Failed to initialize sync runtime: invalid config: unsupported sequencer URL "
                                       "scheme `grpc`"),
        (config("ftp://127.0.0.1/x"), "Failed to initialize sync runtime: invalid config: unsupported sequencer URL "
                                      "scheme `ftp`"),
        (config("seq.example"), "Failed to initialize sync runtime: invalid config: invalid sequencer URL "
                                "`seq.example`: relative URL without a base"),
        (config("https://u:secret@seq.example"), "Failed to initialize sync runtime: invalid config: sequencer URL must "
                                                 "not include user information"),
        (config("https://seq.example/?a=1"), "Failed to initialize sync runtime: invalid config: sequencer URL must not "
                                             "include a query or fragment"),
        (config("https://seq.example", agent_id=" "), "Failed to parse sync runtime config: invalid config: agent_id "
                                                      "must not be empty"),
    ],
)
def test_construction_refusals(text, message):
    exc = raised(lambda: ve.SyncRuntime(text))
    assert type(exc) is RuntimeError and str(exc) == message


def test_a_refused_url_creates_no_file_and_the_grpc_form_reaches_the_prefixed_health(tmp_path, sequencer):
    assert type(raised(lambda: runtime("ftp://127.0.0.1/x", tmp_path))) is RuntimeError
    assert list(tmp_path.iterdir()) == []
    base = sequencer.url.replace("http://", "grpc://") + "/sync/base//"
    assert runtime(base).healthcheck() is True
    assert sequencer.requests[-1].raw_path == "/sync/base/health"


def test_from_file_and_its_refusals(tmp_path, sequencer):
    good = tmp_path / "sync.json"
    good.write_text(config(sequencer.url))
    assert ve.SyncRuntime.from_file(str(good)).initialized is True
    missing = str(tmp_path / "absent.json")
    assert str(raised(lambda: ve.SyncRuntime.from_file(missing))) == (
        "Failed to load sync runtime config: storage error: failed to read sync runtime config `" + missing +
        "`: No such file or directory (os error 2)")
    latin = tmp_path / "latin.json"
    latin.write_bytes(b"\xff{}")
    assert str(raised(lambda: ve.SyncRuntime.from_file(str(latin)))).endswith("`: stream did not contain valid UTF-8")
    assert str(raised(lambda: ve.SyncRuntime.from_file(str(tmp_path)))).endswith("`: Is a directory (os error 21)")
    bad = tmp_path / "bad.json"
    bad.write_text("{")
    assert str(raised(lambda: ve.SyncRuntime.from_file(str(bad)))).startswith(
        "Failed to load sync runtime config: serialization error: ")
    assert type(raised(lambda: ve.SyncRuntime.from_file(good))) is TypeError


# The system reads a path up to its first NUL, so such a path would name another file than the
# one it spells: keep.json below, the state file of another runtime, or the file o. Each is
# refused as a bad configuration before any file is read or made.
NUL_AT = {"start": lambda path, rest: "\0" + path, "middle": lambda path, rest: path + "\0" + rest,
          "end": lambda path, rest: path + "\0"}


def files_of(directory):
    return {p.name: p.read_bytes() for p in directory.iterdir()}


@pytest.mark.parametrize("where", sorted(NUL_AT))
@pytest.mark.parametrize("field, name, rest", [("outbox_path", "o", "x.json"), ("state_path", "keep.json", ".state")])
def test_a_sync_file_path_holding_a_nul_is_refused_before_any_file_is_touched(tmp_path, sequencer, where, field, name,
                                                                             rest):
    (tmp_path / "keep.json").write_text('{"state":{"local_head":7,"remote_head":0,"pending_count":0}}')
    before = files_of(tmp_path)
    path = NUL_AT[where](str(tmp_path / (name if where == "middle" else "keep.json")), rest)
    exc = raised(lambda: runtime(sequencer.url, tmp_path, **{field: path}))
    assert type(exc) is RuntimeError
    assert str(exc) == ("Failed to parse sync runtime config: invalid config: " + field +
                        " cannot contain a NUL character")
    assert files_of(tmp_path) == before


@pytest.mark.parametrize("where", sorted(NUL_AT))
def test_from_file_refuses_a_path_holding_a_nul_without_reading_the_file_it_would_reach(tmp_path, sequencer, where):
    good = tmp_path / "cfg.json"
    good.write_text(config(sequencer.url, outbox_path=str(tmp_path / "made-by-cfg.json")))
    exc = raised(lambda: ve.SyncRuntime.from_file(NUL_AT[where](str(good), ".other")))
    assert type(exc) is RuntimeError
    assert str(exc) == "Failed to load sync runtime config: invalid config: path cannot contain a NUL character"
    assert sorted(files_of(tmp_path)) == ["cfg.json"]
    # the file itself loads, and makes its outbox
    assert ve.SyncRuntime.from_file(str(good)).initialized is True
    assert (tmp_path / "made-by-cfg.json").exists()


def test_from_env_reads_one_prefix(monkeypatch, sequencer):
    for name in list(os.environ):
        if name.startswith("VELMORA_SYNC_") or name.startswith("APP"):
            monkeypatch.delenv(name)
    exc = raised(ve.SyncRuntime.from_env)
    assert str(exc) == ("Failed to load sync runtime config: invalid config: missing required environment variable "
                        "`VELMORA_SYNC_SEQUENCER_BASE_URL`")
    for prefix in ("VELMORA_SYNC_", "APP"):
        monkeypatch.setenv(prefix + "SEQUENCER_BASE_URL", sequencer.url)
        monkeypatch.setenv(prefix + "AGENT_ID", "a")
        monkeypatch.setenv(prefix + "TENANT_ID", "t")
        monkeypatch.setenv(prefix + "STORE_ID", "s")
    monkeypatch.setenv("VELMORA_SYNC_BATCH_SIZE", "+2")
    for made in (ve.SyncRuntime.from_env(), ve.SyncRuntime.from_env(None), ve.SyncRuntime.from_env("VELMORA_SYNC_"),
                 ve.SyncRuntime.from_env(prefix="APP")):
        assert made.initialized is True and made.pending_count == 0
    monkeypatch.setenv("APPBATCH_SIZE", "2.5")
    assert str(raised(lambda: ve.SyncRuntime.from_env("APP"))) == (
        "Failed to load sync runtime config: invalid config: environment variable `APPBATCH_SIZE` is invalid: invalid "
        "digit found in string")
    assert type(raised(lambda: ve.SyncRuntime.from_env(3))) is TypeError


# ---- Result classes --------------------------------------------------------------------------

RESULT_CLASSES = ["SyncEvent", "SyncStatus", "SyncRemoteHead", "SyncAcknowledgement", "SyncRejection", "SyncPushResult",
                  "SyncConfirmation", "SyncDeadLetter", "SyncPullResult", "SyncSnapshot", "SyncFullSyncResult"]


@pytest.mark.parametrize("name", RESULT_CLASSES)
def test_result_classes_cannot_be_made_or_changed(name):
    cls = getattr(ve, name)
    assert type(raised(cls)) is TypeError
    assert cls.__doc__ is None and cls.__module__ == "builtins"


def test_status_texts_reprs_and_copies(sequencer):
    rt = runtime(sequencer.url)
    status = rt.status()
    assert (status.initialized, status.pending, status.lag, status.caught_up) == (True, 0, 0, True)
    assert status.next_pull_cursor is None and status.remote_state_root is None and status.last_push is None
    assert rt.status_json() == ('{"initialized":true,"local_head":0,"remote_head":0,"remote_cursor":0,"pending":0,'
                                '"dead_letters":0,"retained_confirmations":0,"lag":0,"caught_up":true,"last_push":null,'
                                '"last_pull":null,"buffered_events":0}')
    assert rt.snapshot_json(True).startswith('{\n  "status"')
    snap = json.loads(rt.snapshot_json())
    assert list(snap) == ["status", "verified_commitment_manifests", "command_attestations", "command_convergences",
                          "kernel_receipts", "confirmations", "dead_letters", "buffered_events"]
    assert all(snap[k] == [] for k in list(snap)[1:])
    for pretty in (None, 0, 1, "true"):
        exc = raised(lambda: rt.snapshot_json(pretty=pretty))
        assert type(exc) is TypeError and exc.__notes__ == ["while processing 'pretty'"], pretty
    with pytest.raises(AttributeError):
        status.lag = 3
    with pytest.raises(AttributeError):
        rt.pending_count = 3

    assert rt.record("order_created", "order", "o-'1", '{"b":1,"a":[2,{"d":1,"c":0}]}') == 1
    assert repr(rt.status()) == "SyncStatus(local_head=1, remote_head=0, pending=1, lag=0)"
    assert rt.local_head == 1 and rt.pending_count == 1 and rt.caught_up is False


# ---- Recording -------------------------------------------------------------------------------


def test_record_builds_the_event_and_refuses_bad_arguments(tmp_path, sequencer):
    rt = runtime(sequencer.url, tmp_path, outbox_capacity=3)
    assert rt.record("", "order", "o-1", "{}") == 1
    assert rt.record("t", "order", "o-2", "[3,1]", command_id="cmd", base_version=2**64 - 1, source_agent_id="src",
                     agent_key_id=2**32 - 1, signature="s") == 2
    for payload in ("", "{"):
        exc = raised(lambda: rt.record("t", "order", "o", payload))
        assert type(exc) is ValueError and str(exc).startswith("Invalid payload JSON: ")
    assert type(raised(lambda: rt.record("t", "order", "o", "{}", base_version=-1))) is OverflowError
    assert type(raised(lambda: rt.record("t", "order", "o", "{}", agent_key_id=2**32))) is OverflowError
    assert type(raised(lambda: rt.record("t", "order", 5, "{}"))) is TypeError
    outbox = json.loads((tmp_path / "outbox.json").read_text())
    assert [e["sequence"] for e in outbox["events"]] == [1, 2] and outbox["next_sequence"] == 3
    first, second = outbox["events"]
    assert first["hash"] == "5b6f232a75070a725728df0bfbf18ba13722e15b16e4769ef3e9168c9b0f2949"
    assert first["signature"] is None and first["event_type"] == ""
    assert second["agent_key_id"] == 2**32 - 1 and second["payload"] == [3, 1]

    assert rt.record_event_json(signed_event(7, sequence=999)) == 3
    exc = raised(lambda: rt.record("t", "order", "o", "{}"))
    assert str(exc) == "Failed to record sync event: outbox full: capacity 3, current 3"
    assert rt.pending_count == 3


LAST = 2**64 - 1


@pytest.mark.parametrize("events, next_sequence, handed_out", [
    ([], LAST - 1, [LAST - 1]),  # the last number, then the counter stands at its largest value
    ([], LAST, []),
    # A last local event at the largest number: the next would be that number again.
    ([dict(json.loads(signed_event(1)), sequence=LAST, sequence_authority="local_outbox")], 5, []),
])
def test_a_record_past_the_last_local_sequence_is_refused_and_writes_nothing(tmp_path, sequencer, events,
                                                                           next_sequence, handed_out):
    outbox = tmp_path / "outbox.json"
    outbox.write_text(json.dumps({"events": events, "next_sequence": next_sequence}))
    rt = runtime(sequencer.url, tmp_path)
    assert [rt.record("t", "order", "o-%d" % n, "{}") for n in range(len(handed_out))] == handed_out
    kept = outbox.read_bytes()
    for call in (lambda: rt.record("t", "order", "o", "{}"), lambda: rt.record_event_json(signed_event(9))):
        exc = raised(call)
        assert type(exc) is RuntimeError and str(exc) == (
            "Failed to record sync event: invalid event: next_sequence cannot be raised past %d" % LAST)
    assert outbox.read_bytes() == kept
    assert rt.pending_count == len(events) + len(handed_out)
    assert sorted(os.listdir(tmp_path)) == ["outbox.json"]


def test_an_outbox_below_a_file_is_no_file_and_its_write_fails(tmp_path, sequencer):
    blocker = tmp_path / "plain"
    blocker.write_text("x")
    exc = raised(lambda: runtime(sequencer.url, outbox_path=str(blocker / "outbox.json")))
    assert type(exc) is RuntimeError and str(exc) == (
        "Failed to initialize sync runtime: storage error: create outbox snapshot directory failed: Not a directory")
    assert blocker.read_text() == "x" and os.listdir(tmp_path) == ["plain"]


@pytest.mark.parametrize(
    "text, kind, message",
    [
        (signed_event(1, sequence_authority="canonical_remote"), RuntimeError,
         "Failed to record sync event: invalid event: canonical remote events cannot be appended to the local outbox"),
        (signed_event(1).replace('"hash": "h", ', ""), ValueError, "Invalid sync event JSON: missing field `hash`"),
        ('{"id":"%s",' % (ID % 1) + signed_event(1)[1:], ValueError, "Invalid sync event JSON: duplicate field `id`"),
        (signed_event(1) + " x", ValueError, "Invalid sync event JSON: trailing characters"),
        (signed_event(1, sequence_authority=None), ValueError,
         "Invalid sync event JSON: invalid type: null, expected enum SequenceAuthority at line 1 column "),
        (signed_event(1, sequence_authority=2), ValueError,
         "Invalid sync event JSON: invalid type: integer `2`, expected enum SequenceAuthority at line 1 column "),
        (signed_event(1, timestamp=1714550400), ValueError,
         "Invalid sync event JSON: invalid type: integer `1714550400`, expected an RFC 3339 formatted date and time "
         "string at line 1 column "),
        (signed_event(1, timestamp=None), ValueError,
         "Invalid sync event JSON: invalid type: null, expected an RFC 3339 formatted date and time string at line 1 "),
        # The event's object is the first level: a payload of 127 more makes the 128th.
        (signed_event(1, payload=nested(127)), ValueError,
         "Invalid sync event JSON: recursion limit exceeded at line 1 column "),
    ],
)
def test_record_event_json_refusals(sequencer, text, kind, message):
    rt = runtime(sequencer.url)
    exc = raised(lambda: rt.record_event_json(text))
    assert type(exc) is kind and str(exc).startswith(message)
    assert rt.pending_count == 0


def test_an_event_at_the_nesting_limit_is_queued_and_read_back_after_a_restart(tmp_path, sequencer):
    rt = runtime(sequencer.url, tmp_path)
    assert rt.record_event_json(signed_event(1, payload=nested(126))) == 1
    again = runtime(sequencer.url, tmp_path)
    assert again.pending_count == 1
    outbox = json.loads((tmp_path / "outbox.json").read_text())
    assert outbox["events"][0]["payload"] == nested(126)


# ---- Push ------------------------------------------------------------------------------------


def test_push_sends_the_items_and_applies_the_answer(tmp_path, sequencer):
    rt = runtime(sequencer.url, tmp_path, auth={"type": "api_key", "value": "sq_live"})
    assert rt.push_json() == '{"accepted":0,"remote_head":0}'
    assert sequencer.requests == []
    rt.record_event_json(signed_event(1, command_id="cmd-1", timestamp="2024-05-01T12:00:00.500Z"))
    rt.record_event_json(signed_event(2, source_agent_id="src", agent_key_id=4))
    rt.record_event_json(signed_event(3))
    sequencer.answer("/api/v1/qor/events/ingest", 200, {
        "eventsAccepted": 2, "sequenceStart": 100, "headSequence": 101, "batchId": "b-1",
        "rejections": [{"eventId": ID % 2, "code": "dup", "reason": "seen", "retryable": False}]})
    result = rt.push()
    assert (result.accepted, result.remote_head, result.acknowledged_head) == (2, 101, 101)
    assert [(a.event_id, a.remote_sequence, a.receipt) for a in result.acknowledgements] == [
        (ID % 1, 100, "b-1"), (ID % 3, 101, "b-1")]
    assert [(r.event_id, r.code, r.reason, r.retryable) for r in result.rejections] == [(ID % 2, "dup", "seen", False)]

    request = sequencer.requests[-1]
    assert (request.method, request.raw_path) == ("POST", "/api/v1/qor/events/ingest")
    assert request.header("x-api-key") == "sq_live" and request.header("Authorization") is None
    assert request.header("Content-Type") == "application/json" and request.header("Expect") is None
    body = request.json()
    assert list(body) == ["agentId", "events"] and body["agentId"] == "agent-1"
    item = body["events"][0]
    assert list(item) == ["event_id", "command_id", "tenant_id", "store_id", "entity_type", "entity_id", "event_type",
                          "qor_version", "payload", "payload_kind", "payload_plain_hash", "payload_cipher_hash",
                          "agent_key_id", "agent_signature", "source_agent_id", "created_at"]
    assert item["payload_plain_hash"] == "8b52e80d95f9c60154a4e026d6efb907b020d59d9e8e63056e2862fb729a5ea5"
    assert item["created_at"] == "2024-05-01T12:00:00.500+00:00" and item["agent_key_id"] == 9
    assert item["source_agent_id"] == "agent-1" and item["payload_cipher_hash"] == "0" * 64
    assert request.body.startswith(b'{"agentId":"agent-1","events":[{"event_id"')
    assert (body["events"][1]["source_agent_id"], body["events"][1]["agent_key_id"]) == ("src", 4)

    # acknowledged events are confirmations, the refused one a dead letter; the outbox is empty
    assert rt.pending_count == 0 and rt.confirmation_count == 2 and rt.dead_letter_count == 1
    confirmation = rt.confirmation_for_event(("{%s}" % (ID % 1)).upper())
    assert (confirmation.event_id, confirmation.command_id, confirmation.remote_sequence, confirmation.receipt) == (
        ID % 1, "cmd-1", 100, "b-1")
    assert confirmation.confirmed_at.endswith("+00:00")
    assert rt.confirmation_for_event(ID % 9) is None and rt.confirmation_for_event_json(ID % 9) == "null"
    listed = json.loads(rt.confirmations_json())
    assert [c["event_id"] for c in listed] == [ID % 1, ID % 3]
    assert list(listed[1]) == ["event_id", "event_type", "entity_type", "entity_id", "local_sequence",
                               "remote_sequence", "hash", "event_timestamp", "receipt", "confirmed_at"]
    assert listed[1]["confirmed_at"].endswith("Z")
    assert type(raised(lambda: rt.confirmation_for_event("abc"))) is ValueError
    assert str(raised(lambda: rt.confirmation_for_event("abc"))).startswith("Invalid event_id UUID: ")

    letter = rt.dead_letters()[0]
    assert (letter.event.id, letter.event.local_sequence, letter.rejection.code) == (ID % 2, 2, "dup")
    assert letter.event is not rt.dead_letters()[0].event
    assert json.loads(rt.dead_letters_json())[0]["rejection"] == {"event_id": ID % 2, "code": "dup", "reason": "seen",
                                                                  "retryable": False}
    state = json.loads((tmp_path / "outbox.state.json").read_text())
    assert len(state["confirmations"]) == 2 and len(state["dead_letters"]) == 1

    # requeue sends it again; a retryable rejection keeps it pending
    assert rt.requeue_dead_letter(ID % 2) == 4
    assert str(raised(lambda: rt.requeue_dead_letter(ID % 2))) == (
        "Failed to requeue dead letter: not found: dead-letter event " + ID % 2)
    sequencer.answer("/api/v1/qor/events/ingest", 200, {"rejections": [{"event_id": ID % 2, "retryable": True}]})
    again = json.loads(rt.push_json())
    assert again == {"accepted": 0, "remote_head": 0, "rejections": [{"event_id": ID % 2, "retryable": True}]}
    assert rt.pending_count == 1 and rt.dead_letter_count == 0

    drained = rt.drain_confirmations()
    assert [c.event_id for c in drained] == [ID % 1, ID % 3] and rt.drain_confirmations_json() == "[]"
    assert "confirmations" not in json.loads((tmp_path / "outbox.state.json").read_text())


def test_dead_letters_are_looked_up_discarded_drained_and_requeued(tmp_path, sequencer):
    rt = runtime(sequencer.url, tmp_path)
    for i in (1, 2, 3):
        rt.record_event_json(signed_event(i))
    sequencer.answer("/api/v1/qor/events/ingest", 200, {"rejections": [
        {"eventId": ID % 1, "code": "c1"}, {"eventId": ID % 2, "error": "e2", "retryable": False},
        {"eventId": ID % 3, "error_code": "c3"}]})
    rt.push()
    assert rt.dead_letter_count == 3 and rt.pending_count == 0
    assert rt.dead_letter_for_event(ID % 9) is None and rt.dead_letter_for_event_json(ID % 9) == "null"
    found = rt.dead_letter_for_event((ID % 2).replace("-", "").upper())
    assert (found.event.id, found.rejection.reason, found.rejection.retryable) == (ID % 2, "e2", False)
    assert found.rejected_at.endswith("+00:00")
    assert json.loads(rt.dead_letter_for_event_json("urn:uuid:" + ID % 1))["rejection"] == {"event_id": ID % 1,
                                                                                           "code": "c1"}
    removed = json.loads(rt.discard_dead_letter_json(ID % 1))
    assert list(removed) == ["event", "rejection", "rejected_at"] and removed["rejected_at"].endswith("Z")
    exc = raised(lambda: rt.discard_dead_letter(("{%s}" % (ID % 1)).upper()))
    assert str(exc) == "Failed to discard dead letter: not found: dead-letter event " + ID % 1

    # an event already pending again cannot be requeued beside itself
    rt.record_event_json(signed_event(3))
    assert str(raised(lambda: rt.requeue_dead_letter(ID % 3))) == (
        "Failed to requeue dead letter: duplicate event id: " + ID % 3)
    assert rt.dead_letter_count == 2

    assert [d.event.id for d in rt.drain_dead_letters()] == [ID % 2, ID % 3]
    assert rt.drain_dead_letters_json() == "[]" and rt.dead_letters() == []
    assert "dead_letters" not in json.loads((tmp_path / "outbox.state.json").read_text())


def test_an_unsigned_event_stops_the_push_before_any_request(sequencer):
    rt = runtime(sequencer.url)
    rt.record_event_json(signed_event(1))
    rt.record("t", "order", "o-2", "{}")
    exc = raised(rt.push)
    assert str(exc).startswith("Failed to push sync events: invalid event: event ")
    assert str(exc).endswith(" is missing an agent signature required for sequencer push")
    assert sequencer.requests == [] and rt.pending_count == 2


@pytest.mark.parametrize(
    "answer, message",
    [
        ({"eventsAccepted": 3, "sequenceStart": 1, "rejections": [{"eventId": ID % 2}]},
         "sequencer accepted 3 events but only 2 local events could be matched"),
        ({"eventsAccepted": 2, "rejections": [{"eventId": ID % 2}]},
         "sequencer returned partial acceptance without sequence_start metadata"),
        ({"eventsAccepted": 4, "sequenceStart": 1}, "push acknowledged more events than were sent (sent=3, accepted=4)"),
        ({"eventsAccepted": None}, "failed to decode sequencer ingest response: error decoding response body"),
    ],
)
def test_refused_answers_leave_the_outbox(sequencer, answer, message):
    rt = runtime(sequencer.url)
    for i in (1, 2, 3):
        rt.record_event_json(signed_event(i))
    sequencer.answer("/api/v1/qor/events/ingest", 200, answer)
    assert str(raised(rt.push)) == "Failed to push sync events: transport error: " + message
    assert rt.pending_count == 3 and rt.confirmation_count == 0


# ---- The wire --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "auth, header, value",
    [
        ({"type": "api_key", "value": "sq_"}, "x-api-key", "sq_"),
        ({"type": "api_key", "value": "sq"}, "Authorization", "Bearer sq"),
        ({"type": "api_key", "value": "SQ_key"}, "Authorization", "Bearer SQ_key"),
        ({"type": "bearer_token", "value": "tok"}, "Authorization", "Bearer tok"),
        (None, None, None),
    ],
)
def test_authentication_header_and_form_encoded_query(sequencer, auth, header, value):
    rt = runtime(sequencer.url, auth=auth)
    rt.refresh_remote_head()
    request = sequencer.requests[-1]
    assert request.raw_path == "/api/v1/head?tenant_id=t+1%26x&store_id=s"
    names = [k.lower() for k, _ in request.headers]
    if header is None:
        assert "authorization" not in names and "x-api-key" not in names
    else:
        assert request.header(header) == value
        assert ("x-api-key" if header == "Authorization" else "authorization") not in names


@pytest.mark.parametrize(
    "status, body, headers, message",
    [
        (599, "boom", {}, "599 <unknown status code> boom"),
        (500, "", {}, "500 Internal Server Error "),
        (404, "gone", {"reason": "Whatever"}, "404 Not Found gone"),
        (503, "down", {}, "503 Service Unavailable down"),
        (302, "", {"Location": "http://127.0.0.1:1/elsewhere"}, "302 Found "),
        (400, b"\xff\xfebad", {}, "400 Bad Request \ufffd\ufffdbad"),
    ],
)
def test_status_failures_carry_status_and_body(sequencer, status, body, headers, message):
    rt = runtime(sequencer.url, auth={"type": "bearer_token", "value": "tok"})
    sequencer.answer("/health", status, body, headers)
    exc = raised(rt.healthcheck)
    assert str(exc) == "Healthcheck failed: transport error: sequencer request failed: " + message
    assert sequencer.paths() == ["/health"]  # a redirect is not followed


def test_health_success_and_a_tls_client_against_a_plain_server(sequencer):
    sequencer.answer("/health", 204, "")
    assert runtime(sequencer.url).healthcheck() is True
    tls = runtime(sequencer.url.replace("http://", "https://"))
    exc = raised(tls.healthcheck)
    assert str(exc).startswith("Healthcheck failed: transport error: sequencer request failed: ")


def test_a_credential_with_a_line_break_sends_nothing_and_is_never_echoed(tmp_path, sequencer):
    secret = "sq_sentinel-Secret\r\nX-Evil: 1"
    rt = runtime(sequencer.url, tmp_path, auth={"type": "api_key", "value": secret})
    rt.record_event_json(signed_event(1))
    messages = []
    for call in (rt.healthcheck, rt.push, rt.pull, rt.full_sync, rt.refresh_remote_head):
        messages.append(str(raised(call)))
    assert sequencer.requests == []
    assert all(m.endswith("sequencer request failed: invalid HTTP header value for x-api-key") for m in messages)
    texts = messages + [rt.snapshot_json(), rt.status_json(), repr(rt), repr(rt.status())]
    texts += [p.read_text() for p in tmp_path.iterdir()]
    assert not any("sentinel" in t for t in texts)


@pytest.mark.parametrize(
    "auth, header",
    [
        ({"type": "bearer_token", "value": "tok-sentinel-1"}, "Authorization: [redacted]"),
        ({"type": "api_key", "value": "sq_sentinel-2"}, "x-api-key: [redacted]"),
        ({"type": "api_key", "value": "key-sentinel-3"}, "Authorization: [redacted]"),
    ],
)
def test_a_server_that_echoes_the_request_never_gets_the_credential_into_a_message(tmp_path, sequencer, auth, header):
    rt = runtime(sequencer.url, tmp_path, auth=auth)
    rt.record_event_json(signed_event(1))
    for path in ("/health", "/api/v1/qor/events/ingest", "/api/v1/events", "/api/v1/head"):
        sequencer.answer(path, 401, ss.Sequencer.echo)
    messages = [str(raised(call)) for call in (rt.healthcheck, rt.push, rt.pull, rt.refresh_remote_head)]
    assert messages[0].startswith("Healthcheck failed: transport error: sequencer request failed: 401 Unauthorized "
                                  "GET /health HTTP/1.1\r\n")
    assert all(header in m for m in messages), messages

    # a success answer whose values quote the credential header: the texts that quote them
    credential = lambda request: request.header(header.split(":")[0])
    sequencer.answer("/api/v1/events", 200, lambda request: json.dumps(
        {"events": [ss.pulled(ID % 2, 2, created_at=credential(request))]}))
    sequencer.answer("/api/v1/qor/events/ingest", 200, lambda request: json.dumps(
        {"rejections": [{"event_id": credential(request), "code": "x"}]}))

    def forged_head(request):
        head = ss.signed_head(tmp_path, commitment_id=credential(request))
        head["latestCommitment"]["signature"] = "00" * 64
        return json.dumps(head)

    sequencer.answer("/api/v1/head", 200, forged_head)
    pulled, pushed, head = str(raised(rt.pull)), str(raised(rt.push)), str(raised(rt.refresh_remote_head))
    assert pulled.startswith("Failed to pull sync events: transport error: sequencer event had an invalid timestamp "
                             "`[redacted]`: ")
    assert pushed.startswith("Failed to push sync events: transport error: sequencer rejection contained an invalid "
                             "event id `[redacted]`: ")
    assert head.startswith("Failed to refresh remote head: trust error: remote commitment manifest `[redacted]` "
                           "failed verification: ")
    assert not any("sentinel" in m for m in messages + [pulled, pushed, head])


# ---- Pull ------------------------------------------------------------------------------------


def test_pull_converts_pages_and_continues_from_the_cursor(tmp_path, sequencer):
    rt = runtime(sequencer.url, tmp_path, batch_size=2)
    sequencer.answer("/api/v1/events", 200, {
        "events": [ss.pulled(ID % 1, 1, payload_plain_hash="pp", payload_hash="ph", agentKeyId=4294967295),
                   dict(ss.pulled(ID % 2, 2, created_at=None, payload_hash="ph"), sequenced_at="2024-05-01T14:00:00.120+02:00")],
        "headSequence": 9, "hasMore": True, "nextSequence": 2})
    page = rt.pull()
    assert (page.remote_head, page.has_more, len(page.events)) == (9, True, 2)
    first, second = page.events
    assert (first.sequence_authority, first.canonical_sequence, first.local_sequence) == ("canonical_remote", 1, None)
    assert (first.hash, second.hash, first.agent_key_id) == ("pp", "ph", 4294967295)
    assert second.timestamp == "2024-05-01T12:00:00.120+00:00" and first.payload_json == '{"n":1}'
    assert repr(first) == "SyncEvent(event_type='t', entity_type='order', entity_id='o-1', sequence=1)"
    assert sequencer.requests[-1].raw_path == "/api/v1/events?tenant_id=t+1%26x&store_id=s&from=1&limit=2"
    assert rt.next_pull_cursor == 2 and rt.buffered_count == 2
    assert json.loads((tmp_path / "outbox.state.json").read_text())["next_pull_cursor"] == 2

    sequencer.answer("/api/v1/events", 200, {"events": [ss.pulled(ID % 3, 3, payload={"b": 2, "a": 1})]})
    assert json.loads(rt.pull_json()) == {"events": [json.loads(rt.buffered_events_json())[2]], "remote_head": 3,
                                          "has_more": False}
    assert sequencer.requests[-1].raw_path.endswith("&from=3&limit=2")
    assert rt.next_pull_cursor is None and rt.remote_cursor == 3
    buffered = json.loads(rt.buffered_events_json())
    assert [e["id"] for e in buffered] == [ID % 1, ID % 2, ID % 3]
    assert buffered[2]["hash"] == "8b52e80d95f9c60154a4e026d6efb907b020d59d9e8e63056e2862fb729a5ea5"
    assert rt.buffered_events_json().count('"payload":{"a":1,"b":2}') == 1
    assert [e.id for e in rt.drain_buffer()] == [ID % 1, ID % 2, ID % 3]
    assert rt.buffered_events() == [] and rt.drain_buffer_json() == "[]"

    sequencer.answer("/api/v1/events", 200, {"events": [ss.pulled(ID % 4, 4, created_at="2024-05-01")]})
    assert str(raised(rt.pull)) == ("Failed to pull sync events: transport error: sequencer event had an invalid "
                                    "timestamp `2024-05-01`: premature end of input")
    sequencer.answer("/api/v1/events", 200, {"hasMore": None})
    assert str(raised(rt.pull)) == ("Failed to pull sync events: transport error: failed to decode sequencer pull "
                                    "response: error decoding response body")
    assert rt.buffered_count == 0


def test_full_sync_pushes_then_pulls_every_page(sequencer):
    rt = runtime(sequencer.url)
    rt.record_event_json(signed_event(1))
    sequencer.answer("/api/v1/qor/events/ingest", 200, {"receipts": [{"eventId": ID % 1, "sequenceNumber": 1,
                                                                      "receiptHash": "r1"}],
                                                        "eventsAccepted": 1, "headSequence": 1})
    sequencer.answer("/api/v1/events", 200, {"events": [ss.pulled(ID % 5, 1)], "hasMore": True, "nextSequence": 1})
    sequencer.answer("/api/v1/events", 200, {"events": [ss.pulled(ID % 6, 2, kernel={"policy": {
        "domain": "d", "decision": "allowed"}})], "headSequence": 2})
    text = rt.full_sync_json()
    doc = json.loads(text)
    assert text.startswith('{"pull":{"events":[{"entity_id":"o-1","entity_type":"order","event_type":"t","hash":')
    assert list(doc) == ["pull", "push"] and list(doc["pull"]) == ["events", "has_more", "remote_head"]
    assert list(doc["push"]) == ["accepted", "acknowledgements", "remote_head"]
    assert list(doc["push"]["acknowledgements"][0]) == ["event_id", "receipt", "remote_sequence"]
    assert doc["pull"]["has_more"] is False and len(doc["pull"]["events"]) == 2
    assert list(doc["pull"]["events"][1]) == sorted(doc["pull"]["events"][1])
    assert rt.next_pull_cursor is None and sequencer.paths() == [
        "/api/v1/qor/events/ingest", "/api/v1/events", "/api/v1/events"]

    sequencer.answer("/api/v1/events", 200, {"events": [ss.pulled(ID % 7, 3)], "headSequence": 3})
    result = rt.full_sync()
    assert (result.push.accepted, result.pull.has_more, [e.id for e in result.pull.events]) == (0, False, [ID % 7])
    assert sequencer.paths()[-1] == "/api/v1/events"  # nothing pending: no ingest request


# ---- Head ------------------------------------------------------------------------------------


def test_an_unsigned_state_root_is_refused_by_default(tmp_path, sequencer):
    rt = runtime(sequencer.url, tmp_path)
    sequencer.answer("/api/v1/head", 200, {"headSequence": 4, "stateRoot": "r"})
    exc = raised(rt.refresh_remote_head)
    assert str(exc).startswith("Failed to refresh remote head: trust error: remote head 4 included commitment metadata")
    assert (rt.remote_head, rt.remote_state_root) == (0, None)
    assert not (tmp_path / "outbox.state.json").exists()


def test_without_a_required_manifest_the_head_is_recorded_with_one_warning(capfd, sequencer):
    rt = runtime(sequencer.url, commitment_trust={"require_manifest": False})
    sequencer.answer("/api/v1/head", 200, {"headSequence": 4, "stateRoot": "r"})
    head = rt.refresh_remote_head()
    assert (head.remote_head, head.state_root, head.last_commitment_id) == (4, "r", None)
    err = capfd.readouterr().err
    assert err == ("WARN velmora_sync: recording UNAUTHENTICATED remote head 4 (state_root / commitment id with no "
                   "signed manifest); commitment-signer pinning is bypassed for this head because "
                   "`with_unauthenticated_remote_head_allowed()` is set\n")
    assert rt.refresh_remote_head_json() == '{"remote_head":4,"state_root":"r"}'  # nothing new: no warning
    assert capfd.readouterr().err == ""


def test_a_signed_head_is_verified_pinned_and_kept_from_rotation(tmp_path, sequencer):
    rt = runtime(sequencer.url, tmp_path, commitment_trust={"signer_trust": "trust_on_first_use"})
    sequencer.answer("/api/v1/head", 200, ss.signed_head(tmp_path))
    doc = json.loads(rt.refresh_remote_head_json())
    assert doc["remote_head"] == 5 and doc["state_root"] == "ab" * 32 and doc["last_commitment_id"] == "c1"
    manifest = doc["commitment_manifest"]
    assert list(manifest) == ["commitment_id", "state_root", "remote_head", "signer_id", "signature_scheme",
                              "signer_public_key", "signature", "issued_at"]
    assert manifest["signer_public_key"] == ss.public_key_hex() and manifest["issued_at"] == "2024-05-01T12:00:00Z"
    state = json.loads((tmp_path / "outbox.state.json").read_text())
    assert state["tofu_signer_pins"] == {"seq-1": ss.public_key_hex()}
    assert json.loads(rt.snapshot_json())["verified_commitment_manifests"][0]["commitment_id"] == "c1"

    other = ss.new_key(tmp_path / "other.pem")
    sequencer.answer("/api/v1/head", 200, ss.signed_head(tmp_path, head=6, commitment_id="c2", key_path=other))
    exc = raised(rt.refresh_remote_head)
    assert "differs from the key pinned on first use" in str(exc)
    assert (rt.remote_head, rt.last_commitment_id) == (5, "c1")

    sequencer.answer("/api/v1/head", 200, {"headSequence": 3, "stateRoot": "stale"})
    assert json.loads(rt.refresh_remote_head_json())["remote_head"] == 5
    assert rt.remote_state_root == "ab" * 32


@pytest.mark.parametrize("planted_before_opening", [False, True])
def test_a_failed_state_write_puts_the_head_back(tmp_path, sequencer, planted_before_opening):
    # A state path that runs through a regular file opens with the defaults: only the write fails.
    blocker = tmp_path / "state"
    if planted_before_opening:
        blocker.write_text("a file where the directory should be")
    keys = json.dumps([ss.public_key_hex()])
    rt = runtime(sequencer.url, tmp_path, state_path=str(blocker / "s.json"),
                 commitment_trust=json.loads('{"trusted_signer_public_keys":%s}' % keys))
    assert (rt.remote_head, rt.local_head) == (0, 0)
    if not planted_before_opening:
        blocker.rmdir() if blocker.exists() else None
        blocker.write_text("a file where the directory should be")
    assert blocker.read_text() == "a file where the directory should be"
    sequencer.answer("/api/v1/head", 200, ss.signed_head(tmp_path))
    exc = raised(rt.refresh_remote_head)
    assert str(exc).startswith("Failed to refresh remote head: storage error: create sync-state snapshot directory "
                               "failed: ")
    assert (rt.remote_head, rt.remote_state_root, rt.last_commitment_id) == (0, None, None)
    assert json.loads(rt.snapshot_json())["verified_commitment_manifests"] == []
    (tmp_path / "state").unlink()
    sequencer.answer("/api/v1/head", 200, ss.signed_head(tmp_path))
    assert rt.refresh_remote_head().last_commitment_id == "c1"


# ---- Files across runtimes -------------------------------------------------------------------


def test_the_outbox_and_state_survive_reopening(tmp_path, sequencer):
    text = config(sequencer.url, tmp_path)
    first = ve.SyncRuntime(text)
    first.record("t", "order", "o-1", '{"a":1}', command_id="cmd-9", signature="s")
    assert json.loads((tmp_path / "outbox.json").read_text())["events"][0]["command_id"] == "cmd-9"
    second = ve.SyncRuntime(text)
    assert (second.pending_count, second.local_head) == (1, 1)
    assert second.record("t", "order", "o-2", "{}") == 2
    assert first.pending_count == 1  # separate objects, separate memory

    # a state file written by hand: its confirmation converges for its command
    state = {"state": {"local_head": 2, "remote_head": 7, "remote_cursor": 7, "pending_count": 0,
                       "last_push": None, "last_pull": None},
             "confirmations": [{"event_id": ID % 1, "command_id": "cmd-1", "event_type": "t", "entity_type": "order",
                                "entity_id": "o", "local_sequence": 1, "remote_sequence": 7, "hash": "h",
                                "event_timestamp": "2024-05-01T12:00:00Z", "confirmed_at": "2024-05-01T12:00:01Z"}]}
    (tmp_path / "hand.state.json").write_text(json.dumps(state))
    hand = runtime(sequencer.url, tmp_path, outbox_path=str(tmp_path / "hand.json"))
    assert (hand.remote_head, hand.remote_cursor, hand.confirmation_count, hand.lag) == (7, 7, 1, 0)
    snap = json.loads(hand.snapshot_json())
    assert [(c["command_id"], c["status"]) for c in snap["command_convergences"]] == [("cmd-1", "confirmed_remote")]
    assert hand.snapshot().confirmations[0].remote_sequence == 7


# ---- Locks -----------------------------------------------------------------------------------


def test_other_threads_run_while_a_network_call_waits(sequencer):
    rt = runtime(sequencer.url)
    worker_ran = threading.Event()

    def worker():
        worker_ran.set()

    # the sequencer answers only once another Python thread has run: a call that kept the
    # interpreter lock would never see its answer
    sequencer.hook = lambda request: (threading.Thread(target=worker).start(), worker_ran.wait())
    assert rt.healthcheck() is True and worker_ran.is_set()

    results = []
    threads = [threading.Thread(target=lambda: results.append(rt.pull().remote_head)) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [0, 0, 0, 0] and rt.status().last_pull is not None


def test_a_local_reader_waits_for_the_network_call(tmp_path):
    child = subprocess.Popen([sys.executable, ss.__file__, "0.3"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True, cwd=os.path.dirname(ss.__file__))
    try:
        port = int(child.stdout.readline())
        rt = runtime("http://127.0.0.1:%d" % port)
        puller = threading.Thread(target=rt.pull)
        puller.start()
        assert child.stdout.readline().strip() == "request"
        # the pull holds the runtime lock until the answer: this read waits for it, and then
        # sees what the pull buffered
        assert rt.buffered_count == 1
        puller.join()
    finally:
        child.stdin.close()
        child.wait()


def test_a_poisoned_lock_refuses_every_later_call(sequencer):
    import importlib.machinery
    import importlib.util

    loader = importlib.machinery.ExtensionFileLoader("_velmora_frame_probe", ve.__file__)
    spec = importlib.util.spec_from_loader("_velmora_frame_probe", loader)
    probe = importlib.util.module_from_spec(spec)
    loader.exec_module(probe)

    rt = runtime(sequencer.url)
    other = runtime(sequencer.url)
    exc = raised(lambda: probe.fault_in_sync_runtime(rt))
    assert type(exc).__name__ == "InternalFault"
    for call in (rt.status, rt.push, rt.healthcheck, lambda: rt.pending_count, lambda: rt.initialized,
                 lambda: rt.record("t", "o", "e", "{}"), rt.drain_dead_letters):
        exc = raised(call)
        assert type(exc) is RuntimeError and str(exc) == "Lock error: poisoned lock: another task failed inside"
    assert sequencer.requests == []
    # argument errors come before the lock; another runtime is untouched
    assert type(raised(lambda: rt.confirmation_for_event("abc"))) is ValueError
    assert other.healthcheck() is True
