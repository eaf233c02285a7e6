"""The Inventory API: item creation, stock levels, adjustments and reservations, with their
conversions, failure texts and the data classes' string forms."""

import math
import sqlite3
import uuid

import pytest

import velmora_embedded as v


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "inventory.db")


@pytest.fixture
def inventory(db_path):
    return v.Commerce(db_path).inventory


def stored(db_path, sql):
    raw = sqlite3.connect(db_path)
    try:
        return raw.execute(sql).fetchall()
    finally:
        raw.close()


def totals(inventory, sku="SKU-1"):
    level = inventory.get_stock(sku)
    return (level.total_on_hand, level.total_allocated, level.total_available)


def test_create_item_with_defaults(inventory):
    item = inventory.create_item("SKU-1", "Widget")
    assert isinstance(item.id, int)
    assert (item.sku, item.name, item.description, item.unit_of_measure, item.is_active) == (
        "SKU-1",
        "Widget",
        None,
        "EA",
        True,
    )
    assert repr(item) == "InventoryItem(sku='SKU-1', name='Widget')"
    assert totals(inventory) == (0.0, 0.0, 0.0)


def test_create_item_stores_the_floats_exact_binary_value(db_path, inventory):
    inventory.create_item("SKU-1", "Widget", description="blue", initial_quantity=0.1, reorder_point=2.5)
    assert stored(db_path, "SELECT quantity_on_hand, quantity_available, reorder_point FROM inventory_balances") == [
        ("0.1000000000000000055511151231", "0.1000000000000000055511151231", "2.5")
    ]
    assert stored(db_path, "SELECT transaction_type, quantity, reason FROM inventory_transactions") == [
        ("receipt", "0.1000000000000000055511151231", "Initial stock")
    ]
    assert totals(inventory) == (0.1, 0.0, 0.1)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"initial_quantity": math.nan}, "Invalid initial_quantity: expected a finite decimal value"),
        ({"initial_quantity": math.inf}, "Invalid initial_quantity: expected a finite decimal value"),
        ({"reorder_point": 1e29}, "Invalid reorder_point: expected a finite decimal value"),
    ],
)
def test_create_item_refuses_floats_outside_the_decimal_range(inventory, kwargs, message):
    with pytest.raises(ValueError) as e:
        inventory.create_item("SKU-1", "Widget", **kwargs)
    assert str(e.value) == message
    assert inventory.get_stock("SKU-1") is None


@pytest.mark.parametrize(
    "sku, message",
    [
        ("A.B", "Validation error: SKU can only contain alphanumeric characters, hyphens, and underscores"),
        ("", "Validation error: SKU cannot be empty"),
        ("S" * 101, "Validation error: SKU cannot exceed 100 characters"),
    ],
)
def test_create_item_failures_carry_the_prefix(inventory, sku, message):
    with pytest.raises(RuntimeError) as e:
        inventory.create_item(sku, "Widget")
    assert str(e.value) == "Failed to create inventory item: " + message


@pytest.mark.parametrize("quantity", [-3.0, -0.5, -1e-20])
def test_a_negative_initial_quantity_is_refused_and_leaves_nothing(db_path, inventory, quantity):
    with pytest.raises(RuntimeError) as e:
        inventory.create_item("SKU-1", "Widget", initial_quantity=quantity)
    assert str(e.value) == "Failed to create inventory item: Invalid input: initial_quantity - cannot be negative"
    with pytest.raises(RuntimeError) as e:
        inventory.create_item("A.B", "Widget", initial_quantity=quantity)
    assert "SKU can only contain" in str(e.value)  # the SKU is checked first
    assert stored(db_path, "SELECT COUNT(*) FROM inventory_items") == [(0,)]
    assert stored(db_path, "SELECT COUNT(*) FROM inventory_balances") == [(0,)]
    # Nothing of the refusal stands in the way of the item made properly.
    inventory.create_item("SKU-1", "Widget", initial_quantity=-0.0)
    assert totals(inventory) == (0.0, 0.0, 0.0)


def test_duplicate_sku(inventory):
    inventory.create_item("SKU-1", "Widget", initial_quantity=3)
    with pytest.raises(RuntimeError) as e:
        inventory.create_item("SKU-1", "Other")
    assert str(e.value) == "Failed to create inventory item: Duplicate SKU: SKU-1"
    assert totals(inventory) == (3.0, 0.0, 3.0)


def test_get_stock(inventory):
    assert inventory.get_stock("SKU-1") is None
    inventory.create_item("SKU-1", "Widget", initial_quantity=12)
    level = inventory.get_stock("SKU-1")
    assert (level.sku, level.name) == ("SKU-1", "Widget")
    assert totals(inventory) == (12.0, 0.0, 12.0)
    assert repr(level) == "StockLevel(sku='SKU-1', available=12)"
    assert inventory.get_stock("sku-1") is None


def test_adjust_changes_on_hand_and_recomputes_available(db_path, inventory):
    inventory.create_item("SKU-1", "Widget", initial_quantity=12, reorder_point=11)
    assert inventory.adjust("SKU-1", -2, "damaged") is None
    assert totals(inventory) == (10.0, 0.0, 10.0)
    inventory.adjust("SKU-1", 2.5, "found")
    assert totals(inventory) == (12.5, 0.0, 12.5)
    assert repr(inventory.get_stock("SKU-1")) == "StockLevel(sku='SKU-1', available=12.5)"
    assert stored(db_path, "SELECT transaction_type, quantity, reason FROM inventory_transactions ORDER BY id") == [
        ("receipt", "12", "Initial stock"),
        ("adjustment", "-2", "damaged"),
        ("receipt", "2.5", "found"),
    ]


@pytest.mark.parametrize(
    "sku, quantity, message",
    [
        ("SKU-1", 0, "Validation error: Adjustment quantity cannot be zero"),
        ("SKU-1", -0.0, "Validation error: Adjustment quantity cannot be zero"),
        ("SKU-1", -13, "Insufficient stock for SKU SKU-1: requested 13, available 10"),
        ("NOPE", 1, "Inventory item not found: NOPE"),
    ],
)
def test_adjust_failures(inventory, sku, quantity, message):
    inventory.create_item("SKU-1", "Widget", initial_quantity=10)
    with pytest.raises(RuntimeError) as e:
        inventory.adjust(sku, quantity, "r")
    assert str(e.value) == "Failed to adjust inventory: " + message
    assert totals(inventory) == (10.0, 0.0, 10.0)


def test_adjust_never_leaves_available_below_zero(inventory):
    inventory.create_item("SKU-1", "Widget", initial_quantity=10)
    inventory.reserve("SKU-1", 4, "order", "A-1")
    with pytest.raises(RuntimeError) as e:
        inventory.adjust("SKU-1", -7, "r")
    assert str(e.value) == "Failed to adjust inventory: Insufficient stock for SKU SKU-1: requested 7, available 6"
    inventory.adjust("SKU-1", -6, "r")
    assert totals(inventory) == (4.0, 4.0, 0.0)


@pytest.mark.parametrize("method", ["adjust", "reserve"])
@pytest.mark.parametrize("quantity", [math.nan, math.inf, -1e30])
def test_quantity_outside_the_decimal_range(inventory, method, quantity):
    inventory.create_item("SKU-1", "Widget", initial_quantity=10)
    args = ("SKU-1", quantity, "r") if method == "adjust" else ("SKU-1", quantity, "order", "A-1")
    with pytest.raises(ValueError) as e:
        getattr(inventory, method)(*args)
    assert str(e.value) == "Invalid quantity"


def test_arguments_of_the_wrong_type(inventory):
    with pytest.raises(TypeError) as e:
        inventory.adjust("SKU-1", "3", "r")
    assert e.value.__notes__ == ["while processing 'quantity'"]
    with pytest.raises(OverflowError) as e:
        inventory.reserve("SKU-1", 1, "order", "A-1", expires_in_seconds=2**63)
    assert e.value.__notes__ == ["while processing 'expires_in_seconds'"]
    with pytest.raises(TypeError):
        v.Inventory()


def test_reserve_allocates_and_returns_a_pending_reservation(db_path, inventory):
    item = inventory.create_item("SKU-1", "Widget", initial_quantity=12)
    r = inventory.reserve("SKU-1", 3, "order", "A-1")
    assert len(r.id) == 36 and str(uuid.UUID(r.id)) == r.id
    assert (r.item_id, r.quantity, r.status) == (item.id, 3.0, "pending")
    assert repr(r) == f"Reservation(id='{r.id}', qty=3, status='pending')"
    assert totals(inventory) == (12.0, 3.0, 9.0)
    assert stored(db_path, "SELECT reference_type, reference_id, expires_at FROM inventory_reservations") == [
        ("order", "A-1", None)
    ]
    assert repr(inventory.reserve("SKU-1", 0.5, "cart", "C-1")).endswith("qty=0.5, status='pending')")


@pytest.mark.parametrize(
    "sku, quantity, message",
    [
        ("SKU-1", 0, "Validation error: Quantity must be greater than zero"),
        ("SKU-1", -1, "Validation error: Quantity must be greater than zero"),
        ("SKU-1", 13, "Insufficient stock for SKU SKU-1: requested 13, available 12"),
        ("NOPE", 1, "Inventory item not found: NOPE"),
    ],
)
def test_reserve_failures(inventory, sku, quantity, message):
    inventory.create_item("SKU-1", "Widget", initial_quantity=12)
    with pytest.raises(RuntimeError) as e:
        inventory.reserve(sku, quantity, "order", "A-1")
    assert str(e.value) == "Failed to reserve inventory: " + message
    assert totals(inventory) == (12.0, 0.0, 12.0)


def test_confirm_changes_no_quantity(inventory):
    inventory.create_item("SKU-1", "Widget", initial_quantity=12)
    r = inventory.reserve("SKU-1", 3, "order", "A-1")
    assert inventory.confirm_reservation(r.id) is None
    assert totals(inventory) == (12.0, 3.0, 9.0)


def test_reservation_ids_in_every_uuid_form(inventory):
    inventory.create_item("SKU-1", "Widget", initial_quantity=12)
    r = inventory.reserve("SKU-1", 3, "order", "A-1")
    u = uuid.UUID(r.id)
    for form in (r.id.upper(), u.hex, "{" + r.id + "}", "urn:uuid:" + r.id):
        assert inventory.confirm_reservation(form) is None
    assert inventory.release_reservation(u.hex.upper()) is None
    assert totals(inventory) == (12.0, 0.0, 12.0)


@pytest.mark.parametrize("method", ["confirm_reservation", "release_reservation"])
@pytest.mark.parametrize("text", ["nope", "", "6f1c2d3e-4b5a-4c6d-8e7f-0123456789a"])
def test_reservation_id_that_is_not_a_uuid(inventory, method, text):
    with pytest.raises(ValueError) as e:
        getattr(inventory, method)(text)
    assert str(e.value) == "Invalid UUID"


@pytest.mark.parametrize(
    "method, prefix", [("confirm_reservation", "Failed to confirm reservation: "), ("release_reservation", "Failed to release reservation: ")]
)
def test_unknown_reservation(inventory, method, prefix):
    with pytest.raises(RuntimeError) as e:
        getattr(inventory, method)("6F1C2D3E-4B5A-4C6D-8E7F-0123456789AB")
    assert str(e.value) == prefix + "Inventory reservation not found: 6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab"


def test_releasing_twice_gives_back_once(inventory):
    inventory.create_item("SKU-1", "Widget", initial_quantity=12)
    r = inventory.reserve("SKU-1", 3, "order", "A-1")
    inventory.reserve("SKU-1", 2, "order", "A-2")
    assert inventory.release_reservation(r.id) is None
    assert totals(inventory) == (12.0, 2.0, 10.0)
    assert inventory.release_reservation(r.id) is None
    assert totals(inventory) == (12.0, 2.0, 10.0)


def test_confirming_an_expired_reservation_fails_after_the_expiry_is_committed(db_path, inventory):
    inventory.create_item("SKU-1", "Widget", initial_quantity=12)
    r = inventory.reserve("SKU-1", 3, "order", "A-1", expires_in_seconds=-1)
    assert totals(inventory) == (12.0, 3.0, 9.0)
    for _ in range(2):
        with pytest.raises(RuntimeError) as e:
            inventory.confirm_reservation(r.id)
        assert str(e.value) == f"Failed to confirm reservation: Inventory reservation expired: {r.id}"
        assert totals(inventory) == (12.0, 0.0, 12.0)
    assert stored(db_path, "SELECT status FROM inventory_reservations") == [("expired",)]


def test_a_stale_reservation_is_expired_by_the_next_reserve(db_path, inventory):
    inventory.create_item("SKU-1", "Widget", initial_quantity=5)
    stale = inventory.reserve("SKU-1", 4, "cart", "C-1", expires_in_seconds=0)
    kept = inventory.reserve("SKU-1", 1, "order", "A-1", expires_in_seconds=3600)
    inventory.reserve("SKU-1", 4, "order", "A-2")
    assert totals(inventory) == (5.0, 5.0, 0.0)
    statuses = dict(stored(db_path, "SELECT id, status FROM inventory_reservations"))
    assert statuses[stale.id] == "expired"
    assert statuses[kept.id] == "pending"


def test_release_past_the_expiry_expires_instead(db_path, inventory):
    inventory.create_item("SKU-1", "Widget", initial_quantity=5)
    r = inventory.reserve("SKU-1", 2, "order", "A-1", expires_in_seconds=-5)
    assert inventory.release_reservation(r.id) is None
    assert stored(db_path, "SELECT status FROM inventory_reservations") == [("expired",)]
    assert totals(inventory) == (5.0, 0.0, 5.0)


@pytest.mark.parametrize(
    "method, signature, doc",
    [
        (
            "create_item",
            "($self, sku, name, description=None, initial_quantity=None, reorder_point=None)",
            "Create a new inventory item.\n\nArgs:\n    sku: Stock keeping unit\n    name: Item name\n"
            "    description: Item description (optional)\n"
            "    initial_quantity: Starting quantity (optional, default 0)\n"
            "    reorder_point: Reorder alert threshold (optional)\n\nReturns:\n    InventoryItem: The created item",
        ),
        (
            "get_stock",
            "($self, sku)",
            "Get stock level for a SKU.\n\nArgs:\n    sku: Stock keeping unit\n\nReturns:\n"
            "    StockLevel or None if not found",
        ),
        (
            "adjust",
            "($self, sku, quantity, reason)",
            "Adjust inventory quantity.\n\nArgs:\n    sku: Stock keeping unit\n"
            "    quantity: Quantity to add (positive) or remove (negative)\n    reason: Reason for adjustment",
        ),
        (
            "reserve",
            "($self, sku, quantity, reference_type, reference_id, expires_in_seconds=None)",
            "Reserve inventory for an order.\n\nArgs:\n    sku: Stock keeping unit\n    quantity: Quantity to reserve\n"
            '    reference_type: Type of reference (e.g., "order")\n    reference_id: Reference identifier\n'
            "    expires_in_seconds: Reservation expiry time (optional)\n\nReturns:\n"
            "    Reservation: The created reservation",
        ),
        (
            "confirm_reservation",
            "($self, reservation_id)",
            "Confirm a reservation (deducts from on-hand).\n\nArgs:\n    reservation_id: Reservation UUID",
        ),
        (
            "release_reservation",
            "($self, reservation_id)",
            "Release a reservation (returns to available).\n\nArgs:\n    reservation_id: Reservation UUID",
        ),
    ],
)
def test_method_signatures_and_docs(method, signature, doc):
    m = getattr(v.Inventory, method)
    assert m.__text_signature__ == signature
    assert m.__doc__ == doc


def test_keyword_arguments(inventory):
    item = inventory.create_item(name="Widget", sku="SKU-1", initial_quantity=5, reorder_point=1.0)
    r = inventory.reserve(reference_id="A-1", reference_type="order", quantity=1, sku="SKU-1")
    assert inventory.confirm_reservation(reservation_id=r.id) is None
    assert inventory.get_stock(sku=item.sku) is not None
