// Listing and selection over real temporary directories.
#include "chat_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "file_test_support.h"

namespace orva {
namespace {

using testing::chatFileName;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr std::uint64_t ALL = std::numeric_limits<std::uint64_t>::max();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Each test gets its own fresh temporary directory, and the helpers below create entries in it by
// bare name.
class ChatDir : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void file(const std::string& name) {
        // O_TRUNC leaves every file created here empty, so the listings can only be judged on
        // names, kinds and times, never on contents.
        const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
        ::close(fd);
    }
    // A file whose modification time is seconds + nanoseconds since the epoch.
    void fileAt(const std::string& name, std::int64_t seconds, long nanoseconds = 0) {
        file(name);
        // The time is set after the file is created, because creating or truncating the file would
        // itself move its modification time.
        setTime(name, seconds, nanoseconds);
    }
    void fileAtMs(const std::string& name, std::int64_t ms) {
        // The milliseconds are split into seconds and nanoseconds: 2500 ms gives 2 s and 500000000
        // ns.
        fileAt(name, ms / 1000, (ms % 1000) * 1000000);
    }
    void setTime(const std::string& name, std::int64_t seconds, long nanoseconds) {
        // Access and modification times get the same value; AT_SYMLINK_NOFOLLOW would set a link's
        // own time rather than its target's.
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
            << std::strerror(errno);
    }
    void symlink(const std::string& target, const std::string& name) {
        ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << std::strerror(errno);
    }
    void subdir(const std::string& name) {
        ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0) << std::strerror(errno);
    }
    void fifo(const std::string& name) {
        ASSERT_EQ(::mkfifo(path(name).c_str(), 0644), 0) << std::strerror(errno);
    }

    CatalogListing catalog(std::optional<double> cursor = std::nullopt, bool inclusive = false,
                           std::uint64_t maxFiles = ALL) const {
        // The three-argument call leaves the thread count to the listing's own default.
        return listCatalogFiles(dir_, cursor, inclusive, maxFiles);
    }

    testing::TempDir tmp_;
    // This member must stay declared after tmp_, because members are initialised in declaration
    // order and the reference is taken from tmp_'s path.
    const std::string& dir_ = tmp_.path();
};

// Only the names are kept, so the expectations can compare order without repeating times.
std::vector<std::string> namesOf(const CatalogListing& listing) {
    std::vector<std::string> names;
    for (const ChatFile& file : listing.files) names.push_back(file.name);
    return names;
}

// A 32-digit stem and a 36-byte stem grouped 8-4-4-4-12 by hyphens, the two lengths the name check
// accepts.
const std::string STEM32 = "0123456789abcdef0123456789abcdef";
const std::string STEM36 = "01234567-89ab-cdef-0123-456789abcdef";

// Exact answers at every size the set grows through: each name held is found, and
// no name that differs from one by a byte, a prefix or a suffix is.
TEST(SidecarNameSet, HoldsExactlyTheNamesInserted) {
    // The sizes run on both sides of 256, and one size lies far beyond it, so every size the set
    // grows through answers lookups.
    const std::size_t counts[] = {0, 1, 255, 256, 257, 5000};
    for (const std::size_t count : counts) {
        SCOPED_TRACE(std::to_string(count) + " names");
        SidecarNameSet set;
        std::vector<std::string> held;
        for (std::size_t i = 0; i < count; ++i) {
            // Each i gives a different sidecar name, since the size check below expects count
            // distinct entries.
            held.push_back(chatFileName(i).substr(0, 36) + ".title.json");
            set.insert(held.back());
            set.insert(held.back());  // a second insert changes nothing
        }
        EXPECT_EQ(set.size(), count);
        // Iteration must visit as many names as size() reports, so no name is skipped or repeated.
        EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()).size(), count);
        for (const std::string& name : held) {
            ASSERT_TRUE(set.contains(name)) << name;
            std::string changed = name;
            // Flipping the low bit of byte 7 gives a name of the same length that differs in one
            // byte only.
            changed[7] ^= 1;
            EXPECT_FALSE(set.contains(changed)) << changed;
            EXPECT_FALSE(set.contains(name.substr(0, name.size() - 1))) << name;
            EXPECT_FALSE(set.contains(name + "x")) << name;
        }
        // Neither the empty name nor the bare suffix was ever inserted.
        EXPECT_FALSE(set.contains(""));
        EXPECT_FALSE(set.contains(".title.json"));
    }
}

TEST(SessionFileName, Boundaries) {
    struct Case {
        std::string name;
        bool passes;
    };
    const Case cases[] = {
        {STEM32 + ".jsonl", true},             // 38 bytes, the shortest
        {STEM36 + ".jsonl", true},             // 42 bytes, the longest
        {STEM32.substr(1) + ".jsonl", false},  // 31-byte stem
        {STEM36 + "0.jsonl", false},           // 37-byte stem
        {"0123456789ABCDEF0123456789ABCDEF.jsonl", true},
        {"01234567-89AB-cdef-0123-456789ABCDEF.jsonl", true},
        {std::string(32, '-') + ".jsonl", true},  // hyphens anywhere, any number
        {std::string(36, '-') + ".jsonl", true},
        {STEM32 + ".JSONL", false},
        {STEM32 + ".json", false},
        {STEM32 + ".jsonl.tmp", false},
        {"g" + STEM32.substr(1) + ".jsonl", false},
        {"_" + STEM32.substr(1) + ".jsonl", false},
        {"." + STEM32.substr(1) + ".jsonl", false},
        {STEM32.substr(1) + "\xc3\xa9.jsonl", false},  // 32 bytes of stem, one of them non-ASCII
        {STEM32 + ".title.json", false},
        {"", false},
        {".jsonl", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSessionFileName(c.name), c.passes) << '"' << c.name << '"';
}

TEST(MtimeMs, EitherSideOfTheEpoch) {
    struct Case {
        std::int64_t seconds;
        std::int64_t nanoseconds;
        double ms;
    };
    const Case cases[] = {
        {0, 0, 0.0},
        {1, 0, 1000.0},
        {1700000000, 250000000, 1700000000250.0},
        {-1, 0, -1000.0},
        {-1, 500000000, -500.0},  // half a second before the epoch
        {-2, 500000000, -1500.0},
        // One nanosecond before the epoch: the distance formula gives exactly
        // -0.000001, where -1000 + 999.999999 would carry a rounding error.
        {-1, 999999999, -0.000001},
        {-86400, 0, -86400000.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mtimeMsOf(c.seconds, c.nanoseconds), c.ms)
            << c.seconds << "s " << c.nanoseconds << "ns";
    // A fraction of a millisecond: the nearest double to the exact time.
    EXPECT_EQ(mtimeMsOf(1700000000, 123456789), 1700000000123.456789);
}

TEST_F(ChatDir, EntryKindsAndNames) {
    const std::string name32 = STEM32 + ".jsonl";
    const std::string name36 = STEM36 + ".jsonl";
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF.jsonl";
    const std::string link = chatFileName(1);
    const std::string dangling = chatFileName(2);
    const std::string directory = chatFileName(3);
    const std::string pipe = chatFileName(4);
    // Session-like names are mixed with near misses, links, a directory, a fifo and sidecars of
    // every kind in one directory.
    file(name32);
    file(name36);
    file(upper);
    file(STEM32.substr(1) + ".jsonl");
    file(STEM36 + "0.jsonl");
    file(STEM32 + ".JSONL");
    file("g" + STEM32.substr(1) + ".jsonl");
    // Both links have session names, but the catalog leaves them out, while the directory and the
    // fifo stay in.
    symlink(name36, link);
    symlink("nowhere", dangling);
    subdir(directory);
    fifo(pipe);
    file(STEM36 + ".title.json");
    file(".title.json");
    subdir("orphan.title.json");
    symlink("nowhere", "dangling.title.json");
    // A sidecar name that is not UTF-8 is expected to be left out of sidecarNames, whereas the
    // directory and the dangling link ending in .title.json are kept.
    file("\xff\xfe.title.json");  // not UTF-8
    file("notes.txt");

    const CatalogListing listing = catalog();
    EXPECT_EQ(listing.result, ListingResult::Listed);
    EXPECT_THAT(namesOf(listing), UnorderedElementsAre(name32, name36, upper, directory, pipe));
    EXPECT_THAT(listing.sidecarNames,
                UnorderedElementsAre(STEM36 + ".title.json", ".title.json", "orphan.title.json",
                                     "dangling.title.json"));
    EXPECT_FALSE(listing.truncated);

    // The project-id listing makes no status call: links of every kind stay.
    const ProjectListing projects = listProjectFiles(dir_, ALL);
    EXPECT_EQ(projects.result, ListingResult::Listed);
    std::vector<std::string> expected = {name32, name36, upper, link, dangling, directory, pipe};
    std::sort(expected.begin(), expected.end());
    EXPECT_THAT(projects.names, ElementsAreArray(expected));
}

TEST_F(ChatDir, EmptyOrNoMatch) {
    EXPECT_THAT(namesOf(catalog()), IsEmpty());
    file("notes.txt");
    file(STEM32 + ".title.json");
    // With a cap of 0 and no session file present, nothing passed that could be cut, so truncated
    // stays false.
    const CatalogListing listing = catalog(std::nullopt, false, 0);
    EXPECT_EQ(listing.result, ListingResult::Listed);
    EXPECT_THAT(listing.files, IsEmpty());
    EXPECT_FALSE(listing.truncated);
    EXPECT_THAT(listProjectFiles(dir_, ALL).names, IsEmpty());
}

TEST_F(ChatDir, NewestFirstNamesBreakTies) {
    const std::int64_t t = 1700000000;
    fileAt(chatFileName(5), t, 123456789);
    fileAt(chatFileName(4), t, 123456789);
    // One nanosecond later, but the same double of milliseconds: a tie.
    fileAt(chatFileName(3), t, 123456790);
    fileAt(chatFileName(6), t + 1, 0);
    // This file lies half a second before the epoch, at -500 ms, so it sorts last, after session 1
    // at 0 ms.
    fileAt(chatFileName(2), -1, 500000000);
    fileAt(chatFileName(1), 0, 0);

    // This checks the premise of the tie, so a change in mtimeMsOf shows up here rather than as a
    // puzzling order below.
    ASSERT_EQ(mtimeMsOf(t, 123456789), mtimeMsOf(t, 123456790));

    const CatalogListing listing = catalog();
    EXPECT_THAT(namesOf(listing), ElementsAre(chatFileName(6), chatFileName(3), chatFileName(4),
                                              chatFileName(5), chatFileName(1), chatFileName(2)));
    EXPECT_EQ(listing.files[0].mtimeMs, 1700000001000.0);
    EXPECT_EQ(listing.files[1].mtimeMs, mtimeMsOf(t, 123456789));
    EXPECT_EQ(listing.files[4].mtimeMs, 0.0);
    EXPECT_EQ(listing.files[5].mtimeMs, -500.0);

    // Name order, whatever the times.
    EXPECT_THAT(listProjectFiles(dir_, ALL).names,
                ElementsAre(chatFileName(1), chatFileName(2), chatFileName(3), chatFileName(4),
                            chatFileName(5), chatFileName(6)));
    // The project cap keeps the first names in name order, and a cap of 0 keeps none.
    EXPECT_THAT(listProjectFiles(dir_, 2).names, ElementsAre(chatFileName(1), chatFileName(2)));
    EXPECT_THAT(listProjectFiles(dir_, 0).names, IsEmpty());
}

TEST_F(ChatDir, NanosecondsBeforeTheEpochAsStored) {
    fileAt(chatFileName(1), -1, 999999999);
    struct stat status;
    ASSERT_EQ(::lstat(path(chatFileName(1)).c_str(), &status), 0);
    // Some file systems clamp or round times before 1970, and the expectation below needs the
    // exact stored value.
    if (status.st_mtim.tv_sec != -1 || status.st_mtim.tv_nsec != 999999999) {
        GTEST_SKIP() << "this file system does not keep nanosecond times before 1970";
    }
    const CatalogListing listing = catalog();
    ASSERT_EQ(listing.files.size(), 1U);
    // One nanosecond before the epoch comes out as -0.000001 ms, as the MtimeMs cases require.
    EXPECT_EQ(listing.files[0].mtimeMs, -0.000001);
}

// Five files at 1000 to 5000 ms (sessions 1 to 5), through the cursor and the cap.
TEST_F(ChatDir, CursorAndCap) {
    // Session n gets n * 1000 ms, for example session 3 at 3000 ms.
    for (unsigned n = 1; n <= 5; ++n) fileAtMs(chatFileName(n), n * 1000);
    struct Case {
        std::optional<double> cursor;
        bool inclusive;
        std::uint64_t maxFiles;
        std::vector<unsigned> sessions;
        bool truncated;
    };
    const Case cases[] = {
        {std::nullopt, false, ALL, {5, 4, 3, 2, 1}, false},
        {std::nullopt, false, 5, {5, 4, 3, 2, 1}, false},
        {std::nullopt, false, 4, {5, 4, 3, 2}, true},
        {4000.0, false, ALL, {3, 2, 1}, false},  // a cursor equal to a file's time leaves it out
        {4000.0, true, ALL, {4, 3, 2, 1}, false},
        {3500.0, false, 3, {3, 2, 1}, false},
        {3500.0, false, 2, {3, 2}, true},
        {3500.0, true, 2, {3, 2}, true},
        {std::nullopt, false, 0, {}, true},
        {1000.0, false, 0, {}, false},  // nothing passed the cursor, so nothing was cut
        {1000.0, true, 0, {}, true},
        {NaN, false, ALL, {}, false},
        {NaN, true, ALL, {}, false},
        {INF, false, ALL, {5, 4, 3, 2, 1}, false},
        {-INF, true, ALL, {}, false},
        {0.0, false, ALL, {}, false},
    };
    for (const Case& c : cases) {
        const CatalogListing listing = catalog(c.cursor, c.inclusive, c.maxFiles);
        std::vector<std::string> expected;
        for (unsigned n : c.sessions) expected.push_back(chatFileName(n));
        EXPECT_THAT(namesOf(listing), ElementsAreArray(expected))
            << "cursor " << c.cursor.value_or(-1) << (c.inclusive ? " inclusive" : "") << " max "
            << c.maxFiles;
        EXPECT_EQ(listing.truncated, c.truncated)
            << "cursor " << c.cursor.value_or(-1) << " max " << c.maxFiles;
    }
}

// The cap selects before it sorts; what it keeps must be the head of the full order.
TEST_F(ChatDir, CapKeepsTheHeadOfTheFullOrder) {
    // The fixed seed makes the run repeatable, and 20 distinct seconds over 400 files force many
    // ties that only names can order.
    std::mt19937 random(7);
    for (unsigned n = 0; n < 400; ++n)
        fileAtMs(chatFileName(n), 1000 * static_cast<std::int64_t>(random() % 20));
    const std::vector<std::string> full = namesOf(catalog());
    ASSERT_EQ(full.size(), 400U);
    // Each cap is below 400, so every one of these listings must report truncated.
    for (std::uint64_t cap : {0U, 1U, 37U, 399U}) {
        const CatalogListing listing = catalog(std::nullopt, false, cap);
        EXPECT_THAT(namesOf(listing),
                    ElementsAreArray(full.begin(), full.begin() + static_cast<long>(cap)));
        EXPECT_TRUE(listing.truncated);
    }
    const std::vector<std::string> byName = listProjectFiles(dir_, ALL).names;
    EXPECT_TRUE(std::is_sorted(byName.begin(), byName.end()));
    EXPECT_THAT(listProjectFiles(dir_, 37).names,
                ElementsAreArray(byName.begin(), byName.begin() + 37));
}

// Project names in byte order where their first bytes agree, in either case and
// with dashes, and the cap keeps the head of that order.
TEST_F(ChatDir, ProjectNamesInByteOrderWhereTheirStartsAgree) {
    std::mt19937 random(11);
    // Upper and lower case hex digits and hyphens, so byte order differs from any case-folding
    // order.
    const std::string digits = "0123456789abcdefABCDEF-";
    // Starts that agree on their first bytes: in byte order "ABCDEF01" precedes "abcdef0-", which
    // precedes "abcdef01", since 'A' < 'a' and '-' < '1'.
    const std::string starts[] = {"abcdef01", "ABCDEF01", "abcdef0-", "abcdef01-0", "abcdef01-"};
    std::vector<std::string> names;
    for (int n = 0; n < 200; ++n) {
        std::string stem = starts[static_cast<std::size_t>(n) % std::size(starts)];
        const std::size_t length = 32 + static_cast<std::size_t>(random() % 5);
        while (stem.size() < length) stem += digits[random() % digits.size()];
        // A repeated name would create no new file, so it is skipped to keep the expected list
        // equal to the directory.
        if (std::find(names.begin(), names.end(), stem + ".jsonl") != names.end()) continue;
        names.push_back(stem + ".jsonl");
        file(names.back());
    }
    std::sort(names.begin(), names.end());
    EXPECT_THAT(listProjectFiles(dir_, ALL).names, ElementsAreArray(names));
    // Skipped duplicates can leave fewer than 200 names, hence the min with names.size() below.
    for (const std::uint64_t cap : {0U, 1U, 50U, 199U}) {
        EXPECT_THAT(
            listProjectFiles(dir_, cap).names,
            ElementsAreArray(names.begin(), names.begin() + static_cast<long>(std::min<std::size_t>(
                                                                cap, names.size()))))
            << cap;
    }
}

TEST_F(ChatDir, TrailingSlashListsTheSame) {
    fileAtMs(chatFileName(1), 2000);
    fileAtMs(chatFileName(2), 1000);
    // A trailing slash on the directory path must not change what is listed or its order.
    EXPECT_EQ(namesOf(listCatalogFiles(dir_ + "/", std::nullopt, false, ALL)), namesOf(catalog()));
}

// An entry is stated relative to the listed directory's descriptor, as the workers
// open it: a directory that can be opened gives its entries even where the
// directory joined with a name is too long a path for the kernel.
TEST_F(ChatDir, EntryBeyondThePathLimitIsListedThroughTheDirectory) {
    // Directories of up to 200 'd's are nested until joining one more session name would reach
    // PATH_MAX.
    std::string deep = dir_;
    while (deep.size() + 1 + chatFileName(1).size() < PATH_MAX) {
        // The min caps each step so the directory path itself ends at most PATH_MAX - 1 bytes
        // long, which can still be opened.
        deep += "/" + std::string(std::min<std::size_t>(200, PATH_MAX - 1 - deep.size() - 1), 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << std::strerror(errno);
    }
    ASSERT_LT(deep.size(), static_cast<std::size_t>(PATH_MAX));
    // The file is created relative to the directory's descriptor, because the full path to it
    // would be too long for the kernel.
    const int dirFd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0) << std::strerror(errno);
    const int fd = ::openat(dirFd, chatFileName(1).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(dirFd);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);

    // Both listings must still find the file and report Listed.
    const CatalogListing listing = listCatalogFiles(deep, std::nullopt, false, ALL);
    EXPECT_EQ(listing.result, ListingResult::Listed);
    EXPECT_THAT(namesOf(listing), ElementsAre(chatFileName(1)));
    EXPECT_FALSE(listing.truncated);
    EXPECT_THAT(listProjectFiles(deep, ALL).names, ElementsAre(chatFileName(1)));
}

TEST_F(ChatDir, OpenVerdicts) {
    file("plain");
    struct Case {
        std::string dir;
        ListingResult result;
        int error;
    };
    // A missing component, even a missing parent or an empty path, gives DirectoryMissing with
    // ENOENT. A regular file used as the directory, or as a component of it, gives OpenFailed with
    // ENOTDIR.
    const Case cases[] = {
        {path("missing"), ListingResult::DirectoryMissing, ENOENT},
        {path("missing/deeper"), ListingResult::DirectoryMissing, ENOENT},
        {"", ListingResult::DirectoryMissing, ENOENT},
        {path("plain"), ListingResult::OpenFailed, ENOTDIR},
        {path("plain/deeper"), ListingResult::OpenFailed, ENOTDIR},
    };
    for (const Case& c : cases) {
        const CatalogListing listing = listCatalogFiles(c.dir, std::nullopt, false, ALL);
        EXPECT_EQ(listing.result, c.result) << c.dir;
        EXPECT_EQ(listing.error, c.error) << c.dir;
        // The project listing is expected to give the same verdict and errno as the catalog for
        // each path.
        const ProjectListing projects = listProjectFiles(c.dir, ALL);
        EXPECT_EQ(projects.result, c.result) << c.dir;
        EXPECT_EQ(projects.error, c.error) << c.dir;
    }
}

}  // namespace
}  // namespace orva
