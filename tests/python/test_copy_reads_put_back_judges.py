"""The copy and the put-back on the wrong file, at the wrong moment, with the names swapped, each
run as the README prints it in the database's directory.

The put-back writes only what the engine's own open would take as this engine's database, judged
on the copy before anything is written: an empty file, another program's database, a history this
version does not know and a copy beside a file that is no log of SQLite's are refused, and the
database's directory stays byte for byte as it was. The copy reads the database as it stands: an
older version's database is copied unmigrated, a newer version's is copied, not refused, and
neither the database's recorded migrations nor its bytes change. The put-back holds the copy still
from its first look to its commit: a program that opens the copy meanwhile is held off, one that has
it open makes it refuse. The copy writes over no file that holds something unless asked, and prints
the put-back and the replacement a user may have meant, each running as printed. Each command's
help says which file it reads and which it writes, with an example that runs as pasted, and the
put-back's report names the file it wrote over."""
import hashlib
import os
import re
import sqlite3
import subprocess
import sys

import pytest

import velmora_embedded as ve
from file_layer_support import (DEADLINE, GROUP_OBJ, MASK, OTHERS, READ_WRITE, USER, USER_OBJ, acl_of, commands_in,
                                ended_within, held_command, installed_interpreter, processes, remedy_command, set_acl,
                                sh, site_directories_of)
from test_migration_history import build_released_file
from test_put_back import readme_command
from test_two_names_remedy import REFUSAL
from test_read_only_mounts import bind_mounted  # noqa: F401 (the fixture of a copy on a read-only mount)

MODULE_DIR = os.path.dirname(os.path.realpath(ve.__file__))
ROWS = {"EARLIER-0", "EARLIER-1"}


def run(directory, command, shell="sh"):
    """What `command`, pasted into `shell` in `directory`, exits with and writes to its standard
    output and error."""
    done = subprocess.run([shell, "-c", f"cd {sh(str(directory))} && {command}"], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=MODULE_DIR), timeout=DEADLINE)
    return done.returncode, done.stdout, done.stderr


def engine_database(path, rows=ROWS):
    commerce = ve.Commerce(str(path))
    for sku in sorted(rows):
        commerce.inventory.create_item(sku, "Widget", None, None, 4.0)
    del commerce


def state(directory):
    """Every name in `directory`, with the digest of its bytes."""
    return {name: hashlib.sha256((directory / name).read_bytes()).hexdigest() for name in os.listdir(directory)}


def skus(path):
    with sqlite3.connect(path) as db:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        found = {sku for (sku,) in db.execute("SELECT sku FROM inventory_items")}
    db.close()
    return found


def migrations(path):
    with sqlite3.connect(path) as db:
        found = db.execute("SELECT name, checksum FROM _migrations ORDER BY name").fetchall()
    db.close()
    return found


def an_empty_file(copy):
    """A failed download, a truncating redirect."""
    copy.write_bytes(b"")
    return "{copy} holds no database (not a table), and the engine would make a new one in its place"


def another_programs_database(copy):
    """Of the same page size as the engine's, so that only its schema tells it."""
    with sqlite3.connect(copy) as db:
        db.execute("PRAGMA page_size = 4096")
        db.execute("CREATE TABLE notes (body TEXT)")
        db.execute("INSERT INTO notes VALUES ('hello')")
    db.close()
    return "not a velmora database: {copy}"


def a_newer_versions_database(copy):
    engine_database(copy)
    with sqlite3.connect(copy) as db:
        db.execute("INSERT INTO _migrations (name, checksum) VALUES ('999_from_a_later_version', 'ab')")
    db.close()
    return "{copy}: database was written by a newer version (migration 999)"


def an_edited_history(copy):
    engine_database(copy)
    with sqlite3.connect(copy) as db:
        db.execute("UPDATE _migrations SET checksum = ? WHERE name = '001_initial_schema'", ("0" * 64,))
    db.close()
    return "{copy}: Database error: Migration failed: migration checksum mismatch for 001_initial_schema: expected "


def beside_a_file_that_is_no_log(copy):
    """As c3.db-wal, a file of another program's under the name of the copy's log: the engine's
    open of the copy would refuse it, so that is what the refusal says to mend."""
    engine_database(copy)
    (copy.parent / (copy.name + "-wal")).write_bytes(b"not a log of SQLite's\n" * 64)
    return ("{copy}-wal holds something other than SQLite's own content: move it away (it is left as it was); "
            "then run this again")


NOT_THE_ENGINES = {f.__name__: f for f in (an_empty_file, another_programs_database, a_newer_versions_database,
                                           an_edited_history, beside_a_file_that_is_no_log)}


@pytest.mark.parametrize("case", NOT_THE_ENGINES)
def test_a_put_back_of_what_the_engines_open_would_not_take_changes_nothing(tmp_path, case):
    shop, copy = tmp_path / "shop.db", tmp_path / "copy.db"
    engine_database(shop)
    said = NOT_THE_ENGINES[case](copy).format(copy=copy)
    before = state(tmp_path)
    code, out, err = run(tmp_path, readme_command("put-back"))
    assert (code, out) == (1, "")
    if case == "an_edited_history":
        assert err.startswith(f"velmora_files put-back: {said}") and err.endswith(": nothing was changed\n"), err
    elif case == "beside_a_file_that_is_no_log":
        assert err == f"velmora_files put-back: {said}\n"
    else:
        assert err == f"velmora_files put-back: {said}: nothing was changed\n"
    assert state(tmp_path) == before
    assert skus(shop) == ROWS
    # The database still opens as the engine's, holding its rows.
    commerce = ve.Commerce(str(shop))
    assert {sku for sku in ROWS if commerce.inventory.get_stock(sku) is not None} == ROWS


HOLDER = """
import sys, velmora_embedded as ve
commerce = ve.Commerce(sys.argv[1])
print("ready", flush=True)
sys.stdin.read()
"""


# Holds the copy at argv[1] in rollback mode inside a read transaction: only its lock on the file
# shows it.
READER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA journal_mode = DELETE")
db.execute("BEGIN")
db.execute("SELECT count(*) FROM sqlite_master").fetchone()
print("ready", flush=True)
sys.stdin.read()
"""


@pytest.mark.parametrize("holder", [HOLDER, READER], ids=["a-commerce", "a-read-transaction-in-rollback-mode"])
def test_a_put_back_of_a_copy_a_program_has_open_is_refused_naming_it(tmp_path, holder):
    # The copy is held still while it is read: a program that has it open may write it meanwhile.
    shop, copy = tmp_path / "shop.db", tmp_path / "copy.db"
    engine_database(shop)
    assert run(tmp_path, readme_command("copy"))[0] == 0
    holder = subprocess.Popen([sys.executable, "-c", holder, str(copy)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=MODULE_DIR))
    try:
        assert holder.stdout.readline() == "ready\n"
        database = hashlib.sha256(shop.read_bytes()).hexdigest()
        done = run(tmp_path, readme_command("put-back"))
    finally:
        holder.stdin.close()
        holder.wait()
    assert done == (1, "", f"velmora_files put-back: A program has {copy} open (process {holder.pid}): nothing was "
                           "changed; run this again once it has closed it\n")
    assert hashlib.sha256(shop.read_bytes()).hexdigest() == database
    assert skus(shop) == ROWS


def database_of_some_pages(directory):
    """The engine's database at shop.db with a table of another program's too, of more pages than
    a command keeps in memory: its path."""
    shop = directory / "shop.db"
    engine_database(shop)
    with sqlite3.connect(shop) as db:
        db.execute("CREATE TABLE readings (body BLOB)")
        db.executemany("INSERT INTO readings VALUES (randomblob(3000))", [()] * 1500)
    db.close()
    return shop


def copy_of_some_pages(directory):
    """The database database_of_some_pages makes, its copy made by the README's command at
    copy.db, and a row written into shop.db after: the database's and the copy's paths."""
    shop, copy = database_of_some_pages(directory), directory / "copy.db"
    assert run(directory, readme_command("copy"))[0] == 0
    engine_database(shop, {"LATER"})
    return shop, copy


def released(held, bound=DEADLINE):
    """What a held command exits with and says on its standard output and error, once let go,
    waited for within `bound` (SIGNALLED_DEADLINE where the test signalled it)."""
    child, lines = held
    child.stdin.write("\n")
    child.stdin.flush()
    code = ended_within(bound, child)
    said = []
    while (line := lines.next()) is not None:
        said.append(line + "\n")
    return code, "".join(said), child.stderr.read()


# Opens the copy at argv[1] with a plain sqlite3 connection that never waits for a lock, in the
# journal mode its header gives, and commits a row of its own: says "written", or "busy".
COPY_WRITER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)
try:
    db.execute("DELETE FROM inventory_items")
    print("written")
except sqlite3.OperationalError as error:
    print("busy" if "locked" in str(error) else error)
"""


@pytest.mark.parametrize("mode", ["DELETE", "WAL"], ids=["rollback-mode", "wal-mode"])
def test_a_program_that_opens_the_copy_while_it_is_put_back_writes_nothing_into_it(tmp_path, mode):
    # A user looks at the copy in the sqlite3 shell and tidies it while the put-back reads it. From
    # its first look at the copy to its commit, the put-back holds SQLite's own locks on it: the
    # program is held off, and what was judged whole is what is written, every page of one moment.
    shop, copy = copy_of_some_pages(tmp_path)
    with sqlite3.connect(copy) as db:
        db.execute(f"PRAGMA journal_mode = {mode}")
    db.close()
    pages, replaced = os.path.getsize(copy) // 4096, os.path.getsize(shop) // 4096
    before = hashlib.sha256(copy.read_bytes()).hexdigest()
    # Midway: the database's log takes its first pages while the copy's are still being read.
    held = held_command({"calls": ["pwrite"], "file": "shop.db-wal"}, "put-back", str(copy), str(shop))
    try:
        writer = subprocess.run([sys.executable, "-c", COPY_WRITER, str(copy)], capture_output=True, text=True,
                                timeout=DEADLINE)
    finally:
        done = released(held)
    assert writer.stdout == "busy\n", writer.stderr
    assert done == (0, f"wrote {copy} into {shop}, replacing what {shop} held ({replaced} pages): {pages} pages, "
                       "integrity ok\n", "")
    assert (skus(shop), hashlib.sha256(copy.read_bytes()).hexdigest()) == (ROWS, before)


def test_a_copy_on_a_read_only_mount_is_refused_since_another_mount_may_write_it(tmp_path, request):
    # Backup media mounted read-only: the copy cannot be opened for writing, so it cannot be
    # locked against a program that writes it through another mount of it, as one may here.
    if os.geteuid() != 0:
        pytest.skip("only root makes a bind mount")
    rw, ro = request.getfixturevalue("bind_mounted")
    home = tmp_path / "home"
    home.mkdir()
    engine_database(home / "shop.db")
    assert run(home, f"{readme_command('copy').rsplit(' ', 1)[0]} {sh(str(rw / 'copy.db'))}")[0] == 0
    before = state(home)
    done = run(home, readme_command("put-back").replace("copy.db", sh(str(ro / "copy.db"))))
    assert done == (1, "", f"velmora_files put-back: {ro}/copy.db cannot be held still while it is read, since it could "
                           "not be opened for writing (Read-only file system): nothing was changed; put back a copy "
                           "this user may write\n")
    assert (state(home), skus(home / "shop.db")) == (before, ROWS)


def by_this_interpreter(*words):
    """The velmora_files command `words` as this interpreter runs it, the module on its path."""
    return " ".join([sh(sys.executable), "-m", "velmora_files"] + [sh(word) for word in words])


def written_over_nothing(database, copy, holders=()):
    """The refusal of a copy of `database` onto `copy`, a file that holds something: the renewal
    first, then the put-back, where programs (`holders`) have `database` open once they have
    closed it."""
    text = (f"velmora_files copy: {copy} exists and is not empty: nothing was changed; to renew an older copy at "
            f"{copy}, run `{remedy_command('copy', '--replace', str(database), str(copy))}`, or to write {database} "
            f"into the database {copy}, which keeps its file, owner, mode and ACL, ")
    if holders:
        text += f"first let every program that has {database} open close it{processes(holders)}, then "
    return text + f"run `{remedy_command('put-back', str(database), str(copy))}`\n"


def file_of(path):
    """The file at `path`: its inode, mode and ACL."""
    st = os.stat(path)
    return st.st_ino, st.st_mode, acl_of(path)


def test_a_restore_typed_as_a_copy_writes_over_nothing_and_the_put_back_it_prints_keeps_the_databases_file(tmp_path):
    # `copy old.db shop.db`, meant as putting old.db back: the database shop.db, shared with another
    # user by its ACL, is neither replaced nor changed. The put-back the text prints writes old.db's
    # rows into shop.db's own file, which keeps its inode, mode and ACL.
    shop, old = tmp_path / "shop.db", tmp_path / "old.db"
    engine_database(shop)
    assert run(tmp_path, by_this_interpreter("copy", "shop.db", "old.db"))[0] == 0
    engine_database(shop, {"LATER"})
    set_acl(shop, [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, 65534), (GROUP_OBJ, 0), (MASK, READ_WRITE), (OTHERS, 0)])
    kept, before = file_of(shop), state(tmp_path)
    code, out, err = run(tmp_path, by_this_interpreter("copy", "old.db", "shop.db"))
    assert (code, out, err) == (1, "", written_over_nothing(old, shop))
    assert (state(tmp_path), file_of(shop)) == (before, kept)
    _, put_back = commands_in(err)
    code, out, err = run(tmp_path, put_back)
    assert (code, err, out.startswith(f"wrote {old} into {shop}, replacing what {shop} held")) == (0, "", True)
    assert (file_of(shop), skus(shop)) == (kept, ROWS)


def test_an_older_copy_is_renewed_only_by_the_replace_the_refusal_prints_whose_report_names_what_it_replaced(tmp_path):
    shop, copy = tmp_path / "shop.db", tmp_path / "copy.db"
    engine_database(shop)
    assert run(tmp_path, by_this_interpreter("copy", "shop.db", "copy.db"))[0] == 0
    engine_database(shop, {"LATER"})
    older, before = os.path.getsize(copy), state(tmp_path)
    code, out, err = run(tmp_path, by_this_interpreter("copy", "shop.db", "copy.db"))
    assert (code, out, err) == (1, "", written_over_nothing(shop, copy))
    assert (state(tmp_path), skus(copy)) == (before, ROWS)
    renew, _ = commands_in(err)
    code, out, err = run(tmp_path, renew)
    assert (code, err) == (0, "")
    assert re.fullmatch(rf"copied {re.escape(str(shop))} to {re.escape(str(copy))} as it stood when the copy began "
                        r"\(rows committed later are not in it\): \d+ pages, integrity ok, mode 0600, replacing what "
                        rf"{re.escape(str(copy))} held \({older} bytes\)\n", out), out
    assert (skus(copy), os.stat(copy).st_mode & 0o777, sorted(os.listdir(tmp_path))) == \
        (ROWS | {"LATER"}, 0o600, ["copy.db", "shop.db"])


# Holds the database at argv[1] open, as a program between its transactions does in WAL.
SOURCE_HOLDER = """
import sys, velmora_embedded as ve
commerce = ve.Commerce(sys.argv[1])
commerce.inventory.get_stock("EARLIER-0")
print("ready", flush=True)
sys.stdin.read()
"""


@pytest.mark.parametrize("shell", ["bash", "dash"])
@pytest.mark.parametrize("held", [False, True], ids=["nothing-has-the-source-open", "a-program-has-the-source-open"])
def test_a_copy_onto_a_file_that_holds_something_offers_the_renewal_first_and_the_put_back_once_it_can_run(
        tmp_path, held, shell):
    # The put-back holds its copy (here the copy command's source) still, and cannot while a
    # program has it open: the refusal then says what lets the put-back run before it gives it.
    # Each command it gives runs as printed, in the order given, the put-back once the program has
    # closed the file.
    shop, copy = tmp_path / "shop.db", tmp_path / "copy.db"
    engine_database(shop)
    assert run(tmp_path, by_this_interpreter("copy", "shop.db", "copy.db"), shell)[0] == 0
    engine_database(shop, {"LATER"})
    holder = None
    if held:
        holder = subprocess.Popen([sys.executable, "-c", SOURCE_HOLDER, str(shop)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=MODULE_DIR))
        assert holder.stdout.readline() == "ready\n"
    try:
        before = state(tmp_path)
        code, out, err = run(tmp_path, by_this_interpreter("copy", "shop.db", "copy.db"), shell)
        assert (code, out, err) == (1, "", written_over_nothing(shop, copy, [holder.pid] if held else ()))
        assert state(tmp_path) == before
        given = commands_in(err)
        assert len(given) == 2
        if held:
            # The put-back refuses while the program has the file open, as the text foresaw.
            refused = run(tmp_path, given[1], shell)
            assert refused == (1, "", f"velmora_files put-back: A program has {shop} open (process {holder.pid}): "
                                      "nothing was changed; run this again once it has closed it\n")
            holder.stdin.close()
            holder.wait()
        for command in given:
            code, out, err = run(tmp_path, command, shell)
            assert (code, err) == (0, ""), command
            assert skus(copy) == ROWS | {"LATER"}
    finally:
        if holder is not None and holder.poll() is None:
            holder.stdin.close()
            holder.wait()


@pytest.mark.parametrize("replace", [[], ["--replace"]], ids=["as-ever", "with-replace"])
@pytest.mark.parametrize("there", [None, b""], ids=["a-missing-name", "an-empty-file"])
def test_a_copy_onto_a_missing_name_or_an_empty_file_is_made_and_says_it_replaced_nothing(tmp_path, there, replace):
    shop, copy = tmp_path / "shop.db", tmp_path / "copy.db"
    engine_database(shop)
    if there is not None:
        copy.write_bytes(there)
    code, out, err = run(tmp_path, by_this_interpreter("copy", *replace, "shop.db", "copy.db"))
    assert (code, err) == (0, "")
    assert re.fullmatch(r"copied .* as it stood when the copy began \(rows committed later are not in it\): \d+ "
                        r"pages, integrity ok, mode 0600\n", out), out
    assert skus(copy) == ROWS


def an_older_versions(path):
    """A database as an older version left it: fewer migrations recorded, in WAL."""
    build_released_file(str(path))
    with sqlite3.connect(path) as db:
        assert db.execute("PRAGMA journal_mode = WAL").fetchone() == ("wal",)
    db.close()


def a_newer_versions(path):
    a_newer_versions_database(path)


@pytest.mark.parametrize("version", [an_older_versions, a_newer_versions], ids=lambda f: f.__name__)
def test_the_copy_reads_a_database_of_another_version_as_it_is(tmp_path, version):
    shop, copy = tmp_path / "shop.db", tmp_path / "copy.db"
    version(shop)
    recorded, bytes_before = migrations(shop), hashlib.sha256(shop.read_bytes()).hexdigest()
    code, out, err = run(tmp_path, readme_command("copy"))
    assert (code, err) == (0, "")
    # Nothing migrated, nothing written: the version that wrote it still opens it as it was.
    assert (migrations(shop), hashlib.sha256(shop.read_bytes()).hexdigest()) == (recorded, bytes_before)
    assert out.startswith(f"copied {shop} to {copy} as it stood when the copy began (rows committed later are not in "
                          "it): ")
    assert sorted(os.listdir(tmp_path)) == ["copy.db", "shop.db"]
    assert migrations(copy) == recorded
    with sqlite3.connect(copy) as db:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    db.close()


def test_a_put_back_with_its_names_swapped_says_which_file_it_wrote_over(tmp_path):
    # The second name is the one written: swapped, the database is written into the copy, and the
    # report says so by name, with what the copy held.
    shop, copy = tmp_path / "shop.db", tmp_path / "copy.db"
    engine_database(shop)
    assert run(tmp_path, readme_command("copy"))[0] == 0
    pages = os.path.getsize(copy) // 4096
    engine_database(shop, {"LATER-0"})
    swapped = re.sub(r"put-back copy\.db shop\.db$", "put-back shop.db copy.db", readme_command("put-back"))
    code, out, err = run(tmp_path, swapped)
    assert (code, err) == (0, "")
    assert re.fullmatch(rf"wrote {re.escape(str(shop))} into {re.escape(str(copy))}, replacing what "
                        rf"{re.escape(str(copy))} held \({pages} pages\): \d+ pages, integrity ok\n", out), out
    assert skus(copy) == ROWS | {"LATER-0"}


def help_of(*words):
    done = subprocess.run([sys.executable, "-m", "velmora_files", *words, "--help"], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=MODULE_DIR, COLUMNS="100"), check=True)
    return done.stdout


# Each command's example, and what it says it reads and writes.
EXAMPLES = {"copy": (["shop.db", "copy.db"], "(reads shop.db, writes copy.db)"),
            "put-back": (["copy.db", "shop.db"], "(reads copy.db, writes shop.db)"),
            "keep": (["shop.db"], "(keeps the rows of every name of the file shop.db names)")}


@pytest.mark.parametrize("reached", ["from-the-build", "installed"])
def test_each_commands_help_gives_an_example_that_runs_as_pasted(tmp_path, reached):
    # The example starts as a printed remedy does, with this very interpreter and the module as it
    # reaches it: by its path from a build, by -P -m where pip put it. Pasted with no setting in the
    # directory of shop.db, the copy makes copy.db and the put-back writes it back.
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    if reached == "installed":
        python = installed_interpreter(tmp_path)
        helped, module = [python, "-P", "-m", "velmora_files"], site_directories_of(python)
        module = next(directory for directory in module if os.path.exists(os.path.join(directory, "velmora_files.py")))
    else:
        python, module = sys.executable, MODULE_DIR
        helped = [python, os.path.join(MODULE_DIR, "velmora_files.py")]
    here = tmp_path / "here"
    here.mkdir()
    engine_database(here / "shop.db")
    for word, (names, says) in EXAMPLES.items():
        shown = subprocess.run(helped + [word, "--help"], cwd=here, env=env, capture_output=True, text=True, check=True)
        example = remedy_command(word, *names, python=python, module=module)
        assert f"example: {example}   {says}" in shown.stdout
        done = subprocess.run(example, shell=True, cwd=here, env=env, capture_output=True, text=True, timeout=DEADLINE)
        assert (done.returncode, done.stderr) == (0, ""), example
    assert skus(here / "shop.db") == ROWS
    listed = subprocess.run(helped + ["--help"], cwd=here, env=env, capture_output=True, text=True, check=True).stdout
    assert [f"    {remedy_command(word, *names, python=python, module=module)}" in listed
            for word, (names, _) in EXAMPLES.items()] == [True] * 3


# Runs the velmora_files command argv[2:] from the module in argv[1] in a mount namespace of its
# own, whose /proc is an empty file system (as in a container or a sandbox).
WITHOUT_PROC = ["unshare", "--mount", "--propagation", "private", "sh", "-c", 'mount -t tmpfs none /proc && exec "$@"',
                "sh"]


def test_where_proc_cannot_be_read_the_printed_command_says_which_program_this_is_could_not_be_told(tmp_path):
    # Nothing shows which program this process runs: the command a refusal prints names no
    # interpreter, and says that sys.executable's is not taken for one, rather than that it is none.
    shop, snap = str(tmp_path / "shop.db"), str(tmp_path / "snap.db")
    engine_database(shop)
    os.link(shop, snap)
    done = subprocess.run(WITHOUT_PROC + [sys.executable, "-c", REFUSAL, snap], capture_output=True, text=True,
                          timeout=DEADLINE, env=dict(os.environ, PYTHONPATH=MODULE_DIR))
    if done.returncode != 0 and "unshare failed" in done.stderr:
        pytest.skip(f"no mount namespace here: {done.stderr.strip()}")
    command = remedy_command("keep", snap).replace(sh(sys.executable), "'<python>'", 1)
    version = f"{sys.version_info.major}.{sys.version_info.minor}"
    assert (f"`{command}` (in the place of <python>, a Python {version} that imports velmora_embedded from "
            f"{MODULE_DIR}: which program this process runs could not be told, so {sys.executable}, which "
            "sys.executable names, is not taken for one)") in done.stdout, done.stdout + done.stderr


def test_the_modules_help_ends_no_sentence_on_a_colon_with_nothing_after_it():
    lines = help_of().splitlines()
    headings = {"positional arguments:", "options:"}
    for n, line in enumerate(lines):
        if line.endswith(":") and line not in headings:
            following = next((later for later in lines[n + 1:] if later.strip()), "")
            assert following.startswith(" "), (line, following)


WRITER = """
import sys, velmora_embedded as ve
commerce = ve.Commerce(sys.argv[1])
n = 0
while True:
    commerce.inventory.create_item(f"W-{n}", "Widget", None, None, 1.0)
    n += 1
    print(n, flush=True)
"""


def test_a_copy_while_a_program_writes_holds_what_was_committed_when_it_began(tmp_path):
    shop, copy = tmp_path / "shop.db", tmp_path / "copy.db"
    engine_database(shop)
    writer = subprocess.Popen([sys.executable, "-c", WRITER, str(shop)], stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, PYTHONPATH=MODULE_DIR))
    try:
        for _ in range(20):
            before = int(writer.stdout.readline())
        code, out, err = run(tmp_path, readme_command("copy"))
    finally:
        writer.kill()
        printed = writer.stdout.read().split()
        writer.wait()
    # The writer may have committed one row more than it printed before it was killed.
    after = int(printed[-1]) + 1 if printed else before + 1
    assert (code, err) == (0, ""), err
    assert "as it stood when the copy began (rows committed later are not in it)" in out
    # One snapshot: every row up to some commit and none after it, with the writer going on.
    written = {sku for sku in skus(copy) if sku.startswith("W-")}
    assert written == {f"W-{k}" for k in range(len(written))}
    assert before <= len(written) <= after
