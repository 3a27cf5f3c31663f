/*
 * Splits a file list into per-thread chunks, turns what escaped a worker into one bounded line of
 * text without allocating, and starts and joins the pool's threads. describeFault builds its line
 * through faultWhat and formatFaultLine. startThread and joinThread are what runWorkers uses to
 * run its threads.
 */
#include "worker_pool.h"

#include <cstdarg>
#include <cstdio>

namespace orva {

// Example: 10 files on 4 threads gives chunks 4, chunkSize 3 and threadCount 4. With 5 files on 4
// threads, chunkSize is 2, so only 3 threads start. No files gives chunkSize 0 and threadCount 0.
ChunkPlan planChunks(std::size_t fileCount, unsigned threads) {
    const std::size_t cap = std::max(threads, 1U);
    const std::size_t chunks = std::min(std::max<std::size_t>(fileCount, 1), cap);
    const std::size_t chunkSize = (fileCount + chunks - 1) / chunks;
    const std::size_t threadCount = chunkSize == 0 ? 0 : (fileCount + chunkSize - 1) / chunkSize;
    return {chunkSize, threadCount};
}

const char* faultWhat(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

FaultLine formatFaultLine(const char* format, ...) {
    FaultLine line;
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line.text.data(), line.text.size(), format, arguments);
    va_end(arguments);
    // vsnprintf returns the length it would have written. The size is capped at one below the
    // array's size, since the terminator takes the last byte. An encoding error yields an empty
    // line.
    line.size = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), line.text.size() - 1);
    return line;
}

FaultLine describeFault(const ChunkFault& fault) {
    return formatFaultLine(
        "worker thread %zu (files %zu to %zu) failed: %s; %zu %s left out of the document",
        fault.chunk + 1, fault.firstFile + 1, fault.firstFile + fault.fileCount,
        faultWhat(fault.error), fault.fileCount, fault.fileCount == 1 ? "entry is" : "entries are");
}

namespace poolDetail {

int startThread(pthread_t& thread, void* (*entry)(void*), void* arg) {
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    // Init failed, so there are no attributes to destroy.
    if (error != 0) return error;
    error = ::pthread_attr_setstacksize(&attributes, WORKER_STACK_SIZE);
    // A thread is created only if the stack size was accepted. The attributes are destroyed either
    // way, which POSIX allows once pthread_create has returned.
    if (error == 0) error = ::pthread_create(&thread, &attributes, entry, arg);
    ::pthread_attr_destroy(&attributes);
    return error;
}

void joinThread(pthread_t thread) {
    ::pthread_join(thread, nullptr);
}

}  // namespace poolDetail

}  // namespace orva
