"""What the README shows a new user, kept true: its example (the first Python block) runs as
written in an empty directory with the built module on the path and prints what the README shows
after it, and its table of what `Commerce` hands out names every property once, in the code's
business areas, marking those examples/quickstart.py uses."""
import os
import pathlib
import re
import subprocess
import sys

import velmora_embedded as ve

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
# A fenced block: its language and its lines.
FENCED = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)


def example_and_output():
    """The README's first Python block, and the output it shows for it: the block right after it
    where that one is marked `text`, else None."""
    blocks = FENCED.findall(README)
    at = next(n for n, (language, _) in enumerate(blocks) if language == "python")
    after = blocks[at + 1] if at + 1 < len(blocks) else ("", "")
    return blocks[at][1], after[1] if after[0] == "text" else None


def test_the_readme_example_runs_as_written_in_an_empty_directory_and_prints_what_the_readme_shows(tmp_path):
    code, shown = example_and_output()
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(ve.__file__)))
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    if shown is not None:
        assert done.stdout == shown


def handed_out_table():
    """The rows of the README's table of what `Commerce` hands out: each area with the properties
    its row names, and those of them it marks."""
    section = README.split("## What `Commerce` hands out\n", 1)[1].split("\n## ", 1)[0]
    rows = re.findall(r"^\| ([a-z]+) \| (`.+) \|$", section, re.M)
    return [(area, re.findall(r"`([a-z0-9_]+)`", cells), re.findall(r"`([a-z0-9_]+)`\\\*", cells))
            for area, cells in rows]


def test_the_readme_names_every_commerce_property_once_by_area_and_marks_what_the_quickstart_uses():
    commerce = ve.Commerce(":memory:")
    properties = sorted(name for name in dir(commerce)
                        if not name.startswith("_") and not callable(getattr(commerce, name)))
    table = handed_out_table()
    areas = sorted(path.name for path in (ROOT / "bindings" / "python" / "api").iterdir() if path.is_dir())
    listed = sorted(name for _, names, _ in table for name in names)
    marked = sorted(name for _, _, names in table for name in names)
    used = sorted(set(re.findall(r"commerce\.([a-z0-9_]+)", (ROOT / "examples" / "quickstart.py").read_text())))
    assert (sorted(area for area, _, _ in table), listed, marked) == (areas, properties, used)
    assert len(properties) == 65
