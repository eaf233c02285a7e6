// Which ids a user namespace's map maps, read from the map's text as the
// kernel writes it: each range from its first inside id up to but not past
// its count, a full map's last id included.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/files/unmapped_ids.hpp"

namespace {

using velmora::db::maps_id;

struct Mapped {
    const char* name;
    const char* map;
    std::uint32_t id;
    bool maps;
};

void PrintTo(const Mapped& mapped, std::ostream* out) { *out << mapped.name; }

class AMap : public ::testing::TestWithParam<Mapped> {};

TEST_P(AMap, MapsTheIdsOfItsRangesAlone) {
    const Mapped& mapped = GetParam();
    EXPECT_EQ(maps_id(mapped.map, mapped.id), mapped.maps);
}

// The kernel pads each number to ten places.
constexpr const char* kRootAlone = "         0       1000          1\n";
constexpr const char* kRootAndNobody = "         0          0          1\n     65534      65534          1\n";
constexpr const char* kWhole = "         0          0 4294967295\n";

INSTANTIATE_TEST_SUITE_P(
    Maps, AMap,
    ::testing::Values(Mapped{"ItsOneId", kRootAlone, 0, true}, Mapped{"PastItsOneId", kRootAlone, 1, false},
                      Mapped{"TheOverflowIdUnmapped", kRootAlone, 65534, false},
                      Mapped{"TheOverflowIdMapped", kRootAndNobody, 65534, true},
                      Mapped{"BetweenTwoRanges", kRootAndNobody, 1000, false},
                      Mapped{"PastTheLastRange", kRootAndNobody, 65535, false},
                      Mapped{"AWholeMapsLastId", kWhole, 4294967294U, true},
                      Mapped{"NotEvenAWholeMapsIdOfNobody", kWhole, 4294967295U, false},
                      Mapped{"EmptyAsBeforeItIsWritten", "", 0, false},
                      Mapped{"ARangeOfManyAtItsEnd", "100000 200000 65536\n", 165535, true},
                      Mapped{"ARangeOfManyPastItsEnd", "100000 200000 65536\n", 165536, false},
                      Mapped{"ARangeOfManyBeforeItsStart", "100000 200000 65536\n", 99999, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
