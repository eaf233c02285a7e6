"""Every Python block of the documents in docs/ runs as printed, pasted whole into a fresh
interpreter in an empty directory with the built module on the path: its imports are in it. The
README's blocks are run, and their output compared, by test_readme."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import velmora_embedded as ve

from file_layer_support import DEADLINE
from test_readme import FENCED

DOCS = Path(__file__).resolve().parents[2] / "docs"


def python_blocks():
    """(the document, the block's first line, the block) for each Python block in docs/."""
    return [(page.name, code.splitlines()[0], code) for page in sorted(DOCS.glob("*.md"))
            for language, code in FENCED.findall(page.read_text()) if language == "python"]


@pytest.mark.parametrize("page, first_line, code", python_blocks(), ids=lambda value: value[:40])
def test_each_python_block_of_the_docs_runs_as_printed_in_an_empty_directory(tmp_path, page, first_line, code):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(ve.__file__)))
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=DEADLINE)
    assert (done.returncode, done.stderr) == (0, ""), f"{page}: {first_line}\n{done.stderr}"


def test_the_docs_give_python_blocks():
    # A change of the fence's form would leave the test above with nothing to run.
    assert {page for page, _, _ in python_blocks()} >= {"database-files.md"}
