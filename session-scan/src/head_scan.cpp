#include "head_scan.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "file_access.h"
#include "json_writer.h"
#include "record_fields.h"
#include "text.h"

namespace orva {

namespace {

// The first record of an opened file, read into record (its strings left in the
// buffer), or the status that stands instead of it.
EntryStatus readFirstRecord(const OpenOutcome& file, std::vector<char>& buffer,
                            RecordFields& record) {
    const std::int64_t size = file.stamp.size;
    if (size <= 0) return EntryStatus::Skip;
    const bool wholeFile = size <= static_cast<std::int64_t>(HEAD_WINDOW);
    const ReadOutcome read =
        readFullAt(file.fd.get(), 0,
                   readWindow(buffer, wholeFile ? static_cast<std::size_t>(size) : HEAD_WINDOW));
    if (read.error != 0) return EntryStatus::Fallback;

    // Each thread keeps its index storage from file to file.
    thread_local std::vector<StringBlock> indexStorage;
    const std::string_view head(buffer.data(), read.count);
    const IndexedLine first = nextIndexedLine(head, 0, indexStorage);
    if (first.line.empty()) return wholeFile ? EntryStatus::Skip : EntryStatus::Fallback;
    // A larger file's head may stop inside a line, so only a terminated line counts.
    if (first.end == head.size() && !wholeFile) return EntryStatus::Fallback;
    if (!extractRecordFieldsInto(first, record) || !record.sessionId || !record.cwd)
        return EntryStatus::Fallback;
    return EntryStatus::Ok;
}

EntryStatus statusOfOpened(const OpenOutcome& file, std::vector<char>& buffer,
                           RecordFields& record) {
    switch (file.verdict) {
        case OpenVerdict::Skip:
            return EntryStatus::Skip;
        case OpenVerdict::Fallback:
            return EntryStatus::Fallback;
        case OpenVerdict::Opened:
            break;
    }
    return readFirstRecord(file, buffer, record);
}

}  // namespace

PreparedFile prepareHeadFile(int dirFd, const std::string& name, bool advise) {
    PreparedFile prepared = openAhead(dirFd, name);
    const std::int64_t size = prepared.opened.stamp.size;
    if (advise && prepared.opened.verdict == OpenVerdict::Opened && size > 0) {
        adviseWillNeed(prepared.opened.fd.get(), 0,
                       std::min(static_cast<std::size_t>(size), HEAD_WINDOW));
    }
    return prepared;
}

ProjectIdView scanHeadView(int dirFd, const std::string& name, PreparedFile prepared,
                           std::vector<char>& buffer, RecordFields& record) {
    if (!prepared.tried) prepared.opened = openRegularFile(dirFd, name);
    // Room for the head window from the start, so that reading it never moves views.
    buffer.reserve(HEAD_WORKER_BUFFER);
    [[maybe_unused]] const char* const storage = buffer.data();
    ProjectIdView view;
    view.status = statusOfOpened(prepared.opened, buffer, record);
    if (view.status == EntryStatus::Ok) {
        view.sessionId = viewOf(record.sessionId);
        view.cwd = viewOf(record.cwd);
    }
    assert(buffer.data() == storage && "a read moved the buffer that the entry views");
    return view;
}

HeadWorker::Thread HeadWorker::start(std::size_t) const {
    Thread thread;
    thread.buffer.reserve(HEAD_WORKER_BUFFER);
    return thread;
}

PreparedFile HeadWorker::prepare(const std::string& name, Thread& thread) const {
    return prepareHeadFile(dirFd, name, thread.advice.next());
}

void HeadWorker::finish(const std::string& name, PreparedFile prepared, Thread& thread) const {
    const ProjectIdView view =
        scanHeadView(dirFd, name, std::move(prepared), thread.buffer, thread.record);
    appendProjectIdEntry(thread.entries, name, view);
}

}  // namespace orva
