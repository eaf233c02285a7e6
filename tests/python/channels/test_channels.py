# The `Channels` API: creation and the JSON forms, the API lock, the soft delete, SKU mapping
# sync with its all-or-nothing transaction, listing filters and argument errors.
import sqlite3

import pytest

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"
PRODUCT = "0f8fad5b-d9cb-469f-a165-70867728950e"
OTHER_PRODUCT = "7c9e6679-7425-40de-944b-e07fc1f90ae7"


@pytest.fixture
def velmora():
    import velmora_embedded

    return velmora_embedded


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "channels.db")


@pytest.fixture
def channels(velmora, db_path):
    return velmora.Commerce(db_path).channels


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def test_create_normalises_kind_metadata_and_keeps_tags(channels):
    assert channels.is_supported() is True
    ch = channels.create("Web", "SALES_CHANNEL", tags=("b", "a", "b"), metadata='{"b":1, "a":[1, 2]}')
    assert (ch.channel_type, ch.status, ch.api_locked) == ("sales_channel", "active", False)
    assert ch.metadata == '{"a":[1,2],"b":1}'
    assert ch.tags == ["b", "a", "b"]
    assert ch.tags is not ch.tags
    assert ch.created_at == ch.updated_at and ch.created_at.endswith("+00:00")
    assert (ch.integration, ch.default_warehouse_id) == (None, None)

    bare = channels.create("", "end_to_end_channel")
    assert (bare.metadata, bare.tags) == ("null", [])
    got = channels.get(ch.id)
    assert (got.metadata, got.tags, got.channel_type) == (ch.metadata, ch.tags, "sales_channel")
    assert channels.get(UNKNOWN) is None


def test_update_patches_and_respects_the_lock(channels):
    ch = channels.create("Web", "sales_channel", integration="shop", tags=["x"], metadata='{"k":1}')
    same = channels.update(ch.id)
    assert (same.name, same.integration, same.tags, same.metadata) == ("Web", "shop", ["x"], '{"k":1}')
    assert same.updated_at >= ch.updated_at

    changed = channels.update(ch.id, name="Store", status="PAUSED", default_warehouse_id=PRODUCT, tags=[],
                              metadata="null")
    assert (changed.name, changed.status, changed.default_warehouse_id, changed.tags, changed.metadata) == (
        "Store", "paused", PRODUCT, [], "null")

    locked = channels.set_lock(ch.id, True)
    assert locked.api_locked is True
    assert failure(lambda: channels.update(ch.id, name="x")) == (
        "Failed to update channel: Conflict: channel is API-locked")
    assert failure(lambda: channels.delete(ch.id)) == "Failed to delete channel: Conflict: channel is API-locked"
    assert channels.get(ch.id).name == "Store"
    assert channels.set_lock(ch.id, False).api_locked is False
    assert channels.update(ch.id, name="Again").name == "Again"


@pytest.mark.parametrize("call, text", [
    (lambda c: c.update(UNKNOWN), "Failed to update channel: Record not found"),
    (lambda c: c.delete(UNKNOWN), "Failed to delete channel: Record not found"),
    (lambda c: c.set_lock(UNKNOWN, True), "Failed to set channel lock: Record not found"),
])
def test_unknown_channel_is_not_found(channels, call, text):
    assert failure(lambda: call(channels)) == text


def test_soft_delete_hides_from_list_but_keeps_row_and_mappings(channels):
    ch = channels.create("Web", "sales_channel")
    channels.sync_products(ch.id, [_item("A-1", PRODUCT)])
    assert [c.id for c in channels.list()] == [ch.id]
    assert channels.delete(ch.id) is None
    assert channels.delete(ch.id) is None  # already deleted: still a success
    assert channels.list() == []
    assert channels.list(status="deleted") == []
    got = channels.get(ch.id)
    assert got.status == "deleted" and got.updated_at == ch.updated_at
    assert [m.channel_sku for m in channels.list_product_mappings(ch.id)] == ["A-1"]
    # An update may bring it back.
    assert channels.update(ch.id, status="active").status == "active"
    assert [c.id for c in channels.list()] == [ch.id]


def _item(sku, product=None, internal=None, delete=False):
    import velmora_embedded

    return velmora_embedded.ChannelProductSyncItem(sku, product_id=product, internal_sku=internal, delete=delete)


def test_sync_products_counts_changes_and_ignores_the_lock(channels):
    ch = channels.create("Web", "sales_channel")
    channels.set_lock(ch.id, True)
    assert channels.sync_products(ch.id, [_item("b-1", PRODUCT, "S0"), _item("A-1", PRODUCT, "S1"),
                                          _item("zz", delete=True)]) == 2
    first = {m.channel_sku: m for m in channels.list_product_mappings(ch.id)}
    # The second upsert of b-1 replaces product and internal SKU, keeping created_at.
    assert channels.sync_products(ch.id, [_item("b-1", OTHER_PRODUCT)]) == 1
    mappings = channels.list_product_mappings(ch.id)
    assert [(m.channel_sku, m.internal_sku) for m in mappings] == [("A-1", "S1"), ("b-1", "")]
    b = mappings[1]
    assert (b.product_id, b.channel_id) == (OTHER_PRODUCT, ch.id)
    assert b.created_at == first["b-1"].created_at
    assert channels.sync_products(ch.id, [_item("A-1", delete=True), _item("A-1", delete=True)]) == 1
    assert channels.sync_products(ch.id, []) == 0


def test_sync_products_is_all_or_nothing(channels, db_path):
    ch = channels.create("Web", "sales_channel")
    assert failure(lambda: channels.sync_products(ch.id, [_item("A-1", PRODUCT), _item("B-1")])) == (
        "Failed to sync channel products: Validation error: product_id is required when delete is false")
    assert channels.list_product_mappings(ch.id) == []

    assert failure(lambda: channels.sync_products(UNKNOWN, [_item("A-1", PRODUCT)])) == (
        "Failed to sync channel products: Validation error: FOREIGN KEY constraint failed")
    with sqlite3.connect(db_path) as raw:
        assert raw.execute("SELECT COUNT(*) FROM channel_product_mappings").fetchone() == (0,)
    # The failed COMMIT left no open transaction behind.
    assert channels.sync_products(ch.id, [_item("A-1", PRODUCT)]) == 1
    assert channels.sync_products(UNKNOWN, [_item("A-1", delete=True)]) == 0


def test_list_filters_and_order(channels):
    a = channels.create("a", "sales_channel", integration="shop")
    b = channels.create("b", "fulfillment_channel", integration="Shop")
    c = channels.create("c", "sales_channel")
    channels.set_lock(c.id, True)
    assert [x.id for x in channels.list()] == [c.id, b.id, a.id]
    assert [x.id for x in channels.list(channel_type="sales_channel")] == [c.id, a.id]
    assert [x.id for x in channels.list(integration="shop")] == [a.id]
    assert [x.id for x in channels.list(api_locked=True)] == [c.id]
    assert [x.id for x in channels.list(limit=1, offset=1)] == [b.id]
    assert channels.list(limit=0) == []


def test_row_forms_written_by_others(channels, db_path):
    ch = channels.create("Web", "sales_channel")
    with sqlite3.connect(db_path) as raw:
        raw.execute("UPDATE channels SET default_warehouse_id = '', api_locked = 7, metadata = '{\"z\":1,\"a\":2}', "
                    "created_at = '2024-01-02 03:04:05' WHERE id = ?", (ch.id,))
    got = channels.get(ch.id)
    assert (got.default_warehouse_id, got.api_locked, got.metadata, got.created_at) == (
        None, True, '{"a":2,"z":1}', "2024-01-02T03:04:05+00:00")
    with sqlite3.connect(db_path) as raw:
        raw.execute("UPDATE channels SET channel_type = 'sales' WHERE id = ?", (ch.id,))
    assert failure(lambda: channels.list()) == (
        "Failed to list channels: Database error: Conversion error from type Text at index: 0, "
        "Invalid velmora_core::models::channel::ChannelType for channel.channel_type: 'sales' - "
        "Matching variant not found")


@pytest.mark.parametrize("call, kind, text", [
    (lambda c: c.create("x", "sales", default_warehouse_id=""), ValueError, "Invalid channel type: sales"),
    (lambda c: c.create("x", "sales_channel", default_warehouse_id=""), ValueError,
     "Invalid default_warehouse_id UUID"),
    (lambda c: c.create("x", "sales_channel", metadata=""), ValueError, None),
    (lambda c: c.list(status=" active"), ValueError, "Invalid channel status:  active"),
    (lambda c: c.get("nope"), ValueError, None),
    (lambda c: c.list(limit=-1), OverflowError, None),
    (lambda c: c.list(limit=4294967296), OverflowError, None),
    (lambda c: c.list(api_locked=1), TypeError, None),
    (lambda c: c.sync_products(UNKNOWN, "abc"), TypeError, None),
    (lambda c: c.create("x", "sales_channel", tags="ab"), TypeError, None),
])
def test_argument_errors(channels, call, kind, text):
    message = failure(lambda: call(channels), kind)
    if text is not None:
        assert message == text
    assert channels.list() == []


def test_argument_error_prefixes(channels):
    assert failure(lambda: channels.get("nope"), ValueError).startswith("Invalid channel UUID: ")
    assert failure(lambda: channels.create("x", "sales_channel", metadata=""), ValueError).startswith(
        "Invalid metadata JSON: ")
    ch = channels.create("Web", "sales_channel")
    assert failure(lambda: channels.sync_products(ch.id, [_item("A", PRODUCT), _item("B", "bad")]),
                   ValueError) == "Invalid product_id UUID"
    assert channels.list_product_mappings(ch.id) == []


def test_sync_item_is_a_mutable_typed_input(velmora):
    item = velmora.ChannelProductSyncItem("A-1")
    assert (item.channel_sku, item.product_id, item.internal_sku, item.delete) == ("A-1", None, None, False)
    item.delete = True
    item.product_id = "not checked here"
    assert (item.delete, item.product_id) == (True, "not checked here")
    with pytest.raises(TypeError):
        velmora.ChannelProductSyncItem("A-1", delete=None)
    with pytest.raises(TypeError):
        item.delete = None
    with pytest.raises(TypeError):
        velmora.Channel()


def test_two_api_objects_share_one_state(velmora, db_path):
    commerce = velmora.Commerce(db_path)
    first, second = commerce.channels, commerce.channels
    assert first is not second
    assert second.get(first.create("Web", "sales_channel").id).name == "Web"
