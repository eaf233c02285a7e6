"""What the README shows a new user, kept true: each of its examples runs as written in an empty
directory with the built module on the path and prints what the README shows after it; its table of
what `Commerce` hands out names every property once, in the code's business areas, marking those
examples/quickstart.py uses; its section on amounts names every domain whose decimals cross as text
(found from the module's classes), and what it says there of floats, of rounding and of the rest of
a payment, what it says of `help()`, of letting go of a database (a kept traceback among what keeps
it) and of Python's reach, and what the quickstart says of its checkout's order, is what the module
does; what it says of another writer is what the code's constants give; what Python cannot reach
is what docs/cpp-only-operations.md lists, and that page what tools/python_reach.py reads from the
sources; `make demo` builds no test program; and the set-up commands stand on the first screen."""
import ast
import contextlib
import decimal
import fractions
import functools
import importlib.util
import inspect
import io
import math
import operator
import os
import pathlib
import random
import re
import shlex
import sqlite3
import subprocess
import sys
import uuid

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE, installed_interpreter, planted_directory
from test_database_names import descriptors_of

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
# A fenced block: its language and its lines.
FENCED = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)


def examples_and_outputs():
    """The README's Python blocks, each with the output it shows for it: the block right after it
    where that one is marked `text`, else None."""
    blocks = FENCED.findall(README) + [("", "")]
    return [(code, blocks[n + 1][1] if blocks[n + 1][0] == "text" else None)
            for n, (language, code) in enumerate(blocks) if language == "python"]


def example_and_output():
    """The README's first Python block and its output."""
    return examples_and_outputs()[0]


@pytest.mark.parametrize("at", range(len(examples_and_outputs())))
def test_each_readme_example_runs_as_written_in_an_empty_directory_and_prints_what_the_readme_shows(tmp_path, at):
    code, shown = examples_and_outputs()[at]
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(ve.__file__)))
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=DEADLINE)
    assert (done.returncode, done.stderr) == (0, "")
    if shown is not None:
        assert done.stdout == shown


def handed_out_table():
    """The rows of the README's table of what `Commerce` hands out: each area with the properties
    its row names, and those of them it marks."""
    section = README.split("## What `Commerce` hands out\n", 1)[1].split("\n## ", 1)[0]
    rows = re.findall(r"^\| ([a-z]+) \| (`.+) \|$", section, re.M)
    return [(area, re.findall(r"`([a-z0-9_]+)`", cells), re.findall(r"`([a-z0-9_]+)`\\\*", cells))
            for area, cells in rows]


def test_the_readme_names_every_commerce_property_once_by_area_and_marks_what_the_quickstart_uses():
    commerce = ve.Commerce(":memory:")
    properties = sorted(name for name in dir(commerce)
                        if not name.startswith("_") and not callable(getattr(commerce, name)))
    table = handed_out_table()
    areas = sorted(path.name for path in (ROOT / "bindings" / "python" / "api").iterdir() if path.is_dir())
    listed = sorted(name for _, names, _ in table for name in names)
    marked = sorted(name for _, _, names in table for name in names)
    used = sorted(set(re.findall(r"commerce\.([a-z0-9_]+)", (ROOT / "examples" / "quickstart.py").read_text())))
    assert (sorted(area for area, _, _ in table), listed, marked) == (areas, properties, used)
    assert len(properties) == 65


def test_each_object_the_readme_example_prints_holds_the_fields_its_repr_shows(tmp_path, monkeypatch):
    # A repr's field is an attribute of that name, or the example's comment on the line that prints
    # it says which attribute it shows ("available= is the attribute total_available").
    code, shown = example_and_output()
    monkeypatch.chdir(tmp_path)
    names = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(code, names)
    printing = [line for line in code.splitlines() if line.startswith("print(")]
    checked = 0
    for line, output in zip(printing, shown.splitlines(), strict=True):
        printed = re.fullmatch(r"(\w+)\((.*)\)", output)
        if printed is None:
            continue
        value = eval(line.split("#")[0].strip()[len("print("):-1], names)
        assert type(value).__name__ == printed[1]
        said = dict(re.findall(r"(\w+)= is the attribute (\w+)", line))
        for field, text in re.findall(r"(\w+)=('[^']*'|[^,]+)", printed[2]):
            assert getattr(value, said.get(field, field)) == ast.literal_eval(text), (line, field)
            checked += 1
    assert checked > 0


def section(title):
    """The README's section under the heading `title`, its white space folded (a claim reads the
    same however its lines are wrapped); empty where there is none."""
    parts = README.split(f"\n## {title}\n", 1)
    return " ".join(parts[1].split("\n## ", 1)[0].split()) if len(parts) == 2 else ""


def anchor_of(title):
    """The link target a heading gets: lower case, punctuation dropped, spaces as hyphens."""
    return "#" + re.sub(r"[^a-z0-9 _-]", "", title.lower()).replace(" ", "-")


AMOUNTS = "Amounts: floats and decimal text"


def properties_of(commerce):
    return sorted(name for name in dir(commerce) if not name.startswith("_") and not callable(getattr(commerce, name)))


# ---- which domains take and give amounts as decimal text ------------------------------------

class Taken(str):
    """A value that every text, float and integer parameter takes (a text that turns into a float
    and an int), so that only the parameter given a float can refuse it as a float."""

    def __float__(self):
        return 1.0

    def __index__(self):
        return 1


REFUSED = re.compile(r"'float' object is not an instance of '(\w+)'")
NOT_AN_INT = "'float' object cannot be interpreted as an integer"


def what_each_parameter_takes(call, instance_of):
    """What each parameter of `call` (a method, or an input class) takes: "float", "int", "str",
    "bool", an input class's name, or "[...]" a sequence of one of these; and values its required
    parameters take. A call extracts its arguments in order before anything runs, so each parameter
    is given a float with those before it given what they take, and a refusal names what it takes;
    any other outcome (a value refused further on, a call that runs) means it took the float."""
    params = [p for p in inspect.signature(call).parameters.values() if p.name != "self"]
    required = [p.name for p in params if p.default is inspect.Parameter.empty]
    given, takes = {}, {}

    def taking(name, value):
        try:
            call(**dict({other: given.get(other, Taken()) for other in required}, **{name: value}))
        except TypeError as error:
            if str(error) == NOT_AN_INT:
                return "int"
            refused = REFUSED.fullmatch(str(error))
            if refused:
                return refused[1]
        except Exception:
            pass
        return "float"

    for p in params:
        took = taking(p.name, 2.5)
        if took == "Sequence":
            took = f"[{taking(p.name, [2.5])}]"
        takes[p.name] = took
        if took.startswith("["):
            given[p.name] = []
        elif took == "bool":
            given[p.name] = False
        elif took[0].isupper():
            given[p.name] = instance_of(getattr(ve, took))
    return takes, {name: given.get(name, Taken()) for name in required}


def floats_taken(commerce):
    """Each property's parameters that take a float: of its methods and of the input classes they
    take, learnt by calling them."""
    made = {}

    def instance_of(cls):
        if cls not in made:
            made[cls] = cls(**what_each_parameter_takes(cls, instance_of)[1])
        return made[cls]

    taken = {}
    for prop in properties_of(commerce):
        api = getattr(commerce, prop)
        calls = [(name, getattr(api, name)) for name in vars(type(api))
                 if not name.startswith("_") and callable(getattr(api, name))]
        seen, floats = set(), set()
        while calls:
            name, call = calls.pop()
            for param, took in what_each_parameter_takes(call, instance_of)[0].items():
                took = took.strip("[]")
                if took == "float":
                    floats.add(f"{name}.{param}")
                elif took[0].isupper() and took not in seen:
                    seen.add(took)
                    calls.append((took, getattr(ve, took)))
        taken[prop] = floats
    return taken


# A binding turns each decimal into text or a float, and each text or float into a decimal, through
# the frame's converters (frame/convert.hpp).
CONVERTERS = {"text": re.compile(r"\b(?:parse_decimal_arg|parse_decimal_filter_arg|decimal_text)\("),
              "float": re.compile(r"\b(?:decimal_from_float_arg\w*|decimal_to_float)\(")}


def forms_declared():
    """The forms in which each domain class's binding hands decimals over, by the class's name. A
    data class cannot be made from Python, so what its fields give is read where they are declared:
    the domain's binding file, with the converters it calls."""
    forms = {}
    for path in (ROOT / "bindings" / "python" / "api").rglob("*.cpp"):
        code = re.sub(r"//.*", "", path.read_text())
        declared = {form for form, converter in CONVERTERS.items() if converter.search(code)}
        for name in re.findall(r'ClassBuilder<ApiState>\("(\w+)"', code):
            forms[name] = declared
    return forms


def forms_of_decimals(commerce):
    """Each property with the forms its decimals cross in: "text", "float", both or neither; and
    the parameters found to take a float."""
    declared, taken = forms_declared(), floats_taken(commerce)
    return {prop: declared.get(type(getattr(commerce, prop)).__name__, set()) | ({"float"} if taken[prop] else set())
            for prop in properties_of(commerce)}, taken


def named_in(item):
    """The properties the README's item on amounts that begins with `item` names."""
    text = section(AMOUNTS)
    start = text.find(f"- **{item}**")
    if start < 0:
        return []
    end = text.find(" - **", start + 1)
    return sorted(set(re.findall(r"`([a-z0-9_]+)`", text[start:end if end >= 0 else None]))
                  & set(properties_of(ve.Commerce(":memory:"))))


def test_the_readme_names_every_domain_whose_decimals_cross_as_text_and_those_where_some_do():
    forms, taken = forms_of_decimals(ve.Commerce(":memory:"))
    # The search itself, where the forms are known: texts and an input class beside floats.
    assert (taken["supplier_skus"], taken["vendor_credits"]) == (set(), set())
    assert {"create.amount", "create_refund.amount", "CreateOrderItemInput.unit_price"} <= \
        taken["payments"] | taken["orders"]
    assert {"create.currency", "create.customer_id"} & (taken["payments"] | taken["orders"]) == set()
    text = sorted(prop for prop, form in forms.items() if form == {"text"})
    some = sorted(prop for prop, form in forms.items() if form == {"text", "float"})
    assert (named_in("Decimal text"), named_in("Decimal text in part")) == (text, some)
    assert len(text) > 0 and len(some) > 0


# ---- what the README says of amounts, each against a call ---------------------------------------

def ordered_total(commerce, sku, price, currency="USD"):
    """The total of an order of one at `price`, `sku` made at that price."""
    customer = commerce.customers.create(f"{sku.lower()}@example.com", "A", "B")
    commerce.products.create(sku, variants=[ve.CreateProductVariantInput(sku, price)])
    commerce.inventory.create_item(sku, sku, initial_quantity=1)
    return commerce.orders.create(customer.id, [ve.CreateOrderItemInput(sku, sku, 1, price)],
                                  currency=currency).total_amount


def carted_total(commerce, sku, price, currency):
    """The total of a cart's line of one at `price`."""
    cart = commerce.carts.create(customer_email=f"{sku.lower()}@example.com", currency=currency)
    return commerce.carts.add_item(cart.id, ve.AddCartItemInput(sku, sku, 1, price)).total


def amount_as_text_is_refused(commerce):
    with pytest.raises(TypeError) as raised:
        ve.CreateProductVariantInput("TEXT-1", "1.00")
    return str(raised.value) == "must be real number, not str"


def int_and_decimal_become_floats(commerce):
    lines = [ve.CreateOrderItemInput("X-1", "X", 1, price) for price in (4, decimal.Decimal("4.35"))]
    return [(type(line.unit_price), line.unit_price) for line in lines] == [(float, 4.0), (float, 4.35)]


def totals_come_back_as_floats(commerce):
    total = ordered_total(commerce, "FLOAT-1", 4.35)
    return (type(total), total) == (float, 4.35)


def a_price_just_below_a_half_rounds_down(commerce):
    near = float(decimal.Decimal("0.105"))
    return (str(decimal.Decimal(near)).startswith("0.10499999999999999611"),
            ordered_total(commerce, "HALF-1", decimal.Decimal("0.105"))) == (True, 0.1)


def a_line_total_has_two_places_half_to_even_whatever_the_currency(commerce):
    cases = [("JPY", 4.567, 4.57), ("BHD", 1.2345, 1.23), ("USD", 0.125, 0.12), ("USD", 0.375, 0.38)]
    totals = [(ordered_total(commerce, f"ORDER-{n}", price, currency),
               carted_total(commerce, f"CART-{n}", price, currency)) for n, (currency, price, _) in enumerate(cases)]
    return totals == [(total, total) for _, _, total in cases]


def a_text_domain_refuses_a_float(commerce):
    supplier = commerce.purchase_orders.create_supplier("Acme")
    with pytest.raises(TypeError) as raised:
        commerce.supplier_skus.create(str(uuid.uuid4()), supplier.id, "ACME-1", unit_cost=2.5)
    return str(raised.value) == "'float' object is not an instance of 'str'"


def text_comes_back_as_text(commerce):
    credit = commerce.vendor_credits.create(commerce.purchase_orders.create_supplier("Acme").id, "0.30")
    return (credit.amount, commerce.vendor_credits.get(credit.id).remaining) == ("0.30", "0.30")


def the_filters_of_purchase_orders_take_text(commerce):
    with pytest.raises(TypeError):
        commerce.purchase_orders.list(min_total=10.0)
    return commerce.purchase_orders.list(min_total="10", max_total="20") == []


def left_of(commerce, payment_id, paid):
    """What the engine leaves to refund of a payment of `paid` that has refunds, as its refusal of
    a refund of the whole payment says: the refunds still pending count there, and not in the
    check of a refund above the payment itself."""
    with pytest.raises(RuntimeError) as raised:
        commerce.payments.create_refund(payment_id, paid)
    return decimal.Decimal(re.fullmatch(r"Failed to create refund: Validation error: Refund amount \S+ exceeds "
                                        r"remaining refundable balance (\S+)", str(raised.value))[1])


def paid_and_refunded(commerce, paid, *refunded):
    payment = commerce.payments.complete(commerce.payments.create(paid).id)
    for amount in refunded:
        commerce.payments.create_refund(payment.id, amount)
    return payment.id


def what_is_left_is_the_floats_difference(commerce):
    payment_id = paid_and_refunded(commerce, 19.99, 5.99)
    with pytest.raises(RuntimeError) as raised:
        commerce.payments.create_refund(payment_id, 14.00)
    return str(raised.value) == ("Failed to create refund: Validation error: Refund amount 14 exceeds remaining "
                                 "refundable balance 13.999999999999998223643160600")


def the_float_subtraction_can_leave_a_rest(commerce):
    payment_id = paid_and_refunded(commerce, 1.21, 0.14)
    commerce.payments.create_refund(payment_id, 1.21 - 0.14)
    return (1.21 - 0.14, left_of(commerce, payment_id, 1.21)) == \
        (1.0699999999999998, decimal.Decimal("0.0000000000000001110223024625"))


# What the README's section on amounts says, each with what shows it true of the module.
AMOUNT_CLAIMS = {
    "a payment of 19.99 less a refund of 5.99 leaves 13.999999999999998223643160600, so "
    "`create_refund(payment.id, 14.00)` is refused as more than what is left": what_is_left_is_the_floats_difference,
    "after 1.21 and a refund of 0.14, `1.21 - 0.14` (1.0699999999999998) leaves "
    "0.0000000000000001110223024625 to refund": the_float_subtraction_can_leave_a_rest,
    "a float there raises `TypeError`": a_text_domain_refuses_a_float,
    '`vendor_credits.create(supplier_id, "0.30").amount` is `\'0.30\'`': text_comes_back_as_text,
    "the `min_total` and `max_total` filters of `purchase_orders.list`": the_filters_of_purchase_orders_take_text,
    "a `str` raises `TypeError`": amount_as_text_is_refused,
    "an int or a `Decimal` is turned into one": int_and_decimal_become_floats,
    "every amount comes back as the float nearest the decimal the engine holds": totals_come_back_as_floats,
    "(`Decimal(\"0.105\")` becomes the float 0.10499999999999999611…, and a line of one at that price totals 0.1)":
        a_price_just_below_a_half_rounds_down,
    "a line total is brought to 2 decimal places, half to even, whatever the currency (a line of 4.567 JPY "
    "totals 4.57, one of 1.2345 BHD 1.23)": a_line_total_has_two_places_half_to_even_whatever_the_currency,
}


@pytest.mark.parametrize("claim", AMOUNT_CLAIMS)
def test_what_the_readme_says_of_amounts_is_what_the_module_does(claim):
    assert claim in section(AMOUNTS)
    assert AMOUNT_CLAIMS[claim](ve.Commerce(":memory:"))


def test_the_set_up_commands_stand_on_the_first_screen_after_one_sentence_on_amounts():
    lines = README.splitlines()
    assert max(n for n, line in enumerate(lines) if re.match(r"make (demo|test) ", line)) < 15
    top = " ".join(README.split("```", 1)[0].split())
    linked = [sentence for sentence in re.split(r"(?<=\.) ", top) if f"]({anchor_of(AMOUNTS)})" in sentence]
    assert len(linked) == 1 and "decimal text" in linked[0] and "float" in linked[0]
    # The fine print stays in the section.
    assert [word for word in ("TypeError", "binary", "half to even", "Decimal") if word in top] == []


# ---- what help() shows ------------------------------------------------------------------------

def test_help_shows_every_method_with_its_arguments():
    assert "shows the class and its methods, each with its arguments" in section("What `Commerce` hands out")
    classes = [value for value in vars(ve).values() if inspect.isclass(value)]
    methods = [getattr(cls, name) for cls in classes for name in vars(cls)
               if not name.startswith("_") and callable(getattr(cls, name))]
    assert len(methods) > 0 and all(inspect.signature(method) is not None for method in methods)


def test_what_the_readme_says_of_docstrings_holds_of_the_domain_classes():
    # The README may name the domain classes that lack a docstring (of their own or of a method),
    # but then every one of them; said without a list, that some lack one holds while any does.
    commerce = ve.Commerce(":memory:")
    classes = {type(getattr(commerce, prop)) for prop in properties_of(commerce)}
    bare = {cls.__name__ for cls in classes if not cls.__doc__}
    bare_methods = {cls.__name__ for cls in classes for name in vars(cls)
                    if not name.startswith("_") and callable(getattr(cls, name)) and not getattr(cls, name).__doc__}
    said = next(sentence for sentence in re.split(r"(?<=\.) ", section("What `Commerce` hands out"))
                if "docstring" in sentence)
    named = set(re.findall(r"`(\w+)`", said)) & {cls.__name__ for cls in classes}
    assert named in (set(), bare | bare_methods), sorted(bare | bare_methods)
    assert "some classes and methods have none yet" in said
    assert (len(bare) > 0, len(bare_methods) > 0) == (True, True)


def test_the_readme_claims_docstrings_everywhere_only_where_every_class_and_method_has_one():
    classes = [value for value in vars(ve).values() if inspect.isclass(value)]
    undocumented = [cls.__name__ for cls in classes if not cls.__doc__] + [
        f"{cls.__name__}.{name}" for cls in classes for name in vars(cls)
        if not name.startswith("_") and callable(getattr(cls, name)) and not getattr(cls, name).__doc__]
    claimed = re.search(r"[Ee]very class and method carries its docstring", README) is not None
    assert not (claimed and undocumented), undocumented[:5]


# ---- the quickstart's checkout ---------------------------------------------------------------

def test_the_order_a_checkout_makes_carries_the_items_and_not_the_shipping_as_the_quickstart_says(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(ve.__file__)))
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "quickstart.py")], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=DEADLINE)
    assert (done.returncode, done.stderr) == (0, "")
    lines = done.stdout.splitlines()
    at = next(n for n, line in enumerate(lines) if line.startswith("Checked out: "))
    said = re.fullmatch(r"  the order it made carries the items, not the ([0-9.]+) shipping: "
                        r"Order\(.*total=([0-9.]+) USD\)", lines[at + 1])
    assert said is not None, lines[at + 1]
    charged = re.search(r"total=([0-9.]+) USD\)$", lines[at])[1]
    assert decimal.Decimal(said[2]) + decimal.Decimal(said[1]) == decimal.Decimal(charged)
    # The same of the engine, against its calls: the order holds the cart's lines and their total.
    commerce = ve.Commerce(":memory:")
    cart = commerce.carts.create(customer_email="cy@example.com", currency="USD")
    for sku, quantity, price in [("TEE-1", 2, 19.99), ("MUG-1", 1, 12.0)]:
        commerce.carts.add_item(cart.id, ve.AddCartItemInput(sku, sku, quantity, price))
    address = ve.CartAddress("Cy", "Fox", "1 Harbour Road", "Portland", "97201", "US", state="OR")
    commerce.carts.set_shipping(cart.id, address, shipping_method="standard", shipping_amount=5.0)
    commerce.carts.set_payment(cart.id, "credit_card")
    result = commerce.carts.complete(cart.id)
    order = commerce.orders.get(result.order_id)
    assert [(item.sku, item.quantity) for item in order.items] == [("TEE-1", 2), ("MUG-1", 1)]
    assert (order.total_amount, result.total_charged) == (51.98, 56.98)


# ---- letting go of a database ----------------------------------------------------------------

def test_a_database_is_let_go_once_the_commerce_and_all_it_handed_out_are_gone(tmp_path):
    live = str(tmp_path / "shop.db")
    commerce = ve.Commerce(live)
    customer = commerce.customers.create("ann@example.com", "Ann", "Lee")
    customers, get_order = commerce.customers, commerce.orders.get
    del commerce
    assert descriptors_of(live) != []
    del customers
    assert descriptors_of(live) != []
    del get_order
    # What a call returned holds nothing open.
    assert (descriptors_of(live), customer.email) == ([], "ann@example.com")
    # The README points to where this is said.
    title, document = "Letting go of a database", "docs/database-files.md"
    told = (ROOT / document).read_text().split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]
    assert "no `close()`" in told and "`commerce.customers`" in told
    assert f"]({document}{anchor_of(title)})" in README


# ---- what Python cannot reach ------------------------------------------------------------------

NOT_YET = "What it does not do yet"
CPP_ONLY_PAGE = ROOT / "docs" / "cpp-only-operations.md"


def load_reach_tool():
    spec = importlib.util.spec_from_file_location("python_reach", ROOT / "tools" / "python_reach.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


python_reach = load_reach_tool()


@functools.cache
def reach_of_sources():
    """Each repository with its operations and those no Python call reaches, and the call graph."""
    repositories, graph = python_reach.reach(ROOT)
    return {r["class"]: r for r in repositories}, graph


@pytest.fixture
def reach():
    return reach_of_sources()


def python_methods(commerce, prop):
    api = getattr(commerce, prop)
    return {name for name in vars(type(api)) if not name.startswith("_") and callable(getattr(api, name))}


def test_the_page_lists_every_repository_operation_no_python_call_reaches(reach):
    repositories, graph = reach
    # Every member call that may be a repository's is resolved, and every repository taken from
    # the backend is followed: none of their calls passes unseen.
    assert (graph.unresolved, graph.unused) == ([], [])
    listed = python_reach.page_listing(CPP_ONLY_PAGE.read_text())
    assert listed == python_reach.listing(list(repositories.values()))
    # The properties it names are the module's, each behind the repositories its class calls.
    assert sorted({p for r in repositories.values() for p in r["properties"]}) == \
        properties_of(ve.Commerce(":memory:"))
    # A sample checked by hand: `inventory.adjust` reads the balance back through the event
    # routine it calls, `bom.activate` updates a bill of materials through `update`, and nothing
    # in Python receives a receipt's items.
    assert {"get_balance", "get_reservation"} & set(repositories["InventoryRepository"]["unreached"]) == set()
    assert repositories["BomRepository"]["through"] == {"update": ["activate"]}
    assert "receive_items" in repositories["ReceivingRepository"]["unreached"]


# Each Python method with the name of a repository operation its call does not reach: the routine
# it runs instead, and where the page has the operation: among those without a Python call where it
# does work of its own, or beside the method where all of its work is that routine's.
SAME_NAME_ELSEWHERE = {
    ("shipments", "cancel"): ("ShipmentRepository", "mark_cancelled", "unreached"),
    ("fixed_assets", "post_depreciation"): ("FixedAssetRepository", "post_scheduled_depreciation", "done_by"),
    ("revenue_recognition", "update_contract"): ("RevenueRecognitionRepository", "change_contract", "done_by"),
    ("revenue_recognition", "recognize"): ("RevenueRecognitionRepository", "recognize_due", "done_by"),
}


@functools.cache
def declared_methods():
    """Each property's Python methods, with what their declarations name, as the tool reads them."""
    return python_reach.declared_methods(reach_of_sources()[1], ROOT)


def method_reach(graph, prop, method):
    """What the call of the Python method `method` of `prop` reaches."""
    return graph.reached(declared_methods()[prop][method])


def test_the_tool_reads_the_python_methods_of_every_property_as_the_module_has_them():
    commerce = ve.Commerce(":memory:")
    declared = declared_methods()
    assert {prop: set(methods) for prop, methods in declared.items()} == \
        {prop: python_methods(commerce, prop) for prop in properties_of(commerce)}
    assert [(prop, name) for prop, methods in declared.items() for name, keys in methods.items() if not keys] == []


def test_a_python_method_named_as_an_operation_it_does_not_run_stands_where_the_operations_work_is(reach):
    repositories, graph = reach
    commerce = ve.Commerce(":memory:")
    same = {(prop, op): r["class"] for r in repositories.values() for prop in r["properties"]
            for op in (set(r["unreached"]) | set(r["done_by"])) & python_methods(commerce, prop)}
    assert same == {key: cls for key, (cls, _, _) in SAME_NAME_ELSEWHERE.items()}
    listed = python_reach.page_listing(CPP_ONLY_PAGE.read_text())
    for (prop, op), (cls, runs, where) in SAME_NAME_ELSEWHERE.items():
        reached = method_reach(graph, prop, op)
        assert (f"{cls}::{runs}" in reached, f"{cls}::{op}" in reached) == (True, False)
        done_by = repositories[cls]["done_by"]
        assert (op in repositories[cls]["unreached"], op in done_by) == (where == "unreached", where == "done_by")
        if where == "done_by":
            assert done_by[op] == {"methods": [f"{prop}.{op}"], "through": [runs]}
            assert f"- `{cls}::{op}`, by `{prop}.{op}` through `{runs}`\n" in listed


# A repository beside a Python class whose three methods run `post_counted`: the operation `post`
# hands all of its work to it, `post_logged` writes a log of its own besides, and `post_later` hands
# its work to another member.
LEDGER = {
    "src/db/backend.hpp": "class CommerceBackend {\n    std::unique_ptr<LedgerRepository> ledger() const;\n};\n",
    "src/db/write.hpp": "int write_transaction(Pool& pool, int n) { return n; }\n",
    "src/db/repos/finance/ledger.hpp": """
class LedgerRepository : public RepositoryBase {
public:
    Result<int> post(int n) const;
    Result<int> post_logged(int n) const;
    Result<int> post_later(int n) const;
    Result<Posting> post_counted(int n) const;
    Result<int> post_queued(int n) const;
};
""",
    "src/db/repos/finance/ledger.cpp": """
namespace {
Result<int> write_log(const Posting& p) { return write_transaction(pool, p.count); }
}
Result<int> LedgerRepository::post(int n) const {
    VELMORA_TRY(Posting p, post_counted(n));
    return std::move(p.count);
}
Result<int> LedgerRepository::post_logged(int n) const {
    VELMORA_TRY(Posting p, post_counted(n));
    return write_log(p);
}
Result<int> LedgerRepository::post_later(int n) const { return post_queued(n); }
Result<Posting> LedgerRepository::post_counted(int n) const { return write_transaction(pool_, n); }
Result<int> LedgerRepository::post_queued(int n) const { return write_transaction(pool_, n); }
""",
    "bindings/python/commerce.cpp": 'd = ClassBuilder<ApiState>("Commerce").api_property("ledger", &ledger_class);\n',
    "bindings/python/api/finance/ledger.cpp": """
namespace {
Outcome<int> post(Facade& f, int n) { return f.backend().ledger()->post_counted(n); }
}
const ClassDef& ledger_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Ledger")
        .method<&post>({.name = "post", .params = {"n"}})
        .method<&post>({.name = "post_logged", .params = {"n"}})
        .method<&post>({.name = "post_later", .params = {"n"}})
        .build();
    return def;
}
""",
}


def test_an_operation_is_beside_the_python_method_of_its_name_only_where_it_hands_all_its_work_on(tmp_path):
    for path, text in LEDGER.items():
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_text(text)
    (ledger,), graph = python_reach.reach(tmp_path)
    assert (graph.unresolved, graph.unused) == ([], [])
    assert (ledger["unreached"], ledger["done_by"]) == \
        (["post_logged", "post_later", "post_queued"],
         {"post": {"methods": ["ledger.post"], "through": ["post_counted"]}})


# What the README must name of what Python cannot reach: those a business program meets first.
FIRST_MET = {
    "purchase_orders": {"add_item", "update_item", "delete_item", "update", "receive"},
    "receiving": {"create_receipt_from_po", "start_receiving", "receive_items", "create_put_away",
                  "complete_put_away"},
    "invoices": {"add_item", "update_item", "remove_item"},
    "orders": {"add_item", "remove_item"},
    "customers": {"update", "add_address", "update_address"},
    "products": {"update", "archive", "create_variant", "update_variant", "delete_variant"},
    "payments": {"get_refunds_for_payment", "complete_refund"},
    "shipments": {"add_item", "get_items"},
    "general_ledger": {"create_journal_entry", "list_journal_entries", "get_balance_sheet"},
    "accounts_payable": {"add_bill_item", "list_payments"},
    "inventory": {"list_items", "get_transactions"},
    "warehouse": {"adjust_inventory", "move_inventory"},
    "work_orders": {"add_task", "add_material", "consume_material"},
    "cost_accounting": {"create_layer", "record_transaction", "record_variance", "create_adjustment", "roll_up_cost"},
}


def cpp_only_items():
    """The README's items of what Python cannot reach: each property with the repository it
    names and the operations after it."""
    text = section(NOT_YET)
    items = re.findall(r"- `([a-z0-9_]+)` \(`(\w+Repository)`\): (.*?)(?= - `|$)", text.split(" Three ")[0])
    return [(prop, cls, set(re.findall(r"`([a-z0-9_]+)`", rest))) for prop, cls, rest in items]


def test_the_readme_names_what_python_cannot_reach_as_the_page_lists_it(reach):
    repositories, _ = reach
    commerce = ve.Commerce(":memory:")
    items = cpp_only_items()
    named = {prop: ops for prop, _, ops in items}
    assert {prop: FIRST_MET[prop] - named.get(prop, set()) for prop in FIRST_MET} == {prop: set() for prop in FIRST_MET}
    for prop, cls, ops in items:
        # Each named call is one of the page's, of a repository behind the property, and none of
        # the property's Python methods.
        assert prop in repositories[cls]["properties"], (prop, cls)
        assert ops - set(repositories[cls]["unreached"]) == set(), (prop, ops)
        assert ops & python_methods(commerce, prop) == set(), prop
    text = section(NOT_YET)
    total = sum(len(r["ops"]) for r in repositories.values())
    unreached = sum(len(r["unreached"]) for r in repositories.values())
    classes = [value for value in vars(ve).values() if inspect.isclass(value)]
    assert f"Each of the {len(classes)} Python classes offers the methods of its domain's Python API" in text
    assert f"reached from C++ only: {unreached} of {total}, listed domain by domain in " \
           f"[docs/cpp-only-operations.md](docs/cpp-only-operations.md)" in text
    # The repositories behind no Python class are named, each by its class.
    behind_none = {cls for cls, r in repositories.items() if not r["properties"]}
    said = next(sentence for sentence in re.split(r"(?<=\.) ", text) if "no Python class" in sentence)
    assert set(re.findall(r"`(\w+Repository)`", said)) == behind_none


def a_purchase_order_has_no_lines_and_no_receipt_completes(commerce, stored):
    supplier = commerce.purchase_orders.create_supplier("Acme")
    order = commerce.purchase_orders.create(supplier.id)
    warehouse = commerce.warehouse.create_warehouse("MAIN", "Main")
    receipt = commerce.receiving.create_receipt(warehouse.id, supplier.id)
    with pytest.raises(RuntimeError) as raised:
        commerce.receiving.complete_receiving(receipt.id)
    return (order.total_amount, receipt.status, str(raised.value)) == \
        (0.0, "Expected", "Validation error: Can only complete 'in_progress' receipts")


def an_invoice_of_an_order_has_no_lines(commerce, stored):
    total = ordered_total(commerce, "INV-1", 13.05)
    customer = commerce.customers.list()[0]
    order = commerce.orders.list()[0]
    invoice = commerce.invoices.create(customer.id, order.id)
    return (total, invoice.total, invoice.balance_due) == (13.05, 0.0, 0.0)


def a_refund_stays_pending_and_a_payment_shows_no_refunded_total(commerce, stored):
    payment = commerce.payments.complete(commerce.payments.create(19.99).id)
    refund = commerce.payments.create_refund(payment.id, 5.99)
    after = commerce.payments.get(payment.id)
    return (refund.status, after.status, [name for name in dir(after) if "refund" in name]) == \
        ("pending", "completed", [])


def stock_of(commerce, sku):
    level = commerce.inventory.get_stock(sku)
    return level.total_on_hand, level.total_allocated


def a_shipped_orders_stock_stays_allocated_until_its_reservations_read_from_the_file_are_released(commerce, stored):
    customer = commerce.customers.create("ship@example.com", "A", "B")
    commerce.inventory.create_item("TEE-1", "Tee", initial_quantity=20)
    order = commerce.orders.create(customer.id, [ve.CreateOrderItemInput("TEE-1", "Tee", 3, 10.0)])
    shipped = commerce.orders.ship(order.id)
    allocated = stock_of(commerce, "TEE-1")
    # A confirmation of a reservation the program made itself: its allocation stays too.
    held = commerce.inventory.reserve("TEE-1", 2, "manual", "shelf")
    commerce.inventory.confirm_reservation(held.id)
    confirmed = stock_of(commerce, "TEE-1")
    commerce.inventory.release_reservation(held.id)
    # What the README tells a program to do.
    ids = [row[0] for row in stored.execute(
        "SELECT id FROM inventory_reservations WHERE reference_type = 'order' AND reference_id = ?", (order.id,))]
    for reservation_id in ids:
        commerce.inventory.release_reservation(reservation_id)
    commerce.inventory.adjust("TEE-1", -3.0, f"shipped {order.order_number}")
    return ([name for name in dir(shipped) if "reserv" in name], allocated, confirmed, len(ids),
            stock_of(commerce, "TEE-1")) == ([], (20.0, 3.0), (20.0, 5.0), 1, (17.0, 0.0))


# A statement that writes an item's stock on hand: a balance row made, or its quantity on hand set.
WRITES_ON_HAND = re.compile(r"INSERT INTO inventory_balances\b|"
                            r"UPDATE inventory_balances\s+SET\s[^;]*?\bquantity_on_hand\s*=")


def python_methods_writing_stock_on_hand():
    """Each `prop.method` whose call reaches a statement that writes an item's stock on hand; each
    such statement is a named constant, and the functions that name it run it."""
    _, graph = reach_of_sources()
    writers = set()
    for path, text in python_reach.read_sources(ROOT).items():
        for m in WRITES_ON_HAND.finditer(text):
            named = re.search(r"(\w+)\s*=\s*$", text[:text.rfind('R"', 0, m.start())])
            assert named, (path, m.group())
            writers |= {f.key for f in graph.functions if f.file == path and re.search(rf"\b{named[1]}\b", f.body)}
    return {f"{prop}.{name}" for prop, methods in declared_methods().items() for name, keys in methods.items()
            if writers & graph.reached(keys)}


def receiving_a_shipment_line_moves_no_stock_and_only_adjust_adds_to_an_item(commerce, stored):
    commerce.inventory.create_item("BOLT-1", "Bolt", initial_quantity=20)
    product = commerce.products.create("BOLT-1", variants=[ve.CreateProductVariantInput("BOLT-1", 1.0)])
    supplier = commerce.purchase_orders.create_supplier("Acme")
    shipment = commerce.inbound_shipments.create(supplier.id, [ve.InboundShipmentItemInput(product.id, "BOLT-1", "5")])
    received = commerce.inbound_shipments.receive_line(shipment.id, shipment.items[0].id, "5")
    after_receiving = stock_of(commerce, "BOLT-1")
    commerce.inventory.adjust("BOLT-1", 5.0, f"received {received.number}")
    return (received.status, received.items[0].quantity_received, after_receiving, stock_of(commerce, "BOLT-1"),
            python_methods_writing_stock_on_hand()) == \
        ("received", "5", (20.0, 0.0), (25.0, 0.0), {"inventory.adjust", "inventory.create_item"})


# What the README's section says Python does not do, each with what shows it of the module.
CPP_ONLY_CLAIMS = {
    "`purchase_orders.create(supplier_id)` makes an order without lines, whose total stays 0, and "
    "`receiving.complete_receiving` takes only a receipt in progress, which no Python call makes":
        a_purchase_order_has_no_lines_and_no_receipt_completes,
    "`invoices.create(customer_id, order_id)` makes an invoice without lines, whose total is 0":
        an_invoice_of_an_order_has_no_lines,
    "a refund stays pending, and a `Payment` shows no refunded total":
        a_refund_stays_pending_and_a_payment_shows_no_refunded_total,
    "`orders.ship(id)` confirms those reservations, which changes their status and moves no stock (after an order "
    "of 3 of 20 is shipped, `inventory.get_stock(sku)` gives `total_on_hand=20.0` and `total_allocated=3.0`); "
    "`inventory.confirm_reservation(reservation_id)` likewise changes the status alone":
        a_shipped_orders_stock_stays_allocated_until_its_reservations_read_from_the_file_are_released,
    "`inventory.release_reservation(reservation_id)` gives an allocation back, but no Python call hands out the "
    "ids of an order's reservations: a program reads them from the database file with Python's "
    "`sqlite3.connect(path)` (`SELECT id FROM inventory_reservations WHERE reference_type = 'order' AND "
    "reference_id = ?`, given the order's id), releases each, and takes the shipped goods out of stock with "
    "`inventory.adjust(sku, quantity, reason)`, the quantity negative":
        a_shipped_orders_stock_stays_allocated_until_its_reservations_read_from_the_file_are_released,
    "Received goods reach stock from Python through `inventory.adjust(sku, quantity, reason)` alone, the one call "
    "that adds to the stock of an item once it is made: `inbound_shipments.receive_line(id, item_id, quantity)` "
    "records the quantity received on the shipment's line and moves no stock":
        receiving_a_shipment_line_moves_no_stock_and_only_adjust_adds_to_an_item,
}


@pytest.mark.parametrize("claim", CPP_ONLY_CLAIMS)
def test_what_the_readme_says_python_cannot_do_is_what_the_module_does(claim, tmp_path):
    assert claim in section(NOT_YET)
    path = str(tmp_path / "shop.db")
    with contextlib.closing(sqlite3.connect(path)) as stored:
        assert CPP_ONLY_CLAIMS[claim](ve.Commerce(path), stored)


def test_each_call_the_readme_names_of_what_python_cannot_reach_takes_the_arguments_it_writes():
    # `prop.method` or `prop.method(a, b)`: a method of the property, whose first parameters are
    # the names written.
    commerce = ve.Commerce(":memory:")
    calls = [(prop, method, args) for prop, method, args in
             re.findall(r"`([a-z0-9_]+)\.([a-z0-9_]+)(?:\(([^`)]*)\))?", section(NOT_YET))
             if prop in properties_of(commerce)]
    for prop, method, args in calls:
        assert method in python_methods(commerce, prop), (prop, method)
        written = [arg.strip() for arg in args.split(",") if arg.strip()]
        taken = list(inspect.signature(getattr(getattr(commerce, prop), method)).parameters)
        assert written == taken[:len(written)], (prop, method, taken)
    assert {(prop, method) for prop, method, _ in calls} >= \
        {("orders", "ship"), ("inventory", "adjust"), ("inventory", "release_reservation"),
         ("inbound_shipments", "receive_line")}


def readme_refund_helper():
    """The function of the README's example that gives what to pass to refund the rest."""
    code = next(code for code, _ in examples_and_outputs() if "def left_to_refund" in code)
    names = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(code, names)
    return names["left_to_refund"]


def refund_cases():
    """Payments with one to three refunds before the rest, in cents: a fixed seed, amounts from a
    cent to 100 000.00."""
    draw = random.Random(125)
    cases = []
    for _ in range(60):
        paid = draw.randrange(2, 10_000_000)
        refunded = sorted(draw.sample(range(1, paid), draw.randrange(1, 4)))
        parts = [b - a for a, b in zip([0] + refunded, refunded)]
        cases.append((paid / 100, *[part / 100 for part in parts]))
    return cases


def test_what_the_readme_passes_for_the_rest_of_a_payment_is_what_the_engine_takes_as_all_of_it(tmp_path):
    left_to_refund = readme_refund_helper()
    path = str(tmp_path / "shop.db")
    commerce, stored = ve.Commerce(path), sqlite3.connect(path)
    missed = []
    # The last two: where the difference of the floats' decimals needs more than 96 bits, and its
    # rounding decides the float.
    for paid, *refunded in refund_cases() + [(19.99, 5.99), (1.21, 0.14), (0.3, 0.1, 0.1), (13922.54, 3172.96),
                                             (23027.52, 3947.91, 5262.28)]:
        payment_id = paid_and_refunded(commerce, paid, *refunded)
        left = left_of(commerce, payment_id, paid)
        rest = commerce.payments.create_refund(payment_id, left_to_refund(paid, *refunded))
        (taken,) = stored.execute("SELECT amount FROM refunds WHERE id = ?", (rest.id,)).fetchone()
        if (left_to_refund(paid, *refunded), decimal.Decimal(taken)) != (float(left), left):
            missed.append((paid, refunded))
    assert missed == []
    # After one refund the float subtraction is the rest unless the exact difference of the two
    # floats lies halfway between two floats; and the search above meets such halves.
    halves = []
    for paid, refunded in [(case[0], case[1]) for case in refund_cases()] + [(19.99, 5.99), (1.21, 0.14)]:
        exact, subtracted = fractions.Fraction(paid) - fractions.Fraction(refunded), paid - refunded
        if abs(exact - fractions.Fraction(subtracted)) == fractions.Fraction(math.ulp(subtracted)) / 2:
            halves.append((paid, refunded))
        else:
            assert subtracted == left_to_refund(paid, refunded), (paid, refunded)
    assert (1.21, 0.14) in halves and (19.99, 5.99) not in halves
    assert any(left_to_refund(paid, *refunded) != functools.reduce(operator.sub, refunded, paid)
               for paid, *refunded in refund_cases())


# ---- another writer ----------------------------------------------------------------------------

ANOTHER_WRITER = "Another writer"


def constant(path, name):
    return int(re.search(r"\b" + name + r"\s*=\s*(\d+)", (ROOT / path).read_text())[1])


def the_retry_bound():
    """What the README says of the write retry's bound, made from the code's constants and the
    shape of its loop."""
    retries = constant("src/db/write.hpp", "WRITE_RETRY_LIMIT")
    first = constant("src/db/write.hpp", "RETRY_INITIAL_DELAY_MS")
    cap = constant("src/db/write.hpp", "RETRY_MAX_DELAY_MS")
    jitter = constant("src/db/write.hpp", "RETRY_JITTER_MODULUS") - 1
    busy = constant("src/db/sqlite.hpp", "kBusyTimeoutMs")
    loop = (ROOT / "src/db/write.cpp").read_text()
    # A try after each failed one until the retries are spent, each wait doubling up to the cap.
    assert "if (r || !again(r.error()) || retry >= WRITE_RETRY_LIMIT) return r;" in loop
    assert "delay_ms = std::min(delay_ms * 2, RETRY_MAX_DELAY_MS);" in loop
    assert "std::chrono::milliseconds busy_timeout{kBusyTimeoutMs};" in (ROOT / "src/db/pool.hpp").read_text()
    waits, wait = [], first
    for _ in range(retries):
        waits.append(wait)
        wait = min(wait * 2, cap)
    doubling = [w for w in waits if w < cap]
    pauses = sum(waits) + retries * jitter
    worst = (retries + 1) * busy + pauses
    return (f"waits for it inside SQLite for up to {busy // 1000} s, SQLite's busy time-out",
            f"try again, at most {retries} times, pausing {doubling[0]}, {doubling[1]}, {doubling[2]} … "
            f"{doubling[-1]} ms and then {cap} ms between tries, each pause plus 0 to {jitter} ms: {retries + 1} tries "
            f"and {pauses / 1000:.1f} s of pauses, at worst {worst // 60000} min {worst % 60000 // 1000} s behind "
            f"a writer that never lets go")


def sqlite_says_database_is_locked(tmp_path):
    path = str(tmp_path / "held.db")
    holder = sqlite3.connect(path, isolation_level=None)
    holder.execute("BEGIN IMMEDIATE")
    with pytest.raises(sqlite3.OperationalError) as raised:
        sqlite3.connect(path, timeout=0, isolation_level=None).execute("BEGIN IMMEDIATE")
    holder.execute("ROLLBACK")
    return str(raised.value) == "database is locked"


def the_frame_reports_what_it_gave_up_on_as_a_database_error(tmp_path):
    # The C++ test of the write frame gives up after every try met a lock and pins the text.
    test = (ROOT / "tests/cpp/write_test.cpp").read_text()
    gave_up = test.split("TEST_F(WriteFrames, AlwaysBusyRuns51TimesOnTheFullSchedule)", 1)[1].split("\nTEST", 1)[0]
    return 'EXPECT_EQ(r.error().message(), "Database error: database is locked");' in gave_up and \
        f"EXPECT_EQ(runs, {constant('src/db/write.hpp', 'WRITE_RETRY_LIMIT') + 1});" in gave_up


def a_domain_failure_raises_runtime_error_after_the_methods_prefix(tmp_path):
    commerce = ve.Commerce(":memory:")
    commerce.customers.create("ann@example.com", "Ann", "Lee")
    with pytest.raises(RuntimeError) as raised:
        commerce.customers.create("ann@example.com", "Ann", "Lee")
    return str(raised.value).startswith("Failed to create customer: ")


def frames_of(method):
    """The write frames a Python method's call reaches: `retried`, `once`, or both."""
    reached = method_reach(reach_of_sources()[1], *method.split("."))
    frames = {"retried": ("write_transaction", "rerun_write_transaction", "deferred_key_write"),
              "once": ("immediate_write", "step_named_write", "all_or_nothing_batch", "immediate_transaction")}
    return {kind for kind, names in frames.items() if any(f"src/db/write.hpp::{n}" in reached for n in names)}


def the_named_writes_are_retried_or_not_as_said(tmp_path):
    retried = ["customers.create", "orders.create", "inventory.adjust", "payments.create_refund"]
    once = ["products.create", "payments.create", "invoices.create", "purchase_orders.create"]
    return [frames_of(m) for m in retried + once] == [{"retried"}] * len(retried) + [{"once"}] * len(once)


# What the README says of a write another writer holds up, each with what shows it of the code.
WRITER_CLAIMS = {
    "SQLite's text, \"database is locked\"": sqlite_says_database_is_locked,
    "\"Database error: database is locked\"": the_frame_reports_what_it_gave_up_on_as_a_database_error,
    "the call then raises `RuntimeError`, the method's prefix":
        a_domain_failure_raises_runtime_error_after_the_methods_prefix,
    "(`customers.create`, `orders.create`, `inventory.adjust` and `payments.create_refund` among them) then try "
    "again": the_named_writes_are_retried_or_not_as_said,
    "(`products.create`, `payments.create`, `invoices.create` and `purchase_orders.create` among them) are tried "
    "once": the_named_writes_are_retried_or_not_as_said,
}


def test_the_readme_states_the_bound_the_code_gives_the_write_retry():
    text = section(ANOTHER_WRITER)
    assert [said for said in the_retry_bound() if said not in text] == []
    # The top of the README points to it.
    top = " ".join(README.split("```", 1)[0].split())
    assert f"]({anchor_of(ANOTHER_WRITER)})" in top


@pytest.mark.parametrize("claim", WRITER_CLAIMS)
def test_what_the_readme_says_of_another_writer_is_what_the_code_does(claim, tmp_path):
    assert claim in section(ANOTHER_WRITER)
    assert WRITER_CLAIMS[claim](tmp_path)


# ---- make demo ---------------------------------------------------------------------------------

def built_by(target):
    """What `make <target>` has ninja build in the build directory of the module under test: the
    outputs of every command ninja would run for the targets the recipe names (all where it names
    none), and the recipe's other lines."""
    build = pathlib.Path(ve.__file__).resolve().parents[1]
    recipe = subprocess.run(["make", "-n", target, f"BUILD={build}", "JOBS=2"], cwd=ROOT, capture_output=True,
                            text=True, timeout=DEADLINE, check=True).stdout
    outputs = set()
    for line in recipe.splitlines():
        called = re.search(r"\bninja -C (\S+) -j \d+((?: [\w.-]+)*)", line)
        if called:
            commands = subprocess.run(["ninja", "-C", called[1], "-t", "commands", *called[2].split()],
                                      capture_output=True, text=True, timeout=DEADLINE, check=True).stdout
            outputs |= {pathlib.Path(o).name for o in re.findall(r" -o (\S+)", commands)}
    return outputs, recipe


def test_make_demo_builds_the_module_and_no_test_program_and_make_test_builds_them_all():
    tests = {path.stem for path in (ROOT / "tests" / "cpp").rglob("*_test.cpp")}
    module = "velmora_embedded.so"
    demo, recipe = built_by("demo")
    assert (module in demo, sorted(demo & tests)) == (True, [])
    assert "examples/quickstart.py" in recipe
    everything, _ = built_by("test")
    assert (module in everything, tests - everything) == (True, set())


# ---- a kept traceback ----------------------------------------------------------------------------

def a_database(tmp_path):
    live = str(tmp_path / "shop.db")
    made = ve.Commerce(live)
    del made
    return live


def a_day(path):
    commerce = ve.Commerce(path)
    commerce.orders.get("no-such-id")


def told_of_letting_go():
    """What the README and the docs' section say of letting go, white space folded."""
    docs = (ROOT / "docs" / "database-files.md").read_text()
    told = docs.split("\n## Letting go of a database\n", 1)[1].split("\n## ", 1)[0]
    readme = section("A database's files")
    return " ".join(readme.split()), " ".join(told.split())


def test_a_traceback_kept_in_an_except_block_keeps_the_commerce_its_frames_saw(tmp_path):
    live = a_database(tmp_path)
    try:
        a_day(live)
    except ValueError:
        inside = descriptors_of(live) != []
    assert (inside, descriptors_of(live)) == (True, [])
    for told in told_of_letting_go():
        assert "a traceback kept inside an `except` block" in told


# At the interactive prompt: a day whose error the prompt shows, and whether the process still has
# the database open, before and after the prompt's last error is let go; then a Commerce the prompt
# showed, before and after another value is shown.
AT_THE_PROMPT = """
import os, sys, velmora_embedded as ve
def held(path):
    file = os.stat(path)
    for fd in os.listdir("/proc/self/fd"):
        try:
            st = os.stat(f"/proc/self/fd/{{fd}}")
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (file.st_dev, file.st_ino):
            return "held"
    return "free"

def day(path):
    commerce = ve.Commerce(path)
    commerce.orders.get("no-such-id")

day({live!r})
print(held({live!r}))
sys.last_traceback = sys.last_value = None
print(held({live!r}))
commerce = ve.Commerce({live!r})
commerce
del commerce
print(held({live!r}))
0
print(held({live!r}))
"""


def test_at_the_prompt_the_last_traceback_keeps_the_commerce_until_it_is_let_go(tmp_path):
    live = a_database(tmp_path)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(ve.__file__)))
    done = subprocess.run([sys.executable, "-i"], input=AT_THE_PROMPT.format(live=live), env=env,
                          capture_output=True, text=True, timeout=DEADLINE)
    assert "ValueError: Invalid UUID" in done.stderr
    # The last traceback, then the last value shown (`_`), each until it is replaced.
    assert [line for line in done.stdout.split() if line in ("held", "free")] == ["held", "free"] * 2
    for told in told_of_letting_go():
        assert "`sys.last_traceback`" in told and "`sys.last_traceback = sys.last_value = None`" in told
    assert "The prompt's `_` keeps the last value it showed in the same way" in told


# ---- the copy and the put-back -------------------------------------------------------------------

# How the README's commands reach the commands module: by -P -m, which puts no directory the
# command is run in on the module path.
COMMANDS = "python3 -P -m velmora_files"


def shell_command(word):
    """The one line of the README's shell blocks that runs the commands module's `word`."""
    found = [line for language, block in FENCED.findall(README) if language == "sh" for line in block.splitlines()
             if line.startswith(f"{COMMANDS} {word} ")]
    assert len(found) == 1, (word, found)
    return found[0]


@pytest.mark.parametrize("how", ["installed", "module on the path", "script in the build"])
def test_the_readmes_copy_and_put_back_run_as_printed_and_keep_exactly_the_copys_rows(tmp_path, how):
    # The copy is made while a Commerce holds the database, the row in its log alone; a row written
    # after it is dropped by the put-back, once the Commerce is let go. Both run in the docs'
    # sharing directory, sticky, where another user left an argparse.py and a velmora_files.py:
    # neither runs, where pip put the module too.
    build = os.path.dirname(os.path.abspath(ve.__file__))
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    place, mark = planted_directory(tmp_path)
    if how == "installed":
        words = shlex.quote(installed_interpreter(tmp_path)) + COMMANDS[len("python3"):]
    elif how == "module on the path":
        env["PYTHONPATH"] = build
        words = shlex.quote(sys.executable) + COMMANDS[len("python3"):]
    else:
        words = f"{sys.executable} {os.path.join(build, 'velmora_files.py')}"

    def run(word):
        command = shell_command(word).replace(COMMANDS, words, 1)
        done = subprocess.run(command, shell=True, cwd=place, env=env, capture_output=True, text=True, timeout=DEADLINE)
        assert (done.returncode, done.stderr, os.path.exists(mark)) == (0, "", False), command
        return done.stdout

    shop, copy = os.path.realpath(place / "shop.db"), os.path.realpath(place / "copy.db")
    commerce = ve.Commerce(shop)
    commerce.inventory.create_item("COPIED", "Widget", None, None, 4.0)
    assert re.fullmatch(rf"copied {re.escape(shop)} to {re.escape(copy)} as it stood when the copy began \(rows "
                        r"committed later are not in it\): \d+ pages, integrity ok, mode 0600\n",
                        run("copy"))
    assert (os.stat(copy).st_mode & 0o777, os.path.exists(copy + "-wal")) == (0o600, False)
    commerce.inventory.create_item("LATER", "Widget", None, None, 4.0)
    del commerce
    assert re.fullmatch(rf"wrote {re.escape(copy)} into {re.escape(shop)}, replacing what {re.escape(shop)} held "
                        r"\(\d+ pages\): \d+ pages, integrity ok\n", run("put-back"))
    with contextlib.closing(sqlite3.connect(shop)) as stored:
        assert stored.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        assert {sku for (sku,) in stored.execute("SELECT sku FROM inventory_items")} == {"COPIED"}
    # In a sticky directory the engine keeps companions it made beside the database; nothing else.
    assert [n for n in sorted(os.listdir(place)) if not n.startswith("shop.db-")] == \
        ["argparse.py", "copy.db", "shop.db", "velmora_files.py"]
