"""What the README shows a new user, kept true: its example (the first Python block) runs as
written in an empty directory with the built module on the path and prints what the README shows
after it, and its table of what `Commerce` hands out names every property once, in the code's
business areas, marking those examples/quickstart.py uses; what it says of amounts at the Python
boundary, of what `help()` shows and of letting go of a database is what the module does."""
import ast
import contextlib
import decimal
import inspect
import io
import os
import pathlib
import re
import subprocess
import sys

import pytest

import velmora_embedded as ve

from test_database_names import open_under_another_name

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
# A fenced block: its language and its lines.
FENCED = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)


def example_and_output():
    """The README's first Python block, and the output it shows for it: the block right after it
    where that one is marked `text`, else None."""
    blocks = FENCED.findall(README)
    at = next(n for n, (language, _) in enumerate(blocks) if language == "python")
    after = blocks[at + 1] if at + 1 < len(blocks) else ("", "")
    return blocks[at][1], after[1] if after[0] == "text" else None


def test_the_readme_example_runs_as_written_in_an_empty_directory_and_prints_what_the_readme_shows(tmp_path):
    code, shown = example_and_output()
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(ve.__file__)))
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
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


def anchor_of(title):
    """The link target a heading gets: lower case, punctuation dropped, spaces as hyphens."""
    return "#" + re.sub(r"[^a-z0-9 _-]", "", title.lower()).replace(" ", "-")


def ordered_total(commerce, sku, price):
    """The total of an order of one at `price`, `sku` made at that price."""
    customer = commerce.customers.create(f"{sku.lower()}@example.com", "A", "B")
    commerce.products.create(sku, variants=[ve.CreateProductVariantInput(sku, price)])
    commerce.inventory.create_item(sku, sku, initial_quantity=1)
    return commerce.orders.create(customer.id, [ve.CreateOrderItemInput(sku, sku, 1, price)], currency="USD").total_amount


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


def a_half_rounds_to_even(commerce):
    return (ordered_total(commerce, "EVEN-1", 0.125), ordered_total(commerce, "EVEN-2", 0.375)) == (0.12, 0.38)


def every_method_shows_its_arguments(commerce):
    classes = [value for value in vars(ve).values() if inspect.isclass(value)]
    methods = [getattr(cls, name) for cls in classes for name in vars(cls)
               if not name.startswith("_") and callable(getattr(cls, name))]
    return len(methods) > 0 and all(inspect.signature(method) is not None for method in methods)


def the_classes_named_have_no_docstring(commerce):
    return [ve.WarehouseApi.__doc__, ve.FulfillmentApi.__doc__, ve.ReceivingApi.__doc__] == [None, None, None]


# What the README says, each with what shows it true of the module.
CLAIMS = {
    "a `str` raises `TypeError`": amount_as_text_is_refused,
    "an int or a `Decimal` is turned into one": int_and_decimal_become_floats,
    "every amount comes back as the float nearest the\ndecimal the engine holds": totals_come_back_as_floats,
    "(`Decimal(\"0.105\")` becomes the float 0.10499999999999999611…, and a line of one at\nthat price totals 0.1)":
        a_price_just_below_a_half_rounds_down,
    "half to even": a_half_rounds_to_even,
    "shows the class and its methods, each with its arguments": every_method_shows_its_arguments,
    "(`WarehouseApi`, `FulfillmentApi` and `ReceivingApi` have none)": the_classes_named_have_no_docstring,
}


@pytest.mark.parametrize("claim", CLAIMS)
def test_what_the_readme_says_of_amounts_and_help_is_what_the_module_does(claim):
    assert claim in README
    assert CLAIMS[claim](ve.Commerce(":memory:"))


def test_the_readme_claims_docstrings_everywhere_only_where_every_class_and_method_has_one():
    classes = [value for value in vars(ve).values() if inspect.isclass(value)]
    undocumented = [cls.__name__ for cls in classes if not cls.__doc__] + [
        f"{cls.__name__}.{name}" for cls in classes for name in vars(cls)
        if not name.startswith("_") and callable(getattr(cls, name)) and not getattr(cls, name).__doc__]
    claimed = re.search(r"[Ee]very class and method carries its docstring", README) is not None
    assert not (claimed and undocumented), undocumented[:5]


# ---- letting go of a database ----------------------------------------------------------------

def opens(name):
    try:
        commerce = ve.Commerce(name)
    except RuntimeError as error:
        return str(error)
    del commerce
    return "open"


def test_a_database_is_let_go_once_the_commerce_and_all_it_handed_out_are_gone_as_the_refusal_points_to(tmp_path):
    for directory in "ab":
        (tmp_path / directory).mkdir()
    live, other = str(tmp_path / "a" / "shop.db"), str(tmp_path / "b" / "shop.db")
    commerce = ve.Commerce(live)
    customer = commerce.customers.create("ann@example.com", "Ann", "Lee")
    os.link(live, other)
    customers, get_order = commerce.customers, commerce.orders.get
    del commerce
    refused = opens(other)
    assert refused == open_under_another_name(other)
    del customers
    assert opens(other) == refused
    del get_order
    # What a call returned holds nothing open.
    assert (opens(other), customer.email) == ("open", "ann@example.com")
    # The refusal points to where this is said, and the README to the same place.
    title, document = re.search(r'\(see "(.+)" in (docs/[\w.-]+)\)$', refused).groups()
    told = (ROOT / document).read_text().split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]
    assert "no `close()`" in told and "`commerce.customers`" in told
    assert f"]({document}{anchor_of(title)})" in README
