"""Search filters given a text that holds a NUL. SQLite reads a LIKE pattern only up to its first
NUL, so such a text would match on what comes before the NUL alone: every filter that binds its
text into a pattern refuses it instead, naming the argument, and the same text without the NUL
still finds exactly the rows that hold it."""

import sqlite3
from dataclasses import dataclass
from typing import Callable

import pytest

import velmora_embedded as ve

WORDS = ["xa", "pa", "ab", "zz"]
# A NUL alone, at the start, in the middle and at the end; the last keeps a tail no row ends with.
NUL_TEXTS = ["\x00", "\x00a", "a\x00b", "a\x00", "a\x00zz"]
CUSTOMER = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


def contains(texts, text):
    """LIKE's containment: ASCII case ignored."""
    return any(text.lower() in t.lower() for t in texts if t is not None)


def whole_element(texts, text):
    return any(text.lower() == t.lower() for t in texts)


@dataclass
class Search:
    prefix: str
    argument: str
    plant: Callable  # (commerce, db, word): one row holding the word
    found: Callable  # (commerce, text): the searched texts of each row returned
    holds: Callable = contains


def plant_contract(commerce, db, word):
    c = commerce.revenue_recognition.create_contract(
        CUSTOMER, "100", "2025-01-01", [ve.PerformanceObligationInput("Support", "100", "milestone")])
    db.execute("UPDATE revenue_contracts SET contract_number = ? WHERE id = ?", (word, c.id))


SEARCHES = {
    "companies": Search(
        "Failed to list companies: ", "search",
        lambda c, db, w: c.companies.create(w),
        lambda c, t: [[x.name, x.reference, x.email] for x in c.companies.list(search=t)]),
    "segments": Search(
        "Failed to list segments: ", "name",
        lambda c, db, w: c.segments.create(w),
        lambda c, t: [[x.name] for x in c.segments.list(name=t)]),
    "search_configs": Search(
        "Failed to list search configs: ", "name",
        lambda c, db, w: c.search_config.create(w),
        lambda c, t: [[x.name] for x in c.search_config.list(name=t)]),
    "shipping_zones": Search(
        "Failed to list shipping zones: ", "country",
        lambda c, db, w: c.shipping_zones.create("zone " + w, countries=[w]),
        lambda c, t: [x.countries for x in c.shipping_zones.list(country=t)],
        whole_element),
    "custom_object_types": Search(
        "Failed to list custom object types: ", "search",
        lambda c, db, w: c.custom_objects.create_type("t" + str(WORDS.index(w)), w),
        lambda c, t: [[x.handle, x.display_name] for x in c.custom_objects.list_types(search=t)]),
    "revenue_contracts": Search(
        "Failed to list revenue contracts: ", "search",
        plant_contract,
        lambda c, t: [[x.contract_number] for x in c.revenue_recognition.list_contracts(search=t)]),
    "fixed_assets": Search(
        "Failed to list fixed assets: ", "search",
        lambda c, db, w: c.fixed_assets.create(w, "equipment", "2025-01-10", "100", "0", 3, "straight_line"),
        lambda c, t: [[x.name, x.asset_number] for x in c.fixed_assets.list(search=t)]),
}


@pytest.fixture
def planted(request, tmp_path):
    """A database holding one row of the search's domain for each word."""
    path = str(tmp_path / "search.db")
    commerce = ve.Commerce(path)
    db = sqlite3.connect(path, isolation_level=None)
    search = SEARCHES[request.param]
    for word in WORDS:
        search.plant(commerce, db, word)
    db.close()
    return commerce, search


@pytest.mark.parametrize("text", NUL_TEXTS, ids=repr)
@pytest.mark.parametrize("planted", SEARCHES, indirect=True)
def test_a_search_text_holding_a_nul_is_refused(planted, text):
    commerce, search = planted
    with pytest.raises(RuntimeError) as refused:
        rows = search.found(commerce, text)
        # Reached only when the search answers: then no row may lack the text, and the refusal is
        # still owed.
        assert [row for row in rows if not search.holds(row, text)] == []
    assert str(refused.value) == (
        f"{search.prefix}Validation error: {search.argument} cannot contain a NUL character")


@pytest.mark.parametrize("text", NUL_TEXTS, ids=repr)
@pytest.mark.parametrize("planted", SEARCHES, indirect=True)
def test_the_same_text_without_its_nul_finds_exactly_the_rows_holding_it(planted, text):
    commerce, search = planted
    rest = text.replace("\x00", "")
    rows = search.found(commerce, rest)
    assert all(search.holds(row, rest) for row in rows)
    everything = search.found(commerce, None)
    assert len(rows) == sum(1 for row in everything if search.holds(row, rest))
