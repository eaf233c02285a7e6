"""The WarehouseApi: warehouses and locations with ids as decimal text, the address text, the
location types a free word asks for, and failures shown without a prefix."""

import sqlite3

import pytest

import velmora_embedded as v


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "warehouse.db")


@pytest.fixture
def api(db_path):
    return v.Commerce(db_path).warehouse


def test_a_new_warehouse_reads_back_by_its_text_id(api, db_path):
    wh = api.create_warehouse("W1", "Main")
    assert isinstance(wh.id, str) and wh.is_active is True
    assert (wh.code, wh.name, wh.address) == ("W1", "Main", None)
    again = api.get_warehouse(wh.id)
    assert (again.id, again.code, again.name, again.address, again.is_active) == (wh.id, "W1", "Main", None, True)
    with sqlite3.connect(db_path) as db:
        stored = db.execute("SELECT address_json, warehouse_type, timezone FROM warehouses").fetchone()
    assert stored == (
        '{"street1":"","street2":null,"city":"","state":"","postal_code":"","country":"","phone":null}',
        "distribution",
        None,
    )


def test_the_address_text_is_kept_as_the_street(api, db_path):
    wh = api.create_warehouse("W1", "Main", address="1 Main")
    assert wh.address == "1 Main, , "
    assert api.get_warehouse(wh.id).address == "1 Main, , "
    with sqlite3.connect(db_path) as db:
        db.execute(
            "UPDATE warehouses SET address_json = "
            "'{\"street1\":\"\",\"city\":\"Köln\",\"state\":\"\",\"postal_code\":\"\",\"country\":\"DE\"}'"
        )
    assert api.get_warehouse(wh.id).address == ", Köln, DE"


@pytest.mark.parametrize("text", ["12", "+12", "012"])
def test_warehouse_ids_parse_with_an_optional_sign(api, db_path, text):
    with sqlite3.connect(db_path) as db:
        db.execute("INSERT INTO warehouses (id, code, name, address_json) VALUES (12, 'W12', 'Twelve', ?)",
                   ('["","","","","","",""]',))
    assert api.get_warehouse(text).name == "Twelve"


@pytest.mark.parametrize("text", [" 1", "1 ", "1.0", "", "+", "-", "12a", "+-1", "2147483648", "-2147483649"])
def test_other_id_texts_are_refused_before_storage(api, text):
    for call in (api.get_warehouse, api.get_locations_for_warehouse, lambda t: api.create_location(t, "A")):
        with pytest.raises(ValueError) as e:
            call(text)
        assert str(e.value) == "Invalid warehouse ID"


def test_id_arguments_must_be_text(api):
    with pytest.raises(TypeError):
        api.get_warehouse(12)
    with pytest.raises(TypeError):
        api.create_warehouse("W1", "Main", address=5)


def test_missing_and_extreme_ids(api):
    assert api.get_warehouse("-2147483648") is None
    assert api.get_warehouse("2147483647") is None
    assert api.get_locations_for_warehouse("99") == []


# After a row planted at the last 32-bit id, SQLite gives the next row an id no reader of the
# table could read: the creation is refused as that id column would fail, and leaves no row.
@pytest.mark.parametrize("table, create", [
    ("warehouses", lambda api, wh: api.create_warehouse("W2", "Second")),
    ("locations", lambda api, wh: api.create_location(wh.id, "B-1")),
])
def test_a_new_id_past_the_32_bit_range_is_refused_and_nothing_stored(api, db_path, table, create):
    wh = api.create_warehouse("W1", "Main")
    api.create_location(wh.id, "A-1")
    with sqlite3.connect(db_path) as db:
        db.execute(f"UPDATE {table} SET id = 2147483647")
    with pytest.raises(RuntimeError) as e:
        create(api, wh)
    assert str(e.value) == "Database error: Integer 2147483648 out of range at index 0"
    with sqlite3.connect(db_path) as db:
        assert db.execute(f"SELECT id FROM {table}").fetchall() == [(2147483647,)]


@pytest.mark.parametrize(
    "word, kind",
    [
        (None, "bulk"),
        ("Picking", "pick"),
        ("PICK", "pick"),
        ("staging", "staging"),
        ("Receiving", "receiving"),
        ("shipping", "shipping"),
        ("quarantine", "quarantine"),
        ("packing", "bulk"),
        ("cross_dock", "bulk"),
        ("returns", "bulk"),
        ("pikc", "bulk"),
    ],
)
def test_location_types_follow_the_requested_word(api, word, kind):
    wh = api.create_warehouse("W1", "Main")
    loc = api.create_location(wh.id, "A-1", location_type=word)
    assert (loc.warehouse_id, loc.code, loc.location_type) == (wh.id, "A-1", kind)
    assert isinstance(loc.id, str) and int(loc.id) > 0


def test_locations_list_by_code_and_storage_errors_carry_no_prefix(api):
    wh = api.create_warehouse("W1", "Main")
    for code in ["C", "A", "B"]:
        api.create_location(wh.id, code)
    assert [l.code for l in api.get_locations_for_warehouse(wh.id)] == ["A", "B", "C"]
    with pytest.raises(RuntimeError) as dup:
        api.create_location(wh.id, "A")
    assert str(dup.value) == "Conflict: UNIQUE constraint failed: locations.warehouse_id, locations.code"
    with pytest.raises(RuntimeError) as missing:
        api.create_location("999", "A")
    assert str(missing.value) == "Validation error: FOREIGN KEY constraint failed"
    with pytest.raises(RuntimeError) as again:
        api.create_warehouse("W1", "Other")
    assert str(again.value) == "Conflict: UNIQUE constraint failed: warehouses.code"


def test_locations_of_a_warehouse_stop_at_five_hundred(api, db_path):
    wh = api.create_warehouse("W1", "Main")
    with sqlite3.connect(db_path) as db:
        db.executemany("INSERT INTO locations (warehouse_id, code) VALUES (?, ?)",
                       [(int(wh.id), f"L{i:04d}") for i in range(600)])
    locs = api.get_locations_for_warehouse(wh.id)
    assert len(locs) == 500
    assert locs[-1].code == "L0499"


def test_list_warehouses_by_name(api):
    for code, name in [("C", "Charlie"), ("A", "Alpha"), ("B", "Bravo")]:
        api.create_warehouse(code, name)
    assert [w.name for w in api.list_warehouses()] == ["Alpha", "Bravo", "Charlie"]


def test_an_unreadable_row_is_a_runtime_error(api, db_path):
    wh = api.create_warehouse("W1", "Main")
    with sqlite3.connect(db_path) as db:
        db.execute("UPDATE warehouses SET address_json = '{}'")
    with pytest.raises(RuntimeError) as e:
        api.get_warehouse(wh.id)
    assert str(e.value).startswith("Database error: Conversion error from type Text at index: 0, Invalid JSON for "
                                   "warehouse.address_json: '{}...' - missing field `street1`")


def test_data_classes_cannot_be_made_or_changed(api):
    wh = api.create_warehouse("W1", "Main")
    with pytest.raises(TypeError):
        v.Warehouse()
    with pytest.raises(AttributeError):
        wh.name = "Other"
    assert v.WarehouseApi.create_warehouse.__text_signature__ == "($self, code, name, address=None)"
