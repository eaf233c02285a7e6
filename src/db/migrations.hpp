// The schema migrations compiled into the program, in the order they must run.
// Not the runner: this only exposes the embedded texts.
#pragma once

#include <span>
#include <string_view>

namespace velmora::db {

struct EmbeddedMigration {
    std::string_view name;  // "001_initial_schema": three digits give the order
    std::string_view sql;   // the file's bytes exactly; checksums are taken over them
};

// Every migration in run order. The texts live for the whole program.
std::span<const EmbeddedMigration> embedded_migrations();

}  // namespace velmora::db
