"""The Wishlists API: wishlists with their items read in added order, the visibility and customer
filters, item defaults, the one-item-per-product rule whatever the variant, and the deletes that
run their two statements together."""

import sqlite3

import pytest

import velmora_embedded as ve

CUSTOMER = "11111111-1111-4111-8111-111111111111"
OTHER_CUSTOMER = "22222222-2222-4222-8222-222222222222"
PRODUCT = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
OTHER_PRODUCT = "33333333-3333-4333-8333-333333333333"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "wishlists.db")


@pytest.fixture
def wishlists(db_path):
    return ve.Commerce(db_path).wishlists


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


def test_create_get_and_update(wishlists):
    assert wishlists.is_supported() is True
    w = wishlists.create(CUSTOMER.replace("-", "").upper(), "")
    assert (w.customer_id, w.name, w.is_public, w.items) == (CUSTOMER, "", False, [])
    assert w.created_at == w.updated_at
    assert wishlists.get(w.id).name == ""
    assert wishlists.get(UNKNOWN) is None
    bare = wishlists.update(w.id)
    assert (bare.name, bare.is_public, bare.created_at) == ("", False, w.created_at)
    assert bare.updated_at > w.updated_at
    changed = wishlists.update(w.id, name="Gifts", is_public=True)
    assert (changed.name, changed.is_public) == ("Gifts", True)
    assert wishlists.update(w.id, name=None, is_public=None).name == "Gifts"


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda w: w.create("x", "n"), ValueError, "Invalid customer UUID"),
        (lambda w: w.create(CUSTOMER, "n", is_public=1), TypeError, "'int' object is not an instance of 'bool'"),
        (lambda w: w.create(CUSTOMER, "n", is_public=None), TypeError, "'None' is not an instance of 'bool'"),
        (lambda w: w.get("abc"), ValueError, "Invalid UUID"),
        (lambda w: w.list(limit=-1), OverflowError, "out of range integral type conversion attempted"),
        (lambda w: w.add_item("x", "y"), ValueError, "Invalid wishlist UUID"),
        (lambda w: w.add_item(UNKNOWN, "y"), ValueError, "Invalid product UUID"),
        (lambda w: w.add_item(UNKNOWN, PRODUCT, priority=2**31), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda w: w.remove_item("x", "y"), ValueError, "Invalid wishlist UUID"),
        (lambda w: w.update(UNKNOWN), RuntimeError, "Failed to update wishlist: Record not found"),
        (lambda w: w.add_item(UNKNOWN, PRODUCT), RuntimeError, "Failed to add wishlist item: Record not found"),
    ],
)
def test_refusals(wishlists, call, exc, message):
    assert failure(exc, lambda: call(wishlists)) == message


def test_items_defaults_uniqueness_and_order(db_path, wishlists):
    w = wishlists.create(CUSTOMER, "Birthday")
    first = wishlists.add_item(w.id, PRODUCT)
    assert (first.product_id, first.variant_id, first.note, first.quantity, first.priority) == (
        PRODUCT, None, None, 1, None)
    assert wishlists.get(w.id).updated_at == first.added_at
    second = wishlists.add_item(w.id, OTHER_PRODUCT.upper(), variant_id="any text", note="blue", quantity=0,
                                priority=-3)
    assert (second.product_id, second.variant_id, second.note, second.quantity, second.priority) == (
        OTHER_PRODUCT, "any text", "blue", 0, -3)
    # One item per product, whatever its variant; the first item stays as it was.
    message = failure(RuntimeError, lambda: wishlists.add_item(w.id, PRODUCT, variant_id="other"))
    assert message == ("Failed to add wishlist item: Conflict: UNIQUE constraint failed: "
                       "wishlist_items.wishlist_id, wishlist_items.product_id")
    got = wishlists.get(w.id)
    assert [(i.product_id, i.variant_id) for i in got.items] == [(PRODUCT, None), (OTHER_PRODUCT, "any text")]
    items = got.items
    items.append("x")
    assert len(got.items) == 2 and got.items is not got.items
    # A wishlist read before an add does not show the new item.
    assert len(w.items) == 0


def test_a_stored_quantity_beyond_32_bits_fails_the_read(db_path, wishlists):
    w = wishlists.create(CUSTOMER, "n")
    wishlists.add_item(w.id, PRODUCT)
    execute(db_path, "UPDATE wishlist_items SET quantity = 4294967297")
    message = failure(RuntimeError, lambda: wishlists.get(w.id))
    assert message.startswith("Failed to get wishlist: Database error: ") and "4294967297" in message
    execute(db_path, "UPDATE wishlist_items SET quantity = 4294967295")
    assert wishlists.get(w.id).items[0].quantity == 4294967295


def test_remove_item_moves_updated_at_even_when_nothing_was_removed(wishlists):
    w = wishlists.create(CUSTOMER, "n")
    item = wishlists.add_item(w.id, PRODUCT)
    assert wishlists.remove_item(w.id, OTHER_PRODUCT) is None
    after_noop = wishlists.get(w.id)
    assert len(after_noop.items) == 1 and after_noop.updated_at > item.added_at
    assert wishlists.remove_item(w.id, PRODUCT) is None
    assert wishlists.get(w.id).items == []
    assert wishlists.remove_item(UNKNOWN, PRODUCT) is None


def test_list_filters_and_gives_each_wishlist_its_own_items(wishlists):
    private = wishlists.create(CUSTOMER, "a")
    public = wishlists.create(CUSTOMER, "b", is_public=True)
    theirs = wishlists.create(OTHER_CUSTOMER, "c", is_public=True)
    wishlists.add_item(private.id, PRODUCT)
    wishlists.add_item(theirs.id, PRODUCT)
    wishlists.add_item(theirs.id, OTHER_PRODUCT)
    rows = wishlists.list()
    assert [w.id for w in rows] == [theirs.id, public.id, private.id]
    assert [len(w.items) for w in rows] == [2, 0, 1]
    assert [w.id for w in wishlists.list(is_public=False)] == [private.id]
    assert [w.id for w in wishlists.list(customer_id=CUSTOMER, is_public=True)] == [public.id]
    assert wishlists.list(limit=0) == []
    assert [w.id for w in wishlists.list(offset=1)] == [public.id, private.id]


def test_delete_removes_the_items_with_the_wishlist(db_path, wishlists):
    w = wishlists.create(CUSTOMER, "n")
    wishlists.add_item(w.id, PRODUCT)
    assert wishlists.delete(w.id) is None
    assert wishlists.get(w.id) is None
    assert execute(db_path, "SELECT COUNT(*) FROM wishlist_items") == [(0,)]
    assert wishlists.delete(w.id) is None
