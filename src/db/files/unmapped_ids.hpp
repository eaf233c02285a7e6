// Whether a user or group id this process sees is one its user namespace
// does not map: the kernel shows every such user as its overflow uid
// (/proc/sys/kernel/overflowuid), every such group as its overflow gid, so
// that the id tells nothing of who it is outside. A user or group the map
// does map is told apart as any other, the overflow id's own (65534,
// nobody) among them. The map is read only for an id that is the overflow
// id, which is read once per process: a setting of the whole system that
// only its administrator changes. Not a judge of who may do what.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace velmora::db {

// Whether this process's user namespace leaves the user `uid` unmapped:
// `uid` is the overflow uid, and no range of /proc/self/uid_map maps it.
// False where either cannot be read.
bool unmapped_user(uid_t uid);

// The same for the group `gid` (overflowgid, /proc/self/gid_map).
bool unmapped_group(gid_t gid);

// Whether the map `map` (the text of a uid_map or gid_map: a line of an
// inside id, an outside id and a count for each range) maps the inside id
// `id`.
bool maps_id(std::string_view map, std::uint32_t id);

}  // namespace velmora::db
