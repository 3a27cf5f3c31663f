// The two per-file workers through the pool, as the driver runs them, with what each
// file costs beyond its reads: allocations (a counting operator new), bytes
// allocated, and minor page faults (rusage), per file, over the chat directory of the
// corpus (see corpus_option.h). One thread, so that the counts are those of one
// worker.
//
//   build/bench/bench/orva-scan-bench --corpus DIR [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "allocation_counter.h"
#include "chat_listing.h"
#include "corpus_option.h"
#include "head_scan.h"
#include "session_scan.h"
#include "worker_pool.h"

namespace {

std::string chatsDir;  // the corpus's chat directory

const std::string& benchDir() {
    return chatsDir;
}

long minorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Runs body once per iteration and reports the counts per file.
template <class Body>
void perFile(benchmark::State& state, std::size_t files, Body body) {
    const std::size_t allocations = allocationCount;
    const std::size_t bytes = allocatedBytes;
    const long faults = minorFaults();
    for (auto _ : state) body();
    const double count = static_cast<double>(files) * static_cast<double>(state.iterations());
    state.counters["allocsPerFile"] = static_cast<double>(allocationCount - allocations) / count;
    state.counters["bytesAllocatedPerFile"] = static_cast<double>(allocatedBytes - bytes) / count;
    state.counters["minorFaultsPerFile"] = static_cast<double>(minorFaults() - faults) / count;
    state.counters["files"] = static_cast<double>(files);
}

void BM_CatalogWorker(benchmark::State& state) {
    const std::string& dir = benchDir();
    const orva::CatalogListing listing = orva::listCatalogFiles(dir, std::nullopt, false, 1000000);
    const std::span<const orva::ChatFile> files(listing.files);
    perFile(state, files.size(), [&] {
        auto pool = orva::runWorkers(files, 1, orva::DEFAULT_READ_AHEAD,
                                     orva::CatalogWorker{listing.dir.get(), listing.sidecarNames});
        benchmark::DoNotOptimize(pool.chunks.data());
    });
}

void BM_HeadWorker(benchmark::State& state) {
    const std::string& dir = benchDir();
    const orva::ProjectListing listing = orva::listProjectFiles(dir, 1000000);
    const std::span<const std::string> names(listing.names);
    perFile(state, names.size(), [&] {
        auto pool = orva::runWorkers(names, 1, orva::DEFAULT_READ_AHEAD,
                                     orva::HeadWorker{listing.dir.get()});
        benchmark::DoNotOptimize(pool.chunks.data());
    });
}

BENCHMARK(BM_CatalogWorker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadWorker)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    chatsDir = orva::bench::takeCorpusOption(argc, argv) + "/realistic/chats";
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
