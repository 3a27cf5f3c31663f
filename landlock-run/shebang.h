// The interpreter line of a script ("#!"), read as the kernel reads it: from the
// first 256 bytes of the file only.
#pragma once

#include <cstddef>

constexpr std::size_t SHEBANG_BUFFER_SIZE = 256;  // the kernel's BINPRM_BUF_SIZE

enum class ShebangStatus {
    not_script,  // the file does not start with "#!"
    script,
    no_interpreter,  // "#!" without a usable interpreter name: the kernel's ENOEXEC
};

struct Shebang {
    char interpreter[SHEBANG_BUFFER_SIZE];
    char argument[SHEBANG_BUFFER_SIZE];  // empty when there is none
    bool has_argument;
};

// Parses the first len bytes of a file (len at most SHEBANG_BUFFER_SIZE; a shorter
// file counts as followed by NUL bytes, as in the kernel's buffer).
ShebangStatus parse_shebang(const char* head, std::size_t len, Shebang* out);
