"""A database's path judged by everybody who may rename each entry on it, with another user beside
the opener: the opener's own directory inside another user's directory, or inside one a group the
opener is not in may write, is refused at its first open, and a directory put in its place later
gets no row; in a shared sticky directory, an entry of another user's (a directory made ahead, a
file at a new database's name, a directory or link the path steps back out of with "..") is never
used, and what is there stays as it was; a file of zeros (an image, a preallocated file) under a
companion's name is refused and left as it was, while a journal a kill left, its magic number
written or not yet, is treated as SQLite treats it; and the common setups (a directory of root's,
a group directory of the opener's group with another member's entries, a link of root's) open as
ever. A refused open makes nothing and says what helps: root's new database in another user's
directory (beside nothing, or in a directory of root's there) is refused before the file is made,
so that user may make it and root open it after, and a user's there is told the same; a member of
a team whose database is still private to its owner is told how the owner shares it. Each party
runs as a user of its own, so these run as root only."""
import json
import os
import pathlib
import pwd
import sqlite3
import stat
import struct

import pytest

import velmora_embedded as ve

from file_layer_support import finish, kernel_protection_lifted, kernel_setting, leaks, sh
from test_names_never_free import HOT_JOURNAL_HEADER
from test_opening_leftovers import PREFIX
from test_other_users import (KEPT, OPENS, OTHER, PLANT, SECRET, VICTIM, Renamer,
                              a_member_of_the_openers_group_directory, a_user_beside_root, database_moved_into,
                              groups_of, name_as, open_and_write, others_directory_refusal, renamed_companion_refusal,
                              renamed_to_a_companions_name, run_as, run_as_printed_by, state, status, sticky_directory,
                              stored_skus,
                              unlisted_group)
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)
from test_paths_judged_whole import SWAP_DIRECTORY, directory_of, others_link_refusal

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

# The other user's primary group: the opener is a member of it only where a test gives it so.
NOGROUP = pwd.getpwuid(OTHER).pw_gid


def refusal(name, reason):
    return f"{PREFIX}unable to open database file {name}: {reason}"


def outside_group_refusal(name, directory):
    return refusal(name, f"the members of group {NOGROUP} may rename or remove the files in "
                         f"{os.path.realpath(directory)}, and this user is not one of them: give it the sticky "
                         f"bit or narrower write access")


def others_step_refusal(name, directory, entry="own"):
    shown = os.path.realpath(directory)
    return refusal(name, f"{shown} belongs to another user, who may put something of their own in place of "
                         f"{shown}/{entry}: let that user make it, give {shown} to this user or root, or keep the "
                         f"database elsewhere")


def free_name_refusal(name, directory):
    shown = os.path.realpath(directory)
    return refusal(name, f"{shown} belongs to another user, who may put something of their own in place of a "
                         f"database made there: let that user make {shown}/{os.path.basename(name)} first, give "
                         f"{shown} to this user or root, or keep the database elsewhere")


def planted_entry_refusal(name, directory, entry):
    shown = os.path.realpath(directory)
    return refusal(name, f"{shown}/{entry} belongs to another user, and anybody who may write {shown} could have "
                         f"put it there: keep the database where only root or this user may make names")


def opens_and_writes_twice(party, name, extra_groups=()):
    assert open_and_write(party, name, ["FIRST"], VICTIM, extra_groups) == "written"
    assert open_and_write(party, name, ["SECOND"], VICTIM, extra_groups) == "written"
    assert stored_skus(name) == {"FIRST", "SECOND"}


def directory_of_group(owner, path, mode, group=NOGROUP):
    """The directory `path`, made for `owner` and `group` (the other user's) with `mode`."""
    directory = directory_of(owner, path, mode)
    os.chown(directory, owner, group)
    os.chmod(directory, mode)  # after the chown, which may clear the set-group bit
    return directory


# ---- the directory above the opener's --------------------------------------------------------

# Where the opener's own directory, the one its database is to lie in, lies: that directory's
# owner and mode (its group the other user's), whether the opener's process is in its group, and
# the refusal of the opener's first open (None: it opens).
ABOVE = {
    "another-users-0755": (OTHER, 0o755, False, others_step_refusal),
    "a-0775-of-a-group-the-opener-is-not-in": (0, 0o775, False, outside_group_refusal),
    "another-users-sticky-1775-of-a-group-the-opener-is-not-in": (OTHER, 0o1775, False, others_directory_refusal),
    "roots-0755": (0, 0o755, False, None),
    "roots-sticky-1775-of-a-group-the-opener-is-not-in": (0, 0o1775, False, None),
    "roots-2775-of-the-openers-group": (0, 0o2775, True, None),
    "another-members-2775-of-the-openers-group": (OTHER, 0o2775, True, None),
}


@pytest.mark.parametrize("above", list(ABOVE))
def test_the_openers_directory_is_judged_by_whoever_may_rename_it_in_the_directory_above(tmp_path, party, above):
    # The opener's own 0755 directory, where it means to keep its database, lies in a directory
    # whose owner, or whose group's members, may rename the opener's directory away and put one
    # of their own under its name: only root, the opener and the members of a group the opener's
    # process is in are trusted so. Elsewhere the first open is refused, naming whom to blame,
    # before anything is made; where they are trusted it opens and writes as ever.
    owner, mode, member, refused = ABOVE[above]
    parent = directory_of_group(owner, tmp_path / "above", mode)
    own = directory_of(VICTIM, parent / "own", 0o755)
    name = str(own / "shop.db")
    extra_groups = [NOGROUP] if member else []
    if refused is None:
        opens_and_writes_twice(party, name, extra_groups)
    else:
        assert (open_and_write(party, name, [SECRET], VICTIM, extra_groups), os.listdir(own)) == \
            (refused(name, parent), [])


@pytest.mark.parametrize("above", ["a-0775-of-a-group-the-opener-is-not-in"])
def test_a_directory_put_in_place_of_the_openers_in_one_another_may_rename_entries_of_gets_no_row(
        tmp_path, party, above):
    # The opener's database arrived in its own directory by a copy, never by an open there. A
    # member of the directory's group moves the opener's directory aside and puts its own there,
    # holding its own database and companions everybody may write: the opener's next open writes
    # nothing into them. (In another user's own directory only the first open can tell: once that
    # user has put their own directory there, the path is theirs from end to end, as that of a
    # database they share on purpose; the first open's refusal keeps the opener from keeping its
    # database there at all.)
    owner, mode, _, refused = ABOVE[above]
    parent = directory_of_group(owner, tmp_path / "above", mode)
    own = directory_of(VICTIM, parent / "own", 0o755)
    name = database_moved_into(party, own, VICTIM, made_in=tmp_path)
    assert open_and_write(party, name, [SECRET]) == refused(name, parent)
    theirs = directory_of(OTHER, parent / "theirs", 0o755)
    their_database = database_moved_into(party, theirs, OTHER, 0o666, made_in=tmp_path)
    run_as(party, PLANT.format(paths=[their_database + suffix for suffix in KEPT]), OTHER)
    run_as(party, SWAP_DIRECTORY.format(own=str(own), theirs=str(theirs)), OTHER)
    before = state(own)  # the other user's files now
    answer = open_and_write(party, name, [SECRET])
    assert answer.startswith(refusal(name, "")), answer
    assert (state(own), leaks(parent, SECRET, OTHER, groups_of(OTHER))) == (before, [])


# ---- entries of another user's in a shared sticky directory --------------------------------

def a_sticky_directory_of_a_group_the_opener_is_not_in(tmp_path):
    return directory_of_group(0, tmp_path / "team", 0o1775)


@pytest.mark.parametrize("holding", ["nothing", "its-database-everybody-may-write-with-companions"])
@pytest.mark.parametrize("shared", [lambda tmp_path: sticky_directory(tmp_path, "tmp"),
                                    a_sticky_directory_of_a_group_the_opener_is_not_in],
                         ids=["everybodys", "of-a-group-the-opener-is-not-in"])
def test_a_directory_another_user_made_ahead_in_a_sticky_directory_is_refused(tmp_path, party, shared, holding):
    # A script's os.makedirs("/tmp/report", exist_ok=True) takes the directory another user made
    # there first, empty or with a database and companions of theirs everybody may write: that
    # user may rename or replace anything in it. Refused, naming the directory, and nothing there
    # changes. A sticky directory of root's that a group the opener is not in may write is judged
    # as one everybody may write.
    shared = shared(tmp_path)
    report = directory_of(OTHER, shared / "report", 0o755)
    if holding != "nothing":
        theirs = database_moved_into(party, report, OTHER, 0o666, made_in=tmp_path)
        run_as(party, PLANT.format(paths=[theirs + suffix for suffix in KEPT]), OTHER)
    name = str(report / "shop.db")
    before = state(report)
    answer = open_and_write(party, name, [SECRET])
    assert (answer, state(report)) == (planted_entry_refusal(name, shared, "report"), before)
    assert leaks(shared, SECRET, OTHER, groups_of(OTHER)) == []


@pytest.fixture(params=["as-it-is", pytest.param("lifted", marks=pytest.mark.lifts_kernel_setting)])
def regular_files_protection(request):
    """The kernel's fs.protected_regular as the machine has it (held so for the test), or at 0 for
    the test: the engine's judgement must not lean on the kernel refusing another user's file at a
    name an open makes."""
    if request.param == "as-it-is":
        with kernel_setting("protected_regular"):
            yield
        return
    with kernel_protection_lifted("protected_regular", request.node) as lifted:
        if not lifted:
            pytest.skip("fs.protected_regular cannot be set to 0 here")
        yield


# Makes a database of another program's at `path` with Python's sqlite3, everybody's to write.
ANOTHER_PROGRAMS_DATABASE = """
import os, sqlite3
db = sqlite3.connect({path!r})
db.execute("CREATE TABLE notes (body TEXT)")
db.execute("INSERT INTO notes VALUES ('theirs')")
db.commit()
db.close()
os.chmod({path!r}, 0o666)
print("ready", flush=True)
"""


@pytest.mark.parametrize("planted", ["empty", "another-programs-database", "an-engine-database"])
def test_another_users_file_at_a_new_databases_name_in_a_sticky_directory_is_refused_and_left_as_it_was(
        tmp_path, party, regular_files_protection, planted):
    # Another user puts a file of theirs, everybody's to write, at the name of a database the
    # opener is about to make in the system's temporary directory: the opener's rows would be
    # theirs to read. Refused, naming the file; it keeps its owner, mode and bytes, and nothing is
    # made beside it.
    shared = sticky_directory(tmp_path, "tmp")
    name = str(shared / "shop.db")
    if planted == "empty":
        run_as(party, PLANT.format(paths=[name]), OTHER)
    elif planted == "another-programs-database":
        run_as(party, ANOTHER_PROGRAMS_DATABASE.format(path=name), OTHER)
    else:
        database_moved_into(party, shared, OTHER, 0o666, made_in=tmp_path)
    before = state(shared)
    answer = open_and_write(party, name, [SECRET])
    assert (answer, state(shared)) == (planted_entry_refusal(name, shared, "shop.db"), before)
    assert os.lstat(name).st_uid == OTHER


@pytest.mark.parametrize("adir", ["another-users-directory", "another-users-link-to-a-directory-of-its-own",
                                  "the-openers-own-directory"])
def test_a_path_stepping_back_out_of_an_entry_of_a_sticky_directory_is_judged_by_that_entrys_owner(
        tmp_path, party, adir):
    # The opener names its database through an entry of the shared directory and steps back out
    # of it with "..". The entry's owner may turn it, at any moment, into a link to a directory
    # of its own, whose ".." is that user's: an entry of another user's there is refused (as a
    # directory, or as the link itself), and the opener's own is followed.
    shared = sticky_directory(tmp_path, "tmp")
    victims = directory_of(VICTIM, shared / "victimdir", 0o700)
    database_moved_into(party, victims, VICTIM, made_in=tmp_path)
    if adir == "another-users-directory":
        directory_of(OTHER, shared / "adir", 0o755)
    elif adir == "the-openers-own-directory":
        directory_of(VICTIM, shared / "adir", 0o700)
    else:
        # Where the link leads, ".." is the other user's, with its own "victimdir" there.
        home = directory_of(OTHER, tmp_path / "theirs", 0o755)
        directory_of(OTHER, home / "inner", 0o755)
        theirs = database_moved_into(party, directory_of(OTHER, home / "victimdir", 0o755), OTHER, 0o666,
                                     made_in=tmp_path)
        run_as(party, PLANT.format(paths=[theirs + suffix for suffix in KEPT]), OTHER)
        name_as(party, OTHER, "symlink", home / "inner", shared / "adir")
    name = f"{shared}/adir/../victimdir/shop.db"
    before = state(victims)
    answer = open_and_write(party, name, [SECRET])
    if adir == "the-openers-own-directory":
        assert answer == "written"
        assert stored_skus(str(victims / "shop.db")) == {"EARLIER-0", SECRET}
        return
    refusals = {planted_entry_refusal(name, shared, "adir")}
    if adir != "another-users-directory":
        refusals.add(others_link_refusal(name, os.path.join(os.path.realpath(shared), "adir")))
    assert answer in refusals
    assert state(victims) == before
    assert leaks(tmp_path, SECRET, OTHER, groups_of(OTHER)) == []


# ---- files of zeros under a companion's name -----------------------------------------------

def the_openers_own_directory(tmp_path):
    # The opener itself moved a file of its own there under a companion's name.
    return Renamer(directory_of(VICTIM, tmp_path / "own", 0o700), 0o600, pwd.getpwuid(VICTIM).pw_gid, VICTIM, [],
                   VICTIM)


KIB = 1024
# A disk image, a swap file or a preallocated file: zeros all through. A log index of zeros no
# larger than SQLite's first one may be SQLite's own, so the smallest is tried for the others.
ZEROS = [(suffix, size) for suffix in ("-journal", "-shm", "-wal") for size in (1024 * KIB, 64 * KIB)] + \
        [("-journal", 32 * KIB), ("-wal", 32 * KIB)]


@pytest.mark.parametrize("suffix, size", ZEROS, ids=[f"{suffix[1:]}-{size // KIB}k" for suffix, size in ZEROS])
@pytest.mark.parametrize("place", [the_openers_own_directory, a_member_of_the_openers_group_directory,
                                   a_user_beside_root], ids=["own", "member", "root-beside-a-user"])
def test_a_file_of_zeros_under_a_companions_name_is_refused_and_left_as_it_was(tmp_path, party, place, suffix,
                                                                               size):
    # A private image of the opener's (root's, where root opens a user's database) that begins
    # with zeros comes to lie under a companion's name. Nothing proves it SQLite's: refused, it
    # keeps its mode, owner, group and bytes while the opener holds what it opened and after it
    # let go, whether the open wrote or not.
    where = place(tmp_path)
    path = renamed_to_a_companions_name(party, where, bytes(size), suffix)
    before = status(path + suffix)
    if where.opener == 0:
        try:
            held = ve.Commerce(path)
            held.inventory.create_item(SECRET, "Widget", None, None, 4.0)
            answer = "written"
        except RuntimeError as error:
            held, answer = None, str(error)
        while_held = status(path + suffix)
        del held
    else:
        opener, lines = party(OPENS.format(name=path, opens=1, secret=SECRET), VICTIM, where.opener_groups)
        (answer,) = lines.until("holding")
        answer = answer if answer == "written" else json.loads(answer[len("refused "):])
        while_held = status(path + suffix)
        assert finish(opener) == 0
    assert (answer, while_held, status(path + suffix)) == (renamed_companion_refusal(path, suffix), before, before)


# ---- journals a kill left ------------------------------------------------------------------

JOURNAL_MAGIC = HOT_JOURNAL_HEADER[:8]


def journal_begun(sector, page_size):
    """What a writer killed before its journal's magic number was on the disk leaves: zeros where
    the magic and the record count go, the header of a transaction that began on a one-page
    database (played back, it would cut the database to that page), and a record after it."""
    header = (bytes(8) + struct.pack(">IIIII", 0, 0x5EED, 1, sector, page_size)).ljust(sector, b"\0")
    return header + struct.pack(">I", 2) + b"\xa5" * page_size + struct.pack(">I", 0x5EED)


@pytest.mark.parametrize("sector", [512, 4096])
def test_a_journal_a_kill_left_before_its_magic_was_written_is_passed_over_as_sqlite_does(tmp_path, party, sector):
    # SQLite plays back no journal whose magic number is not yet written: the database is as the
    # last commit left it, and the open goes on.
    own = directory_of(VICTIM, tmp_path / "own", 0o700)
    path = database_moved_into(party, own, VICTIM)
    with sqlite3.connect(path) as db:
        (page_size,) = db.execute("PRAGMA page_size").fetchone()
    db.close()
    journal = own / "shop.db-journal"
    journal.write_bytes(journal_begun(sector, page_size))
    os.chown(journal, VICTIM, -1)
    os.chmod(journal, 0o600)
    assert open_and_write(party, path, ["AFTER"]) == "written"
    assert open_and_write(party, path, ["AGAIN"]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "AFTER", "AGAIN"}


# Takes the engine's database at `path` into a rollback journal, then in one transaction changes
# its rows and adds a table too large for the cache, so that SQLite writes pages into the database
# file before any commit; dies there, as a kill would end it.
KILLED_IN_A_TRANSACTION = """
import os, sqlite3
db = sqlite3.connect({path!r}, isolation_level=None)
assert db.execute("PRAGMA journal_mode = DELETE").fetchone() == ("delete",)
db.execute("PRAGMA cache_size = 1")
db.execute("BEGIN")
db.execute("UPDATE inventory_items SET sku = sku || '-UNCOMMITTED'")
db.execute("CREATE TABLE spill (x)")
db.execute("INSERT INTO spill SELECT zeroblob(1000) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
           "SELECT i + 1 FROM n WHERE i < 2000) SELECT i FROM n)")
print("ready", flush=True)
os._exit(0)
"""


def test_a_hot_journal_a_killed_writer_left_is_played_back(tmp_path, party):
    # The owner's own program took the database into a rollback journal and was killed inside a
    # transaction: its journal is SQLite's own, and the next open plays it back.
    own = directory_of(VICTIM, tmp_path / "own", 0o700)
    path = database_moved_into(party, own, VICTIM)
    run_as(party, KILLED_IN_A_TRANSACTION.format(path=path), VICTIM)
    with open(path + "-journal", "rb") as f:
        assert f.read(8) == JOURNAL_MAGIC  # a hot journal
    assert open_and_write(party, path, ["AFTER"]) == "written"
    assert stored_skus(path) == {"EARLIER-0", "AFTER"}
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT name FROM sqlite_master WHERE name = 'spill'").fetchall() == []
    db.close()


# ---- journals SQLite kept at a commit ---------------------------------------------------------

# Another program's connection to the database at `path` in persist mode: it writes `rows`, and at
# each commit SQLite zeroes the journal's header and keeps the file, where the database now stays
# in a rollback journal. Run as the database's owner, as that program would be.
PERSIST_WRITER = """
import sqlite3
db = sqlite3.connect({path!r}, isolation_level=None)
assert db.execute("PRAGMA journal_mode = PERSIST").fetchone() == ("persist",)
for sku in {rows!r}:
    db.execute("INSERT INTO inventory_items (sku, name) VALUES (?, 'Widget')", (sku,))
db.close()
print("ready", flush=True)
"""


def kept_at_commit(path):
    """Whether the journal beside the database at `path` is one SQLite kept at a commit: its
    header zeroed, a record after it."""
    with open(path + "-journal", "rb") as f:
        content = f.read()
    return content[:28] == bytes(28) and content[512:516] != bytes(4)


@pytest.mark.parametrize("opener", [VICTIM, 0], ids=["owner", "root"])
def test_a_database_another_program_kept_in_persist_mode_opens_with_every_row(tmp_path, party, opener):
    # A program of the owner's used the database in persist mode (Python's sqlite3, say): SQLite
    # kept its journal with the header zeroed, which is no hot journal, and reads the database as
    # before. The engine's open (the owner's, or root's) takes it as SQLite's own: every row the
    # program wrote is there, and the engine writes after them.
    own = directory_of(VICTIM, tmp_path / "own", 0o700)
    path = database_moved_into(party, own, VICTIM)
    run_as(party, PERSIST_WRITER.format(path=path, rows=["KEPT-1", "KEPT-2"]), VICTIM)
    assert kept_at_commit(path)
    assert open_and_write(party, path, ["AFTER"], opener) == "written"
    assert open_and_write(party, path, ["AGAIN"], opener) == "written"
    assert stored_skus(path) == {"EARLIER-0", "KEPT-1", "KEPT-2", "AFTER", "AGAIN"}


def test_a_journal_kept_at_a_commit_beside_another_programs_database_is_left_as_it_was(tmp_path, party):
    # The engine's open reads the file before anything of its own writes to it: another program's
    # database kept in persist mode is refused as no database of the engine's, its journal judged
    # SQLite's own and left with its bytes, mode and owner, though its mode is not the database's.
    own = directory_of(VICTIM, tmp_path / "own", 0o700)
    path = str(own / "notes.db")
    db = sqlite3.connect(path, isolation_level=None)
    assert db.execute("PRAGMA journal_mode = PERSIST").fetchone() == ("persist",)
    db.execute("CREATE TABLE notes (text)")
    db.execute("INSERT INTO notes VALUES ('a note of the owner''s')")
    db.close()
    for name in ("notes.db", "notes.db-journal"):
        os.chown(own / name, VICTIM, -1)
    os.chmod(path, 0o600)
    os.chmod(path + "-journal", 0o400)
    assert kept_at_commit(path)
    before = status(path + "-journal")
    assert open_and_write(party, path, ["AFTER"]) == f"{PREFIX}not a velmora database: {path}"
    assert status(path + "-journal") == before


# ---- common setups ---------------------------------------------------------------------------

def another_members_group_directory(tmp_path):
    """A group directory of another member's, of the opener's group, with that member's file and
    directory in it."""
    directory = directory_of_group(OTHER, tmp_path / "group", 0o2770)
    directory_of_group(OTHER, directory / "theirs", 0o2770)
    (directory / "notes").write_bytes(b"their notes\n")
    os.chown(directory / "notes", OTHER, NOGROUP)
    return directory


def beside_another_members_entries(tmp_path):
    return str(another_members_group_directory(tmp_path) / "shop.db"), [NOGROUP]


def in_another_members_directory_of_the_group(tmp_path):
    return str(another_members_group_directory(tmp_path) / "theirs" / "shop.db"), [NOGROUP]


def in_the_openers_directory_in_another_members_group_directory(tmp_path):
    own = directory_of(VICTIM, another_members_group_directory(tmp_path) / "own", 0o700)
    return str(own / "shop.db"), [NOGROUP]


def through_a_link_of_roots(directory):
    """The opener's database through a link of root's in `directory` (root's), as through
    /var/run: the link's name and the opener's directory it points at."""
    own = directory_of(VICTIM, directory.parent / f"{directory.name}-own", 0o700)
    os.symlink(own, directory / "run")
    return str(directory / "run" / "shop.db"), []


def through_roots_link_in_roots_directory(tmp_path):
    return through_a_link_of_roots(directory_of(0, tmp_path / "roots", 0o755))


def through_roots_link_in_a_sticky_directory(tmp_path):
    return through_a_link_of_roots(sticky_directory(tmp_path, "tmp"))


@pytest.mark.parametrize("setup", [beside_another_members_entries, in_another_members_directory_of_the_group,
                                   in_the_openers_directory_in_another_members_group_directory,
                                   through_roots_link_in_roots_directory, through_roots_link_in_a_sticky_directory],
                         ids=["group-beside-another-members-entries", "group-in-another-members-directory",
                              "group-own-directory-in-another-members", "roots-link-in-roots-directory",
                              "roots-link-in-a-sticky-directory"])
def test_the_common_setups_still_open_and_write(tmp_path, party, setup):
    # Everybody who may rename an entry on these paths is root, the opener or a member of a group
    # the opener's process is in (by its credentials alone: the user database lists the opener in
    # no such group): a new database and its reopening work as ever.
    name, extra_groups = setup(tmp_path)
    opens_and_writes_twice(party, name, extra_groups)


# ---- a refused open makes nothing ------------------------------------------------------------

def roots_open(name, sku):
    """An open by this process (root's) that writes the row `sku`: "written", or the refusal's text."""
    try:
        commerce = ve.Commerce(name)
    except RuntimeError as error:
        return str(error)
    commerce.inventory.create_item(sku, "Widget", None, None, 4.0)
    return "written"


def a_free_name_in_another_users_directory(tmp_path, party):
    vol = directory_of(VICTIM, tmp_path / "vol", 0o755)
    name = str(vol / "shop.db")
    return name, free_name_refusal(name, vol), lambda: None


def roots_directory_in_another_users_directory(tmp_path, party):
    # The refusal names the other user's directory, which is to blame, not root's own in it.
    vol = directory_of(VICTIM, tmp_path / "vol", 0o755)
    rootdir = directory_of(0, vol / "rootdir", 0o755)
    name = str(rootdir / "shop.db")

    def made_by_that_user():
        os.chown(rootdir, VICTIM, -1)  # theirs, as if they had made it

    return name, others_step_refusal(name, vol, "rootdir"), made_by_that_user


def roots_database_in_another_users_directory(tmp_path, party):
    # What an open that made the database before judging its path left there.
    vol = directory_of(VICTIM, tmp_path / "vol", 0o755)
    name = database_moved_into(party, vol, 0)

    def removed():
        os.unlink(name)

    return name, others_step_refusal(name, vol, "shop.db"), removed


@pytest.mark.parametrize("place", [a_free_name_in_another_users_directory, roots_directory_in_another_users_directory,
                                   roots_database_in_another_users_directory],
                         ids=["free-name", "roots-directory", "roots-database"])
def test_roots_open_in_another_users_directory_is_refused_before_anything_is_made_and_that_user_may_then_make_it(
        tmp_path, party, place):
    # That user may rename whatever root makes in their directory and put their own in its
    # place, so root's open is refused before anything is made, in this process and in a child
    # alike: a database of root's left there would refuse every later open of root's and that
    # user's own. Once that user has made it, root opens it and reopens it as ever.
    name, refused, remedy = place(tmp_path, party)
    directory = pathlib.Path(name).parent
    before = state(directory)
    answers = [roots_open(name, SECRET), open_and_write(party, name, [SECRET], 0)]
    assert (answers, state(directory)) == ([refused, refused], before)
    remedy()
    assert open_and_write(party, name, ["OWNER-ROW"], VICTIM) == "written"
    assert open_and_write(party, name, ["ROOT-ROW"], 0) == "written"
    assert roots_open(name, "ROOT-AGAIN") == "written"
    assert stored_skus(name) == {"OWNER-ROW", "ROOT-ROW", "ROOT-AGAIN"}


def test_a_users_new_database_in_another_users_directory_is_refused_saying_what_helps(tmp_path, party):
    # Not SQLite's bare "Permission denied" from the file it could not make: what would help.
    theirs = directory_of(OTHER, tmp_path / "theirs", 0o755)
    name = str(theirs / "shop.db")
    assert (open_and_write(party, name, [SECRET]), os.listdir(theirs)) == (free_name_refusal(name, theirs), [])


# ---- a group member's open of a database still private to its owner --------------------------

def private_to_its_owner_refusal(name, owner, group):
    # Framed by the name given, the database named where it lies.
    lies = os.path.realpath(name)
    return refusal(name, f"{lies} is private to its owner, user {owner} (mode 0600): its owner shares it with "
                         f"group {group} by `chmod g+rw {sh(lies)}` and then opens it once, so that the companions "
                         f"kept beside it follow")


def member_opens(party, name, rows, uid, group):
    """What `open_and_write` reports for `name` as the user `uid`, with `group` as an extra group of
    its process and the umask 002 a team's members use."""
    return open_and_write(party, name, rows, uid, [group], umask=0o002)


@pytest.mark.parametrize("reached", ["directly", "through-a-link-of-roots"])
def test_a_member_refused_a_database_still_private_to_its_owner_is_told_how_the_owner_shares_it(
        tmp_path, party, reached):
    # Whatever the umask, the engine makes each database its owner's alone; in a team's directory
    # the next member is told why it may not open it, naming the file where it lies, and the remedy
    # it is told works. The refusal leaves the directory as it was.
    group = unlisted_group()
    team = tmp_path / "team"
    team.mkdir()
    os.chown(team, 0, group)
    os.chmod(team, 0o2775)
    path = str(team / "shop.db")
    if reached == "directly":
        name = path
    else:
        os.symlink("team", tmp_path / "link")
        name = str(tmp_path / "link" / "shop.db")
    assert member_opens(party, name, ["OWNER-ROW"], VICTIM, group) == "written"
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (VICTIM, group, 0o600)
    before = state(team)
    refused = member_opens(party, name, ["MEMBER-ROW"], OTHER, group)
    assert refused == private_to_its_owner_refusal(name, VICTIM, group)
    assert state(team) == before
    run_as_printed_by(party, refused.split("`")[1], VICTIM, [group])  # the owner's chmod, as the text gives it
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o660
    assert member_opens(party, name, ["OWNER-AGAIN"], VICTIM, group) == "written"
    assert member_opens(party, name, ["MEMBER-ROW"], OTHER, group) == "written"
    assert stored_skus(path) == {"OWNER-ROW", "OWNER-AGAIN", "MEMBER-ROW"}
