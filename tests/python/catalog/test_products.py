"""The Products API: creation with variants and its checks in their order, slugs, the rollback of
a failed product, lookups, listing and counting, and the classes `Product`, `ProductVariant` and
`CreateProductVariantInput`."""

import math
from decimal import Decimal
import sqlite3
import uuid

import pytest

import velmora_embedded as v
from velmora_embedded import CreateProductVariantInput as Variant


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "products.db")


@pytest.fixture
def products(db_path):
    return v.Commerce(db_path).products


def stored(db_path, sql):
    raw = sqlite3.connect(db_path)
    try:
        return raw.execute(sql).fetchall()
    finally:
        raw.close()


def execute(db_path, sql):
    raw = sqlite3.connect(db_path)
    try:
        raw.execute(sql)
        raw.commit()
    finally:
        raw.close()


def counts(db_path):
    return stored(db_path, "SELECT (SELECT COUNT(*) FROM products), (SELECT COUNT(*) FROM product_variants)")[0]


def test_create_without_variants_gives_a_draft(db_path, products):
    p = products.create("Blue T-Shirt (XL)")
    assert len(p.id) == 36 and str(uuid.UUID(p.id)) == p.id
    assert (p.name, p.slug, p.description, p.status) == ("Blue T-Shirt (XL)", "blue-t-shirt-xl", "", "draft")
    assert p.created_at == p.updated_at and p.created_at.endswith("+00:00")
    assert repr(p) == "Product(name='Blue T-Shirt (XL)', slug='blue-t-shirt-xl', status='draft')"
    assert products.create("Mug", description="big", variants=[]).description == "big"
    assert counts(db_path) == (2, 0)
    assert stored(db_path, "SELECT product_type, attributes, seo, version FROM products WHERE name = 'Mug'") == [
        ("simple", "[]", None, 1)
    ]


@pytest.mark.parametrize(
    "name, slug",
    [
        ("Hello   World!!", "hello-world"),
        ("  100% Cotton -- Tee  ", "100-cotton-tee"),
        ("a__b..c", "a-b-c"),
        ("Crème Brûlée", "crème-brûlée"),
        ("Straße", "straße"),
        ("ΟΔΟΣ", "οδος"),  # the final sigma of full lower-casing
        ("İstanbul", "i-stanbul"),  # İ lower-cases to i and a combining dot, which is no letter
        ("日本語 テキスト", "日本語-テキスト"),
        ("½ price", "½-price"),
        ("!!! ???", ""),
    ],
)
def test_slugs_are_derived_from_the_name(products, name, slug):
    assert products.create(name).slug == slug


def test_a_derived_slug_that_is_taken_is_refused(db_path, products):
    products.create("Blue Shirt")
    with pytest.raises(RuntimeError) as e:
        products.create("BLUE  shirt!")
    assert str(e.value) == "Failed to create product: Duplicate product slug: blue-shirt"
    products.create("***")
    with pytest.raises(RuntimeError) as e:
        products.create("!?")
    assert str(e.value) == "Failed to create product: Duplicate product slug: "
    assert counts(db_path) == (2, 0)


def test_variants_first_is_default_name_falls_back_to_the_sku(db_path, products):
    p = products.create(
        "Shirt",
        variants=(Variant("S-1", 19.99, compare_at_price=25), Variant(name="Large", sku="S-2", price=20)),
    )
    first = products.get_variant_by_sku("S-1")
    second = products.get_variant_by_sku("S-2")
    assert (first.product_id, first.name, first.price, first.compare_at_price, first.is_default) == (
        p.id,
        "S-1",
        19.99,
        25.0,
        True,
    )
    assert (second.name, second.price, second.compare_at_price, second.is_default) == ("Large", 20.0, None, False)
    assert repr(first) == "ProductVariant(sku='S-1', price=19.99)"
    assert repr(second) == "ProductVariant(sku='S-2', price=20)"
    rows = stored(db_path, "SELECT price, compare_at_price, options, is_active FROM product_variants ORDER BY sku")
    assert rows[1:] == [("20", None, "[]", 1)]
    assert rows[0][1:] == ("25", "[]", 1)
    # What is stored is the float's binary value, to as many digits as the decimal holds, not
    # its shortest text.
    assert rows[0][0] != "19.99"
    assert abs(Decimal(rows[0][0]) - Decimal(19.99)) < Decimal("1e-25")


@pytest.mark.parametrize("price", [0.1, 0.3, 123456.789, 1e20, 2.5, 0.0])
def test_prices_read_back_as_the_same_float(products, price):
    products.create("P", variants=[Variant("S", price, compare_at_price=price)])
    got = products.get_variant_by_sku("S")
    assert (got.price, got.compare_at_price) == (price, price)


# The order of the checks: every price converted first, then the name, then each variant's
# fields in list order; the first variant with a failure reports its first failure.
@pytest.mark.parametrize(
    "name, variants, error, message",
    [
        (" ", [Variant("A", math.nan)], ValueError, "Invalid price: expected a finite decimal value"),
        ("P", [Variant("A", 1), Variant("B", -math.inf)], ValueError, "Invalid price: expected a finite decimal value"),
        ("P", [Variant("A.B", 1, compare_at_price=math.inf)], ValueError,
         "Invalid compare_at_price: expected a finite decimal value"),
        ("P", [Variant("A", 1e29)], ValueError, "Invalid price: expected a finite decimal value"),
        ("\u00a0", [Variant("A B", -1)], RuntimeError, "Failed to create product: Invalid input: name - cannot be empty"),
        ("P", [Variant("A B", -1)], RuntimeError,
         "Failed to create product: Invalid input: sku - must be a valid SKU (alphanumeric, hyphens, underscores)"),
        ("P", [Variant("A.B", 1)], RuntimeError,
         "Failed to create product: Invalid input: sku - must be a valid SKU (alphanumeric, hyphens, underscores)"),
        ("P", [Variant("ÄB", 1)], RuntimeError,
         "Failed to create product: Invalid input: sku - must be a valid SKU (alphanumeric, hyphens, underscores)"),
        ("P", [Variant("S" * 101, 1)], RuntimeError,
         "Failed to create product: Invalid input: sku - must be a valid SKU (alphanumeric, hyphens, underscores)"),
        ("P", [Variant("   ", 1)], RuntimeError,
         "Failed to create product: Invalid input: sku - must be a valid SKU (alphanumeric, hyphens, underscores)"),
        ("P", [Variant("A", -0.01, compare_at_price=-1)], RuntimeError,
         "Failed to create product: Invalid input: price - cannot be negative"),
        ("P", [Variant("A", 0, compare_at_price=-1)], RuntimeError,
         "Failed to create product: Invalid input: compare_at_price - cannot be negative"),
        ("P", [Variant("A", 1), Variant("B", -2)], RuntimeError,
         "Failed to create product: Invalid input: price - cannot be negative"),
    ],
)
def test_create_refuses_in_order_and_stores_nothing(db_path, products, name, variants, error, message):
    with pytest.raises(error) as e:
        products.create(name, variants=variants)
    assert str(e.value) == message
    assert counts(db_path) == (0, 0)
    assert products.count() == 0


def test_limits_that_pass(products):
    products.create(
        "P", variants=[Variant("S" * 100, 0), Variant("B", -0.0), Variant(" T-1 ", 1, compare_at_price=0)]
    )
    assert products.get_variant_by_sku("S" * 100).price == 0.0
    # The SKU is checked trimmed and stored as given.
    assert products.get_variant_by_sku("T-1") is None
    assert products.get_variant_by_sku(" T-1 ").name == " T-1 "


def test_a_duplicate_sku_rolls_the_whole_product_back(db_path, products):
    with pytest.raises(RuntimeError) as e:
        products.create("Shirt", variants=[Variant("X-1", 1), Variant("X-2", 1), Variant("X-1", 2)])
    assert str(e.value) == "Failed to create product: Duplicate SKU: X-1"
    assert counts(db_path) == (0, 0)
    assert products.get_variant_by_sku("X-2") is None

    products.create("Cap", variants=[Variant("C-1", 1)])
    with pytest.raises(RuntimeError) as e:
        products.create("Shirt", variants=[Variant("S-1", 1), Variant("C-1", 1)])
    assert str(e.value) == "Failed to create product: Duplicate SKU: C-1"
    assert counts(db_path) == (1, 1)
    # The slug of the refused product is free again.
    assert products.create("Shirt").slug == "shirt"


def test_get_variant_by_sku_is_exact_and_returns_inactive_variants(db_path, products):
    products.create("P", variants=[Variant("ab-1", 3)])
    assert products.get_variant_by_sku("AB-1") is None
    execute(db_path, "UPDATE product_variants SET is_active = 0")
    assert products.get_variant_by_sku("ab-1").sku == "ab-1"


def test_variants_argument_types(products):
    for bad in ["S-1", [{"sku": "S-1", "price": 1}], 5, [Variant("A", 1), None]]:
        with pytest.raises(TypeError) as e:
            products.create("P", variants=bad)
        assert e.value.__notes__ == ["while processing 'variants'"]
    assert products.count() == 0


def test_the_input_class(products):
    assert Variant.__text_signature__ == "(sku, price, name=None, compare_at_price=None)"
    assert Variant.__doc__ == "Input for creating a product variant."

    class Half:
        def __float__(self):
            return 0.5

    item = Variant("S-1", 5)
    assert (item.sku, item.price, item.name, item.compare_at_price) == ("S-1", 5.0, None, None)
    item.price = Half()
    item.compare_at_price = 7
    item.name = "Named"
    assert (item.price, item.compare_at_price, item.name) == (0.5, 7.0, "Named")
    item.name = None
    item.compare_at_price = None
    assert (item.name, item.compare_at_price) == (None, None)
    assert Variant(sku="N", price=-3, name="n", compare_at_price=math.nan).price == -3.0

    with pytest.raises(TypeError) as e:
        item.sku = 5
    assert str(e.value) == "'int' object is not an instance of 'str'"
    assert e.value.__notes__ == ["while processing 'sku'"]
    with pytest.raises(TypeError):
        item.price = "1.5"
    with pytest.raises(TypeError):
        item.price = None
    with pytest.raises(AttributeError) as e:
        del item.price
    assert str(e.value) == "property has no deleter"
    with pytest.raises(TypeError) as e:
        Variant("S", "1")
    assert e.value.__notes__ == ["while processing 'price'"]
    assert (item.sku, item.price) == ("S-1", 0.5)


def test_inputs_are_copied_when_create_is_called(products):
    item = Variant("S-1", 5)
    products.create("A", variants=[item])
    item.sku = "S-2"
    item.price = 6
    products.create("B", variants=[item])
    assert products.get_variant_by_sku("S-1").price == 5.0
    assert products.get_variant_by_sku("S-2").price == 6.0


def test_get(db_path, products):
    p = products.create("Mug")
    assert products.get(p.id.upper()).slug == "mug"
    assert products.get(str(uuid.uuid4())) is None
    with pytest.raises(ValueError) as e:
        products.get("mug")
    assert str(e.value) == "Invalid UUID"

    execute(db_path, "UPDATE products SET status = 'archived'")
    assert products.get(p.id).status == "archived"
    assert products.list() == []
    assert products.count() == 0


def test_list_is_in_name_order_and_stops_at_500(products):
    for name in ["b2", "B1", "a3"]:
        products.create(name)
    assert [p.name for p in products.list()] == ["B1", "a3", "b2"]
    for i in range(600):
        products.create(f"p{i:03}")
    listed = products.list()
    assert len(listed) == 500
    assert [p.name for p in listed[:4]] == ["B1", "a3", "b2", "p000"]
    assert products.count() == 603


def test_classes_are_not_constructible(products):
    for cls in [v.Products, v.Product, v.ProductVariant]:
        with pytest.raises(TypeError):
            cls()
    p = products.create("Mug")
    with pytest.raises(AttributeError):
        p.name = "Cup"
    assert v.Products.create.__text_signature__ == "($self, name, description=None, variants=None)"
