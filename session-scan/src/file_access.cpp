/*
 * Opens and reads chat files relative to a directory descriptor. openRegularFile checks the name
 * without following links, opens it, and confirms that the opened file is the same regular file,
 * sorting each failure into Skip or Fallback. openAhead records whether an open ran out of
 * descriptors. fitReadAhead sizes read-ahead to the descriptor limit, AdviceGate decides when
 * prefetch advice is given, and readFullAt reads until its buffer is full or the file ends.
 */
#include "file_access.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#ifdef ORVA_FILE_ACCESS_HOOKS
#include "file_access_hooks.h"
#endif

namespace orva {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this check, a self-move would have reset close the descriptor that release then
    // hands back to the same object.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// close is not retried: on Linux the descriptor is gone even when it reports EINTR.
void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FileStamp fileStampOf(const struct stat& status) {
    FileStamp stamp;
    stamp.size = static_cast<std::int64_t>(status.st_size);
    stamp.mtimeSec = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    stamp.mtimeNsec = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    stamp.ctimeSec = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    stamp.ctimeNsec = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    return stamp;
}

namespace {

OpenOutcome verdict(OpenVerdict value, int error = 0) {
    OpenOutcome outcome;
    outcome.verdict = value;
    outcome.error = error;
    return outcome;
}

// The descriptors open among the first `limit`: poll reports POLLNVAL for the others.
std::size_t openDescriptorsBelow(std::size_t limit) {
    // One poll call probes at most 256 descriptors; a limit of 600 takes batches of 256, 256 and
    // 88.
    constexpr std::size_t BATCH = 256;
    std::array<pollfd, BATCH> probe{};
    std::size_t open = 0;
    for (std::size_t first = 0; first < limit; first += BATCH) {
        const std::size_t count = std::min(BATCH, limit - first);
        for (std::size_t i = 0; i < count; ++i) probe[i] = {static_cast<int>(first + i), 0, 0};
        if (::poll(probe.data(), count, 0) < 0) return limit;  // count them all as taken
        for (std::size_t i = 0; i < count; ++i) open += (probe[i].revents & POLLNVAL) == 0;
    }
    return open;
}

}  // namespace

OpenOutcome openRegularFile(int dirFd, const std::string& name) {
    // The kernel would see only the bytes before a NUL: a different name.
    if (name.find('\0') != std::string::npos) return verdict(OpenVerdict::Fallback);

    struct stat linkStatus {};
    // A missing name is Skip, since the file is gone; any other status failure is Fallback, with
    // its errno.
    if (::fstatat(dirFd, name.c_str(), &linkStatus, AT_SYMLINK_NOFOLLOW) != 0) {
        return verdict(errno == ENOENT ? OpenVerdict::Skip : OpenVerdict::Fallback, errno);
    }
    // Links, directories, FIFOs and devices are passed over without being opened.
    if (!S_ISREG(linkStatus.st_mode)) return verdict(OpenVerdict::Skip);

#ifdef ORVA_FILE_ACCESS_HOOKS
    if (hooks::betweenStatusAndOpen != nullptr)
        hooks::betweenStatusAndOpen(hooks::pathThrough(dirFd, name));
#endif

    // O_NONBLOCK: a FIFO or device swapped in after the status query must not stall
    // the open.
    FileDescriptor fd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // ELOOP comes from O_NOFOLLOW when the name has become a link since its status call.
    if (!fd) {
        return verdict(
            errno == ENOENT || errno == ELOOP ? OpenVerdict::Skip : OpenVerdict::Fallback, errno);
    }

    struct stat openStatus {};
    if (::fstat(fd.get(), &openStatus) != 0) return verdict(OpenVerdict::Fallback, errno);
    // A different device or inode means the name now refers to another file than the one checked
    // before the open.
    if (!S_ISREG(openStatus.st_mode) || openStatus.st_dev != linkStatus.st_dev ||
        openStatus.st_ino != linkStatus.st_ino) {
        return verdict(OpenVerdict::Skip);
    }

    OpenOutcome outcome;
    outcome.verdict = OpenVerdict::Opened;
    outcome.fd = std::move(fd);
    outcome.stamp = fileStampOf(openStatus);
    return outcome;
}

DirectoryOutcome openDirectory(const std::string& path) {
    DirectoryOutcome outcome;
    outcome.fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!outcome.fd) outcome.error = errno;
    return outcome;
}

bool ranOutOfDescriptors(const OpenOutcome& outcome) {
    return outcome.verdict == OpenVerdict::Fallback &&
           (outcome.error == EMFILE || outcome.error == ENFILE);
}

PreparedFile openAhead(int dirFd, const std::string& name) {
    PreparedFile prepared;
    prepared.opened = openRegularFile(dirFd, name);
    // tried is false only when the open failed with EMFILE or ENFILE.
    prepared.tried = !ranOutOfDescriptors(prepared.opened);
    return prepared;
}

void adviseWillNeed(int fd, std::int64_t offset, std::size_t length) {
#ifdef ORVA_FILE_ACCESS_HOOKS
    if (hooks::onAdvise != nullptr) hooks::onAdvise(fd, offset, length);
#endif
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_WILLNEED);
}

bool AdviceGate::next() {
    // The thread's block-input count is sampled on the first file and then every
    // ADVICE_CHECK_INTERVAL files. Advice stays on while the count keeps rising or blocksRead_ is
    // negative, and turns off once files are read without block input. If getrusage fails, the
    // last decision stands.
    if (files_++ % ADVICE_CHECK_INTERVAL == 0) {
        rusage usage{};
        if (::getrusage(RUSAGE_THREAD, &usage) == 0) {
            advising_ = blocksRead_ < 0 || usage.ru_inblock != blocksRead_;
            blocksRead_ = usage.ru_inblock;
        }
    }
    return advising_;
}

std::size_t fitReadAhead(std::size_t wanted, std::size_t threadCount, std::size_t alsoHeld) {
    rlimit limit{};
    if (wanted <= 1 || threadCount == 0) return 1;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    const std::size_t soft = limit.rlim_cur == RLIM_INFINITY
                                 ? std::numeric_limits<std::size_t>::max()
                                 : static_cast<std::size_t>(limit.rlim_cur);
    // taken is the open descriptors plus DESCRIPTOR_RESERVE. If taken is 100, with a soft limit of
    // 1024 and 4 threads, each thread gets 231, less alsoHeld, clamped to 1..wanted.
    const std::size_t taken =
        openDescriptorsBelow(std::min(soft, OPEN_DESCRIPTOR_PROBE)) + DESCRIPTOR_RESERVE;
    if (soft <= taken) return 1;
    const std::size_t perThread = (soft - taken) / threadCount;
    if (perThread <= alsoHeld) return 1;
    return std::clamp<std::size_t>(perThread - alsoHeld, 1, wanted);
}

ReadOutcome readFullAt(int fd, std::int64_t offset, std::span<char> buffer) {
#ifdef ORVA_FILE_ACCESS_HOOKS
    if (hooks::onRead != nullptr) hooks::onRead(fd, offset, buffer.size());
#endif
    ReadOutcome outcome;
    // Short reads continue at the next offset, and EINTR retries. Any other error returns with the
    // bytes read so far in count, and end of file stops with count below the buffer's size.
    while (outcome.count < buffer.size()) {
        const ssize_t got =
            ::pread(fd, buffer.data() + outcome.count, buffer.size() - outcome.count,
                    static_cast<off_t>(offset) + static_cast<off_t>(outcome.count));
        if (got < 0) {
            if (errno == EINTR) continue;
            outcome.error = errno;
            return outcome;
        }
        if (got == 0) break;
        outcome.count += static_cast<std::size_t>(got);
    }
    return outcome;
}

std::span<char> readWindow(std::vector<char>& buffer, std::size_t size) {
    // The buffer only grows here, so it can serve many windows; the span covers exactly size
    // bytes.
    if (buffer.size() < size) buffer.resize(size);
    return {buffer.data(), size};
}

}  // namespace orva
