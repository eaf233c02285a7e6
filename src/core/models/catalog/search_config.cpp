// The enumerations of search configurations and the JSON text of their four stored lists.
#include "core/models/catalog/search_config.hpp"

#include <array>
#include <utility>

#include "core/models/enum_text.hpp"

namespace velmora::core {
namespace {

// Turns the four stored lists into JSON arrays and back, and maps the two enumerations to and from
// their words. Writers hand write_list a lambda for one element's members; readers hand read_list
// a lambda for one element, and the first error ends the whole read. Each reader joins a Shape to
// a switch by position, so a field table and its switch must change together. The word tables
// follow enumerator order, because a word's position is cast straight to the enumerator.
constexpr std::array<std::string_view, 4> kTokenizerTexts{"standard", "ngram", "edge", "keyword"};
constexpr std::array<std::string_view, 3> kFacetTypeTexts{"value", "range", "hierarchical"};

using json::Reader;
using json::Status;

// One stored list: the array, each element read by `read_one`, then only white space.
template <class T, class ReadOne>
json::Result<std::vector<T>> read_list(std::string_view text, ReadOne read_one) {
    Reader r(text);
    std::vector<T> out;
    // The callback runs once per array element. A failed status from it stops the read, and the
    // elements gathered so far in out are dropped with the error return below.
    auto s = json::read_array_elements(r, [&](Reader& e) -> Status {
        // A fresh item for each element, so a member the text leaves out keeps its default and
        // nothing carries over from the element before.
        T item;
        if (auto one = read_one(e, item); !one) return one;
        out.push_back(std::move(item));
        return {};
    });
    if (!s) return std::unexpected(std::move(s.error()));
    // Without this check text after the closing bracket would go unnoticed: "[] x" must fail,
    // while "[] " passes.
    if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
    return out;
}

// Reads one enumeration word and stores its position in names as the enumerator: "edge" is at 2 in
// kTokenizerTexts, which is Tokenizer::Edge. The cast is right only while names and E share one
// order. On an error out keeps its value.
template <class E, std::size_t N>
Status assign_variant(Reader& r, const std::array<std::string_view, N>& names, E& out) {
    auto i = r.read_variant(names);
    if (!i) return std::unexpected(std::move(i.error()));
    out = static_cast<E>(*i);
    return {};
}

// The position of a name here is the index that the switch in read_search_fields_json receives, so
// a field added or moved here needs its case changed too.
constexpr std::array<json::Field, 4> kSearchFieldFields{
    {{"field_name"}, {"weight"}, {"tokenizer"}, {"enabled"}}};
constexpr json::Shape kSearchFieldShape{"struct SearchField", kSearchFieldFields};

// The false on "max_values" makes it the one field that may be missing; the optional then stays
// empty, just as it does for an explicit null.
constexpr std::array<json::Field, 5> kFacetFields{
    {{"field_name"}, {"facet_type"}, {"display_name"}, {"sort_order"}, {"max_values", false}}};
constexpr json::Shape kFacetShape{"struct FacetConfig", kFacetFields};

constexpr std::array<json::Field, 2> kSynonymFields{{{"canonical"}, {"synonyms"}}};
constexpr json::Shape kSynonymShape{"struct SynonymGroup", kSynonymFields};

constexpr std::array<json::Field, 3> kBoostFields{{{"field"}, {"value_match"}, {"boost_factor"}}};
constexpr json::Shape kBoostShape{"struct BoostRule", kBoostFields};

// Appends to out without clearing it, so the caller must pass an empty vector. On an error the
// strings read before it remain in out.
Status read_string_list(Reader& r, std::vector<std::string>& out) {
    return json::read_array_elements(r, [&](Reader& e) -> Status {
        auto text = e.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        out.push_back(std::move(*text));
        return {};
    });
}

// Supplies the array and the braces around each element, so write_one must write members only. An
// empty list gives "[]".
template <class List, class WriteOne>
std::string write_list(const List& items, WriteOne write_one) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& item : items) {
        w.begin_object();
        write_one(w, item);
        w.end_object();
    }
    w.end_array();
    return out;
}

}  // namespace

std::string_view tokenizer_text(Tokenizer t) noexcept { return enum_text(kTokenizerTexts, t); }
std::string_view facet_type_text(FacetType t) noexcept { return enum_text(kFacetTypeTexts, t); }
// For words from callers, in any letter case: "NGRAM" is accepted here, but
// read_search_fields_json refuses it in stored text.
std::optional<Tokenizer> parse_tokenizer(std::string_view text) noexcept {
    return parse_enum_text<Tokenizer>(kTokenizerTexts, text);
}
std::optional<FacetType> parse_facet_type(std::string_view text) noexcept {
    return parse_enum_text<FacetType>(kFacetTypeTexts, text);
}

std::string search_fields_to_json(const std::vector<SearchField>& fields) {
    return write_list(fields, [](json::Writer& w, const SearchField& f) {
        w.member("field_name", f.field_name);
        w.member("weight", f.weight);
        w.member("tokenizer", tokenizer_text(f.tokenizer));
        w.member("enabled", f.enabled);
    });
}

std::string facets_to_json(const std::vector<FacetConfig>& facets) {
    return write_list(facets, [](json::Writer& w, const FacetConfig& f) {
        w.member("field_name", f.field_name);
        w.member("facet_type", facet_type_text(f.facet_type));
        w.member("display_name", f.display_name);
        w.member("sort_order", f.sort_order);
        w.member("max_values", f.max_values);
    });
}

std::string synonyms_to_json(const std::vector<SynonymGroup>& groups) {
    return write_list(groups, [](json::Writer& w, const SynonymGroup& g) {
        w.member("canonical", g.canonical);
        // The nested list is written by hand as the value of this key, so begin_array must follow
        // directly. A group without synonyms gives "synonyms":[].
        w.key("synonyms");
        w.begin_array();
        for (const std::string& s : g.synonyms) w.string(s);
        w.end_array();
    });
}

std::string boost_rules_to_json(const std::vector<BoostRule>& rules) {
    return write_list(rules, [](json::Writer& w, const BoostRule& b) {
        w.member("field", b.field);
        w.member("value_match", b.value_match);
        w.member("boost_factor", b.boost_factor);
    });
}

json::Result<std::vector<SearchField>> read_search_fields_json(std::string_view text) {
    return read_list<SearchField>(text, [](Reader& r, SearchField& f) {
        // The index i is the field's place in kSearchFieldFields, not its place in the text, so
        // keys of an object may come in any order.
        return r.read_struct(kSearchFieldShape, [&](std::size_t i, Reader& v) -> Status {
            switch (i) {
                case 0: return v.read_string(f.field_name);
                case 1: return json::store(v.read_f64(), f.weight);
                case 2: return assign_variant(v, kTokenizerTexts, f.tokenizer);
                // Stands for index 3, "enabled". A fifth field would also land here until it gets
                // a case of its own.
                default: return json::store(v.read_bool(), f.enabled);
            }
        });
    });
}

json::Result<std::vector<FacetConfig>> read_facets_json(std::string_view text) {
    return read_list<FacetConfig>(text, [](Reader& r, FacetConfig& f) {
        return r.read_struct(kFacetShape, [&](std::size_t i, Reader& v) -> Status {
            switch (i) {
                case 0: return v.read_string(f.field_name);
                case 1: return assign_variant(v, kFacetTypeTexts, f.facet_type);
                case 2: return v.read_string(f.display_name);
                case 3: return json::store(v.read_i32(), f.sort_order);
                default: {
                    // The null has to be tried first, because read_u32 accepts only a number. If
                    // there is no null, the value is still unread for the call below.
                    auto null = v.take_null();
                    if (!null) return std::unexpected(std::move(null.error()));
                    if (*null) {
                        f.max_values.reset();
                        return {};
                    }
                    auto n = v.read_u32();
                    if (!n) return std::unexpected(std::move(n.error()));
                    f.max_values = *n;
                    return {};
                }
            }
        });
    });
}

json::Result<std::vector<SynonymGroup>> read_synonyms_json(std::string_view text) {
    return read_list<SynonymGroup>(text, [](Reader& r, SynonymGroup& g) {
        return r.read_struct(kSynonymShape, [&](std::size_t i, Reader& v) -> Status {
            if (i == 0) return v.read_string(g.canonical);
            // read_string_list only appends, so the list is emptied first to hold exactly what
            // this value gives.
            g.synonyms.clear();
            return read_string_list(v, g.synonyms);
        });
    });
}

json::Result<std::vector<BoostRule>> read_boost_rules_json(std::string_view text) {
    return read_list<BoostRule>(text, [](Reader& r, BoostRule& b) {
        return r.read_struct(kBoostShape, [&](std::size_t i, Reader& v) -> Status {
            switch (i) {
                case 0: return v.read_string(b.field);
                case 1: return v.read_string(b.value_match);
                default: return json::store(v.read_f64(), b.boost_factor);
            }
        });
    });
}

}  // namespace velmora::core
