# The `SupplierSkus` API with `SupplierSku` and `SupplierSkuBulkItemInput`: exact decimal texts,
# currency codes, the preferred-first list, bulk upserts keyed by (product, supplier, SKU) that
# parse every item before writing, and the binding layer's refusals.
import pytest

import velmora_embedded as ve

PRODUCT = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
OTHER_PRODUCT = "11111111-1111-4111-8111-111111111111"
SUPPLIER = "22222222-2222-4222-8222-222222222222"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def skus(commerce):
    return commerce.supplier_skus


def failure(call):
    with pytest.raises(RuntimeError) as e:
        call()
    return str(e.value)


def test_create_keeps_decimal_text_and_upper_cases_the_currency(skus):
    assert skus.is_supported() is True
    s = skus.create(PRODUCT, SUPPLIER, "ACME-1", unit_cost="10.500", currency="usd", lead_time_days=3)
    assert (s.product_id, s.supplier_id, s.sku, s.unit_cost, s.currency) == (PRODUCT, SUPPLIER, "ACME-1", "10.500", "USD")
    assert (s.min_order_qty, s.lead_time_days, s.is_preferred) == (None, 3, False)
    assert s.created_at == s.updated_at
    bare = skus.create(OTHER_PRODUCT, SUPPLIER, "ACME-1")
    assert (bare.unit_cost, bare.currency, bare.lead_time_days) == (None, "USD", None)
    assert skus.get(s.id).unit_cost == "10.500"
    assert skus.get(UNKNOWN) is None
    assert skus.delete(UNKNOWN) is None
    assert failure(lambda: skus.create(PRODUCT, SUPPLIER, "ACME-1")) == (
        "Failed to create supplier SKU: Conflict: UNIQUE constraint failed: supplier_skus.product_id, "
        "supplier_skus.supplier_id, supplier_skus.sku")
    assert failure(lambda: skus.update(UNKNOWN)) == "Failed to update supplier SKU: Record not found"


def test_update_and_preferred_first_list(skus):
    a = skus.create(PRODUCT, SUPPLIER, "b-lower")
    skus.create(PRODUCT, SUPPLIER, "B-UPPER")
    z = skus.create(PRODUCT, SUPPLIER, "z")
    assert skus.update(z.id, is_preferred=True).is_preferred is True
    assert [s.sku for s in skus.list(supplier_id=SUPPLIER)] == ["z", "B-UPPER", "b-lower"]
    assert skus.update(z.id, is_preferred=None).is_preferred is True
    assert skus.update(z.id, is_preferred=False).is_preferred is False
    changed = skus.update(a.id, unit_cost="2.50", min_order_qty="10")
    assert (changed.sku, changed.unit_cost, changed.min_order_qty) == ("b-lower", "2.50", "10")
    assert [s.sku for s in skus.list(supplier_id=SUPPLIER, limit=1, offset=1)] == ["b-lower"]
    assert skus.list(product_id=OTHER_PRODUCT) == []


def test_bulk_upsert_keeps_the_row_and_takes_the_last_cost(skus):
    existing = skus.create(PRODUCT, SUPPLIER, "ACME-1", unit_cost="3", currency="eur")
    items = (ve.SupplierSkuBulkItemInput(PRODUCT, "ACME-1", "9.75"),
             ve.SupplierSkuBulkItemInput(product_id=PRODUCT, sku="ACME-1", unit_cost="1.20"))
    assert skus.bulk_upsert(SUPPLIER, items) == 2
    row = skus.get(existing.id)
    assert (row.unit_cost, row.currency, row.created_at) == ("1.20", "EUR", existing.created_at)
    assert len(skus.list(supplier_id=SUPPLIER)) == 1
    # An item without a cost clears it.
    assert skus.bulk_upsert(SUPPLIER, [ve.SupplierSkuBulkItemInput(PRODUCT, "ACME-1")]) == 1
    assert skus.get(existing.id).unit_cost is None
    assert skus.bulk_upsert(SUPPLIER, []) == 0


def test_bulk_upsert_parses_every_item_before_writing(skus):
    good = ve.SupplierSkuBulkItemInput(PRODUCT, "NEW", "1")
    bad = ve.SupplierSkuBulkItemInput("not-a-uuid", "NEW-2")
    with pytest.raises(ValueError, match="^Invalid product UUID$"):
        skus.bulk_upsert(SUPPLIER, [good, bad])
    with pytest.raises(ValueError, match="^Invalid unit_cost decimal$"):
        skus.bulk_upsert(SUPPLIER, [ve.SupplierSkuBulkItemInput(PRODUCT, "X", "1,5")])
    assert skus.list() == []


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.create(PRODUCT, SUPPLIER, "X", unit_cost=12.5), TypeError, "'float' object is not an instance of 'str'"),
    (lambda s: s.create(PRODUCT, SUPPLIER, "X", unit_cost="12,5"), ValueError, "Invalid unit_cost decimal"),
    (lambda s: s.create(PRODUCT, SUPPLIER, "X", currency="US1"), ValueError, "Invalid currency code"),
    (lambda s: s.create("abc", SUPPLIER, "X"), ValueError, "Invalid product UUID"),
    (lambda s: s.create(PRODUCT, SUPPLIER, "X", lead_time_days=2**31), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda s: s.list(limit=-1), OverflowError, "out of range integral type conversion attempted"),
    (lambda s: s.list(supplier_id="x"), ValueError, "Invalid supplier_id UUID"),
    (lambda s: s.get("abc"), ValueError, "Invalid supplier SKU UUID"),
    (lambda s: s.update(UNKNOWN, is_preferred=1), TypeError, "'int' object is not an instance of 'bool'"),
    (lambda s: s.bulk_upsert(SUPPLIER, "ab"), TypeError, "Can't extract `str` to `Vec`"),
])
def test_argument_refusals(skus, call, error, message):
    with pytest.raises(error) as e:
        call(skus)
    assert str(e.value) == message


def test_bulk_item_input_stores_what_it_is_given():
    item = ve.SupplierSkuBulkItemInput("anything", "sku")
    assert (item.product_id, item.sku, item.unit_cost) == ("anything", "sku", None)
    item.unit_cost = "1.5"
    item.unit_cost = None
    assert item.unit_cost is None
    with pytest.raises(TypeError):
        item.sku = None
    with pytest.raises(TypeError):
        ve.SupplierSkuBulkItemInput("p", 5)
    with pytest.raises(AttributeError):
        del item.sku
