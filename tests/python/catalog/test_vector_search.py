"""VectorSearch against a fake embeddings service in its own process: indexing in batches, the
hybrid ranking (vector similarity fused with full-text rank), the pure vector ranking when the
text side is blank or refused, statistics and clearing, the failures reported before and
after a request, and (against a stalling service in the test process) the other threads that
run while a request waits."""

import http.server
import json
import os
import sqlite3
import threading

import pytest

import velmora_embedded as ve
from embeddings_support import KEY, fake  # noqa: F401  fake is a fixture
from store_support import UNKNOWN, clone_rows, execute, failure


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "vector.db")


@pytest.fixture
def commerce(db_path):
    return ve.Commerce(db_path)


def text_of(product):
    return f"{product.name} {product.description} {product.slug}"


@pytest.fixture
def catalogue(commerce, fake):
    """A red shoe along the query's direction and a blue boot across it, both indexed."""
    shoe = commerce.products.create("Red Shoe", description="running")
    boot = commerce.products.create("Blue Boot", description="")
    query = [1.0, 0.0, 0.0]
    fake.configure({text_of(shoe): query, text_of(boot): [0.0, 1.0, 0.0],
                    "red": query, "   ": query, '"red': query, "green": query})
    search = commerce.vector(KEY)
    search.index_product(shoe.id)
    search.index_product(boot.id)
    return search, shoe, boot


def ranking(results):
    return [(r.name, pytest.approx(r.distance, abs=1e-6), pytest.approx(r.score, abs=1e-6)) for r in results]


def test_indexing_stores_the_vector_and_the_digest_of_the_exact_text(catalogue, fake, db_path):
    _, shoe, boot = catalogue
    assert [r["input"] for r in fake.requests()] == [[text_of(shoe)], [text_of(boot)]]
    assert fake.requests()[0]["model"] == "text-embedding-3-small" and fake.requests()[0]["dimensions"] == 1536
    assert text_of(boot) == "Blue Boot  blue-boot"
    blob, = execute(db_path, "SELECT embedding FROM product_embeddings WHERE product_id = ?", (shoe.id,))[0]
    assert blob == bytes.fromhex("0000803f" "00000000" "00000000")
    import hashlib
    assert execute(db_path, "SELECT entity_type, model, text_hash FROM embedding_metadata WHERE entity_id = ?",
                   (boot.id,)) == [("product", "text-embedding-3-small",
                                    hashlib.sha256(text_of(boot).encode()).hexdigest())]


def test_a_text_hit_fuses_with_the_vector_ranking(catalogue):
    search, shoe, _ = catalogue
    results = search.search_products("red")
    assert ranking(results) == [("Red Shoe", 0.0, 1.0), ("Blue Boot", 2 * (1 - 61 / 124), 61 / 124)]
    assert results[0].id == shoe.id and results[0].description == "running"


@pytest.mark.parametrize("query", ["   ", '"red'])
def test_a_blank_or_refused_text_query_gives_the_pure_vector_ranking(catalogue, query):
    search, _, _ = catalogue
    assert ranking(search.search_products(query)) == [("Red Shoe", 0.0, 1.0), ("Blue Boot", 1.0, 0.5)]


def test_limit_zero_still_asks_the_service_and_returns_nothing(catalogue, fake):
    search, _, _ = catalogue
    before = len(fake.requests())
    assert search.search_products("red", limit=0) == []
    assert len(fake.requests()) == before + 1


def test_a_renamed_product_matches_its_new_name_and_a_deleted_one_drops_out(catalogue, db_path):
    search, shoe, boot = catalogue
    execute(db_path, "UPDATE products SET name = 'Green Shoe' WHERE id = ?", (shoe.id,))
    assert [r.name for r in search.search_products("green")] == ["Green Shoe", "Blue Boot"]
    assert search.search_products("green")[0].score == 1.0
    execute(db_path, "DELETE FROM products WHERE id = ?", (boot.id,))
    assert [r.name for r in search.search_products("red")] == ["Green Shoe"]
    assert search.stats().product_count == 2  # the embedding of the deleted product stays stored


def test_a_refused_key_fails_every_request_with_the_services_answer(catalogue, commerce):
    wrong = commerce.vector("wrong-key")
    expected = 'External service error: OpenAI API error (401 Unauthorized): {"error":"bad key"}'
    assert failure(lambda: wrong.search_products("red")) == "Search failed: " + expected
    assert failure(lambda: wrong.search_customers("red", limit=0)) == "Search failed: " + expected
    assert failure(wrong.index_all_products) == "Indexing failed: " + expected


def test_index_all_products_sends_batches_of_one_hundred_in_name_order(commerce, fake, db_path):
    for i in reversed(range(250)):
        commerce.products.create(f"Item {i:03d}")
    archived = commerce.products.create("Aaa archived")
    execute(db_path, "UPDATE products SET status = 'archived' WHERE id = ?", (archived.id,))
    search = commerce.vector(KEY)
    assert search.index_all_products() == 250
    assert [len(r["input"]) for r in fake.requests()] == [100, 100, 50]
    names = [text.rsplit(" ", 2)[0] for r in fake.requests() for text in r["input"]]
    assert names == [f"Item {i:03d}" for i in range(250)]
    assert search.stats().product_count == 250
    search.index_product(archived.id)  # one by one, an archived product is indexed too
    assert search.stats().product_count == 251


# One row past a list's default page: an index of the first page would leave the last one out.
@pytest.mark.parametrize("table, make, unique, index_all, count", [
    ("products", lambda c: c.products.create("Item 000"), {"name": "Item {i:03d}", "slug": "item-{i:03d}"},
     "index_all_products", "product_count"),
    ("customers", lambda c: c.customers.create("c000@example.com", "Ada", "Lovelace"),
     {"email": "c{i:03d}@example.com"}, "index_all_customers", "customer_count"),
])
def test_index_all_indexes_every_row_past_a_page(commerce, fake, db_path, table, make, unique, index_all, count):
    first = make(commerce)
    db = sqlite3.connect(db_path, isolation_level=None)
    db.execute("BEGIN")
    for i in range(1, 501):
        clone_rows(db, table, "id = ?", (first.id,), {k: v.format(i=i) for k, v in unique.items()})
    db.execute("COMMIT")
    db.close()
    search = commerce.vector(KEY)
    assert getattr(search, index_all)() == 501
    assert [len(r["input"]) for r in fake.requests()] == [100] * 5 + [1]
    assert getattr(search.stats(), count) == 501


def test_customers_are_indexed_and_searched_with_their_full_names(commerce, fake):
    ada = commerce.customers.create("ada@example.com", "Ada", "Lovelace")
    fake.configure({"Ada Lovelace ada@example.com": [0.0, 1.0, 0.0], "lovelace": [0.0, 1.0, 0.0]})
    search = commerce.vector(KEY)
    assert search.index_all_customers() == 1
    results = search.search_customers("lovelace")
    assert [(r.id, r.name, r.email, r.score) for r in results] == [(ada.id, "Ada Lovelace", "ada@example.com", 1.0)]


def test_bad_ids_fail_before_anything_is_sent(commerce, fake):
    search = commerce.vector(KEY)
    assert failure(lambda: search.index_product("abc"), ValueError) == "Invalid UUID"
    assert failure(lambda: search.index_product(UNKNOWN), ValueError) == "Product not found"
    assert failure(lambda: search.index_customer(UNKNOWN), ValueError) == "Customer not found"
    assert fake.requests() == []


def test_stats_and_clearing_without_the_service(commerce, db_path):
    search = commerce.vector("")
    s = search.stats()
    assert (s.product_count, s.customer_count, s.order_count, s.inventory_count, s.total_count, s.model,
            s.dimensions) == (0, 0, 0, 0, 0, "text-embedding-3-small", 1536)
    execute(db_path, "INSERT INTO product_embeddings (product_id, embedding) VALUES ('p1', ?)", (bytes(6144),))
    execute(db_path, "INSERT INTO embedding_metadata (entity_type, entity_id, text_hash) VALUES ('product', 'p1', 'h')")
    assert search.stats().dimensions == 1536 and search.stats().total_count == 1
    execute(db_path, "DELETE FROM product_embeddings")
    execute(db_path, "INSERT INTO customer_embeddings (customer_id, embedding) VALUES ('c1', ?)", (bytes(10),))
    execute(db_path, "INSERT INTO embedding_metadata (entity_type, entity_id, model, text_hash) "
                     "VALUES ('customer', 'c1', 'other-model', 'h')")
    s = search.stats()
    assert (s.product_count, s.customer_count, s.dimensions) == (1, 1, 2)
    # The count is of the vector rows; the product's metadata row goes with them all the same.
    assert search.clear("PRODUCTS") == 0
    assert search.stats().product_count == 0
    assert search.clear_all() == 1
    assert search.stats().total_count == 0


@pytest.mark.parametrize("word", ["Widgets", "suppliers", "product ", ""])
def test_clear_refuses_other_words_before_anything_is_done(commerce, word):
    assert failure(lambda: commerce.vector("").clear(word), ValueError) == "Unknown entity type: " + word


@pytest.mark.parametrize("base", ["http://example.com", "https://user@api.example.com", "https://h.example/?q=1",
                                  "https://h.example/#top", "ftp://127.0.0.1", "not a url"])
def test_a_refused_service_address_fails_before_any_connection(commerce, monkeypatch, base):
    monkeypatch.setenv("VELMORA_EMBEDDINGS_BASE_URL", base)
    search = commerce.vector(KEY)
    assert failure(lambda: search.search_products("x")) == (
        "Search failed: External service error: OpenAI API request failed: invalid embeddings base URL")
    assert search.stats().total_count == 0  # only the requests need the address


def test_the_key_is_not_shown(commerce):
    search = commerce.vector("sk-secret")
    assert "sk-secret" not in repr(search) and not hasattr(search, "openai_api_key")


def test_rows_that_do_not_decode_are_left_out_of_both_rankings(catalogue, db_path, commerce, fake):
    search, shoe, boot = catalogue
    hat = commerce.products.create("Red Hat")
    fake.configure({text_of(hat): [1.0, 0.0, 0.0], "red": [1.0, 0.0, 0.0]})
    search.index_product(hat.id)
    execute(db_path, "UPDATE product_embeddings SET embedding = 'text' WHERE product_id = ?", (boot.id,))
    execute(db_path, "UPDATE products SET attributes = 'not json' WHERE id = ?", (hat.id,))
    assert [r.name for r in search.search_products("red")] == ["Red Shoe"]
    assert [r.name for r in search.search_products("   ")] == ["Red Shoe"]


@pytest.mark.parametrize("call", ["index_product", "search_products"])
def test_other_threads_run_while_the_service_stalls(commerce, monkeypatch, call):
    """The service answers only when this thread says so, and this thread can only say so if
    the call waiting for the answer let the interpreter go (and the state lock: it reads the
    store meanwhile)."""
    arrived, release = threading.Event(), threading.Event()

    class Stalling(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            self.rfile.read(int(self.headers["content-length"]))
            arrived.set()
            release.wait()
            body = json.dumps({"data": [{"embedding": [1.0, 0.0, 0.0], "index": 0}], "model": "m",
                               "usage": {"prompt_tokens": 1, "total_tokens": 1}}).encode()
            self.send_response(200)
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stalling)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    monkeypatch.setenv("VELMORA_EMBEDDINGS_BASE_URL", "http://127.0.0.1:%d" % server.server_address[1])
    shoe = commerce.products.create("Red Shoe")
    search = commerce.vector(KEY)
    outcome = []

    def run():
        try:
            outcome.append(search.index_product(shoe.id) if call == "index_product" else
                           [r.name for r in search.search_products("red")])
        except Exception as e:  # a call that kept the interpreter times out: the assertion below shows it
            outcome.append(e)
        finally:
            arrived.set()

    worker = threading.Thread(target=run)
    try:
        worker.start()
        arrived.wait()
        assert outcome == [] and commerce.products.get(shoe.id).name == "Red Shoe"
    finally:
        release.set()
        worker.join()
        server.shutdown()
        server.server_close()
    assert len(outcome) == 1 and not isinstance(outcome[0], Exception), outcome
