// The one way a benchmark is given its corpus: --corpus DIR (or --corpus=DIR), the
// directory that bench/run fills with bench/chat_corpus.py once:
//   DIR/realistic/chats   a chat directory of realistic sessions
//   DIR/records/head.jsonl, DIR/records/tail.jsonl   records one per line
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace orva::bench {

// The corpus directory, taken out of the arguments before the benchmark library sees
// them; ends the program with a usage line when there is none.
inline std::string takeCorpusOption(int& argc, char** argv) {
    constexpr std::string_view FLAG = "--corpus";
    std::string corpus;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == FLAG && i + 1 < argc) {
            corpus = argv[++i];
        } else if (argument.substr(0, FLAG.size() + 1) == "--corpus=") {
            corpus = std::string(argument.substr(FLAG.size() + 1));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (corpus.empty()) {
        std::fprintf(stderr, "usage: %s --corpus DIR [benchmark options] (bench/run makes DIR)\n",
                     argv[0]);
        std::exit(2);
    }
    return corpus;
}

}  // namespace orva::bench
