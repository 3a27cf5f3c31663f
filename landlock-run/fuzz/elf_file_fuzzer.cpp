// libFuzzer target for the ELF reader: any bytes give a status, never a read
// outside them; a file read in full holds only bounded, NUL-terminated strings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf_file.h"

namespace {

ElfFile file;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

bool bounded_string(const char* text) {
    return std::memchr(text, '\0', ELF_MAX_STRING) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly size bytes, so that the sanitizer sees any read past them.
    std::vector<unsigned char> bytes(data, data + size);
    FileBytes source;
    source.data = bytes.data();
    source.size = bytes.size();
    const ElfStatus status = read_elf_file(source, &file);
    if (status != ElfStatus::ok) return 0;
    check(size >= 52, "an ELF file shorter than its header");
    check(!file.has_interp || bounded_string(file.interp), "an unbounded interpreter");
    check(!file.has_rpath || bounded_string(file.rpath), "an unbounded DT_RPATH");
    check(!file.has_runpath || bounded_string(file.runpath), "an unbounded DT_RUNPATH");
    check(!file.has_soname || bounded_string(file.soname), "an unbounded DT_SONAME");
    check(file.needed_count <= ELF_MAX_NEEDED, "more needed names than the bound");
    check(file.needed_count == 0 || file.has_dynamic, "needed names without a dynamic section");
    for (std::size_t i = 0; i < file.needed_count; ++i) {
        const std::size_t at = file.needed_offsets[i];
        check(at < ELF_NAME_STORAGE, "a needed name outside the storage");
        check(std::memchr(file.names + at, '\0', ELF_NAME_STORAGE - at) != nullptr,
              "an unterminated needed name");
        check(std::strlen(needed_name(file, i)) < ELF_MAX_STRING, "a needed name too long");
    }
    return 0;
}
