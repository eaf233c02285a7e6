// The durable store of HTTP responses by tenant and idempotency key, so a
// repeated request can be answered with the first response, across restarts
// and processes. Not an HTTP layer: nothing in the system calls it yet.
//
// Each operation takes its own connection and runs its statements in
// autocommit mode, without the write retry. Every failure is DatabaseError
// with the failure's own text (a constraint failure stays a DatabaseError).
// Timestamps are stored as whole milliseconds since 1970-01-01T00:00:00Z.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "db/repos/repository.hpp"

namespace velmora::db {

struct IdempotencyRecord {
    std::string tenant;
    std::string idempotency_key;
    std::string request_fingerprint;  // stored and returned unchanged
    std::uint16_t response_status = 0;
    std::optional<std::string> content_type;
    std::vector<std::uint8_t> response_body;
    core::Timestamp created_at;  // finer than a millisecond is dropped when stored

    friend bool operator==(const IdempotencyRecord&, const IdempotencyRecord&) = default;
};

class HttpIdempotencyRepository : public RepositoryBase {
public:
    using RepositoryBase::RepositoryBase;

    // 1. The stored response for the key, after removing it when it was
    //    stored at or before `cutoff` (expired).
    core::Result<std::optional<IdempotencyRecord>> lookup(const std::string& tenant,
                                                          const std::string& idempotency_key,
                                                          core::Timestamp cutoff) const;
    // 2. Stores the record unless the tenant and key already have one (the
    //    first stored response wins, expired or not): true when stored.
    core::Result<bool> store(const IdempotencyRecord& record) const;
    // 3. Deletes every row stored strictly before `before`; the count deleted.
    core::Result<std::uint64_t> purge_before(core::Timestamp before) const;
};

}  // namespace velmora::db
