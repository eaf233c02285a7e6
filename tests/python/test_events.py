"""What publishing events costs a process that never delivers a webhook: no webhook thread."""
import os

import velmora_embedded as ve


def live_threads():
    return len(os.listdir("/proc/self/task"))


def test_open_commerce_objects_that_publish_events_start_no_webhook_thread(tmp_path):
    # A webhook runtime of its own would be one worker per processor and one driver; what a
    # Commerce may start besides (its connection pool's upkeep) is far fewer.
    runtime_threads = len(os.sched_getaffinity(0)) + 1
    shops = []
    for i in range(8):
        before = live_threads()
        shops.append(ve.Commerce(str(tmp_path / f"shop{i}.db")))
        assert live_threads() - before < runtime_threads
    opened = live_threads()
    for i, shop in enumerate(shops):
        # Each of these publishes an event, which no webhook can want: Python registers none.
        shop.customers.create(f"c{i}@example.test", "Ada", "Lovelace")
        shop.inventory.create_item(f"SKU-{i}", "Widget", None, 5.0, None)
        shop.inventory.adjust(f"SKU-{i}", -1.0, "sold")
    assert live_threads() == opened
