"""Whether a user may write a database is the kernel's answer to an open of the file for writing,
never what faccessat predicts: a sandbox whose seccomp filter answers EPERM to faccessat2 leaves the
owner writing, as Python's own sqlite3 does there, and so does a kernel without faccessat2 beside
a user whom an ACL lets write (glibc then answers from the mode bits). An owner who made its
database read-only and then writable again writes at the next open, its companions given the
database's mode on the way. Each case runs in a child of its own; those of another user run as
root only."""
import errno
import json
import os
import pwd
import select
import stat

import pytest

from file_layer_support import (GROUP_OBJ, MASK, OTHERS, READ_WRITE, SANDBOX_PRELUDE, USER, USER_OBJ, finish,
                                set_acl)
from test_kept_journals import engine_database
from test_other_users import OTHER, VICTIM, open_and_write, stored_skus
from test_other_users import module_dir, party, tmp_path  # noqa: F401 (the fixtures the parties start through)
from test_opening_leftovers import start
from test_renamers_judged import NOGROUP, directory_of_group
from test_read_only_mounts import bind_mounted  # noqa: F401 (the fixture a read-only mount's case uses)

root_only = pytest.mark.skipif(os.geteuid() != 0, reason="only root runs a party as a user of its own")

# In a sandbox that answers `answer` to faccessat2 (none where it is 0): Python's sqlite3 writes
# `plain`, beside `path`; then what faccessat says of writing `plain`, whether the engine writes
# `rows` to `path` (or the text it met), and which of its companions stay once it is let go.
WRITES_IN_A_SANDBOX = SANDBOX_PRELUDE + """
import json, os, sqlite3, sys, velmora_embedded as ve
if {answer}:
    faccessat2_answers({answer})
path, plain = {path!r}, {plain!r}
raw = sqlite3.connect(plain)
raw.execute("CREATE TABLE IF NOT EXISTS rows (sku TEXT)")
raw.execute("INSERT INTO rows VALUES ('PLAIN')")
raw.commit()
raw.close()
report = dict(predicted=os.access(plain, os.W_OK, effective_ids=True, follow_symlinks=False))
try:
    commerce = ve.Commerce(path)
    for sku in {rows!r}:
        commerce.inventory.create_item(sku, "Widget", None, None, 4.0)
    report["engine"] = "written"
    del commerce
except RuntimeError as error:
    report["engine"] = str(error)
report["beside"] = sorted(name for name in os.listdir(os.path.dirname(path)) if name.startswith("shop.db-"))
print("ready", flush=True)
print(json.dumps(report), flush=True)
"""


def written_in_a_sandbox(directory, answer, rows, **popen):
    path = os.path.join(directory, "shop.db")
    child = start(WRITES_IN_A_SANDBOX.format(answer=answer, path=path, plain=os.path.join(directory, "plain.db"),
                                             rows=rows), **popen)
    report = json.loads(child.stdout.readline())
    assert finish(child) == 0
    return report


@pytest.mark.parametrize("directory", ["private", "sticky"])
@pytest.mark.parametrize("made", ["before", "by-the-open"])
def test_the_owner_writes_in_a_sandbox_that_answers_eperm_to_faccessat2(tmp_path, directory, made):
    # Container profiles written before faccessat2 existed answer it with EPERM, and glibc asks it
    # for every faccessat with AT_EACCESS. There the owner's open writes as it does outside the
    # sandbox, in a directory of its own and in a shared sticky one, where the engine keeps the
    # companions it made (somebody else could take their names), a first open that makes the file
    # included.
    reports = {}
    for answer in (0, errno.EPERM):
        place = tmp_path / f"{directory}-{answer}"
        place.mkdir()
        os.chmod(place, 0o1777 if directory == "sticky" else 0o700)
        if made == "before":
            engine_database(str(place / "shop.db"))
        reports[answer] = written_in_a_sandbox(str(place), answer, ["ROW-1", "ROW-2"])
        earlier = {"EARLIER"} if made == "before" else set()
        assert stored_skus(str(place / "shop.db")) == earlier | {"ROW-1", "ROW-2"}, reports
    outside, inside = reports[0], reports[errno.EPERM]
    assert (outside["predicted"], inside["predicted"]) == (True, False)
    assert inside | {"predicted": True} == outside
    assert outside["engine"] == "written"


@root_only
def test_a_user_an_acl_lets_write_writes_where_the_kernel_lacks_faccessat2(tmp_path, party):
    # The owner's database (0600) in a directory of another user's own, whom an ACL entry lets read
    # and write it. Where the kernel lacks faccessat2, glibc answers faccessat's AT_EACCESS from the
    # mode bits, which say nothing of the entry: the open for writing succeeds all the same, so the
    # user writes, its rows there for the owner.
    os.chmod(tmp_path, 0o755)
    made = tmp_path / "made"
    made.mkdir()
    engine_database(str(made / "shop.db"))
    place = tmp_path / "theirs"
    place.mkdir()
    os.chown(place, OTHER, pwd.getpwuid(OTHER).pw_gid)
    path = str(place / "shop.db")
    os.rename(made / "shop.db", path)
    os.chown(path, VICTIM, pwd.getpwuid(VICTIM).pw_gid)
    os.chmod(path, 0o600)
    set_acl(path, [(USER_OBJ, READ_WRITE), (USER, READ_WRITE, OTHER), (GROUP_OBJ, 0), (MASK, READ_WRITE),
                   (OTHERS, 0)])
    child, lines = party(SANDBOX_PRELUDE + ENOSYS_THEN_WRITE.format(path=path), OTHER)
    assert json.loads(lines.next()) == {"predicted": False, "opens": True, "engine": "written"}
    assert finish(child) == 0
    assert stored_skus(path) == {"EARLIER", "BY-ACL"}


ENOSYS_THEN_WRITE = """
import errno, json, os, velmora_embedded as ve
faccessat2_answers(errno.ENOSYS)
path = {path!r}
report = dict(predicted=os.access(path, os.W_OK, effective_ids=True, follow_symlinks=False))
os.close(os.open(path, os.O_RDWR))
report["opens"] = True
print("ready", flush=True)
try:
    ve.Commerce(path).inventory.create_item("BY-ACL", "Widget", None, None, 4.0)
    report["engine"] = "written"
except RuntimeError as error:
    report["engine"] = str(error)
print(json.dumps(report), flush=True)
"""


@root_only
def test_the_owners_read_only_database_made_writable_again_writes_at_the_next_open(tmp_path, party):
    # The owner chmods its database 0444 and opens it: it reads, and the read-only connection
    # leaves its -wal and -shm with that mode. Made 0644 again, the very next open writes, the
    # companions given the database's mode on the way, and so does every open after it.
    os.chmod(tmp_path, 0o755)
    own = tmp_path / "own"
    own.mkdir()
    os.chown(own, VICTIM, -1)
    path = str(own / "own.db")
    assert open_and_write(party, path, ["FIRST"]) == "written"
    os.chmod(path, 0o444)
    assert open_and_write(party, path, ["NEVER"]) == \
        "Failed to create inventory item: Database error: attempt to write a readonly database"
    left = {name: stat.S_IMODE(os.stat(own / name).st_mode) for name in os.listdir(own) if name != "own.db"}
    assert left == {"own.db-shm": 0o444, "own.db-wal": 0o444}
    os.chmod(path, 0o644)
    assert open_and_write(party, path, ["AGAIN"]) == "written"
    assert open_and_write(party, path, ["ONCE-MORE"]) == "written"
    assert stored_skus(path) == {"FIRST", "AGAIN", "ONCE-MORE"}


# In a sandbox that answers `answer` to faccessat2 (none where it is 0): what the open of `path`,
# and a write to it, said.
OPENS_IN_A_SANDBOX = SANDBOX_PRELUDE + """
import json, velmora_embedded as ve
if {answer}:
    faccessat2_answers({answer})
print("ready", flush=True)
try:
    ve.Commerce({path!r}).inventory.create_item("ROW", "Widget", None, None, 4.0)
    print(json.dumps("written"), flush=True)
except RuntimeError as error:
    print(json.dumps(str(error)), flush=True)
"""


def read_only_mount(tmp_path, request):
    """A database of root's reached through a read-only bind mount, and who opens it: root."""
    rw, ro = request.getfixturevalue("bind_mounted")
    engine_database(str(rw / "shop.db"))
    return str(ro / "shop.db"), 0, "Read-only file system"


def directory_the_user_may_not_write(tmp_path, request):
    """The other user's own database in a directory of root's, where its log is missing, and who
    opens it: that user, who may not make the log there."""
    place = tmp_path / "roots"
    place.mkdir()
    os.chmod(place, 0o755)
    path = place / "shop.db"
    engine_database(str(path))
    os.chown(path, OTHER, -1)
    return str(path), OTHER, f"{path}-wal is missing and {place} may not be written by this user"


@root_only
@pytest.mark.parametrize("answer", [0, errno.EPERM], ids=["outside", "in-a-sandbox-that-answers-eperm-to-faccessat2"])
@pytest.mark.parametrize("where", [read_only_mount, directory_the_user_may_not_write],
                         ids=lambda where: where.__name__.replace("_", "-"))
def test_a_refused_open_gives_the_kernels_reason_inside_a_sandbox_as_outside_it(tmp_path, request, party, where,
                                                                                 answer):
    # The reason an open that could not make the database's log gives is what the kernel answered
    # the open for writing, never what faccessat says of the directory: a sandbox whose filter
    # answers EPERM to faccessat2 leaves the text as it is outside the sandbox.
    path, uid, reason = where(tmp_path, request)
    script = OPENS_IN_A_SANDBOX.format(answer=answer, path=path)
    child, lines = (start(script), None) if uid == 0 else party(script, uid)
    said = json.loads(child.stdout.readline() if lines is None else lines.next())
    assert finish(child) == 0
    assert said == f"Failed to initialize commerce: unable to open database file {path}: {reason}"


# Where another member puts a FIFO: at the database's own name (the database gone), or at a
# companion's, each of the others missing but an empty log of the database's owner, which lets a
# reader's open reach the log index.
FIFO_AT = {"the-database": "", "its-log": "-wal", "its-log-index": "-shm", "its-journal": "-journal"}


@root_only
@pytest.mark.parametrize("mode", [0o640, 0o660], ids=["a-member-who-may-only-read", "a-member-who-may-write"])
@pytest.mark.parametrize("suffix", FIFO_AT.values(), ids=FIFO_AT)
def test_a_fifo_another_member_puts_at_a_name_of_the_database_is_never_opened_for_writing(tmp_path, party, suffix,
                                                                                           mode):
    # Any member of a group directory's group may put a FIFO at a name of a database there, and
    # read from it. An open of a FIFO for writing reaches that reader (it sees a writer come and
    # go), so the engine opens none: what is not a regular file is judged without being opened
    # for reading or writing. The member's open is refused, without waiting on the FIFO.
    team = directory_of_group(0, tmp_path / "team", 0o2770)
    made = tmp_path / "made"
    made.mkdir()
    engine_database(str(made / "shop.db"))
    path = str(team / "shop.db")
    os.rename(made / "shop.db", path)
    if suffix == "-shm":
        open(path + "-wal", "x").close()
    for name in (path, path + "-wal"):
        if os.path.exists(name):
            os.chown(name, 0, NOGROUP)
            os.chmod(name, mode)
    if suffix == "":
        os.unlink(path)
    fifo = path + suffix
    os.mkfifo(fifo)
    os.chown(fifo, OTHER, NOGROUP)
    os.chmod(fifo, 0o666)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        said = open_and_write(party, path, ["ROW"], VICTIM, [NOGROUP])
        polled = select.poll()
        polled.register(reader, select.POLLIN)
        seen = polled.poll(0)
    finally:
        os.close(reader)
    reason = f"{fifo} is not a regular file" if suffix else "not a regular file"
    assert (said, seen) == (f"Failed to initialize commerce: unable to open database file {path}: {reason}", [])


@root_only
def test_a_new_database_in_a_directory_this_user_may_not_write_is_refused_with_the_kernels_reason(tmp_path, party):
    # A directory of root's that others may only enter: the open's making of the file is refused,
    # and so is the open, with that refusal's reason, not the "No such file or directory" SQLite
    # reports for a file it did not find; nothing is left there.
    os.chmod(tmp_path, 0o755)
    place = tmp_path / "roots"
    place.mkdir()
    os.chmod(place, 0o755)
    path = str(place / "shop.db")
    assert open_and_write(party, path, ["NEVER"], OTHER) == \
        f"Failed to initialize commerce: unable to open database file {path}: Permission denied"
    assert os.listdir(place) == []
