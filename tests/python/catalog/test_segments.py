"""The Segments API and SegmentRuleInput: types and rule operators read in any case and shown in
lower case, the rules argument's refusals, memberships that keep their first join time and a
recounted member count, and the name filter's LIKE wildcards."""

import sqlite3

import pytest

import velmora_embedded as ve

CUSTOMER = "11111111-1111-4111-8111-111111111111"
OTHER_CUSTOMER = "22222222-2222-4222-8222-222222222222"
UNKNOWN = "7d444840-9dc0-11d1-b245-5ffdce74fad2"


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "segments.db")


@pytest.fixture
def segments(db_path):
    return ve.Commerce(db_path).segments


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


def rule(field="total_spent", op="eq", value="1000"):
    return ve.SegmentRuleInput(field, op, value)


def test_create_defaults_and_rules_as_given(db_path, segments):
    assert segments.is_supported() is True
    s = segments.create("VIP")
    assert (s.name, s.description, s.segment_type, s.rules, s.member_count) == ("VIP", None, "static", [], 0)
    assert s.created_at == s.updated_at
    assert execute(db_path, "SELECT rules FROM segments") == [("[]",)]
    odd = 'he said "hi"\\\n\u00e9'
    r = segments.create("", segment_type="DYNAMIC", rules=(rule("total_spent", "GTE", "1000"), rule(odd, "Starts_With", odd),
                                                          rule("", "in", "")))
    assert r.segment_type == "dynamic"
    assert [(x.field, x.operator, x.value) for x in r.rules] == [
        ("total_spent", "gte", "1000"), (odd, "starts_with", odd), ("", "in", "")]
    assert [(x.field, x.operator, x.value) for x in segments.get(r.id).rules] == [
        (x.field, x.operator, x.value) for x in r.rules]
    first = r.rules
    first.append(1)
    assert len(r.rules) == 3 and r.rules[0] is not r.rules[0]
    assert segments.create("x", segment_type="Static", rules=[]).rules == []


@pytest.mark.parametrize("op", ["!=", "==", "ne", "not_in", "starts-with", "eq ", ""])
def test_an_unknown_operator_is_refused_in_the_callers_text(db_path, segments, op):
    message = failure(ValueError, lambda: segments.create("x", rules=[rule(op="eq"), rule(op=op), rule(op="?")]))
    assert message == f"Invalid segment operator '{op}'"
    assert execute(db_path, "SELECT COUNT(*) FROM segments") == [(0,)]


@pytest.mark.parametrize(
    "rules, message",
    [
        (None, "'None' is not an instance of 'Sequence'"),
        ({"a": 1}, "'dict' object is not an instance of 'Sequence'"),
        ((r for r in []), "'generator' object is not an instance of 'Sequence'"),
        ([None], "'None' is not an instance of 'SegmentRuleInput'"),
        ([1], "'int' object is not an instance of 'SegmentRuleInput'"),
    ],
)
def test_rules_that_are_not_a_sequence_of_inputs(db_path, segments, rules, message):
    with pytest.raises(TypeError) as e:
        segments.create("x", rules=rules)
    assert str(e.value) == message
    assert "while processing 'rules'" in "".join(getattr(e.value, "__notes__", []))
    assert execute(db_path, "SELECT COUNT(*) FROM segments") == [(0,)]


def test_rules_read_from_a_segment_or_a_str_are_refused(segments):
    s = segments.create("x", rules=[rule()])
    assert failure(TypeError, lambda: segments.update(s.id, rules=s.rules)) == (
        "'SegmentRule' object is not an instance of 'SegmentRuleInput'")
    # A str is never taken as a list of characters.
    assert failure(TypeError, lambda: segments.create("y", rules="eq")) == "Can't extract `str` to `Vec`"
    assert [r.operator for r in segments.get(s.id).rules] == ["eq"]


def test_rule_input_is_mutable_and_copied_when_used(segments):
    r = rule("total_spent", "GTE", "1000")
    assert (r.field, r.operator, r.value) == ("total_spent", "GTE", "1000")
    s = segments.create("x", rules=[r])
    r.operator = "!="
    assert segments.get(s.id).rules[0].operator == "gte"
    with pytest.raises(TypeError) as e:
        ve.SegmentRuleInput("f", "eq", 5)
    assert "while processing 'value'" in "".join(getattr(e.value, "__notes__", []))
    with pytest.raises(TypeError):
        r.value = 5
    assert r.value == "1000"
    with pytest.raises(AttributeError, match="property has no deleter"):
        del r.field


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.create("x", segment_type="dyn"), "Invalid segment_type (use static or dynamic)"),
        (lambda s: s.create("x", segment_type="dynamic "), "Invalid segment_type (use static or dynamic)"),
        (lambda s: s.list(segment_type="dyn"), "Invalid segment_type"),
        (lambda s: s.get("abc"), "Invalid UUID"),
        (lambda s: s.add_member("bad", "bad"), "Invalid segment UUID"),
        (lambda s: s.add_member(UNKNOWN, "bad"), "Invalid customer UUID"),
        (lambda s: s.list_members("bad"), "Invalid segment UUID"),
    ],
)
def test_value_refusals(segments, call, message):
    assert failure(ValueError, lambda: call(segments)) == message


def test_update(segments):
    s = segments.create("VIP", description="big spenders", rules=[rule(), rule("orders", "gt", "3")])
    bare = segments.update(s.id.upper())
    assert (bare.name, bare.description, len(bare.rules)) == ("VIP", "big spenders", 2)
    assert bare.updated_at > s.updated_at
    assert segments.update(s.id, description=None, rules=None).description == "big spenders"
    one = segments.update(s.id, name="Top", rules=[rule("orders", "LT", "9")])
    assert (one.name, [(x.field, x.operator) for x in one.rules]) == ("Top", [("orders", "lt")])
    assert segments.update(s.id, rules=[]).rules == []
    assert failure(RuntimeError, lambda: segments.update(UNKNOWN)) == "Failed to update segment: Record not found"


def test_memberships(db_path, segments):
    s = segments.create("VIP", segment_type="dynamic")
    first = segments.add_member(s.id, CUSTOMER.upper())
    again = segments.add_member(s.id, CUSTOMER)
    assert (first.segment_id, first.customer_id) == (s.id, CUSTOMER)
    assert again.joined_at == first.joined_at
    after = segments.get(s.id)
    assert after.member_count == 1 and after.updated_at > s.updated_at
    segments.add_member(s.id, OTHER_CUSTOMER)
    assert [m.customer_id for m in segments.list_members(s.id)] == [OTHER_CUSTOMER, CUSTOMER]
    assert segments.is_member(s.id, CUSTOMER) is True
    assert segments.remove_member(s.id, UNKNOWN) is None
    assert segments.get(s.id).member_count == 2
    assert segments.remove_member(s.id, CUSTOMER) is None
    assert segments.is_member(s.id, CUSTOMER) is False
    assert segments.get(s.id).member_count == 1
    assert failure(RuntimeError, lambda: segments.add_member(UNKNOWN, CUSTOMER)) == (
        "Failed to add segment member: Validation error: FOREIGN KEY constraint failed")
    assert execute(db_path, "SELECT COUNT(*) FROM segment_memberships WHERE segment_id = ?", (UNKNOWN,)) == [(0,)]
    assert segments.delete(s.id) is None
    assert segments.get(s.id) is None and segments.list_members(s.id) == []
    assert execute(db_path, "SELECT COUNT(*) FROM segment_memberships") == [(0,)]
    assert segments.delete(s.id) is None


def test_list_filters_by_type_and_by_name_with_wildcards(segments):
    vip = segments.create("VIP club")
    vxp = segments.create("vxp list", segment_type="dynamic")
    segments.create("other")
    assert [s.id for s in segments.list(name="v_p")] == [vxp.id, vip.id]
    assert [s.id for s in segments.list(name="V_P", segment_type="STATIC")] == [vip.id]
    assert [s.id for s in segments.list(name="%")] == [s.id for s in segments.list()]
    assert segments.list(limit=0) == []
    with pytest.raises(OverflowError):
        segments.list(limit=-1)


def test_stored_rules_are_read_strictly(db_path, segments):
    s = segments.create("x", rules=[rule()])
    execute(db_path, "UPDATE segments SET rules = ?",
            ('[{"field":"a","operator":"eq","value":"1","extra":true}]',))
    assert [(r.field, r.operator, r.value) for r in segments.get(s.id).rules] == [("a", "eq", "1")]
    long_text = '[{"field":"' + "\u00e9" * 30 + '","operator":"EQ","value":"1"}]'
    execute(db_path, "UPDATE segments SET rules = ?", (long_text,))
    message = failure(RuntimeError, lambda: segments.get(s.id))
    echoed = long_text.encode()[:49].decode()  # the 50th byte falls inside a two-byte letter
    assert message.startswith("Failed to get segment: Database error: Conversion error from type Text at index: 0, "
                              f"Invalid JSON for segment.rules: '{echoed}...' - ")
    execute(db_path, "UPDATE segments SET rules = '[]', segment_type = 'DYNAMIC'")
    assert segments.get(s.id).segment_type == "dynamic"
    execute(db_path, "UPDATE segments SET segment_type = ' static'")
    assert failure(RuntimeError, lambda: segments.get(s.id)).endswith(
        "Invalid velmora_core::models::segment::SegmentType for segment.segment_type: ' static' - "
        "Matching variant not found")
