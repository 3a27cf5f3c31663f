// openRegularFile, readFullAt, FileDescriptor and the tests' joinPath against the real
// file system: every kind of directory entry, permission and descriptor-limit
// failures, and a read that the kernel interrupts.
#include "file_access.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog_entries.h"
#include "file_test_support.h"

namespace orva {
namespace {

using testing::makeSocket;
using testing::openDescriptors;
using testing::TempDir;

// Gives failing comparisons a readable word instead of an enum value. The switch has no default,
// so a new enumerator can be flagged by the compiler; "?" covers a value outside all enumerators.
const char* verdictName(OpenVerdict verdict) {
    switch (verdict) {
        case OpenVerdict::Opened:
            return "opened";
        case OpenVerdict::Skip:
            return "skip";
        case OpenVerdict::Fallback:
            return "fallback";
    }
    return "?";
}

// make builds its entry in a fresh TempDir and returns the path to open; expected is the verdict
// that openRegularFile must give for it.
struct OpenCase {
    const char* what;
    std::function<std::string(const TempDir&)> make;  // returns the path to open
    OpenVerdict expected;
};

// Only a regular file at the name itself is Opened, even if empty. Missing entries, symlinks of
// any kind and non-regular entries are Skip. A path that cannot be resolved as given (ENOTDIR, an
// overlong component, an embedded NUL) is Fallback.
std::vector<OpenCase> openCases() {
    return {
        {"regular file", [](const TempDir& d) { return d.write("f", "{}\n"); },
         OpenVerdict::Opened},
        {"empty regular file", [](const TempDir& d) { return d.write("e", ""); },
         OpenVerdict::Opened},
        {"missing", [](const TempDir& d) { return d / "missing"; }, OpenVerdict::Skip},
        {"symlink to a regular file",
         [](const TempDir& d) {
             d.write("target", "{\"sessionId\":\"x\",\"cwd\":\"/\"}\n");
             EXPECT_EQ(::symlink((d / "target").c_str(), (d / "link").c_str()), 0);
             return d / "link";
         },
         OpenVerdict::Skip},
        {"relative symlink",
         [](const TempDir& d) {
             d.write("target", "{}\n");
             EXPECT_EQ(::symlink("target", (d / "rel").c_str()), 0);
             return d / "rel";
         },
         OpenVerdict::Skip},
        {"dangling symlink",
         [](const TempDir& d) {
             EXPECT_EQ(::symlink((d / "nowhere").c_str(), (d / "dangling").c_str()), 0);
             return d / "dangling";
         },
         OpenVerdict::Skip},
        {"directory",
         [](const TempDir& d) {
             EXPECT_EQ(::mkdir((d / "sub").c_str(), 0755), 0);
             return d / "sub";
         },
         OpenVerdict::Skip},
        {"FIFO without a writer",
         [](const TempDir& d) {
             EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
             return d / "fifo";
         },
         OpenVerdict::Skip},
        {"socket",
         [](const TempDir& d) {
             makeSocket(d / "sock");
             return d / "sock";
         },
         OpenVerdict::Skip},
        {"character device",
         [](const TempDir& d) {
             // mknod of a character device can fail without privilege. The case then opens
             // /dev/null, which is itself a character device, so the Skip expectation holds either
             // way.
             if (::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 return std::string("/dev/null");
             return d / "null";
         },
         OpenVerdict::Skip},
        {"block device",
         [](const TempDir& d) {
             // Unlike the character device case, a failed mknod here fails the test rather than
             // switching to a substitute entry.
             EXPECT_EQ(::mknod((d / "blk").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0)
                 << std::strerror(errno);
             return d / "blk";
         },
         OpenVerdict::Skip},
        {"a regular file used as a directory (ENOTDIR)",
         [](const TempDir& d) { return d.write("plain", "x") + "/inner"; }, OpenVerdict::Fallback},
        {"component longer than NAME_MAX",
         [](const TempDir& d) { return d / std::string(NAME_MAX + 1, 'n'); },
         OpenVerdict::Fallback},
        {"path holding a NUL byte",
         [](const TempDir& d) {
             d.write("f", "{}\n");
             // The returned std::string keeps the NUL and the tail. An open through the C string
             // would stop at the NUL and open f, so the expected Fallback shows the path is not
             // silently shortened.
             return (d / "f") + std::string(1, '\0') + "tail";
         },
         OpenVerdict::Fallback},
    };
}

// One descriptor snapshot covers all cases; each TempDir is removed at the end of its own
// iteration.
TEST(OpenRegularFile, ClassifiesEveryKindOfEntry) {
    const auto before = openDescriptors();
    for (const OpenCase& c : openCases()) {
        TempDir dir;
        const std::string path = c.make(dir);
        const OpenOutcome outcome = openRegularFile(AT_FDCWD, path);
        EXPECT_EQ(verdictName(outcome.verdict), verdictName(c.expected)) << c.what;
        // The outcome holds a descriptor exactly when the verdict is Opened, never on Skip or
        // Fallback.
        EXPECT_EQ(static_cast<bool>(outcome.fd), c.expected == OpenVerdict::Opened) << c.what;
    }
    EXPECT_EQ(openDescriptors(), before) << "a skip or fallback left a descriptor open";
}

TEST(OpenRegularFile, OpenedGivesAReadOnlyCloseOnExecDescriptorAndItsStamp) {
    TempDir dir;
    const std::string path = dir.write("f", "hello\n");
    // times[0] sets the access time and times[1] the modification time. The stamp must carry
    // 987654321, showing it takes the modification time, not the access time.
    struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    const OpenOutcome outcome = openRegularFile(AT_FDCWD, path);
    ASSERT_EQ(outcome.verdict, OpenVerdict::Opened);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // utimensat cannot set the status-change time (the kernel sets it), so ctime is compared with
    // a fresh stat rather than a constant.
    EXPECT_EQ(outcome.stamp, fileStampOf(status));
    // 6 is the length of "hello\n".
    EXPECT_EQ(outcome.stamp.size, 6);
    EXPECT_EQ(outcome.stamp.mtimeSec, 1700000000);
    EXPECT_EQ(outcome.stamp.mtimeNsec, 987654321);
    EXPECT_EQ(outcome.stamp.ctimeSec, status.st_ctim.tv_sec);
    EXPECT_EQ(outcome.stamp.ctimeNsec, status.st_ctim.tv_nsec);

    const int flags = ::fcntl(outcome.fd.get(), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    // The descriptor is returned with O_NONBLOCK still set.
    EXPECT_NE(flags & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(outcome.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    char bytes[16];
    // A 16-byte read returns all 6 bytes, so the descriptor is readable and positioned at the
    // start.
    EXPECT_EQ(::read(outcome.fd.get(), bytes, sizeof bytes), 6);
}

// Runs body in a child process that has given up root, and returns its exit code.
int asNobody(const std::function<int()>& body) {
    // The id change happens in a forked child, because a process that gives up root cannot take it
    // back.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is dropped before the user: once the user id is dropped, the process could no
        // longer change its group ids. Exit code 99 marks a failed drop.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 98 stands for a child that did not exit normally, for example one that was killed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST(OpenRegularFile, PermissionDeniedIsFallback) {
    TempDir dir;
    // 0755 lets the unprivileged child pass through the temp directory; otherwise both paths would
    // fail at the directory itself.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string unreadable = dir.write("unreadable", "{}\n");
    ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
    // 0700 bars the other user from searching closed, so the status query of inside is the step
    // that fails.
    ASSERT_EQ(::mkdir((dir / "closed").c_str(), 0700), 0);
    const std::string hidden = dir.write("closed/inside", "{}\n");

    // The open fails with EACCES for the first, the status query for the second.
    for (const std::string& path : {unreadable, hidden}) {
        // The verdict comes back as the exit code, since the child shares no memory with the
        // parent.
        const int code =
            asNobody([&] { return static_cast<int>(openRegularFile(AT_FDCWD, path).verdict); });
        EXPECT_EQ(code, static_cast<int>(OpenVerdict::Fallback)) << path;
    }
}

TEST(OpenRegularFile, DescriptorTableFullIsFallbackAndLeaksNothing) {
    TempDir dir;
    const std::string path = dir.write("f", "{}\n");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto before = openDescriptors();
    rlimit low = saved;
    // The soft limit is set only 16 above the highest open descriptor, so the table fills after a
    // few opens.
    low.rlim_cur = static_cast<rlim_t>(*before.rbegin() + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    std::vector<FileDescriptor> filler;
    while (true) {
        // Each filler descriptor is held by a FileDescriptor, so clearing the vector closes them
        // all.
        FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd) break;
        filler.push_back(std::move(fd));
    }
    // errno from the last failed open must be EMFILE, confirming the loop stopped because of the
    // limit and not some other error.
    ASSERT_EQ(errno, EMFILE);
    const OpenVerdict verdict = openRegularFile(AT_FDCWD, path).verdict;
    // The filler is freed and the limit restored before the expectations, so a failure does not
    // leave the process starved of descriptors.
    filler.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(verdictName(verdict), verdictName(OpenVerdict::Fallback));
    // An unchanged set shows that openRegularFile closed anything it opened on the failing path.
    EXPECT_EQ(openDescriptors(), before);
}

// The shortage is reported only for EMFILE or ENFILE with a Fallback verdict. The last case, a
// Skip carrying EMFILE, shows the verdict is checked, not only the error.
TEST(OpenRegularFile, RunningOutOfDescriptorsIsToldApart) {
    OpenOutcome outcome;
    const std::pair<int, bool> cases[] = {
        {EMFILE, true}, {ENFILE, true}, {EACCES, false}, {ENOENT, false}};
    for (const auto& [error, shortage] : cases) {
        outcome.verdict = OpenVerdict::Fallback;
        outcome.error = error;
        EXPECT_EQ(ranOutOfDescriptors(outcome), shortage) << error;
    }
    outcome.verdict = OpenVerdict::Skip;
    outcome.error = EMFILE;
    EXPECT_FALSE(ranOutOfDescriptors(outcome));
}

// RUSAGE_THREAD counts blocks read from storage by the calling thread only, so I/O on other
// threads does not disturb the count.
long blocksReadByThisThread() {
    rusage usage{};
    EXPECT_EQ(::getrusage(RUSAGE_THREAD, &usage), 0);
    return usage.ru_inblock;
}

// Advice goes on for a first interval, stops while nothing comes from disk, and
// comes back once the thread reads from disk again.
TEST(AdviceGate, AdvisesWhileFilesComeFromDisk) {
    TempDir dir;
    const std::string path = dir.write("cold", std::string(1 << 20, 'x'));
    AdviceGate gate;
    // A new gate advises for the first ADVICE_CHECK_INTERVAL calls. With no disk reads by this
    // thread, the next three intervals all return false.
    for (std::size_t i = 0; i < ADVICE_CHECK_INTERVAL; ++i) EXPECT_TRUE(gate.next()) << i;
    for (std::size_t i = 0; i < 3 * ADVICE_CHECK_INTERVAL; ++i) EXPECT_FALSE(gate.next()) << i;

    // Read the file from disk: flushed, dropped from the page cache, read again.
    const long before = blocksReadByThisThread();
    {
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        // POSIX_FADV_DONTNEED drops only clean pages, so the data is first written out. Without
        // that, the read below could still be served from the page cache.
        ASSERT_EQ(::fdatasync(fd.get()), 0);
        ASSERT_EQ(::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
        std::vector<char> buffer(1 << 20);
        ASSERT_EQ(readFullAt(fd.get(), 0, buffer).count, buffer.size());
    }
    if (blocksReadByThisThread() == before)
        GTEST_SKIP() << "this file system does not read from disk";
    bool advising = false;
    // Only the value after a full interval is kept and checked.
    for (std::size_t i = 0; i < ADVICE_CHECK_INTERVAL; ++i) advising = gate.next();
    EXPECT_TRUE(advising);
}

// The depth that fits: threads each holding depth files and alsoHeld more beside the
// descriptors open now and a reserve, under the soft limit; 1 at the least.
TEST(FitReadAhead, FitsTheDescriptorLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // New descriptors take the lowest free numbers below the soft limit: what counts
    // is the descriptors open below it (those of the test are all far below 64).
    std::size_t open = 0;
    // Only descriptors below 64 are counted, matching the remark above about which numbers new
    // descriptors take.
    for (const int fd : openDescriptors()) open += fd < 64;
    // taken is the descriptors already in use plus the reserve; the rest of the soft limit is what
    // the threads share.
    const std::size_t taken = open + DESCRIPTOR_RESERVE;
    struct Case {
        std::size_t soft, wanted, threads, alsoHeld, depth;
    };
    // The cases work out as (soft − taken) / threads − alsoHeld, capped at wanted and at least 1.
    // For example, 2·(5+1)+1 = 13 gives 13/2 = 6 per thread, minus 1, so depth 5. taken+2 gives
    // 2/2 − 1 = 0, which is raised to 1.
    const Case cases[] = {
        {taken + 2 * (32 + 1), 32, 2, 1, 32},      // exactly room for the wanted depth
        {taken + 2 * (32 + 1) - 1, 32, 2, 1, 31},  // one descriptor short
        {taken + 2 * (5 + 1) + 1, 32, 2, 1, 5},
        {taken + 4 * 8, 32, 4, 0, 8},
        {taken + 100000, 32, 2, 1, 32},  // never above what is wanted
        {taken + 2, 32, 2, 1, 1},        // no room ahead: one file at a time
        {8, 32, 2, 1, 1},
        {taken + 1000, 1, 2, 1, 1},
        {taken + 1000, 32, 0, 1, 1},
    };
    for (const Case& c : cases) {
        // An unprivileged process cannot raise the soft limit above the hard limit, so such cases
        // are skipped rather than failed.
        if (c.soft > saved.rlim_max) continue;
        const rlimit limit = {static_cast<rlim_t>(c.soft), saved.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        const std::size_t depth = fitReadAhead(c.wanted, c.threads, c.alsoHeld);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(depth, c.depth) << "soft " << c.soft << ", " << c.threads << " threads";
    }
}

// F_GETFD fails (with EBADF) on a number that is not an open descriptor.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FileDescriptor, ClosesExactlyOnceWhateverPathItTakes) {
    const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        FileDescriptor first(a);
        FileDescriptor moved(std::move(first));
        // A moved-from FileDescriptor holds nothing and tests false.
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.get(), a);
        FileDescriptor other(b);
        other = std::move(moved);  // b is closed here, a now owned by other
        EXPECT_FALSE(isOpen(b));
        EXPECT_TRUE(isOpen(a));
        other = std::move(other);  // self-move keeps the descriptor
        EXPECT_TRUE(isOpen(a));
    }
    // a is closed once, by other's destructor; b was already closed by the move assignment.
    EXPECT_FALSE(isOpen(a));

    const int c = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        FileDescriptor owner(c);
        // release gives up ownership, so the destructor leaves c open and the test closes it
        // itself.
        EXPECT_EQ(owner.release(), c);
    }
    EXPECT_TRUE(isOpen(c));
    ::close(c);
}

TEST(ReadFullAt, ReadsFromTheOffsetAndStopsAtEndOfFile) {
    TempDir dir;
    const std::string path = dir.write("digits", "0123456789");
    const OpenOutcome file = openRegularFile(AT_FDCWD, path);
    ASSERT_EQ(file.verdict, OpenVerdict::Opened);
    struct Case {
        std::int64_t offset;
        std::size_t length;
        std::string_view expected;
    };
    // The cases include reads at and past the end, which return zero bytes with no error, and a
    // zero-length read. Reading {0, 4} again after {3, 4} shows that each read uses its own offset
    // rather than a shared file position.
    for (const Case& c :
         {Case{0, 4, "0123"}, Case{3, 4, "3456"}, Case{0, 4, "0123"}, Case{6, 10, "6789"},
          Case{0, 10, "0123456789"}, Case{10, 4, ""}, Case{1000, 4, ""}, Case{5, 0, ""}}) {
        std::vector<char> buffer(c.length, '#');
        const ReadOutcome got = readFullAt(file.fd.get(), c.offset, buffer);
        EXPECT_EQ(got.error, 0) << c.offset;
        ASSERT_EQ(got.count, c.expected.size()) << c.offset << "+" << c.length;
        EXPECT_EQ(std::string_view(buffer.data(), got.count), c.expected);
    }
}

TEST(ReadFullAt, ReportsSeekAndReadErrors) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);
    const FileDescriptor directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    TempDir dir;
    const OpenOutcome file = openRegularFile(AT_FDCWD, dir.write("f", "abc"));
    // A number that was just closed gives the EBADF case.
    const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // opened last: not reused below
    ::close(closed);

    struct Case {
        int fd;
        std::int64_t offset;
        int error;
    };
    std::vector<char> buffer(8);
    for (const Case& c : {Case{readEnd.get(), 0, ESPIPE}, Case{directory.get(), 0, EISDIR},
                          Case{closed, 0, EBADF}, Case{file.fd.get(), -1, EINVAL}}) {
        EXPECT_EQ(readFullAt(c.fd, c.offset, buffer).error, c.error) << std::strerror(c.error);
    }
}

// Stops every pread64 of the calling thread at a seccomp filter and hands it to the
// listener that this returns (-1 with errno on failure), which answers for it.
int listenToPositionalReads() {
    // Builds a BPF instruction with both jump offsets zero.
    const auto statement = [](std::uint32_t code, std::uint32_t value) {
        return sock_filter{static_cast<std::uint16_t>(code), 0, 0, value};
    };
    // Loads the syscall number. If it equals pread64, the next instruction returns USER_NOTIF;
    // otherwise the jump skips one instruction and the call is allowed.
    sock_filter filter[] = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        {static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K), 0, 1, __NR_pread64},
        statement(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // No-new-privileges must be set before an unprivileged process may install a seccomp filter.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    // Without the TSYNC flag the filter binds only the calling thread, so it is installed on the
    // reader thread and the test thread's own reads are never stopped.
    return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                      SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// One pread64 seen by the listener: its length and offset.
struct SeenRead {
    std::uint64_t length;
    std::uint64_t offset;
    bool operator==(const SeenRead&) const = default;
};

// A read that the kernel cuts short and then interrupts three times before the rest
// arrives: readFullAt asks again from where it stopped, each time, until the buffer is
// full. The reader's pread64 calls stop at a seccomp filter; the test lets the first
// through (10 bytes of a 10-byte file into 16), appends 6 bytes, answers the next
// three with EINTR and lets the fourth through.
TEST(ReadFullAt, ResumesAfterAnInterruptedRead) {
    TempDir dir;
    const std::string path = dir.write("grows", "0123456789");
    const OpenOutcome file = openRegularFile(AT_FDCWD, path);
    ASSERT_EQ(file.verdict, OpenVerdict::Opened);
    std::vector<char> buffer(16, '#');
    // 0 means the reader has not reported yet; a negative value carries −errno and a positive one
    // is the listener descriptor.
    std::atomic<int> listener{0};
    std::atomic<bool> done{false};
    ReadOutcome outcome;
    std::thread reader([&] {
        const int fd = listenToPositionalReads();
        listener = fd < 0 ? -errno : fd;
        if (fd >= 0) outcome = readFullAt(file.fd.get(), 0, buffer);
        done = true;
    });
    while (listener == 0) std::this_thread::yield();
    if (listener < 0) {
        reader.join();
        GTEST_SKIP() << "no seccomp listener: " << std::strerror(-listener);
    }
    // Wrapping the listener in a FileDescriptor closes it once the loop and the test end.
    const FileDescriptor notices(listener);
    std::vector<SeenRead> seen;
    while (!done) {
        pollfd ready{notices.get(), POLLIN, 0};
        // The 10 ms timeout lets the loop see done and stop after the reader returns.
        if (::poll(&ready, 1, 10) != 1 || (ready.revents & POLLIN) == 0) continue;
        seccomp_notif request{};
        if (::ioctl(notices.get(), SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
        // For pread64(fd, buf, count, offset), args[2] is the count and args[3] the offset.
        seen.push_back({request.data.args[2], request.data.args[3]});
        // The first read took all 10 bytes into a 16-byte buffer, so readFullAt asks for the
        // remaining 6 at offset 10. Appending now means those bytes exist when the fifth call is
        // let through.
        if (seen.size() == 2) std::ofstream(path, std::ios::app) << "abcdef";
        seccomp_notif_resp response{};
        response.id = request.id;
        // Calls 2 to 4 are answered with EINTR without running, while calls 1 and 5 go on to the
        // kernel. Each retry must ask for the same 6 bytes at offset 10.
        const bool interrupted = seen.size() >= 2 && seen.size() <= 4;
        response.error = interrupted ? -EINTR : 0;
        response.flags = interrupted ? 0 : SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ASSERT_EQ(::ioctl(notices.get(), SECCOMP_IOCTL_NOTIF_SEND, &response), 0)
            << std::strerror(errno);
    }
    reader.join();

    EXPECT_EQ(outcome.error, 0) << std::strerror(outcome.error);
    EXPECT_EQ(std::string_view(buffer.data(), outcome.count), "0123456789abcdef");
    const std::vector<SeenRead> expected = {{16, 0}, {6, 10}, {6, 10}, {6, 10}, {6, 10}};
    EXPECT_EQ(seen, expected);
}

TEST(JoinPath, PutsOneSlashBetweenDirectoryAndName) {
    struct Case {
        std::string_view dir, name, expected;
    };
    // A trailing slash is not doubled, an empty directory yields just the name, an absolute name
    // replaces the directory, and spaces and backslashes pass through unchanged.
    for (const Case& c :
         {Case{"chats", "a.jsonl", "chats/a.jsonl"}, Case{"chats/", "a.jsonl", "chats/a.jsonl"},
          Case{"/", "a.jsonl", "/a.jsonl"}, Case{"", "a.jsonl", "a.jsonl"},
          Case{"/x/y", "/abs", "/abs"}, Case{"a b", "c\\d", "a b/c\\d"}}) {
        EXPECT_EQ(joinPath(c.dir, c.name), c.expected) << c.dir << " + " << c.name;
    }
}

}  // namespace
}  // namespace orva
