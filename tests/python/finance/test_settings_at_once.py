"""A settings change that edits one field beside another writer of the same settings row, released
at one instant round after round: each keeps the other's edit, as one after the other would."""
import sqlite3

import pytest

import velmora_embedded as ve

from released_together import threads_together

ROUNDS = 40


def at_once(*jobs):
    threads_together([lambda together, job=job: job() for job in jobs])


@pytest.fixture
def path(tmp_path):
    p = str(tmp_path / "settings.db")
    ve.Commerce(p)
    return p


def test_a_new_base_currency_beside_a_new_enabled_list_keeps_both(path):
    """Two Commerce objects over one file: one sets the base currency, the other the enabled list."""
    first, second = ve.Commerce(path), ve.Commerce(path)
    bases = ["EUR", "GBP", "JPY", "CAD"]
    lists = [["USD", "EUR"], ["USD", "GBP"], ["USD", "JPY", "EUR"]]
    for r in range(ROUNDS):
        base, enabled = bases[r % len(bases)], lists[r % len(lists)]
        at_once(lambda: first.currency.set_base_currency(base), lambda: second.currency.enable_currencies(enabled))
        settings = first.currency.get_settings()
        assert (settings.base_currency, list(settings.enabled_currencies)) == (base, enabled), r


def test_switching_tax_on_or_off_beside_another_writer_keeps_its_change(path):
    """The engine switches tax on and off while a plain connection changes the decimal places."""
    commerce = ve.Commerce(path)
    commerce.tax.set_enabled(False)
    db = sqlite3.connect(path, isolation_level=None, timeout=30, check_same_thread=False)
    try:
        for r in range(ROUNDS):
            places = 2 + r % 3
            at_once(lambda: commerce.tax.set_enabled(r % 2 == 0),
                    lambda: db.execute("UPDATE tax_settings SET decimal_places = ? WHERE id = 'default'", (places,)))
            assert db.execute("SELECT enabled, decimal_places FROM tax_settings").fetchone() == (int(r % 2 == 0),
                                                                                                places), r
    finally:
        db.close()
