"""The Reviews API: creation and its argument checks, moderation, the filtered list, the two
counters, and the rating summary that counts only reviews stored exactly as approved."""

import sqlite3

import pytest

import velmora_embedded as ve

PRODUCT = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
CUSTOMER = "11111111-1111-4111-8111-111111111111"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "reviews.db")


@pytest.fixture
def reviews(db_path):
    return ve.Commerce(db_path).reviews


def execute(db_path, sql, params=()):
    raw = sqlite3.connect(db_path)
    try:
        rows = raw.execute(sql, params).fetchall()
        raw.commit()
        return rows
    finally:
        raw.close()


def failure(exc, call):
    with pytest.raises(exc) as e:
        call()
    return str(e.value)


def test_create_returns_a_pending_review_and_get_reads_it_back(db_path, reviews):
    assert reviews.is_supported() is True
    r = reviews.create(PRODUCT.upper(), "{" + CUSTOMER + "}", 4, title="Good", body="")
    assert (r.product_id, r.customer_id, r.rating, r.title, r.body) == (PRODUCT, CUSTOMER, 4, "Good", "")
    assert (r.status, r.verified_purchase, r.helpful_count, r.reported_count) == ("pending", False, 0, 0)
    assert r.created_at == r.updated_at and r.created_at.endswith("+00:00")
    again = reviews.get(r.id)
    assert (again.id, again.title, again.created_at) == (r.id, "Good", r.created_at)
    assert execute(db_path, "SELECT order_id FROM reviews") == [(None,)]
    assert reviews.get(UNKNOWN) is None


@pytest.mark.parametrize("rating", [0, 6, 300])
def test_a_rating_outside_one_to_five_is_refused_before_storage(db_path, reviews, rating):
    assert failure(ValueError, lambda: reviews.create(PRODUCT, CUSTOMER, rating)) == "rating must be between 1 and 5"
    assert execute(db_path, "SELECT COUNT(*) FROM reviews") == [(0,)]


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda r: r.create("nope", "nope", 5), ValueError, "Invalid product UUID"),
        (lambda r: r.create(PRODUCT, "nope", 5), ValueError, "Invalid customer UUID"),
        (lambda r: r.create(PRODUCT, CUSTOMER, -1), OverflowError, "out of range integral type conversion attempted"),
        (lambda r: r.create(PRODUCT, CUSTOMER, 5, verified_purchase=None), TypeError, "'None' is not an instance of 'bool'"),
        (lambda r: r.get(" " + PRODUCT), ValueError, "Invalid UUID"),
        (lambda r: r.update(UNKNOWN, status="archived"), ValueError, "Invalid review status"),
        (lambda r: r.list(min_rating=256), ValueError, "min_rating out of range"),
        (lambda r: r.list(status="Pending "), ValueError, "Invalid review status"),
        (lambda r: r.update(UNKNOWN), RuntimeError, "Failed to update review: Record not found"),
    ],
)
def test_refusals(reviews, call, exc, message):
    assert failure(exc, lambda: call(reviews)) == message


def test_update_moves_updated_at_and_changes_only_what_is_given(reviews):
    r = reviews.create(PRODUCT, CUSTOMER, 3, title="t", body="b")
    bare = reviews.update(r.id)
    assert (bare.rating, bare.title, bare.body, bare.status) == (3, "t", "b", "pending")
    assert bare.updated_at > r.updated_at and bare.created_at == r.created_at
    changed = reviews.update(r.id, rating=5, title=None, body="new", status="APPROVED")
    assert (changed.rating, changed.title, changed.body, changed.status) == (5, "t", "new", "approved")


def test_list_filters(reviews):
    other = "22222222-2222-4222-8222-222222222222"
    low = reviews.create(PRODUCT, CUSTOMER, 2, verified_purchase=True)
    high = reviews.create(PRODUCT, other, 5)
    elsewhere = reviews.create(other, CUSTOMER, 4)
    reviews.update(high.id, status="flagged")
    ids = lambda rows: [x.id for x in rows]
    assert ids(reviews.list()) == [elsewhere.id, high.id, low.id]
    assert ids(reviews.list(product_id=PRODUCT.upper())) == [high.id, low.id]
    assert ids(reviews.list(customer_id=CUSTOMER)) == [elsewhere.id, low.id]
    assert ids(reviews.list(status="FLAGGED")) == [high.id]
    assert ids(reviews.list(min_rating=4)) == [elsewhere.id, high.id]
    assert ids(reviews.list(min_rating=0)) == ids(reviews.list())
    # False selects the unverified reviews only, not every review.
    assert ids(reviews.list(verified_only=False)) == [elsewhere.id, high.id]
    assert ids(reviews.list(verified_only=True)) == [low.id]
    assert ids(reviews.list(limit=1, offset=1)) == [high.id]
    assert reviews.list(limit=0) == []


def test_counters_and_delete(db_path, reviews):
    r = reviews.create(PRODUCT, CUSTOMER, 4)
    for _ in range(3):
        assert reviews.mark_helpful(r.id) is None
    assert reviews.mark_reported(r.id) is None
    got = reviews.get(r.id)
    assert (got.helpful_count, got.reported_count) == (3, 1)
    assert got.updated_at > r.updated_at
    assert reviews.mark_helpful(UNKNOWN) is None and reviews.mark_reported(UNKNOWN) is None
    assert reviews.delete(r.id) is None and reviews.get(r.id) is None
    assert reviews.delete(r.id) is None
    assert execute(db_path, "SELECT COUNT(*) FROM reviews") == [(0,)]


def test_summary_counts_only_reviews_stored_as_approved(db_path, reviews):
    for rating in (5, 4, 4):
        reviews.update(reviews.create(PRODUCT, CUSTOMER, rating).id, status="approved")
    reviews.create(PRODUCT, CUSTOMER, 1)
    s = reviews.get_summary(PRODUCT.upper())
    assert (s.product_id, s.total_reviews, s.rating_distribution) == (PRODUCT, 3, [0, 0, 0, 2, 1])
    assert s.average_rating == pytest.approx(13 / 3)
    first = s.rating_distribution
    first.append(9)
    assert s.rating_distribution == [0, 0, 0, 2, 1]
    # A status written in capitals by other means reads as approved but counts in no summary.
    extra = reviews.create(PRODUCT, CUSTOMER, 1)
    execute(db_path, "UPDATE reviews SET status = 'APPROVED' WHERE id = ?", (extra.id,))
    assert reviews.get(extra.id).status == "approved"
    assert reviews.get_summary(PRODUCT).total_reviews == 3
    empty = reviews.get_summary(UNKNOWN)
    assert (empty.product_id, empty.average_rating, empty.total_reviews, empty.rating_distribution) == (
        UNKNOWN, 0.0, 0, [0, 0, 0, 0, 0])


def test_unreadable_rows_fail_with_the_row_message(db_path, reviews):
    r = reviews.create(PRODUCT, CUSTOMER, 4)
    execute(db_path, "UPDATE reviews SET status = 'archived', created_at = '2024-05-01 12:00:00'")
    assert failure(RuntimeError, lambda: reviews.get(r.id)) == (
        "Failed to get review: Database error: Conversion error from type Text at index: 0, Invalid "
        "velmora_core::models::review::ReviewStatus for review.status: 'archived' - Matching variant not found")
    execute(db_path, "UPDATE reviews SET status = 'pending'")
    # SQLite's own date-time text reads, and is shown in the RFC 3339 form.
    assert reviews.get(r.id).created_at == "2024-05-01T12:00:00+00:00"


def test_list_pages_at_500_and_caps_at_1000(db_path, reviews):
    raw = sqlite3.connect(db_path)
    raw.executemany(
        "INSERT INTO reviews (id, product_id, customer_id, rating, status, created_at, updated_at) "
        "VALUES (?, ?, ?, 3, 'pending', ?, ?)",
        [(f"00000000-0000-4000-8000-{i:012d}", PRODUCT, CUSTOMER, f"2024-01-01T00:{i // 60 % 60:02d}:{i % 60:02d}+00:00",
          "2024-01-01T00:00:00+00:00") for i in range(1001)])
    raw.commit()
    raw.close()
    assert len(reviews.list()) == 500
    assert len(reviews.list(limit=5000)) == 1000
