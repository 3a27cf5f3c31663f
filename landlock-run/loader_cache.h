// The dynamic loader's cache file (/etc/ld.so.cache): the library paths that
// ldconfig recorded, by name and by the kind of loader that may use them. The
// file is read whole into fixed storage and treated as hostile bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char LOADER_CACHE_PATH[] = "/etc/ld.so.cache";
// The largest cache file read; a larger one is an error, never read in part.
constexpr std::size_t LOADER_CACHE_MAX_SIZE = 4u << 20;

// The path that the cache records for name under the entry flags of one kind of
// loader (for example 0x0303 for x86-64), or nullptr: the path is a NUL-terminated
// string inside data. Understands the "glibc-ld.so.cache1.1" format, alone or after
// the format that starts with "ld.so-1.7.0"; that format alone, a file in a foreign
// byte order, or anything malformed gives nullptr for every name, as the loader
// then finds libraries without the cache. Entries for hardware-capability
// subdirectories are not taken.
const char* find_in_loader_cache(const unsigned char* data, std::size_t size, const char* name,
                                 std::uint32_t flags);

enum class LoaderCacheLoad { loaded, absent, too_large, io_error };

struct LoaderCache {
    bool loaded = false;
    std::size_t size = 0;
    const unsigned char* data = nullptr;
};

// Reads path into the launcher's one cache buffer. absent (no such file) leaves
// *cache empty; too_large and io_error (errno set) are errors of the caller's.
LoaderCacheLoad load_loader_cache(const char* path, LoaderCache* cache);
