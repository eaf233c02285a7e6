"""The FulfillmentApi on a real database file: waves made, read and released, the warehouse and
order id texts they take, pick tasks (set up by SQL) completed with their wave's counter, the
exact float quantities, and the refusals with their exact texts."""

import math
import re
import uuid

import pytest

import velmora_embedded as v

# The database file, the engine over it and a plain connection beside it, as the orders tests
# set them up.
from test_orders import commerce, db, db_path  # noqa: F401

NUMBER = re.compile(r"^WV-\d{14}-[0-9A-F]{8}$")
TRIGGER_STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


@pytest.fixture
def api(commerce):
    return commerce.fulfillment


@pytest.fixture
def warehouse(commerce):
    return commerce.warehouse.create_warehouse("W1", "Main").id


@pytest.fixture
def location(commerce, warehouse):
    return int(commerce.warehouse.create_location(warehouse, "A-1").id)


def pick_task(db, warehouse, location, requested, wave_id=None, status="pending"):
    task_id, order_id = str(uuid.uuid4()), str(uuid.uuid4())
    db.execute(
        "INSERT INTO pick_tasks (id, wave_id, order_id, order_item_id, warehouse_id, status, sku,"
        " source_location_id, quantity_requested, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, 'SKU-1', ?, ?, '2024-05-01T12:00:00+00:00', '2024-05-01T12:00:00+00:00')",
        (task_id, wave_id, order_id, str(uuid.uuid4()), int(warehouse), status, location, requested),
    )
    return task_id, order_id


def raises(kind, call, *args):
    with pytest.raises(kind) as e:
        call(*args)
    return str(e.value)


def test_a_wave_is_a_draft_of_its_valid_orders(api, db, warehouse):
    kept = str(uuid.uuid4())
    wave = api.create_wave(warehouse, ["nope", kept.upper()])
    assert NUMBER.match(wave.wave_number)
    assert (wave.warehouse_id, wave.status, wave.order_count, wave.pick_count) == (warehouse, "Draft", 1, 0)
    assert db.execute("SELECT order_id FROM wave_orders WHERE wave_id = ?", (wave.id,)).fetchall() == [(kept,)]
    empty = api.create_wave(warehouse, ())
    assert empty.order_count == 0
    assert {w.id for w in api.list_waves()} == {wave.id, empty.id}


@pytest.mark.parametrize("text", ["+7", "007", "7"])
def test_warehouse_ids_read_with_a_sign_or_leading_zeros(api, db, text):
    db.execute("INSERT INTO warehouses (id, code, name) VALUES (7, 'W7', 'Seven')")
    assert api.create_wave(text, []).warehouse_id == "7"


@pytest.mark.parametrize("text", ["1.0", "2147483648", "", "abc", " 7", "7_0"])
def test_other_warehouse_texts_are_refused_before_storage(api, db, text):
    assert raises(ValueError, api.create_wave, text, []) == "Invalid warehouse ID"
    assert db.execute("SELECT COUNT(*) FROM waves").fetchone() == (0,)


def test_argument_types_are_checked(api, warehouse):
    for call, args in [
        (api.create_wave, (7, [])),
        (api.create_wave, (warehouse, str(uuid.uuid4()))),
        (api.create_wave, (warehouse, [1])),
        (api.complete_pick, (str(uuid.uuid4()), "1")),
        (api.list_waves, (1,)),
        (api.list_picks, (1,)),
    ]:
        with pytest.raises(TypeError):
            call(*args)
    assert v.FulfillmentApi.create_wave.__text_signature__ == "($self, warehouse_id, order_ids)"
    assert v.FulfillmentApi.complete_pick.__text_signature__ == "($self, id, quantity_picked)"


def test_refused_waves_leave_nothing_behind(api, db, warehouse):
    assert raises(RuntimeError, api.create_wave, "999", []) == "Validation error: FOREIGN KEY constraint failed"
    order = str(uuid.uuid4())
    assert raises(RuntimeError, api.create_wave, warehouse, [order, order]).startswith("Conflict: UNIQUE constraint")
    assert db.execute("SELECT COUNT(*) FROM waves").fetchone() == (0,)
    assert db.execute("SELECT COUNT(*) FROM wave_orders").fetchone() == (0,)


def test_release_moves_a_draft_once(api, db, warehouse):
    wave = api.create_wave(warehouse, [])
    released = api.release_wave(wave.id)
    assert released.status == "Released"
    started, updated = db.execute("SELECT started_at, updated_at FROM waves WHERE id = ?", (wave.id,)).fetchone()
    assert started.endswith("+00:00") and TRIGGER_STAMP.match(updated)
    again = api.release_wave(wave.id)
    assert again.status == "Released"
    assert db.execute("SELECT started_at FROM waves WHERE id = ?", (wave.id,)).fetchone() == (started,)
    assert wave.status == "Draft"  # an earlier snapshot does not change
    assert raises(RuntimeError, api.release_wave, str(uuid.uuid4())) == "Database error: Failed to release wave"


def test_wave_ids_read_in_every_standard_form(api, db, warehouse):
    wave = api.create_wave(warehouse, [])
    u = uuid.UUID(wave.id)
    for text in (wave.id.upper(), u.hex, "{" + wave.id + "}", "urn:uuid:" + wave.id):
        assert api.get_wave(text).id == wave.id
    assert api.get_wave(str(uuid.uuid4())) is None
    for call in (api.get_wave, api.release_wave):
        assert raises(ValueError, call, "nope") == "Invalid UUID"
    db.execute("UPDATE waves SET status = 'in_progress' WHERE id = ?", (wave.id,))
    assert api.get_wave(wave.id).status == "InProgress"


def test_empty_lists(api):
    assert api.list_waves() == []
    assert api.list_picks() == []


def test_completing_a_pick_counts_once_on_its_wave(api, db, warehouse, location):
    wave = api.create_wave(warehouse, [])
    task_id, order_id = pick_task(db, warehouse, location, "5", wave.id)
    [listed] = api.list_picks()
    assert (listed.id, listed.order_id, listed.sku, listed.quantity_requested, listed.status) == (
        task_id, order_id, "SKU-1", 5.0, "Pending")

    done = api.complete_pick(task_id, 5)
    assert (done.status, done.quantity_picked) == ("Completed", 5.0)
    counter = "SELECT completed_pick_count FROM waves WHERE id = ?"
    assert db.execute(counter, (wave.id,)).fetchone() == (1,)
    assert api.complete_pick(task_id.upper(), 1.0).quantity_picked == 5.0
    assert db.execute(counter, (wave.id,)).fetchone() == (1,)
    created, updated = db.execute("SELECT created_at, updated_at FROM pick_tasks WHERE id = ?", (task_id,)).fetchone()
    assert created == "2024-05-01T12:00:00+00:00" and TRIGGER_STAMP.match(updated)


def test_pick_quantities_are_the_floats_exact_values(api, db, warehouse, location):
    tenth, _ = pick_task(db, warehouse, location, "0.1")
    assert raises(RuntimeError, api.complete_pick, tenth, 0.1) == (
        f"Validation error: Cannot pick 0.1000000000000000055511151231 of pick task {tenth}: only 0.1 were requested")
    half, _ = pick_task(db, warehouse, location, "0.5")
    assert api.complete_pick(half, 0.5).status == "Completed"
    assert db.execute("SELECT quantity_picked FROM pick_tasks WHERE id = ?", (half,)).fetchone() == ("0.5",)
    whole, _ = pick_task(db, warehouse, location, "2")
    api.complete_pick(whole, 2)
    assert db.execute("SELECT quantity_picked FROM pick_tasks WHERE id = ?", (whole,)).fetchone() == ("2",)


def test_pick_refusals_keep_their_order_and_texts(api, db, warehouse, location):
    cancelled, _ = pick_task(db, warehouse, location, "1", status=" Canceled ")
    assert raises(RuntimeError, api.complete_pick, cancelled, 1) == (
        "Validation error: Cannot complete a cancelled pick task")
    assert raises(RuntimeError, api.complete_pick, str(uuid.uuid4()), 1) == "Record not found"
    assert raises(ValueError, api.complete_pick, "nope", math.nan) == "Invalid UUID"
    for bad in (math.inf, 1e29):
        assert raises(ValueError, api.complete_pick, cancelled, bad) == (
            "Invalid quantity_picked: expected a finite decimal value")
    short, _ = pick_task(db, warehouse, location, "3", status="short")
    assert {p.id: p.status for p in api.list_picks()}[short] == "Short"
