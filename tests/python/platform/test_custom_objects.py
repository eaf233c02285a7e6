"""The CustomObjectsApi: types with typed field definitions (aliases only from Python, the handle,
key and display-name rules), records whose values are checked against their type and stored as
sorted compact JSON, handles and owners, and the lists and deletes."""

import sqlite3

import pytest

import velmora_embedded as ve

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "custom.db")


@pytest.fixture
def commerce(db_path):
    return ve.Commerce(db_path)


@pytest.fixture
def co(commerce):
    return commerce.custom_objects


def execute(db_path, sql, params=()):
    raw = sqlite3.connect(db_path)
    try:
        rows = raw.execute(sql, params).fetchall()
        raw.commit()
        return rows
    finally:
        raw.close()


def failure(exc, call):
    with pytest.raises(exc) as e:
        call()
    return str(e.value)


def field(key, field_type="string", required=False, list=False, description=None):
    return ve.CustomFieldDefinitionInput(key, field_type, required=required, list=list, description=description)


@pytest.fixture
def chart(co):
    return co.create_type("size_chart", "Size chart", fields=[
        field("size", "string", required=True),
        field("tags", "string", list=True),
        field("price", "decimal"),
        field("count", "int"),
        field("meta", "json"),
    ])


# ---- Types -------------------------------------------------------------------------------------

def test_create_type_reads_aliases_and_shows_canonical_forms(db_path, co):
    t = co.create_type("sizes", "Sizes", fields=[field("a", "INT"), field("b", "number"), field("c", "Bool"),
                                                  field("d", "DateTime", description="when"), field("e", "uuid")])
    assert [(f.key, f.field_type) for f in t.fields] == [
        ("a", "integer"), ("b", "decimal"), ("c", "boolean"), ("d", "date_time"), ("e", "uuid")]
    assert (t.handle, t.display_name, t.description, t.version) == ("sizes", "Sizes", "", 1)
    assert t.created_at == t.updated_at and len(t.id) == 36
    assert t.fields[3].description == "when" and t.fields[0].description is None
    stored = execute(db_path, "SELECT fields_json FROM custom_object_types")[0][0]
    assert stored.startswith('[{"key":"a","field_type":"integer","required":false,"list":false,"description":null},')
    got = co.get_type(t.id.upper())
    assert [(f.key, f.field_type) for f in got.fields] == [(f.key, f.field_type) for f in t.fields]
    assert co.create_type("empty", "Empty").fields == []
    assert execute(db_path, "SELECT fields_json FROM custom_object_types WHERE handle = 'empty'") == [("[]",)]


@pytest.mark.parametrize(
    "args, kwargs, exc, message",
    [
        (("h", "H"), {"fields": [field("a", "date-time")]}, ValueError,
         "Invalid custom field type 'date-time': Matching variant not found"),
        (("h", "H"), {"fields": [field("a", " int")]}, ValueError,
         "Invalid custom field type ' int': Matching variant not found"),
        (("h", "H"), {"fields": [field("a", "")]}, ValueError, "Invalid custom field type '': Matching variant not found"),
        (("h", "H"), {"fields": [field("a"), field("a"), field("b c")]}, RuntimeError,
         "Failed to create custom object type: Invalid input: custom_object_type.fields - duplicate field key: a"),
        (("h", "H"), {"fields": [field("b c")]}, RuntimeError,
         "Failed to create custom object type: Validation error: SKU can only contain alphanumeric characters, "
         "hyphens, and underscores"),
        (("bad handle", "H"), {}, RuntimeError,
         "Failed to create custom object type: Validation error: SKU can only contain alphanumeric characters, "
         "hyphens, and underscores"),
        (("  ", "H"), {}, RuntimeError, "Failed to create custom object type: Validation error: SKU cannot be empty"),
        (("h" * 101, "H"), {}, RuntimeError,
         "Failed to create custom object type: Validation error: SKU cannot exceed 100 characters"),
        (("h", "   "), {}, RuntimeError,
         "Failed to create custom object type: Invalid input: custom_object_type.display_name - cannot be empty"),
        (("h", "d" * 129), {}, RuntimeError,
         "Failed to create custom object type: Invalid input: custom_object_type.display_name - cannot exceed 128 "
         "characters"),
        (("h", "H"), {"fields": "ab"}, TypeError, "Can't extract `str` to `Vec`"),
        (("h", "H"), {"fields": [1]}, TypeError, "'int' object is not an instance of 'CustomFieldDefinitionInput'"),
    ],
)
def test_create_type_refusals_store_nothing(db_path, co, args, kwargs, exc, message):
    assert failure(exc, lambda: co.create_type(*args, **kwargs)) == message
    assert execute(db_path, "SELECT COUNT(*) FROM custom_object_types") == [(0,)]


def test_handles_are_exact_and_unique(co):
    t = co.create_type(" h1 ", "H", fields=[field("a"), field("A")])
    assert co.create_type("h" * 100, "d" * 128).handle == "h" * 100
    assert failure(RuntimeError, lambda: co.create_type(" h1 ", "Again")) == (
        "Failed to create custom object type: Conflict: custom_object_type.handle already exists:  h1 ")
    assert co.create_type("h1", "Other").handle == "h1"
    assert co.create_type(" H1 ", "Upper").handle == " H1 "
    assert co.get_type_by_handle(" h1 ").id == t.id
    assert co.get_type_by_handle("H1") is None
    assert co.get_type(UNKNOWN) is None
    assert failure(ValueError, lambda: co.get_type("not-a-uuid")) == "Invalid UUID"


def test_update_type(db_path, co, chart):
    bare = co.update_type(chart.id)
    assert (bare.version, bare.display_name, len(bare.fields)) == (2, "Size chart", 5)
    assert bare.updated_at > chart.updated_at and bare.created_at == chart.created_at
    before = execute(db_path, "SELECT fields_json FROM custom_object_types")[0][0]
    co.update_type(chart.id, display_name="Sizes")
    assert execute(db_path, "SELECT fields_json FROM custom_object_types")[0][0] == before
    cleared = co.update_type(chart.id, description="", fields=[])
    assert (cleared.description, cleared.fields, cleared.version) == ("", [], 4)
    assert execute(db_path, "SELECT fields_json FROM custom_object_types")[0][0] == "[]"
    assert failure(RuntimeError, lambda: co.update_type(UNKNOWN, display_name="")) == (
        "Failed to update custom object type: Record not found")
    # The stored display name is checked again, also when none is given.
    execute(db_path, "UPDATE custom_object_types SET display_name = ' '")
    assert failure(RuntimeError, lambda: co.update_type(chart.id)) == (
        "Failed to update custom object type: Invalid input: custom_object_type.display_name - cannot be empty")


def test_list_types_orders_by_handle_bytes_and_searches(commerce, co):
    for handle, name in [("alpha", "First"), ("Zeta", "Last"), ("a_b", "Under"), ("axb", "Ex")]:
        co.create_type(handle, name)
    assert [t.handle for t in co.list_types()] == ["Zeta", "a_b", "alpha", "axb"]
    assert [t.handle for t in co.list_types(search="   ")] == ["Zeta", "a_b", "alpha", "axb"]
    assert [t.handle for t in co.list_types(search=" a_b ")] == ["a_b", "axb"]
    assert [t.handle for t in co.list_types(search="LAST")] == ["Zeta"]
    assert [t.handle for t in co.list_types(limit=2, offset=1)] == ["a_b", "alpha"]
    assert co.list_types(limit=0) == []
    assert len(co.list_types(limit=4294967295)) == 4
    with pytest.raises(OverflowError):
        co.list_types(limit=-1)
    # The alias property reaches the same store.
    assert [t.handle for t in commerce.custom_states.list_types()] == ["Zeta", "a_b", "alpha", "axb"]


def test_delete_type_removes_its_records(co, chart):
    o = co.create_object("size_chart", '{"size": "M"}')
    assert co.delete_type(chart.id) is None
    assert co.get_object(o.id) is None and co.get_type(chart.id) is None
    assert failure(RuntimeError, lambda: co.delete_type(chart.id)) == (
        "Failed to delete custom object type: Record not found")


def test_field_inputs_are_mutable_copies(co):
    f = field("size", "INT")
    assert (f.key, f.field_type, f.required, f.list, f.description) == ("size", "INT", False, False, None)
    t = co.create_type("t", "T", fields=(f,))
    f.field_type = "date-time"
    assert co.get_type(t.id).fields[0].field_type == "integer"
    with pytest.raises(TypeError):
        ve.CustomFieldDefinitionInput("k", "string", required=None)
    assert failure(TypeError, lambda: co.update_type(t.id, fields=t.fields)) == (
        "'CustomFieldDefinition' object is not an instance of 'CustomFieldDefinitionInput'")
    first = t.fields
    first.append(1)
    assert len(t.fields) == 1


# ---- Records -----------------------------------------------------------------------------------

def test_values_are_stored_sorted_and_compact(db_path, co, chart):
    o = co.create_object("size_chart", ' { "size": "M", "price": 2.50, "count": "+42", "tags": [] } ')
    assert o.values_json == '{"count":"+42","price":2.5,"size":"M","tags":[]}'
    assert execute(db_path, "SELECT values_json FROM custom_object_records") == [(o.values_json,)]
    assert (o.type_id, o.type_handle, o.handle, o.owner_type, o.owner_id, o.version) == (
        chart.id, "size_chart", None, None, None, 1)
    assert o.created_at == o.updated_at
    got = co.get_object(o.id)
    assert (got.values_json, got.created_at) == (o.values_json, o.created_at)
    assert co.get_object(UNKNOWN) is None


@pytest.mark.parametrize(
    "values, message",
    [
        ('{"size": "M", "tags": ["a", null, 5]}', "custom_object.values.tags[1] - cannot be null"),
        ('{"size": "M", "tags": ["a", 5]}', "custom_object.values.tags[1] - must be a string"),
        ('{"size": "M", "tags": "x"}', "custom_object.values.tags - must be an array"),
        ('{"b": 1, "a": 2}', "custom_object.values.a - unknown field"),
        ('{"zz": 1}', "custom_object.values.zz - unknown field"),
        ('[]', "custom_object.values - must be a JSON object"),
        ('null', "custom_object.values - must be a JSON object"),
        ('{}', "custom_object.values.size - is required"),
        ('{"size": null}', "custom_object.values.size - is required"),
        ('{"size": " "}', "custom_object.values.size - cannot be empty"),
        ('{"size": ["M"]}', "custom_object.values.size - must be a scalar value"),
        ('{"size": "M", "meta": [1]}', "custom_object.values.meta - must be a scalar value"),
        ('{"size": "M", "price": 1e16}', "custom_object.values.price - must be a decimal"),
        ('{"size": "M", "price": 0.000001}', "custom_object.values.price - must be a decimal"),
        ('{"size": "M", "price": "1e3"}', "custom_object.values.price - must be a decimal"),
        ('{"size": "M", "price": true}', "custom_object.values.price - must be a decimal"),
        ('{"size": "M", "count": 42.0}', "custom_object.values.count - must be an integer"),
        ('{"size": "M", "count": "9223372036854775808"}', "custom_object.values.count - must be an integer"),
        ('{"size": "M", "count": "+"}', "custom_object.values.count - must be an integer"),
    ],
)
def test_values_refused_at_their_path(db_path, co, chart, values, message):
    assert failure(RuntimeError, lambda: co.create_object("size_chart", values)) == (
        "Failed to create custom object: Invalid input: " + message)
    assert execute(db_path, "SELECT COUNT(*) FROM custom_object_records") == [(0,)]


@pytest.mark.parametrize(
    "values",
    [
        '{"size": " M ", "price": 1e15, "count": 18446744073709551615}',
        '{"size": "M", "price": "-3", "count": "-9223372036854775808", "meta": {"a": [1]}}',
        '{"size": "M", "price": 0.00001, "tags": null}',
    ],
)
def test_values_accepted(co, chart, values):
    assert co.create_object("size_chart", values).version == 1


def test_values_json_reading(co):
    co.create_type("deep", "Deep", fields=[field("v", "json", list=True)])
    nested = lambda n: '{"v":' + "[" * (n - 1) + "]" * (n - 1) + "}"
    assert co.create_object("deep", nested(127)).values_json == nested(127)
    for text in [nested(128), "", '{"v": 1} x', "{nope"]:
        assert failure(ValueError, lambda: co.create_object("deep", text)).startswith("Invalid values_json: ")
    with pytest.raises(TypeError):
        co.create_object("deep", {"v": 1})
    # A repeated key keeps its last value.
    assert co.create_object("deep", '{"v": [1], "v": [2]}').values_json == '{"v":[2]}'


def test_record_handles_and_owners(co, chart):
    spaced = co.create_object("size_chart", '{"size": "M"}', handle=" h1 ")
    assert co.get_object_by_handle("size_chart", " h1 ").id == spaced.id
    assert co.get_object_by_handle("size_chart", "h1") is None
    assert co.list_objects(handle=" h1 ") == []
    named = co.create_object("size_chart", '{"size": "M"}', handle="h2")
    assert [o.id for o in co.list_objects(handle=" h2 ")] == [named.id]
    assert failure(RuntimeError, lambda: co.create_object("size_chart", '{"size": "M"}', handle="h2")) == (
        "Failed to create custom object: Conflict: custom_object.handle already exists for type size_chart: h2")
    # Values are checked before the handle is counted.
    assert failure(RuntimeError, lambda: co.create_object("size_chart", "{}", handle="h2")).endswith("is required")
    assert failure(RuntimeError, lambda: co.create_object("size_chart", '{"size": "M"}', handle="")) == (
        "Failed to create custom object: Validation error: SKU cannot be empty")
    assert failure(RuntimeError, lambda: co.create_object("size_chart", '{"size": "M"}', owner_type="product")) == (
        "Failed to create custom object: Invalid input: custom_object.owner - owner_type and owner_id must be "
        "provided together")
    owned = co.create_object("size_chart", '{"size": "M"}', owner_type="", owner_id="")
    assert (owned.owner_type, owned.owner_id) == ("", "")
    assert [o.id for o in co.list_objects(owner_type="", owner_id="")] == [owned.id]
    assert failure(RuntimeError, lambda: co.list_objects(owner_id="x")).endswith(
        "owner_type and owner_id must be provided together")
    for bad in ["SIZE_CHART", " size_chart", "nope"]:
        assert failure(RuntimeError, lambda: co.create_object(bad, '{"size": "M"}')) == (
            "Failed to create custom object: Record not found")
    assert failure(RuntimeError, lambda: co.create_object("   ", '{"size": "M"}')) == (
        "Failed to create custom object: Invalid input: custom_object.type_handle - cannot be empty")


def test_update_object(db_path, co, chart):
    o = co.create_object("size_chart", '{"size": "M"}', handle="a")
    other = co.create_object("size_chart", '{"size": "L"}', handle="b")
    co.create_type("other", "Other")
    co.create_object("other", "{}", handle="c")
    bare = co.update_object(o.id)
    assert (bare.version, bare.handle, bare.values_json) == (2, "a", '{"size":"M"}')
    assert bare.updated_at > o.updated_at
    assert co.update_object(o.id, handle="a").version == 3
    assert failure(RuntimeError, lambda: co.update_object(o.id, handle="b")) == (
        "Failed to update custom object: Conflict: custom_object.handle already exists for type size_chart: b")
    assert co.update_object(o.id, handle="c").handle == "c"
    moved = co.update_object(o.id, owner_type="product", owner_id="p1", values_json='{"size": "S"}')
    assert (moved.owner_type, moved.owner_id, moved.values_json) == ("product", "p1", '{"size":"S"}')
    kept = co.update_object(o.id, handle=None, owner_type=None, owner_id=None)
    assert (kept.handle, kept.owner_type) == ("c", "product")
    # Without values the stored text stays byte for byte, even once the type requires more.
    co.update_type(chart.id, fields=[field("size"), field("colour", required=True)])
    execute(db_path, "UPDATE custom_object_records SET values_json = '{ \"size\" : \"S\" }' WHERE id = ?", (o.id,))
    co.update_object(o.id)
    assert execute(db_path, "SELECT values_json FROM custom_object_records WHERE id = ?", (o.id,)) == [
        ('{ "size" : "S" }',)]
    assert failure(RuntimeError, lambda: co.update_object(o.id, values_json='{"size": "S"}')) == (
        "Failed to update custom object: Invalid input: custom_object.values.colour - is required")
    assert failure(RuntimeError, lambda: co.update_object(UNKNOWN, values_json="[]")) == (
        "Failed to update custom object: Record not found")
    assert failure(RuntimeError, lambda: co.update_object(UNKNOWN, handle="bad handle")).startswith(
        "Failed to update custom object: Validation error: SKU can only contain")
    assert failure(RuntimeError, lambda: co.update_object(other.id, owner_id="x")).endswith(
        "owner_type and owner_id must be provided together")


def test_list_objects_and_delete(db_path, co, chart):
    made = [co.create_object("size_chart", '{"size": "M"}') for _ in range(3)]
    assert [o.id for o in co.list_objects()] == [o.id for o in reversed(made)]
    assert [o.id for o in co.list_objects(type_handle="  ")] == [o.id for o in reversed(made)]
    assert [o.id for o in co.list_objects(type_handle=" size_chart ", limit=1, offset=1)] == [made[1].id]
    assert co.list_objects(type_handle="nope") == [] and co.list_objects(limit=0) == []
    with pytest.raises(OverflowError):
        co.list_objects(offset=4294967296)
    assert co.delete_object(made[0].id) is None
    assert failure(RuntimeError, lambda: co.delete_object(made[0].id)) == (
        "Failed to delete custom object: Record not found")
    execute(db_path, "UPDATE custom_object_records SET values_json = 'not json' WHERE id = ?", (made[1].id,))
    for call in (lambda: co.get_object(made[1].id), lambda: co.list_objects()):
        assert "Invalid JSON for custom_object.values_json: 'not json...' - " in failure(RuntimeError, call)


def test_lists_page_by_100_and_cap_at_1000(db_path, co, chart):
    raw = sqlite3.connect(db_path)
    stamp = "2024-01-01T00:00:00+00:00"
    raw.executemany(
        "INSERT INTO custom_object_types (id, handle, display_name, description, fields_json, created_at, updated_at) "
        "VALUES (?, ?, 'T', '', '[]', ?, ?)",
        [(f"00000000-0000-4000-8000-{i:012d}", f"t{i:04d}", stamp, stamp) for i in range(1001)])
    raw.executemany(
        "INSERT INTO custom_object_records (id, type_id, values_json, created_at, updated_at) "
        "VALUES (?, ?, '{\"size\":\"M\"}', ?, ?)",
        [(f"10000000-0000-4000-8000-{i:012d}", chart.id, stamp, stamp) for i in range(1001)])
    raw.commit()
    raw.close()
    assert len(co.list_types()) == 100 and len(co.list_types(limit=5000)) == 1000
    assert len(co.list_objects()) == 100 and len(co.list_objects(limit=5000)) == 1000


@pytest.mark.parametrize(
    "key, value, message",
    [
        ("at", '"2024-05-01T10:00:00Z"', None),
        ("at", '"2024-05-01T10:00:00.5+02:00"', None),
        ("at", '"2024-05-01 10:00:00Z"', None),
        ("at", '"2024-05-01"', "must be an RFC3339 datetime string"),
        ("at", '"2024-05-01T10:00:00"', "must be an RFC3339 datetime string"),
        ("at", "1714557600", "must be an RFC3339 datetime string"),
        ("id", '"7D444840-9DC0-11D1-B245-5FFDCE74FAD2"', None),
        ("id", '"7d4448409dc011d1b2455ffdce74fad2"', None),
        ("id", '"{7d444840-9dc0-11d1-b245-5ffdce74fad2}"', None),
        ("id", '"urn:uuid:7d444840-9dc0-11d1-b245-5ffdce74fad2"', None),
        ("id", '"7d444840-9dc0-11d1-b245-5ffdce74fad"', "must be a UUID string"),
        ("flag", "true", None),
        ("flag", '"true"', "must be a boolean"),
        ("flag", "1", "must be a boolean"),
    ],
)
def test_date_time_uuid_and_boolean_values(co, key, value, message):
    co.create_type("kinds", "Kinds", fields=[field("at", "date_time"), field("id", "uuid"), field("flag", "boolean")])
    call = lambda: co.create_object("kinds", "{" + f'"{key}": {value}' + "}")
    if message is None:
        # Stored as given: no conversion of the text.
        assert co.get_object(call().id).values_json == "{" + f'"{key}":{value}' + "}"
    else:
        assert failure(RuntimeError, call) == f"Failed to create custom object: Invalid input: custom_object.values.{key} - {message}"
