#include "shebang.h"

#include <cstring>

namespace {

bool space_or_tab(char c) {
    return c == ' ' || c == '\t';
}

// The first position in [first, last) that is not a blank, or last.
std::size_t skip_blanks(const char* buf, std::size_t first, std::size_t last) {
    while (first < last && space_or_tab(buf[first])) ++first;
    return first;
}

// The first blank or NUL in [first, last), or last.
std::size_t find_terminator(const char* buf, std::size_t first, std::size_t last) {
    while (first < last && !space_or_tab(buf[first]) && buf[first] != '\0') ++first;
    return first;
}

void copy_c_string(char* out, const char* from, std::size_t len) {
    const void* nul = std::memchr(from, '\0', len);
    if (nul != nullptr) len = static_cast<std::size_t>(static_cast<const char*>(nul) - from);
    std::memcpy(out, from, len);
    out[len] = '\0';
}

}  // namespace

ShebangStatus parse_shebang(const char* head, std::size_t len, Shebang* out) {
    char buf[SHEBANG_BUFFER_SIZE] = {};
    if (len > sizeof buf) len = sizeof buf;
    if (len > 0) std::memcpy(buf, head, len);
    if (buf[0] != '#' || buf[1] != '!') return ShebangStatus::not_script;
    // Without a newline the interpreter name must end (blank or NUL) inside the
    // buffer, or it may have been cut, and the kernel refuses it.
    std::size_t end = 0;
    const void* newline = std::memchr(buf, '\n', sizeof buf);
    if (newline != nullptr) {
        end = static_cast<std::size_t>(static_cast<const char*>(newline) - buf);
    } else {
        const std::size_t name = skip_blanks(buf, 2, sizeof buf);
        if (name == sizeof buf || find_terminator(buf, name, sizeof buf) == sizeof buf) {
            return ShebangStatus::no_interpreter;
        }
        end = sizeof buf - 1;  // the kernel leaves out the buffer's last byte
    }
    while (end > 2 && space_or_tab(buf[end - 1])) --end;
    const std::size_t name = skip_blanks(buf, 2, end);
    if (name >= end) return ShebangStatus::no_interpreter;
    const std::size_t separator = find_terminator(buf, name, end);
    copy_c_string(out->interpreter, buf + name, separator - name);
    out->has_argument = false;
    out->argument[0] = '\0';
    if (separator < end && buf[separator] != '\0') {
        const std::size_t argument = skip_blanks(buf, separator, end);
        if (argument < end) {
            copy_c_string(out->argument, buf + argument, end - argument);
            out->has_argument = true;
        }
    }
    if (out->interpreter[0] == '\0') return ShebangStatus::no_interpreter;
    return ShebangStatus::script;
}
