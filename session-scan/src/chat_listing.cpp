#include "chat_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "file_access.h"
#include "text.h"
#include "worker_pool.h"

#ifdef ORVA_CHAT_LISTING_HOOKS
#include "chat_listing_hooks.h"
#endif

namespace orva {

namespace {

constexpr std::size_t MIN_SESSION_NAME = 38;
constexpr std::size_t MAX_SESSION_NAME = 42;

// Hexadecimal digits of either case and '-', by table: every byte of every listed
// name is tested on the listing's serial path.
constexpr auto STEM_BYTES = [] {
    std::array<bool, 256> table{};
    for (const char c : std::string_view("0123456789abcdefABCDEF-"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

constexpr bool isStemByte(char c) {
    return STEM_BYTES[static_cast<unsigned char>(c)];
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The directory opened once, with a stream for its listing pass over a second
// descriptor of it, or the verdict on its open failure.
struct OpenedDir {
    FileDescriptor fd;
    DirHandle dir;
    ListingResult result = ListingResult::Listed;
    int error = 0;
};

OpenedDir openChatDir(const std::string& chatsDir) {
    OpenedDir opened;
    DirectoryOutcome directory = openDirectory(chatsDir);
    if (directory.fd) {
        FileDescriptor second(::fcntl(directory.fd.get(), F_DUPFD_CLOEXEC, 0));
        if (second) opened.dir.reset(::fdopendir(second.get()));
        if (opened.dir) {
            second.release();  // the stream owns it
            opened.fd = std::move(directory.fd);
            return opened;
        }
        directory.error = errno;
    }
    opened.error = directory.error;
    opened.result =
        opened.error == ENOENT ? ListingResult::DirectoryMissing : ListingResult::OpenFailed;
    return opened;
}

// Calls visit(name) for every entry in the order the kernel returns them; name
// views d_name and so is NUL-terminated. A read error ends the pass: the stream
// cannot be advanced past it, and asking again would fail the same way forever.
template <class Visit>
void forEachEntry(DIR* dir, Visit visit) {
    while (const dirent* entry = ::readdir(dir)) visit(std::string_view(entry->d_name));
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whole seconds and nanoseconds, both counted away from the epoch.
double millisecondsOf(std::uint64_t seconds, std::uint64_t nanoseconds) {
    return static_cast<double>(seconds) * 1000.0 + static_cast<double>(nanoseconds) / 1000000.0;
}

// The session names of one listing pass, each NUL-terminated for the status call,
// in one block of bytes.
struct ListedNames {
    std::string bytes;
    std::vector<std::size_t> offsets;

    void add(std::string_view name) {
        offsets.push_back(bytes.size());
        bytes.append(name);
        bytes.push_back('\0');
    }
    // The name that starts at offset (an element of offsets), NUL-terminated; valid
    // until the next add.
    const char* at(const std::size_t& offset) const { return bytes.data() + offset; }
    // The name at position index, without its NUL.
    std::string_view name(std::size_t index) const {
        const std::size_t end = index + 1 < offsets.size() ? offsets[index + 1] : bytes.size();
        return {bytes.data() + offsets[index], end - offsets[index] - 1};
    }
};

// A listed name that passed its status call and the cursor, by its position.
struct StampedName {
    std::size_t index;
    double mtimeMs;
};

// Newest first, names in byte order on equal times: a strict order, so that any
// partial selection keeps the same files.
struct NewerFirst {
    const ListedNames& names;

    bool operator()(const StampedName& a, const StampedName& b) const {
        if (a.mtimeMs != b.mtimeMs) return a.mtimeMs > b.mtimeMs;
        return std::strcmp(names.at(names.offsets[a.index]), names.at(names.offsets[b.index])) < 0;
    }
};

// What one thread keeps of its share of the names: how many passed the cursor, and
// the first maxFiles of them by the selection's order, unsorted (all of them when
// fewer).
struct StampedShare {
    std::vector<StampedName> kept;
    std::size_t passed = 0;
};

// A status call has nothing to prepare ahead of its turn.
struct NoEarlyStep {};

// Keeps the first limit of items by less, in no particular order.
template <class T, class Less>
void keepHead(std::vector<T>& items, std::uint64_t limit, Less less) {
    if (limit >= items.size()) return;
    const auto keep = static_cast<std::ptrdiff_t>(limit);
    std::nth_element(items.begin(), items.begin() + keep, items.end(), less);
    items.resize(static_cast<std::size_t>(limit));
}

// Sorts items by less and keeps the first limit of them; only those are fully
// ordered, which is all the cap needs.
template <class T, class Less>
void sortAndCap(std::vector<T>& items, std::uint64_t limit, Less less) {
    keepHead(items, limit, less);
    std::sort(items.begin(), items.end(), less);
}

// A name and its first eight bytes as one big-endian number, zeros past its end:
// numbers compare as the bytes do, and a name holds no zero byte.
struct PrefixedName {
    std::uint64_t prefix;
    std::size_t index;
};

std::uint64_t bigEndianPrefix(const std::string& name) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const auto byte = i < name.size() ? static_cast<unsigned char>(name[i]) : 0U;
        prefix = prefix << 8 | byte;
    }
    return prefix;
}

// sortAndCap of names in byte order. Session names begin with random hex digits, so
// nearly every comparison is decided by the prefixes, held side by side, rather
// than by strings held apart; the strings move once, into their order.
void sortNamesAndCap(std::vector<std::string>& names, std::uint64_t maxFiles) {
    std::vector<PrefixedName> keyed(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) keyed[i] = {bigEndianPrefix(names[i]), i};
    sortAndCap(keyed, maxFiles, [&](const PrefixedName& a, const PrefixedName& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return names[a.index] < names[b.index];
    });
    std::vector<std::string> sorted;
    sorted.reserve(keyed.size());
    for (const PrefixedName& name : keyed) sorted.push_back(std::move(names[name.index]));
    names = std::move(sorted);
}

// The status calls of the listing, on the pool (see runWorkers): each name is stated
// relative to the directory, and each thread selects from its share.
struct StatusWorker {
    int dirFd;
    const ListedNames& names;
    std::optional<double> cursorMtime;
    bool cursorInclusive;
    std::uint64_t maxFiles;

    struct Thread {
        StampedShare share;
    };

    Thread start(std::size_t fileCount) const {
        Thread thread;
        thread.share.kept.reserve(fileCount);
        return thread;
    }
    NoEarlyStep prepare(const std::size_t&, Thread&) const { return {}; }
    bool heldBack(const NoEarlyStep&) const { return false; }
    // offset is an element of names.offsets, whose position is the name's index.
    void finish(const std::size_t& offset, NoEarlyStep, Thread& thread) const {
        struct stat status;
        if (::fstatat(dirFd, names.at(offset), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISLNK(status.st_mode)) return;
        const double mtimeMs = mtimeMsOf(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
        if (!passesCursor(mtimeMs)) return;
        ++thread.share.passed;
        thread.share.kept.push_back(
            {static_cast<std::size_t>(&offset - names.offsets.data()), mtimeMs});
    }
    StampedShare end(Thread& thread) const {
        keepHead(thread.share.kept, maxFiles, NewerFirst{names});
        return std::move(thread.share);
    }

    // Written as "keep" so that a NaN cursor, which compares false, keeps nothing.
    bool passesCursor(double mtimeMs) const {
        if (!cursorMtime) return true;
        return cursorInclusive ? mtimeMs <= *cursorMtime : mtimeMs < *cursorMtime;
    }
};

// The shares of the status calls, on as many threads as there are names for, up to
// `threads`; on the calling thread alone when no other thread can be started.
std::vector<StampedShare> stampNames(const StatusWorker& worker, unsigned threads) {
    const std::span<const std::size_t> offsets(worker.names.offsets);
    const std::size_t count = offsets.size();
    const auto useful =
        static_cast<unsigned>(std::min<std::size_t>(threads, count / MIN_NAMES_PER_LISTING_THREAD));
    std::vector<StampedShare> shares;
    if (useful > 1) {
        auto pool = runWorkers(offsets, useful, 1, worker);
        if (!pool.faults.empty()) std::rethrow_exception(pool.faults.front().error);
        if (pool.spawnError == 0) {
            for (auto& chunk : pool.chunks) shares.push_back(std::move(chunk.results));
            return shares;
        }
    }
    StatusWorker::Thread thread = worker.start(count);
    for (const std::size_t& offset : offsets) worker.finish(offset, {}, thread);
    shares.push_back(worker.end(thread));
    return shares;
}

// The selection over every share: each holds the head of its own order, so the head
// of the whole order is among them.
void selectFiles(const ListedNames& names, std::vector<StampedShare> shares, std::uint64_t maxFiles,
                 CatalogListing& listing) {
    std::size_t passed = shares.front().passed;
    std::vector<StampedName> kept = std::move(shares.front().kept);
    for (StampedShare& share : std::span(shares).subspan(1)) {
        passed += share.passed;
        kept.insert(kept.end(), share.kept.begin(), share.kept.end());
        share.kept = {};
    }
    listing.truncated = passed > maxFiles;
    sortAndCap(kept, maxFiles, NewerFirst{names});
    listing.files.reserve(kept.size());
    for (const StampedName& file : kept)
        listing.files.push_back({std::string(names.name(file.index)), file.mtimeMs});
}

}  // namespace

SidecarNameSet::SidecarNameSet(std::initializer_list<std::string> names) {
    for (const std::string& name : names) insert(name);
}

void SidecarNameSet::insert(std::string name) {
    const std::size_t hash = std::hash<std::string>{}(name);
    if (!names_.insert(std::move(name)).second) return;
    if (names_.size() * BITS_PER_NAME <= hashBits_.size() * 64) {
        mark(hash);
        return;
    }
    // Twice the words (64 at first), every name marked again.
    hashBits_.assign(std::max<std::size_t>(64, 2 * hashBits_.size()), 0);
    for (const std::string& held : names_) mark(std::hash<std::string>{}(held));
}

bool SidecarNameSet::contains(const std::string& name) const {
    return mayHold(std::hash<std::string>{}(name)) && names_.contains(name);
}

bool SidecarNameSet::mayHold(std::size_t hash) const {
    if (hashBits_.empty()) return false;
    const std::size_t bit = hash & (hashBits_.size() * 64 - 1);
    return (hashBits_[bit / 64] >> (bit % 64) & 1) != 0;
}

void SidecarNameSet::mark(std::size_t hash) {
    const std::size_t bit = hash & (hashBits_.size() * 64 - 1);
    hashBits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

bool isSessionFileName(std::string_view name) {
    if (name.size() < MIN_SESSION_NAME || name.size() > MAX_SESSION_NAME) return false;
    if (!endsWith(name, SESSION_SUFFIX)) return false;
    const std::string_view stem = name.substr(0, name.size() - SESSION_SUFFIX.size());
    return std::all_of(stem.begin(), stem.end(), isStemByte);
}

double mtimeMsOf(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::uint64_t NS_PER_SECOND = 1000000000;
    if (seconds >= 0) {
        return millisecondsOf(static_cast<std::uint64_t>(seconds),
                              static_cast<std::uint64_t>(nanoseconds));
    }
    // Before the epoch: the distance up to it, negated. -(seconds + 1) cannot
    // overflow, unlike -seconds.
    std::uint64_t distanceSeconds = static_cast<std::uint64_t>(-(seconds + 1));
    std::uint64_t distanceNanos = NS_PER_SECOND - static_cast<std::uint64_t>(nanoseconds);
    if (distanceNanos == NS_PER_SECOND) {
        distanceNanos = 0;
        ++distanceSeconds;
    }
    return -millisecondsOf(distanceSeconds, distanceNanos);
}

CatalogListing listCatalogFiles(const std::string& chatsDir, std::optional<double> cursorMtime,
                                bool cursorInclusive, std::uint64_t maxFiles, unsigned threads) {
    CatalogListing listing;
    OpenedDir opened = openChatDir(chatsDir);
    listing.result = opened.result;
    listing.error = opened.error;
    if (!opened.dir) return listing;

    ListedNames listed;
    forEachEntry(opened.dir.get(), [&](std::string_view name) {
        if (endsWith(name, SIDECAR_SUFFIX)) {
            if (isValidUtf8(name)) listing.sidecarNames.insert(std::string(name));
            return;
        }
        // A session name is ASCII, so passing this test also proves it is UTF-8.
        if (isSessionFileName(name)) listed.add(name);
    });
    opened.dir.reset();
#ifdef ORVA_CHAT_LISTING_HOOKS
    if (hooks::afterDirectoryRead != nullptr) hooks::afterDirectoryRead(opened.fd.get());
#endif

    const StatusWorker worker{opened.fd.get(), listed, cursorMtime, cursorInclusive, maxFiles};
    selectFiles(listed, stampNames(worker, threads), maxFiles, listing);
    listing.dir = std::move(opened.fd);
    return listing;
}

ProjectListing listProjectFiles(const std::string& chatsDir, std::uint64_t maxFiles) {
    ProjectListing listing;
    OpenedDir opened = openChatDir(chatsDir);
    listing.result = opened.result;
    listing.error = opened.error;
    if (!opened.dir) return listing;

    forEachEntry(opened.dir.get(), [&](std::string_view name) {
        if (isSessionFileName(name)) listing.names.emplace_back(name);
    });
    sortNamesAndCap(listing.names, maxFiles);
    listing.dir = std::move(opened.fd);
    return listing;
}

}  // namespace orva
