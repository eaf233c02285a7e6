"""UnitsOfMeasure: classes and units with exact factors, one base unit per class, the guarded
deletes, conversion rules whose type decides whether a product is named, and the order and
forms of the argument errors."""

import pytest

import velmora_embedded as v

PRODUCT = "7b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e"
NOWHERE = "0f0e0d0c-0b0a-4908-8706-050403020100"


@pytest.fixture
def api(tmp_path):
    return v.Commerce(str(tmp_path / "uom.db")).units_of_measure


def raised(exc, fn, *args, **kwargs):
    with pytest.raises(exc) as e:
        fn(*args, **kwargs)
    return str(e.value)


def test_a_class_gets_its_base_unit(api):
    weight = api.create_class("Weight", description=None)
    assert (weight.description, weight.base_uom_id, weight.created_at == weight.updated_at) == (None, None, True)
    kg = api.create_uom(weight.id, "kilogram", "kg", "1.500")
    g = api.create_uom(weight.id, "gram", "g", "0.001")
    assert (kg.factor, kg.is_base, kg.unit_class_id) == ("1.500", False, weight.id)
    base = api.set_base_uom(kg.id)
    assert (base.id, base.is_base, base.factor) == (kg.id, True, "1.500")
    assert weight.base_uom_id is None  # a snapshot
    assert [c.base_uom_id for c in api.list_classes()] == [kg.id]
    api.set_base_uom(g.id.upper())
    assert [(u.name, u.is_base) for u in api.list_uoms(class_id=weight.id)] == [("gram", True), ("kilogram", False)]
    assert api.list_classes()[0].base_uom_id == g.id


def test_lists_sort_by_byte_order_and_page(api):
    zeta = api.create_class("Zeta", "last letter")
    alpha = api.create_class("alpha")
    api.create_class("alpha")
    assert [c.name for c in api.list_classes()] == ["Zeta", "alpha", "alpha"]
    for name in ("b", "a", "C"):
        api.create_uom(zeta.id, name, name, "1")
    api.create_uom(alpha.id, "other", "o", "2")
    assert [u.name for u in api.list_uoms(class_id=zeta.id)] == ["C", "a", "b"]
    assert [u.name for u in api.list_uoms(class_id="{" + zeta.id + "}", limit=2, offset=1)] == ["a", "b"]
    assert len(api.list_uoms()) == 4 and len(api.list_uoms(class_id=None, limit=5000)) == 4
    assert api.list_uoms(limit=0) == []
    assert raised(ValueError, api.list_uoms, class_id="") == "Invalid class_id UUID"
    with pytest.raises(OverflowError):
        api.list_uoms(limit=-1)


def test_deletes_are_refused_while_something_refers_to_them(api):
    weight = api.create_class("Weight")
    kg = api.create_uom(weight.id, "kilogram", "kg", "1")
    lb = api.create_uom(weight.id, "pound", "lb", "0.45359237")
    assert raised(RuntimeError, api.delete_class, weight.id) == (
        "Failed to delete unit class: Conflict: unit class still has units of measure")
    rule = api.create_rule("system", lb.id, kg.id, "0.250")
    assert (rule.rule_type, rule.product_id, rule.factor, rule.created_at == rule.updated_at) == (
        "SYSTEM", None, "0.250", True)
    assert raised(RuntimeError, api.delete_uom, kg.id) == (
        "Failed to delete unit of measure: Conflict: unit of measure is still referenced by a conversion rule")
    assert api.delete_rule(rule.id) is None
    api.set_base_uom(kg.id)
    assert api.delete_uom(kg.id) is None and api.delete_uom(lb.id) is None
    # The class still names the deleted base unit.
    assert api.list_classes()[0].base_uom_id == kg.id
    assert api.delete_class(weight.id) is None
    assert api.list_classes() == [] and api.list_rules() == []
    for delete in (api.delete_class, api.delete_uom, api.delete_rule):
        assert delete(NOWHERE) is None


def test_conversion_rules(api):
    sku = api.create_rule("Sku", NOWHERE, NOWHERE, "12.0", product_id=PRODUCT.upper())
    assert (sku.rule_type, sku.product_id, sku.from_uom_id, sku.factor) == ("SKU", PRODUCT, NOWHERE, "12.0")
    twin = api.create_rule("SYSTEM", NOWHERE, PRODUCT, "1")
    assert [r.id for r in api.list_rules()] == [twin.id, sku.id]
    assert raised(RuntimeError, api.create_rule, "Sku", NOWHERE, NOWHERE, "1") == (
        "Failed to create conversion rule: Validation error: SKU conversion rules require a product_id")
    assert raised(RuntimeError, api.create_rule, "system", NOWHERE, NOWHERE, "1", PRODUCT) == (
        "Failed to create conversion rule: Validation error: SYSTEM conversion rules must not carry a product_id")
    # The rule type is read first, then the product, then the units and the factor.
    assert raised(ValueError, api.create_rule, "bulk", "x", "y", "z", "p") == "Invalid conversion rule type: bulk"
    assert raised(ValueError, api.create_rule, " SKU", NOWHERE, NOWHERE, "1", PRODUCT) == (
        "Invalid conversion rule type:  SKU")
    assert raised(ValueError, api.create_rule, "SKU", "x", "y", "z", product_id="") == "Invalid product_id UUID"
    assert raised(ValueError, api.create_rule, "SKU", "x", "y", "z", PRODUCT).startswith("Invalid from_uom_id UUID: ")
    assert raised(ValueError, api.create_rule, "SKU", NOWHERE, "y", "z", PRODUCT).startswith("Invalid to_uom_id UUID: ")
    assert raised(ValueError, api.create_rule, "SKU", NOWHERE, NOWHERE, "z", PRODUCT) == "Invalid factor decimal"
    assert len(api.list_rules()) == 2


def test_unit_argument_errors(api):
    weight = api.create_class("Weight")
    assert raised(TypeError, api.create_uom, weight.id, "kg", "kg", 1)
    assert raised(ValueError, api.create_uom, weight.id, "kg", "kg", "abc") == "Invalid factor decimal"
    assert raised(ValueError, api.create_uom, "nope", "kg", "kg", "abc").startswith("Invalid unit_class_id UUID: ")
    assert raised(RuntimeError, api.create_uom, NOWHERE, "kg", "kg", "1") == (
        "Failed to create unit of measure: Validation error: FOREIGN KEY constraint failed")
    assert raised(RuntimeError, api.set_base_uom, NOWHERE) == "Failed to set base unit of measure: Record not found"
    assert raised(ValueError, api.delete_class, "x").startswith("Invalid unit_class UUID: ")
    assert raised(ValueError, api.set_base_uom, "x").startswith("Invalid unit_of_measure UUID: ")
    assert raised(ValueError, api.delete_uom, "x").startswith("Invalid unit_of_measure UUID: ")
    assert raised(ValueError, api.delete_rule, "x").startswith("Invalid unit_conversion_rule UUID: ")
    assert api.list_uoms() == []


def test_the_classes(api):
    assert api.is_supported() is True
    assert v.Commerce(":memory:").units_of_measure.is_supported() is True
    c = api.create_class("Weight", "")
    assert c.description == ""
    for cls in (v.UnitClass, v.UnitOfMeasure, v.UnitConversionRule, v.UnitsOfMeasure):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        c.name = "Mass"
    assert api.create_rule.__doc__.endswith("SKU rules\nrequire `product_id` and SYSTEM rules must omit it.")
