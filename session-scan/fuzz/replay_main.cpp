// Runs a fuzz target over given inputs without libFuzzer, so that its checks (every
// reader path against the portable one, the reader against the baseline reader) run
// in any build, a cross build under its emulator included:
//
//   NAME_replay [--lines] PATH...
//
// Each file named, and each file in a directory named, is one input; after --lines,
// each line of the files that follow is one input. A failed check aborts.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void runOne(std::string_view input) {
    // A copy of its own, so that a read past the input's end is a read past a buffer.
    const std::vector<std::uint8_t> bytes(input.begin(), input.end());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

std::size_t runFile(const std::filesystem::path& path, bool byLine) {
    const std::string content = readFile(path);
    if (!byLine) {
        runOne(content);
        return 1;
    }
    std::size_t count = 0;
    std::string_view rest = content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        runOne(rest.substr(0, end));
        ++count;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    bool byLine = false;
    std::size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--lines") {
            byLine = true;
            continue;
        }
        const std::filesystem::path path(argv[i]);
        if (!std::filesystem::is_directory(path)) {
            inputs += runFile(path, byLine);
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            if (entry.is_regular_file()) inputs += runFile(entry.path(), byLine);
        }
    }
    if (inputs == 0) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    std::printf("%zu inputs\n", inputs);
    return 0;
}
