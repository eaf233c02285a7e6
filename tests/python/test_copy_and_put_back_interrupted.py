"""The copy and the put-back stopped at each of their steps: held at a chosen system call (the
first page written, one midway, the last look before the rename or the commit), then sent SIGINT or
SIGTERM, or killed. A signal ends in the taking back of every step: the copy's new file is removed,
the put-back's transaction rolled back, and the command says so and exits 1, every name and byte as
it was. A killed run leaves what the next handles: the next copy removes the file a killed copy
left, and the database a killed put-back was writing opens as it was, holding its own rows."""
import hashlib
import os
import signal
import subprocess
import sys

import pytest

from file_layer_support import DEADLINE, SIGNALLED_DEADLINE, held_command
from test_copy_reads_put_back_judges import (HOLDER, MODULE_DIR, ROWS, copy_of_some_pages, database_of_some_pages,
                                             released, run, skus, state)
from test_kept_journals import opened_and_written
from test_put_back import readme_command

TEMPORARY = ".copy.db.velmora-copy-*"

# Where each command is held: the first page it writes, one midway, and its last look before it
# puts the copy at its name or commits (the thread it started, to sync or check, held as it ends
# its work, and the command waiting for it).
STEPS = {
    ("copy", "the-first-page"): {"calls": ["pwrite"], "file": TEMPORARY},
    ("copy", "midway"): {"calls": ["pwrite"], "file": TEMPORARY, "nth": 1000},
    ("copy", "before-the-rename"): {"calls": ["fsync"], "file": TEMPORARY, "thread": "other", "waits": True},
    ("put-back", "the-first-page"): {"calls": ["pwrite"], "file": "shop.db-wal"},
    ("put-back", "midway"): {"calls": ["pwrite"], "file": "shop.db-wal", "nth": 1000},
    ("put-back", "before-the-commit"): {"calls": ["exit"], "thread": "other", "waits": True},
}


def prepared(tmp_path, word):
    """The database, and for the put-back its copy, with a row written after: the command's names."""
    if word == "copy":
        return [str(database_of_some_pages(tmp_path)), str(tmp_path / "copy.db")]
    shop, copy = copy_of_some_pages(tmp_path)
    return [str(copy), str(shop)]


def interrupted(word, sent, names):
    taken_back = (f"the copy begun beside {names[1]} was removed" if word == "copy" else
                  f"what it had written into {names[1]} was rolled back")
    return f"velmora_files {word}: interrupted by {signal.Signals(sent).name}; {taken_back}: nothing was changed\n"


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM], ids=lambda sent: signal.Signals(sent).name)
@pytest.mark.parametrize("word, step", STEPS, ids=[f"{word}-{step}" for word, step in STEPS])
def test_a_signal_at_each_step_takes_every_step_back_and_changes_nothing(tmp_path, word, step, sent):
    names = prepared(tmp_path, word)
    before = state(tmp_path)
    held = held_command(STEPS[word, step], word, *names)
    held[0].send_signal(sent)
    assert released(held, SIGNALLED_DEADLINE) == (1, "", interrupted(word, sent, names))
    assert state(tmp_path) == before


@pytest.mark.parametrize("word, step", STEPS, ids=[f"{word}-{step}" for word, step in STEPS])
def test_a_run_killed_at_each_step_leaves_what_the_next_handles(tmp_path, word, step):
    names = prepared(tmp_path, word)
    child, _ = held_command(STEPS[word, step], word, *names)
    child.kill()
    assert child.wait(timeout=DEADLINE) == -signal.SIGKILL
    if word == "copy":
        # Its new file stays beside the name, and the next copy removes it.
        assert [name for name in os.listdir(tmp_path) if name.startswith(TEMPORARY[:-1])] != []
        assert run(tmp_path, readme_command("copy"))[:1] == (0,)
        assert sorted(os.listdir(tmp_path)) == ["copy.db", "shop.db"]
        assert skus(names[1]) == ROWS
    else:
        # What it wrote into the log was never committed: the database holds its own rows.
        assert skus(names[1]) == ROWS | {"LATER"}
        assert sorted(os.listdir(tmp_path)) == ["copy.db", "shop.db"]


def renewed_beside_the_engines_companions(tmp_path):
    """The database, and an older copy of it the engine opened once, in a sticky directory others
    may make names in, where the engine keeps the copy's empty log, index and journal; a row written
    into the database after: the renewal's names."""
    os.chmod(tmp_path, 0o1777)
    shop, copy = str(database_of_some_pages(tmp_path)), str(tmp_path / "copy.db")
    assert run(tmp_path, readme_command("copy"))[0] == 0
    assert opened_and_written(copy, []) == "written"
    assert [os.path.getsize(copy + suffix) for suffix in ("-wal", "-journal")] == [0, 0]
    assert opened_and_written(shop, ["LATER"]) == "written"
    return ["--replace", shop, copy]


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM], ids=lambda sent: signal.Signals(sent).name)
def test_a_renewal_beside_the_engines_companions_stopped_before_its_rename_changes_nothing(tmp_path, sent):
    names = renewed_beside_the_engines_companions(tmp_path)
    before = but_the_indexes(tmp_path)
    held = held_command(STEPS["copy", "before-the-rename"], "copy", *names)
    held[0].send_signal(sent)
    assert released(held, SIGNALLED_DEADLINE) == (1, "", interrupted("copy", sent, names[1:]))
    assert but_the_indexes(tmp_path) == before


def but_the_indexes(directory):
    """Every name in `directory`, with the digest of its bytes but for a log index's, which the
    database's open rebuilds."""
    return {name: None if name.endswith("-shm") else seen for name, seen in state(directory).items()}


def test_a_renewal_beside_the_engines_companions_that_a_program_opens_meanwhile_is_refused_naming_it(tmp_path):
    # The program opens the older copy just before the rename: the copy would go beside a log and
    # index a program writes through.
    names = renewed_beside_the_engines_companions(tmp_path)
    copy = names[2]
    held = held_command(STEPS["copy", "before-the-rename"], "copy", *names)
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, copy], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True, env=dict(os.environ, PYTHONPATH=MODULE_DIR))
    try:
        assert holder.stdout.readline() == "ready\n"
        older = digest(copy)
        assert released(held) == (1, "", f"velmora_files copy: A program has {copy} open (process {holder.pid}): "
                                         "nothing was changed; run this again once it has closed it\n")
        assert digest(copy) == older
        assert sorted(os.listdir(tmp_path)) == ["copy.db", "copy.db-journal", "copy.db-shm", "copy.db-wal",
                                                "shop.db", "shop.db-journal", "shop.db-shm", "shop.db-wal"]
    finally:
        holder.stdin.close()
        holder.wait()
    assert skus(copy) == ROWS


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()
