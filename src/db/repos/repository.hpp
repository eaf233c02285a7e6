// The common base of every repository object: the one pool handle it holds
// for its lifetime. Not any domain's operations.
//
// A domain's repository lives in db/repos/<domain>.{hpp,cpp}:
//   class CustomerRepository : public RepositoryBase {
//   public:
//       using RepositoryBase::RepositoryBase;   // built by the backend from a pool
//       core::Result<Customer> create(const CreateCustomer& input) const;
//   };
// and replaces its VELMORA_PENDING_REPOSITORY line in db/repos/all.hpp with
// the include of its own header. Whatever its shape, the backend builds it with
// `std::make_unique<Repository>(pool)`: it must be constructible from a
// ConnectionPool handle, and should hold nothing else (one allocation, one
// reference per accessor call).
#pragma once

#include <utility>

#include "db/pool.hpp"

namespace velmora::db {

class RepositoryBase {
public:
    explicit RepositoryBase(ConnectionPool pool) noexcept : pool_(std::move(pool)) {}

    const ConnectionPool& pool() const noexcept { return pool_; }

protected:
    ConnectionPool pool_;
};

}  // namespace velmora::db

// A repository whose domain has no operations yet: the pool handle only.
#define VELMORA_PENDING_REPOSITORY(Name)                 \
    namespace velmora::db {                              \
    class Name : public RepositoryBase {                 \
    public:                                              \
        using RepositoryBase::RepositoryBase;            \
    };                                                   \
    }
