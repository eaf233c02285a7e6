// Tests of the journals SQLite itself writes for a transaction across several database files:
// a writer killed at that transaction's commit leaves every journal naming the super-journal,
// and the engine's open of one of the databases refuses it, whatever bytes the names hold, with
// every file left as it was. Not the judgement of hand-made journals (judged_path_test.cpp).
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_process_support.hpp"
#include "storage_test_support.hpp"

namespace {

using velmora::testing::Child;
using velmora::testing::TempDir;
using velmora::testing::open_or_fail;
using velmora::testing::read_file;
using velmora::testing::test_config;

constexpr const char* kWriterEnv = "VELMORA_TWO_FILE_WRITER";
constexpr const char* kKilledVfs = "killed_at_commit";
constexpr int kKilledAtCommit = 42;

sqlite3_vfs* g_unix = nullptr;

// SQLite removes the super-journal at the commit of a transaction across several files once
// every journal names it and every database file is written: the transaction's commit point.
// A process that ends there leaves each journal hot, naming a super-journal that is there.
int delete_ending_at_super_journal(sqlite3_vfs*, const char* name, int sync_directory) {
    if (std::strstr(name, "-mj") != nullptr) std::_Exit(kKilledAtCommit);
    return g_unix->xDelete(g_unix, name, sync_directory);
}

// One text a statement gives, or the error's.
std::string single_text(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
    std::string text = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                                                       : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return text;
}

// The child: another program of the user's on the engine's database at `path`, through the
// unix VFS but for the removal of a super-journal. It takes the database into a rollback
// journal, attaches a second file beside it, and writes both in one transaction.
int run_writer(const std::string& path, int) {
    g_unix = sqlite3_vfs_find("unix");
    if (g_unix == nullptr) return 2;
    static sqlite3_vfs killed = *g_unix;
    killed.pNext = nullptr;
    killed.zName = kKilledVfs;
    killed.xDelete = &delete_ending_at_super_journal;
    if (sqlite3_vfs_register(&killed, 0) != SQLITE_OK) return 3;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kKilledVfs) != SQLITE_OK) {
        return 4;
    }
    if (single_text(db, "PRAGMA journal_mode = DELETE") != "delete") return 5;
    const std::string notes = std::filesystem::path(path).parent_path() / "notes.db";
    char* attach = sqlite3_mprintf("ATTACH %Q AS notes", notes.c_str());
    const int attached = sqlite3_exec(db, attach, nullptr, nullptr, nullptr);
    sqlite3_free(attach);
    if (attached != SQLITE_OK || sqlite3_exec(db, "CREATE TABLE notes.notes (body TEXT)", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return 6;
    }
    const char* both = "BEGIN; INSERT INTO inventory_items (sku, name) VALUES ('TWO-FILES', 'Widget');"
                       "INSERT INTO notes.notes VALUES ('written with the item'); COMMIT;";
    if (sqlite3_exec(db, both, nullptr, nullptr, nullptr) != SQLITE_OK) return 7;
    // The commit went through without a super-journal to remove.
    return 8;
}

[[maybe_unused]] const auto* const kWriter =
    ::testing::AddGlobalTestEnvironment(new velmora::testing::ChildRole(kWriterEnv, &run_writer));

// The names in `dir`, each with its content.
std::map<std::string, std::string> contents_of(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        out[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return out;
}

// The names in `dir` that are not as `before` holds them: changed, gone or new.
std::vector<std::string> changed_since(const std::string& dir, const std::map<std::string, std::string>& before) {
    std::map<std::string, std::string> now = contents_of(dir);
    std::vector<std::string> out;
    for (const auto& [name, content] : before) {
        auto it = now.find(name);
        if (it == now.end() || it->second != content) out.push_back(name);
        if (it != now.end()) now.erase(it);
    }
    for (const auto& [name, content] : now) out.push_back(name);
    return out;
}

struct Directory {
    const char* label;
    const char* name;  // of the directory the database files lie in
};

class JournalOfTwoFiles : public ::testing::TestWithParam<Directory> {};

// A program of the user's wrote the engine's database and a second file in one transaction, and
// was killed at its commit: both journals name the super-journal, under a directory named as
// given. SQLite would look up and remove the files the names reach; the engine refuses the
// journal instead, and every file stays byte for byte. The remedy the refusal gives works: the
// program's own open rolls the transaction back (its super-journal is there), and the engine
// opens after it.
TEST_P(JournalOfTwoFiles, IsRefusedWithEveryFileLeftAsItWas) {
    TempDir top;
    const std::string dir = top.file(GetParam().name);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string path = dir + "/shop.db";
    { ASSERT_TRUE(open_or_fail(test_config(path, 1)).valid()); }
    Child writer(kWriterEnv, path, top.file("writer.log"));
    ASSERT_TRUE(writer.started());
    writer.read_all();
    const int status = writer.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilledAtCommit) << status << "\n" << writer.log();

    const std::map<std::string, std::string> left = contents_of(dir);
    std::vector<std::string> names;
    for (const auto& [name, content] : left) names.push_back(name);
    ASSERT_EQ(names.size(), 5u);
    const std::string super = dir + "/" + names[4];
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"notes.db", "notes.db-journal", "shop.db", "shop.db-journal"}));
    EXPECT_TRUE(names[4].starts_with("shop.db-mj")) << names[4];
    // Each journal ends with the super-journal's path, then its length, checksum and magic number.
    for (const char* journal : {"notes.db-journal", "shop.db-journal"}) {
        const std::string& content = left.at(journal);
        ASSERT_GT(content.size(), super.size() + 16) << journal;
        EXPECT_EQ(content.substr(content.size() - 16 - super.size(), super.size()), super) << journal;
    }

    std::string answer = "opened";
    {
        auto refused = velmora::db::open_database(test_config(path, 1));
        if (!refused) answer = refused.error().message();
    }
    EXPECT_EQ(answer, "unable to open database file " + path + ": " + path +
                          "-journal is the journal of a transaction across several database files, which the engine "
                          "never plays back: open the database once with the program that wrote it, which finishes "
                          "that transaction (it is left as it was)");
    EXPECT_EQ(changed_since(dir, left), std::vector<std::string>{});

    sqlite3* program = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &program, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
    EXPECT_EQ(single_text(program, "SELECT count(*) FROM inventory_items WHERE sku = 'TWO-FILES'"), "0");
    sqlite3_close(program);
    EXPECT_FALSE(velmora::testing::file_exists(path + "-journal"));
    EXPECT_TRUE(open_or_fail(test_config(path, 1)).valid());
}

INSTANTIATE_TEST_SUITE_P(Directories, JournalOfTwoFiles,
                         ::testing::Values(Directory{"Ascii", "plain"}, Directory{"Utf8", "donn\xc3\xa9" "es"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
