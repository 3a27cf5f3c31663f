// scanHead over real files: the small- and large-file line rules, the worker's
// buffer, descriptors over thousands of files of every outcome, and scans racing a
// thread that keeps swapping the files.
#include "head_scan.h"
#include "catalog_entries.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "json_reader.h"
#include "worker_pool.h"

namespace orva {
namespace {

using testing::chatFileName;
using testing::makeSocket;
using testing::openDescriptors;
using testing::TempDir;

constexpr std::size_t WINDOW = HEAD_WINDOW;
const std::string RECORD = R"({"sessionId":"s-1","cwd":"/work/app"})";

// A record line of exactly length bytes (length >= 64), padded inside a JSON string.
std::string recordOfLength(std::size_t length) {
    // head is 44 bytes and the closing quote and brace add 2, so the padding is length minus 46
    // bytes of 'p'; for example, recordOfLength(64) gives 44 + 18 + 2 = 64 bytes, and the line
    // still parses as a record with sessionId "s-1" and cwd "/work/app".
    const std::string head = R"({"sessionId":"s-1","cwd":"/work/app","pad":")";
    return head + std::string(length - head.size() - 2, 'p') + "\"}";
}

// resize both pads and truncates: a text longer than size is cut to size. padTo(ok, 200000, 'x')
// keeps the record's line feed, so the first line is still the record and the filler lands on the
// second line.
std::string padTo(std::string text, std::size_t size, char filler = ' ') {
    text.resize(size, filler);
    return text;
}

// The vector is empty but has HEAD_WORKER_BUFFER bytes reserved, as a worker thread would hold it;
// the reuse test checks that scanHead never moves this storage.
std::vector<char> workerBuffer() {
    std::vector<char> buffer;
    buffer.reserve(HEAD_WORKER_BUFFER);
    return buffer;
}

// One file content and the entry it must produce; sessionId and cwd default to absent, which every
// non-Ok case expects.
struct HeadCase {
    const char* what;
    std::string content;
    EntryStatus status;
    std::optional<std::string> sessionId = std::nullopt;
    std::optional<std::string> cwd = std::nullopt;
};

std::vector<HeadCase> headCases() {
    // Space, tab, form feed, CR and LF are the bytes these cases treat as blank; vertical tab is
    // left out and gets its own case, which falls back.
    const std::string blanks = " \t\f\r\n\r\n\n\t \r \f\n";
    const std::string ok = RECORD + "\n";
    // The cases pin the size rule. A file of at most WINDOW bytes is judged whole, so blanks alone
    // give Skip. A larger file is Ok only if its first line ends inside the window:
    // recordOfLength(65535) plus "\n" puts the terminator on byte 65536 and is Ok, while
    // recordOfLength(65536) plus "\n" puts it on byte 65537 and falls back. Only the first
    // non-blank line counts, and it must be an object with string sessionId and cwd; of duplicate
    // members, the last one counts.
    return {
        {"empty file", "", EntryStatus::Skip},
        {"blank lines only, small", blanks, EntryStatus::Skip},
        {"blank lines only, small, no final terminator", blanks + "  \t", EntryStatus::Skip},
        {"the same blanks padded to 70000 bytes", padTo(blanks, 70000), EntryStatus::Fallback},
        {"blanks padded to 70000 bytes ending in a line feed", padTo(blanks, 69999) + "\n",
         EntryStatus::Fallback},
        {"a record after 65536 blank bytes", padTo("\n", WINDOW) + ok, EntryStatus::Fallback},
        {"one record with a line feed", ok, EntryStatus::Ok, "s-1", "/work/app"},
        {"one record without a trailing newline", RECORD, EntryStatus::Ok, "s-1", "/work/app"},
        {"CR LF terminated", RECORD + "\r\n", EntryStatus::Ok, "s-1", "/work/app"},
        {"leading blank lines and whitespace around the record",
         "\r\n\n\r\f\t \n \t\f" + RECORD + " \t\f\r\n{}\n", EntryStatus::Ok, "s-1", "/work/app"},
        {"a carriage return alone ends the line", RECORD + "\rnot json", EntryStatus::Ok, "s-1",
         "/work/app"},
        {"a carriage return inside the record splits it",
         R"({"sessionId":"s-1",)"
         "\r"
         R"("cwd":"/w"})"
         "\n",
         EntryStatus::Fallback},
        {"vertical tab is not whitespace", "\v" + ok, EntryStatus::Fallback},
        {"exactly 65536 bytes, one unterminated record", recordOfLength(WINDOW), EntryStatus::Ok,
         "s-1", "/work/app"},
        {"65537 bytes, one unterminated record", recordOfLength(WINDOW + 1), EntryStatus::Fallback},
        {"65537 bytes, record terminated at the window's last byte",
         recordOfLength(WINDOW - 1) + "\n ", EntryStatus::Ok, "s-1", "/work/app"},
        {"large file, record terminated just past the window", recordOfLength(WINDOW) + "\n" + ok,
         EntryStatus::Fallback},
        {"large file, first line longer than 65536 bytes", recordOfLength(70000) + "\n",
         EntryStatus::Fallback},
        {"large file whose first record fits the window", padTo(ok, 200000, 'x'), EntryStatus::Ok,
         "s-1", "/work/app"},
        {"exactly 65536 bytes of blanks", padTo(blanks, WINDOW), EntryStatus::Skip},
        {"65537 bytes of blanks", padTo(blanks, WINDOW + 1), EntryStatus::Fallback},
        {"first line not JSON, later lines valid", "not json\n" + ok + ok, EntryStatus::Fallback},
        {"first line a JSON array", "[1,2]\n" + ok, EntryStatus::Fallback},
        {"first line an object with trailing bytes", RECORD + " x\n", EntryStatus::Fallback},
        {"cwd null",
         R"({"sessionId":"s-1","cwd":null})"
         "\n",
         EntryStatus::Fallback},
        {"cwd missing",
         R"({"sessionId":"s-1"})"
         "\n",
         EntryStatus::Fallback},
        {"sessionId a number",
         R"({"sessionId":7,"cwd":"/w"})"
         "\n",
         EntryStatus::Fallback},
        {"sessionId and cwd empty",
         R"({"sessionId":"","cwd":""})"
         "\n",
         EntryStatus::Ok, "", ""},
        {"only the first record counts",
         R"({"sessionId":"s-1"})"
         "\n" +
             ok,
         EntryStatus::Fallback},
        {"any record type",
         R"({"type":"custom-title","customTitle":"t","sessionId":"a","cwd":"b"})"
         "\n",
         EntryStatus::Ok, "a", "b"},
        {"escaped key and value",
         R"({"sessionId":"s\u002d1","c\u0077d":"/d\u00e9j\u00e0"})"
         "\n",
         EntryStatus::Ok, "s-1", "/d\xc3\xa9j\xc3\xa0"},
        {"the last of duplicate members",
         R"({"sessionId":"a","cwd":"x","cwd":"y"})"
         "\n",
         EntryStatus::Ok, "a", "y"},
    };
}

// Every case overwrites the same file and reuses one buffer, so the bytes of a long earlier case
// must not leak into a shorter later one. Statuses are compared through statusText so that
// failures print readable names.
TEST(ScanHead, StatusAndFieldsByContent) {
    TempDir dir;
    auto buffer = workerBuffer();
    for (const HeadCase& c : headCases()) {
        const std::string name = "case.jsonl";
        dir.write(name, c.content);
        const ProjectIdEntry entry = scanHead(dir.path(), name, buffer);
        EXPECT_EQ(statusText(entry.status), statusText(c.status)) << c.what;
        EXPECT_EQ(entry.name, name);
        EXPECT_EQ(entry.sessionId, c.sessionId) << c.what;
        EXPECT_EQ(entry.cwd, c.cwd) << c.what;
    }
}

// Files that cannot or must not be opened for reading become statuses: a symbolic link, a
// directory, a FIFO and a missing name are skipped, a chats directory that is really a regular
// file falls back, and a trailing slash on the directory still finds the file.
TEST(ScanHead, OpenVerdictsBecomeStatuses) {
    TempDir dir;
    dir.write("target", RECORD + "\n");
    // The link points at a valid record, so its skip shows that scanHead does not follow the link.
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link.jsonl").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "dir.jsonl").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0644), 0);
    dir.write("plain", "x");
    auto buffer = workerBuffer();
    const std::string dirWithSlash = dir.path() + "/";
    for (const auto& [chatsDir, name, status] :
         {std::tuple{dir.path(), "link.jsonl", "skip"}, std::tuple{dir.path(), "dir.jsonl", "skip"},
          std::tuple{dir.path(), "fifo.jsonl", "skip"},
          std::tuple{dir.path(), "missing.jsonl", "skip"},
          std::tuple{dir / "plain", "x.jsonl", "fallback"},
          std::tuple{dirWithSlash, "target", "ok"}}) {
        const ProjectIdEntry entry = scanHead(chatsDir, name, buffer);
        EXPECT_EQ(statusText(entry.status), status) << name;
        // sessionId is present exactly when the status is Ok, for every outcome in the list.
        EXPECT_EQ(entry.sessionId.has_value(), entry.status == EntryStatus::Ok) << name;
    }
}

// Large, small, exact-window and empty files run through one buffer in mixed order, so each size
// follows another size at least once.
TEST(ScanHead, ReusesTheWorkerBufferWithoutGrowingIt) {
    TempDir dir;
    dir.write("large", padTo(RECORD + "\n", 300000, 'x'));
    dir.write("small", RECORD + "\n");
    dir.write("empty", "");
    dir.write("exact", recordOfLength(WINDOW));
    auto buffer = workerBuffer();
    // The storage address is recorded once, so that any reallocation inside scanHead shows up as a
    // changed data pointer.
    const char* const storage = buffer.data();
    for (const char* name : {"large", "small", "exact", "empty", "small", "large"}) {
        const ProjectIdEntry entry = scanHead(dir.path(), name, buffer);
        EXPECT_NE(entry.status, EntryStatus::Fallback) << name;
        // No scan keeps more than one window of bytes, whatever the file size.
        EXPECT_LE(buffer.size(), WINDOW);
        EXPECT_EQ(buffer.capacity(), HEAD_WORKER_BUFFER) << name;
        EXPECT_EQ(buffer.data(), storage) << name;
    }
    // The buffer only grows, so that it is zeroed once: a smaller read leaves its size.
    scanHead(dir.path(), "small", buffer);
    EXPECT_EQ(buffer.size(), WINDOW);
}

// There is one kind per case of the switch in writeEveryOutcome, and EXPECTED[k] is the status
// that kind k must get.
constexpr std::size_t KINDS = 11;
// For example, kind 1 is a 70000-byte file whose record fits the window (ok), kind 5 is 70000
// blank bytes (fallback), kinds 6 to 9 are a link, a FIFO, a directory and a socket (skip), and
// kind 10 lacks cwd (fallback).
const char* const EXPECTED[KINDS] = {"ok",   "ok",   "skip", "skip", "fallback", "fallback",
                                     "skip", "skip", "skip", "skip", "fallback"};

// files chat files of every outcome, kind i % KINDS of EXPECTED, then one name listed
// but never made: the names in order.
std::vector<std::string> writeEveryOutcome(const TempDir& dir, std::size_t files) {
    // "target" is where the kind 6 links point; it holds a valid record, so a link that was
    // followed would show up as ok instead of skip.
    dir.write("target", RECORD + "\n");
    const std::string large = padTo(RECORD + "\n", 70000, 'x');
    const std::string largeBlank = padTo("\n", 70000);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = chatFileName(i);
        const std::string path = dir / name;
        switch (i % KINDS) {
            case 0:
                dir.write(name, RECORD + "\n");
                break;
            case 1:
                dir.write(name, large);
                break;
            case 2:
                dir.write(name, "");
                break;
            case 3:
                dir.write(name, "\n \r\n");
                break;
            case 4:
                dir.write(name, "no json\n");
                break;
            case 5:
                dir.write(name, largeBlank);
                break;
            case 6:
                // The link target is relative, so it resolves to the "target" file inside the same
                // directory.
                EXPECT_EQ(::symlink("target", path.c_str()), 0);
                break;
            case 7:
                EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
                break;
            case 8:
                EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
                break;
            case 9:
                makeSocket(path);
                break;
            case 10:
                dir.write(name, R"({"sessionId":"x"})"
                                "\n");
                break;
        }
        names.push_back(name);
    }
    names.push_back(chatFileName(files));  // listed, then gone before the open
    return names;
}

// Reverses statusText over the three statuses; unknown text fails the test but returns Skip so
// that reading can go on.
EntryStatus statusNamed(std::string_view text) {
    for (const EntryStatus status : {EntryStatus::Ok, EntryStatus::Skip, EntryStatus::Fallback}) {
        if (statusText(status) == text) return status;
    }
    ADD_FAILURE() << "no status " << text;
    return EntryStatus::Skip;
}

// The entries of a chunk's text, read back with the scanner's own reader: objects
// joined by commas, every value a string or null.
void readEntries(const EntryText& text, std::vector<ProjectIdEntry>& entries) {
    // The pieces are joined first, because one entry's text may be split across pieces.
    std::string all;
    for (const std::string_view piece : text.pieces()) all += piece;
    JsonCursor cursor{all.data(), all.size(), 0};
    std::string keys;
    // n counts the entries read; a comma is required before every entry except the first.
    for (std::size_t n = 0; !atEnd(cursor); ++n) {
        ASSERT_TRUE(n == 0 || consume(cursor, ','));
        ASSERT_TRUE(consume(cursor, '{'));
        ProjectIdEntry& entry = entries.emplace_back();
        // walkObject calls the lambda once per key. A value starting with 'n' is skipped as one
        // value, which leaves that field absent. Any other value must be a string, or the walk
        // fails, and strings under unknown keys are read and dropped.
        ASSERT_TRUE(walkObject(cursor, keys, [&](std::string_view key) {
            if (nextIs(cursor, 'n')) return skipValue(cursor, 1);
            std::optional<std::string> value = readString(cursor);
            if (!value) return false;
            if (key == "name") entry.name = *value;
            if (key == "status") entry.status = statusNamed(*value);
            if (key == "sessionId") entry.sessionId = *value;
            if (key == "cwd") entry.cwd = *value;
            return true;
        }));
    }
}

// The entries of names as the driver gets them, in order.
std::vector<ProjectIdEntry> scanAll(const TempDir& dir, const std::vector<std::string>& names,
                                    unsigned threads, std::size_t readAhead) {
    // The directory is opened once and its descriptor is shared by every HeadWorker. Chunks are
    // read in pool order, so the results follow the order of names.
    const DirectoryOutcome chats = openDirectory(dir.path());
    auto pool = runWorkers(std::span<const std::string>(names), threads, readAhead,
                           HeadWorker{chats.fd.get()});
    // Any fault reported by the pool fails the scan, whatever the entries say.
    EXPECT_TRUE(pool.faults.empty());
    std::vector<ProjectIdEntry> results;
    for (const auto& chunk : pool.chunks) readEntries(chunk.results, results);
    return results;
}

// One line per entry, with "-" for an absent field, so comparing two texts compares names,
// statuses, both fields and their order in one step.
std::string describe(const std::vector<ProjectIdEntry>& entries) {
    std::string text;
    for (const ProjectIdEntry& entry : entries) {
        text += entry.name + " " + std::string(statusText(entry.status)) + " " +
                entry.sessionId.value_or("-") + " " + entry.cwd.value_or("-") + "\n";
    }
    return text;
}

// Thousands of files of every outcome, scanned the way the driver does it.
TEST(ScanHead, ThousandsOfFilesOfEveryOutcomeLeaveNoDescriptorOpen) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // 2200 files are 200 rounds of the 11 kinds, and writeEveryOutcome adds one missing name, so
    // there are 2201 names in all.
    constexpr std::size_t FILES = 2200;
    const std::vector<std::string> names = writeEveryOutcome(dir, FILES);
    // This snapshot is taken after the files are written; getting the same set back after the scan
    // shows that every descriptor the scan opened, including those opened early by read-ahead, was
    // closed.
    const auto before = openDescriptors();
    const std::vector<ProjectIdEntry> results = scanAll(dir, names, 8, DEFAULT_READ_AHEAD);
    EXPECT_EQ(openDescriptors(), before);

    // There is one result per name, including the name that was never created.
    ASSERT_EQ(results.size(), names.size());
    for (std::size_t i = 0; i < FILES; ++i) {
        ASSERT_EQ(results[i].name, names[i]);
        ASSERT_EQ(statusText(results[i].status), EXPECTED[i % KINDS]) << names[i];
    }
    // The last entry is the name that was never created, which must be skipped.
    EXPECT_EQ(results.back().status, EntryStatus::Skip);
}

// Read-ahead changes when files are opened, never what is read from them: the same
// entries at depth 1, the default depth and a depth beyond every chunk, and when
// no descriptor is left for any early open, so that each file is opened again at
// its turn.
TEST(ScanHead, SameEntriesAtEveryReadAheadDepth) {
    TempDir dir;
    const std::vector<std::string> names = writeEveryOutcome(dir, 120);
    // The reference uses one thread and a read-ahead of 1, the most sequential run; every other
    // setting must produce the same text.
    const std::string reference = describe(scanAll(dir, names, 1, 1));
    for (const unsigned threads : {1U, 3U}) {
        for (const std::size_t depth : {std::size_t{1}, DEFAULT_READ_AHEAD, std::size_t{1000}}) {
            EXPECT_EQ(describe(scanAll(dir, names, threads, depth)), reference)
                << threads << " threads, depth " << depth;
        }
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for the directory and the file at its turn only: new descriptors take
    // the lowest free numbers, so the limit sits just above the second free one.
    const std::set<int> open = openDescriptors();
    // Worked example: with descriptors 0 to 3 open, the loop counts 4 and 5 as free and stops with
    // limit 6, so only numbers 4 and 5 can be handed out.
    int free = 0;
    int limit = 0;
    while (free < 2) free += open.count(limit++) == 0 ? 1 : 0;
    // Only the soft limit is lowered and the hard limit is kept, so the saved limit can be
    // restored afterwards.
    const rlimit tight = {static_cast<rlim_t>(limit), saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // With a read-ahead of 16 but room for only the directory and one file, the early opens fail,
    // and each file must still be read when its turn comes.
    const std::vector<ProjectIdEntry> limited = scanAll(dir, names, 1, 16);
    // The limit is restored before the comparison, so a mismatch does not leave the process short
    // of descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(describe(limited), reference);
}

// A thread of a balanced pool ends a piece and goes on with other files: each piece's
// text holds its own entries only.
TEST(ScanHead, EachPieceHoldsItsOwnEntries) {
    TempDir dir;
    const std::vector<std::string> names = writeEveryOutcome(dir, 40);
    const std::string reference = describe(scanAll(dir, names, 1, 1));
    const DirectoryOutcome chats = openDirectory(dir.path());
    const HeadWorker worker{chats.fd.get()};
    // start gives the per-thread state that prepare, finish and end use, sized for all names.
    auto thread = worker.start(names.size());
    std::vector<ProjectIdEntry> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // prepare is called before finish for each name, in name order, as a pool thread would do.
        worker.finish(names[i], worker.prepare(names[i], thread), thread);
        // end is called after names 0, 3, 6, ... and after the last one, so the pieces hold 1
        // name, then 3 names each; the joined entries can only match the reference if end leaves
        // no earlier entry behind.
        if (i % 3 == 0 || i + 1 == names.size()) readEntries(worker.end(thread), entries);
    }
    EXPECT_EQ(describe(entries), reference);
}

// A thread keeps replacing every chat file with a symbolic link to a foreign file, a
// FIFO, or a fresh copy of its own content, while scans run. Each scan must see the
// file's own record or skip: never the foreign record, never a stall on the FIFO.
TEST(ScanHead, ScansRacingRenamesOnlySeeTheirOwnFileOrSkip) {
    TempDir dir;
    constexpr std::size_t FILES = 8;
    dir.write("foreign", R"({"sessionId":"foreign","cwd":"/foreign"})"
                         "\n");
    // Each file i gets its own sessionId "own-i", so a scan that reads any other file's record is
    // caught.
    auto ownRecord = [](std::size_t i) {
        return R"({"sessionId":"own-)" + std::to_string(i) +
               R"(","cwd":"/own"})"
               "\n";
    };
    std::vector<std::string> names;
    for (std::size_t i = 0; i < FILES; ++i) {
        names.push_back(chatFileName(i));
        dir.write(names[i], ownRecord(i));
    }

    std::atomic<bool> done{false};
    // Each round first renames a substitute over the chat file, then writes a fresh copy of its
    // own record and renames that over it, so scans can catch the file while the substitute is in
    // place.
    std::thread mutator([&] {
        for (int round = 0; round < 600; ++round) {
            const std::size_t i = static_cast<std::size_t>(round) % FILES;
            const std::string target = dir / names[i];
            const std::string spare = dir / ("spare-" + std::to_string(i));
            // round / 8 % 3 picks the substitute: rounds 0 to 7 make a link to "foreign", rounds 8
            // to 15 make a FIFO, rounds 16 to 23 make nothing, and then the cycle repeats across
            // all 600 rounds.
            switch (round / static_cast<int>(FILES) % 3) {
                case 0:
                    ::symlink((dir / "foreign").c_str(), spare.c_str());
                    break;
                case 1:
                    ::mkfifo(spare.c_str(), 0644);
                    break;
                case 2:
                    break;
            }
            ::rename(spare.c_str(), target.c_str());
            dir.write("spare-" + std::to_string(i), ownRecord(i));
            ::rename(spare.c_str(), target.c_str());
        }
        // done is set only after the last round; each scanner runs at least one full pass and
        // stops at the first check after this store.
        done = true;
    });

    // This lambda shadows the file-level scanAll. Each scanner has its own buffer, as each worker
    // thread would.
    auto scanAll = [&](std::map<std::string, int>& seen) {
        auto buffer = workerBuffer();
        do {
            for (std::size_t i = 0; i < FILES; ++i) {
                const ProjectIdEntry entry = scanHead(dir.path(), names[i], buffer);
                // A legal outcome is either Skip with no fields, or Ok with this file's own id and
                // "/own"; Fallback is never legal here.
                const bool legal = entry.status == EntryStatus::Skip
                                       ? !entry.sessionId && !entry.cwd
                                       : entry.status == EntryStatus::Ok &&
                                             entry.sessionId == "own-" + std::to_string(i) &&
                                             entry.cwd == "/own";
                if (!legal)
                    ++seen["illegal " + std::string(statusText(entry.status)) + " " +
                           entry.sessionId.value_or("-")];
                ++seen[std::string(statusText(entry.status))];
            }
        } while (!done);
    };
    // There is one map per scanner, so the threads never write to a shared container.
    std::map<std::string, int> seen[3];
    std::thread scanners[3] = {std::thread(scanAll, std::ref(seen[0])),
                               std::thread(scanAll, std::ref(seen[1])),
                               std::thread(scanAll, std::ref(seen[2]))};
    // The mutator is joined first; after it sets done, each scanner finishes its current pass and
    // returns.
    mutator.join();
    for (auto& scanner : scanners) scanner.join();

    // Every "illegal" key fails the test and reports how many times it was seen.
    for (const auto& counts : seen) {
        for (const auto& [outcome, count] : counts) {
            EXPECT_FALSE(outcome.starts_with("illegal")) << outcome << " x" << count;
        }
    }
}

}  // namespace
}  // namespace orva
