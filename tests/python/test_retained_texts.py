# Caller texts that a write publishes in its event stay in memory only as long as the event log
# keeps the event, and the log is bounded by the size of what it keeps: thousands of writes
# with large texts leave the process's anonymous memory under a fixed bound for as long as the
# Commerce lives. Each case runs in a child process, so the figure is that process's alone.
import os
import subprocess
import sys
import textwrap

import pytest

# 2,000 texts of 256 KiB are 500 MiB: kept, they would pass this bound twice over; the event
# log keeps at most 64 MiB of them.
BOUND_MB = 240
COUNT = 2000
SIZE = 256 * 1024

CHILD = textwrap.dedent("""
    import os, sys
    import velmora_embedded as ve

    def anon_mb():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1]) // 1024

    count, size = int(sys.argv[2]), int(sys.argv[3])
    commerce = ve.Commerce(sys.argv[1])
    text = lambda i: "%08d" % i + "r" * (size - 8)  # every text its own
    {setup}
    for i in range(count):
        {write}
    print(anon_mb())
""")

CASES = {
    "inventory adjustment reasons": (
        'commerce.inventory.create_item("SKU-1", "Widget", None, None, 4.0)',
        'commerce.inventory.adjust("SKU-1", 1, text(i))'),
    "inventory item names": (
        "pass",
        'commerce.inventory.create_item("SKU-%d" % i, text(i), None, None, 1.0)'),
}


@pytest.mark.parametrize("case", list(CASES))
def test_large_texts_of_many_writes_are_not_kept(tmp_path, case):
    setup, write = CASES[case]
    script = CHILD.format(setup=setup, write=write)
    env = dict(os.environ)
    if "libasan" in env.get("LD_PRELOAD", ""):
        # The address sanitizer holds freed blocks back (its quarantine) to catch a use after free;
        # without that the figure is what the process itself keeps.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    result = subprocess.run([sys.executable, "-c", script, str(tmp_path / "shop.db"), str(COUNT), str(SIZE)],
                            capture_output=True, text=True, env=env, check=True)
    assert int(result.stdout) < BOUND_MB
