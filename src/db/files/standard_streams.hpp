// Keeping the engine's descriptors off the standard streams' numbers (0, 1,
// 2). Not how a file is judged before it is opened (judged_open.hpp), nor
// when a descriptor may be closed (process_descriptors.hpp).
#pragma once

namespace velmora::db {

// `fd`, moved above the standard streams' numbers (0, 1, 2) where it has one
// of them: the process started with that stream closed, and a write meant
// for the stream would reach the engine's file. -1 with errno for -1.
int beyond_standard_streams(int fd);

}  // namespace velmora::db
