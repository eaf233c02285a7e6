// Kept only so the files that still include this path build; the by-name column reads live
// in db/named_columns.hpp. Not for new code.
#pragma once

#include "db/named_columns.hpp"
