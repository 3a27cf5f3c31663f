// Test-only seams in file_access.cpp, compiled in only when it is built with
// ORVA_FILE_ACCESS_HOOKS (the orva_file_access_hooked object library). The
// production library never sees this header.
#pragma once

#include <fcntl.h>
#include <cstddef>
#include <cstdint>

#include <string>

namespace orva::hooks {

// The path of name inside the directory of dirFd, through /proc for a descriptor,
// so that a hook can reach the file that a call relative to dirFd reaches.
inline std::string pathThrough(int dirFd, const std::string& name) {
    if (dirFd == AT_FDCWD) return name;
    return "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
}

// Called after the status query of a name accepted a regular file and before the open, so a
// test can swap the file inside that window.
inline void (*betweenStatusAndOpen)(const std::string& path) = nullptr;

// Called with every range advised to the kernel and every range read, before the
// call, so that a test can compare the two.
inline void (*onAdvise)(int fd, std::int64_t offset, std::size_t length) = nullptr;
inline void (*onRead)(int fd, std::int64_t offset, std::size_t length) = nullptr;

}  // namespace orva::hooks
