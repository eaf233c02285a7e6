# The `Purgatory` API: staging an incoming order with its lines, resolving lines by mapping,
# ignoring or marking them non-physical, posting once every line is resolved, listing and
# deleting, with the exact failure texts and the order in which arguments are converted.
import sqlite3
import uuid

import pytest

import velmora_embedded
from velmora_embedded import IngestLineItemInput

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "purgatory.db")


@pytest.fixture
def commerce(db_path):
    return velmora_embedded.Commerce(db_path)


@pytest.fixture
def purgatory(commerce):
    return commerce.purgatory


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def counts(db_path):
    with sqlite3.connect(db_path) as raw:
        return tuple(raw.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0]
                     for t in ("purgatory_orders", "purgatory_line_items"))


def test_ingest_resolve_and_post(purgatory):
    product = str(uuid.uuid4())
    channel = str(uuid.uuid4())
    order = purgatory.ingest("SO-1", [IngestLineItemInput("SKU-B", "2.50"),
                                      IngestLineItemInput("SKU-A", "1", product_id=product.upper())],
                             channel_id=channel, external_status="paid", metadata='{"z": 1, "a": {"y": 2, "b": 3}}')
    assert [l.external_sku for l in order.items] == ["SKU-A", "SKU-B"]
    a, b = order.items
    assert (a.quantity, a.product_id, a.is_resolved) == ("1", product, True)
    assert (b.quantity, b.product_id, b.is_resolved, b.ignore_item, b.non_physical) == ("2.50", None, False, False, False)
    assert (order.unresolved_count, order.is_ready_to_post, order.is_posted) == ("1", False, False)
    assert (order.channel_id, order.external_status, order.hold_reason) == (channel, "paid", None)
    assert order.metadata == '{"a":{"b":3,"y":2},"z":1}'
    assert order.created_at == order.updated_at and order.created_at.endswith("+00:00")
    assert all(l.purgatory_order_id == order.id for l in order.items)
    assert order.items is not order.items

    assert failure(lambda: purgatory.post(order.id)) == (
        "Failed to post purgatory order: Validation error: 1 line(s) still unresolved")
    assert purgatory.get(order.id).is_posted is False

    ignored = purgatory.map_line(order.id, b.id, ignore_item=True)
    assert (ignored.unresolved_count, ignored.is_ready_to_post, ignored.items[1].is_resolved) == ("0", True, True)
    assert order.unresolved_count == "1"  # the earlier snapshot does not follow
    back = purgatory.map_line(order.id, b.id, ignore_item=False)
    assert back.unresolved_count == "1"
    physical = purgatory.map_line(order.id, b.id, non_physical=True)
    assert physical.items[1].non_physical is True and physical.is_ready_to_post is True

    posted = purgatory.post(order.id)
    assert (posted.is_posted, posted.hold_reason, posted.is_ready_to_post) == (True, None, True)
    assert failure(lambda: purgatory.post(order.id)) == "Failed to post purgatory order: Conflict: order is already posted"
    # A posted order still takes line changes.
    mapped = purgatory.map_line(order.id, b.id, product_id=product)
    assert mapped.items[1].product_id == product and mapped.is_posted is True


def test_map_line_patches_only_what_is_given(purgatory):
    p1, p2 = str(uuid.uuid4()), str(uuid.uuid4())
    order = purgatory.ingest("SO-2", (IngestLineItemInput("A", "1", p1),))
    other = purgatory.ingest("SO-3", [IngestLineItemInput("B", "1")])
    line = order.items[0]

    untouched = purgatory.map_line(order.id, line.id)
    assert untouched.items[0].product_id == p1 and untouched.updated_at >= order.updated_at
    assert purgatory.map_line(order.id, line.id, product_id=None).items[0].product_id == p1
    assert purgatory.map_line(order.id, line.id, product_id=p2).items[0].product_id == p2

    # The line of another order is left alone, and the call still succeeds.
    result = purgatory.map_line(order.id, other.items[0].id, ignore_item=True)
    assert result.id == order.id
    assert purgatory.get(other.id).items[0].ignore_item is False

    assert failure(lambda: purgatory.map_line(UNKNOWN, line.id, ignore_item=True)) == (
        "Failed to map purgatory line: Record not found")


def test_list_shows_one_posted_state_newest_first(purgatory):
    channel = str(uuid.uuid4())
    first = purgatory.ingest("SO-1", [IngestLineItemInput("A", "1", str(uuid.uuid4()))])
    second = purgatory.ingest("SO-1", [IngestLineItemInput("B", "3")], channel_id=channel)
    purgatory.post(first.id)

    assert [o.id for o in purgatory.list()] == [second.id]
    assert [o.id for o in purgatory.list(is_posted=False)] == [second.id]
    assert [o.id for o in purgatory.list(is_posted=True)] == [first.id]
    assert [o.external_sku for o in purgatory.list(channel_id=channel)[0].items] == ["B"]
    assert purgatory.list(channel_id=UNKNOWN) == []
    assert purgatory.list(limit=0) == []

    purgatory.post(purgatory.map_line(second.id, second.items[0].id, ignore_item=True).id)
    assert purgatory.list() == []


def test_ingest_refusals_store_nothing(purgatory, db_path):
    assert failure(lambda: purgatory.ingest("SO-0", [])) == (
        "Failed to ingest purgatory order: Validation error: an ingested order requires at least one line")
    bad_qty = [IngestLineItemInput("A", "1"), IngestLineItemInput("B", "two")]
    assert failure(lambda: purgatory.ingest("SO-0", bad_qty), ValueError) == "Invalid quantity decimal"
    assert failure(lambda: purgatory.ingest("SO-0", bad_qty, metadata="{"), ValueError).startswith(
        "Invalid metadata JSON: ")
    assert failure(lambda: purgatory.ingest("SO-0", bad_qty, channel_id="x"), ValueError) == "Invalid quantity decimal"
    assert failure(lambda: purgatory.ingest("SO-0", [IngestLineItemInput("A", "1", "x")]), ValueError) == (
        "Invalid product_id UUID")
    assert failure(lambda: purgatory.ingest("SO-0", [IngestLineItemInput("A", "1")], channel_id=""), ValueError) == (
        "Invalid channel_id UUID")
    assert counts(db_path) == (0, 0)


def test_ingest_without_metadata_and_odd_quantities(purgatory):
    order = purgatory.ingest("SO-9", [IngestLineItemInput("Z", "1.000"), IngestLineItemInput("Y", "0")])
    assert order.metadata == "null"
    assert [(l.external_sku, l.quantity) for l in order.items] == [("Y", "0"), ("Z", "1.000")]
    assert purgatory.ingest("SO-9", [IngestLineItemInput("A", "1")], metadata="[3, 1]").metadata == "[3,1]"


def test_delete_removes_the_order_and_its_lines(purgatory, db_path):
    order = purgatory.ingest("SO-1", [IngestLineItemInput("A", "1"), IngestLineItemInput("B", "1")])
    assert counts(db_path) == (1, 2)
    assert purgatory.delete(order.id) is None
    assert purgatory.get(order.id) is None
    assert purgatory.delete(order.id) is None
    assert counts(db_path) == (0, 0)


def test_post_clears_a_hold_and_refuses_an_order_without_lines(purgatory, db_path):
    held = purgatory.ingest("SO-1", [IngestLineItemInput("A", "1", str(uuid.uuid4()))])
    bare = purgatory.ingest("SO-2", [IngestLineItemInput("A", "1")])
    with sqlite3.connect(db_path) as raw:
        raw.execute("UPDATE purgatory_orders SET hold_reason = 'address check' WHERE id = ?", (held.id,))
        raw.execute("DELETE FROM purgatory_line_items WHERE purgatory_order_id = ?", (bare.id,))
    assert purgatory.get(held.id).hold_reason == "address check"
    assert purgatory.post(held.id).hold_reason is None
    empty = purgatory.get(bare.id)
    assert (empty.items, empty.unresolved_count, empty.is_ready_to_post) == ([], "0", False)
    assert failure(lambda: purgatory.post(bare.id)) == (
        "Failed to post purgatory order: Validation error: 0 line(s) still unresolved")
    assert failure(lambda: purgatory.post(UNKNOWN)) == "Failed to post purgatory order: Record not found"


def test_posting_creates_no_order_and_moves_no_stock(commerce, db_path):
    order = commerce.purgatory.ingest("SO-1", [IngestLineItemInput("WID-1", "5", str(uuid.uuid4()))])
    commerce.purgatory.post(order.id)
    with sqlite3.connect(db_path) as raw:
        assert raw.execute("SELECT COUNT(*) FROM orders").fetchone() == (0,)
        assert raw.execute("SELECT COUNT(*) FROM inventory_transactions").fetchone() == (0,)


def test_input_class_is_mutable_and_copied_at_the_call(purgatory):
    line = IngestLineItemInput("A", "1")
    assert (line.external_sku, line.quantity, line.product_id) == ("A", "1", None)
    line.product_id = UNKNOWN
    line.quantity = "not checked yet"
    assert (line.quantity, line.product_id) == ("not checked yet", UNKNOWN)
    line.product_id = None
    with pytest.raises(TypeError):
        line.quantity = 1.5
    with pytest.raises(TypeError):
        IngestLineItemInput("A", 1.5)
    line.quantity = "4"
    order = purgatory.ingest("SO-1", [line, line])
    assert [l.quantity for l in order.items] == ["4", "4"]
    with pytest.raises(AttributeError):
        order.is_posted = True
    with pytest.raises(AttributeError):
        order.items[0].quantity = "1"


@pytest.mark.parametrize("call, kind", [
    (lambda p: p.ingest("SO", "AB"), TypeError),
    (lambda p: p.ingest("SO", [{"external_sku": "A", "quantity": "1"}]), TypeError),
    (lambda p: p.ingest("SO", (IngestLineItemInput("A", "1") for _ in range(1))), TypeError),
    (lambda p: p.ingest("SO", {IngestLineItemInput("A", "1")}), TypeError),
    (lambda p: p.list(is_posted=1), TypeError),
    (lambda p: p.list(limit=-1), OverflowError),
    (lambda p: p.list(offset=4294967296), OverflowError),
    (lambda p: p.map_line(UNKNOWN, UNKNOWN, ignore_item=0), TypeError),
])
def test_python_types_are_refused(purgatory, call, kind):
    with pytest.raises(kind):
        call(purgatory)


def test_ids_are_checked_with_their_labels(purgatory):
    assert purgatory.is_supported() is True
    assert purgatory.get(UNKNOWN) is None
    assert failure(lambda: purgatory.get("x"), ValueError).startswith("Invalid purgatory_order UUID: ")
    assert failure(lambda: purgatory.map_line(UNKNOWN, "x", product_id="y"), ValueError).startswith(
        "Invalid purgatory_line_item UUID: ")
    assert failure(lambda: purgatory.map_line(UNKNOWN, UNKNOWN, product_id="y"), ValueError) == "Invalid product_id UUID"
    assert failure(lambda: purgatory.list(channel_id="y"), ValueError) == "Invalid channel_id UUID"
