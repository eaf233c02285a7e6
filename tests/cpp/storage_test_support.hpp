// Small helpers shared by the storage tests: a temporary directory that is
// removed afterwards, the thread count of this process and its descriptors of
// a file, pool options with
// waits short enough for tests, a pool without SQLite's own busy wait, and a
// database file made from a migrated image.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "db/files/migrated_image.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "primitives/decimal.hpp"

namespace velmora::testing {

// A decimal literal of a test; the text must parse.
inline primitives::Decimal dec(std::string_view text) { return *primitives::Decimal::parse(text); }

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora_storage_XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole content of the file at `path` (empty when it cannot be read).
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool file_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The descriptors this process has open of the file `file`, whoever opened them.
inline std::vector<int> descriptors_of(const struct stat& file) {
    std::vector<int> found;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return found;
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        if (e->d_name[0] != '.' && ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && st.st_dev == file.st_dev &&
            st.st_ino == file.st_ino) {
            const int fd = std::atoi(e->d_name);
            if (fd != ::dirfd(d)) found.push_back(fd);
        }
    }
    ::closedir(d);
    return found;
}

// Entries of /proc/self/task: the threads of this process.
inline int thread_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(d);
    }
    return n;
}

// A joined thread leaves /proc a moment after its joiner wakes; poll briefly.
inline int thread_count_settled(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int n = thread_count();
    while (n != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        n = thread_count();
    }
    return n;
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs with another current directory for one scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// The message of a failed result, or "<success>": compares whole in one expectation.
template <class T>
std::string error_text(const core::Result<T>& r) {
    return r ? std::string("<success>") : r.error().message();
}

inline db::DatabaseConfig test_config(std::string path, std::uint32_t max_connections = 5) {
    db::DatabaseConfig config;
    config.path = std::move(path);
    config.max_connections = max_connections;
    return config;
}

inline db::ConnectionPool open_or_fail(db::DatabaseConfig config) {
    auto pool = db::open_database(std::move(config));
    if (!pool) {
        ADD_FAILURE() << "open_database failed: " << pool.error().message();
        return {};
    }
    return std::move(*pool);
}

// Sets SQLite's own busy wait of every connection of the pool to nothing, so that each collision
// with another writer surfaces at once as SQLITE_BUSY and goes through the engine's retry, whose
// waits the pool's retry sleeper then shortens.
inline void without_busy_wait(const db::ConnectionPool& pool) {
    std::vector<db::PooledConnection> all;
    for (std::uint32_t i = 0; i < pool.max_size(); ++i) {
        auto c = db::get_connection(pool);
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->set_busy_timeout(0));
        all.push_back(std::move(*c));
    }
}

// Writes a database made from `image` to the new file `path`, as the pool writes one.
inline void write_fresh_database(const db::MigratedImage& image, const std::string& path) {
    auto fresh = db::fresh_database(image);
    ASSERT_TRUE(fresh) << fresh.error().message();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(fresh->write_to(fd), 0);
    ::close(fd);
}

// A pool over its own file whose only connection is held and whose checkout gives up after
// 20 ms: a call that takes a connection fails at once ("timed out waiting for connection"),
// one that takes none goes through.
class ExhaustedPool {
public:
    explicit ExhaustedPool(std::string path) {
        auto config = test_config(std::move(path), 1);
        config.settings.checkout_timeout = std::chrono::milliseconds(20);
        pool_ = open_or_fail(std::move(config));
        if (!pool_.valid()) return;
        auto c = db::get_connection(pool_);
        if (c) held_.emplace(std::move(*c));
        else ADD_FAILURE() << c.error().message();
    }

    const db::ConnectionPool& pool() const { return pool_; }

private:
    db::ConnectionPool pool_;
    std::optional<db::PooledConnection> held_;
};

// The seven batch operations of a store that names them create_batch ... get_batch, each given
// an empty list over an ExhaustedPool: every one must answer without a connection.
template <class Repository>
void expect_empty_batches_need_no_connection(const Repository& repo) {
    EXPECT_EQ(repo.create_batch({})->total, 0u);
    EXPECT_TRUE(repo.create_batch_atomic({})->empty());
    EXPECT_EQ(repo.update_batch({})->total, 0u);
    EXPECT_TRUE(repo.update_batch_atomic({})->empty());
    EXPECT_EQ(repo.delete_batch({})->total, 0u);
    EXPECT_TRUE(repo.delete_batch_atomic({}));
    EXPECT_TRUE(repo.get_batch({})->empty());
}

// A repository over a fresh database file, with a second, raw connection to the same file for
// looking at the stored rows and planting ones the repository would refuse.
template <class Repository>
class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = open_or_fail(test_config(dir_.file("store.db"), 3));
        ASSERT_TRUE(pool_.valid());
        repo_.emplace(pool_);
        auto raw = db::Connection::open(dir_.file("store.db"));
        ASSERT_TRUE(raw) << raw.error().text();
        raw_ = std::move(*raw);
        ASSERT_TRUE(raw_.set_busy_timeout(5000));
    }

    const Repository& repo() { return *repo_; }

    // The first column of the first row as text ("NULL" for NULL, "<no row>" for none).
    std::string value(const std::string& sql) {
        auto r = raw_.query_row(sql, {}, [](const db::Statement& st) -> db::SqlResult<std::string> {
            if (st.column_is_null(0)) return std::string("NULL");
            return std::string(st.column_text(0));
        });
        if (!r) return "<no row>";
        return *r;
    }

    void exec(const std::string& sql) { ASSERT_TRUE(raw_.exec(sql)) << sql; }

    // The statements that insert a copy of the row of `table` whose id is `id`, with the copy's
    // `assignments` (a fixed text such as "id = '...', name = 'x'"): many of them inside one
    // BEGIN ... COMMIT plant rows in bulk where the repository would take one write each.
    static std::string copy_row_sql(std::string_view table, const std::string& id, const std::string& assignments) {
        const std::string t(table);
        return "CREATE TEMP TABLE copied AS SELECT * FROM " + t + " WHERE id = '" + id + "';" +
               "UPDATE copied SET " + assignments + ";" + "INSERT INTO " + t + " SELECT * FROM copied;" +
               "DROP TABLE copied;";
    }

    TempDir dir_;
    db::ConnectionPool pool_;
    std::optional<Repository> repo_;
    db::Connection raw_;
};

}  // namespace velmora::testing
