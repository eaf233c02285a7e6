"""The SearchConfigs API: the input classes and their defaults, create/get/update/list/delete,
the active profile (set_active against update), the LIKE name filter, the order of the argument
checks, and stored lists that do not read back."""

import uuid

import pytest

import velmora_embedded as ve
from store_support import UNKNOWN, execute, failure


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "search.db")


@pytest.fixture
def configs(db_path):
    return ve.Commerce(db_path).search_config


def test_a_profile_with_a_name_alone_is_inactive_with_empty_lists(configs, db_path):
    assert configs.is_supported() is True
    made = configs.create("Catalogue")
    assert (made.name, made.description, made.is_active) == ("Catalogue", None, False)
    assert (made.searchable_fields, made.facets, made.synonyms, made.boost_rules) == ([], [], [], [])
    assert made.created_at == made.updated_at and made.created_at.endswith("+00:00")
    assert str(uuid.UUID(made.id)) == made.id
    again = configs.get(made.id)
    assert (again.id, again.name, again.created_at) == (made.id, "Catalogue", made.created_at)
    assert configs.get_active() is None
    assert execute(db_path, "SELECT searchable_fields, facets, synonyms, boost_rules FROM search_configs") == [
        ("[]", "[]", "[]", "[]")]


def test_inputs_get_their_defaults_when_stored(configs, db_path):
    field = ve.SearchFieldInput("name", 2)
    assert (field.weight, field.tokenizer, field.enabled) == (2.0, None, None)
    mixed = ve.SearchFieldInput("sku", 1.5, "NGram", False)
    facet = ve.FacetConfigInput("brand", "Brand")
    ranged = ve.FacetConfigInput("price", "Price", "RANGE", -3, 4294967295)
    group = ve.SynonymGroupInput("tee", ("t-shirt", "tshirt"))
    boost = ve.BoostRuleInput("brand", "acme", 1.25)
    made = configs.create("P", description="d", searchable_fields=(field, mixed), facets=[facet, ranged],
                          synonyms=[group], boost_rules=[boost])
    assert [(f.field_name, f.weight, f.tokenizer, f.enabled) for f in made.searchable_fields] == [
        ("name", 2.0, "standard", True), ("sku", 1.5, "ngram", False)]
    assert [(f.field_name, f.facet_type, f.display_name, f.sort_order, f.max_values) for f in made.facets] == [
        ("brand", "value", "Brand", 0, None), ("price", "range", "Price", -3, 4294967295)]
    assert [(g.canonical, g.synonyms) for g in made.synonyms] == [("tee", ["t-shirt", "tshirt"])]
    assert [(b.field, b.value_match, b.boost_factor) for b in made.boost_rules] == [("brand", "acme", 1.25)]
    assert mixed.tokenizer == "NGram"  # the input keeps the text as passed
    assert execute(db_path, "SELECT searchable_fields, facets FROM search_configs") == [(
        '[{"field_name":"name","weight":2.0,"tokenizer":"standard","enabled":true},'
        '{"field_name":"sku","weight":1.5,"tokenizer":"ngram","enabled":false}]',
        '[{"field_name":"brand","facet_type":"value","display_name":"Brand","sort_order":0,"max_values":null},'
        '{"field_name":"price","facet_type":"range","display_name":"Price","sort_order":-3,'
        '"max_values":4294967295}]')]
    assert made.facets is not made.facets and made.facets[0] is not made.facets[0]


def test_set_active_leaves_one_active_while_update_touches_one_row(configs):
    a, b, c = (configs.create(n) for n in "abc")
    assert configs.set_active(a.id).is_active
    moved = configs.set_active(b.id)
    assert moved.is_active and not configs.get(a.id).is_active
    assert configs.get(a.id).updated_at == configs.get(c.id).updated_at == moved.updated_at
    configs.update(c.id, is_active=True)
    assert {x.name for x in configs.list(is_active=True)} == {"b", "c"}
    configs.update(b.id, is_active=False)
    configs.update(c.id, is_active=False)
    assert configs.get_active() is None


def test_an_unknown_id_changes_nothing(configs):
    a = configs.create("a")
    configs.set_active(a.id)
    before = configs.get(a.id)
    assert failure(lambda: configs.set_active(UNKNOWN)) == "Failed to set active search config: Record not found"
    assert failure(lambda: configs.update(UNKNOWN)) == "Failed to update search config: Record not found"
    after = configs.get(a.id)
    assert (after.is_active, after.updated_at) == (True, before.updated_at)
    assert configs.get(UNKNOWN) is None and configs.delete(UNKNOWN) is None


def test_update_replaces_only_what_is_given(configs):
    made = configs.create("a", description="keep", facets=[ve.FacetConfigInput("f", "F")],
                          searchable_fields=[ve.SearchFieldInput("n", 1.0)])
    same = configs.update(made.id, description=None)
    assert (same.name, same.description, len(same.facets), len(same.searchable_fields)) == ("a", "keep", 1, 1)
    assert same.updated_at >= made.updated_at and same.created_at == made.created_at
    emptied = configs.update(made.id, name="b", facets=[])
    assert (emptied.name, emptied.facets, len(emptied.searchable_fields)) == ("b", [], 1)


def test_list_filters_by_a_like_pattern_newest_first(configs):
    abc = configs.create("abc")
    product = configs.create("Product listing")
    other = configs.create("axc")
    assert [c.name for c in configs.list(name="a_c")] == ["axc", "abc"]
    assert [c.name for c in configs.list(name="PROD")] == ["Product listing"]
    assert len(configs.list(name="")) == len(configs.list(name="%")) == 3
    assert configs.list(limit=0) == []
    assert [c.id for c in configs.list(limit=1, offset=1)] == [product.id]
    configs.delete(other.id)
    assert [c.id for c in configs.list()] == [product.id, abc.id]


def test_checks_run_in_order_and_a_bad_list_stores_nothing(configs, db_path):
    bad_field = ve.SearchFieldInput("n", 1.0, "n-gram")
    bad_facet = ve.FacetConfigInput("f", "F", "sideways")
    assert failure(lambda: configs.create("x", searchable_fields=[ve.SearchFieldInput("a", 1.0), bad_field],
                                          facets=[bad_facet]), ValueError) == "Invalid tokenizer 'n-gram'"
    assert failure(lambda: configs.create("x", facets=[bad_facet]), ValueError) == "Invalid facet type 'sideways'"
    assert failure(lambda: configs.create("x", searchable_fields=[ve.SearchFieldInput("a", 1.0, "")]),
                   ValueError) == "Invalid tokenizer ''"
    assert failure(lambda: configs.update("abc", searchable_fields=[bad_field]), ValueError).startswith(
        "Invalid search_config UUID: ")
    assert failure(lambda: configs.create("x", searchable_fields="name"), TypeError)
    assert failure(lambda: configs.list(is_active=1), TypeError)
    assert failure(lambda: configs.list(limit=-1), OverflowError)
    nan = ve.SearchFieldInput("n", float("nan"))
    message = failure(lambda: configs.create("x", searchable_fields=[nan]))
    assert message.startswith("Failed to create search config: Database error: Conversion error from type Text at "
                              "index: 0, Invalid JSON for search_config.searchable_fields: '")
    assert execute(db_path, "SELECT COUNT(*) FROM search_configs") == [(0,)]


@pytest.mark.parametrize("items", [iter([]), {}, ve.SearchFieldInput("a", 1.0), [None]])
def test_a_list_argument_must_be_a_sequence_of_inputs(configs, items):
    with pytest.raises(TypeError):
        configs.create("x", searchable_fields=items)


@pytest.mark.parametrize("column, text, reason", [
    ("synonyms", "", "EOF while parsing a value at line 1 column 0"),
    ("synonyms", '[{"canonical":"a"}]', "missing field `synonyms` at line 1 column 18"),
    ("searchable_fields", '[{"field_name":"a","weight":1,"tokenizer":"NGRAM","enabled":true}]',
     "unknown variant `NGRAM`, expected one of `standard`, `ngram`, `edge`, `keyword` at line 1 column 49"),
    ("facets", '[["f","value","F",1.0,null]]', "invalid type: floating point `1.0`, expected i32 at line 1 column 21"),
])
def test_a_stored_list_that_does_not_read_fails_the_row(configs, db_path, column, text, reason):
    made = configs.create("a")
    execute(db_path, f"UPDATE search_configs SET {column} = ?", (text,))
    assert failure(lambda: configs.get(made.id)) == (
        f"Failed to get search config: Database error: Conversion error from type Text at index: 0, "
        f"Invalid JSON for search_config.{column}: '{text[:50]}...' - {reason}")
    assert failure(configs.list).startswith("Failed to list search configs: ")


def test_stored_lists_in_their_other_accepted_forms_read_back(configs, db_path):
    made = configs.create("a")
    execute(db_path, "UPDATE search_configs SET facets = ?, searchable_fields = ?", (
        ' [["f", {"range": null}, "F", -3, null], {"field_name":"g","facet_type":"value","display_name":"G",'
        '"sort_order":1,"extra":[1,{}]}] ',
        '[{"field_name":"a","weight":2,"tokenizer":"edge","enabled":false}]'))
    got = configs.get(made.id)
    assert [(f.field_name, f.facet_type, f.sort_order, f.max_values) for f in got.facets] == [
        ("f", "range", -3, None), ("g", "value", 1, None)]
    assert got.searchable_fields[0].weight == 2.0 and got.searchable_fields[0].tokenizer == "edge"


def test_input_attributes_convert_like_the_constructor(configs):
    facet = ve.FacetConfigInput("f", "F")
    with pytest.raises(OverflowError):
        facet.sort_order = 2147483648
    with pytest.raises(TypeError):
        facet.sort_order = 1.0
    with pytest.raises(AttributeError, match="property has no deleter"):
        del facet.display_name
    group = ve.SynonymGroupInput("a", ["b"])
    group.synonyms.append("c")
    assert group.synonyms == ["b"]
    with pytest.raises(TypeError):
        ve.SynonymGroupInput("a", "bc")
    with pytest.raises(TypeError):
        ve.SearchFieldInput("a", 1.0, enabled=1)
    field = configs.create("x", searchable_fields=[ve.SearchFieldInput("a", 1.0)]).searchable_fields[0]
    with pytest.raises(AttributeError):
        field.weight = 2.0
    with pytest.raises(TypeError):
        ve.SearchField()
