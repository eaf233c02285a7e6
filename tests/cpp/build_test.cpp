// Smoke test that the library links; the real tests sit beside each concept.
#include <gtest/gtest.h>

#include "db/migrations.hpp"

TEST(Build, MigrationsAreEmbeddedInOrder) {
    auto all = velmora::db::embedded_migrations();
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].name, all[i].name);
}
