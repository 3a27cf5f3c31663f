// libFuzzer target for the "#!" reader: a script's interpreter is a non-empty word
// without blanks, its argument starts with no blank (it may end with blanks, as the
// kernel's does when a NUL or the buffer's end cuts the line), and both fit the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shebang.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t len = size < SHEBANG_BUFFER_SIZE ? size : SHEBANG_BUFFER_SIZE;
    const std::vector<char> head(data, data + len);
    Shebang line;
    const ShebangStatus status = parse_shebang(head.data(), head.size(), &line);
    if (status == ShebangStatus::not_script) {
        check(len < 2 || head[0] != '#' || head[1] != '!', "a #! line not taken");
        return 0;
    }
    check(len >= 2 && head[0] == '#' && head[1] == '!', "a script without #!");
    if (status != ShebangStatus::script) return 0;
    const std::size_t name = strnlen(line.interpreter, sizeof line.interpreter);
    check(name > 0 && name < sizeof line.interpreter, "an empty or unterminated interpreter");
    for (std::size_t i = 0; i < name; ++i) {
        check(!blank(line.interpreter[i]) && line.interpreter[i] != '\n', "a blank in the name");
    }
    const std::size_t arg = strnlen(line.argument, sizeof line.argument);
    check(arg < sizeof line.argument, "an unterminated argument");
    check(line.has_argument || arg == 0, "argument text without an argument");
    if (arg > 0) {
        check(!blank(line.argument[0]), "a blank before the argument");
        check(std::memchr(line.argument, '\n', arg) == nullptr, "a newline in the argument");
    }
    return 0;
}
