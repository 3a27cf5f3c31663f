#include "session_scan.h"

#include <sys/stat.h>

#include <array>
#include <cassert>
#include <cstring>
#include <span>
#include <utility>

#include "byte_pattern.h"
#include "file_access.h"
#include "json_writer.h"
#include "record_fields.h"
#include "session_titles.h"
#include "text.h"
#include "title_sidecar.h"

#ifdef ORVA_SESSION_SCAN_HOOKS
#include "session_scan_hooks.h"
#endif

namespace orva {

namespace {

constexpr std::string_view SESSION_SOURCE = "session_source";
// The s before the underscore and the underscore: "session_source", four bytes apart
// (see BytePattern).
constexpr BytePattern SESSION_SOURCE_PATTERN{SESSION_SOURCE, 3, 7};
static_assert(SESSION_SOURCE_PATTERN.anchorA() == 's' && SESSION_SOURCE_PATTERN.anchorB() == '_');

std::size_t offsetIn(std::string_view text, const void* at) {
    return static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// Length of text up to and including its last line feed, or 0 without one.
std::size_t endAfterLastLineFeed(std::string_view text) {
    if (text.empty()) return 0;
    const void* lf = ::memrchr(text.data(), '\n', text.size());
    return lf == nullptr ? 0 : offsetIn(text, lf) + 1;
}

// Length of text up to and including its last line feed or carriage return.
std::size_t endAfterLastLineEnd(std::string_view text) {
    const std::size_t afterLf = endAfterLastLineFeed(text);
    const std::string_view rest = text.substr(afterLf);
    if (rest.empty()) return afterLf;
    const void* cr = ::memrchr(rest.data(), '\r', rest.size());
    return cr == nullptr ? afterLf : afterLf + offsetIn(rest, cr) + 1;
}

// The source of a tail line that is a session-source record with a string
// sourceType; a line that is no record at all is passed over like any other.
std::optional<TailSessionSource> sessionSourceOf(std::string_view line) {
    RecordFields record;
    if (!extractRecordFieldsInto(line, record) || record.type != "system" ||
        record.subtype != SESSION_SOURCE || !record.systemPayload.sourceType)
        return std::nullopt;
    return TailSessionSource{std::string(*record.systemPayload.sourceType),
                             copyOf(record.systemPayload.sourceId)};
}

bool isManagedSessionMarker(const RecordFields& record) {
    if (record.subtype == "managed_session_header_v1") return true;
    return record.type == "system" && record.subtype == "session_execution_engine" &&
           record.systemPayload.engine == "managed";
}

enum class HeadRead { Taken, Malformed, Managed };

// Lines end at a line feed or a carriage return, each on its own; blank lines are
// passed over. Lines after the last record taken are not parsed.
HeadRead takeHeadRecords(std::string_view window, HeadRecords& head) {
    // Each thread keeps its index storage from file to file.
    thread_local std::vector<StringBlock> indexStorage;
    std::size_t pos = 0;
    while (pos < window.size() && !head.full()) {
        const IndexedLine line = nextIndexedLine(window, pos, indexStorage);
        if (line.line.empty()) break;
        pos = line.end + 1;
        RecordFields& record = head.records[head.count];
        if (!extractRecordFieldsInto(line, record)) return HeadRead::Malformed;
        if (head.count == 0 && isManagedSessionMarker(record)) return HeadRead::Managed;
        ++head.count;
    }
    return HeadRead::Taken;
}

// The session facts gathered from one file on the way to its entry, viewing the head
// records or the tail's source.
struct SessionFacts {
    OptionalView parentSessionId;
    OptionalView sourceType;
    OptionalView sourceId;
    bool sourceRecordSeen = false;
};

// The first parent_session and session_source records of the head decide.
SessionFacts headSystemFacts(std::span<const RecordFields> records) {
    SessionFacts facts;
    bool sourceTaken = false;
    for (const RecordFields& record : records) {
        if (record.type != "system") continue;
        const SystemPayloadFields& payload = record.systemPayload;
        if (record.subtype == "parent_session") {
            if (!facts.parentSessionId && payload.parentSessionId)
                facts.parentSessionId = viewOf(payload.parentSessionId);
        } else if (record.subtype == SESSION_SOURCE) {
            facts.sourceRecordSeen = true;
            if (!sourceTaken && payload.sourceType) {
                sourceTaken = true;
                facts.sourceType = viewOf(payload.sourceType);
                facts.sourceId = viewOf(payload.sourceId);
            }
        }
    }
    if (facts.sourceType && facts.sourceType->empty()) facts.sourceType.reset();
    return facts;
}

bool mayNameSidecar(std::string_view sessionId) {
    return sessionId.find('/') == std::string_view::npos &&
           sessionId.find('\\') == std::string_view::npos &&
           sessionId.find("..") == std::string_view::npos;
}

// The custom title of a search result: an empty title counts as none.
void takeCustomTitle(const CustomTitleOutcome& found, CatalogView& view) {
    if (found.result != TitleSearch::Found || found.hit.customTitle.empty()) return;
    view.customTitle = found.hit.customTitle;
    view.titleSource = normalizeTitleSource(viewOf(found.hit.titleSource));
}

void readSidecarOf(int dirFd, const SidecarNameSet& sidecarNames, CatalogScratch& scratch,
                   CatalogView& view) {
    if (view.customTitle && view.promptText) return;
    if (!mayNameSidecar(*view.sessionId)) return;
    std::string& name = scratch.sidecarName;
    name.assign(*view.sessionId);
    name += SIDECAR_SUFFIX;
    if (!sidecarNames.contains(name)) return;
    scratch.sidecar = readTitleSidecar(dirFd, name);
    if (!scratch.sidecar) return;
    view.sidecarDisplayName = scratch.sidecar->displayName;
    view.sidecarSource = scratch.sidecar->source;
}

bool unchangedSinceOpen(const OpenOutcome& opened) {
    struct stat status {};
    if (::fstat(opened.fd.get(), &status) != 0) return false;
    return fileStampOf(status) == opened.stamp;
}

CatalogView stopped(EntryStatus status) {
    CatalogView view;
    view.status = status;
    return view;
}

// Reads size bytes of the file at offset into the buffer from at on.
bool readExactlyAt(int fd, std::int64_t offset, std::vector<char>& buffer, std::size_t at,
                   std::size_t size) {
#ifdef ORVA_SESSION_SCAN_HOOKS
    if (hooks::onChatRead != nullptr) hooks::onChatRead(offset, size);
#endif
    const ReadOutcome read = readFullAt(fd, offset, readWindow(buffer, at + size).subspan(at));
    return read.error == 0 && read.count == size;
}

// The tail window and, for a file over WHOLE_READ_LIMIT, the custom title of the
// title window, searched while the head is still in the buffer.
struct TailRead {
    bool ok = false;
    std::string_view window;
    bool startsMidLine = false;
    CustomTitleOutcome headTitle;
};

TailRead readTail(int fd, std::uint64_t size, std::string_view head, std::string_view titleWindow,
                  std::vector<char>& buffer) {
    TailRead tail;
    tail.ok = true;
    if (size <= SCAN_WINDOW) {
        tail.window = head;
    } else if (size <= WHOLE_READ_LIMIT) {
        tail.window = head.substr(head.size() - SCAN_WINDOW);
        tail.startsMidLine = head[head.size() - SCAN_WINDOW - 1] != '\n';
    } else {
        tail.headTitle = findCustomTitle(titleWindow);
        // Into the buffer after the head window, which the entry's fields may view.
        tail.ok = tail.headTitle.result != TitleSearch::Error &&
                  readExactlyAt(fd, static_cast<std::int64_t>(size - TAIL_READ_SIZE), buffer,
                                SCAN_WINDOW, TAIL_READ_SIZE);
        tail.window = std::string_view(buffer.data() + SCAN_WINDOW + 1, SCAN_WINDOW);
        tail.startsMidLine = buffer[SCAN_WINDOW] != '\n';
    }
    return tail;
}

// The last source record of the tail, looked for only when the head gave none and
// a long file, a full head or a head source record without a type says to.
void takeTailSource(const TailRead& tail, bool sourceSearch, CatalogScratch& scratch,
                    SessionFacts& facts) {
    if (facts.sourceType || !sourceSearch) return;
    scratch.tailSource = findTailSessionSource(tail.window, tail.startsMidLine);
    if (!scratch.tailSource) return;
    if (!scratch.tailSource->sourceType.empty()) facts.sourceType = scratch.tailSource->sourceType;
    if (scratch.tailSource->sourceId) facts.sourceId = *scratch.tailSource->sourceId;
}

// The custom title of the tail, else of the title window for a file over
// SCAN_WINDOW. Error when a title string of either cannot be read.
CustomTitleOutcome latestCustomTitle(TailRead& tail, std::uint64_t size,
                                     std::string_view titleWindow) {
    CustomTitleOutcome title = findCustomTitle(tail.window);
    if (title.result != TitleSearch::NotFound || size <= SCAN_WINDOW) return title;
    return size > WHOLE_READ_LIMIT ? std::move(tail.headTitle) : findCustomTitle(titleWindow);
}

// The windows scanSessionView reads, exactly: one read of the whole file up to
// WHOLE_READ_LIMIT, else the head window and the tail read.
void adviseChatWindows(const OpenOutcome& opened) {
    const auto size = static_cast<std::uint64_t>(opened.stamp.size);
    if (size == 0) return;
    if (size <= WHOLE_READ_LIMIT) {
        adviseWillNeed(opened.fd.get(), 0, size);
        return;
    }
    adviseWillNeed(opened.fd.get(), 0, SCAN_WINDOW);
    adviseWillNeed(opened.fd.get(), static_cast<std::int64_t>(size - TAIL_READ_SIZE),
                   TAIL_READ_SIZE);
}

}  // namespace

PreparedFile prepareChatFile(int dirFd, const std::string& name, bool advise) {
    PreparedFile prepared = openAhead(dirFd, name);
    if (advise && prepared.opened.verdict == OpenVerdict::Opened)
        adviseChatWindows(prepared.opened);
    return prepared;
}

CatalogView scanSessionView(int dirFd, const std::string& name, PreparedFile prepared,
                            const SidecarNameSet& sidecarNames, std::vector<char>& buffer,
                            CatalogScratch& scratch) {
    // Room for the head window and the tail read after it from the start: the entry's
    // fields view the head, so the buffer must not move when the tail is read.
    buffer.reserve(CATALOG_WORKER_BUFFER);
    HeadRecords& records = scratch.records;
    records.count = 0;
    scratch.tailSource.reset();
    scratch.sidecar.reset();
    if (!prepared.tried) prepared.opened = openRegularFile(dirFd, name);
    OpenOutcome& opened = prepared.opened;
    if (opened.verdict == OpenVerdict::Skip) return stopped(EntryStatus::Skip);
    if (opened.verdict == OpenVerdict::Fallback) return stopped(EntryStatus::Fallback);
    const auto size = static_cast<std::uint64_t>(opened.stamp.size);
    if (size == 0) return stopped(EntryStatus::Skip);
    const bool large = size > SCAN_WINDOW;

    const std::size_t headSize = size <= WHOLE_READ_LIMIT ? size : SCAN_WINDOW;
    if (!readExactlyAt(opened.fd.get(), 0, buffer, 0, headSize)) {
        return stopped(EntryStatus::Fallback);
    }
    const std::string_view head(buffer.data(), headSize);
    const std::string_view firstWindow = head.substr(0, SCAN_WINDOW);

    const std::string_view recordWindow =
        large ? firstWindow.substr(0, endAfterLastLineEnd(firstWindow)) : firstWindow;
    if (takeHeadRecords(recordWindow, records) != HeadRead::Taken) {
        return stopped(EntryStatus::Fallback);
    }
    if (records.count == 0) return stopped(large ? EntryStatus::Fallback : EntryStatus::Skip);

    const RecordFields& first = records.records[0];
    if (!first.sessionId || !first.cwd || !first.timestamp || first.gitBranchNonString) {
        return stopped(EntryStatus::Fallback);
    }
    CatalogView view;
    view.status = EntryStatus::Ok;
    view.sessionId = viewOf(first.sessionId);
    view.cwd = viewOf(first.cwd);
    view.startTime = viewOf(first.timestamp);
    view.gitBranch = viewOf(first.gitBranch);

    const PromptOutcome prompt = firstPromptText(records.taken());
    if (prompt.result == TitleSearch::Error) return stopped(EntryStatus::Fallback);
    if (prompt.result == TitleSearch::Found) view.promptText = prompt.text;

    SessionFacts facts = headSystemFacts(records.taken());
    if (large && !records.full() && (!view.promptText || !facts.sourceType)) {
        return stopped(EntryStatus::Fallback);
    }

    const std::string_view titleWindow = firstWindow.substr(0, endAfterLastLineFeed(firstWindow));
    TailRead tail = readTail(opened.fd.get(), size, head, titleWindow, buffer);
    if (!tail.ok) return stopped(EntryStatus::Fallback);
#ifdef ORVA_SESSION_SCAN_HOOKS
    if (hooks::beforeChangeCheck != nullptr)
        hooks::beforeChangeCheck(hooks::pathThrough(dirFd, name));
#endif
    if (!unchangedSinceOpen(opened)) return stopped(EntryStatus::Fallback);
    opened.fd.reset();

    takeTailSource(tail, large || records.full() || facts.sourceRecordSeen, scratch, facts);
    scratch.title = latestCustomTitle(tail, size, titleWindow);
    if (scratch.title.result == TitleSearch::Error) return stopped(EntryStatus::Fallback);
    takeCustomTitle(scratch.title, view);

    if (facts.parentSessionId && !facts.parentSessionId->empty()) {
        view.parentSessionId = facts.parentSessionId;
    }
    view.sourceType = facts.sourceType;
    view.sourceId = facts.sourceId;
    readSidecarOf(dirFd, sidecarNames, scratch, view);
    assert(buffer.data() == head.data() && "a read moved the buffer that the entry views");
    return view;
}

std::optional<TailSessionSource> findTailSessionSource(std::string_view window,
                                                       bool startsMidLine) {
    std::optional<TailSessionSource> found;
    answerFromLastMarkedLine(window, startsMidLine, SESSION_SOURCE_PATTERN, SESSION_SOURCE_LINES,
                             [&](std::string_view line) {
                                 found = sessionSourceOf(line);
                                 return found.has_value();
                             });
    return found;
}

CatalogWorker::Thread CatalogWorker::start(std::size_t) const {
    Thread thread;
    thread.buffer.reserve(CATALOG_WORKER_BUFFER);
    thread.scratch = std::make_unique<CatalogScratch>();
    return thread;
}

PreparedFile CatalogWorker::prepare(const ChatFile& file, Thread& thread) const {
    return prepareChatFile(dirFd, file.name, thread.advice.next());
}

void CatalogWorker::finish(const ChatFile& file, PreparedFile prepared, Thread& thread) const {
    const CatalogView view = scanSessionView(dirFd, file.name, std::move(prepared), sidecarNames,
                                             thread.buffer, *thread.scratch);
    appendCatalogEntry(thread.entries, file.name, file.mtimeMs, view);
}

}  // namespace orva
