// The catalog listing's status calls spread over threads: the same selection on one
// thread and on many, for every cap and cursor, with names removed, replaced and
// added between the read of the directory and the status calls (through the
// test-only hook of the orva_chat_listing_hooked build).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat_listing.h"
#include "chat_listing_hooks.h"
#include "file_test_support.h"

namespace orva {
namespace {

using testing::chatFileName;
using testing::TempDir;

constexpr std::uint64_t ALL = std::numeric_limits<std::uint64_t>::max();
// Enough names for four threads of the listing.
constexpr std::size_t FILES = 4 * MIN_NAMES_PER_LISTING_THREAD + 17;
constexpr std::int64_t BASE_SECONDS = 1700000000;

// Few distinct times, so that names break most ties.
timespec timeOf(std::size_t n) {
    return {static_cast<time_t>(BASE_SECONDS + static_cast<std::int64_t>(n * 7919 % 23)),
            n % 3 == 0 ? 500000000L : 0L};
}

void setTime(const std::string& path, timespec time) {
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path << ": " << std::strerror(errno);
}

void makeFile(const TempDir& dir, std::size_t n) {
    setTime(dir.write(chatFileName(n), ""), timeOf(n));
}

// What happens to the names in the window between the read of the directory and the
// status calls, and how the directory is put back afterwards.
struct Disturbance {
    const char* what;
    std::function<void(const TempDir&)> apply;
    std::function<void(const TempDir&)> undo;
};

bool disturbed(std::size_t n) {
    return n % 5 == 0 || n % 7 == 0 || n % 11 == 0 || n % 13 == 0;
}

void disturb(const TempDir& dir) {
    for (std::size_t n = 0; n < FILES; ++n) {
        const std::string path = dir / chatFileName(n);
        if (n % 5 == 0) {
            ASSERT_EQ(::unlink(path.c_str()), 0);  // gone before its status call
        } else if (n % 7 == 0) {
            ASSERT_EQ(::symlink(chatFileName(1).c_str(), (dir / "link").c_str()), 0);
            ASSERT_EQ(::rename((dir / "link").c_str(), path.c_str()), 0);
        } else if (n % 11 == 0) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            setTime(path, {BASE_SECONDS + 11, 0});
        } else if (n % 13 == 0) {
            setTime(path, {BASE_SECONDS + 30, static_cast<long>(n)});
        }
    }
    // Names that appear after the read are not part of this listing.
    for (std::size_t n = FILES; n < FILES + 40; ++n) makeFile(dir, n);
}

void undisturb(const TempDir& dir) {
    for (std::size_t n = 0; n < FILES + 40; ++n) {
        if (n < FILES && !disturbed(n)) continue;
        const std::string path = dir / chatFileName(n);
        if (::rmdir(path.c_str()) != 0) ::unlink(path.c_str());
        if (n < FILES) makeFile(dir, n);
    }
}

std::function<void(int)> inWindow;
void runInWindow(int) {
    if (inWindow) inWindow(0);
}

// The selection worked out here from the names read (0 to FILES - 1) and what lstat
// says of them after the listing.
struct Expected {
    std::vector<std::string> names;
    bool truncated = false;
};

Expected expectedListing(const TempDir& dir, std::optional<double> cursor, bool inclusive,
                         std::uint64_t maxFiles) {
    std::vector<ChatFile> files;
    for (std::size_t n = 0; n < FILES; ++n) {
        struct stat status;
        if (::lstat((dir / chatFileName(n)).c_str(), &status) != 0 || S_ISLNK(status.st_mode))
            continue;
        const double ms = mtimeMsOf(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
        if (cursor && !(inclusive ? ms <= *cursor : ms < *cursor)) continue;
        files.push_back({chatFileName(n), ms});
    }
    std::sort(files.begin(), files.end(), [](const ChatFile& a, const ChatFile& b) {
        return a.mtimeMs != b.mtimeMs ? a.mtimeMs > b.mtimeMs : a.name < b.name;
    });
    Expected expected;
    expected.truncated = files.size() > maxFiles;
    for (std::size_t i = 0; i < files.size() && i < maxFiles; ++i)
        expected.names.push_back(files[i].name);
    return expected;
}

std::vector<std::string> namesOf(const CatalogListing& listing) {
    std::vector<std::string> names;
    for (const ChatFile& file : listing.files) names.push_back(file.name);
    return names;
}

class ListingOnThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::size_t n = 0; n < FILES; ++n) makeFile(dir, n);
        hooks::afterDirectoryRead = runInWindow;
    }
    void TearDown() override {
        hooks::afterDirectoryRead = nullptr;
        inWindow = nullptr;
    }

    TempDir dir;
};

TEST_F(ListingOnThreads, SameSelectionOnOneThreadAndOnMany) {
    const double middle = (static_cast<double>(BASE_SECONDS) + 11.5) * 1000.0;
    struct CursorCase {
        std::optional<double> cursor;
        bool inclusive;
    };
    const CursorCase cursors[] = {{std::nullopt, false}, {middle, false}, {middle, true}};
    const Disturbance disturbances[] = {
        {"nothing changes", nullptr, nullptr},
        {"names removed, replaced by links and directories, touched and added", disturb, undisturb},
    };
    for (const Disturbance& d : disturbances) {
        for (const CursorCase& c : cursors) {
            // The count of files that pass the cursor, once disturbed.
            if (d.apply) d.apply(dir);
            const std::size_t count = expectedListing(dir, c.cursor, c.inclusive, ALL).names.size();
            if (d.undo) d.undo(dir);
            for (const std::uint64_t cap : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{37},
                                            std::uint64_t{count}, std::uint64_t{count + 1}, ALL}) {
                for (const unsigned threads : {1U, 2U, 3U, 8U}) {
                    SCOPED_TRACE(std::string(d.what) + ", cursor " +
                                 std::to_string(c.cursor.value_or(-1)) +
                                 (c.inclusive ? " inclusive" : "") + ", cap " +
                                 std::to_string(cap) + ", " + std::to_string(threads) + " threads");
                    inWindow = [&](int) {
                        if (d.apply) d.apply(dir);
                    };
                    const CatalogListing listing =
                        listCatalogFiles(dir.path(), c.cursor, c.inclusive, cap, threads);
                    inWindow = nullptr;
                    const Expected expected = expectedListing(dir, c.cursor, c.inclusive, cap);
                    if (d.undo) d.undo(dir);
                    ASSERT_EQ(listing.result, ListingResult::Listed);
                    EXPECT_EQ(namesOf(listing), expected.names);
                    EXPECT_EQ(listing.truncated, expected.truncated);
                    EXPECT_TRUE(listing.dir);
                }
            }
        }
    }
}

}  // namespace
}  // namespace orva
