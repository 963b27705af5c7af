#pragma once

#include <string>

namespace corvane {

// The name of this process's probe file: ".corvane-health-" + host name + "-" + process id, so
// that the nodes of a cluster, which share one directory, never touch each other's file.
std::string StorageProbeFileName();

// One round trip through a directory's file system, as sessions make them: creates the file
// `name` in the directory (replacing one left behind), writes a few bytes, syncs them to the
// storage (fdatasync), reads them back and removes the file. Throws std::system_error whose code
// is the first failure's errno (ENOTCONN, EIO, EROFS, ENOSPC, ...); bytes that do not read back
// as written fail with EIO. Blocks for as long as the file system does: a hung mount can hold
// the calling thread for good.
void ProbeStorage(const std::string& directory, const std::string& name);

}  // namespace corvane
