// The money primitives in one include: exact amounts (Decimal) and the currency codes that
// name what they count. Nothing of its own; amounts carry no currency by themselves.
#pragma once

#include "primitives/currency.hpp"
#include "primitives/decimal.hpp"
