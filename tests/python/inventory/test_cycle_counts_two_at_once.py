"""Cycle counts recorded while another worker completes or cancels them, from processes and from
threads over two `Commerce` objects on one file, every worker starting each count at one instant:
no recording is acknowledged on a count that is
no longer in progress, so a completed count keeps the lines its completion applied and the stock
moves by exactly that, and a cancelled count keeps the lines it was cancelled with."""
import sqlite3

import velmora_embedded as v

from released_together import processes_together, threads_together

COUNTS = 10
RECORDERS = 3
STOCK = "1000"
REFUSED = ("Failed to record cycle counts: Validation error: counts can only be recorded on an in_progress "
           "cycle count (status: {})")
# Recordings each recorder tries on each count, while the finisher records and ends it.
TRIES = 8


def sku(i):
    return f"S{i}"


def record_while_finished(commerce, together, ids, worker):
    """Tries TRIES recordings of each count, until one is refused; the decimal digit tells the
    recorder."""
    counts = commerce.cycle_counts
    acks, refusals = [], []
    for i, cid in enumerate(ids):
        if i:
            together()
        for n in range(TRIES):
            value = f"{n}.{worker}"
            try:
                c = counts.record_counts(cid, [v.RecordCycleCountLineInput(sku(i), value)])
            except RuntimeError as e:
                refusals.append([cid, str(e)])
                break
            acks.append([cid, value, c.status, c.lines[0].counted_quantity])
    return {"acks": acks, "refusals": refusals}


def finish(commerce, together, ids):
    """Records each count a few times itself, then completes the even ones and cancels the odd."""
    counts = commerce.cycle_counts
    finished = {}
    for i, cid in enumerate(ids):
        if i:
            together()
        for n in range(3):
            counts.record_counts(cid, [v.RecordCycleCountLineInput(sku(i), f"50{n}.9")])
        c = counts.complete(cid) if i % 2 == 0 else counts.cancel(cid)
        finished[cid] = [c.status, c.lines[0].counted_quantity, c.lines[0].variance]
    return {"finished": finished}


def prepare(path):
    """COUNTS started counts of one line each (expected STOCK of its own SKU, which the location
    holds), in the order the workers take them."""
    commerce = v.Commerce(path)
    wh = commerce.warehouse.create_warehouse("W1", "Main")
    loc = int(commerce.warehouse.create_location(wh.id, "A-1").id)
    with sqlite3.connect(path) as db:
        db.executemany("INSERT INTO location_inventory (location_id, sku, quantity_on_hand) VALUES (?, ?, ?)",
                       [(loc, sku(i), STOCK) for i in range(COUNTS)])
    ids = []
    for i in range(COUNTS):
        c = commerce.cycle_counts.create(int(wh.id), [v.CycleCountLineInput(sku(i), STOCK)], location_id=loc)
        ids.append(commerce.cycle_counts.start(c.id).id)
    return ids, loc


def check(path, ids, loc, reports):
    finished = {}
    for r in reports:
        finished.update(r.get("finished", {}))
    assert sorted(finished) == sorted(ids)
    recorders = [r for r in reports if "acks" in r]
    for r in recorders:
        # Every acknowledgement is of a count in progress, carrying the value it recorded.
        assert [a for a in r["acks"] if a[2] != "in_progress" or a[3] != a[1]] == []
        # A refusal is the one of the count's final status, and ends the recorder's tries of it.
        assert [[cid, REFUSED.format(finished[cid][0])] for cid, _ in r["refusals"]] == r["refusals"]
        assert len({cid for cid, _ in r["refusals"]}) == len(r["refusals"])
    with sqlite3.connect(path) as db:
        for i, cid in enumerate(ids):
            status, counted, variance = finished[cid]
            assert status == ("completed" if i % 2 == 0 else "cancelled")
            line = db.execute("SELECT counted_quantity, variance FROM cycle_count_lines WHERE cycle_count_id = ?",
                              (cid,)).fetchone()
            assert list(line) == [counted, variance], f"count {i} was {status} with {counted}"
            stock = db.execute("SELECT quantity_on_hand FROM location_inventory WHERE location_id = ? AND sku = ?",
                               (loc, sku(i))).fetchone()[0]
            moved = db.execute("SELECT quantity FROM inventory_movements WHERE reference_id = ?", (cid,)).fetchall()
            if status == "completed":
                # Counted minus the STOCK expected, applied once to the STOCK held.
                assert (stock, moved) == (counted, [(variance,)])
            else:
                assert (stock, moved) == (STOCK, [])


def test_recordings_beside_completions_and_cancels_from_processes(tmp_path):
    path = str(tmp_path / "counts.db")
    ids, loc = prepare(path)
    calls = [("finish", [ids])] + [("record_while_finished", [ids, w]) for w in range(1, RECORDERS + 1)]
    check(path, ids, loc, processes_together(__file__, path, calls, steps=COUNTS - 1))


def test_recordings_beside_completions_and_cancels_from_threads_of_two_commerces(tmp_path):
    path = str(tmp_path / "counts.db")
    ids, loc = prepare(path)
    first, second = v.Commerce(path), v.Commerce(path)
    # The finisher and one recorder share the first object (its calls take turns); the others
    # meet them only through the file.
    works = [lambda together: finish(first, together, ids)]
    works += [lambda together, w=w: record_while_finished(first if w == 1 else second, together, ids, w)
              for w in range(1, RECORDERS + 1)]
    check(path, ids, loc, threads_together(works))

