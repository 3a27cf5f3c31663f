// Reading the parts of an ELF file that decide what executing or loading it needs:
// its kind (class, byte order, machine), the program interpreter, and the dynamic
// section's needed libraries, run paths, shared-object name and flags. Every
// offset and size in the file is hostile: each read is bounded and each offset
// checked for overflow and against the file's end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Where the bytes come from: a descriptor read with pread, or bytes in memory.
struct FileBytes {
    int fd = -1;
    const unsigned char* data = nullptr;  // used when fd < 0
    std::size_t size = 0;
};

// Reads up to len bytes at offset into out; the count read (short at the end of
// the file), or -1 with errno set.
long read_file_bytes(const FileBytes& source, std::uint64_t offset, void* out, std::size_t len);

struct ElfKind {
    unsigned char elf_class = 0;  // 1: 32-bit, 2: 64-bit
    unsigned char data = 0;       // 1: little-endian, 2: big-endian
    std::uint16_t machine = 0;
};

inline bool same_kind(const ElfKind& a, const ElfKind& b) {
    return a.elf_class == b.elf_class && a.data == b.data && a.machine == b.machine;
}

enum class ElfStatus {
    ok,
    not_elf,    // no ELF identification: for execution, maybe a script
    malformed,  // an ELF file whose headers or dynamic section do not hold together
    too_large,  // more than the bounds below (a clear error, never a cut list)
    io_error,   // errno holds the error
};

// The bounds of one file's record.
constexpr std::size_t ELF_MAX_NEEDED = 256;
constexpr std::size_t ELF_NAME_STORAGE = 32768;  // all needed names, each with its NUL
constexpr std::size_t ELF_MAX_STRING = 4096;     // a path or name, its NUL included

constexpr std::uint64_t FLAG_1_NODEFLIB = 0x800;

struct ElfFile {
    ElfKind kind;
    std::uint16_t type = 0;
    bool has_interp = false;
    bool has_dynamic = false;
    bool has_rpath = false;
    bool has_runpath = false;
    bool has_soname = false;
    std::uint64_t flags_1 = 0;
    char interp[ELF_MAX_STRING];
    char rpath[ELF_MAX_STRING];
    char runpath[ELF_MAX_STRING];
    char soname[ELF_MAX_STRING];
    std::size_t needed_count = 0;
    std::size_t needed_offsets[ELF_MAX_NEEDED];  // into names
    char names[ELF_NAME_STORAGE];
};

// Reads the headers of source into *out: the kind, the program interpreter and the
// dynamic section's entries above. What does not fit the bounds is too_large, never
// silently dropped.
ElfStatus read_elf_file(const FileBytes& source, ElfFile* out);

inline const char* needed_name(const ElfFile& file, std::size_t index) {
    return file.names + file.needed_offsets[index];
}
