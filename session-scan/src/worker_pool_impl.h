// Template body of runWorkers; included by worker_pool.h only.
#pragma once

#include <pthread.h>

#include <cxxabi.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace orva {

namespace poolDetail {

// Starts entry(arg) on a thread with a WORKER_STACK_SIZE stack. 0 or the error number.
int startThread(pthread_t& thread, void* (*entry)(void*), void* arg);
void joinThread(pthread_t thread);

template <class Worker, class Thread>
bool readsAhead(const Worker& worker, const Thread& thread) {
    if constexpr (requires { worker.readsAhead(thread); }) {
        return worker.readsAhead(thread);
    } else {
        return true;
    }
}

template <class Worker>
constexpr bool isBalanced() {
    if constexpr (requires { Worker::BALANCED; }) {
        return Worker::BALANCED;
    } else {
        return false;
    }
}

// The files of a chunk not yet taken, [front, back), in one word so that the owner
// taking the front and another thread taking the back half never both take a file.
class FileRange {
  public:
    // Chunks this large are never shared: the bounds must fit in half a word.
    static constexpr std::size_t LIMIT = std::numeric_limits<std::uint32_t>::max();

    void reset(std::size_t count) { word_.store(pack(0, count), std::memory_order_release); }
    std::size_t left() const {
        const std::uint64_t word = word_.load(std::memory_order_acquire);
        return back(word) - front(word);
    }
    // The front file, for its owner: false when none is left.
    bool takeFront() {
        std::uint64_t word = word_.load(std::memory_order_acquire);
        while (front(word) < back(word)) {
            if (word_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel)) return true;
        }
        return false;
    }
    // The back half of at least two files left: its first file and its end.
    std::optional<std::pair<std::size_t, std::size_t>> takeBackHalf() {
        std::uint64_t word = word_.load(std::memory_order_acquire);
        while (back(word) - front(word) >= 2) {
            const std::size_t end = back(word);
            const std::size_t first = end - (end - front(word)) / 2;
            if (word_.compare_exchange_weak(word, pack(front(word), first),
                                            std::memory_order_acq_rel))
                return std::pair{first, end};
        }
        return std::nullopt;
    }

  private:
    static std::uint64_t pack(std::size_t front, std::size_t back) {
        return static_cast<std::uint64_t>(front) | static_cast<std::uint64_t>(back) << 32;
    }
    static std::size_t front(std::uint64_t word) { return word & 0xFFFFFFFFU; }
    static std::size_t back(std::uint64_t word) { return word >> 32; }

    // Empty until reset: nothing of a chunk is shared before its own thread starts.
    std::atomic<std::uint64_t> word_{0};
};

// Consecutive files of a chunk finished on one thread, and what they gave.
template <class Results>
struct Piece {
    std::size_t first = 0;  // position in the chunk
    std::size_t count = 0;
    Results results{};
    std::exception_ptr fault;
};

// One thread's share of the work: its chunk of the list, and for a balanced worker
// the pieces of it that threads done with their own chunks took from its back. A
// piece is written by the one thread that took it; the calling thread reads them
// after the join, which orders the two.
template <class File, class Worker>
struct Chunk {
    using Results = ResultsOf<Worker, File>;
    std::span<const File> files;
    std::size_t readAhead = 1;
    const Worker* worker = nullptr;
    std::span<Chunk> all;  // every chunk of the run, this one included
    pthread_t thread{};
    FileRange range;
    std::atomic<std::size_t> pieceCount{1};
    std::atomic<bool> faulted{false};
    std::vector<Piece<Results>> pieces;
};

// The files taken in order, each prepared up to readAhead - 1 files before its turn,
// in a ring of readAhead slots; take(i) says whether file i may be taken, and a taken
// file is finished. A slot is refilled only after its file finished, so that no
// more than readAhead files are ever prepared at once. Once an early step is held
// back (heldBack, kept by the thread from run to run), the thread prepares each
// further file only at its turn: the files it holds are then released before that
// file is taken up again. While the worker finds that reading ahead does not pay,
// each file is prepared at its turn as well, and the files already prepared are
// used up first. Returns the files finished.
template <class File, class Worker, class Take>
std::size_t runFiles(const Worker& worker, std::span<const File> files, std::size_t readAhead,
                     ThreadOf<Worker, File>& thread, bool& heldBack, Take&& take) {
    const std::size_t depth =
        std::clamp<std::size_t>(readAhead, 1, std::max<std::size_t>(files.size(), 1));
    std::vector<AheadOf<Worker, File>> ring(depth);
    std::size_t prepared = 0;  // files taken and prepared so far, in order
    for (std::size_t i = 0;; ++i) {
        const bool ahead = !heldBack && readsAhead(worker, thread);
        const std::size_t aheadEnd = ahead ? std::min(files.size(), i + depth) : i + 1;
        for (; prepared < aheadEnd && (!heldBack || prepared == i) && take(prepared); ++prepared) {
            auto& slot = ring[prepared % depth];
            slot = worker.prepare(files[prepared], thread);
            if (worker.heldBack(slot)) heldBack = true;
        }
        if (i == prepared) return i;
        worker.finish(files[i], std::move(ring[i % depth]), thread);
    }
}

// The chunk with the most files left, of at least two, whose files have not failed.
template <class ChunkType>
ChunkType* chunkToShare(std::span<ChunkType> chunks) {
    ChunkType* chosen = nullptr;
    std::size_t most = 1;
    for (ChunkType& chunk : chunks) {
        const std::size_t left = chunk.range.left();
        if (left > most && !chunk.faulted.load(std::memory_order_relaxed)) {
            most = left;
            chosen = &chunk;
        }
    }
    return chosen;
}

// Takes back halves of other chunks, each finished as a piece of its chunk, until no
// chunk has two files left or a piece failed; the fault is kept with its piece.
template <class ChunkType, class Thread>
void shareOtherChunks(ChunkType& own, Thread& thread, bool& heldBack) {
    const auto& worker = *own.worker;
    while (ChunkType* other = chunkToShare(own.all)) {
        const auto taken = other->range.takeBackHalf();
        if (!taken) continue;
        const std::size_t slot = other->pieceCount.fetch_add(1, std::memory_order_relaxed);
        assert(slot < other->pieces.size());
        auto& piece = other->pieces[slot];
        piece.first = taken->first;
        piece.count = taken->second - taken->first;
        try {
            runFiles(worker, other->files.subspan(piece.first, piece.count), own.readAhead, thread,
                     heldBack, [&](std::size_t i) { return i < piece.count; });
            piece.results = worker.end(thread);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            piece.fault = std::current_exception();
            other->faulted.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

template <class ChunkType>
void* runChunk(void* arg) {
    ChunkType& chunk = *static_cast<ChunkType*>(arg);
    const auto& worker = *chunk.worker;
    auto& own = chunk.pieces.front();
    try {
        auto thread = worker.start(chunk.files.size());
        bool heldBack = false;
        if constexpr (isBalanced<std::remove_cvref_t<decltype(worker)>>()) {
            own.count = runFiles(worker, chunk.files, chunk.readAhead, thread, heldBack,
                                 [&](std::size_t) { return chunk.range.takeFront(); });
            own.results = worker.end(thread);
            shareOtherChunks(chunk, thread, heldBack);
        } else {
            own.count = runFiles(worker, chunk.files, chunk.readAhead, thread, heldBack,
                                 [&](std::size_t i) { return i < chunk.files.size(); });
            own.results = worker.end(thread);
        }
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind on
    } catch (...) {
        // Keeps the exception alive without allocating, even for a bad_alloc.
        own.fault = std::current_exception();
        chunk.faulted.store(true, std::memory_order_relaxed);
    }
    return nullptr;
}

// The first fault of a chunk's pieces, the owner's first.
template <class ChunkType>
std::exception_ptr firstFault(const ChunkType& chunk, std::size_t pieceCount) {
    for (std::size_t i = 0; i < pieceCount; ++i) {
        if (chunk.pieces[i].fault) return chunk.pieces[i].fault;
    }
    return nullptr;
}

}  // namespace poolDetail

template <class File, class Worker>
PoolOutcome<ResultsOf<Worker, File>> runWorkers(std::span<const File> files, unsigned threads,
                                                std::size_t readAhead, const Worker& worker) {
    using ChunkType = poolDetail::Chunk<File, Worker>;
    const ChunkPlan plan = planChunks(files.size(), threads);
    const bool shared =
        poolDetail::isBalanced<Worker>() && plan.chunkSize <= poolDetail::FileRange::LIMIT;
    const std::size_t piecesPerChunk = shared ? MAX_PIECES_PER_CHUNK : 1;
    PoolOutcome<ResultsOf<Worker, File>> outcome;
    // Sized once before any start: each thread holds a pointer into it.
    std::vector<ChunkType> chunks(plan.threadCount);
    // Everything the collection needs is allocated before the work: a worker that
    // fails because memory ran out must not take the collection down with it.
    outcome.chunks.reserve(chunks.size() * piecesPerChunk);
    outcome.faults.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        ChunkType& chunk = chunks[i];
        const std::size_t first = i * plan.chunkSize;
        chunk.files = files.subspan(first, std::min(plan.chunkSize, files.size() - first));
        chunk.readAhead = readAhead;
        chunk.worker = &worker;
        chunk.all = chunks;
        chunk.pieces.resize(piecesPerChunk);
    }
    std::size_t started = 0;
    for (; started < chunks.size(); ++started) {
        ChunkType& chunk = chunks[started];
        if (shared) chunk.range.reset(chunk.files.size());
        outcome.spawnError =
            poolDetail::startThread(chunk.thread, &poolDetail::runChunk<ChunkType>, &chunk);
        if (outcome.spawnError != 0) break;
    }
    for (std::size_t i = 0; i < started; ++i) poolDetail::joinThread(chunks[i].thread);
    if (outcome.spawnError != 0) return outcome;

    for (std::size_t i = 0; i < chunks.size(); ++i) {
        ChunkType& chunk = chunks[i];
        const std::size_t first = i * plan.chunkSize;
        const std::size_t pieceCount = chunk.pieceCount.load(std::memory_order_relaxed);
        if (const std::exception_ptr fault = poolDetail::firstFault(chunk, pieceCount)) {
            outcome.faults.push_back({i, first, chunk.files.size(), fault});
            continue;
        }
        // The owner's piece comes first; the others were taken from the back of what
        // was left, in an order that racing threads may have mixed.
        std::sort(chunk.pieces.begin() + 1,
                  chunk.pieces.begin() + static_cast<std::ptrdiff_t>(pieceCount),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t p = 0; p < pieceCount; ++p) {
            auto& piece = chunk.pieces[p];
            outcome.chunks.push_back({first + piece.first, piece.count, std::move(piece.results)});
        }
    }
    return outcome;
}

}  // namespace orva
