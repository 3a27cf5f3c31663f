// The scan-catalog worker: the catalog entry of one chat file, from bounded
// windows at its head and tail.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_listing.h"
#include "entry_text.h"
#include "file_access.h"
#include "record_fields.h"
#include "scan_entries.h"
#include "session_titles.h"
#include "title_sidecar.h"

namespace orva {

inline constexpr std::size_t SCAN_WINDOW = 65536;
inline constexpr std::size_t WHOLE_READ_LIMIT = 131072;
inline constexpr std::size_t HEAD_RECORD_LIMIT = 10;
inline constexpr std::size_t TAIL_READ_SIZE = SCAN_WINDOW + 1;
// The read buffer of a catalog worker thread: the largest read, a whole small file,
// which is also room for the head window and the tail read after it.
inline constexpr std::size_t CATALOG_WORKER_BUFFER = WHOLE_READ_LIMIT + 1;
static_assert(CATALOG_WORKER_BUFFER >= SCAN_WINDOW + TAIL_READ_SIZE);

// A chat file's early step: the guarded open, and the windows that the scan reads
// advised to the kernel, so that they come from disk while earlier files are
// scanned: the whole file up to WHOLE_READ_LIMIT, else the head window and the
// tail read. Nothing else is read ahead; the sidecar is read at the file's turn.
// advise false leaves the kernel unadvised (see AdviceGate).
PreparedFile prepareChatFile(int dirFd, const std::string& name, bool advise = true);

// The head records of one file, kept by a thread from file to file: made for
// HEAD_RECORD_LIMIT records once, never grown, and never cleared but by count.
struct HeadRecords {
    std::array<RecordFields, HEAD_RECORD_LIMIT> records;
    std::size_t count = 0;

    std::span<const RecordFields> taken() const { return {records.data(), count}; }
    bool full() const { return count == HEAD_RECORD_LIMIT; }
};

struct TailSessionSource {
    std::string sourceType;  // possibly empty
    OptionalString sourceId;
};

// What the scan of one file keeps beyond its windows, so that its entry's fields can
// view it: the head records (whose strings keep their buffers from file to file), the
// custom title, the tail's source and the sidecar.
struct CatalogScratch {
    HeadRecords records;
    CustomTitleOutcome title;
    std::optional<TailSessionSource> tailSource;
    std::optional<TitleSidecar> sidecar;
    std::string sidecarName;
};

// The scan of one prepared chat file at its turn, name inside the chat directory of
// dirFd, whose sidecar is read from the same descriptor. The views of the entry rest on
// buffer (the head window, whose records hold views of it) and on scratch: they are
// valid until the next scan with either, and only while buffer keeps the storage it
// has when the scan returns. The scan reserves CATALOG_WORKER_BUFFER first, so that
// no read of its own moves the buffer; debug builds assert that it did not.
CatalogView scanSessionView(int dirFd, const std::string& name, PreparedFile prepared,
                            const SidecarNameSet& sidecarNames, std::vector<char>& buffer,
                            CatalogScratch& scratch);

// The scan-catalog worker of the pool (see runWorkers): each thread has its own read
// buffer and head records, and appends each entry to its chunk's text, as the
// document will hold it.
struct CatalogWorker {
    int dirFd;  // the chat directory, listed and open for the whole run
    const SidecarNameSet& sidecarNames;
    // Files differ in cost, and threads in the time the machine gives them: a thread
    // done with its chunk takes pieces of the others (see runWorkers).
    static constexpr bool BALANCED = true;

    struct Thread {
        std::vector<char> buffer;
        AdviceGate advice;
        std::unique_ptr<CatalogScratch> scratch;
        EntryText entries;
    };

    Thread start(std::size_t fileCount) const;
    PreparedFile prepare(const ChatFile& file, Thread& thread) const;
    bool heldBack(const PreparedFile& prepared) const { return !prepared.tried; }
    bool readsAhead(const Thread& thread) const { return thread.advice.advising(); }
    void finish(const ChatFile& file, PreparedFile prepared, Thread& thread) const;
    EntryText end(Thread& thread) const { return std::exchange(thread.entries, {}); }
};

std::optional<TailSessionSource> findTailSessionSource(std::string_view window, bool startsMidLine);

}  // namespace orva
