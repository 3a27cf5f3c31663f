// orva-io-floor: the lean floor that the end-to-end benchmark (bench/catalog_bench.py)
// measures orva-session-scan against: a plain program that makes the scanner's
// system calls and looks once at every byte it reads, and nothing else.
//
//   orva-io-floor <scan-catalog|scan-project-ids> DIR [--threads N] [--max-files N]
//       [--cursor-mtime MS] [--cursor-inclusive] [--read-ahead N]
//
// It opens the directory once and makes every other call relative to it. The
// catalog lists the directory with readdir, states each session name with fstatat
// (without following links) on the threads, keeps the newest --max-files past the
// cursor, and per selected file, on contiguous shares of the threads: fstatat,
// openat, fstat, pread of the head window (the whole file up to 131072 bytes) and
// for a larger file of the 65537-byte tail, fstat, close, and the guarded open and
// pread of the title sidecar of the same stem when the listing saw one. The
// project-id scan lists names only, and per file opens it the same way and reads its
// first 65536 bytes. Every byte read is folded into one word once, so that no read
// can be elided, and the fold is printed.
//
// --read-ahead N (default 1: none) opens each thread's files up to N - 1 files
// before their turn and advises their windows (POSIX_FADV_WILLNEED), the reading
// of cold files from disk that the scanner does.
//
// The constants and the name test are the scanner's, so that both read the same
// windows of the same files; none of its listing, pool or reading code is used.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chat_listing.h"
#include "cpu_count.h"
#include "head_scan.h"
#include "scan_options.h"
#include "session_scan.h"
#include "title_sidecar.h"
#include "worker_pool.h"

namespace {

using namespace orva;

struct Options {
    std::string mode;
    std::string dir;
    unsigned threads = defaultThreadCount();
    std::uint64_t maxFiles = DEFAULT_MAX_FILES;
    std::optional<double> cursor;
    bool inclusive = false;
    std::size_t readAhead = 1;
};

// What a thread read: bytes, and every byte folded into one word.
struct Tally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t fold = 0;

    void add(const Tally& other) {
        files += other.files;
        bytes += other.bytes;
        fold ^= other.fold;
    }
};

std::uint64_t foldBytes(const char* data, std::size_t size) {
    std::uint64_t lanes[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, data + i + 8 * lane, 8);
            lanes[lane] ^= word;
        }
    }
    std::uint64_t fold = lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
    for (; i < size; ++i) fold ^= static_cast<unsigned char>(data[i]);
    return fold;
}

void readAt(int fd, std::int64_t offset, std::size_t size, std::vector<char>& buffer,
            Tally& tally) {
    if (buffer.size() < size) buffer.resize(size);
    std::size_t count = 0;
    while (count < size) {
        const ssize_t got = ::pread(fd, buffer.data() + count, size - count,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(count)));
        if (got <= 0) break;
        count += static_cast<std::size_t>(got);
    }
    tally.bytes += count;
    tally.fold ^= foldBytes(buffer.data(), count);
}

// The scanner's guarded open: status without following links, open, status of the
// descriptor. -1 unless a regular file.
int openRegular(int dirFd, const char* name, struct stat& status) {
    if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return -1;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs work(share, first, end, tally) over contiguous shares of count items on up to
// threads threads, the first share on the calling thread.
template <class Work>
Tally onThreads(std::size_t count, unsigned threads, Work work) {
    const std::size_t shares = std::max<std::size_t>(1, std::min<std::size_t>(threads, count));
    const std::size_t share = (count + shares - 1) / shares;
    std::vector<Tally> tallies(shares);
    std::vector<std::thread> started;
    for (std::size_t s = 1; s < shares && s * share < count; ++s) {
        started.emplace_back(
            [&, s] { work(s, s * share, std::min(count, (s + 1) * share), tallies[s]); });
    }
    work(0, 0, std::min(count, share), tallies[0]);
    for (std::thread& thread : started) thread.join();
    Tally total;
    for (const Tally& tally : tallies) total.add(tally);
    return total;
}

// The session names of the directory, each NUL-terminated in one block, and the
// sidecar names, sorted.
struct Names {
    std::string bytes;
    std::vector<std::size_t> offsets;
    std::vector<std::string> sidecars;

    const char* at(std::size_t i) const { return bytes.data() + offsets[i]; }
};

Names listNames(int dirFd, bool sidecars) {
    Names names;
    DIR* dir = ::fdopendir(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (sidecars && name.ends_with(SIDECAR_SUFFIX)) {
            names.sidecars.emplace_back(name);
        } else if (isSessionFileName(name)) {
            names.offsets.push_back(names.bytes.size());
            names.bytes.append(name);
            names.bytes.push_back('\0');
        }
    }
    ::closedir(dir);
    std::sort(names.sidecars.begin(), names.sidecars.end());
    return names;
}

struct Stamped {
    std::size_t index;
    double mtimeMs;
};

// The catalog's selection: fstatat of every name on the threads, each thread keeping
// the newest maxFiles past the cursor of its share, then the newest of those.
std::vector<std::size_t> selectCatalog(int dirFd, const Names& names, const Options& options) {
    const std::size_t count = names.offsets.size();
    const auto newer = [&](const Stamped& a, const Stamped& b) {
        if (a.mtimeMs != b.mtimeMs) return a.mtimeMs > b.mtimeMs;
        return std::strcmp(names.at(a.index), names.at(b.index)) < 0;
    };
    const auto keep = [&](std::vector<Stamped>& items) {
        if (options.maxFiles >= items.size()) return;
        const auto head = static_cast<std::ptrdiff_t>(options.maxFiles);
        std::nth_element(items.begin(), items.begin() + head, items.end(), newer);
        items.resize(options.maxFiles);
    };
    const unsigned threads = static_cast<unsigned>(std::max<std::size_t>(
        1, std::min<std::size_t>(options.threads, count / MIN_NAMES_PER_LISTING_THREAD)));
    std::vector<std::vector<Stamped>> shares(threads);
    onThreads(count, threads, [&](std::size_t share, std::size_t first, std::size_t end, Tally&) {
        std::vector<Stamped>& kept = shares[share];
        kept.reserve(end - first);
        for (std::size_t i = first; i < end; ++i) {
            struct stat status;
            if (::fstatat(dirFd, names.at(i), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                S_ISLNK(status.st_mode))
                continue;
            const double ms = static_cast<double>(status.st_mtim.tv_sec) * 1000.0 +
                              static_cast<double>(status.st_mtim.tv_nsec) / 1e6;
            if (options.cursor &&
                !(options.inclusive ? ms <= *options.cursor : ms < *options.cursor))
                continue;
            kept.push_back({i, ms});
        }
        keep(kept);
    });
    std::vector<Stamped> all;
    for (const std::vector<Stamped>& share : shares)
        all.insert(all.end(), share.begin(), share.end());
    keep(all);
    std::sort(all.begin(), all.end(), newer);
    std::vector<std::size_t> selected;
    for (const Stamped& file : all) selected.push_back(file.index);
    return selected;
}

// One file opened ahead of its turn.
struct Opened {
    int fd = -1;
    std::int64_t size = 0;
};

Opened openAndAdvise(int dirFd, const char* name, std::int64_t headLimit, bool tail) {
    struct stat status;
    Opened opened{openRegular(dirFd, name, status), 0};
    if (opened.fd < 0) return opened;
    opened.size = status.st_size;
    const bool whole = opened.size <= headLimit;
    ::posix_fadvise(opened.fd, 0,
                    whole ? opened.size : std::min<std::int64_t>(opened.size, SCAN_WINDOW),
                    POSIX_FADV_WILLNEED);
    if (tail && !whole) {
        ::posix_fadvise(opened.fd, opened.size - static_cast<std::int64_t>(TAIL_READ_SIZE),
                        TAIL_READ_SIZE, POSIX_FADV_WILLNEED);
    }
    return opened;
}

Opened openAtTurn(int dirFd, const char* name) {
    struct stat status;
    Opened opened{openRegular(dirFd, name, status), 0};
    if (opened.fd >= 0) opened.size = status.st_size;
    return opened;
}

void readSidecar(int dirFd, const Names& names, std::string_view chatName, std::string& sidecar,
                 std::vector<char>& buffer, Tally& tally) {
    sidecar.assign(chatName.substr(0, chatName.size() - SESSION_SUFFIX.size()));
    sidecar += SIDECAR_SUFFIX;
    if (!std::binary_search(names.sidecars.begin(), names.sidecars.end(), sidecar)) return;
    struct stat status;
    const int fd = openRegular(dirFd, sidecar.c_str(), status);
    if (fd < 0) return;
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(status.st_size, 0));
    readAt(fd, 0, std::min(size, SIDECAR_SIZE_LIMIT) + 1, buffer, tally);
    ::close(fd);
}

// The reads of one file at its turn: the head window, the tail of a larger file when
// catalog, the second fstat, close, and the catalog's sidecar.
void readFile(int dirFd, const Names& names, std::size_t index, Opened opened, bool catalog,
              std::vector<char>& buffer, std::string& sidecar, Tally& tally) {
    ++tally.files;
    if (opened.fd >= 0 && opened.size > 0) {
        const auto size = static_cast<std::uint64_t>(opened.size);
        const std::uint64_t headLimit = catalog ? WHOLE_READ_LIMIT : HEAD_WINDOW;
        readAt(opened.fd, 0, size <= headLimit ? size : (catalog ? SCAN_WINDOW : HEAD_WINDOW),
               buffer, tally);
        if (catalog && size > WHOLE_READ_LIMIT) {
            readAt(opened.fd, static_cast<std::int64_t>(size - TAIL_READ_SIZE), TAIL_READ_SIZE,
                   buffer, tally);
        }
        if (catalog) {
            struct stat status;
            ::fstat(opened.fd, &status);
        }
    }
    if (opened.fd >= 0) ::close(opened.fd);
    if (catalog && opened.fd >= 0 && opened.size > 0)
        readSidecar(dirFd, names, names.at(index), sidecar, buffer, tally);
}

Tally readFiles(int dirFd, const Names& names, const std::vector<std::size_t>& files,
                const Options& options, bool catalog) {
    return onThreads(
        files.size(), options.threads,
        [&](std::size_t, std::size_t first, std::size_t end, Tally& tally) {
            std::vector<char> buffer(CATALOG_WORKER_BUFFER);
            std::string sidecar;
            const std::size_t depth = std::max<std::size_t>(options.readAhead, 1);
            const auto headLimit =
                static_cast<std::int64_t>(catalog ? WHOLE_READ_LIMIT : HEAD_WINDOW);
            std::vector<Opened> ring(depth);
            std::size_t prepared = first;
            for (std::size_t i = first; i < end; ++i) {
                if (depth == 1) {
                    readFile(dirFd, names, files[i], openAtTurn(dirFd, names.at(files[i])), catalog,
                             buffer, sidecar, tally);
                    continue;
                }
                for (; prepared < std::min(end, i + depth); ++prepared) {
                    ring[prepared % depth] =
                        openAndAdvise(dirFd, names.at(files[prepared]), headLimit, catalog);
                }
                readFile(dirFd, names, files[i], ring[i % depth], catalog, buffer, sidecar, tally);
            }
        });
}

int usage() {
    std::fputs(
        "usage: orva-io-floor <scan-catalog|scan-project-ids> DIR [--threads N] [--max-files N] "
        "[--cursor-mtime MS] [--cursor-inclusive] [--read-ahead N]\n",
        stderr);
    return 2;
}

std::optional<Options> parse(int argc, char** argv) {
    if (argc < 3) return std::nullopt;
    Options options;
    options.mode = argv[1];
    options.dir = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--cursor-inclusive") {
            options.inclusive = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const char* value = argv[++i];
        if (option == "--threads") {
            options.threads = static_cast<unsigned>(
                std::clamp<unsigned long>(std::strtoul(value, nullptr, 10), 1, MAX_THREADS));
        } else if (option == "--max-files") {
            options.maxFiles = std::strtoull(value, nullptr, 10);
        } else if (option == "--cursor-mtime") {
            options.cursor = std::strtod(value, nullptr);
        } else if (option == "--read-ahead") {
            options.readAhead = std::strtoul(value, nullptr, 10);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) return usage();
    const bool catalog = options->mode == "scan-catalog";
    if (!catalog && options->mode != "scan-project-ids") return usage();
    const int dirFd = ::open(options->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 1;
    const Names names = listNames(dirFd, catalog);
    std::vector<std::size_t> files;
    if (catalog) {
        files = selectCatalog(dirFd, names, *options);
    } else {
        for (std::size_t i = 0; i < names.offsets.size(); ++i) files.push_back(i);
        const auto byName = [&](std::size_t a, std::size_t b) {
            return std::strcmp(names.at(a), names.at(b)) < 0;
        };
        if (options->maxFiles < files.size()) {
            std::nth_element(files.begin(),
                             files.begin() + static_cast<std::ptrdiff_t>(options->maxFiles),
                             files.end(), byName);
            files.resize(options->maxFiles);
        }
        std::sort(files.begin(), files.end(), byName);
    }
    const Tally tally = readFiles(dirFd, names, files, *options, catalog);
    ::close(dirFd);
    std::printf("{\"files\":%llu,\"bytes\":%llu,\"fold\":%llu}\n",
                static_cast<unsigned long long>(tally.files),
                static_cast<unsigned long long>(tally.bytes),
                static_cast<unsigned long long>(tally.fold));
    return 0;
}
