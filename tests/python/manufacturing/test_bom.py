"""The BomApi: creation with its defaults, reads, the 100-newest list and the count, components
with their exact quantities, activation from any status, and the Bom and BomComponent classes."""

import re
import sqlite3

import pytest

import velmora_embedded as v

PRODUCT = "1a2b3c4d-0000-4000-8000-000000000001"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def shop(tmp_path):
    path = str(tmp_path / "bom.db")
    commerce = v.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    yield commerce, db
    db.close()


def test_create_gives_a_draft_with_its_defaults(shop):
    commerce, db = shop
    bom = commerce.bom.create("Frame", PRODUCT, description="steel")
    assert (bom.name, bom.product_id, bom.status, bom.revision) == ("Frame", PRODUCT, "draft", "A")
    assert re.fullmatch(r"BOM-\d{17}-[0-9a-f]{8}", bom.bom_number)
    assert repr(bom) == f"Bom(number='{bom.bom_number}', name='Frame', status='draft')"
    assert db.execute("SELECT description, updated_at = created_at FROM manufacturing_boms").fetchone() == (
        "steel", 1)
    assert not hasattr(bom, "description") and not hasattr(bom, "components")
    with pytest.raises(AttributeError):
        bom.name = "x"
    assert commerce.bom.create("Frame", PRODUCT, revision="").revision == ""


@pytest.mark.parametrize("form", [str.upper, lambda u: u.replace("-", ""), lambda u: "{" + u + "}",
                                  lambda u: "urn:uuid:" + u])
def test_ids_in_any_standard_form(shop, form):
    commerce, _ = shop
    bom = commerce.bom.create("Frame", form(PRODUCT))
    assert bom.product_id == PRODUCT
    assert commerce.bom.get(form(bom.id)).id == bom.id


@pytest.mark.parametrize("call, text", [
    (lambda b: b.create("Frame", "abc"), "Invalid product UUID"),
    (lambda b: b.get("abc"), "Invalid UUID"),
    (lambda b: b.activate("abc"), "Invalid UUID"),
    (lambda b: b.get_components("abc"), "Invalid BOM UUID"),
    (lambda b: b.add_component("abc", "Bolt", float("nan")), "Invalid BOM UUID"),
    (lambda b: b.add_component(UNKNOWN, "Bolt", float("nan")), "Invalid quantity: expected a finite decimal value"),
    (lambda b: b.add_component(UNKNOWN, "Bolt", float("inf")), "Invalid quantity: expected a finite decimal value"),
    (lambda b: b.add_component(UNKNOWN, "Bolt", 1e30), "Invalid quantity: expected a finite decimal value"),
])
def test_argument_refusals_store_nothing(shop, call, text):
    commerce, db = shop
    with pytest.raises(ValueError) as e:
        call(commerce.bom)
    assert str(e.value) == text
    assert db.execute("SELECT COUNT(*) FROM manufacturing_boms").fetchone() == (0,)


def test_components_keep_exact_quantities(shop):
    commerce, db = shop
    bom = commerce.bom.create("Frame", PRODUCT)
    four = commerce.bom.add_component(bom.id, "Bolt", 4)
    assert (four.quantity, four.unit_of_measure, four.component_sku, four.bom_id) == (4.0, "each", None, bom.id)
    assert repr(four) == "BomComponent(name='Bolt', qty=4)"
    tenth = commerce.bom.add_component(bom.id, "Shim", 0.1, component_sku="S-1", unit_of_measure="mm")
    assert (tenth.quantity, tenth.component_sku, tenth.unit_of_measure) == (0.1, "S-1", "mm")
    assert db.execute("SELECT quantity FROM manufacturing_bom_components WHERE id = ?", (tenth.id,)).fetchone() == (
        "0.1000000000000000055511151231",)
    # The quantity reads back as the float it was entered as, written without an exponent.
    assert repr(commerce.bom.add_component(bom.id, "Dust", 1e-7)) == "BomComponent(name='Dust', qty=0.0000001)"
    assert [c.name for c in commerce.bom.get_components(bom.id)] == ["Bolt", "Shim", "Dust"]
    assert commerce.bom.get_components(UNKNOWN) == []
    with pytest.raises(TypeError):
        commerce.bom.add_component(bom.id, "Bolt", "4")
    with pytest.raises(RuntimeError) as e:
        commerce.bom.add_component(UNKNOWN, "Bolt", 4)
    assert str(e.value) == "Failed to add component: Database error: FOREIGN KEY constraint failed"


def test_activate_from_any_status(shop):
    commerce, db = shop
    bom = commerce.bom.create("Frame", PRODUCT)
    db.execute("UPDATE manufacturing_boms SET status = 'obsolete'")
    active = commerce.bom.activate(bom.id)
    assert active.status == "active"
    assert bom.status == "draft"
    assert commerce.bom.get(bom.id).status == "active"
    with pytest.raises(RuntimeError) as e:
        commerce.bom.activate(UNKNOWN)
    assert str(e.value) == "Failed to activate BOM: Record not found"
    assert commerce.bom.get(UNKNOWN) is None


def test_list_gives_the_hundred_newest_and_count_gives_all(shop):
    commerce, db = shop
    rows = [(f"00000000-0000-4000-8000-{i:012d}", f"BOM-{i}", PRODUCT, f"b{i}",
             ["draft", "active", "obsolete"][i % 3], f"2024-01-01T00:{i // 60:02d}:{i % 60:02d}+00:00")
            for i in range(150)]
    db.executemany("INSERT INTO manufacturing_boms (id, bom_number, product_id, name, status, created_at, updated_at)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?)", [r + (r[5],) for r in rows])
    listed = commerce.bom.list()
    assert [b.name for b in listed] == [f"b{i}" for i in range(149, 49, -1)]
    assert listed[0].created_at == "2024-01-01T00:02:29+00:00"
    assert commerce.bom.count() == 150
    with pytest.raises(TypeError):
        commerce.bom.count(1)


def test_a_bom_feeds_a_work_order(shop):
    commerce, _ = shop
    bom = commerce.bom.create("Frame", PRODUCT)
    commerce.bom.add_component(bom.id, "Bolt", 4)
    wo = commerce.work_orders.create(PRODUCT, 3, bom_id=bom.id)
    assert wo.bom_id == bom.id
    assert [w.id for w in commerce.work_orders.list(bom_id=bom.id)] == [wo.id]
