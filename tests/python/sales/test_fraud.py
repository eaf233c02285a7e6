# The `Fraud` API: risk score and first decision from the submitted signals, the stored JSON form
# of the signals, review, rules with their patches and filters, the failure texts of the
# repository, and the order in which arguments are converted.
import math
import sqlite3
import uuid

import pytest

import velmora_embedded
from velmora_embedded import FraudSignalInput

UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "fraud.db")


@pytest.fixture
def fraud(db_path):
    return velmora_embedded.Commerce(db_path).fraud


def failure(call, kind=RuntimeError):
    with pytest.raises(kind) as e:
        call()
    return str(e.value)


def signals(*scores):
    return [FraudSignalInput("velocity_spike", s, f"s{i}") for i, s in enumerate(scores)]


@pytest.mark.parametrize("scores, risk, decision", [
    ((0.2, 0.95, 0.5), 0.95, "review"),
    ((0.8,), 0.8, "review"),
    ((0.7999,), 0.7999, "accept"),
    ((), 0.0, "accept"),
    ((-0.4, -1.0), 0.0, "accept"),
    ((1.7,), 1.7, "review"),
])
def test_risk_is_the_highest_score_and_review_starts_at_0_8(fraud, db_path, scores, risk, decision):
    order = str(uuid.uuid4())
    a = fraud.create_assessment(order, signals(*scores))
    assert (a.order_id, a.risk_score, a.decision) == (order, risk, decision)
    assert a.needs_review is (decision == "review")
    assert a.reviewed_by is None and a.review_notes is None
    assert a.created_at == a.updated_at and a.created_at.endswith("+00:00")
    assert [(s.order_id, s.score, s.details) for s in a.signals] == [(order, x, f"s{i}") for i, x in enumerate(scores)]
    assert all(s.detected_at == a.created_at for s in a.signals)
    if not scores:
        with sqlite3.connect(db_path) as raw:
            assert raw.execute("SELECT signals FROM fraud_assessments").fetchone() == ("[]",)


def test_stored_signals_are_compact_json_in_field_order(fraud, db_path):
    order = str(uuid.uuid4())
    a = fraud.create_assessment(order, (FraudSignalInput("PAYMENT_RETRIES", 1, 'say "hi"'),))
    assert a.signals[0].signal_type == "payment_retries" and a.signals[0].score == 1.0
    with sqlite3.connect(db_path) as raw:
        (text,) = raw.execute("SELECT signals FROM fraud_assessments WHERE order_id = ?", (order,)).fetchone()
    assert text.startswith('[{"order_id":"' + order + '","signal_type":"payment_retries","score":1.0,'
                           '"details":"say \\"hi\\"","detected_at":"')
    assert text.endswith('Z"}]')
    assert a.signals is not a.signals and [s.details for s in a.signals] == [s.details for s in a.signals]


def test_repository_failures_reach_python_with_their_texts(fraud, db_path):
    order = str(uuid.uuid4())
    fraud.create_assessment(order, signals(0.3))
    assert failure(lambda: fraud.create_assessment(order, signals(0.9))) == (
        "Failed to create fraud assessment: Conflict: UNIQUE constraint failed: fraud_assessments.order_id")
    assert fraud.get_assessment(order).risk_score == 0.3

    for bad in (math.nan, math.inf):
        other = str(uuid.uuid4())
        text = failure(lambda: fraud.create_assessment(other, signals(0.1, bad)))
        assert text.startswith("Failed to create fraud assessment: Database error: Conversion error from type Text "
                               "at index: 0, Invalid JSON for fraud_assessment.signals: '")
        assert fraud.get_assessment(other) is None
    with sqlite3.connect(db_path) as raw:
        assert raw.execute("SELECT COUNT(*) FROM fraud_assessments").fetchone() == (1,)

    assert failure(lambda: fraud.review_assessment(UNKNOWN, "reject", "ana")) == (
        "Failed to review fraud assessment: Record not found")
    assert failure(lambda: fraud.update_rule(UNKNOWN)) == "Failed to update fraud rule: Record not found"


def test_review_and_list_filters(fraud):
    flagged, calm, rejected = (str(uuid.uuid4()) for _ in range(3))
    fraud.create_assessment(flagged, signals(0.9))
    fraud.create_assessment(calm, signals(0.1))
    first = fraud.create_assessment(rejected, signals(0.85))
    assert first.needs_review is True

    reviewed = fraud.review_assessment(rejected, "REJECT", "ana", notes="chargeback history")
    assert (reviewed.decision, reviewed.reviewed_by, reviewed.review_notes) == ("reject", "ana", "chargeback history")
    assert reviewed.needs_review is False and first.needs_review is True
    assert reviewed.created_at == first.created_at and reviewed.updated_at >= first.updated_at
    again = fraud.review_assessment(rejected, "review", "bo")
    assert (again.decision, again.reviewed_by, again.review_notes, again.needs_review) == ("review", "bo", None, False)

    ids = lambda rows: [a.order_id for a in rows]
    assert ids(fraud.list_assessments()) == [rejected, calm, flagged]
    assert ids(fraud.list_assessments(decision="review", min_risk_score=1)) == []
    assert ids(fraud.list_assessments(decision="review", min_risk_score=0.5, unreviewed_only=True)) == [flagged]
    assert ids(fraud.list_assessments(unreviewed_only=False)) == ids(fraud.list_assessments())
    assert ids(fraud.list_assessments(limit=1, offset=1)) == [calm]
    assert fraud.list_assessments(limit=0) == []
    assert fraud.get_assessment(UNKNOWN) is None


def test_rules_are_stored_patched_listed_and_deleted(fraud):
    assert fraud.is_supported() is True
    a = fraud.create_rule("proxies", "Proxy_VPN", 0.7, "REJECT", description="exit nodes")
    b = fraud.create_rule("velocity", "velocity_spike", 0.5, "review")
    assert (a.signal_type, a.action, a.enabled, a.description, a.threshold) == ("proxy_vpn", "reject", True, "exit nodes", 0.7)
    assert a.created_at == a.updated_at

    touched = fraud.update_rule(a.id)
    assert (touched.name, touched.description, touched.threshold, touched.action) == ("proxies", "exit nodes", 0.7, "reject")
    assert touched.updated_at >= a.updated_at
    kept = fraud.update_rule(a.id, description=None, threshold=2, enabled=False)
    assert (kept.description, kept.threshold, kept.enabled) == ("exit nodes", 2.0, False)

    names = lambda rows: [r.name for r in rows]
    assert names(fraud.get_active_rules()) == ["velocity"]
    assert names(fraud.list_rules()) == ["velocity", "proxies"]
    assert names(fraud.list_rules(signal_type="PROXY_VPN", action="reject", enabled=False)) == ["proxies"]
    assert names(fraud.list_rules(enabled=True, action="reject")) == []
    back = fraud.update_rule(a.id, enabled=True, action="accept", name="p2")
    assert (back.enabled, back.action, back.name) == (True, "accept", "p2")

    assert fraud.delete_rule(b.id) is None
    assert fraud.delete_rule(b.id) is None
    assert fraud.get_rule(b.id) is None
    assert names(fraud.get_active_rules()) == ["p2"]


def test_two_fraud_objects_share_one_engine(db_path):
    commerce = velmora_embedded.Commerce(db_path)
    first, second = commerce.fraud, commerce.fraud
    assert first is not second
    rule = first.create_rule("r", "unusual_time", 0.5, "review")
    assert second.get_rule(rule.id).name == "r"


def test_data_classes_are_read_only_snapshots(fraud):
    given = FraudSignalInput("not_a_type", 7.5, "")
    assert (given.signal_type, given.score, given.details) == ("not_a_type", 7.5, "")
    a = fraud.create_assessment(str(uuid.uuid4()), [FraudSignalInput("unusual_time", 3, "")])
    rule = fraud.create_rule("r", "unusual_time", 0.5, "review")
    for obj, attr in ((given, "score"), (a, "decision"), (a.signals[0], "score"), (rule, "enabled")):
        with pytest.raises(AttributeError):
            setattr(obj, attr, None)
    with pytest.raises(TypeError):
        velmora_embedded.FraudAssessment()


def test_arguments_are_converted_in_order(fraud):
    good = FraudSignalInput("velocity_spike", 0.1, "")
    bad = FraudSignalInput("nope", 0.1, "")
    assert failure(lambda: fraud.create_assessment("not-a-uuid", [good, bad]), ValueError) == (
        "Invalid fraud signal type: nope")
    assert fraud.list_assessments() == []
    assert failure(lambda: fraud.review_assessment("x", "approve", "ana"), ValueError).startswith(
        "Invalid order_id UUID: ")
    assert failure(lambda: fraud.review_assessment(UNKNOWN, "approve", "ana"), ValueError) == (
        "Invalid fraud decision: approve")
    assert failure(lambda: fraud.get_rule("x"), ValueError).startswith("Invalid fraud_rule UUID: ")
    assert failure(lambda: fraud.get_assessment("x"), ValueError).startswith("Invalid order_id UUID: ")
    assert failure(lambda: fraud.create_rule("n", " velocity_spike", 0.5, "review"), ValueError) == (
        "Invalid fraud signal type:  velocity_spike")
    assert failure(lambda: fraud.create_rule("n", "velocity-spike", 0.5, "approve"), ValueError) == (
        "Invalid fraud signal type: velocity-spike")
    assert failure(lambda: fraud.create_rule("n", "velocity_spike", 0.5, "approve"), ValueError) == (
        "Invalid fraud decision: approve")
    assert failure(lambda: fraud.list_rules(signal_type="x", action="y"), ValueError) == (
        "Invalid fraud signal type: x")


@pytest.mark.parametrize("call, kind", [
    (lambda f: f.create_assessment(UNKNOWN, "velocity_spike"), TypeError),
    (lambda f: f.create_assessment(UNKNOWN, (s for s in [FraudSignalInput("velocity_spike", 0.1, "")])), TypeError),
    (lambda f: f.create_assessment(UNKNOWN, [{"signal_type": "velocity_spike"}]), TypeError),
    (lambda f: f.list_rules(enabled=1), TypeError),
    (lambda f: f.list_assessments(unreviewed_only=1), TypeError),
    (lambda f: f.list_assessments(limit=-1), OverflowError),
    (lambda f: f.list_assessments(limit=4294967296), OverflowError),
    (lambda f: f.list_rules(offset=-1), OverflowError),
    (lambda f: f.create_rule("n", "velocity_spike", None, "review"), TypeError),
    (lambda f: FraudSignalInput("velocity_spike", "0.5", ""), TypeError),
])
def test_python_types_are_refused_before_anything_runs(fraud, call, kind):
    with pytest.raises(kind):
        call(fraud)
    assert fraud.list_assessments() == []


def test_tuple_of_signals_is_accepted_and_int_filters_widen(fraud):
    order = str(uuid.uuid4())
    fraud.create_assessment(order, (FraudSignalInput("geo_ip_anomaly", 1, ""),))
    assert [a.order_id for a in fraud.list_assessments(min_risk_score=1)] == [order]
    assert fraud.list_assessments(limit=4294967295, offset=0)[0].order_id == order
