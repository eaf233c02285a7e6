"""ActivityLogs: entries with key-sorted compact metadata, subject ids in any UUID form, filters
and a subject's history newest first, and which argument fault is reported first."""

import sqlite3

import pytest

import velmora_embedded as v

SUBJECT = "7b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e"
OTHER = "0f0e0d0c-0b0a-4908-8706-050403020100"


@pytest.fixture
def db(tmp_path):
    return str(tmp_path / "activity.db")


@pytest.fixture
def api(db):
    return v.Commerce(db).activity_logs


def raised(exc, fn, *args, **kwargs):
    with pytest.raises(exc) as e:
        fn(*args, **kwargs)
    return str(e.value)


def test_record_stores_the_canonical_forms(api, db):
    e = api.record("order", SUBJECT.upper(), "created", "Order placed",
                   metadata=' {"b": 1, "a": {"d": 1, "c": 2}} ')
    assert (e.subject_id, e.actor_kind, e.actor, e.metadata) == (SUBJECT, "user", None, '{"a":{"c":2,"d":1},"b":1}')
    assert e.created_at.endswith("+00:00")
    with sqlite3.connect(db) as raw:
        assert raw.execute("SELECT subject_id, actor_kind, metadata, created_at FROM activity_logs").fetchall() == [
            (SUBJECT, "user", '{"a":{"c":2,"d":1},"b":1}', e.created_at)]
    plain = api.record("order", SUBJECT, "noted", "", actor_kind="SYSTEM", actor="cron")
    assert (plain.actor_kind, plain.actor, plain.metadata) == ("system", "cron", "null")
    assert api.record("order", SUBJECT, "noted", "", metadata="null").metadata == "null"
    empty = api.record("", SUBJECT, "", "")
    assert (empty.subject_type, empty.action, empty.summary) == ("", "", "")
    assert api.get(e.id.upper()).metadata == e.metadata
    assert api.get(OTHER) is None


def test_history_and_lists_are_newest_first(api):
    first = api.record("transfer_order", SUBJECT, "created", "", actor_kind="agent")
    second = api.record("transfer_order", SUBJECT, "shipped", "", actor_kind="integration")
    api.record("transfer_order", OTHER, "created", "", actor_kind="agent")
    api.record("shipment", SUBJECT, "created", "")
    # The 32-digit form finds what the hyphenated form stored.
    assert [x.id for x in api.history_for_subject("transfer_order", SUBJECT.replace("-", ""))] == [second.id, first.id]
    assert [x.action for x in api.list(subject_type="transfer_order", subject_id="{" + SUBJECT + "}")] == [
        "shipped", "created"]
    assert [x.subject_id for x in api.list(actor_kind="Agent")] == [OTHER, SUBJECT]
    assert [x.id for x in api.list(subject_type="transfer_order", action="created", actor_kind="agent", limit=1)] == [
        api.list(actor_kind="agent")[0].id]
    assert len(api.list(limit=2000)) == 4 and len(api.list(offset=3)) == 1 and api.list(limit=0) == []
    assert api.list(action="") == []
    with pytest.raises(OverflowError):
        api.list(limit=-1)


def test_a_transfer_orders_life_in_the_log(tmp_path):
    c = v.Commerce(str(tmp_path / "flow.db"))
    order = c.transfer_orders.create(SUBJECT, OTHER, [v.TransferOrderItemInput(SUBJECT, "2")])
    for step, summary in (("created", order.number), ("shipped", c.transfer_orders.ship(order.id).status)):
        c.activity_logs.record("transfer_order", order.id, step, summary, actor_kind="system",
                               metadata='{"number": "%s"}' % order.number)
    history = c.activity_logs.history_for_subject("transfer_order", order.id)
    assert [(x.action, x.summary, x.metadata) for x in history] == [
        ("shipped", "in_transit", '{"number":"%s"}' % order.number),
        ("created", order.number, '{"number":"%s"}' % order.number)]


def test_argument_faults_come_in_their_order_and_store_nothing(api):
    assert raised(ValueError, api.record, "order", "x", "a", "s", actor_kind="robot") == "Invalid actor kind: robot"
    assert raised(ValueError, api.record, "order", "x", "a", "s", actor_kind="") == "Invalid actor kind: "
    assert raised(ValueError, api.record, "order", "x", "a", "s", metadata="{oops").startswith(
        "Invalid metadata JSON: ")
    assert raised(ValueError, api.record, "order", "x", "a", "s").startswith("Invalid subject_id UUID: ")
    assert raised(ValueError, api.get, "x").startswith("Invalid activity_log UUID: ")
    assert raised(ValueError, api.list, subject_id="x", actor_kind="robot") == "Invalid subject_id UUID"
    assert raised(ValueError, api.list, actor_kind="robot") == "Invalid actor kind: robot"
    assert raised(ValueError, api.history_for_subject, "order", "x").startswith("Invalid subject_id UUID: ")
    assert raised(TypeError, api.record, "order", SUBJECT, "a", 5)
    assert api.list() == []


def test_the_classes(api):
    assert api.is_supported() is True
    for cls in (v.ActivityLogs, v.ActivityLogEntry):
        with pytest.raises(TypeError):
            cls()
    e = api.record("order", SUBJECT, "created", "s")
    with pytest.raises(AttributeError):
        e.summary = "changed"
    assert api.record.__text_signature__ == (
        "($self, subject_type, subject_id, action, summary, actor_kind=None, actor=None, metadata=None)")
    assert api.record.__doc__ == (
        "Record an activity log entry.\n\n`actor_kind` is one of user, system, integration, agent (default user).")
