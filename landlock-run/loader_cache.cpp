/*
 * Looks up library paths in the loader cache: load_loader_cache reads the file whole into one
 * static buffer and points a LoaderCache at it, and find_in_loader_cache then works only on the
 * bytes it is given. Because every LoaderCache shares that buffer, a later load overwrites the
 * bytes that earlier results point into. Every header field, entry and string offset is
 * bounds-checked before it is read.
 */
#include "loader_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "reports.h"

namespace {

// Compared without its terminating NUL, so only the 20 magic bytes must match.
constexpr char MAGIC_1_1[] = "glibc-ld.so.cache1.1";  // magic and version, 20 bytes
constexpr std::size_t MAGIC_1_1_SIZE = sizeof MAGIC_1_1 - 1;
constexpr char MAGIC_1_7_0[] = "ld.so-1.7.0";
constexpr std::size_t MAGIC_1_7_0_SIZE = sizeof MAGIC_1_7_0 - 1;
constexpr std::size_t HEADER_1_7_0_SIZE = 16;  // magic, padding, entry count
constexpr std::size_t ENTRY_1_7_0_SIZE = 12;
constexpr std::size_t HEADER_1_1_SIZE = 48;
constexpr std::size_t ENTRY_1_1_SIZE = 24;
// The 1.1 header starts on this boundary after the ld.so-1.7.0 entries.
constexpr std::size_t ALIGNMENT_1_1 = 8;
// The byte-order bits of the header's flags byte.
constexpr unsigned ENDIAN_MASK = 3;
constexpr unsigned ENDIAN_LITTLE = 2;
constexpr unsigned ENDIAN_BIG = 3;

unsigned char cache_buffer[LOADER_CACHE_MAX_SIZE];

// memcpy allows reads at any offset with no alignment demand; values are in host byte order, which
// native_byte_order checks.
std::uint32_t load_u32(const unsigned char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::uint64_t load_u64(const unsigned char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The offset of the glibc-ld.so.cache1.1 header: 0, or after the entries of an
// ld.so-1.7.0 part before it.
bool format_1_1_start(const unsigned char* data, std::size_t size, std::size_t* start) {
    if (size >= MAGIC_1_1_SIZE && std::memcmp(data, MAGIC_1_1, MAGIC_1_1_SIZE) == 0) {
        *start = 0;
        return true;
    }
    if (size < HEADER_1_7_0_SIZE || std::memcmp(data, MAGIC_1_7_0, MAGIC_1_7_0_SIZE) != 0) {
        return false;
    }
    // Computed in 64 bits so a huge entry count cannot overflow. Example: 3 entries give 16 + 3 *
    // 12 = 52, rounded up to 56.
    const std::uint64_t entries_end =
        HEADER_1_7_0_SIZE + std::uint64_t{load_u32(data + 12)} * ENTRY_1_7_0_SIZE;
    const std::uint64_t aligned = (entries_end + ALIGNMENT_1_1 - 1) / ALIGNMENT_1_1 * ALIGNMENT_1_1;
    // aligned > size is tested first so that size - aligned cannot wrap.
    if (aligned > size || size - aligned < MAGIC_1_1_SIZE) return false;
    if (std::memcmp(data + aligned, MAGIC_1_1, MAGIC_1_1_SIZE) != 0) return false;
    *start = static_cast<std::size_t>(aligned);
    return true;
}

bool native_byte_order(unsigned flags) {
    const unsigned order = flags & ENDIAN_MASK;
    if (order == 0) return true;  // written before the byte order was recorded
    return order == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ENDIAN_LITTLE : ENDIAN_BIG);
}

// The string at offset within [base, end), or nullptr when it does not end there.
const char* string_at(const unsigned char* base, std::size_t length, std::uint32_t offset) {
    // memchr is bounded by the bytes after offset, so a string running off the end is rejected.
    if (offset >= length) return nullptr;
    const void* nul = std::memchr(base + offset, '\0', length - offset);
    return nul != nullptr ? reinterpret_cast<const char*>(base + offset) : nullptr;
}

}  // namespace

const char* find_in_loader_cache(const unsigned char* data, std::size_t size, const char* name,
                                 std::uint32_t flags) {
    std::size_t start = 0;
    if (!format_1_1_start(data, size, &start)) return nullptr;
    const unsigned char* base = data + start;
    const std::size_t length = size - start;
    // Byte 28 of the 1.1 header is its flags byte, and offset 20 holds the entry count.
    if (length < HEADER_1_1_SIZE || !native_byte_order(base[28])) return nullptr;
    const std::uint64_t count = load_u32(base + 20);
    // Division instead of count * 24, so the test cannot overflow; it asks whether count whole
    // entries fit after the header.
    if (count > (length - HEADER_1_1_SIZE) / ENTRY_1_1_SIZE) return nullptr;
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* entry = base + HEADER_1_1_SIZE + i * ENTRY_1_1_SIZE;
        // Offsets 4 and 8 point to the key and value strings, both relative to base; a nonzero
        // 64-bit field at 16 marks a hardware-capability entry, which is skipped.
        if (load_u32(entry) != flags || load_u64(entry + 16) != 0) continue;
        const char* key = string_at(base, length, load_u32(entry + 4));
        if (key == nullptr || std::strcmp(key, name) != 0) continue;
        const char* value = string_at(base, length, load_u32(entry + 8));
        // The first matching entry with a non-empty path wins; an empty path lets the scan go on.
        if (value != nullptr && value[0] != '\0') return value;
    }
    return nullptr;
}

LoaderCacheLoad load_loader_cache(const char* path, LoaderCache* cache) {
    *cache = LoaderCache{};
    ScopedFd file(open(path, O_RDONLY | O_CLOEXEC));
    // Only ENOENT counts as absent; any other open failure is an I/O error with errno kept.
    if (file.fd < 0) return errno == ENOENT ? LoaderCacheLoad::absent : LoaderCacheLoad::io_error;
    std::size_t used = 0;
    for (;;) {
        // A file of exactly the buffer's size is accepted; a one-byte probe read tells it apart
        // from a larger file.
        if (used == sizeof cache_buffer) {
            // Full: one more byte means the file is larger than the buffer.
            unsigned char probe;
            const ssize_t more = read(file.fd, &probe, 1);
            if (more < 0 && errno == EINTR) continue;
            if (more < 0) return LoaderCacheLoad::io_error;
            if (more > 0) return LoaderCacheLoad::too_large;
            break;
        }
        const ssize_t got = read(file.fd, cache_buffer + used, sizeof cache_buffer - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return LoaderCacheLoad::io_error;
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    cache->loaded = true;
    cache->size = used;
    cache->data = cache_buffer;
    return LoaderCacheLoad::loaded;
}
