// The record of a `VectorSearch` object, shared by `Commerce.vector`, which makes it, and the
// vector search API, which uses it. Not the search itself.
#pragma once

#include <string>

#include "frame/class.hpp"
#include "frame/state.hpp"

namespace velmora::py::api {

const ClassDef& vector_search_class();

struct VectorSearchData {
    // Exactly as `Commerce.vector` received it, unchecked and possibly empty; first used when
    // a method calls the embeddings service.
    std::string openai_api_key;
    StateRef state;

    static const ClassDef& py_class() { return vector_search_class(); }
};

}  // namespace velmora::py::api
