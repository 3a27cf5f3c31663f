// The reader's work over JSON lines on one path, once, for counting the instructions
// it executes per byte where wall time means nothing (under an emulator) or where a
// count is wanted beside the rates of the reader benchmark:
//
//   orva-reader-instructions PATH PASSES FILE...
//
// PATH is a reader path name (portable, sse2, avx2, avx512, neon); each pass skips
// every line as a value and extracts its record fields. With PASSES 0 the program
// reads its files and does nothing else, so the difference of two counts is the
// reader's. bench/count_instructions runs it under qemu-user and does the sums.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "json_reader.h"
#include "record_fields.h"
#include "simd.h"

namespace {

bool selectPath(std::string_view name) {
    for (orva::ReaderPath path : orva::availableReaderPaths()) {
        if (orva::readerPathName(path) == name) return orva::forceReaderPath(path);
    }
    return false;
}

std::vector<std::string> readLines(int count, char** files) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::ifstream in(files[i], std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || !selectPath(argv[1])) {
        std::fprintf(
            stderr, "usage: orva-reader-instructions PATH PASSES FILE... (PATH on this machine)\n");
        return 2;
    }
    const long passes = std::strtol(argv[2], nullptr, 10);
    const std::vector<std::string> lines = readLines(argc - 3, argv + 3);
    std::size_t bytes = 0;
    std::size_t failures = 0;
    orva::RecordFields fields;
    for (long pass = 0; pass < passes; ++pass) {
        for (const std::string& line : lines) {
            orva::JsonCursor cursor{line.data(), line.size(), 0};
            if (!orva::skipValue(cursor, 1)) ++failures;
            if (!orva::extractRecordFieldsInto(line, fields)) ++failures;
            bytes += line.size();
        }
    }
    std::printf("%zu lines, %zu bytes read by the reader, %zu failures\n", lines.size(), bytes,
                failures);
    return failures == 0 ? 0 : 1;
}
