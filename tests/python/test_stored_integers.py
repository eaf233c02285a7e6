"""A stored integer beyond the field it is read into fails the read of its row with the database
error that a value of the wrong type gives, in every reader of the column and in the summaries
built from it: it is never wrapped into the field. The rows are planted with a plain sqlite3
connection, past the table's checks."""

import pytest

PRODUCT = "5f0c9d7e-8a1b-4c2d-9e3f-0a1b2c3d4e5f"
CUSTOMER = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"


def plant(db, sql, value):
    db.execute("PRAGMA ignore_check_constraints = ON")
    db.execute(sql, (value,))


# Each plants `value` in one column and gives the column's name and the reads of it: the call, its
# prefix and the position the column has in what the call reads.
def review_rating(commerce, db, value):
    reviews = commerce.reviews
    made = reviews.create(PRODUCT, CUSTOMER, 4)
    plant(db, "UPDATE reviews SET rating = ?", value)
    return "rating", [(lambda: reviews.get(made.id), "Failed to get review: ", 4),
                      (lambda: reviews.list(product_id=PRODUCT), "Failed to list reviews: ", 4)]


def feedback_decimals(commerce, db, value):
    erc = commerce.erc8004
    erc.give_feedback("reg", "1", "0xc", "15", 1)
    plant(db, "UPDATE agent_feedback SET value_decimals = ?", value)
    return "value_decimals", [(lambda: erc.read_feedback("reg", "1", "0xc", "1"), "Failed to read agent feedback: ", 6),
                              (lambda: erc.read_all_feedback(), "Failed to read agent feedback: ", 6),
                              (lambda: erc.feedback_summary("reg", "1", ["0xc"]), "Failed to get feedback summary: ", 1)]


def validation_response(commerce, db, value):
    erc = commerce.erc8004
    erc.request_validation("0xh", "reg", "1", "0xv", "ipfs://r")
    erc.respond_validation("0xh", 50)
    plant(db, "UPDATE agent_validation_responses SET response = ?", value)
    return "response", [(lambda: erc.validation_status("0xh"), "Failed to get validation status: ", 5),
                        (lambda: erc.validation_summary("reg", "1"), "Failed to get validation summary: ", 0)]


# The integers past each field's ends, and a text: the wrong type the readers already refused.
CASES = [(review_rating, 300), (review_rating, -3), (review_rating, 256), (review_rating, "five"),
         (feedback_decimals, 258), (feedback_decimals, -1), (feedback_decimals, "two"),
         (validation_response, 300), (validation_response, -250), (validation_response, "high")]


@pytest.mark.parametrize("column, value", CASES, ids=[f"{c.__name__}-{v}" for c, v in CASES])
def test_a_stored_value_the_field_cannot_hold_fails_every_read_of_it(commerce_and_db, column, value):
    commerce, db = commerce_and_db
    name, reads = column(commerce, db, value)
    for call, prefix, index in reads:
        with pytest.raises(RuntimeError) as e:
            call()
        if isinstance(value, int):
            detail = f"Integer {value} out of range at index {index}"
        else:
            detail = f"Invalid column type Text at index: {index}, name: {name}"
        assert str(e.value) == f"{prefix}Database error: {detail}"


def test_the_review_summary_keeps_skipping_only_what_its_distribution_cannot_read(commerce_and_db):
    commerce, db = commerce_and_db
    reviews = commerce.reviews
    for rating in (5, 4, 4):
        reviews.update(reviews.create(PRODUCT, CUSTOMER, rating).id, status="approved")
    plant(db, "UPDATE reviews SET rating = ? WHERE rating = 5", 300)
    s = reviews.get_summary(PRODUCT)
    # The count and the mean are the database's own; the distribution clamps a rating past five
    # stars into the last place.
    assert (s.total_reviews, s.average_rating, s.rating_distribution) == (3, 308 / 3, [0, 0, 0, 2, 1])
    plant(db, "UPDATE reviews SET rating = ? WHERE rating = 300", "five")
    s = reviews.get_summary(PRODUCT)
    assert (s.total_reviews, s.rating_distribution) == (3, [0, 0, 0, 2, 0])


def test_the_scores_beside_a_refused_one_still_summarise_once_it_is_gone(commerce_and_db):
    commerce, db = commerce_and_db
    erc = commerce.erc8004
    erc.request_validation("0xh", "reg", "1", "0xv", "ipfs://r")
    for score in (90, 95, 100):
        erc.respond_validation("0xh", score)
    plant(db, "UPDATE agent_validation_responses SET response = ? WHERE response = 100", 300)
    with pytest.raises(RuntimeError) as e:
        erc.validation_summary("reg", "1")
    assert str(e.value) == "Failed to get validation summary: Database error: Integer 300 out of range at index 0"
    db.execute("DELETE FROM agent_validation_responses WHERE response = 300")
    s = erc.validation_summary("reg", "1")
    assert (s.count, s.average_response) == ("2", 92)
