/*
 * Reads the parts of an ELF file that matter for starting it: class, byte order, type and machine
 * from the header, the first PT_INTERP string, and from the first PT_DYNAMIC segment the needed
 * names, rpath, runpath, soname and DT_FLAGS_1. read_elf_file loads the header and the whole
 * program header table into a file-scope buffer, then walks the segments. The dynamic section is
 * scanned in fixed chunks into a file-scope DynamicEntries, whose string indexes are resolved
 * after the scan through the PT_LOAD segment that holds DT_STRTAB. All reads go through
 * read_file_bytes, from a descriptor or a memory buffer. Because these buffers are shared, only
 * one read_elf_file call may run at a time.
 */
#include "elf_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr unsigned char ELF_MAGIC[] = {0x7f, 'E', 'L', 'F'};
constexpr unsigned char CLASS_32 = 1;
constexpr unsigned char CLASS_64 = 2;
constexpr unsigned char DATA_LSB = 1;
constexpr unsigned char DATA_MSB = 2;
constexpr std::size_t IDENT_SIZE = 16;
constexpr std::size_t HEADER_64_SIZE = 64;
constexpr std::size_t PHDR_32_SIZE = 32;
constexpr std::size_t PHDR_64_SIZE = 56;
// The kernel refuses a larger program header table.
constexpr std::size_t MAX_PHDR_TABLE = 65536;
// Holds 256 64-bit or 512 32-bit dynamic entries per read.
constexpr std::size_t DYNAMIC_CHUNK = 4096;

constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint32_t PT_DYNAMIC = 2;
constexpr std::uint32_t PT_INTERP = 3;
constexpr std::uint64_t DT_NULL = 0;
constexpr std::uint64_t DT_NEEDED = 1;
constexpr std::uint64_t DT_STRTAB = 5;
constexpr std::uint64_t DT_STRSZ = 10;
constexpr std::uint64_t DT_SONAME = 14;
constexpr std::uint64_t DT_RPATH = 15;
constexpr std::uint64_t DT_RUNPATH = 29;
constexpr std::uint64_t DT_FLAGS_1 = 0x6ffffffb;

unsigned char phdr_table[MAX_PHDR_TABLE];
unsigned char dynamic_chunk[DYNAMIC_CHUNK];

struct Layout {
    bool wide;  // 64-bit
    bool big;   // big-endian
    std::uint64_t phoff;
    std::size_t phnum;
    std::size_t phent;
};

// Assembles width bytes in the file's byte order: bytes 01 02 give 0x0102 big-endian and 0x0201
// little-endian.
std::uint64_t get(const unsigned char* p, std::size_t width, bool big) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t index = big ? i : width - 1 - i;
        value = value << 8 | p[index];
    }
    return value;
}

// The word of the file's class: 4 or 8 bytes.
std::size_t word(const Layout& layout) {
    return layout.wide ? 8 : 4;
}

bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t* sum) {
    return __builtin_add_overflow(a, b, sum);
}

// Reads exactly len bytes at offset: ok, malformed when the file ends first.
ElfStatus read_exact(const FileBytes& source, std::uint64_t offset, void* out, std::size_t len) {
    // read_file_bytes returns a short count only when the source ends or the offset leaves the
    // pread range, so a short count here means malformed.
    const long got = read_file_bytes(source, offset, out, len);
    if (got < 0) return ElfStatus::io_error;
    return static_cast<std::size_t>(got) == len ? ElfStatus::ok : ElfStatus::malformed;
}

struct Segment {
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t vaddr;
    std::uint64_t filesz;
};

Segment segment_at(const Layout& layout, std::size_t index) {
    // phdr_table must already hold the table from read_header; entries sit phent bytes apart.
    const unsigned char* p = phdr_table + index * layout.phent;
    Segment s{};
    s.type = static_cast<std::uint32_t>(get(p, 4, layout.big));
    // The field positions differ by class: 64-bit headers put p_flags right after p_type, so
    // offset, vaddr and filesz are at 8, 16 and 32, while 32-bit headers have them at 4, 8 and 16.
    if (layout.wide) {
        s.offset = get(p + 8, 8, layout.big);
        s.vaddr = get(p + 16, 8, layout.big);
        s.filesz = get(p + 32, 8, layout.big);
    } else {
        s.offset = get(p + 4, 4, layout.big);
        s.vaddr = get(p + 8, 4, layout.big);
        s.filesz = get(p + 16, 4, layout.big);
    }
    return s;
}

// The file offset of a virtual address inside a loaded segment's file part.
bool file_offset_of(const Layout& layout, std::uint64_t vaddr, std::uint64_t* offset) {
    for (std::size_t i = 0; i < layout.phnum; ++i) {
        const Segment s = segment_at(layout, i);
        // Only the file-backed part of a PT_LOAD counts, and the first match wins: a segment at
        // vaddr 0x400000 with offset 0 and filesz 0x1000 maps 0x400300 to offset 0x300, while
        // 0x401000 falls outside it.
        if (s.type != PT_LOAD || vaddr < s.vaddr || vaddr - s.vaddr >= s.filesz) continue;
        return !add_overflows(s.offset, vaddr - s.vaddr, offset);
    }
    return false;
}

ElfStatus read_header(const FileBytes& source, ElfFile* out, Layout* layout) {
    unsigned char header[HEADER_64_SIZE];
    const long got = read_file_bytes(source, 0, header, sizeof header);
    if (got < 0) return ElfStatus::io_error;
    // Fewer than 16 bytes, or a wrong magic, gives not_elf; anything that passes the magic but
    // fails later is malformed.
    if (static_cast<std::size_t>(got) < IDENT_SIZE || std::memcmp(header, ELF_MAGIC, 4) != 0) {
        return ElfStatus::not_elf;
    }
    // Class and byte order are recorded before they are checked, so the caller sees them even for
    // a malformed file.
    out->kind.elf_class = header[4];
    out->kind.data = header[5];
    if ((header[4] != CLASS_32 && header[4] != CLASS_64) ||
        (header[5] != DATA_LSB && header[5] != DATA_MSB)) {
        return ElfStatus::malformed;
    }
    layout->wide = header[4] == CLASS_64;
    layout->big = header[5] == DATA_MSB;
    // 52 is the 32-bit header size; a file too short for the header of its class is malformed.
    const std::size_t header_size = layout->wide ? HEADER_64_SIZE : 52;
    if (static_cast<std::size_t>(got) < header_size) return ElfStatus::malformed;
    out->type = static_cast<std::uint16_t>(get(header + 16, 2, layout->big));
    out->kind.machine = static_cast<std::uint16_t>(get(header + 18, 2, layout->big));
    const std::size_t at = layout->wide ? 32 : 28;      // e_phoff
    const std::size_t counts = layout->wide ? 54 : 42;  // e_phentsize, e_phnum
    layout->phoff = get(header + at, word(*layout), layout->big);
    layout->phent = get(header + counts, 2, layout->big);
    layout->phnum = get(header + counts + 2, 2, layout->big);
    // phent must be exactly 32 or 56, so the fixed field offsets in segment_at stay inside each
    // entry.
    if (layout->phent != (layout->wide ? PHDR_64_SIZE : PHDR_32_SIZE)) return ElfStatus::malformed;
    // phnum is at most 65535, so the product fits in size_t; with 56-byte entries, a table passes
    // only up to 1170 entries.
    if (layout->phnum * layout->phent > MAX_PHDR_TABLE) return ElfStatus::malformed;
    // A table that runs past the end of the file is malformed through read_exact; phnum 0 reads
    // nothing and succeeds.
    return read_exact(source, layout->phoff, phdr_table, layout->phnum * layout->phent);
}

// PT_INTERP as the kernel takes it: the first one, 2 to ELF_MAX_STRING bytes, the
// last of them NUL; the name is what comes before the first NUL.
ElfStatus read_interp(const FileBytes& source, const Segment& s, ElfFile* out) {
    // Under 2 bytes the segment could hold at most the NUL, so it is malformed; more than
    // ELF_MAX_STRING is refused before anything is copied.
    if (s.filesz < 2) return ElfStatus::malformed;
    if (s.filesz > ELF_MAX_STRING) return ElfStatus::too_large;
    const auto len = static_cast<std::size_t>(s.filesz);
    const ElfStatus status = read_exact(source, s.offset, out->interp, len);
    if (status != ElfStatus::ok) return status;
    // Only the last byte must be NUL; an earlier NUL ends the name there.
    if (out->interp[len - 1] != '\0') return ElfStatus::malformed;
    out->has_interp = true;
    return ElfStatus::ok;
}

// One string of the dynamic string table, copied whole into out (size bytes).
ElfStatus read_string(const FileBytes& source, std::uint64_t table, std::uint64_t table_size,
                      std::uint64_t index, char* out, std::size_t size) {
    std::uint64_t at = 0;
    // An index at or past the table size, or an address that wraps, is malformed.
    if (index >= table_size || add_overflows(table, index, &at)) return ElfStatus::malformed;
    const std::uint64_t available = table_size - index;
    // The read stops at the end of the table or of the record. With size 4 and 7 bytes available
    // holding "abcdef", 4 bytes arrive without a NUL: too_large. With only 3 bytes available
    // holding "abc", the table ends first: malformed.
    const std::size_t len = available < size ? static_cast<std::size_t>(available) : size;
    const long got = read_file_bytes(source, at, out, len);
    if (got < 0) return ElfStatus::io_error;
    // A NUL within the bytes read means the string is complete in out.
    if (std::memchr(out, '\0', static_cast<std::size_t>(got)) != nullptr) return ElfStatus::ok;
    // No end within what the table holds, or within what the record can hold.
    return static_cast<std::size_t>(got) == size && available > size ? ElfStatus::too_large
                                                                     : ElfStatus::malformed;
}

struct DynamicEntries {
    bool has_strtab = false;
    bool has_strsz = false;
    std::uint64_t strtab = 0;
    std::uint64_t strsz = 0;
    std::uint64_t rpath = 0;
    std::uint64_t runpath = 0;
    std::uint64_t soname = 0;
    std::size_t needed_count = 0;
    std::uint64_t needed[ELF_MAX_NEEDED];
};

// Written by note_entry during the scan and read by read_dynamic and read_needed_names after it.
DynamicEntries entries;

ElfStatus note_entry(std::uint64_t tag, std::uint64_t value, ElfFile* out) {
    switch (tag) {
        case DT_NEEDED:
            // More DT_NEEDED entries than ELF_MAX_NEEDED make the file too_large; for the other
            // repeated tags, the last value wins.
            if (entries.needed_count == ELF_MAX_NEEDED) return ElfStatus::too_large;
            entries.needed[entries.needed_count++] = value;
            break;
        case DT_STRTAB:
            entries.has_strtab = true;
            entries.strtab = value;
            break;
        case DT_STRSZ:
            entries.has_strsz = true;
            entries.strsz = value;
            break;
        case DT_RPATH:
            out->has_rpath = true;
            entries.rpath = value;
            break;
        case DT_RUNPATH:
            out->has_runpath = true;
            entries.runpath = value;
            break;
        case DT_SONAME:
            out->has_soname = true;
            entries.soname = value;
            break;
        case DT_FLAGS_1:
            out->flags_1 = value;
            break;
        default:
            break;
    }
    return ElfStatus::ok;
}

// Walks the dynamic section up to DT_NULL or its end, in bounded chunks.
ElfStatus read_dynamic_entries(const FileBytes& source, const Layout& layout, const Segment& s,
                               ElfFile* out) {
    const std::size_t entry_size = 2 * word(layout);
    // Trailing bytes short of a whole entry are ignored; first * entry_size stays below filesz, so
    // only the addition to the offset can overflow.
    const std::uint64_t count = s.filesz / entry_size;
    const std::size_t per_chunk = DYNAMIC_CHUNK / entry_size;
    for (std::uint64_t first = 0; first < count; first += per_chunk) {
        const std::uint64_t left = count - first;
        const std::size_t n = left < per_chunk ? static_cast<std::size_t>(left) : per_chunk;
        std::uint64_t at = 0;
        if (add_overflows(s.offset, first * entry_size, &at)) return ElfStatus::malformed;
        const ElfStatus status = read_exact(source, at, dynamic_chunk, n * entry_size);
        if (status != ElfStatus::ok) return status;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char* p = dynamic_chunk + i * entry_size;
            const std::uint64_t tag = get(p, word(layout), layout.big);
            // DT_NULL ends the scan, even in the middle of a chunk; a section without one runs to
            // its last whole entry.
            if (tag == DT_NULL) return ElfStatus::ok;
            const ElfStatus noted =
                note_entry(tag, get(p + word(layout), word(layout), layout.big), out);
            if (noted != ElfStatus::ok) return noted;
        }
    }
    return ElfStatus::ok;
}

ElfStatus read_needed_names(const FileBytes& source, std::uint64_t table, ElfFile* out) {
    std::size_t used = 0;
    // Names are packed one after another in out->names, at the offsets recorded in needed_offsets.
    // Each read is limited to the storage still free, so once that storage is full the read asks
    // for 0 bytes and read_string reports too_large.
    for (std::size_t i = 0; i < entries.needed_count; ++i) {
        const ElfStatus status = read_string(source, table, entries.strsz, entries.needed[i],
                                             out->names + used, ELF_NAME_STORAGE - used);
        if (status != ElfStatus::ok) return status;
        const std::size_t len = std::strlen(out->names + used);
        // A name of ELF_MAX_STRING bytes or more is refused even when it fit the shared storage.
        if (len >= ELF_MAX_STRING) return ElfStatus::too_large;
        out->needed_offsets[out->needed_count++] = used;
        used += len + 1;
    }
    return ElfStatus::ok;
}

ElfStatus read_dynamic(const FileBytes& source, const Layout& layout, const Segment& s,
                       ElfFile* out) {
    // entries is file-scope, so it is cleared first to drop anything left from an earlier file.
    entries = DynamicEntries{};
    ElfStatus status = read_dynamic_entries(source, layout, s, out);
    if (status != ElfStatus::ok) return status;
    // has_dynamic is set once the entries are scanned, even if reading their strings fails
    // afterwards.
    out->has_dynamic = true;
    const bool has_strings =
        entries.needed_count > 0 || out->has_rpath || out->has_runpath || out->has_soname;
    // A dynamic section that refers to no strings needs neither DT_STRTAB nor DT_STRSZ.
    if (!has_strings) return ElfStatus::ok;
    std::uint64_t table = 0;
    if (!entries.has_strtab || !entries.has_strsz ||
        !file_offset_of(layout, entries.strtab, &table)) {
        return ElfStatus::malformed;
    }
    const struct {
        bool present;
        std::uint64_t index;
        char* out;
    } strings[] = {{out->has_rpath, entries.rpath, out->rpath},
                   {out->has_runpath, entries.runpath, out->runpath},
                   {out->has_soname, entries.soname, out->soname}};
    // rpath, runpath and soname are each read with room for ELF_MAX_STRING bytes, before the
    // needed names.
    for (const auto& string : strings) {
        if (!string.present) continue;
        status =
            read_string(source, table, entries.strsz, string.index, string.out, ELF_MAX_STRING);
        if (status != ElfStatus::ok) return status;
    }
    return read_needed_names(source, table, out);
}

}  // namespace

long read_file_bytes(const FileBytes& source, std::uint64_t offset, void* out, std::size_t len) {
    if (source.fd < 0) {
        // An fd below 0 selects the memory buffer of size bytes; a read at or past its end returns
        // 0, and a read that crosses the end returns the bytes that remain.
        if (offset >= source.size) return 0;
        const std::uint64_t left = source.size - offset;
        const std::size_t n = left < len ? static_cast<std::size_t>(left) : len;
        std::memcpy(out, source.data + offset, n);
        return static_cast<long>(n);
    }
    std::size_t done = 0;
    while (done < len) {
        // Stops before an offset that would not fit a non-negative off_t and returns what was read
        // so far.
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;
        const ssize_t got = pread(source.fd, static_cast<char*>(out) + done, len - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0) {
            // Interrupted reads are retried; any other error returns -1 with errno from pread.
            if (errno == EINTR) continue;
            return -1;
        }
        // 0 from pread means end of file, so the count returned may be short.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

ElfStatus read_elf_file(const FileBytes& source, ElfFile* out) {
    // Flags and counts are cleared first, so fields from an earlier call do not remain when
    // parsing stops early.
    out->has_interp = out->has_dynamic = out->has_rpath = out->has_runpath = false;
    out->has_soname = false;
    out->flags_1 = 0;
    out->needed_count = 0;
    Layout layout{};
    ElfStatus status = read_header(source, out, &layout);
    if (status != ElfStatus::ok) return status;
    bool interp_seen = false;
    bool dynamic_seen = false;
    for (std::size_t i = 0; i < layout.phnum; ++i) {
        const Segment s = segment_at(layout, i);
        // Only the first PT_INTERP and the first PT_DYNAMIC are read; later ones are ignored. For
        // other segment types status stays ok from read_header, so the check below only ever sees
        // the result of these two reads.
        if (s.type == PT_INTERP && !interp_seen) {
            interp_seen = true;
            status = read_interp(source, s, out);
        } else if (s.type == PT_DYNAMIC && !dynamic_seen) {
            dynamic_seen = true;
            status = read_dynamic(source, layout, s, out);
        }
        if (status != ElfStatus::ok) return status;
    }
    return ElfStatus::ok;
}
