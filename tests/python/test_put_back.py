"""The copy and the put-back the README and docs/database-files.md give (the commands of
velmora_files), each run as printed by the database's owner, in the owner's own directory and in the sticky directory the docs give for
sharing a database by its ACL (beside the companions of the user the ACL names, or the owner's).

The copy, whether or not a program holds the database, is private and whole at its name, or, where
it fails (a full disk, a name it may not replace), nothing is at its name and nothing is left
beside it; either way each file beside the database stays as it was, the same name with the same
owner, mode and ACL, and none comes free.

The put-back, once every program has closed the database (beside a log with rows a killed program
left, too): the database keeps its file (inode, owner, mode, group, ACL), no name beside it that
another user could take comes free, no log is left to be played over the copy, the user the ACL
names opens it while a member the ACL keeps out may not read it, and it holds exactly the copy's
rows; a damaged copy, one of another page size, or a write that fails changes nothing.

Where the copy cannot be made safely (a log of an older file at its name, a program holding that
name open or the database in exclusive locking mode), it is refused at once, naming the program,
and nothing changes. Each party runs as a user of its own, so these run as root only."""
import json
import os
import pathlib
import re
import sqlite3
import stat
import subprocess

import pytest

from file_layer_support import acl_of, code_spans, finish, sh
from test_access_lists import THIRD, read_as
from test_opening_leftovers import killed
from test_other_users import (KEPT, MEMBER, OPENS, OTHER, SHELLS, VICTIM, database_moved_into, open_and_write,
                              run_as_printed_by, run_by, state, sticky_directory, stored_skus, unlisted_group)
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)
from test_paths_judged_whole import directory_of
from test_renamers_judged import directory_of_group

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
DOCUMENT = ROOT / "docs" / "database-files.md"


def commands(text):
    """The commands `text` gives a user to paste: its code spans, and each line of its shell blocks."""
    fenced = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)
    return code_spans(fenced.sub("", text)) + [line for language, block in fenced.findall(text) if language == "sh"
                                                for line in block.splitlines()]


def the_command(text, word):
    """The one command of `text` that runs the commands module's `word` ("copy", "put-back", "copy
    --replace") on two names."""
    found = [command for command in commands(text)
             if re.fullmatch(rf"python3 -P -m velmora_files {re.escape(word)} [^-\s]\S* \S+", command)]
    assert len(found) == 1, (word, found)
    return found[0]


def readme_command(word):
    return the_command(README.read_text(), word)


def documents_command(word):
    """The command of the document's section on putting a copy back that runs `word`."""
    section = DOCUMENT.read_text().split("\n## Putting a copy back\n", 1)
    assert len(section) == 2, "no section on putting a copy back"
    return the_command(section[1].split("\n## ", 1)[0], word)


COPY = {"readme": lambda: readme_command("copy"), "document": lambda: documents_command("copy")}
PUT_BACK = {"readme": lambda: readme_command("put-back"), "document": lambda: documents_command("put-back")}
RENEW = {"readme": lambda: readme_command("copy --replace"), "document": lambda: documents_command("copy --replace")}

# The rows the copy holds, and those written after it was made, which the put-back drops.
COPIED = {"EARLIER-0", "COPY-ROW"}
LATER = "LATER"

# Says which of `rows` the engine's open of `path` finds, as JSON, or the open's refusal.
FINDS = """
import json, velmora_embedded as ve
print("ready", flush=True)
try:
    commerce = ve.Commerce({path!r})
    print(json.dumps(sorted(sku for sku in {rows!r} if commerce.inventory.get_stock(sku) is not None)), flush=True)
except RuntimeError as error:
    print(json.dumps(str(error)), flush=True)
"""


def found_by(party, path, uid, extra_groups):
    child, lines = party(FINDS.format(path=path, rows=sorted(COPIED | {LATER + "-0"})), uid, extra_groups)
    found = json.loads(lines.next())
    assert finish(child) == 0
    return found


def private_directory(tmp_path, team):
    """The owner's own directory, which others may enter: SQLite removes the companions at the
    last close."""
    return directory_of(VICTIM, tmp_path / "private", 0o755)


def private_directory_with_a_default_acl(tmp_path, team):
    """The owner's own directory, whose default ACL names another user and another group: a file
    made in it gets their entries, whatever the umask."""
    directory = private_directory(tmp_path, team)
    subprocess.run(["setfacl", "-d", "-m", f"u:{THIRD}:rw,g:{team}:rwx,o::r", str(directory)], check=True)
    return directory


def shared_sticky_directory(tmp_path, team):
    """The directory the document gives for sharing a database by its ACL: root's, sticky, its
    group `team` (the owner's and the named user's) alone may write it. The companions are kept."""
    return directory_of_group(0, tmp_path / "shared", 0o1770, team)


def looks(directory):
    """Every name in `directory` but the copy, with the file it names (inode, owner, group, mode,
    ACL)."""
    found = {}
    for name in os.listdir(directory):
        if name != "copy.db":
            st = os.lstat(directory / name)
            found[name] = (st.st_ino, st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode), acl_of(directory / name))
    return found


def shared_and_held(top, party, place, first):
    """A database of the owner's shared with OTHER by `setfacl -m u:<uid>:rw` in the directory
    `place` makes below `top`, its group kept out, held by `first` (who so makes the companions
    where none are), which has written the row "COPY-ROW". Its path, its directory, the groups the
    parties run in, the database's group and the holder."""
    group, team = unlisted_group(), unlisted_group() + 1
    directory = place(top, team)
    extra = [team] if place is shared_sticky_directory else []
    path = database_moved_into(party, directory, VICTIM, 0o600, group)
    run_as_printed_by(party, f"setfacl -m u:{OTHER}:rw {sh(path)}", VICTIM, extra)
    holder = party(MEMBER.format(path=path, row="COPY-ROW", rows=[]), VICTIM if first == "owner" else OTHER, extra)
    return path, directory, extra, group, holder


def shared_and_copied(tmp_path, party, module_dir, place, first):
    """The database shared_and_held makes, copied to copy.db beside it with the README's command
    while `first` holds it. Its path, its directory, the groups the parties run in and the
    database's group."""
    path, directory, extra, group, holder = shared_and_held(tmp_path, party, place, first)
    run_as_printed_by(party, f"cd {sh(str(directory))} && {readme_command('copy')}", VICTIM, extra,
                      PYTHONPATH=module_dir)
    assert finish(holder[0]) == 0
    return path, directory, extra, group


@pytest.fixture
def small_file_system(tmp_path):
    """A file system of 16 MiB of its own, every user entering it, unmounted with the test."""
    top = tmp_path / "small"
    top.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "velmora-test", str(top)], check=True)
    yield top
    subprocess.run(["umount", "--lazy", str(top)], check=True)


def filled(top, left=256 * 1024):
    """Fills the file system `top` lies on but for `left` bytes, with a file of root's beside the
    database's directory: room enough for the companions, none for a copy."""
    free = os.statvfs(top)
    fd = os.open(top / "filler", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        os.posix_fallocate(fd, 0, free.f_bavail * free.f_frsize - left)
    finally:
        os.close(fd)


def another_users_file_at(party, target, extra):
    """A file of OTHER's at `target`, which a sticky directory keeps the owner from replacing."""
    run_as_printed_by(party, f"(umask 022 && : > {sh(str(target))})", OTHER, extra)


def what_stands_at(target):
    """The file at `target` (its owner, mode and content), or None."""
    if not os.path.lexists(target):
        return None
    st = os.lstat(target)
    return st.st_uid, stat.S_IMODE(st.st_mode), target.read_bytes()


# Where the database lies, who of the owner and the user the ACL names made its companions, whether
# that program still holds the database (in WAL) while the copy is made, and what makes the copy
# fail (None: nothing does).
COPY_CASES = {
    "private-closed": (private_directory, "owner", False, None),
    "private-held": (private_directory, "owner", True, None),
    "private-disk-full": (private_directory, "owner", False, "disk-full"),
    "private-with-a-default-acl": (private_directory_with_a_default_acl, "owner", False, None),
    "shared-owners-companions-closed": (shared_sticky_directory, "owner", False, None),
    "shared-named-users-companions-closed": (shared_sticky_directory, "named", False, None),
    "shared-held-by-the-named-user": (shared_sticky_directory, "named", True, None),
    "shared-disk-full": (shared_sticky_directory, "owner", False, "disk-full"),
    "shared-target-another-users": (shared_sticky_directory, "owner", False, "target-another-users"),
}


@pytest.mark.parametrize("source", COPY)
@pytest.mark.parametrize("case", COPY_CASES)
def test_the_copy_as_printed_is_whole_and_private_or_nothing_and_keeps_the_databases_neighbours(
        tmp_path, party, module_dir, request, case, source):
    place, first, held, fails = COPY_CASES[case]
    top = request.getfixturevalue("small_file_system") if fails == "disk-full" else tmp_path
    path, directory, extra, _, holder = shared_and_held(top, party, place, first)
    if not held:
        assert finish(holder[0]) == 0
    target = directory / "copy.db"
    if fails == "disk-full":
        filled(top)
    elif fails == "target-another-users":
        another_users_file_at(party, target, extra)
    standing = what_stands_at(target)
    before = looks(directory)
    done = run_by(party, f"cd {sh(str(directory))} && {COPY[source]()}", VICTIM, extra, PYTHONPATH=module_dir)
    # Each name beside the database, no more and no fewer, names the file it named, with the same
    # owner, mode and ACL: nothing removed, freed or made anew with other access, and no
    # temporary file left.
    assert looks(directory) == before
    if fails:
        assert done[0] != 0
        assert what_stands_at(target) == standing  # nothing, or the other user's file as it was
        if fails == "disk-full":
            assert "(No space left on device): nothing was changed" in done[1]
        else:
            assert "belongs to user" in done[1]
    else:
        assert done == [0, ""]
        st = os.lstat(target)
        assert (st.st_uid, stat.S_IMODE(st.st_mode), st.st_nlink, acl_of(target)) == (VICTIM, 0o600, 1, None)
        assert stored_skus(str(target)) == COPIED
    if held:
        assert finish(holder[0]) == 0


def written_after(party, path, uid, extra, left):
    """A row written to the database after the copy was made: by a program that closed, or one that
    was killed, leaving the row in the log alone."""
    if left == "closed":
        assert open_and_write(party, path, [LATER + "-0"], uid, extra) == "written"
        return
    holder, lines = party(OPENS.format(name=path, opens=1, secret=LATER), uid, extra)
    assert lines.until("holding") == ["written"]
    killed(holder)
    assert os.path.getsize(path + "-wal") > 0


# Where the database lies, who of the owner and the user the ACL names made its companions, and
# who wrote the row after the copy, and how that program ended.
CASES = {
    "private-closed": (private_directory, "owner", VICTIM, "closed"),
    "private-killed": (private_directory, "owner", VICTIM, "killed"),
    "shared-named-users-companions-killed": (shared_sticky_directory, "named", OTHER, "killed"),
    "shared-owners-companions-closed": (shared_sticky_directory, "owner", OTHER, "closed"),
    "shared-owners-companions-killed": (shared_sticky_directory, "owner", VICTIM, "killed"),
}


@pytest.mark.parametrize("source", PUT_BACK)
@pytest.mark.parametrize("case", CASES)
def test_the_put_back_as_printed_keeps_the_file_its_access_and_its_neighbours_and_holds_the_copys_rows(
        tmp_path, party, module_dir, case, source):
    place, first, writer, left = CASES[case]
    path, directory, extra, group = shared_and_copied(tmp_path, party, module_dir, place, first)
    written_after(party, path, writer, extra, left)
    before = looks(directory)
    run_as_printed_by(party, f"cd {sh(str(directory))} && {PUT_BACK[source]()}", VICTIM, extra,
                      PYTHONPATH=module_dir)
    after = looks(directory)
    database = os.path.basename(path)
    assert after[database] == before[database]
    if place is shared_sticky_directory:
        # Every name another member may make stays, the same file with the same access; the log
        # is empty, so nothing is played over the copy at the next open.
        assert (after, os.path.exists(path + "-wal") and os.path.getsize(path + "-wal")) == (before, 0)
        assert found_by(party, path, OTHER, extra) == sorted(COPIED)
    else:
        # Nobody else may make names here: SQLite's last close removes the companions.
        assert after == {database: before[database]}
    assert read_as(party, THIRD, [path], extra_groups=[group]) == {path: "denied"}
    assert found_by(party, path, VICTIM, extra) == sorted(COPIED)
    assert stored_skus(path) == COPIED


@pytest.mark.parametrize("source", PUT_BACK)
def test_a_copy_of_another_page_size_changes_nothing(tmp_path, party, module_dir, source):
    # SQLite writes no copy into a database in WAL mode whose page size differs: the command refuses
    # it and the database, and the names beside it, stay as they were.
    path, directory, extra, _ = shared_and_copied(tmp_path, party, module_dir, private_directory, "owner")
    copy = str(directory / "copy.db")
    db = sqlite3.connect(copy)
    db.executescript("PRAGMA journal_mode=DELETE; PRAGMA page_size=8192; VACUUM;")
    db.close()
    before = state(directory)
    done = run_by(party, f"cd {sh(str(directory))} && {PUT_BACK[source]()}", VICTIM, extra, PYTHONPATH=module_dir)
    real = os.path.realpath(directory)
    assert (done[0], done[1].strip()) == (1, f"velmora_files put-back: {real}/copy.db has pages of 8192 bytes and "
                                             f"{real}/{os.path.basename(path)} of 4096, and SQLite writes no copy into "
                                             "a database of another page size: nothing was changed")
    assert state(directory) == before
    assert stored_skus(path) == COPIED


def test_a_name_another_member_took_beside_the_database_is_removed_by_that_member_as_the_refusal_says(
        tmp_path, party, module_dir):
    # Where a name beside the shared database came free, a member the ACL does not let write it
    # (THIRD) may take it, as a user's umask makes files: every open is then refused. The text
    # names who may remove it; the owner's own rm fails, the sticky bit keeping it out, and once
    # that member removed it the owner's open writes again.
    path, directory, extra, _ = shared_and_copied(tmp_path, party, module_dir, shared_sticky_directory, "owner")
    log = path + "-wal"
    os.unlink(log)
    run_as_printed_by(party, f"(umask 022 && : > {sh(log)})", THIRD, extra)
    refusal = open_and_write(party, path, ["OWNER-ROW"], VICTIM, extra)
    assert refusal == (f"Failed to initialize commerce: unable to open database file {path}: {log} grants access the "
                       f"database file does not grant: its owner, user {THIRD}, or root may remove it, since the "
                       f"sticky bit on {os.path.realpath(directory)} keeps this user from doing so")
    assert run_by(party, f"rm -f {sh(log)}", VICTIM, extra)[0] != 0
    run_as_printed_by(party, f"rm {sh(log)}", THIRD, extra)
    assert open_and_write(party, path, ["OWNER-ROW"], VICTIM, extra) == "written"
    assert stored_skus(path) == COPIED | {"OWNER-ROW"}


# ---- what the commands refuse, changing nothing -------------------------------------------------

# Holds `path` in rollback mode inside a read transaction: no log, index or journal beside it, and
# only its lock on the file shows it.
ROLLBACK_READER = """
import sqlite3, sys
db = sqlite3.connect({path!r}, isolation_level=None)
db.execute("PRAGMA journal_mode=DELETE")
db.execute("BEGIN")
db.execute("SELECT count(*) FROM sqlite_master").fetchone()
print("ready", flush=True)
sys.stdin.read()
"""

# Holds `path` in WAL in exclusive locking mode: every other program is kept from reading it.
EXCLUSIVE_READER = """
import sqlite3, sys
db = sqlite3.connect({path!r}, isolation_level=None)
db.execute("PRAGMA locking_mode=EXCLUSIVE")
db.execute("SELECT count(*) FROM sqlite_master").fetchone()
print("ready", flush=True)
sys.stdin.read()
"""


def copied_in_private(tmp_path, party, module_dir):
    """A database of the owner's in its private directory, copied to copy.db by the command, and a
    row written after. Its path, its directory and the copy's path."""
    path, directory, extra, _ = shared_and_copied(tmp_path, party, module_dir, private_directory, "owner")
    written_after(party, path, VICTIM, extra, "closed")
    return path, directory, str(directory / "copy.db")


def run_in(party, module_dir, directory, command):
    """What `command`, run by the owner in `directory`, exits with and writes to its standard error."""
    return run_by(party, f"cd {sh(str(directory))} && {command}", VICTIM, [], PYTHONPATH=module_dir)


def held_by_a_commerce(party, target):
    return party(MEMBER.format(path=target, row="HELD", rows=[]), VICTIM)[0]


def held_in_rollback_mode(party, target):
    return party(ROLLBACK_READER.format(path=target), VICTIM)[0]


def log_of_a_killed_writer(party, target):
    written_after(party, target, VICTIM, [], "killed")


# What stands at copy.db when the copy is run again: a program that has it open, or a log a
# killed writer of it left beside it.
AT_THE_COPY = {"a-commerce-holds-it": held_by_a_commerce, "a-reader-in-rollback-mode-holds-it": held_in_rollback_mode,
               "a-killed-writers-log-beside-it": log_of_a_killed_writer}


@pytest.mark.parametrize("case", AT_THE_COPY)
def test_a_copy_onto_a_name_a_program_holds_or_beside_an_old_log_is_refused_naming_it_and_changes_nothing(
        tmp_path, party, module_dir, case):
    path, directory, target = copied_in_private(tmp_path, party, module_dir)
    holder = AT_THE_COPY[case](party, target)
    before = state(directory)
    done = run_in(party, module_dir, directory, readme_command("copy"))
    real = os.path.realpath(target)
    if holder is None:
        said = (f"{real}-wal lies beside {real}, and SQLite would read it with the copy: nothing was changed; copy to "
                "a name beside which no log, index or journal lies")
    else:
        said = (f"A program has {real} open (process {holder.pid}): nothing was changed; run this again once it has "
                "closed it")
    assert done == [1, f"velmora_files copy: {said}\n"]
    assert state(directory) == before


def test_a_copy_of_a_database_held_in_exclusive_locking_mode_is_refused_at_once_naming_the_holder(
        tmp_path, party, module_dir):
    # The holder keeps every other program from reading the file: the command says so at once,
    # rather than after SQLite's busy time-out, and names it.
    path, directory, target = copied_in_private(tmp_path, party, module_dir)
    holder, _ = party(EXCLUSIVE_READER.format(path=path), VICTIM)
    before = state(directory)
    done = run_in(party, module_dir, directory, readme_command("copy"))
    assert done == [1, f"velmora_files copy: A program has {os.path.realpath(path)} open in exclusive locking mode (process "
                       f"{holder.pid}), which keeps every other program from reading it: nothing was copied; run this "
                       "again once it has closed it\n"]
    assert state(directory) == before


@pytest.mark.parametrize("source", RENEW)
def test_the_renewal_of_an_older_copy_as_printed_replaces_it_with_a_private_copy_and_names_what_it_replaced(
        tmp_path, party, module_dir, source):
    path, directory, copy = copied_in_private(tmp_path, party, module_dir)
    older = os.path.getsize(copy)
    run_as_printed_by(party, f"cd {sh(str(directory))} && {RENEW[source]()} > renewed", VICTIM, [],
                      PYTHONPATH=module_dir)
    said = (directory / "renewed").read_text()
    assert said.endswith(f"mode 0600, replacing what {os.path.realpath(copy)} held ({older} bytes)\n"), said
    st = os.stat(copy)
    assert (stored_skus(copy), st.st_uid, stat.S_IMODE(st.st_mode)) == (COPIED | {LATER + "-0"}, VICTIM, 0o600)


def overwritten_page(copy):
    with open(copy, "r+b") as file:
        file.seek(4096 * 2)
        file.write(b"\xa5" * 4096)


def cut_short(copy):
    os.truncate(copy, os.path.getsize(copy) // 2)


@pytest.mark.parametrize("damage", [overwritten_page, cut_short], ids=lambda damage: damage.__name__)
def test_a_damaged_copy_is_not_put_back_and_the_database_stays_whole(tmp_path, party, module_dir, damage):
    path, directory, copy = copied_in_private(tmp_path, party, module_dir)
    damage(copy)
    before = state(directory)
    done = run_in(party, module_dir, directory, readme_command("put-back"))
    assert (done[0], done[1].startswith(f"velmora_files put-back: {os.path.realpath(copy)} fails integrity_check (")) \
        == (1, True)
    assert done[1].endswith("): nothing was changed\n")
    assert state(directory) == before
    assert stored_skus(path) == COPIED | {LATER + "-0"}


@pytest.mark.parametrize("word", ["copy", "put-back"])
def test_a_write_that_fails_leaves_every_name_and_byte_as_it_was_and_nothing_temporary(
        tmp_path, party, module_dir, word):
    # A limit on the size of a file (as a full disk would) stops the copy's new file, or the
    # put-back's log: the copy at its name and the database stay as they were, and nothing the
    # command made stays beside them.
    path, directory, copy = copied_in_private(tmp_path, party, module_dir)
    before = state(directory)
    # The copy renews the older one at its name.
    command = readme_command("copy --replace" if word == "copy" else word)
    done = run_in(party, module_dir, directory, f"ulimit -f 256 && {command}")
    real = os.path.realpath(directory)
    # Both say the system's own text of the write that failed.
    said = (f"the copy could not be written beside {real}/copy.db (File too large)" if word == "copy" else
            f"{real}/copy.db could not be written into {os.path.realpath(path)} (File too large)")
    assert (done[0], said in done[1], done[1].endswith(": nothing was changed\n")) == (1, True, True), done
    assert state(directory) == before
    assert stored_skus(path) == COPIED | {LATER + "-0"}
    assert stored_skus(copy) == COPIED


# ---- a copy renewed beside the engine's own companions, and one onto another user's file ----------

def copied_and_opened_in_the_sharing_directory(tmp_path, party, module_dir):
    """The owner's database shared by its ACL in the docs' sharing directory, copied to copy.db as
    printed, the copy opened once by the owner's engine (as a user looks at it before a put-back),
    and a row written into the database after. There the engine keeps an empty log, its index and
    an empty journal beside the copy, all the owner's and private to it, which no program holds.
    The database's path, its directory, the groups the parties run in and the copy's path."""
    path, directory, extra, _ = shared_and_copied(tmp_path, party, module_dir, shared_sticky_directory, "owner")
    copy = directory / "copy.db"
    assert found_by(party, str(copy), VICTIM, extra) == sorted(COPIED)
    kept = {suffix: os.lstat(f"{copy}{suffix}") for suffix in KEPT}
    assert {suffix: (st.st_uid, stat.S_IMODE(st.st_mode)) for suffix, st in kept.items()} == \
        dict.fromkeys(KEPT, (VICTIM, 0o600))
    assert (kept["-wal"].st_size, kept["-journal"].st_size) == (0, 0)
    written_after(party, path, VICTIM, extra, "closed")
    return path, directory, extra, copy


def companions_of(copy):
    """What stands beside `copy` under each companion's name: its inode, owner and mode."""
    found = {}
    for suffix in KEPT:
        if os.path.lexists(f"{copy}{suffix}"):
            st = os.lstat(f"{copy}{suffix}")
            found[suffix] = (st.st_ino, st.st_uid, stat.S_IMODE(st.st_mode))
    return found


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("source", RENEW)
def test_a_renewal_as_printed_goes_beside_the_engines_own_empty_companions_and_leaves_what_its_open_takes(
        tmp_path, party, module_dir, source, shell):
    # The companions the engine keeps beside the older copy hold nothing and nobody holds them: the
    # renewal replaces the copy beside them, and the engine's open of the new copy, and the
    # put-back of it, take them as its own.
    path, directory, extra, copy = copied_and_opened_in_the_sharing_directory(tmp_path, party, module_dir)
    older, beside, neighbours = os.path.getsize(copy), companions_of(copy), looks_but_the_copys(directory)
    run_as_printed_by(party, f"cd {sh(str(directory))} && {RENEW[source]()} > renewed", VICTIM, extra, shell,
                      PYTHONPATH=module_dir)
    said = (directory / "renewed").read_text()
    real = os.path.realpath(copy)
    assert re.fullmatch(rf"copied {re.escape(os.path.realpath(path))} to {re.escape(real)} as it stood when the copy "
                        r"began \(rows committed later are not in it\): \d+ pages, integrity ok, mode 0600, replacing "
                        rf"what {re.escape(real)} held \({older} bytes\)\n", said), said
    os.unlink(directory / "renewed")
    st = os.lstat(copy)
    assert (st.st_uid, stat.S_IMODE(st.st_mode), st.st_nlink, acl_of(copy)) == (VICTIM, 0o600, 1, None)
    assert (companions_of(copy), looks_but_the_copys(directory)) == (beside, neighbours)
    assert found_by(party, str(copy), VICTIM, extra) == sorted(COPIED | {LATER + "-0"})
    run_as_printed_by(party, f"cd {sh(str(directory))} && {PUT_BACK[source]()}", VICTIM, extra, shell,
                      PYTHONPATH=module_dir)
    assert stored_skus(path) == COPIED | {LATER + "-0"}


def looks_but_the_copys(directory):
    """looks, less what stands beside the copy."""
    return {name: seen for name, seen in looks(directory).items() if not name.startswith("copy.db-")}


def rows_in_the_copys_log(party, copy, extra):
    """A program of the owner's wrote a row into the copy and was killed: the row is in its log alone."""
    written_after(party, str(copy), VICTIM, extra, "killed")
    return "-wal"


def another_members_journal(party, copy, extra):
    """The owner's empty journal gone, another member took its name: an empty file of its own."""
    os.unlink(f"{copy}-journal")
    run_as_printed_by(party, f"(umask 077 && : > {sh(f'{copy}-journal')})", OTHER, extra)
    return "-journal"


def a_file_of_the_owners_at_the_index(party, copy, extra):
    """The owner put a file of its own, no index of SQLite's, at the index's name."""
    os.unlink(f"{copy}-shm")
    run_as_printed_by(party, f"(umask 077 && printf 'notes of mine' > {sh(f'{copy}-shm')})", VICTIM, extra)
    return "-shm"


def a_log_the_group_may_read(party, copy, extra):
    """The owner let its group read the empty log: it grants more than the new private copy."""
    run_as_printed_by(party, f"chmod 0640 {sh(f'{copy}-wal')}", VICTIM, extra)
    return "-wal"


# What keeps a companion beside the copy from staying beside the renewed one: the suffix it stands at.
NOT_THE_ENGINES_OWN_EMPTY = {f.__name__: f for f in (rows_in_the_copys_log, another_members_journal,
                                                     a_file_of_the_owners_at_the_index, a_log_the_group_may_read)}


@pytest.mark.parametrize("case", NOT_THE_ENGINES_OWN_EMPTY)
def test_a_renewal_beside_a_companion_that_may_hold_something_or_is_not_the_owners_own_changes_nothing(
        tmp_path, party, module_dir, case):
    path, directory, extra, copy = copied_and_opened_in_the_sharing_directory(tmp_path, party, module_dir)
    suffix = NOT_THE_ENGINES_OWN_EMPTY[case](party, copy, extra)
    before = state(directory)
    done = run_by(party, f"cd {sh(str(directory))} && {readme_command('copy --replace')}", VICTIM, extra,
                  PYTHONPATH=module_dir)
    real = os.path.realpath(copy)
    assert done == [1, f"velmora_files copy: {real}{suffix} lies beside {real}, and SQLite would read it with the "
                       "copy: nothing was changed; copy to a name beside which no log, index or journal lies\n"]
    assert state(directory) == before


@pytest.mark.parametrize("shell", SHELLS)
def test_a_copy_to_a_name_a_program_still_has_a_database_open_under_is_refused_naming_it(
        tmp_path, party, module_dir, shell):
    # The older copy moved away while a program has it open: that program goes on writing through
    # the log and index beside the name, which a new copy there would take as its own.
    path, directory, extra, copy = copied_and_opened_in_the_sharing_directory(tmp_path, party, module_dir)
    holder = party(MEMBER.format(path=str(copy), row="HELD", rows=[]), VICTIM, extra)[0]
    run_as_printed_by(party, f"cd {sh(str(directory))} && mv copy.db older.db", VICTIM, extra, shell)
    before = state(directory)
    done = run_by(party, f"cd {sh(str(directory))} && {readme_command('copy')}", VICTIM, extra, shell,
                  PYTHONPATH=module_dir)
    assert done == [1, f"velmora_files copy: A program has {os.path.realpath(copy)} open (process {holder.pid}): "
                       "nothing was changed; run this again once it has closed it\n"]
    assert state(directory) == before
    assert finish(holder) == 0


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("word", ["copy", "copy --replace"])
@pytest.mark.parametrize("made", ["an-empty-file", "a-database-of-its-own"])
def test_a_copy_onto_another_users_file_in_a_sticky_directory_everybody_may_write_gives_the_copys_own_refusal(
        tmp_path, party, module_dir, made, word, shell):
    # As in /tmp: the sticky bit keeps the owner from replacing another user's name.
    directory = sticky_directory(tmp_path, "tmp")
    database_moved_into(party, directory, VICTIM)
    copy = directory / "copy.db"
    if made == "an-empty-file":
        run_as_printed_by(party, f"(umask 022 && : > {sh(str(copy))})", OTHER)
    else:
        assert open_and_write(party, str(copy), ["OTHERS-ROW"], OTHER) == "written"
    before = state(directory)
    done = run_by(party, f"cd {sh(str(directory))} && {readme_command(word)}", VICTIM, (), shell,
                  PYTHONPATH=module_dir)
    assert done == [1, f"velmora_files copy: {os.path.realpath(copy)} belongs to user {OTHER}: nothing was changed; "
                       "copy to a name of your own\n"]
    assert state(directory) == before
