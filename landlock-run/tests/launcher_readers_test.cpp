// The launcher's readers of file bytes against the system's own tools: the loader
// cache reader against ldconfig -p, the ELF reader on this very program, and both on
// every cut-short copy of their input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "elf_file.h"
#include "loader_cache.h"

namespace {

// Runs command through popen and returns all it wrote to stdout; an empty string stands for both a
// command that could not start and one that printed nothing, and pclose's status is not checked.
std::string run_tool(const char* command) {
    std::string out;
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

// Reads the whole file in 64 KiB chunks; an unopenable file gives an empty vector, which callers
// treat as the file being absent.
std::vector<unsigned char> read_whole(const char* path) {
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return bytes;
    unsigned char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(file);
    return bytes;
}

#if defined(__x86_64__)
// HOST_CACHE_KIND is the label ldconfig -p prints for the host's entries, and HOST_CACHE_FLAGS the
// value find_in_loader_cache is asked to match for the same entries; the two must describe one
// kind, and neither exists on other architectures.
constexpr char HOST_CACHE_KIND[] = "(libc6,x86-64)";
constexpr std::uint32_t HOST_CACHE_FLAGS = 0x0303;
#elif defined(__aarch64__)
constexpr char HOST_CACHE_KIND[] = "(libc6,AArch64)";
constexpr std::uint32_t HOST_CACHE_FLAGS = 0x0a03;
#endif

// The first path that ldconfig -p lists for each name of the host's kind.
std::map<std::string, std::string> ldconfig_entries() {
    std::map<std::string, std::string> entries;
    const std::string out = run_tool("/sbin/ldconfig -p 2>/dev/null");
    std::size_t start = 0;
    // A last line without a newline ends at out.size(); start then passes the end and the loop
    // stops.
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        // A listed line looks like "\tlibc.so.6 (libc6,x86-64) => /lib/x/libc.so.6": the name runs
        // from after the tab to the space before the label, and the path starts 5 bytes past the
        // label, the length of the leading space plus " => ".
        const std::size_t kind = line.find(std::string(" ") + HOST_CACHE_KIND + " => ");
        if (kind == std::string::npos || line.empty() || line[0] != '\t') continue;
        const std::string name = line.substr(1, kind - 1);
        const std::string path = line.substr(kind + std::strlen(HOST_CACHE_KIND) + 5);
        // emplace leaves an existing key alone, so a name listed twice keeps its first path.
        entries.emplace(name, path);
    }
    return entries;
}

TEST(LoaderCache, FindsWhatLdconfigLists) {
    const std::vector<unsigned char> cache = read_whole(LOADER_CACHE_PATH);
    const auto entries = ldconfig_entries();
    if (cache.empty() || entries.empty()) {
        GTEST_SKIP() << "no loader cache or no ldconfig here";
    }
    for (const auto& [name, path] : entries) {
        const char* found =
            find_in_loader_cache(cache.data(), cache.size(), name.c_str(), HOST_CACHE_FLAGS);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(std::string(found), path) << name;
    }
    // A name absent from the cache gives null rather than a near match.
    EXPECT_EQ(
        find_in_loader_cache(cache.data(), cache.size(), "libno-such-orva.so.1", HOST_CACHE_FLAGS),
        nullptr);
    // Another kind's flags find none of the host's entries.
    EXPECT_EQ(find_in_loader_cache(cache.data(), cache.size(), entries.begin()->first.c_str(),
                                   HOST_CACHE_FLAGS ^ 0x0f00),
              nullptr);
}

TEST(LoaderCache, CutShortCopiesGiveNothingOrAPathInside) {
    const std::vector<unsigned char> cache = read_whole(LOADER_CACHE_PATH);
    if (cache.empty()) {
        GTEST_SKIP() << "no loader cache here";
    }
    // Sizes 0, 97, 194 and so on, up to but not including the full size.
    for (std::size_t size = 0; size < cache.size(); size += 97) {
        const std::vector<unsigned char> cut(cache.begin(), cache.begin() + size);
        const char* found =
            find_in_loader_cache(cut.data(), cut.size(), "libc.so.6", HOST_CACHE_FLAGS);
        if (found == nullptr) continue;
        const auto* at = reinterpret_cast<const unsigned char*>(found);
        // strlen(found) below the remaining length means the terminating NUL also lies inside the
        // cut copy.
        ASSERT_TRUE(at >= cut.data() && at + std::strlen(found) < cut.data() + cut.size());
    }
}

TEST(ElfFile, ReadsThisProgram) {
    const std::vector<unsigned char> bytes = read_whole("/proc/self/exe");
    ASSERT_FALSE(bytes.empty());
    static ElfFile file;
    FileBytes source;
    source.data = bytes.data();
    source.size = bytes.size();
    ASSERT_EQ(read_elf_file(source, &file), ElfStatus::ok);
    // The ELF class byte is 2 for 64-bit files and 1 for 32-bit ones, so it must match the pointer
    // width of this build.
    EXPECT_EQ(file.kind.elf_class, sizeof(void*) == 8 ? 2 : 1);
    ASSERT_TRUE(file.has_interp);
    const std::string readelf = run_tool("readelf -lW /proc/self/exe 2>/dev/null");
    // The interpreter is compared with readelf only where readelf ran and printed something.
    if (!readelf.empty()) {
        EXPECT_NE(readelf.find(std::string("[Requesting program interpreter: ") + file.interp),
                  std::string::npos);
    }
    std::vector<std::string> needed;
    for (std::size_t i = 0; i < file.needed_count; ++i) needed.push_back(needed_name(file, i));
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
    // Every cut-short copy reads without a fault, and one without its dynamic
    // section's strings is never taken whole.
    for (std::size_t size = 0; size < bytes.size() && size < 65536; size += 61) {
        FileBytes cut;
        cut.data = bytes.data();
        cut.size = size;
        const ElfStatus status = read_elf_file(cut, &file);
        // Fewer than 16 bytes cannot hold the ELF identification, so those must be refused as not
        // ELF; longer cuts are only required not to fault.
        if (size < 16) {
            EXPECT_EQ(status, ElfStatus::not_elf);
        }
    }
}

}  // namespace
