/*
 * Builds the --check report: run_check queries the kernel's Landlock ABI, opens the grants,
 * resolves the command's exec closure against them, then writes one JSON object and returns an
 * exit status. Every put_* helper appends to the single file-scope Output, which flush empties to
 * standard output. After the first failed write, later flushes discard their bytes, so run_check
 * tests output.failed only once, at the end. The closure and grant array live at file scope:
 * open_grants and resolve_exec_closure fill them before put_document reads them.
 */
#include "check_mode.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "exec_closure.h"
#include "landlock_abi.h"
#include "reports.h"
#include "ruleset.h"

namespace {

constexpr int WOULD_NOT_START = 1;
constexpr std::size_t OUTPUT_BUFFER_SIZE = 16384;

// The Landlock names of the rights, by bit.
constexpr const char* FS_RIGHT_NAMES[] = {
    "execute",   "write_file", "read_file", "read_dir",  "remove_dir", "remove_file",
    "make_char", "make_dir",   "make_reg",  "make_sock", "make_fifo",  "make_block",
    "make_sym",  "refer",      "truncate",  "ioctl_dev",
};
// put_names prints bit i of a mask with element i, so the order of each of these arrays must
// follow the bit order of the mask it prints.
constexpr const char* NET_RIGHT_NAMES[] = {"bind_tcp", "connect_tcp"};
constexpr const char* SCOPE_NAMES[] = {"abstract_unix_socket", "signal"};

// Filled by open_grants and resolve_exec_closure in run_check and read afterwards by put_document;
// file scope gives them static storage rather than stack space.
ExecClosure closure;
Grant grants[CHECK_MAX_GRANTS];

// Standard output through a fixed buffer; the first failed write is remembered.
struct Output {
    char buffer[OUTPUT_BUFFER_SIZE];
    std::size_t used = 0;
    bool failed = false;
};
Output output;

// Writes the buffered bytes unless an earlier write failed; used is reset either way, so after a
// failure the output is dropped but put_bytes can keep appending without passing the end of the
// buffer.
void flush() {
    if (output.used > 0 && !output.failed &&
        write_all(STDOUT_FILENO, output.buffer, output.used) != 0) {
        output.failed = true;
    }
    output.used = 0;
}

// Copies in chunks of whatever room is left and flushes only when the buffer is full: a 20000-byte
// write into an empty buffer copies 16384 bytes, flushes, then copies the last 3616.
void put_bytes(const char* bytes, std::size_t len) {
    while (len > 0) {
        if (output.used == sizeof output.buffer) flush();
        std::size_t n = sizeof output.buffer - output.used;
        if (n > len) n = len;
        std::memcpy(output.buffer + output.used, bytes, n);
        output.used += n;
        bytes += n;
        len -= n;
    }
}

void put(const char* text) {
    put_bytes(text, std::strlen(text));
}

// The length of the well-formed UTF-8 sequence at text, or 0.
std::size_t utf8_sequence(const unsigned char* text) {
    const unsigned char lead = text[0];
    std::size_t len = 0;
    std::uint32_t code = 0;
    // Leads 0xc0 and 0xc1 could only start overlong two-byte forms, and 0xf5 and above lie past
    // U+10FFFF, so they fail at once; for example 0xc3 0xa9 gives code 0x03, then 0x03 << 6 | 0x29
    // = 0xe9, length 2.
    if (lead >= 0xc2 && lead <= 0xdf) {
        len = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        len = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        len = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        // Stops at the first byte that is not a continuation, which includes the terminating NUL,
        // so a sequence cut short at the end of the string is never read past.
        if ((text[i] & 0xc0) != 0x80) return 0;
        code = code << 6 | (text[i] & 0x3f);
    }
    // Overlong three- and four-byte forms and UTF-16 surrogates are rejected: 0xed 0xa0 0x80
    // decodes to 0xd800 and returns 0.
    const bool overlong = (len == 3 && code < 0x800) || (len == 4 && code < 0x10000);
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    return overlong || surrogate || code > 0x10ffff ? 0 : len;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD.
void put_string(const char* text) {
    put("\"");
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        if (*p == '"' || *p == '\\') {
            const char escaped[] = {'\\', static_cast<char>(*p)};
            put_bytes(escaped, 2);
            ++p;
        } else if (*p < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", *p);
            put(escaped);
            ++p;
        } else if (*p < 0x80) {
            put_bytes(reinterpret_cast<const char*>(p), 1);
            ++p;
        } else if (const std::size_t len = utf8_sequence(p); len > 0) {
            put_bytes(reinterpret_cast<const char*>(p), len);
            p += len;
        } else {
            put("\\ufffd");
            ++p;
        }
    }
    put("\"");
}

void put_string_or_null(const char* text) {
    if (text == nullptr) {
        put("null");
    } else {
        put_string(text);
    }
}

// Prints a JSON array of the names whose bit is set, in bit order, and ignores bits at or above N;
// bits 0b101 over FS_RIGHT_NAMES give ["execute","read_file"].
template <std::size_t N>
void put_names(const char* const (&names)[N], std::uint64_t bits) {
    put("[");
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
        if ((bits >> i & 1) == 0) continue;
        if (!first) put(",");
        put_string(names[i]);
        first = false;
    }
    put("]");
}

void put_number(std::int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    put(text);
}

// Writes one need as an object. grant is null when covering_grant finds no grant for the need;
// needed_by and error appear only when they are set.
void put_need(const Need& need, const GrantSet& grant_set) {
    put("{\"path\":");
    put_string_or_null(need.path);
    put(",\"role\":");
    put_string(role_name(need.role));
    put(",\"access\":");
    put_names(FS_RIGHT_NAMES, need.access);
    put(",\"grant\":");
    put_string_or_null(covering_grant(need, grant_set));
    put(",\"name\":");
    put_string(need.name);
    if (need.needed_by != nullptr) {
        put(",\"needed_by\":");
        put_string(need.needed_by);
    }
    if (need.error != nullptr) {
        put(",\"error\":");
        put_string(need.error);
    }
    put("}");
}

// The document; the number of needs without a grant.
std::size_t put_document(std::int64_t abi, bool enforceable, const LaunchOptions& options,
                         const GrantSet& grant_set) {
    // When the kernel cannot enforce the request, the handled rights are printed as empty arrays.
    // missing counts the needs with no covering grant, the same test that makes put_need print a
    // null grant.
    put("{\"abi\":");
    put_number(abi);
    put(enforceable ? ",\"enforceable\":true" : ",\"enforceable\":false");
    put(",\"handled\":{\"fs\":");
    put_names(FS_RIGHT_NAMES, enforceable ? handled_fs_rights(abi) : 0);
    put(",\"net\":");
    put_names(NET_RIGHT_NAMES, enforceable ? options.handled_net : 0);
    put(",\"scope\":");
    put_names(SCOPE_NAMES, enforceable ? options.scoped : 0);
    put("},\"command\":");
    put_string_or_null(closure.command);
    put(",\"needs\":[");
    std::size_t missing = 0;
    for (std::size_t i = 0; i < closure.count; ++i) {
        if (i > 0) put(",");
        put_need(closure.needs[i], grant_set);
        if (covering_grant(closure.needs[i], grant_set) == nullptr) ++missing;
    }
    put("],\"missing\":");
    put_number(static_cast<std::int64_t>(missing));
    put("}\n");
    return missing;
}

}  // namespace

int run_check(const LaunchOptions& options) {
    const long version = query_landlock_abi();
    // A query result of zero or below is reported as ABI 0.
    const std::int64_t abi = version > 0 ? version : 0;
    const bool enforceable = requested_abi_met(options, abi);
    GrantSet grant_set{grants, 0, options.exec_closure};
    // A failure in open_grants or in resolving the closure returns LAUNCHER_FAILURE before any of
    // the report is written.
    if (open_grants(options, abi, grants, &grant_set.count) != 0) return LAUNCHER_FAILURE;
    if (resolve_exec_closure(options.command, grant_set, &closure) != 0) return LAUNCHER_FAILURE;
    const std::size_t missing = put_document(abi, enforceable, options, grant_set);
    // The last partial buffer is written only here, so the write-failure test must come after this
    // flush.
    flush();
    if (output.failed) return fail_with_error("cannot write check report");
    // The result is 0 only when the ABI meets the request, the closure reports that it would start
    // and every need has a grant; if any of the three fails, the result is WOULD_NOT_START.
    return enforceable && closure.starts && missing == 0 ? 0 : WOULD_NOT_START;
}
