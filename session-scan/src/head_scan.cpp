#include "head_scan.h"

#include <algorithm>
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

PreparedFile prepareHeadFile(const std::string& path, bool advise) {
    PreparedFile prepared = openAhead(path);
    const std::int64_t size = prepared.opened.stamp.size;
    if (advise && prepared.opened.verdict == OpenVerdict::Opened && size > 0) {
        adviseWillNeed(prepared.opened.fd.get(), 0,
                       std::min(static_cast<std::size_t>(size), HEAD_WINDOW));
    }
    return prepared;
}

ProjectIdEntry scanHead(const std::string& chatsDir, std::string name, std::vector<char>& buffer) {
    const std::string path = joinPath(chatsDir, name);
    return scanPreparedHead(path, std::move(name), prepareHeadFile(path), buffer);
}

ProjectIdEntry scanPreparedHead(const std::string& path, std::string name, PreparedFile prepared,
                                std::vector<char>& buffer) {
    ProjectIdEntry entry;
    if (!prepared.tried) prepared.opened = openRegularFile(path);
    RecordFields record;
    entry.status = statusOfOpened(prepared.opened, buffer, record);
    if (entry.status == EntryStatus::Ok) {
        entry.sessionId = copyOf(record.sessionId);
        entry.cwd = copyOf(record.cwd);
    }
    entry.name = std::move(name);
    return entry;
}

HeadWorker::Thread HeadWorker::start(std::size_t) const {
    Thread thread;
    thread.buffer.reserve(HEAD_WORKER_BUFFER);
    return thread;
}

PreparedFile HeadWorker::prepare(const std::string& name, Thread& thread) const {
    joinPathInto(thread.path, chatsDir, name);
    return prepareHeadFile(thread.path, thread.advice.next());
}

void HeadWorker::finish(const std::string& name, PreparedFile prepared, Thread& thread) const {
    joinPathInto(thread.path, chatsDir, name);
    if (!prepared.tried) prepared.opened = openRegularFile(thread.path);
    const EntryStatus status = statusOfOpened(prepared.opened, thread.buffer, thread.record);
    ProjectIdFields fields{};
    if (status == EntryStatus::Ok) fields = {*thread.record.sessionId, *thread.record.cwd};
    appendProjectIdEntry(thread.entries, name, status, fields);
}

}  // namespace orva
