// Tests of whether another user surely reaches a path: search on every
// directory the resolution passes (links followed, ".." through the directory
// it leaves), the access wanted on what the path names, and nothing proven
// where a directory grants by a group that user may or may not be in.
#include "db/files/path_reach.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_test_support.hpp"

namespace {

using velmora::db::Access;
using velmora::db::kReadAccess;
using velmora::db::kSearchAccess;
using velmora::db::Needed;
using velmora::db::surely_reaches;
using velmora::testing::TempDir;

constexpr uid_t kUser = 4711;  // owns nothing but what a case gives it

// What a case makes below the temporary directory, in order: a directory
// ('d'), a file ('f') or a link to `target` ('l'), of `mode` and `owner`.
struct Made {
    char kind;
    const char* path;
    mode_t mode = 0755;
    uid_t owner = 0;
    const char* target = nullptr;
};

struct ReachCase {
    const char* name;
    std::vector<Made> made;
    const char* needed;
    Access access;
    bool reaches;
};

class PathReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(PathReach, IsProvenOnlyWhereEveryStepGrantsTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives files to other users";
    const ReachCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    if (!surely_reaches(kUser, {dir.path(), kSearchAccess})) GTEST_SKIP() << dir.path() << " is out of others' reach";
    for (const Made& m : c.made) {
        const std::string path = dir.file(m.path);
        if (m.kind == 'l') {
            ASSERT_EQ(::symlink(m.target, path.c_str()), 0) << path;
            continue;
        }
        if (m.kind == 'd') {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        } else {
            const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << path;
            ::close(fd);
        }
        ASSERT_EQ(::chown(path.c_str(), m.owner, 0), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), m.mode), 0) << path;
    }
    EXPECT_EQ(surely_reaches(kUser, {dir.file(c.needed), c.access}), c.reaches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathReach,
    ::testing::Values(
        ReachCase{"passable", {{'d', "a"}, {'f', "a/m.py", 0644}}, "a/m.py", kReadAccess, true},
        ReachCase{"private_directory_of_another", {{'d', "a", 0700}, {'f', "a/m.py", 0644}}, "a/m.py", kReadAccess,
                  false},
        ReachCase{"private_directory_of_the_user", {{'d', "a", 0700, kUser}, {'f', "a/m.py", 0644}}, "a/m.py",
                  kReadAccess, true},
        // The user may be outside the group, or in it: neither is proven.
        ReachCase{"only_its_group_may_pass", {{'d', "a", 0750}, {'f', "a/m.py", 0644}}, "a/m.py", kReadAccess, false},
        ReachCase{"all_but_its_group_may_pass", {{'d', "a", 0705}, {'f', "a/m.py", 0644}}, "a/m.py", kReadAccess,
                  false},
        ReachCase{"a_file_others_may_not_read", {{'d', "a"}, {'f', "a/m.py", 0640}}, "a/m.py", kReadAccess, false},
        ReachCase{"search_alone_on_the_way", {{'d', "a", 0711}, {'f', "a/m.py", 0644}}, "a/m.py", kReadAccess, true},
        ReachCase{"a_directory_to_read_that_only_passes", {{'d', "a", 0711}}, "a", kReadAccess | kSearchAccess, false},
        ReachCase{"a_program_to_run", {{'f', "python", 0755}}, "python", kSearchAccess, true},
        ReachCase{"a_program_none_may_run", {{'f', "python", 0644}}, "python", kSearchAccess, false},
        ReachCase{"a_link_into_a_private_directory",
                  {{'d', "a", 0700}, {'f', "a/m.py", 0644}, {'l', "link", 0, 0, "a"}}, "link/m.py", kReadAccess, false},
        ReachCase{"a_link_in_a_private_directory",
                  {{'d', "a"}, {'f', "a/m.py", 0644}, {'d', "p", 0700}, {'l', "p/link", 0, 0, "../a"}}, "p/link/m.py",
                  kReadAccess, false},
        ReachCase{"a_link_back_up",
                  {{'d', "a"}, {'d', "a/b"}, {'f', "a/m.py", 0644}, {'l', "a/b/up", 0, 0, ".."}}, "a/b/up/m.py",
                  kReadAccess, true},
        ReachCase{"a_link_that_leads_to_itself", {{'l', "loop", 0, 0, "loop"}}, "loop", kReadAccess, false},
        // ".." is looked up in the directory it leaves, which must let the user pass.
        ReachCase{"dot_dot_out_of_a_private_directory", {{'d', "a"}, {'d', "a/p", 0700}, {'f', "a/m.py", 0644}},
                  "a/p/../m.py", kReadAccess, false},
        ReachCase{"missing", {{'d', "a"}}, "a/m.py", kReadAccess, false}),
    [](const ::testing::TestParamInfo<ReachCase>& info) { return std::string(info.param.name); });

TEST(PathReachOfRelative, IsNeverProven) { EXPECT_FALSE(surely_reaches(kUser, {"usr/bin", kSearchAccess})); }

}  // namespace
