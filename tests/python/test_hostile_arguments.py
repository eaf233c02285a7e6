"""Arguments built to hurt the call frame: sequences that claim lengths they do not have, native
memory running out while a sequence is read, and calls nested through `__index__`, `__float__`
and `__iter__` callbacks until the stack would overflow. Each ends in the interpreter's own
exception (TypeError, MemoryError, RecursionError), never in a crash or an internal fault, and
the engine works on afterwards."""

import os
import subprocess
import sys
import textwrap
from collections.abc import Sequence

import pytest

import velmora_embedded as v

from file_layer_support import DEADLINE

LEAF = bytes(range(32))


class Claims(Sequence):
    """A sequence that claims `length` items and holds `items`; counts its live iterators."""

    live_iterators = 0

    def __init__(self, length, items):
        self.length = length
        self.items = list(items)

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        return Tracked(self.items)


class Tracked:
    def __init__(self, items):
        Claims.live_iterators += 1
        self.inner = iter(items)

    def __iter__(self):
        return self

    def __next__(self):
        return next(self.inner)

    def __del__(self):
        Claims.live_iterators -= 1


@pytest.fixture
def commerce(tmp_path):
    return v.Commerce(str(tmp_path / "hostile.db"))


@pytest.mark.parametrize("length", [2**62, sys.maxsize, 2**31, 0])
def test_a_claimed_length_is_only_a_hint(commerce, length):
    # Reserving from the claim would ask for exabytes; the items are read as they come.
    live = Claims.live_iterators
    assert v.merkle_root(Claims(length, [LEAF, LEAF])) == v.merkle_root([LEAF, LEAF])
    customer = commerce.customers.create("len@example.com", "Len", "Gth")
    item = v.CreateOrderItemInput("SKU-1", "Widget", 2, 10.0)
    order = commerce.orders.create(customer.id, Claims(length, [item]))
    assert [(i.sku, i.quantity) for i in order.items] == [("SKU-1", 2)]
    assert commerce.orders.get(order.id).total_amount == order.total_amount
    assert Claims.live_iterators == live


@pytest.mark.parametrize(
    "leaves, error, message",
    [
        (range(2**62), TypeError, "'int' object is not an instance of 'Sequence'"),
        (Claims(2**62, [LEAF, 7]), TypeError, "'int' object is not an instance of 'Sequence'"),
        (Claims(2**62, [LEAF, [256]]), OverflowError, "out of range integral type conversion attempted"),
    ],
)
def test_a_refused_item_of_a_huge_sequence_is_the_items_own_error(leaves, error, message):
    live = Claims.live_iterators
    with pytest.raises(error) as exc:
        v.merkle_root(leaves)
    assert str(exc.value) == message
    assert exc.value.__notes__ == ["while processing 'leaves'"]
    assert Claims.live_iterators == live


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer reserves more address space than the limit allows")
def test_running_out_of_native_memory_while_reading_a_sequence_is_memory_error():
    # Run under a limit on address space: the leaves' native copies outgrow it long before the
    # list ends. The process goes on working once the copies are dropped.
    script = textwrap.dedent(
        """
        import importlib.machinery, importlib.util, resource, sys
        import velmora_embedded as v
        leaf = bytes(range(32))
        leaves = [leaf] * 20_000_000
        # The C++ runtime sets up a thread's exception data on its first throw, and the C library
        # aborts when that memory is missing: the first throw happens before the limit.
        loader = importlib.machinery.ExtensionFileLoader("_velmora_frame_probe", v.__file__)
        probe = importlib.util.module_from_spec(importlib.util.spec_from_loader("_velmora_frame_probe", loader))
        loader.exec_module(probe)
        try:
            probe.new_api().fault()
        except BaseException:
            pass
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 256 * 1024 * 1024, resource.RLIM_INFINITY))
        try:
            v.merkle_root(leaves)
            print("no error")
        except MemoryError:
            print("MemoryError")
        except BaseException as e:
            print(type(e).__name__, e)
        del leaves
        print(v.merkle_root([leaf]) == v.merkle_root([leaf]))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=DEADLINE)
    assert (done.returncode, done.stdout.split("\n")[:2]) == (0, ["MemoryError", "True"]), done.stderr


NESTED = {
    # Each callback calls the engine again with a new callback as the argument.
    "__index__": """
        class Nested:
            def __index__(self):
                return commerce.prepayments.list(limit=Nested())
        call = lambda: commerce.prepayments.list(limit=Nested())
    """,
    "__float__": """
        class Nested:
            def __float__(self):
                return float(commerce.payments.create(Nested()).amount)
        call = lambda: commerce.payments.create(Nested())
    """,
    "__iter__": """
        from collections.abc import Sequence
        class Nested(Sequence):
            def __len__(self):
                return 1
            def __getitem__(self, i):
                raise IndexError
            def __iter__(self):
                return iter([v.merkle_root(Nested())])
        call = lambda: v.merkle_root(Nested())
    """,
}

STACKS = {
    "a raised recursion limit": "sys.setrecursionlimit(1_000_000)\nrun()",
    "a thread with a small stack": textwrap.dedent(
        """
        threading.stack_size(256 * 1024)
        t = threading.Thread(target=run)
        t.start()
        t.join()
        """
    ),
}


@pytest.mark.parametrize("stack", STACKS)
@pytest.mark.parametrize("callback", NESTED)
def test_calls_nested_too_deep_through_callbacks_end_in_recursion_error(tmp_path, callback, stack):
    script = "\n".join([
        "import sys, threading",
        "import velmora_embedded as v",
        "commerce = v.Commerce(sys.argv[1])",
        textwrap.dedent(NESTED[callback]),
        textwrap.dedent(
            """
            def run():
                try:
                    call()
                    print("no error")
                except RecursionError:
                    print("RecursionError")
                except BaseException as e:
                    print(type(e).__name__, e)
                print(commerce.customers.count())
            """
        ),
        STACKS[stack],
    ])
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "deep.db")], capture_output=True, text=True,
                          timeout=DEADLINE)
    assert (done.returncode, done.stdout.split()) == (0, ["RecursionError", "0"]), done.stderr[-2000:]


def test_every_way_out_of_a_call_gives_its_recursion_level_back(commerce):
    # Far more calls than the recursion limit, ending in each way a call can end; a leaked level
    # would turn the last, legitimately nested, calls into RecursionError.
    customers = commerce.customers
    ways_out = [
        (lambda: customers.get(), TypeError),  # matching
        (lambda: customers.get(1), TypeError),  # extraction
        (lambda: customers.get("not a uuid"), ValueError),  # the domain function
        (lambda: customers.get("67e55044-10b1-426f-9247-bb680e5fe0c8"), None),  # a result
        (lambda: v.merkle_root([b"short"]), ValueError),  # a module function
    ]
    for _ in range(sys.getrecursionlimit()):
        for call, error in ways_out:
            if error is None:
                assert call() is None
            else:
                with pytest.raises(error):
                    call()

    depth = [0]

    class Nested:
        def __index__(self):
            depth[0] += 1
            if depth[0] < 100:
                assert commerce.prepayments.list(limit=Nested()) == []
            return 0

    assert commerce.prepayments.list(limit=Nested()) == []
    assert depth[0] == 100
