"""What the walk of a database's path judged is what the open uses, to its end: a member of a group
directory above the owner's who swaps the owner's directory with a link of its own to the owner's
home, again and again, never turns the owner's opens (the database's, each companion's, SQLite's
own removals) against the owner's private database, nor the removal of what a refused first open
made; a symbolic link of another user's leads only to that user's own database, so root's open
through a user's link reaches no file of root's; and a hot journal that names another file as its
super-journal reaches no file by that name. Each party runs as a user of its own, so
these run as root only."""
import ctypes
import json
import os
import sqlite3

import pytest

from file_layer_support import finish, leaks
from test_other_users import (OTHER, PLANT, VICTIM, groups_of, open_and_write, refused_over_a_companion, run_as, state,
                              status, stored_skus)
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)
from test_paths_judged_whole import directory_of, others_link_refusal
from test_renamers_judged import NOGROUP, directory_of_group, refusal, roots_open

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

RENAME_EXCHANGE, AT_FDCWD = 2, -100

# The rows of the owner's private database: the first few in the database file, the rest committed
# in its log alone.
PRIVATE_IN_THE_FILE = [f"PRIVATE-{n}" for n in range(5)]
PRIVATE_IN_THE_LOG = [f"PRIVATE-{n}" for n in range(5, 45)]
PRIVATE = sorted(PRIVATE_IN_THE_FILE + PRIVATE_IN_THE_LOG)

# The owner's program killed before any checkpoint: writes `rows` into the database at `path`
# through Python's sqlite3, each committed in the log, and dies there.
KILLED_WAL_WRITER = """
import os, sqlite3
db = sqlite3.connect({path!r}, isolation_level=None)
assert db.execute("PRAGMA journal_mode").fetchone() == ("wal",)
db.execute("PRAGMA wal_autocheckpoint = 0")
for sku in {rows!r}:
    db.execute("INSERT INTO inventory_items (sku, name) VALUES (?, 'Widget')", (sku,))
print("ready", flush=True)
os._exit(0)
"""

# The member: makes its link `top`/link to `target`, then swaps `top`/sub and `top`/link by one
# rename each, as fast as it can, until its stdin ends; reports how many swaps it made. Where
# `keep` names a file, it keeps an empty one of its own, everybody's to write, under that name in
# sub, making it again whenever it is gone.
RACER = """
import ctypes, os, sys, threading
libc = ctypes.CDLL(None, use_errno=True)
sub, link = os.path.join({top!r}, "sub"), os.path.join({top!r}, "link")
held = os.open(sub, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
os.symlink({target!r}, link)
sub, link = os.fsencode(sub), os.fsencode(link)
stop = threading.Event()

def await_the_end():
    sys.stdin.read()
    stop.set()

def keep(name):
    try:
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666, dir_fd=held)
    except FileExistsError:
        return
    os.fchmod(fd, 0o666)
    os.close(fd)

threading.Thread(target=await_the_end, daemon=True).start()
print("ready", flush=True)
swaps = 0
while not stop.is_set():
    if libc.renameat2({at}, sub, {at}, link, {exchange}) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")
    swaps += 1
    if {keep!r} and swaps % 256 == 0:
        keep({keep!r})
print(swaps, flush=True)
"""

# The owner's program: once a line comes, up to `count` times within `seconds`, opens `name`,
# writes a row "GROUP-n" where `write` says so, and lets the Commerce go; stops early once
# `watched` is gone. Where `clear` says so, an open that finds a whole database where none should
# be is followed by the removal of every file of the owner's in the database's directory (through
# a descriptor of it taken before the line came, so never elsewhere), so that the next open is a
# first open again. Reports how often each answer came: "written" (or "opened"), or the failure's
# text.
OWNER_LOOP = """
import json, os, sys, time, velmora_embedded as ve
directory = os.open(os.path.dirname({name!r}), os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)

def clear():
    for entry in os.listdir(directory):
        try:
            if os.stat(entry, dir_fd=directory, follow_symlinks=False).st_uid == os.geteuid():
                os.unlink(entry, dir_fd=directory)
        except FileNotFoundError:
            pass

print("ready", flush=True)
sys.stdin.readline()
deadline = time.monotonic() + {seconds}
answers = dict()
for n in range({count}):
    if time.monotonic() > deadline or not os.path.lexists({watched!r}):
        break
    try:
        commerce = ve.Commerce({name!r})
    except Exception as error:
        answer = str(error) if type(error) is RuntimeError else f"{{type(error).__name__}} at the open: {{error}}"
    else:
        answer = "opened"
        if {write!r}:
            try:
                commerce.inventory.create_item(f"GROUP-{{os.getpid()}}-{{n}}", "Widget", None, None, 4.0)
                answer = "written"
            except Exception as error:
                answer = f"{{type(error).__name__}} at the write: {{error}}"
        del commerce
        if {clear!r}:
            clear()
    answers[answer] = answers.get(answer, 0) + 1
print(json.dumps(answers), flush=True)
"""

# Bounds of the owner's loop: where the member's swaps reach anything, they do within a second or
# two; the loop stops well before a minute.
OPENS_AT_MOST = 4000
SECONDS_AT_MOST = 5


def exchange(a, b):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")


def read_back(path):
    """What root reads in the database at `path` with plain SQLite, creating nothing: its integrity
    check's lines and its SKUs sorted, or why it cannot be read."""
    if not os.path.lexists(path):
        return "missing"
    try:
        db = sqlite3.connect(f"file:{path}?mode=rw", uri=True)
        try:
            integrity = [line for (line,) in db.execute("PRAGMA integrity_check")]
            return integrity, sorted(sku for (sku,) in db.execute("SELECT sku FROM inventory_items"))
        finally:
            db.close()
    except sqlite3.DatabaseError as error:
        return f"{type(error).__name__}: {error}"


@pytest.fixture
def above_a_group_database(tmp_path, party):
    """A group directory of root's, `g`, the owner's group directory `g`/sub in it (both of the
    member's group, which the owner's process holds too), and the owner's private home, holding
    its engine database with PRIVATE rows, most of them committed in its log alone: g and home."""
    g = directory_of_group(0, tmp_path / "g", 0o2770)
    directory_of_group(VICTIM, g / "sub", 0o2770)
    home = directory_of(VICTIM, tmp_path / "home", 0o700)
    private = str(home / "shop.db")
    assert open_and_write(party, private, PRIVATE_IN_THE_FILE) == "written"
    run_as(party, KILLED_WAL_WRITER.format(path=private, rows=PRIVATE_IN_THE_LOG), VICTIM)
    with open(private + "-wal", "rb") as f:
        log = f.read()
    with open(private, "rb") as f:
        database = f.read()
    assert ([sku for sku in PRIVATE_IN_THE_LOG if sku.encode() not in log],
            [sku for sku in PRIVATE_IN_THE_LOG if sku.encode() in database]) == ([], [])
    return g, home


def race(party, g, home, name, write, kept=None):
    """Starts the owner's loop over `name` and the member swapping g/sub with its link to `home`
    (keeping the file `kept` of its own in sub, where one is named), lets the loop run until it
    ends, then stops the member and puts g/sub back under its name: how often each of the owner's
    answers came, and how many swaps the member made."""
    owner, owner_lines = party(OWNER_LOOP.format(seconds=SECONDS_AT_MOST, count=OPENS_AT_MOST, name=name, write=write,
                                                 watched=str(home / "shop.db"), clear=kept is not None),
                               VICTIM, [NOGROUP])
    racer, racer_lines = party(RACER.format(top=str(g), target=str(home), at=AT_FDCWD, exchange=RENAME_EXCHANGE,
                                            keep=kept), OTHER)
    owner.stdin.write("go\n")
    owner.stdin.flush()
    (report,) = owner_lines.until(None)
    assert finish(owner) == 0
    assert finish(racer) == 0
    (swaps,) = racer_lines.until(None)
    if os.path.islink(g / "sub"):
        exchange(g / "sub", g / "link")
    assert int(swaps) > 0
    return json.loads(report)


def test_a_members_swaps_above_a_group_database_never_turn_the_owners_opens_against_its_private_database(
        tmp_path, party, above_a_group_database):
    # The member may rename every entry of the group directory above the owner's: it swaps the
    # owner's directory with a link of its own to the owner's home, again and again, while the
    # owner opens and writes the group database. Whatever the owner's opens meet, its private
    # database keeps every row, its log's too, and gets none of the group's; no row of it reaches
    # the group database or any file the member may read; every open refused is refused over the
    # member's link.
    g, home = above_a_group_database
    name = str(g / "sub" / "shop.db")
    assert open_and_write(party, name, ["GROUP-SETUP"], VICTIM, [NOGROUP]) == "written"
    os.chmod(name, 0o660)
    answers = race(party, g, home, name, write=True)
    leaked = leaks(g, "PRIVATE", OTHER, groups_of(OTHER))
    group = read_back(name)
    crossed = group if isinstance(group, str) else [sku for sku in group[1] if sku.startswith("PRIVATE")]
    link = others_link_refusal(name, os.path.join(os.path.realpath(g), "sub"))
    unexpected = {answer: times for answer, times in answers.items() if answer not in ("written", link)}
    assert (read_back(str(home / "shop.db")), crossed, leaked, unexpected) == ((["ok"], PRIVATE), [], [], {}), answers


def test_a_refused_first_open_of_the_group_database_never_removes_the_owners_private_database(
        tmp_path, party, above_a_group_database):
    # The member's own empty log at the group database's name refuses every first open after the
    # engine made the database, and the engine removes what it made again, while the member swaps
    # the owner's directory with its link to the owner's home. Each removal takes the database it
    # made, never the private one: the private database keeps every row, nothing the opens made
    # stays beside the member's log, and every open is refused, over the member's log or over its
    # link.
    g, home = above_a_group_database
    name = str(g / "sub" / "shop.db")
    run_as(party, PLANT.format(paths=[name + "-wal"]), OTHER)
    planted = status(name + "-wal")
    answers = race(party, g, home, name, write=False, kept="shop.db-wal")
    link = others_link_refusal(name, os.path.join(os.path.realpath(g), "sub"))
    unexpected = {answer: times for answer, times in answers.items()
                  if answer != link and not refused_over_a_companion(answer, name)}
    assert (read_back(str(home / "shop.db")), sorted(os.listdir(g / "sub")), status(name + "-wal"), unexpected) == \
        ((["ok"], PRIVATE), ["shop.db-wal"], planted, {}), answers


# ---- root's open through a user's link --------------------------------------------------------

def users_link_refusal(name, link, entry):
    return refusal(name, f"{link} is a symbolic link of user {VICTIM}, and leads to {entry}, which is not that "
                         f"user's: open the database by a path of its own")


@pytest.mark.parametrize("points", ["into-roots-own-directory", "to-the-users-project-on-another-disk"])
def test_roots_open_through_a_users_link_reaches_only_that_users_own_database(tmp_path, party, points):
    # The user chose where its link points, and may point it anywhere, root's own files included:
    # root's open through it is refused where it leads to an entry that is not that user's, and
    # nothing there changes. Where it leads to the user's own directory (a project on another
    # disk), the user and root both open and write through it as ever.
    u = directory_of(VICTIM, tmp_path / "u", 0o755)
    name = str(u / "proj" / "shop.db")
    if points == "into-roots-own-directory":
        target = directory_of(0, tmp_path / "root-only", 0o700)
        assert roots_open(str(target / "shop.db"), "ROOTS-OWN") == "written"
    else:
        mnt = directory_of(0, tmp_path / "mnt", 0o755)
        target = directory_of(VICTIM, directory_of(0, mnt / "disk", 0o755) / "proj", 0o700)
    os.symlink(target, u / "proj")
    os.lchown(u / "proj", VICTIM, -1)
    if points == "into-roots-own-directory":
        before = state(target)
        expected = users_link_refusal(name, os.path.realpath(u) + "/proj", os.path.realpath(target))
        answer = roots_open(name, "THROUGH-THE-LINK")
        assert (answer, state(target), stored_skus(str(target / "shop.db"))) == (expected, before, {"ROOTS-OWN"})
    else:
        assert open_and_write(party, name, ["USERS-ROW"]) == "written"
        assert roots_open(name, "ROOTS-ROW") == "written"
        assert stored_skus(str(target / "shop.db")) == {"USERS-ROW", "ROOTS-ROW"}


# ---- files a journal names ------------------------------------------------------------------

# The user's own program left a hot journal beside its database whose last record names another
# file as the super-journal of a transaction across several database files (as SQLite writes it:
# the name, its length, the sum of its bytes and the journal's magic number).
SUPER_JOURNAL_WRITER = """
import os, struct
magic = bytes.fromhex("d9d505f920a163d7")
with open({path!r}, "rb") as f:
    page = struct.unpack(">H", f.read(18)[16:18])[0]
pages = os.path.getsize({path!r}) // page
header = (magic + struct.pack(">IIIII", 0, 0x5EED, pages, 512, page)).ljust(512, b"\\0")
name = os.fsencode({named!r})
record = struct.pack(">I", 0x40000000 // page + 1) + name + struct.pack(">II", len(name), sum(name)) + magic
fd = os.open({path!r} + "-journal", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, header + record)
os.close(fd)
print("ready", flush=True)
"""


def test_a_hot_journal_naming_a_super_journal_reaches_no_file_by_that_name(tmp_path, party):
    # SQLite looks at, opens and removes the super-journal a hot journal names, and the journals
    # that one names, by whatever path the journal holds: root's open of the user's database would
    # remove root's own file. The engine never writes such a transaction: refused at the journal,
    # which is left as it is, and the file it names is never reached.
    u = directory_of(VICTIM, tmp_path / "u", 0o755)
    name = str(u / "shop.db")
    assert open_and_write(party, name, ["USERS-ROW"]) == "written"
    private = directory_of(0, tmp_path / "root-only", 0o700)
    (private / "keys").write_bytes(b"root's own file\n")
    os.chmod(private / "keys", 0o600)
    run_as(party, SUPER_JOURNAL_WRITER.format(path=name, named=str(private / "keys")), VICTIM)
    before = status(name + "-journal")
    expected = refusal(name, f"{name}-journal is the journal of a transaction across several database files, "
                             f"which the engine never plays back: open the database once with the program that "
                             f"wrote it, which finishes that transaction (it is left as it was)")
    assert (roots_open(name, "ROOTS-ROW"), status(name + "-journal"), os.listdir(private)) == \
        (expected, before, ["keys"])
