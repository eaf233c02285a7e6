// The module's three functions over canonical JSON and digests, in the order the module adds
// them. Their work is the crypto layer's; here are only their Python faces.
#pragma once

#include <array>

#include "frame/function.hpp"

namespace velmora::py {

std::array<const FunctionDef*, 3> module_functions();

}  // namespace velmora::py
