"""The put-back the README and docs/database-files.md give, run as printed by the database's owner
once every program has closed the database: in the owner's own directory and in the sticky
directory the docs give for sharing a database by its ACL (beside the companions of the user the
ACL names, or the owner's, and a log with rows a killed program left), the database keeps its file
(inode, owner, mode, group, ACL), no name beside it that another user could take comes free, no log
is left to be played over the copy, the user the ACL names opens it while a member the ACL keeps
out may not read it, and it holds exactly the copy's rows; a copy of another page size changes
nothing. Each party runs as a user of its own, so these run as root only."""
import json
import os
import pathlib
import re
import sqlite3
import stat

import pytest

from file_layer_support import acl_of, code_spans, finish, sh
from test_access_lists import SHARED_WITH_OTHER, THIRD, read_as
from test_opening_leftovers import killed
from test_other_users import (MEMBER, OPENS, OTHER, VICTIM, database_moved_into, open_and_write, run_as_printed_by,
                              run_by, state, stored_skus, unlisted_group)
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
    """The one command of `text` that runs sqlite3's `word` (".backup" for the copy, ".restore"
    for the put-back)."""
    found = [command for command in commands(text) if "sqlite3" in command and word in command]
    assert len(found) == 1, (word, found)
    return found[0]


def readme_command(word):
    return the_command(README.read_text(), word)


def documents_put_back():
    """The put-back of the document's section on putting a copy back."""
    section = DOCUMENT.read_text().split("\n## Putting a copy back\n", 1)
    assert len(section) == 2, "no section on putting a copy back"
    return the_command(section[1].split("\n## ", 1)[0], ".restore")


PUT_BACK = {"readme": lambda: readme_command(".restore"), "document": documents_put_back}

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


def shared_and_copied(tmp_path, party, place, first):
    """A database of the owner's shared with OTHER by `setfacl -m u:<uid>:rw` in the directory
    `place` makes, its group kept out; held by `first` (who so makes the companions where none
    are) while the owner makes the copy copy.db beside it with the README's command. Its path, its
    directory and the groups the parties run in."""
    group, team = unlisted_group(), unlisted_group() + 1
    directory = place(tmp_path, team)
    extra = [team] if place is shared_sticky_directory else []
    path = database_moved_into(party, directory, VICTIM, 0o600, group)
    run_as_printed_by(party, f"setfacl -m u:{OTHER}:rw {sh(path)}", VICTIM, extra)
    holder = party(MEMBER.format(path=path, row="COPY-ROW", rows=[]), VICTIM if first == "owner" else OTHER, extra)
    run_as_printed_by(party, f"cd {sh(str(directory))} && {readme_command('.backup')}", VICTIM, extra)
    assert finish(holder[0]) == 0
    return path, directory, extra, group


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
    path, directory, extra, group = shared_and_copied(tmp_path, party, place, first)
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
    # SQLite writes no copy into a database in WAL mode whose page size differs: the command fails
    # and the database, and the names beside it, stay as they were.
    path, directory, extra, _ = shared_and_copied(tmp_path, party, private_directory, "owner")
    copy = str(directory / "copy.db")
    db = sqlite3.connect(copy)
    db.executescript("PRAGMA journal_mode=DELETE; PRAGMA page_size=8192; VACUUM;")
    db.close()
    before = state(directory)
    done = run_by(party, f"cd {sh(str(directory))} && {PUT_BACK[source]()}", VICTIM, extra, PYTHONPATH=module_dir)
    assert (done[0], done[1].strip()) == (1, "Error: attempt to write a readonly database")
    assert state(directory) == before
    assert stored_skus(path) == COPIED


def test_a_name_another_member_took_beside_the_database_is_removed_by_that_member_as_the_refusal_says(
        tmp_path, party):
    # Where a name beside the shared database came free, a member the ACL does not let write it
    # (THIRD) may take it, as a user's umask makes files: every open is then refused. The text
    # names who may remove it; the owner's own rm fails, the sticky bit keeping it out, and once
    # that member removed it the owner's open writes again.
    path, directory, extra, _ = shared_and_copied(tmp_path, party, shared_sticky_directory, "owner")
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
