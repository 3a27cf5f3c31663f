// The scan-project-ids worker: session id and working directory of a chat file's
// first record, reading at most its first 65536 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "entry_text.h"
#include "file_access.h"
#include "record_fields.h"
#include "scan_entries.h"

namespace orva {

inline constexpr std::size_t HEAD_WINDOW = 65536;
// The read buffer of a project-id worker thread: one head window.
inline constexpr std::size_t HEAD_WORKER_BUFFER = HEAD_WINDOW;

// A chat file's early step: the guarded open, and its head window advised to the
// kernel (POSIX_FADV_WILLNEED), so that it comes from disk while earlier files are
// scanned. advise false leaves the kernel unadvised (see AdviceGate).
PreparedFile prepareHeadFile(int dirFd, const std::string& name, bool advise = true);

// The scan of one prepared file at its turn, name inside the chat directory of
// dirFd. The views of the entry rest on record, whose strings rest on buffer: they
// are valid until the next scan with either, and only while buffer keeps the storage
// it has when the scan returns; debug builds assert that the scan did not move it.
ProjectIdView scanHeadView(int dirFd, const std::string& name, PreparedFile prepared,
                           std::vector<char>& buffer, RecordFields& record);

// The scan-project-ids worker of the pool (see runWorkers): each thread has its own
// read buffer, and appends each entry to its chunk's text, as the document
// will hold it.
struct HeadWorker {
    int dirFd;  // the chat directory, listed and open for the whole run
    // Files differ in cost, and threads in the time the machine gives them: a thread
    // done with its chunk takes pieces of the others (see runWorkers).
    static constexpr bool BALANCED = true;

    struct Thread {
        std::vector<char> buffer;
        AdviceGate advice;
        RecordFields record;  // the first record of the file at hand
        EntryText entries;
    };

    Thread start(std::size_t fileCount) const;
    PreparedFile prepare(const std::string& name, Thread& thread) const;
    bool heldBack(const PreparedFile& prepared) const { return !prepared.tried; }
    bool readsAhead(const Thread& thread) const { return thread.advice.advising(); }
    void finish(const std::string& name, PreparedFile prepared, Thread& thread) const;
    EntryText end(Thread& thread) const { return std::exchange(thread.entries, {}); }
};

}  // namespace orva
