// Swaps the file between openRegularFile's status query and its open, through the
// test-only hook of the orva_file_access_hooked build, and checks that the swapped-in
// file is never read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog_entries.h"
#include "file_access.h"
#include "file_access_hooks.h"
#include "file_test_support.h"
#include "head_scan.h"
#include "session_scan.h"

namespace orva {
namespace {

using testing::openDescriptors;
using testing::TempDir;

constexpr std::string_view NAME = "00000000-0000-4000-8000-000000000001.jsonl";
// The two records differ in sessionId and cwd, so any field read back tells which of the two files
// was actually read.
constexpr std::string_view OWN_RECORD = R"({"sessionId":"own","cwd":"/own"})"
                                        "\n";
constexpr std::string_view OTHER_RECORD = R"({"sessionId":"other","cwd":"/other"})"
                                          "\n";

// The swap to run inside the window, and how many times the window was reached.
std::function<void(const std::string&)> swap;
// Set by runSwap. Each test expects exactly 1, which shows that one open passed through the
// status-then-open window exactly once.
int windowsReached = 0;

// Installed as hooks::betweenStatusAndOpen. It counts before checking swap, so a window reached
// with no swap set still counts, as HookIsReachedAndAnUntouchedFileOpens relies on.
void runSwap(const std::string& path) {
    ++windowsReached;
    if (swap) swap(path);
}

class RaceWindow : public ::testing::Test {
  protected:
    // The hook stays installed until TearDown. TearDown also clears swap, so a lambda that
    // captured a finished test's locals can never be called later.
    void SetUp() override {
        windowsReached = 0;
        hooks::betweenStatusAndOpen = runSwap;
        dir.write(NAME, OWN_RECORD);
        dir.write("other", OTHER_RECORD);
    }
    void TearDown() override {
        hooks::betweenStatusAndOpen = nullptr;
        swap = nullptr;
    }
    std::string path() const { return dir / NAME; }

    TempDir dir;
};

// The swap gets the TempDir as well as the target path, so it can build a helper entry beside the
// target and rename it over the name.
struct SwapCase {
    const char* what;
    std::function<void(const TempDir&, const std::string&)> swap;
};

// Five swaps. Each leaves at the name something other than the file whose status was queried: a
// different regular file, a symlink, nothing, a FIFO, or a directory.
std::vector<SwapCase> swapCases() {
    return {
        {"another regular file renamed onto the name",
         [](const TempDir& d, const std::string& path) {
             ASSERT_EQ(::rename((d / "other").c_str(), path.c_str()), 0);
         }},
        {"a symbolic link to another file renamed onto the name",
         [](const TempDir& d, const std::string& path) {
             // The link is made under a spare name and then renamed over the target, so the name
             // changes from file to link in one step.
             ASSERT_EQ(::symlink((d / "other").c_str(), (d / "link").c_str()), 0);
             ASSERT_EQ(::rename((d / "link").c_str(), path.c_str()), 0);
         }},
        {"the file deleted",
         [](const TempDir&, const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
        {"a FIFO without a writer renamed onto the name",
         [](const TempDir& d, const std::string& path) {
             // Opening a FIFO for reading blocks until a writer appears unless the open is
             // non-blocking, so this case would hang the test if the open blocked.
             ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
             ASSERT_EQ(::rename((d / "fifo").c_str(), path.c_str()), 0);
         }},
        {"a directory put in its place",
         [](const TempDir&, const std::string& path) {
             // The regular file is unlinked first because mkdir fails on a name that already
             // exists.
             ASSERT_EQ(::unlink(path.c_str()), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
         }},
    };
}

// With no swap set, runSwap only counts. The Opened verdict shows that the hook itself changes
// nothing.
TEST_F(RaceWindow, HookIsReachedAndAnUntouchedFileOpens) {
    const OpenOutcome outcome = openRegularFile(AT_FDCWD, path());
    EXPECT_EQ(windowsReached, 1);
    EXPECT_EQ(outcome.verdict, OpenVerdict::Opened);
}

// Every swap runs through both entry points. Each run gets a fresh TempDir so one swap's leftovers
// do not carry into the next run.
TEST(RaceWindowCases, EverySwapIsSkipAndNeverShowsTheOtherFile) {
    for (const SwapCase& c : swapCases()) {
        for (const bool throughHeadScan : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (throughHeadScan ? " (scanHead)" : " (openRegularFile)"));
            TempDir dir;
            dir.write(NAME, OWN_RECORD);
            dir.write("other", OTHER_RECORD);
            windowsReached = 0;
            // The lambda captures dir and c by reference. That is sound because swap and the hook
            // are cleared before this iteration's dir is destroyed.
            swap = [&](const std::string& path) { c.swap(dir, path); };
            hooks::betweenStatusAndOpen = runSwap;
            // This snapshot is compared after the call to show that a skip closes any descriptor
            // it opened.
            const auto before = openDescriptors();

            if (throughHeadScan) {
                std::vector<char> buffer;
                buffer.reserve(HEAD_WINDOW);
                const ProjectIdEntry entry = scanHead(dir.path(), std::string(NAME), buffer);
                EXPECT_EQ(statusText(entry.status), "skip");
                EXPECT_FALSE(entry.sessionId.has_value());
                EXPECT_FALSE(entry.cwd.has_value());
                EXPECT_EQ(entry.name, NAME);
            } else {
                const OpenOutcome outcome = openRegularFile(AT_FDCWD, dir / NAME);
                EXPECT_EQ(outcome.verdict, OpenVerdict::Skip);
                EXPECT_FALSE(outcome.fd);
            }
            hooks::betweenStatusAndOpen = nullptr;
            swap = nullptr;
            EXPECT_EQ(windowsReached, 1);
            EXPECT_EQ(openDescriptors(), before);
        }
    }
}

// The same swaps after a file's early open (read-ahead) and before its reads: the
// reads go to the file that was opened, so the scan never shows the other file's
// bytes. The catalog's change check sees the unlinked file's new status-change
// time and gives "fallback"; the head scan reads the content the file had.
TEST(RaceWindowCases, SwapAfterTheEarlyOpenNeverShowsTheOtherFile) {
    const std::string own = R"({"sessionId":"own","cwd":"/own","timestamp":"t"})"
                            "\n";
    const std::string other = R"({"sessionId":"other","cwd":"/other","timestamp":"t"})"
                              "\n";
    for (const SwapCase& c : swapCases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / NAME;
        const auto before = openDescriptors();
        {
            dir.write(NAME, own);
            dir.write("other", other);
            // The early open happens before the swap, so the descriptor it holds refers to the
            // original file, not to whatever the swap leaves at the name.
            PreparedFile prepared = prepareChatFile(AT_FDCWD, path);
            ASSERT_EQ(prepared.opened.verdict, OpenVerdict::Opened);
            c.swap(dir, path);
            std::vector<char> buffer;
            const CatalogEntry entry = scanPreparedSessionFile(
                dir.path(), ChatFile{std::string(NAME), 1.0}, std::move(prepared), {}, buffer);
            EXPECT_EQ(statusText(entry.status), "fallback");
            EXPECT_FALSE(entry.sessionId.has_value());
        }
        {
            // The first block's swap may have left a file, a link, a FIFO, a directory or nothing
            // at the path. The non-throwing overload clears any of them, including nothing.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
            dir.write(NAME, own);
            dir.write("other", other);
            PreparedFile prepared = prepareHeadFile(AT_FDCWD, path);
            ASSERT_EQ(prepared.opened.verdict, OpenVerdict::Opened);
            c.swap(dir, path);
            std::vector<char> buffer;
            const ProjectIdEntry entry =
                scanPreparedHead(path, std::string(NAME), std::move(prepared), buffer);
            EXPECT_EQ(statusText(entry.status), "ok");
            EXPECT_EQ(entry.sessionId, "own");
            EXPECT_EQ(entry.cwd, "/own");
        }
        // This is checked after both blocks, by which time the prepared descriptors moved into the
        // scans must have been closed.
        EXPECT_EQ(openDescriptors(), before);
    }
}

}  // namespace
}  // namespace orva
