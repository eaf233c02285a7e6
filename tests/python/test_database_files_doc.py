"""Every text of the engine's that docs/database-files.md quotes, checked against what the engine
says in a situation that provokes it. The document quotes each text on a line of its own
("> `...`"); its placeholders ("<path>", "<companion>", ...) are matched as patterns, a placeholder
named twice by one value, and a situation says what each placeholder it knows stands for. A quoted
text that no situation here provokes fails, and so does a situation whose text the document no
longer quotes: the document and the engine cannot drift apart. Each text is given in the frame, or
without it where the document lists it so, and names each file as the document's rule says. The situations reuse the setups of
the file layer's own tests; those that give a file to another user, or run a party as one, run as
root only."""
import collections
import contextlib
import errno
import os
import pathlib
import pwd
import re
import shlex
import signal
import sqlite3
import subprocess
import sys

import pytest

import velmora_embedded as ve

from file_layer_support import (ALL, DEADLINE, DEFAULT_ACL, GROUP_OBJ, MASK, OTHERS, READ, READ_WRITE, SEARCH, USER,
                                USER_OBJ, finish, set_acl)
from test_kept_journals import WRITTEN, engine_database, opened_and_written, owner_opens
from test_opening import make_fifo, make_not_a_database
from test_opening_leftovers import PREFIX, killed, start, wal_after_kill, wal_after_kill_beside_an_empty_file
from test_other_users import (MEMBER, OPENS, OTHER, VICTIM, WRITE_AND_HOLD, database_moved_into, everybody_may_write,
                              open_and_write, run_as_printed_by, seen, sticky_directory, sticky_directory_of,
                              stored_skus, unlisted_group)
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)
from test_paths_judged_whole import directory_of
from test_process_life import GENERATIONS, run
from test_renamers_judged import NOGROUP, directory_of_group, member_opens
from file_layer_support import file_system_top, leftover_log, more_than_one_name, prose
from test_two_names_remedy import (Situation, exclusive_holder_of, hot_journal_beside_one, killed_writing,
                                   log_its_own_checkpoint_wrote, notes_database, sqlite3_holder_of)
from test_database_names import holder_of, writes
from file_layer_support import (SIGNALLED_DEADLINE, WITHOUT_LEASES, end_all, held_command, opened_or_waits,
                                run_without_leases)
from test_directory_held import SUPER_JOURNAL_WRITER
from test_read_only_mounts import bind_mounted  # noqa: F401 (the fixture a read-only mount's situation uses)
from test_access_lists import (THIRD, a_directory_of_the_owners, beside_a_killed_writers_log_one_acl_given,
                               beside_a_log_of_the_named_users_carrying_the_databases_acl_as_it_is,
                               database_shared_with_other_in_a_team_directory, held_by_its_owner_for_root,
                               open_without_reading_acls,
                               open_without_removing_acls, open_without_setting_acls)
from test_replaced_at_the_open import opened_with_a_swap
from test_keep_command import (OPENER, as_a_previous_version_left_it, ended, go_on, held_keep, logs_beside_each,
                               opened_while_held, started)
from test_keep_runs import finished_as_if_alone, keep_as_printed
from test_keep_sees_every_program import (OWNER, UNDUMPABLE_OPENER, given_to, keep_in_a_mount_namespace,
                                          owners_names, unread_named)
from test_other_users import as_user, run_by
from file_layer_support import SANITIZED, remedy_command
from test_user_namespace_refusals import (ANOTHER, ROOT_ALONE, SANDBOXED, opened_in_roots_namespace,
                                          roots_database_beside_planted)

DOCUMENT = pathlib.Path(__file__).resolve().parents[2] / "docs" / "database-files.md"

# A quoted text: the whole of a line (in a list item too) that is one code span in a block quote,
# between double backquotes where it holds backquotes of its own (its commands).
QUOTED = re.compile(r"^ *> (?:`` (.+) ``|`([^`]+)`)$", re.M)

# What a placeholder matches where the situation does not fix its value; anything else, any text.
NUMBER = r"\d+"
PLACEHOLDERS = {"uid": NUMBER, "gid": NUMBER, "group": NUMBER, "n": NUMBER, "pid": NUMBER, "otherpid": NUMBER,
                "mode": r"0[0-7]{3}"}


def quoted_texts():
    return [spaced or plain for spaced, plain in QUOTED.findall(DOCUMENT.read_text())]


def pattern_of(text):
    """The quoted `text` as a pattern: its placeholders as named groups, one named again as the
    same value."""
    pattern, named = "", set()
    for n, part in enumerate(re.split(r"<([a-z]+)>", text)):
        if n % 2 == 0:
            pattern += re.escape(part)
        elif part in named:
            pattern += f"(?P={part})"
        else:
            named.add(part)
            pattern += f"(?P<{part}>{PLACEHOLDERS.get(part, '.+?')})"
    return re.compile(pattern)


# What the engine said in a situation: the text of what it raised, the name it was given (None
# where the text has no frame), and the value of each placeholder the situation knows, one value
# or a set of those it may be.
Said = collections.namedtuple("Said", "text name values")


def stands_for(match, name, value):
    """Whether the placeholder `name` of the quoted text is in `match`, standing for `value` (or for
    one of the set `value`)."""
    return name in match.re.groupindex and match[name] in (value if isinstance(value, set) else {value})


def forms_of(said):
    """What follows each frame `said` is given in: "whole" (a text with no prefix), "prefix" (after
    the open's prefix alone) and "frame" (the reason in the open's whole frame)."""
    forms = {"whole": said.text}
    if said.text.startswith(PREFIX):
        forms["prefix"] = said.text[len(PREFIX):]
        frame = f"{PREFIX}unable to open database file {prose(said.name)}: "
        if said.name is not None and said.text.startswith(frame):
            forms["frame"] = said.text[len(frame):]
    return forms


def said_as(quoted, said, form):
    """Whether `said` is the `quoted` text in the form `form` (see forms_of), with every placeholder
    the situation knows standing for its value."""
    match = pattern_of(quoted).fullmatch(forms_of(said).get(form, ""))
    return match is not None and all(stands_for(match, name, value) for name, value in said.values.items())


def frameless():
    """The beginnings of the texts the document says follow the open's prefix without the rest of
    the frame."""
    listed = re.search(r"without the rest\s+of the frame, and are quoted from there: (.*?)\.\n",
                       DOCUMENT.read_text(), re.S)
    return re.findall(r"`([^`]+)`", listed[1]) if listed else []


def form_for(quoted, said):
    """The form the document gives `quoted` in: the frame itself, and a text raised with no frame at
    all (a ValueError), whole; the texts it lists as frameless after the prefix; any other as the
    reason in the frame."""
    if said.name is None or quoted.startswith(PREFIX):
        return "whole"
    if quoted.startswith(tuple(frameless())):
        return "prefix"
    return "frame"


def refused(name, **values):
    """What this process's open of `name` says."""
    return Said(opened_and_written(name, []), name, values)


def as_root():
    if os.geteuid() != 0:
        pytest.skip("only root gives files to other users and runs each party as a user of its own")


def real(path):
    return os.path.realpath(path)


# ---- the name --------------------------------------------------------------------------------

def in_a_missing_directory(tmp_path, request):
    name = str(tmp_path / "missing" / "shop.db")
    return [refused(name)]


def new_in_a_directory_this_user_may_not_write(tmp_path, request):
    as_root()
    place = tmp_path / "roots"
    place.mkdir()
    os.chmod(place, 0o755)
    name = str(place / "shop.db")
    return [Said(open_and_write(request.getfixturevalue("party"), name, [], OTHER), name, {})]


def the_frame_in_a_missing_directory(tmp_path, request):
    return [said._replace(values=dict(path=said.name, reason="No such file or directory"))
            for said in in_a_missing_directory(tmp_path, request)]


def with_a_nul(tmp_path, request):
    with pytest.raises(ValueError) as raised:
        ve.Commerce(str(tmp_path / "shop.db") + "\0x")
    return [Said(str(raised.value), None, {})]


def ending_in_a_slash(tmp_path, request):
    return [refused(str(tmp_path / "missing") + "/")]


def of_a_directory(tmp_path, request):
    return [refused(str(tmp_path)), refused(str(tmp_path) + "/")]


def too_long_for_its_journal(tmp_path, request):
    return [refused(str(tmp_path / ("x" * 250 + ".db")))]


def of_no_regular_file(tmp_path, request):
    return [refused(make_fifo(tmp_path)), refused("/dev/null")]


def of_a_link_to_nothing(tmp_path, request):
    os.symlink("missing.db", tmp_path / "shop.db")
    return [refused(str(tmp_path / "shop.db"))]


def of_a_file_no_database(tmp_path, request):
    return [refused(make_not_a_database(tmp_path))]


def of_another_programs_database(tmp_path, request):
    name = str(tmp_path / "notes.db")
    with sqlite3.connect(name) as db:
        db.execute("CREATE TABLE notes (body TEXT)")
    db.close()
    return [refused(name, path=name)]


def of_a_newer_versions_database(tmp_path, request):
    name = str(tmp_path / "shop.db")
    engine_database(name)
    with sqlite3.connect(name) as db:
        db.execute("INSERT INTO _migrations (name, checksum) VALUES ('999_from_a_later_version', 'ab')")
    db.close()
    return [refused(name, n="999")]


# ---- directories on the path ---------------------------------------------------------------

def in_a_directory_everybody_may_write(tmp_path, request):
    shared = everybody_may_write(tmp_path)
    return [refused(str(shared / "shop.db"), directory=real(shared))]


def in_a_directory_of_a_group_the_opener_is_not_in(tmp_path, request):
    as_root()
    group = unlisted_group()
    above = directory_of(0, tmp_path / "above", 0o775)
    os.chown(above, 0, group)
    return [refused(str(above / "shop.db"), gid=str(group), directory=real(above))]


def in_a_directory_whose_acl_lets_another_user_write(tmp_path, request):
    as_root()
    above = directory_of(0, tmp_path / "above", 0o755)
    set_acl(above, [(USER_OBJ, ALL), (USER, ALL, OTHER), (GROUP_OBJ, READ | SEARCH), (MASK, ALL),
                    (OTHERS, READ | SEARCH)])
    return [refused(str(above / "shop.db"), uid=str(OTHER), directory=real(above))]


def in_another_users_sticky_directory(tmp_path, request):
    as_root()
    sticky = sticky_directory_of(tmp_path, OTHER)
    return [refused(str(sticky / "shop.db"), directory=real(sticky))]


def in_a_directory_of_roots_in_another_users(tmp_path, request):
    as_root()
    vol = directory_of(VICTIM, tmp_path / "vol", 0o755)
    rootdir = directory_of(0, vol / "rootdir", 0o755)
    return [refused(str(rootdir / "shop.db"), directory=real(vol), entry=real(rootdir))]


def new_in_another_users_directory(tmp_path, request):
    as_root()
    vol = directory_of(VICTIM, tmp_path / "vol", 0o755)
    return [refused(str(vol / "shop.db"), directory=real(vol), entry=real(vol) + "/shop.db")]


def in_a_directory_another_user_made_ahead_in_a_sticky_one(tmp_path, request):
    as_root()
    shared = sticky_directory(tmp_path, "tmp")
    report = directory_of(OTHER, shared / "report", 0o755)
    return [refused(str(report / "shop.db"), entry=real(report), directory=real(shared))]


def in_directories_of_a_user_the_namespace_does_not_map(tmp_path, request):
    as_root()
    module = request.getfixturevalue("module_dir")
    sticky = sticky_directory_of(tmp_path, OTHER)
    vol = directory_of(OTHER, tmp_path / "vol", 0o755)
    rootdir = directory_of(0, vol / "rootdir", 0o755)
    return [Said(opened_in_roots_namespace(module, name, ROOT_ALONE, ROOT_ALONE), name, dict(directory=real(above)))
            for name, above in ((str(sticky / "shop.db"), sticky), (str(vol / "shop.db"), vol),
                                (str(rootdir / "shop.db"), vol))]


def opened_in_a_namespace_that_does_not_map_the_opener(tmp_path, request, owner, mode):
    """What a user's open says in the directory of `owner`'s of mode `mode`, in a namespace where root
    maps root and another user, but not the user."""
    as_root()
    os.chmod(tmp_path, 0o755)
    directory = directory_of(owner, tmp_path / "directory", mode)
    name = str(directory / "shop.db")
    maps = ROOT_ALONE + [(ANOTHER, ANOTHER, 1)]
    return [Said(opened_in_roots_namespace(request.getfixturevalue("module_dir"), name, maps, maps, uid=SANDBOXED),
                 name, dict(directory=real(directory)))]


def beside_a_companion_planted_in_a_namespace_that_does_not_map_the_opener(tmp_path, request):
    as_root()
    name, shared = roots_database_beside_planted(tmp_path, ["-wal"])
    said = opened_in_roots_namespace(request.getfixturevalue("module_dir"), name, ROOT_ALONE, ROOT_ALONE, uid=SANDBOXED)
    return [Said(said, name, dict(entry=real(name) + "-wal", directory=real(shared)))]


def in_its_own_directory_in_a_namespace_that_does_not_map_it(tmp_path, request):
    return opened_in_a_namespace_that_does_not_map_the_opener(tmp_path, request, SANDBOXED, 0o700)


def in_another_users_directory_in_a_namespace_that_does_not_map_the_opener(tmp_path, request):
    return opened_in_a_namespace_that_does_not_map_the_opener(tmp_path, request, ANOTHER, 0o1777)


def in_a_directory_of_a_group_the_namespace_does_not_map(tmp_path, request):
    as_root()
    team = directory_of(0, tmp_path / "team", 0o775)
    os.chown(team, -1, NOGROUP)
    name = str(team / "shop.db")
    return [Said(opened_in_roots_namespace(request.getfixturevalue("module_dir"), name, ROOT_ALONE, ROOT_ALONE),
                 name, dict(directory=real(team)))]


# ---- links on the path ---------------------------------------------------------------------

def through_another_users_link(tmp_path, request):
    # In a directory of root's, not a sticky one: the kernel itself follows the link.
    as_root()
    roots = directory_of(0, tmp_path / "roots", 0o755)
    os.symlink(directory_of(0, tmp_path / "elsewhere", 0o700), roots / "link")
    os.lchown(roots / "link", OTHER, -1)
    return [refused(str(roots / "link" / "shop.db"), link=real(roots) + "/link")]


def through_a_users_link_into_roots_files(tmp_path, request):
    as_root()
    u = directory_of(VICTIM, tmp_path / "u", 0o755)
    target = directory_of(0, tmp_path / "root-only", 0o700)
    engine_database(str(target / "shop.db"))
    os.symlink(target, u / "proj")
    os.lchown(u / "proj", VICTIM, -1)
    return [refused(str(u / "proj" / "shop.db"), link=real(u) + "/proj", uid=str(VICTIM), entry=real(target))]


# ---- beside the database ---------------------------------------------------------------------

def names_in_one_directory(tmp_path, names=2, log=False):
    """A database of the engine's in a directory of its own, given `names` names there once a
    writer was killed with rows in the log beside shop.db (where there is to be a `log`)."""
    home = tmp_path / "home"
    home.mkdir()
    shop, snap, third = (str(home / n) for n in ("shop.db", "snap.db", "third.db"))
    engine_database(shop)
    if log:
        killed_writing(shop, "LOG", 3)
    os.link(shop, snap)
    if names == 3:
        os.link(shop, third)
    return shop, snap, third


def with_a_second_name_and_no_log(tmp_path, request):
    shop, snap, _ = names_in_one_directory(tmp_path)
    return [refused(shop, path=shop, other=snap), refused(snap, path=snap, other=shop)]


def with_a_second_name_beside_its_log(tmp_path, request):
    shop, snap, _ = names_in_one_directory(tmp_path, log=True)
    return [refused(shop, path=shop, other=snap, log=shop + "-wal")]


def with_a_second_name_beside_whose_log_it_lies(tmp_path, request):
    shop, snap, _ = names_in_one_directory(tmp_path, log=True)
    return [refused(snap, path=snap, other=shop, log=shop + "-wal")]


def with_two_more_names_beside_its_log(tmp_path, request):
    shop, snap, third = names_in_one_directory(tmp_path, 3, log=True)
    return [refused(shop, path=shop, other=snap, third=third, log=shop + "-wal")]


def with_logs_beside_both_names(tmp_path, request):
    home = tmp_path / "home"
    home.mkdir()
    shop, snap = str(home / "shop.db"), str(home / "snap.db")
    engine_database(shop)
    killed_writing(shop, "SHOP", 3)
    os.rename(shop, snap)
    killed_writing(snap, "SNAP", 2)
    os.link(snap, shop)
    return [refused(shop, path=shop, other=snap, log=shop + "-wal", otherlog=snap + "-wal"),
            refused(snap, path=snap, other=shop, log=snap + "-wal", otherlog=shop + "-wal")]


def with_a_name_elsewhere(tmp_path, request, log=False):
    home = tmp_path / "home"
    home.mkdir()
    shop, snap = str(home / "shop.db"), str(tmp_path / "snap.db")
    engine_database(shop)
    values = {}
    if log:
        killed_writing(shop, "LOG", 3)
        values["log"] = shop + "-wal"
    os.link(shop, snap)
    return [refused(shop, path=shop, directory=str(home), mount=file_system_top(shop), **values)]


def holding(request, holder):
    """`holder` (a child that has a database open), ended with the test; its process id."""
    request.addfinalizer(lambda: end_all([holder[0]]))
    return holder[0].pid


def with_a_second_name_while_a_program_has_it_open(tmp_path, request):
    # A Commerce that opened shop.db before the second name was made.
    shop, snap = str(tmp_path / "shop.db"), str(tmp_path / "snap.db")
    engine_database(shop)
    pid = holding(request, holder_of(shop, "LIVE"))
    os.link(shop, snap)
    return shop, snap, pid


def held_under_this_name(tmp_path, request):
    shop, snap, pid = with_a_second_name_while_a_program_has_it_open(tmp_path, request)
    return [refused(shop, path=shop, other=snap, pid=str(pid))]


def held_under_the_other_name(tmp_path, request):
    shop, snap, pid = with_a_second_name_while_a_program_has_it_open(tmp_path, request)
    return [refused(snap, path=snap, other=shop, pid=str(pid))]


def held_beside_a_log_under_the_other_name(tmp_path, request):
    # A program writing under snap.db was killed after its commits while a Commerce has shop.db open.
    shop, snap, pid = with_a_second_name_while_a_program_has_it_open(tmp_path, request)
    writer = sqlite3_holder_of(snap)
    writes(writer, 2)
    writer[0].kill()
    writer[0].wait(timeout=DEADLINE)
    return [refused(shop, path=shop, other=snap, otherlog=snap + "-wal", pid=str(pid))]


def held_under_both_names(tmp_path, request):
    shop, snap, pid = with_a_second_name_while_a_program_has_it_open(tmp_path, request)
    other = holding(request, sqlite3_holder_of(snap))
    return [refused(shop, path=shop, other=snap, pid=str(pid), otherpid=str(other))]


def held_with_a_second_name_elsewhere(tmp_path, request):
    """A Commerce that opened home/shop.db before it was given the second name snap.db beside home:
    the two names, home and the Commerce's process id."""
    home = tmp_path / "home"
    home.mkdir()
    shop, snap = str(home / "shop.db"), str(tmp_path / "snap.db")
    engine_database(shop)
    pid = holding(request, holder_of(shop, "LIVE"))
    os.link(shop, snap)
    return shop, snap, home, pid


def held_under_a_name_elsewhere(tmp_path, request):
    _, snap, _, pid = held_with_a_second_name_elsewhere(tmp_path, request)
    return [refused(snap, path=snap, directory=str(tmp_path), mount=file_system_top(snap), pid=str(pid))]


def held_by_two_programs_under_this_name(tmp_path, request):
    # A Commerce and a plain sqlite3 program that both opened shop.db.
    shop, snap, pid = with_a_second_name_while_a_program_has_it_open(tmp_path, request)
    other = holding(request, sqlite3_holder_of(shop))
    both = {str(pid), str(other)}
    return [refused(shop, path=shop, other=snap, pid=both, otherpid=both)]


def held_in_exclusive_mode(tmp_path, request):
    # A plain sqlite3 program holds shop.db in exclusive locking mode, which keeps every other out.
    shop, snap = notes_database(tmp_path)
    pid = holding(request, exclusive_holder_of(shop))
    os.link(shop, snap)
    return [refused(shop, path=shop, other=snap, pid=str(pid))]


def situation_at_home(tmp_path, make):
    """The Situation of test_two_names_remedy that `make` makes, in a directory of its own."""
    home = tmp_path / "home"
    home.mkdir()
    here = Situation(str(home))
    make(here)
    return here


def with_a_log_its_own_checkpoint_wrote_into_the_file(tmp_path, request):
    here = situation_at_home(tmp_path, log_its_own_checkpoint_wrote)
    return [refused(here.snap, path=here.snap, other=here.shop, otherlog=here.shop + "-wal")]


def with_a_second_name_in_a_directory_named_with_backquotes(tmp_path, request):
    home = tmp_path / "a`b``c"
    home.mkdir()
    shop, snap = str(home / "shop.db"), str(home / "snap.db")
    engine_database(shop)
    os.link(shop, snap)
    return [refused(shop, shown=prose(shop), othershown=prose(snap), path=shop)]


def held_with_a_name_elsewhere(tmp_path, request):
    shop, _, home, _ = held_with_a_second_name_elsewhere(tmp_path, request)
    return [refused(shop, path=shop, directory=str(home), mount=file_system_top(shop))]


def in_rollback_mode_beside_a_hot_journal(tmp_path, request):
    here = situation_at_home(tmp_path, hot_journal_beside_one)
    return [refused(here.shop, path=here.shop, other=here.snap, log=here.shop + "-journal")]


def kept_by_the_command(tmp_path, request):
    shop, snap, _ = names_in_one_directory(tmp_path, log=True)
    kept, made = ve._keep_names(shop, []).split("\n")
    return [Said(kept, None, dict(path=shop, log=shop + "-wal")), Said(made, None, dict(other=snap, log=shop + "-wal"))]


def a_name_kept_by_the_command(tmp_path, request):
    return kept_by_the_command(tmp_path, request)[:1]


def a_name_made_a_database_of_its_own_by_the_command(tmp_path, request):
    return kept_by_the_command(tmp_path, request)[1:]


def a_name_made_from_its_own_log_by_the_command(tmp_path, request):
    shop, snap = logs_beside_each(tmp_path)
    _, made = ve._keep_names(shop, []).split("\n")
    return [Said(made, None, dict(other=snap, otherlog=snap + "-wal", otherindex=snap + "-shm", log=shop + "-wal"))]


def the_command_run_again(tmp_path, request):
    shop, snap, _ = names_in_one_directory(tmp_path, log=True)
    ve._keep_names(shop, [])
    return [said_by(ve._keep_names, shop, [snap], path=shop)]


def refusal_of_the_command(said):
    """The text of a refusal the keep command printed on its standard error."""
    assert said.startswith("velmora_files keep: ") and said.endswith("\n"), said
    return said[len("velmora_files keep: "):-1]


def a_program_given_its_file_back_by_the_command(tmp_path, request):
    run = opened_while_held(tmp_path, log=False, leases=False)
    end_all([run["opener"][0]])
    return [Said(refusal_of_the_command(run["said"]), None, dict(pid=str(run["opener"][0].pid), other=run["snap"]))]


def a_program_whose_open_waits_on_the_commands_lease(tmp_path, request):
    run = opened_while_held(tmp_path, log=False, leases=True)
    end_all([run["opener"][0]])
    return [Said(refusal_of_the_command(run["said"]), None, dict(other=run["snap"]))]


def a_second_run_of_the_command(tmp_path, request):
    shop = str(tmp_path / "shop.db")
    said = finished_as_if_alone(tmp_path, lambda: keep_as_printed(shop))
    return [Said(refusal_of_the_command(said[2]), None, dict(path=shop))]


def the_engines_open_while_the_command_runs(tmp_path, request):
    shop = str(tmp_path / "shop.db")
    return [Said(finished_as_if_alone(tmp_path, lambda: opened_and_written(shop, [])), shop, dict(path=shop))]


def opened_once_given_its_file(tmp_path, names):
    """The command, with `names` names, signalled (SIGINT) once a program has opened snap.db just
    after snap.db had its file of its own: what it exited with, its report, its refusal, and snap.db."""
    shop, snap, _ = names_in_one_directory(tmp_path, names=names, log=True)
    keep, keep_lines = held_keep("after", "snap.db", shop)
    opener = started(OPENER, snap)
    try:
        assert opened_or_waits(opener[1], opener[0].pid) is None
        keep.send_signal(signal.SIGINT)
        go_on(keep)
        status, said = ended(keep, SIGNALLED_DEADLINE)
        return status, keep_lines.until(None), said, snap
    finally:
        end_all([keep, opener[0]])


def a_name_kept_since_a_program_opened_its_file_of_its_own(tmp_path, request):
    status, _, said, snap = opened_once_given_its_file(tmp_path, 3)
    assert status == 1
    return [Said(refusal_of_the_command(said), None, dict(other=snap))]


def the_command_finished_since_a_program_opened_a_file_of_its_own(tmp_path, request):
    status, report, _, snap = opened_once_given_its_file(tmp_path, 2)
    assert status == 0
    return [Said(report[-1], None, dict(other=snap))]


def a_rename_the_system_refuses(tmp_path, request):
    shop, snap = notes_database(tmp_path)
    os.link(shop, snap)
    keep, _ = held_keep("refused", "snap.db", shop)
    go_on(keep)
    status, said = ended(keep)
    assert status == 1
    return [Said(refusal_of_the_command(said), None, dict(other=snap, reason="Operation not permitted"))]


def killed_with_the_log_moved(tmp_path, then):
    """A run killed just before snap.db's file of its own took the name, snap.db's log moved aside
    as an earlier version of the command moved it, a note then committed under snap.db, and `then`
    done with the work directory; what the next run says, its report's first line where it goes on."""
    shop, snap = logs_beside_each(tmp_path)
    keep, _ = held_keep("before", "snap.db", shop)
    keep.kill()
    ended(keep)
    work, _ = as_a_previous_version_left_it(tmp_path, snap, True)
    with sqlite3.connect(snap) as db:
        db.execute("INSERT INTO notes VALUES ('LATER')")
    db.close()
    then(tmp_path / work)
    made = tmp_path / work / "db"
    said = said_by(ve._keep_names, shop, [], kept=str(tmp_path / work / "was-wal"), other=snap, log=snap + "-wal",
                   **(dict(made=str(made)) if made.exists() else {}))
    return [said._replace(text=said.text.split("\n")[0])]


def a_killed_runs_log_kept_beside_its_file_of_its_own(tmp_path, request):
    return killed_with_the_log_moved(tmp_path, lambda work: None)


def a_killed_runs_log_that_cannot_go_back(tmp_path, request):
    return killed_with_the_log_moved(tmp_path, lambda work: os.unlink(work / "db"))


def a_log_left_beside_the_file_made_from_it(tmp_path, request):
    shop, snap = logs_beside_each(tmp_path)
    keep, lines = held_keep("after", "snap.db", shop)
    opener = started(OPENER, snap)
    try:
        opened_or_waits(opener[1], opener[0].pid)
        go_on(keep)
        assert ended(keep) == (0, "")
        made = lines.until(None)[1]
    finally:
        end_all([keep, opener[0]])
    return [Said(made, None, dict(other=snap, otherlog=snap + "-wal", otherindex=snap + "-shm", log=shop + "-wal"))]


def the_command_interrupted(tmp_path, request):
    shop, snap = logs_beside_each(tmp_path)
    keep, _ = held_keep("after", "snap.db", shop)
    keep.send_signal(signal.SIGINT)
    go_on(keep)
    status, said = ended(keep, SIGNALLED_DEADLINE)
    assert status == 1
    return [Said(refusal_of_the_command(said), None, dict(other=snap, log=snap + "-wal", index=snap + "-shm"))]


def the_command_while_programs_hold_both_names(tmp_path, request):
    shop, snap, pid = with_a_second_name_while_a_program_has_it_open(tmp_path, request)
    other = holding(request, sqlite3_holder_of(snap))
    return [said_by(ve._keep_names, shop, [], path=shop, other=snap, pid=str(pid), otherpid=str(other))]


def the_command_while_a_program_holds_it_in_exclusive_mode(tmp_path, request):
    shop, snap = notes_database(tmp_path)
    pid = holding(request, exclusive_holder_of(shop))
    os.link(shop, snap)
    return [said_by(ve._keep_names, shop, [], pid=str(pid))]


def the_command_without_a_name_elsewhere(tmp_path, request):
    home = tmp_path / "home"
    home.mkdir()
    shop, snap = str(home / "shop.db"), str(tmp_path / "snap.db")
    engine_database(shop)
    os.link(shop, snap)
    return [said_by(ve._keep_names, shop, [], path=shop, directory=str(home), mount=file_system_top(shop))]


def the_command_over_a_damaged_file(tmp_path, request):
    # A page of the file's overwritten: no file of its own made from it is whole.
    shop, snap, _ = names_in_one_directory(tmp_path)
    with open(shop, "r+b") as file:
        file.seek(4096 * 3)
        file.write(b"\xff" * 4096)
    return [said_by(ve._keep_names, shop, [], other=snap, source="the database file")]


# The owner of the database beside a program of its own it cannot see: a user no other test's
# party runs as, so that the program it hides stops no other test's run.
UNSEEN_OWNER = 10  # uucp
# The owner of the same case where no lease can be had: each case's program is one the other's run
# cannot see, and would name, were both cases run at one time as one user.
UNSEEN_OWNER_WITHOUT_LEASES = 13  # proxy
# The owner of the one beside a program it sees as well, for the same reason.
SEEN_OWNER = 39  # irc


def keep_by(request, runner, *names, **values):
    """What the keep command on `names` says, run as printed by the user `runner`."""
    command = remedy_command("keep", *names, module=request.getfixturevalue("module_dir"))
    status, said = run_by(request.getfixturevalue("party"), command, runner)
    assert status == 1, said
    return Said(said.removeprefix("velmora_files keep: ").rstrip("\n"), None, values)


def the_command_run_by_another_user(tmp_path, request, holding):
    # The owner's file, which its ACL lets VICTIM write, in a directory VICTIM may list; where
    # `holding`, a program of VICTIM's has it open, which the owner could not see.
    as_root()
    home, shop, _ = owners_names(tmp_path)
    os.chmod(home, 0o755)
    set_acl(shop, [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, VICTIM), (GROUP_OBJ, 0), (MASK, READ_WRITE), (OTHERS, 0)])
    if holding:
        holder = started(OPENER, shop, **as_user(VICTIM))
        request.addfinalizer(lambda: end_all([holder[0]]))
        assert holder[1].next() == "ready"
    return [keep_by(request, VICTIM, shop, path=shop, uid=str(OWNER))]


def the_owners_command_beside_a_program_of_its_own_it_cannot_see(tmp_path, request, leases=True, seen=False):
    # A program of the owner's that is not dumpable holds the other name: the lease is refused,
    # or none can be had. Where `seen`, a program the owner sees has the file open too. Where the
    # lease is refused, root's processes, which the owner cannot read, are named or counted too.
    as_root()
    owner = SEEN_OWNER if seen else UNSEEN_OWNER if leases else UNSEEN_OWNER_WITHOUT_LEASES
    _, shop, snap = owners_names(tmp_path, owner)
    holder = started(UNDUMPABLE_OPENER, snap, **as_user(owner))
    request.addfinalizer(lambda: end_all([holder[0]]))
    assert holder[1].next() == "ready"
    if seen:
        other = started(OPENER, shop, **as_user(owner))
        request.addfinalizer(lambda: end_all([other[0]]))
        assert other[1].next() == "ready"
        said = keep_by(request, owner, shop, path=shop, pid=str(other[0].pid))
    elif leases:
        said = keep_by(request, owner, shop, path=shop)
    if leases:
        said.values["what"] = unread_named(said.text, holder[0].pid)
        return [said]
    what = (f"the descriptors of process {holder[0].pid} (python3), which may have it open and write it, cannot be "
            "read: Permission denied")
    command = remedy_command("keep", shop, module=request.getfixturevalue("module_dir"))
    status, said = run_without_leases(command, **as_user(owner))
    assert status == 1, said
    return [Said(said.removeprefix("velmora_files keep: ").rstrip("\n"), None, dict(path=shop, what=what))]


def roots_command_where_proc_is_another_file_system(tmp_path, request, leases=True):
    as_root()
    if SANITIZED:
        pytest.skip("the address sanitizer's runtime needs /proc")
    shop, snap, _ = names_in_one_directory(tmp_path)
    holder = started(OPENER, snap)
    request.addfinalizer(lambda: end_all([holder[0]]))
    assert holder[1].next() == "ready"
    keep = [sys.executable, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py"), "keep", shop]
    if not leases:
        keep = [sys.executable, "-c", WITHOUT_LEASES, shlex.join(keep)]
    status, said = keep_in_a_mount_namespace("mount -t tmpfs none /proc", *keep)
    return [Said(said.removeprefix("velmora_files keep: ").rstrip("\n"), None,
                 dict(path=shop, what="/proc is not the kernel's process file system"))]


def the_owners_command_with_a_name_in_a_directory_it_cannot_list(tmp_path, request):
    as_root()
    a, b = directory_of(0, tmp_path / "a", 0o700), directory_of(0, tmp_path / "b", 0o700)
    shop, snap = str(a / "shop.db"), str(b / "snap.db")
    engine_database(shop)
    os.link(shop, snap)
    given_to(OWNER, a, b)
    os.chmod(b, 0o300)
    return [keep_by(request, OWNER, shop, snap, directory=str(b), reason="Permission denied")]


def an_engine_database(tmp_path, name="shop.db"):
    path = str(tmp_path / name)
    engine_database(path)
    return path


def beside_a_directory_at_a_companions_name(tmp_path, request):
    said = []
    for suffix in ("-wal", "-shm", "-journal"):
        name = an_engine_database(tmp_path, f"shop{suffix}.db")
        os.mkdir(name + suffix)
        said.append(refused(name, companion=name + suffix))
    return said


def beside_a_fifo_or_a_link_at_a_companions_name(tmp_path, request):
    fifo, link = str(tmp_path / "fifo.db"), an_engine_database(tmp_path, "link.db")
    os.mkfifo(fifo + "-wal")
    os.symlink("elsewhere", link + "-shm")
    return [refused(fifo, companion=fifo + "-wal"), refused(link, companion=link + "-shm")]


def beside_a_companion_with_a_second_name(tmp_path, request, beside=False):
    name = an_engine_database(tmp_path)
    open(name + "-wal", "x").close()
    (tmp_path / "elsewhere").mkdir()
    other = tmp_path / ("other" if beside else "elsewhere/other")
    os.link(name + "-wal", other)
    return [refused(name, companion=name + "-wal", **(dict(other=str(other)) if beside else {}))]


def beside_a_companion_with_a_second_name_beside_it(tmp_path, request):
    return beside_a_companion_with_a_second_name(tmp_path, request, beside=True)


def beside_a_file_of_zeros_at_a_companions_name(tmp_path, request):
    said = []
    for suffix in ("-wal", "-journal"):
        name = an_engine_database(tmp_path, f"shop{suffix}.db")
        pathlib.Path(name + suffix).write_bytes(bytes(64 * 1024))
        os.chmod(name + suffix, 0o600)
        said.append(refused(name, companion=name + suffix))
    return said


def beside_a_file_that_begins_as_a_kept_journal(tmp_path, request):
    name = an_engine_database(tmp_path)
    pathlib.Path(name + "-journal").write_bytes(bytes(1024) + WRITTEN)
    os.chmod(name + "-journal", 0o600)
    return [refused(name, path=name)]


def beside_a_hot_journal_naming_a_super_journal(tmp_path, request):
    name = an_engine_database(tmp_path)
    named = tmp_path / "keys"
    named.write_bytes(b"a file of the opener's\n")
    assert start(SUPER_JOURNAL_WRITER.format(path=name, named=str(named))).wait() == 0
    return [refused(name, path=name)]


def beside_another_users_companion_granting_more(tmp_path, request):
    # Root opens a user's private database beside that user's log, which everybody may read.
    as_root()
    name = an_engine_database(tmp_path)
    open(name + "-wal", "x").close()
    for path, mode in ((name, 0o600), (name + "-wal", 0o644)):
        os.chown(path, VICTIM, -1)
        os.chmod(path, mode)
    return [refused(name, companion=name + "-wal")]


def a_sandboxed_open_beside_a_companion_of_the_databases_mode(tmp_path, request):
    # Root opens a user's 0640 database, which its owner holds beside its 0640 log, where no ACL
    # can be read.
    as_root()
    party = request.getfixturevalue("party")
    name, opener, groups, _ = held_by_its_owner_for_root(tmp_path, party)
    return [Said(open_without_reading_acls(party, name, opener, groups), name, dict(companion=name + "-wal"))]


def a_sandboxed_open_where_one_file_has_an_acl(given):
    """Root's open, where the one file with an ACL (`given`: "database", "companion") keeps it unread."""
    def situation(tmp_path, request):
        as_root()
        party = request.getfixturevalue("party")
        name = beside_a_killed_writers_log_one_acl_given(tmp_path, party, given)
        return [Said(open_without_reading_acls(party, name, 0, [], reads=errno.EOPNOTSUPP), name,
                     dict(companion=name + "-wal"))]
    return situation


def beside_a_companion_of_a_user_who_may_not_write(tmp_path, request):
    as_root()
    name = an_engine_database(tmp_path)
    open(name + "-wal", "x").close()
    os.chown(name + "-wal", OTHER, -1)
    os.chmod(name + "-wal", 0o600)
    return [refused(name, companion=name + "-wal")]


def beside_a_name_a_member_who_may_not_write_took_in_the_shared_directory(tmp_path, request, entries):
    """The owner's open of its database shared by its ACL in the directory the document gives for it,
    beside a log that THIRD, who may not write the database, made with the ACL of `entries`."""
    party, name, team = shared_with_other(tmp_path, request, database_shared_with_other_in_a_team_directory)
    log = name + "-wal"
    open(log, "x").close()
    os.chown(log, THIRD, -1)
    set_acl(log, entries)
    return [Said(open_and_write(party, name, ["OWNER-ROW"], VICTIM, [team]), name,
                 dict(companion=log, uid=str(THIRD), directory=real(os.path.dirname(name))))]


def beside_a_name_a_member_who_may_not_write_took_granting_more(tmp_path, request):
    return beside_a_name_a_member_who_may_not_write_took_in_the_shared_directory(
        tmp_path, request, [(USER_OBJ, READ_WRITE), (GROUP_OBJ, READ), (OTHERS, READ)])


def beside_a_name_a_member_who_may_not_write_took_granting_nothing_more(tmp_path, request):
    return beside_a_name_a_member_who_may_not_write_took_in_the_shared_directory(
        tmp_path, request, [(USER_OBJ, 0), (USER, READ_WRITE, VICTIM), (USER, READ_WRITE, OTHER), (GROUP_OBJ, 0),
                            (MASK, READ_WRITE), (OTHERS, 0)])


def beside_a_log_of_a_lost_database(tmp_path, request):
    name = str(tmp_path / "shop.db")
    log, _ = wal_after_kill(name)
    return [refused(name, log=log)]


def beside_a_log_of_an_emptied_database(tmp_path, request):
    name = str(tmp_path / "shop.db")
    log, _ = wal_after_kill_beside_an_empty_file(name)
    return [refused(name, log=log)]


# ---- other users and group members -----------------------------------------------------------

# An ACL that shares a database with one user, the owning group's entry granting nothing: its mode
# reads 0660.
SHARED_WITH_ONE_USER = [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, 4242), (GROUP_OBJ, 0), (MASK, READ_WRITE),
                        (OTHERS, 0)]
# Such an ACL once its one user is taken out of it (`setfacl -x u:4242`): the mask stays.
NAMING_NOBODY = [entry for entry in SHARED_WITH_ONE_USER if entry[0] != USER]


def a_members_open_of_a_database_private_to_its_owner(tmp_path, request, acl=None):
    as_root()
    party = request.getfixturevalue("party")
    group = unlisted_group()
    team = directory_of_group(0, tmp_path / "team", 0o2775, group)
    name = str(team / "shop.db")
    assert member_opens(party, name, ["OWNER-ROW"], VICTIM, group) == "written"
    if acl:
        set_acl(name, acl)
    values = dict(path=name, uid=str(VICTIM), gid=str(group), mode="0660" if acl else "0600")
    if acl == SHARED_WITH_ONE_USER:
        values["parties"] = "user 4242 alone"
    return [Said(member_opens(party, name, ["MEMBER-ROW"], OTHER, group), name, values)]


def a_members_open_of_a_database_whose_acl_keeps_its_group_out(tmp_path, request):
    return a_members_open_of_a_database_private_to_its_owner(tmp_path, request, NAMING_NOBODY)


def a_members_open_of_a_database_whose_acl_shares_it_with_a_user(tmp_path, request):
    return a_members_open_of_a_database_private_to_its_owner(tmp_path, request, SHARED_WITH_ONE_USER)


def the_owners_database_in_a_team_directory(tmp_path, request, mode):
    """A party, and the path of a database the victim made in a directory of root's of mode `mode`
    that the other user's group may use, the victim a member of that group."""
    as_root()
    party = request.getfixturevalue("party")
    team = directory_of_group(0, tmp_path / "g", mode)
    name = str(team / "shop.db")
    owner_opens(party, name, "OWNER-ROW")
    return party, name


def a_members_open_of_a_database_of_a_group_it_is_not_in(tmp_path, request, setgid=False, acl=None):
    party, name = the_owners_database_in_a_team_directory(tmp_path, request, 0o770)
    values = dict(path=name, uid=str(VICTIM), gid=str(pwd.getpwuid(VICTIM).pw_gid), mode="0660" if acl else "0600")
    if acl:
        set_acl(name, acl)
    if acl == SHARED_WITH_ONE_USER:
        # No command is given: nor the group's, nor the setgid bit's.
        values["parties"] = "user 4242 alone"
    else:
        values["group"] = str(NOGROUP)
    if setgid:
        os.chmod(os.path.dirname(name), 0o2770)  # given after the database was made: it keeps its group
    elif acl != SHARED_WITH_ONE_USER:
        values["directory"] = real(os.path.dirname(name))
    return [Said(open_and_write(party, name, ["MEMBER-ROW"], OTHER), name, values)]


def a_members_open_of_a_database_of_a_group_it_is_not_in_under_the_setgid_bit(tmp_path, request):
    return a_members_open_of_a_database_of_a_group_it_is_not_in(tmp_path, request, setgid=True)


def a_members_open_of_a_database_with_an_acl_of_a_group_it_is_not_in(tmp_path, request):
    return a_members_open_of_a_database_of_a_group_it_is_not_in(tmp_path, request, acl=NAMING_NOBODY)


def a_members_open_of_a_database_with_an_acl_of_a_group_it_is_not_in_under_the_setgid_bit(tmp_path, request):
    return a_members_open_of_a_database_of_a_group_it_is_not_in(tmp_path, request, setgid=True, acl=NAMING_NOBODY)


def a_members_open_of_a_database_of_a_group_it_is_not_in_whose_acl_shares_it_with_a_user(tmp_path, request):
    return a_members_open_of_a_database_of_a_group_it_is_not_in(tmp_path, request, acl=SHARED_WITH_ONE_USER)


def a_members_open_while_the_owner_holds_a_log_it_may_only_read(tmp_path, request):
    party, name = the_owners_database_in_a_team_directory(tmp_path, request, 0o2770)
    os.chmod(name, 0o640)
    holder, lines = party(OPENS.format(name=name, opens=1, secret="OWNER-AGAIN"), VICTIM, [NOGROUP])
    assert lines.until("holding") == ["written"]
    os.chmod(name, 0o660)
    said = Said(open_and_write(party, name, ["MEMBER-ROW"], OTHER), name, dict(companion=name + "-wal", mode="0640"))
    assert finish(holder) == 0
    return [said]


def shared_with_other(tmp_path, request, setup):
    """A party, and the path and group of the database shared by its ACL that `setup` (of
    test_access_lists) makes."""
    as_root()
    party = request.getfixturevalue("party")
    return (party, *setup(tmp_path, party))


def an_owners_open_beside_the_named_users_log_it_may_not_read(tmp_path, request):
    party, name, team = shared_with_other(tmp_path, request,
                                          beside_a_log_of_the_named_users_carrying_the_databases_acl_as_it_is)
    return [Said(open_and_write(party, name, ["OWNER-ROW"], VICTIM, [team]), name,
                 dict(companion=name + "-wal", uid=str(OTHER)))]


def an_owners_open_beside_the_named_users_log_it_may_only_read(tmp_path, request):
    party, name, team = shared_with_other(tmp_path, request, database_shared_with_other_in_a_team_directory)
    assert open_and_write(party, name, ["OTHER-ROW"], OTHER, [team]) == "written"
    log = name + "-wal"
    assert os.stat(log).st_uid == OTHER
    set_acl(log, [(USER_OBJ, READ_WRITE), (USER, READ, VICTIM), (GROUP_OBJ, 0), (MASK, READ_WRITE), (OTHERS, 0)])
    return [Said(open_and_write(party, name, ["OWNER-ROW"], VICTIM, [team]), name,
                 dict(companion=log, uid=str(OTHER), mode="0660"))]


def a_named_users_open_where_the_system_sets_no_acl(tmp_path, request):
    party, name, team = shared_with_other(tmp_path, request, database_shared_with_other_in_a_team_directory)
    return [Said(open_without_setting_acls(party, name, ["OTHER-ROW"], OTHER, [team]), name,
                 dict(companion=name + "-wal", uid=str(VICTIM)))]


def a_members_sandboxed_open_in_the_sharing_directory(tmp_path, request):
    party, name, team = shared_with_other(tmp_path, request, database_shared_with_other_in_a_team_directory)
    return [Said(open_without_reading_acls(party, name, OTHER, [team]), name,
                 dict(entry=name, directory=str(pathlib.Path(name).parent)))]


def a_first_open_where_the_system_removes_no_acl(tmp_path, request):
    as_root()
    party = request.getfixturevalue("party")
    directory = a_directory_of_the_owners(tmp_path)
    set_acl(directory, [(USER_OBJ, ALL), (USER, READ_WRITE, OTHER), (GROUP_OBJ, READ | SEARCH), (MASK, ALL),
                        (OTHERS, READ | SEARCH)], DEFAULT_ACL)
    name = str(directory / "shop.db")
    return [Said(open_without_removing_acls(party, name, VICTIM), name, dict(directory=real(str(directory))))]


def owners_directory_with_a_database_everybody_may_write(tmp_path, request, log):
    """The path of a database of the victim's in a directory of its own that others may enter,
    everybody's to write, beside its private log left by a killed writer (`log`) or beside none."""
    as_root()
    party = request.getfixturevalue("party")
    directory = directory_of(VICTIM, tmp_path / "owners", 0o755)
    name = database_moved_into(party, directory, VICTIM)
    if log:
        holder, _ = party(WRITE_AND_HOLD.format(path=name, sku="IN-THE-LOG"), VICTIM)
        killed(holder)
    os.chmod(name, 0o666)
    return party, name


def a_writers_open_beside_the_owners_private_log(tmp_path, request):
    party, name = owners_directory_with_a_database_everybody_may_write(tmp_path, request, log=True)
    return [Said(open_and_write(party, name, ["WRITER-ROW"], OTHER), name,
                 dict(companion={name + "-wal", name + "-shm"}, uid=str(VICTIM)))]


def a_writers_open_where_it_may_not_make_the_missing_log(tmp_path, request):
    party, name = owners_directory_with_a_database_everybody_may_write(tmp_path, request, log=False)
    return [Said(open_and_write(party, name, ["WRITER-ROW"], OTHER), name,
                 dict(companion=name + "-wal", directory=real(os.path.dirname(name)), uid=str(VICTIM)))]


def an_owners_open_where_it_may_not_make_the_missing_log(tmp_path, request):
    as_root()
    party = request.getfixturevalue("party")
    directory = directory_of(0, tmp_path / "roots", 0o755)
    name = database_moved_into(party, directory, OTHER)
    return [Said(open_and_write(party, name, ["OWNER-ROW"], OTHER), name,
                 dict(companion=name + "-wal", directory=real(str(directory))))]


def a_readers_open_while_the_owner_has_no_companion_there(tmp_path, request):
    as_root()
    party = request.getfixturevalue("party")
    directory = directory_of(VICTIM, tmp_path / "owners", 0o755)
    name = database_moved_into(party, directory, VICTIM, 0o644)
    return [Said(open_and_write(party, name, ["READER-ROW"], OTHER), name,
                 dict(companion={name + "-wal", name + "-shm"}))]


# ---- a read-only mount -------------------------------------------------------------------------

def through_a_read_only_mount_alone_and_beside_a_writer(tmp_path, request):
    if os.geteuid() != 0:
        pytest.skip("only root makes a bind mount")
    rw, ro = request.getfixturevalue("bind_mounted")
    opened_and_written(str(rw / "shop.db"), ["RW-ROW"])
    alone = refused(str(ro / "shop.db"))
    writer = ve.Commerce(str(rw / "shop.db"))
    try:
        return [alone, refused(str(ro / "shop.db"))]
    finally:
        del writer


def meeting_a_program_in_exclusive_locking_mode(tmp_path, request):
    shop = real(tmp_path / "shop.db")
    engine_database(shop)
    pid = holding(request, exclusive_holder_of(shop))
    return [refused(shop, path=shop, pid=str(pid))]


def meeting_a_program_turned_to_exclusive_locking_mode_after_its_first_read(tmp_path, request):
    # SQLite's busy time-out (30 s) is no setting of Commerce's, and no test waits for a time-out:
    # the C++ test of the open, whose time-outs are settings, provokes the text, and this is the
    # text it pins for that program.
    test = (DOCUMENT.parents[1] / "tests" / "cpp" / "database_links_test.cpp").read_text()
    body = test.split("TEST_P(AProgramHoldingTheFileAsAClose, FailsTheOpenAsABusyDatabaseOnceTheBusyTimeOutHasPassed",
                      1)[1].split("\nTEST", 1)[0]
    pinned = re.search(r'EXPECT_EQ\(said,\s*"(Database error: [^"]+)"\);', body)
    cases = test.split("INSTANTIATE_TEST_SUITE_P(\n    Programs, AProgramHoldingTheFileAsAClose,", 1)[1].split(";", 1)[0]
    assert pinned and "turned_to_exclusive_locking_mode_after_its_first_read, false}" in cases
    return [Said(PREFIX + pinned[1], str(tmp_path / "shop.db"), {})]


# ---- ":memory:" and a forked child -------------------------------------------------------------

def in_memory_below_a_missing_temporary_directory(tmp_path, request):
    top = tmp_path / "missing"
    request.getfixturevalue("monkeypatch").setenv("TMPDIR", str(top))
    return [refused(":memory:", directory=str(top / f"velmora-{os.geteuid()}"), reason="No such file or directory")]


def in_a_child_forked_while_its_parent_had_it_open(tmp_path, request):
    done = run(GENERATIONS, tmp_path, "engine", timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    name = str(tmp_path / "shop.db")
    child = done.stdout.splitlines()[0]
    assert child.startswith("child parent's: "), child
    return [Said(child[len("child parent's: "):], name, dict(path=name))]


def with_the_database_replaced_at_the_open(tmp_path, request):
    name = str(tmp_path / "shop.db")
    engine_database(name)
    return [Said(opened_with_a_swap(name, "", without_proc), name, {}) for without_proc in (False, True)]


def with_the_log_replaced_at_the_open(tmp_path, request):
    name = str(tmp_path / "shop.db")
    engine_database(name)
    open(name + "-wal", "x").close()
    os.chmod(name + "-wal", 0o600)
    return [Said(opened_with_a_swap(name, "-wal", False), name, dict(companion=name + "-wal"))]


# ---- the copy and the put-back ---------------------------------------------------------------

def copy_and_shop(tmp_path):
    """A database of the engine's at shop.db, and its copy's name."""
    shop, copy = real(tmp_path / "shop.db"), real(tmp_path) + "/copy.db"
    engine_database(shop)
    return shop, copy


def said_by(command, *args, **values):
    """What a command of velmora_files says: its report, or the text of its refusal."""
    try:
        return Said(command(*args), None, values)
    except RuntimeError as error:
        return Said(str(error), None, values)


def copied_then_put_back(tmp_path):
    shop, copy = copy_and_shop(tmp_path)
    return (said_by(ve._copy_database, shop, copy, path=shop, copy=copy),
            said_by(ve._put_back, copy, shop, path=shop, copy=copy))


def a_copy_made(tmp_path, request):
    return [copied_then_put_back(tmp_path)[0]]


def a_copy_put_back(tmp_path, request):
    return [copied_then_put_back(tmp_path)[1]]


def a_copy_onto_a_file_that_holds_something(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    ve._copy_database(shop, copy)
    return [said_by(ve._copy_database, shop, copy, path=shop, copy=copy)]


def a_copy_onto_a_file_that_holds_something_while_a_program_has_the_source_open(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    ve._copy_database(shop, copy)
    pid = holding(request, holder_of(shop, "HELD"))
    return [said_by(ve._copy_database, shop, copy, path=shop, copy=copy, pid=str(pid))]


def a_copy_that_renews_an_older_one(tmp_path, request):
    # Beside the log, index and journal the engine keeps where others may make names, empty.
    shop, copy = copy_and_shop(tmp_path)
    os.chmod(tmp_path, 0o1777)
    ve._copy_database(shop, copy)
    assert opened_and_written(copy, []) == "written"
    assert [os.path.getsize(copy + suffix) for suffix in ("-wal", "-journal")] == [0, 0]
    return [said_by(ve._copy_database, shop, copy, True, path=shop, copy=copy, m=str(os.path.getsize(copy)))]


def a_copy_of_a_database_held_in_exclusive_locking_mode(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    pid = holding(request, exclusive_holder_of(shop))
    return [said_by(ve._copy_database, shop, copy, pid=str(pid), path=shop)]


def a_copy_onto_a_name_a_program_holds(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    pid = holding(request, holder_of(copy, "HELD"))
    return [said_by(ve._copy_database, shop, copy, pid=str(pid), copy=copy)]


def a_copy_beside_a_killed_writers_log(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    engine_database(copy)
    killed_writing(copy, "OLD", 2)
    return [said_by(ve._copy_database, shop, copy, companion=copy + "-wal", copy=copy)]


def a_copy_onto_another_users_file(tmp_path, request):
    as_root()
    shop, copy = copy_and_shop(tmp_path)
    open(copy, "w").close()
    os.chown(copy, OTHER, -1)
    return [said_by(ve._copy_database, shop, copy, uid=str(OTHER), copy=copy)]


def with_files_limited_to(size, command, *args, **values):
    """What `command` says while no file of this process may grow beyond `size` bytes."""
    import resource
    limits = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, limits[1]))
    try:
        return said_by(command, *args, **values)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, limits)


def a_copy_that_cannot_be_written(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    return [with_files_limited_to(256 * 1024, ve._copy_database, shop, copy, reason="File too large", copy=copy)]


def a_put_back_that_cannot_be_written(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    ve._copy_database(shop, copy)
    return [with_files_limited_to(256 * 1024, ve._put_back, copy, shop, reason="File too large", path=shop, copy=copy)]


def a_damaged_copy(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    ve._copy_database(shop, copy)
    with open(copy, "r+b") as file:
        file.seek(4096 * 2)
        file.write(b"\xa5" * 4096)
    return [said_by(ve._put_back, copy, shop, copy=copy)]


def a_copy_of_another_page_size(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    ve._copy_database(shop, copy)
    with contextlib.closing(sqlite3.connect(copy)) as db:
        db.executescript("PRAGMA journal_mode=DELETE; PRAGMA page_size=8192; VACUUM;")
    return [said_by(ve._put_back, copy, shop, n="8192", m="4096", path=shop, copy=copy)]


def a_copy_put_back_that_is(made):
    """What the put-back says of a copy `made` makes at its name (the values of the placeholders
    it gives, where the text has more than the copy's name)."""
    def situation(tmp_path, request):
        shop, copy = copy_and_shop(tmp_path)
        values = made(copy) or {}
        return [said_by(ve._put_back, copy, shop, **(values or {"copy": copy}))]
    return situation


def another_programs_database_at(copy):
    with contextlib.closing(sqlite3.connect(copy)) as db:
        db.execute("CREATE TABLE notes (body TEXT)")


def a_newer_versions_copy_at(copy):
    engine_database(copy)
    with contextlib.closing(sqlite3.connect(copy)) as db, db:
        db.execute("INSERT INTO _migrations (name, checksum) VALUES ('999_from_a_later_version', 'ab')")
    return {"copy": copy, "n": "999"}


def a_copy_beside_a_file_not_sqlites(copy):
    engine_database(copy)
    with open(copy + "-wal", "wb") as log:
        log.write(b"not a log" * 100)
    return {"log": copy + "-wal"}


def a_copy_beside_its_own_log(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    ve._copy_database(shop, copy)
    killed_writing(copy, "NEW", 2)
    return [said_by(ve._put_back, copy, shop, log=copy + "-wal", copy=copy)]


def a_put_back_of_a_copy_on_a_read_only_mount(tmp_path, request):
    if os.geteuid() != 0:
        pytest.skip("only root makes a bind mount")
    rw, ro = request.getfixturevalue("bind_mounted")
    shop, _ = copy_and_shop(tmp_path)
    ve._copy_database(shop, str(rw / "copy.db"))
    return [said_by(ve._put_back, str(ro / "copy.db"), shop, copy=str(ro / "copy.db"), reason="Read-only file system")]


def interrupted_at_its_last_look(word):
    """What the command `word` says when SIGINT comes at its last look before it puts the copy at
    its name or commits (test_copy_and_put_back_interrupted.py holds it at each of its steps)."""
    from test_copy_and_put_back_interrupted import STEPS
    from test_copy_reads_put_back_judges import released

    def situation(tmp_path, request):
        shop, copy = copy_and_shop(tmp_path)
        if word == "put-back":
            ve._copy_database(shop, copy)
        step = STEPS[word, "before-the-rename" if word == "copy" else "before-the-commit"]
        held = held_command(step, word, *([shop, copy] if word == "copy" else [copy, shop]))
        held[0].send_signal(signal.SIGINT)
        code, _, said = released(held, SIGNALLED_DEADLINE)
        assert code == 1
        named = dict(copy=copy) if word == "copy" else dict(path=shop)
        return [Said(said[len(f"velmora_files {word}: "):].rstrip("\n"), None, dict(signal="SIGINT", **named))]
    return situation


def a_put_back_while_a_program_has_the_database_open(tmp_path, request):
    shop, copy = copy_and_shop(tmp_path)
    ve._copy_database(shop, copy)
    pid = holding(request, holder_of(shop, "HELD"))
    return [said_by(ve._put_back, copy, shop, pid=str(pid), path=shop)]


# Each situation by a part of the text it provokes; a quoted text is provoked by the situation
# whose part is the longest found in it.
SITUATIONS = {
    "unable to open database file <path>: <reason>": the_frame_in_a_missing_directory,
    "No such file or directory": in_a_missing_directory,
    "Permission denied": new_in_a_directory_this_user_may_not_write,
    "embedded null byte": with_a_nul,
    "not a file name": ending_in_a_slash,
    "Is a directory": of_a_directory,
    "File name too long": too_long_for_its_journal,
    "not a regular file": of_no_regular_file,
    "dangling symbolic link": of_a_link_to_nothing,
    "file is not a database": of_a_file_no_database,
    "not a velmora database": of_another_programs_database,
    "written by a newer version": of_a_newer_versions_database,
    "anybody may rename or remove the files in": in_a_directory_everybody_may_write,
    "the members of group": in_a_directory_of_a_group_the_opener_is_not_in,
    "user <uid> may rename or remove": in_a_directory_whose_acl_lets_another_user_write,
    "who may rename or remove the files in it": in_another_users_sticky_directory,
    "in place of <entry>": in_a_directory_of_roots_in_another_users,
    "in place of a database made there": new_in_another_users_directory,
    "could have put it there": in_a_directory_another_user_made_ahead_in_a_sticky_one,
    "belongs to a user this user namespace does not map": in_directories_of_a_user_the_namespace_does_not_map,
    "the members of a group this user namespace does not map": in_a_directory_of_a_group_the_namespace_does_not_map,
    "and the namespace does not map this process's own user either, so the two cannot be told apart":
        in_its_own_directory_in_a_namespace_that_does_not_map_it,
    "and this user namespace does not map this process's own user":
        in_another_users_directory_in_a_namespace_that_does_not_map_the_opener,
    "may belong to another user, and anybody who may write <directory> could have put it there":
        beside_a_companion_planted_in_a_namespace_that_does_not_map_the_opener,
    "could not be read, so who its group bits let make names in it": a_members_sandboxed_open_in_the_sharing_directory,
    "is a symbolic link of another user's": through_another_users_link,
    "is a symbolic link of user <uid>": through_a_users_link_into_roots_files,
    "lost under the other. Run `<commands> keep <path>`, which keeps every row as the files are when it runs: this name "
    "keeps the database file, and <other> becomes a database of its own, a copy of the database file":
        with_a_second_name_and_no_log,
    "<other> will not have the rows in <log>": with_a_second_name_beside_its_log,
    "This name will not have the rows in <log>": with_a_second_name_beside_whose_log_it_lies,
    "<other> and <third> will not have the rows": with_two_more_names_beside_its_log,
    "No one name will have every row": with_logs_beside_both_names,
    "a copy of this name with <log> played back": in_rollback_mode_beside_a_hot_journal,
    "holds nothing the file lacks: its own checkpoint wrote every frame of it into the file":
        with_a_log_its_own_checkpoint_wrote_into_the_file,
    "keeps the database file and its log <log>.": a_name_kept_by_the_command,
    "is now a database of its own, made from": a_name_made_a_database_of_its_own_by_the_command,
    "made from the database file and <otherlog>, without the rows of <log>":
        a_name_made_from_its_own_log_by_the_command,
    "is the database file's one name: nothing to do": the_command_run_again,
    "which would put what it writes next where no name reads it": a_program_given_its_file_back_by_the_command,
    "while this ran, or tried to without waiting": a_program_whose_open_waits_on_the_commands_lease,
    "another run of this command is at work on <path>": a_second_run_of_the_command,
    "a run of velmora_files keep is at work on <path>": the_engines_open_while_the_command_runs,
    "keeps its file of its own, which a program opened while this ran": a_name_kept_since_a_program_opened_its_file_of_its_own,
    "so this finished: it keeps what it opened.": the_command_finished_since_a_program_opened_a_file_of_its_own,
    "could not be given its file of its own: <reason>: nothing was changed": a_rename_the_system_refuses,
    "interrupted by SIGINT: <other> names the database file again": the_command_interrupted,
    "when a run of this command was killed, and cannot go back, since the database file may have been written "
    "since: it stays there": a_killed_runs_log_kept_beside_its_file_of_its_own,
    "when a run of this command was killed, and cannot go back, since the database file may have been written "
    "since: it is kept there": a_killed_runs_log_that_cannot_go_back,
    "<otherindex> removed; <otherlog> stays beside it as its log, every frame of which it holds":
        a_log_left_beside_the_file_made_from_it,
    "this name keeps the database file, while the program under it (process <pid>) goes on, and <other> becomes a "
    "database of its own, a copy of this name": held_under_this_name,
    "<other> keeps the database file, while the program under it (process <pid>) goes on": held_under_the_other_name,
    "while the programs under it (process <pid> and process <otherpid>) go on": held_by_two_programs_under_this_name,
    "goes on, and <other> becomes a database of its own, the database file with the rows of <otherlog>":
        held_beside_a_log_under_the_other_name,
    "Programs have the database open under more than one name, under this name": held_under_both_names,
    "each writing a log of its own: nothing was changed": the_command_while_programs_hold_both_names,
    "in exclusive locking mode (process <pid>), which keeps every other program from reading it. Once it has closed it":
        held_in_exclusive_mode,
    "in exclusive locking mode (process <pid>), which keeps every other program from reading it: nothing was changed":
        the_command_while_a_program_holds_it_in_exclusive_mode,
    "and no name here shows under which": held_under_a_name_elsewhere,
    "and what each other name becomes. It changes nothing where a program has the database open, and":
        with_a_name_elsewhere,
    "and what each other name becomes. It changes nothing where a program has the database open under another name":
        held_with_a_name_elsewhere,
    "or were given: nothing was changed": the_command_without_a_name_elsewhere,
    "SQLite's integrity check of it, made from": the_command_over_a_damaged_file,
    "the files this makes must be that user's: nothing was changed; run this as that user or as root":
        lambda tmp_path, request: the_command_run_by_another_user(tmp_path, request, False),
    "run this as root, who alone sees every program":
        lambda tmp_path, request: the_command_run_by_another_user(tmp_path, request, True),
    "once they have closed it, this same command goes through; root":
        the_owners_command_beside_a_program_of_its_own_it_cannot_see,
    "this same command goes through": roots_command_where_proc_is_another_file_system,
    "open (process <pid>), and which others do cannot be seen, since <what>: nothing was changed; once they":
        lambda tmp_path, request: the_owners_command_beside_a_program_of_its_own_it_cannot_see(tmp_path, request,
                                                                                               seen=True),
    "open cannot be seen, since <what>: nothing was changed; root, who sees":
        lambda tmp_path, request: the_owners_command_beside_a_program_of_its_own_it_cannot_see(tmp_path, request, False),
    "run this again where /proc shows every process and its descriptors":
        lambda tmp_path, request: roots_command_where_proc_is_another_file_system(tmp_path, request, False),
    "cannot be listed (<reason>), so the work a killed run": the_owners_command_with_a_name_in_a_directory_it_cannot_list,
    "Outside the command, a backslash stands before each backquote": with_a_second_name_in_a_directory_named_with_backquotes,
    "is a directory, not a regular file": beside_a_directory_at_a_companions_name,
    "<companion> is not a regular file": beside_a_fifo_or_a_link_at_a_companions_name,
    "has more than one link: remove its other link": beside_a_companion_with_a_second_name,
    "has more than one link, <other>: remove that link": beside_a_companion_with_a_second_name_beside_it,
    "holds something other than SQLite's own content": beside_a_file_of_zeros_at_a_companions_name,
    "nothing in it ties it to this database": beside_a_file_that_begins_as_a_kept_journal,
    "a transaction across several database files": beside_a_hot_journal_naming_a_super_journal,
    "grants access the database file does not grant": beside_another_users_companion_granting_more,
    "the ACLs of <companion> and the database file could not be read":
        a_sandboxed_open_beside_a_companion_of_the_databases_mode,
    "the ACL of <companion> could not be read": a_sandboxed_open_where_one_file_has_an_acl("companion"),
    "the database file's ACL could not be read": a_sandboxed_open_where_one_file_has_an_acl("database"),
    "belongs to a user who may not write the database file": beside_a_companion_of_a_user_who_may_not_write,
    "does not grant: its owner, user <uid>, or root may remove it": beside_a_name_a_member_who_may_not_write_took_granting_more,
    "write the database file: its owner, user <uid>, or root may remove it":
        beside_a_name_a_member_who_may_not_write_took_granting_nothing_more,
    "its database is missing": beside_a_log_of_a_lost_database,
    "its database is empty": beside_a_log_of_an_emptied_database,
    "is private to its owner": a_members_open_of_a_database_private_to_its_owner,
    "makes the databases made in it later take group": a_members_open_of_a_database_of_a_group_it_is_not_in,
    "and this user is not in group": a_members_open_of_a_database_of_a_group_it_is_not_in_under_the_setgid_bit,
    "its ACL keeps its group <gid> from reading it": a_members_open_of_a_database_whose_acl_keeps_its_group_out,
    "whose group bits are the ACL's mask): it shares it with <parties>": a_members_open_of_a_database_whose_acl_shares_it_with_a_user,
    "and this user is not in group <gid>: its ACL shares it with <parties>":
        a_members_open_of_a_database_of_a_group_it_is_not_in_whose_acl_shares_it_with_a_user,
    "whose group bits are its ACL's mask": a_members_open_of_a_database_with_an_acl_of_a_group_it_is_not_in_under_the_setgid_bit,
    "`chgrp <group> <path> && setfacl -m g::rw <path>` and then opens it once; the setgid bit":
        a_members_open_of_a_database_with_an_acl_of_a_group_it_is_not_in,
    "may only be read by this user": a_members_open_while_the_owner_holds_a_log_it_may_only_read,
    "who may write the database file: an open by its owner, user <uid>":
        an_owners_open_beside_the_named_users_log_it_may_only_read,
    "may not be read by this user": a_writers_open_beside_the_owners_private_log,
    "an open by its owner, user <uid>, gives it": an_owners_open_beside_the_named_users_log_it_may_not_read,
    "could not be given an entry in its ACL": a_named_users_open_where_the_system_sets_no_acl,
    "may carry entries of that directory's default ACL": a_first_open_where_the_system_removes_no_acl,
    "is missing and <directory> may not be written": an_owners_open_where_it_may_not_make_the_missing_log,
    "has the database open; in a sticky directory of root's": a_writers_open_where_it_may_not_make_the_missing_log,
    "is missing, and only a user who may write": a_readers_open_while_the_owner_has_no_companion_there,
    "Read-only file system": through_a_read_only_mount_alone_and_beside_a_writer,
    "replaced by another file while this open looked at it": with_the_database_replaced_at_the_open,
    "in exclusive locking mode (process <pid>), which keeps every other program from reading it: open it again":
        meeting_a_program_in_exclusive_locking_mode,
    "timed out waiting for connection": meeting_a_program_turned_to_exclusive_locking_mode_after_its_first_read,
    "<companion> was replaced by another file while this open looked at it: open again":
        with_the_log_replaced_at_the_open,
    "unable to create temporary database file": in_memory_below_a_missing_temporary_directory,
    "was open in the process this one was forked from": in_a_child_forked_while_its_parent_had_it_open,
    "pages, integrity ok, mode 0600": a_copy_made,
    "mode 0600, replacing what <copy> held": a_copy_that_renews_an_older_one,
    "which keeps its file, owner, mode and ACL, run `<commands> put-back <path> <copy>`":
        a_copy_onto_a_file_that_holds_something,
    "first let every program that has <path> open close it": a_copy_onto_a_file_that_holds_something_while_a_program_has_the_source_open,
    "held (<m> pages): <n> pages, integrity ok": a_copy_put_back,
    "holds no database (not a table)": a_copy_put_back_that_is(lambda copy: open(copy, "w").close()),
    "not a velmora database: <copy>: nothing was changed": a_copy_put_back_that_is(another_programs_database_at),
    "newer version (migration <n>): nothing was changed": a_copy_put_back_that_is(a_newer_versions_copy_at),
    "holds something other than SQLite's own content: move it away (it is left as it was); then run this again":
        a_copy_put_back_that_is(a_copy_beside_a_file_not_sqlites),
    "in exclusive locking mode (process <pid>), which keeps every other program from reading it: nothing was copied":
        a_copy_of_a_database_held_in_exclusive_locking_mode,
    "open (process <pid>): nothing was changed; run this again once it has closed it": a_copy_onto_a_name_a_program_holds,
    "and SQLite would read it with the copy": a_copy_beside_a_killed_writers_log,
    "copy to a name of your own": a_copy_onto_another_users_file,
    "the copy could not be written beside": a_copy_that_cannot_be_written,
    "could not be written into <path>": a_put_back_that_cannot_be_written,
    "fails integrity_check": a_damaged_copy,
    "SQLite writes no copy into a database of another page size": a_copy_of_another_page_size,
    "and may hold rows of it": a_copy_beside_its_own_log,
    "run this again once every program has closed it": a_put_back_while_a_program_has_the_database_open,
    "put back a copy this user may write": a_put_back_of_a_copy_on_a_read_only_mount,
    "; the copy begun beside <copy> was removed": interrupted_at_its_last_look("copy"),
    "; what it had written into <path> was rolled back": interrupted_at_its_last_look("put-back"),
}


def situation_for(text):
    """The parts of SITUATIONS that pick a situation for the quoted `text`: the longest found in it
    (one, where the table is sound)."""
    found = [part for part in SITUATIONS if part in text]
    longest = max(map(len, found), default=0)
    return [part for part in found if len(part) == longest]


QUOTED_TEXTS = quoted_texts()


@pytest.mark.parametrize("text", QUOTED_TEXTS, ids=[" ".join(situation_for(text)) or text for text in QUOTED_TEXTS])
def test_each_text_the_document_quotes_is_what_the_engine_says_where_it_says_it(tmp_path, request, text):
    parts = situation_for(text)
    assert len(parts) == 1, f"no one situation provokes {text!r}: {parts}"
    for said in SITUATIONS[parts[0]](tmp_path, request):
        assert said_as(text, said, form_for(text, said)), (text, form_for(text, said), said)


def test_the_frameless_texts_the_document_lists_are_quoted_texts():
    assert [beginning for beginning in frameless()
            if not any(text.startswith(beginning) for text in QUOTED_TEXTS)] == []
    assert len(frameless()) > 0


def test_every_situation_provokes_a_text_the_document_quotes():
    picked = {part for text in QUOTED_TEXTS for part in situation_for(text)}
    assert (len(QUOTED_TEXTS) > 0, sorted(set(SITUATIONS) - picked)) == (True, [])


# ---- how a text names a file -----------------------------------------------------------------

def a_second_name_in_a_sticky_directory(lies, tmp_path):
    os.chmod(lies, 0o1777)
    home = tmp_path / "home"
    home.mkdir()
    engine_database(str(home / "shop.db"))
    os.link(home / "shop.db", lies / "scratch.db")
    lying = str(lies / "scratch.db")
    reason = more_than_one_name(lying)[len(f"{PREFIX}unable to open database file {lying}: "):]
    # Its commands hold braces, which the test's formatting of a reason would read.
    return "scratch.db", reason.replace("{", "{{").replace("}", "}}")


def another_programs_database(lies, tmp_path):
    with sqlite3.connect(lies / "notes.db") as db:
        db.execute("CREATE TABLE notes (body TEXT)")
    db.close()
    return "notes.db", None


def a_log_beside_a_missing_database(lies, tmp_path):
    (lies / "shop.db-wal").write_bytes(b"pages of a lost database")
    return "shop.db", None


def a_file_of_zeros_at_the_log(lies, tmp_path):
    engine_database(str(lies / "shop.db"))
    (lies / "shop.db-wal").write_bytes(bytes(4096))
    os.chmod(lies / "shop.db-wal", 0o600)
    return "shop.db", "{lies}/shop.db-wal holds something other than SQLite's own content: move it away (it is left as it was)"


def a_directory_at_the_journal(lies, tmp_path):
    engine_database(str(lies / "shop.db"))
    (lies / "shop.db-journal").mkdir()
    return "shop.db", "{lies}/shop.db-journal is a directory, not a regular file"


# Each situation's file, and its reason in the frame (None: a frameless text, given here whole).
NAMED = {
    a_second_name_in_a_sticky_directory: None,
    another_programs_database: f"{PREFIX}not a velmora database: {{lies}}/notes.db",
    a_log_beside_a_missing_database: leftover_log("{lies}/shop.db-wal", "missing"),
    a_file_of_zeros_at_the_log: None,
    a_directory_at_the_journal: None,
}


@pytest.mark.parametrize("reached", ["relative", "through a link"])
@pytest.mark.parametrize("situation", NAMED, ids=lambda situation: situation.__name__)
def test_a_text_names_each_file_where_it_lies_whatever_name_reached_it(tmp_path, monkeypatch, situation, reached):
    # The frame repeats the name as given; every file a reason names is named from "/" with every
    # link resolved, which reaches it whatever directory the text is read in.
    lies = pathlib.Path(real(tmp_path)) / "lies"
    lies.mkdir()
    if reached == "relative":
        monkeypatch.chdir(tmp_path)
        via = "lies"
    else:
        os.symlink(lies, tmp_path / "link")
        via = str(tmp_path / "link")
    file, reason = situation(lies, tmp_path)
    name = f"{via}/{file}"
    whole = NAMED[situation] or f"{PREFIX}unable to open database file {name}: {reason}"
    assert opened_and_written(name, ["ROW"]) == whole.format(lies=lies)


# ---- the directory the document shows for sharing by an ACL ------------------------------------

def commands_shown_for_sharing_by_an_acl():
    """The commands of the shell block the document shows for sharing a database with one user by
    its ACL: root's, then the owner's."""
    section = DOCUMENT.read_text().split("**Sharing a database with one user by its ACL**", 1)[1]
    block = re.search(r"```sh\n(.*?)```", section, re.S)[1]
    return block.splitlines()


@pytest.mark.parametrize("first", ["owner", "named-user"])
def test_the_directory_the_document_shows_serves_the_owner_and_the_user_its_acl_names(tmp_path, request, first):
    # Root makes the directory and the owner shares its database as the document shows, the group
    # one both are in, and opens it once; then whoever opens first, the other opens and writes
    # while it holds the database, and again after it closed.
    as_root()
    party = request.getfixturevalue("party")
    team = unlisted_group()
    directory = tmp_path / "shop"
    name = str(directory / "shop.db")
    made, shared = [line.replace("<group>", str(team)).replace("<directory>", str(directory))
                    .replace("<uid>", str(OTHER)) for line in commands_shown_for_sharing_by_an_acl()]
    assert subprocess.run(made, shell=True, capture_output=True, text=True).returncode == 0, made
    assert open_and_write(party, name, ["MADE"], VICTIM, [team]) == "written"
    run_as_printed_by(party, shared, VICTIM, [team])
    assert open_and_write(party, name, [], VICTIM, [team]) == "written"
    users = [VICTIM, OTHER] if first == "owner" else [OTHER, VICTIM]
    rows = ["MADE", f"ROW-{users[0]}", f"ROW-{users[1]}"]
    holder = party(MEMBER.format(path=name, row=rows[1], rows=rows), users[0], [team])
    assert open_and_write(party, name, [rows[2]], users[1], [team]) == "written"
    assert seen(holder) == " ".join(rows)
    assert finish(holder[0]) == 0
    assert open_and_write(party, name, ["AGAIN"], users[1], [team]) == "written"
    assert stored_skus(name) == set(rows) | {"AGAIN"}
