"""Creates and drops many Commerce(":memory:") objects and reports what they leave behind:
temporary files, threads and resident memory. Run: PYTHONPATH=build/python python3 bench/commerce_lifecycle.py [N]"""
import gc
import glob
import os
import resource
import sys
import tempfile
import time

import velmora_embedded as ve


def threads():
    return len(os.listdir("/proc/self/task"))


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    # The temporaries lie in this user's own directory under the temporary directory.
    pattern = os.path.join(os.environ.get("TMPDIR", tempfile.gettempdir()), f"velmora-{os.geteuid()}",
                           f"velmora_memdb_{os.getpid()}_*")
    base_threads = threads()
    warm = max(1, n // 10)
    for _ in range(warm):
        ve.Commerce(":memory:").customers
    gc.collect()
    rss_after_warmup = rss_kib()
    start = time.perf_counter()
    for _ in range(n):
        commerce = ve.Commerce(":memory:")
        api = commerce.customers
        del commerce
        del api
    elapsed = time.perf_counter() - start
    gc.collect()
    left_files = glob.glob(pattern)
    left_threads = threads() - base_threads
    growth = rss_kib() - rss_after_warmup
    print(f"{n} opens in {elapsed:.1f} s ({1000 * elapsed / n:.1f} ms each)")
    print(f"files left: {len(left_files)}, threads left: {left_threads}, RSS growth after warm-up: {growth} KiB")
    ok = not left_files and left_threads == 0 and growth < 20 * 1024
    print("ok" if ok else "LEAK")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
