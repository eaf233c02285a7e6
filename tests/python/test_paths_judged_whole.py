"""A database's path judged whole, from / down, with another user beside the opener: a directory
above the database's in which that user may rename entries (everybody may write it and it has no
sticky bit, or it is that user's sticky one) refuses the open, naming it, so a directory put in
place of the opener's never gets a row; a symbolic link of that user's at a new database's name,
or on its path, in a shared sticky directory is refused, and the file it points at (a database, an
empty file) stays as it was; a database file with a second name is refused where others may make
names beside it, and opens in a private directory. Each party runs as a user of its own, so these
run as root only."""
import os
import subprocess

import pytest

from file_layer_support import kernel_protection_lifted, leaks, more_than_one_name
from test_opening_leftovers import PREFIX
from test_other_users import (KEPT, OTHER, PLANT, SECRET, VICTIM, as_user, database_moved_into, everybody_may_write,
                              group_directory, groups_of, link_as_the_other_user, name_as, open_and_write,
                              others_directory_refusal, renamable_refusal, run_as, state, sticky_directory,
                              sticky_directory_of, stored_skus)
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")


def directory_of(owner, path, mode):
    """The directory `path`, made for `owner` with `mode`."""
    path.mkdir()
    os.chown(path, owner, -1)
    os.chmod(path, mode)
    return path


# ---- directories above the database's ------------------------------------------------------

# Moves the directory `own` aside and puts the directory `theirs` under its name.
SWAP_DIRECTORY = """
import os
os.rename({own!r}, {own!r} + ".aside")
os.rename({theirs!r}, {own!r})
print("ready", flush=True)
"""


def above_where_another_may_rename(tmp_path, kind):
    """A directory in which the other user may rename every entry, and the refusal naming it."""
    if kind == "everybodys-without-the-sticky-bit":
        return everybody_may_write(tmp_path, "above"), renamable_refusal
    return sticky_directory_of(tmp_path, OTHER), others_directory_refusal


def nested(owner, top, levels, mode):
    """`levels` directories of `owner`'s, each inside the one before, the first at `top`: the
    first and the deepest."""
    first = directory = directory_of(owner, top, mode)
    for _ in range(levels - 1):
        directory = directory_of(owner, directory / "inner", mode)
    return first, directory


@pytest.mark.parametrize("levels, linked", [(1, False), (2, False), (1, True)],
                         ids=["one-level-down", "two-levels-down", "through-a-link-of-the-openers"])
@pytest.mark.parametrize("above", ["everybodys-without-the-sticky-bit", "sticky-of-another-user"])
def test_a_directory_another_user_puts_in_place_of_the_openers_gets_no_row(tmp_path, party, above, levels, linked):
    # The opener keeps its database in a private directory of its own, but that directory lies
    # (one or more levels down) in one where another user may rename entries. That user moves the
    # opener's directory aside and puts one of their own in its place, holding their own database
    # everybody may write with its companions: no check of the database's own directory holds
    # then. The open is refused naming the directory above, whether the name passes through it or
    # only the path the name resolves to (a link of the opener's own, in a directory nobody else
    # may write), and nothing is written into the other user's files.
    parent, refusal = above_where_another_may_rename(tmp_path, above)
    # Each database is made where nothing above it may be renamed by another, then moved in.
    own, directory = nested(VICTIM, parent / "own", levels, 0o700)
    database_moved_into(party, directory, VICTIM, made_in=tmp_path)
    theirs, their_directory = nested(OTHER, parent / "theirs", levels, 0o755)
    their_database = database_moved_into(party, their_directory, OTHER, 0o666, made_in=tmp_path)
    run_as(party, PLANT.format(paths=[their_database + suffix for suffix in KEPT]), OTHER)
    name = str(directory / "shop.db")
    if linked:
        safe = directory_of(VICTIM, tmp_path / "safe", 0o700)
        os.symlink(directory, safe / "work")
        os.lchown(safe / "work", VICTIM, -1)
        name = str(safe / "work" / "shop.db")
    run_as(party, SWAP_DIRECTORY.format(own=str(own), theirs=str(theirs)), OTHER)
    before = state(directory)  # the other user's files now
    answer = open_and_write(party, name, [SECRET])
    assert (answer, leaks(parent, SECRET, OTHER, groups_of(OTHER))) == (refusal(name, parent), [])
    assert state(directory) == before
    assert stored_skus(str(directory / "shop.db")) == {"EARLIER-0"}


def roots_sticky(tmp_path):
    return sticky_directory(tmp_path, "above")


def the_openers_sticky(tmp_path):
    return sticky_directory_of(tmp_path, VICTIM)


def the_openers_group_directory(tmp_path):
    return group_directory(tmp_path, VICTIM, groups_of(OTHER).pop())


@pytest.mark.parametrize("above", [roots_sticky, the_openers_sticky, the_openers_group_directory],
                         ids=["roots-sticky", "the-openers-sticky", "the-openers-group-directory"])
def test_the_openers_directory_below_one_root_the_opener_or_its_group_may_rename_entries_in_opens(
        tmp_path, party, above):
    # Only root, the opener and members of a group its process is in may rename the opener's
    # directory there, as in the system's temporary directory: a new database and its reopening
    # work as ever.
    parent = above(tmp_path)
    groups = [parent.stat().st_gid] if above is the_openers_group_directory else []
    _, directory = nested(VICTIM, parent / "own", 2, 0o700)
    path = str(directory / "shop.db")
    assert open_and_write(party, path, ["FIRST"], VICTIM, groups) == "written"
    assert open_and_write(party, path, ["SECOND"], VICTIM, groups) == "written"
    assert stored_skus(path) == {"FIRST", "SECOND"}


# ---- symbolic links on the path ------------------------------------------------------------

@pytest.fixture
def links_followed_anywhere(request):
    """The kernel's fs.protected_symlinks at 0 for the test, and back as it was after: at 1 the
    kernel itself refuses to follow a link of another user's in a sticky directory everybody may
    write, so the engine's own judgement of the link would never be reached. Skips where the
    setting cannot be changed."""
    with kernel_protection_lifted("protected_symlinks", request.node) as lifted:
        if not lifted:
            pytest.skip("fs.protected_symlinks cannot be set to 0 here")
        yield


def others_link_refusal(name, link):
    return (f"{PREFIX}unable to open database file {name}: {link} is a symbolic link of another user's: open the "
            f"database by a path that does not pass through it")


# Where the other user's link points, in the opener's home, and where on the opened name it lies.
LINKED = {
    "the-openers-database": ("shop.db", "scratch.db", ""),
    "an-empty-file-of-the-openers": ("empty.db", "scratch.db", ""),
    "the-openers-home": ("", "work", "shop.db"),
}


@pytest.mark.lifts_kernel_setting
@pytest.mark.parametrize("points_at", list(LINKED))
def test_a_link_another_user_planted_in_a_sticky_directory_is_refused_and_what_it_points_at_left_as_it_was(
        tmp_path, party, links_followed_anywhere, points_at):
    # In a shared sticky directory (the system's temporary directory) another user plants a link
    # at the name the opener is about to make, or as a directory on its path, pointing into the
    # opener's home: followed, the opener's scratch rows would land in its real database, or an
    # empty file of its own would be made a whole database. Refused, naming the link (directories
    # resolved): nothing in the home changes, and nothing is made beside either file.
    shared = sticky_directory(tmp_path, "shared")
    home = directory_of(VICTIM, tmp_path / "home", 0o711)
    database_moved_into(party, home, VICTIM)
    (home / "empty.db").touch()
    os.chown(home / "empty.db", VICTIM, -1)
    os.chmod(home / "empty.db", 0o600)
    target, link, below = LINKED[points_at]
    name_as(party, OTHER, "symlink", home / target, shared / link)
    name = str(shared / link / below) if below else str(shared / link)
    before = state(home)
    answer = open_and_write(party, name, [SECRET])
    assert (answer, state(home)) == (others_link_refusal(name, os.path.join(os.path.realpath(shared), link)), before)
    assert os.listdir(shared) == [link]


@pytest.mark.lifts_kernel_setting
def test_a_link_of_the_openers_own_in_a_sticky_directory_is_followed(tmp_path, party, links_followed_anywhere):
    # The opener's own link cannot be replaced by anybody but the opener and root: it is followed,
    # and the rows land in the database it points at.
    shared = sticky_directory(tmp_path, "shared")
    home = directory_of(VICTIM, tmp_path / "home", 0o711)
    database = database_moved_into(party, home, VICTIM)
    name_as(party, VICTIM, "symlink", database, shared / "shop.db")
    assert open_and_write(party, str(shared / "shop.db"), ["THROUGH-THE-LINK"]) == "written"
    assert stored_skus(database) == {"EARLIER-0", "THROUGH-THE-LINK"}


# ---- a database file with a second name ----------------------------------------------------

@pytest.fixture
def links_to_anybodys_files(request):
    """The kernel's fs.protected_hardlinks at 0 for the test where it can be set, so that the other
    user itself may give a file of the opener's a second name (link_as_the_other_user has root
    make the link where the kernel does not let that user)."""
    with kernel_protection_lifted("protected_hardlinks", request.node):
        yield


@pytest.mark.lifts_kernel_setting
@pytest.mark.parametrize("mode", [0o600, 0o666], ids=["private", "everybody-may-write"])
@pytest.mark.parametrize("linker", ["the-other-user", "the-opener"])
def test_a_database_with_a_second_name_in_a_sticky_directory_is_refused(tmp_path, party, module_dir,
                                                                         links_to_anybodys_files, linker, mode):
    # The opener's real database gets a second name in a shared sticky directory, under the name
    # of a scratch database the opener then opens: each name would get a log and an index of its
    # own, two processes writing through the two would never see each other's locks, and rows
    # would be lost. Refused however the name got there, with nothing made beside either name,
    # whether or not the database lets everybody write it.
    shared = sticky_directory(tmp_path, "shared")
    home = directory_of(VICTIM, tmp_path / "home", 0o711)
    database = database_moved_into(party, home, VICTIM, mode)
    name = str(shared / "scratch.db")
    if linker == "the-other-user":
        link_as_the_other_user(party, database, name)
    else:
        name_as(party, VICTIM, "link", database, name)
    before = (state(home), state(shared))
    # Nothing else has the file open, so the owner's run would be granted its lease, whatever the
    # file grants others. But the owner cannot read the descriptors of root's processes, nor, where
    # everybody may write the file, those of a program of another user's that stands by: the
    # owner's process cannot tell that none has the file open, so only root may run the command
    # while another program has it open.
    bystander = subprocess.Popen(["sleep", "infinity"], **as_user(OTHER)) if mode == 0o666 else None
    try:
        answer = open_and_write(party, name, [SECRET])
    finally:
        if bystander:
            bystander.kill()
            bystander.wait()
    refused = more_than_one_name(name, mode=mode, gid=os.stat(database).st_gid, module=module_dir,
                                 root_alone=VICTIM)
    assert (answer, state(home), state(shared)) == (refused, *before)


def test_a_database_with_a_second_name_in_the_openers_own_directories_is_refused_until_one_is_left(tmp_path, party,
                                                                                                  module_dir):
    # A snapshot made of hard links (a backup of a home directory) leaves a second name, where
    # only the opener may make names: each name would still keep a log of its own, so both are
    # refused, with nothing made beside either, until the snapshot's name is gone. The opener
    # cannot tell whether a process of root's has the file open: only root may run the command
    # while another program has it open.
    home = directory_of(VICTIM, tmp_path / "home", 0o700)
    database = database_moved_into(party, home, VICTIM)
    snapshot = directory_of(VICTIM, tmp_path / "snapshot", 0o700)
    os.link(database, snapshot / "shop.db")
    before = (state(home), state(snapshot))
    for name in (database, str(snapshot / "shop.db")):
        assert open_and_write(party, name, [SECRET]) == more_than_one_name(name, module=module_dir, root_alone=VICTIM)
    assert (state(home), state(snapshot)) == before
    os.unlink(snapshot / "shop.db")
    assert open_and_write(party, database, ["AFTER-THE-SNAPSHOT"]) == "written"
    assert stored_skus(database) == {"EARLIER-0", "AFTER-THE-SNAPSHOT"}
