// libFuzzer target for the loader cache reader. The input is a name length (first
// byte, up to 63), the name, four bytes of entry flags, then the cache file; a
// path found is a NUL-terminated string inside the cache bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader_cache.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

void look_up(const std::vector<unsigned char>& cache, const char* name, std::uint32_t flags) {
    const char* path = find_in_loader_cache(cache.data(), cache.size(), name, flags);
    if (path == nullptr) return;
    const auto* start = reinterpret_cast<const unsigned char*>(path);
    check(start >= cache.data() && start < cache.data() + cache.size(), "a path outside the cache");
    const std::size_t left = static_cast<std::size_t>(cache.data() + cache.size() - start);
    check(std::memchr(path, '\0', left) != nullptr, "an unterminated path");
    check(path[0] != '\0', "an empty path");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t name_len = data[0] % 64;
    if (size < 1 + name_len + 4) return 0;
    const std::string name(reinterpret_cast<const char*>(data + 1), name_len);
    std::uint32_t flags;
    std::memcpy(&flags, data + 1 + name_len, sizeof flags);
    // Exactly the cache's bytes, so that the sanitizer sees any read past them.
    const std::vector<unsigned char> cache(data + 1 + name_len + 4, data + size);
    look_up(cache, name.c_str(), flags);
    look_up(cache, "libc.so.6", 0x0303);
    return 0;
}
