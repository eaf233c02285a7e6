// The name of a parameterised case whose parameter prints readably (a number, a text, a type with
// a PrintTo): what it prints, made a name ctest and --gtest_filter take (letters, digits and
// underscores), ending in the case's index so that two cases that print alike stay apart.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace velmora::test {

struct PrintedName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        std::string name;
        for (const char c : ::testing::PrintToString(info.param)) {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte) != 0) {
                name += c;
            } else if (!name.empty() && name.back() != '_') {
                name += '_';
            }
        }
        if (!name.empty() && name.back() != '_') name += '_';
        return name + std::to_string(info.index);
    }
};

}  // namespace velmora::test
