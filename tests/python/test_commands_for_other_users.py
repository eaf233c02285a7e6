"""A command a refusal gives another user than the one who met it (root, where only root may run
it; the database file's owner) runs for that user as printed. The engine installed into a user's
own site directory (as pip install --user puts it) is found by `-P -m` only by that user's
interpreter: root's and the owner's never look there, so the command they are given names the
commands module by its path. Where the owner is to run it and this user cannot tell that the owner
may reach that path, the text says so, and root's run is the one that goes through. Each party
runs as a user of its own, so these run as root only."""
import glob
import os
import pwd
import re
import shutil
import subprocess
import sys

import pytest

import velmora_embedded as ve

from file_layer_support import (ALL, DEADLINE, GROUP_OBJ, MASK, OTHERS, READ, SEARCH, USER, USER_OBJ, commands_in,
                                end_all, installed_interpreter, login_session, more_than_one_name, planted_directory,
                                prose, remedy_command, set_acl, set_apart, sh)
from test_keep_sees_every_program import owners_names, unread_named
from test_other_users import as_user, tmp_path  # noqa: F401 (below a directory every party may pass through)
from test_database_files_doc import DOCUMENT, pattern_of
from test_paths_judged_whole import directory_of
from test_two_names_remedy import SHELLS, sqlite3_holder_of

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs each party as a user of its own")

# The user whose own site directory holds the engine, and the owner of the database that user is
# refused at: users no other test's party runs as, so that the owner's login session below stops
# no other test's run.
INSTALLER = 34  # backup
OWNER = 38  # list

NO_MODULE = "No module named velmora_files"


def clean_environment(home):
    """A login shell's environment for a user whose home is `home`: no module path of the tests'."""
    env = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8"}
    # A sanitized module needs its runtime first, and the runtime the settings it runs with.
    for name in ("LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def installed_for(tmp_path, uid, home_mode):
    """The engine and its commands module placed where site.getusersitepackages() of the user `uid`
    points, in a home of that user's of mode `home_mode`, as pip install --user puts them: that
    user's environment and the site directory."""
    home = directory_of(uid, tmp_path / f"home-{uid}", home_mode)
    env = clean_environment(home)
    site = subprocess.run([sys.executable, "-c", "import site; print(site.getusersitepackages())"], env=env,
                          capture_output=True, text=True, check=True, **as_user(uid)).stdout.strip()
    made = home
    for part in os.path.relpath(site, home).split(os.sep):
        made = directory_of(uid, made / part, 0o755)
    for module in (ve.__file__, os.path.join(os.path.dirname(ve.__file__), "velmora_files.py")):
        placed = shutil.copy(module, site)
        os.chown(placed, uid, -1)
        os.chmod(placed, 0o755 if placed.endswith(".so") else 0o644)
    return env, site


def run(command, shell, uid=0, env=None, cwd="/"):
    """`command` pasted into the POSIX shell `shell` by the user `uid`, in `cwd`."""
    env = env or clean_environment(pwd.getpwuid(uid).pw_dir if uid else "/root")
    who = as_user(uid) if uid else {}
    return subprocess.run(command, shell=True, executable=shell, env=env, capture_output=True, text=True,
                          timeout=DEADLINE, **dict(who, cwd=cwd))


def refusal_at_the_open(path, env, python=sys.executable):
    """What the installer's open of `path` with the interpreter `python` raises, whole."""
    done = subprocess.run([python, "-c", "import sys, velmora_embedded as ve\ntry:\n ve.Commerce(sys.argv[1])\n"
                           "except RuntimeError as error:\n print(error)", path], env=env, capture_output=True,
                          text=True, timeout=DEADLINE, check=True, **as_user(INSTALLER))
    return done.stdout.rstrip("\n")


def documented(said):
    """Whether docs/database-files.md quotes the note that follows the command in `said`, with
    each placeholder standing for something."""
    note = re.search(r"` (\(.*?\))(?:, which keeps|\n|$)", said)[1]
    quoted = [line[2:] for line in DOCUMENT.read_text().splitlines() if line.startswith("> (")]
    return any(pattern_of(line).fullmatch(note) for line in quoted)


def ran_the_engine(done):
    """Whether the pasted command reached the commands module: it did its work, or keep itself
    said why not."""
    return NO_MODULE not in done.stderr and (done.returncode == 0 or done.stderr.startswith("velmora_files keep: "))


def test_a_command_only_root_may_run_runs_for_root_from_a_users_own_install(tmp_path):
    # One case after another, never beside each other: each one's login would be a program the
    # other's run cannot see.
    for met_at in ("open", "keep"):
        for shell in SHELLS:
            # Every party passes through to its own directory, as below tmp_path itself.
            os.chmod(tmp_path, 0o755)
            each = tmp_path / f"{met_at}-{os.path.basename(shell)}"
            each.mkdir(mode=0o755)
            only_root_may_run_it(each, shell, met_at)


def only_root_may_run_it(tmp_path, shell, met_at):
    # The installer's database has a second name, and a program of the installer's has it open under
    # shop.db, in its login's company: the owner's run gets no lease and cannot see its login's own
    # session process, so the installer's open, or its own keep (its words, which its own
    # interpreter finds in its site directory), says only root may run keep, and gives root a
    # command; root pastes it in the docs' sharing directory, where another user left a
    # velmora_files.py: it runs the installer's engine, and keeps, the program going on.
    env, site = installed_for(tmp_path, INSTALLER, 0o700)
    _, shop, snap = owners_names(tmp_path, INSTALLER)
    os.chmod(os.path.dirname(shop), 0o755)
    for_root = remedy_command("keep", shop, module=site, others=True)
    holder = sqlite3_holder_of(shop, **as_user(INSTALLER))
    try:
        with login_session(INSTALLER, pwd.getpwuid(INSTALLER).pw_gid) as login:
            if met_at == "open":
                said = refusal_at_the_open(shop, env)
                whole = more_than_one_name(shop, here=[snap], held={shop: holder[0].pid}, module=site,
                                           root_alone=INSTALLER)
            else:
                own = run(f"{sh(sys.executable)} -P -m velmora_files keep {sh(shop)}", shell, INSTALLER, env)
                assert own.returncode == 1, own.stderr
                said = own.stderr
                whole = (f"velmora_files keep: A program has {prose(shop)} open (process {holder[0].pid}), and which "
                         f"others do cannot be seen, since {unread_named(said, login.pid)}: nothing was changed; once they "
                         "have closed it, this same command goes through; root, who sees every program where /proc "
                         f"is the kernel's own, may run it now: {set_apart(for_root)}\n")
            (command,) = commands_in(said)
            shared, mark = planted_directory(tmp_path)
            done = run(command, shell, cwd=shared)
        assert (done.returncode, done.stderr, os.path.exists(mark)) == (0, "", False), done.stderr
        assert os.stat(shop).st_nlink == os.stat(snap).st_nlink == 1
        assert said == whole, said
        if met_at == "open":
            assert documented(said)
    finally:
        end_all([holder[0]])


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("home", ["passable", "private", "passable-but-the-acl-keeps-the-owner-out"])
def test_a_command_the_owner_may_run_runs_for_the_owner_where_this_user_can_tell_it_reaches_it(tmp_path, shell, home):
    # The owner's private database has a second name; another user, with the engine in its own
    # site directory, is refused at it, and told that only the owner or root may run keep. Where
    # everybody may pass through that user's home and read the site directory, the owner, beside a
    # login session of its own, runs the command as printed. Where the home is private, or the site
    # directory's ACL names the owner with nothing, the text says whether the owner may reach the
    # site directory cannot be told, and the owner cannot (the command cannot find the engine);
    # root's run keeps.
    env, site = installed_for(tmp_path, INSTALLER, 0o700 if home == "private" else 0o755)
    if home.endswith("acl-keeps-the-owner-out"):
        set_acl(site, [(USER_OBJ, ALL), (USER, 0, OWNER), (GROUP_OBJ, READ | SEARCH), (MASK, READ | SEARCH),
                       (OTHERS, READ | SEARCH)])
    _, shop, snap = owners_names(tmp_path, OWNER)
    os.chmod(os.path.dirname(shop), 0o755)
    said = refusal_at_the_open(shop, env)
    (command,) = commands_in(said)
    with login_session(OWNER, pwd.getpwuid(OWNER).pw_gid):
        by_owner = run(command, shell, OWNER, clean_environment("/"))
    if home == "passable":
        assert ran_the_engine(by_owner), by_owner.stderr
    else:
        assert by_owner.returncode != 0 and "velmora_files.py" in by_owner.stderr, by_owner.stderr
    by_root = run(command, shell)
    assert (by_root.returncode, by_root.stderr) == (0, ""), by_root.stderr
    assert os.stat(shop).st_nlink == os.stat(snap).st_nlink == 1
    assert said == more_than_one_name(shop, here=[snap], module=site, runs_keep=OWNER,
                                      beyond_reach=site if home != "passable" else None), said
    assert documented(said)


@pytest.mark.parametrize("venv", ["passable", "private"])
def test_a_command_given_to_the_owner_from_a_virtual_environment_runs_by_its_site_directory(tmp_path, venv):
    # The refused user's interpreter is a virtual environment's, the engine in its site directory,
    # which every user's run of that interpreter reads: the owner is given -P -m. Where the
    # environment is the refused user's own and private, the owner cannot reach its interpreter,
    # and the text says so; root's run keeps either way.
    python = installed_interpreter(tmp_path)
    prefix = os.path.dirname(os.path.dirname(python))
    if venv == "private":
        for top, directories, files in os.walk(prefix):
            for each in [top] + [os.path.join(top, name) for name in directories + files]:
                os.chown(each, INSTALLER, -1, follow_symlinks=False)
        os.chmod(prefix, 0o700)
    _, shop, snap = owners_names(tmp_path, OWNER)
    os.chmod(os.path.dirname(shop), 0o755)
    said = refusal_at_the_open(shop, clean_environment("/"), python)
    (command,) = commands_in(said)
    by_owner = run(command, SHELLS[-1], OWNER, clean_environment("/"))
    if venv == "passable":
        assert ran_the_engine(by_owner), by_owner.stderr
    else:
        assert by_owner.returncode != 0 and NO_MODULE not in by_owner.stderr, by_owner.stderr
    by_root = run(command, SHELLS[0])
    assert (by_root.returncode, by_root.stderr) == (0, ""), by_root.stderr
    site = os.path.dirname(glob.glob(f"{prefix}/lib/python*/site-packages/velmora_files.py")[0])
    assert said == more_than_one_name(shop, here=[snap], module=site, python=python, runs_keep=OWNER,
                                      beyond_reach=python if venv == "private" else None), said
    assert documented(said)
