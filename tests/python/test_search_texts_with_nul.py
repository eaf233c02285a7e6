"""Search filters given a text that holds a NUL. SQLite reads a LIKE pattern only up to its first
NUL, so such a text would match on what comes before the NUL alone: every method whose argument
becomes such a pattern refuses it instead with a ValueError naming the argument, before it reads
anything, and the same text without the NUL still finds exactly the rows that hold it."""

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
    argument: str
    table: str  # where the search reads its rows
    plant: Callable  # (commerce, db, word): one row holding the word
    found: Callable  # (commerce, text): the searched texts of each row returned
    holds: Callable = contains


def plant_contract(commerce, db, word):
    c = commerce.revenue_recognition.create_contract(
        CUSTOMER, "100", "2025-01-01", [ve.PerformanceObligationInput("Support", "100", "milestone")])
    db.execute("UPDATE revenue_contracts SET contract_number = ? WHERE id = ?", (word, c.id))


SEARCHES = {
    "companies": Search(
        "search", "companies",
        lambda c, db, w: c.companies.create(w),
        lambda c, t: [[x.name, x.reference, x.email] for x in c.companies.list(search=t)]),
    "segments": Search(
        "name", "segments",
        lambda c, db, w: c.segments.create(w),
        lambda c, t: [[x.name] for x in c.segments.list(name=t)]),
    "search_configs": Search(
        "name", "search_configs",
        lambda c, db, w: c.search_config.create(w),
        lambda c, t: [[x.name] for x in c.search_config.list(name=t)]),
    "shipping_zones": Search(
        "country", "shipping_zones",
        lambda c, db, w: c.shipping_zones.create("zone " + w, countries=[w]),
        lambda c, t: [x.countries for x in c.shipping_zones.list(country=t)],
        whole_element),
    "custom_object_types": Search(
        "search", "custom_object_types",
        lambda c, db, w: c.custom_objects.create_type("t" + str(WORDS.index(w)), w),
        lambda c, t: [[x.handle, x.display_name] for x in c.custom_objects.list_types(search=t)]),
    "revenue_contracts": Search(
        "search", "revenue_contracts",
        plant_contract,
        lambda c, t: [[x.contract_number] for x in c.revenue_recognition.list_contracts(search=t)]),
    "fixed_assets": Search(
        "search", "fixed_assets",
        lambda c, db, w: c.fixed_assets.create(w, "equipment", "2025-01-10", "100", "0", 3, "straight_line"),
        lambda c, t: [[x.name, x.asset_number] for x in c.fixed_assets.list(search=t)]),
}


def with_rows(tmp_path, search):
    """A database holding one row of the search's domain for each word."""
    commerce = ve.Commerce(str(tmp_path / "search.db"))
    db = sqlite3.connect(tmp_path / "search.db", isolation_level=None)
    for word in WORDS:
        search.plant(commerce, db, word)
    db.close()
    return commerce


def empty(tmp_path, search):
    return ve.Commerce(str(tmp_path / "search.db"))


def unreadable(tmp_path, search):
    """The rows planted, then the search's table dropped: any read of it fails."""
    commerce = with_rows(tmp_path, search)
    db = sqlite3.connect(tmp_path / "search.db", isolation_level=None)
    db.execute(f"DROP TABLE {search.table}")
    db.close()
    return commerce


@pytest.mark.parametrize("name", SEARCHES)
def test_a_search_that_reads_fails_on_the_unreadable_database(tmp_path, name):
    search = SEARCHES[name]
    with pytest.raises(RuntimeError, match=f"no such table: {search.table}$"):
        search.found(unreadable(tmp_path, search), "a")


@pytest.fixture
def planted(request, tmp_path):
    search = SEARCHES[request.param]
    return with_rows(tmp_path, search), search


@pytest.mark.parametrize("database", [with_rows, empty, unreadable])
@pytest.mark.parametrize("text", NUL_TEXTS, ids=repr)
@pytest.mark.parametrize("name", SEARCHES)
def test_a_search_text_holding_a_nul_is_refused_before_anything_is_read(tmp_path, name, text, database):
    search = SEARCHES[name]
    commerce = database(tmp_path, search)
    with pytest.raises(ValueError) as refused:
        rows = search.found(commerce, text)
        # Reached only when the search answers: then no row may lack the text, and the refusal is
        # still owed.
        assert [row for row in rows if not search.holds(row, text)] == []
    assert type(refused.value) is ValueError
    assert str(refused.value) == f"{search.argument} cannot contain a NUL character"


@pytest.mark.parametrize("text", NUL_TEXTS, ids=repr)
@pytest.mark.parametrize("planted", SEARCHES, indirect=True)
def test_the_same_text_without_its_nul_finds_exactly_the_rows_holding_it(planted, text):
    commerce, search = planted
    rest = text.replace("\x00", "")
    rows = search.found(commerce, rest)
    assert all(search.holds(row, rest) for row in rows)
    everything = search.found(commerce, None)
    assert len(rows) == sum(1 for row in everything if search.holds(row, rest))
