"""The copy and the put-back stopped at each of their steps: held at a chosen system call (the
first page written, one midway, the last look before the rename or the commit), then sent SIGINT or
SIGTERM, or killed. A signal ends in the taking back of every step: the copy's new file is removed,
the put-back's transaction rolled back, and the command says so and exits 1, every name and byte as
it was. A killed run leaves what the next handles: the next copy removes the file a killed copy
left, and the database a killed put-back was writing opens as it was, holding its own rows."""
import os
import signal

import pytest

from file_layer_support import DEADLINE, held_command
from test_copy_reads_put_back_judges import ROWS, copy_of_some_pages, database_of_some_pages, released, run, skus, state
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
    assert released(held) == (1, "", interrupted(word, sent, names))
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
