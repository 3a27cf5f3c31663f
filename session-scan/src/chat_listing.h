// Listing and selection of the chat directory's files, done once per run before
// any file is read. The directory is opened once: the listing reads it through its
// descriptor, which it hands on, so that every later call is made relative to the
// directory that was listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "file_access.h"

namespace orva {

// The suffix of a chat file's name.
inline constexpr std::string_view SESSION_SUFFIX = ".jsonl";
// The suffix of a title sidecar: the session id followed by it names the sidecar
// of that session's chat file.
inline constexpr std::string_view SIDECAR_SUFFIX = ".title.json";

// One selected chat file of scan-catalog.
struct ChatFile {
    std::string name;  // a name inside the chat directory, not a path
    double mtimeMs;    // milliseconds since the epoch, negative before it
};

// Whole names of the entries that end in ".title.json"; exact byte equality. Most
// sessions have no sidecar, and their look-ups are answered by a table of one bit per
// hash (16 to 32 bits a name) without reaching the names: a scan streams its windows
// through the caches, so that each look-up in the names would miss them.
class SidecarNameSet {
  public:
    using value_type = std::string;
    using const_iterator = std::unordered_set<std::string>::const_iterator;
    using iterator = const_iterator;

    SidecarNameSet() = default;
    SidecarNameSet(std::initializer_list<std::string> names);

    void insert(std::string name);
    bool contains(const std::string& name) const;
    std::size_t size() const { return names_.size(); }
    const_iterator begin() const { return names_.begin(); }
    const_iterator end() const { return names_.end(); }

  private:
    static constexpr std::size_t BITS_PER_NAME = 16;
    bool mayHold(std::size_t hash) const;
    void mark(std::size_t hash);

    std::unordered_set<std::string> names_;
    std::vector<std::uint64_t> hashBits_;  // a power of two words, or none
};

// 38 to 42 bytes, ".jsonl" suffix, a stem of ASCII hex digits and '-' only.
bool isSessionFileName(std::string_view name);

// A modification time (whole seconds since the epoch, nanoseconds 0..999999999) in
// milliseconds. A time before the epoch is the distance up to it, negated, so
// that half a second before it is exactly -500.
double mtimeMsOf(std::int64_t seconds, std::int64_t nanoseconds);

// Outcome of opening the chat directory: missing (ENOENT) is not an error.
enum class ListingResult { Listed, DirectoryMissing, OpenFailed };

struct CatalogListing {
    ListingResult result = ListingResult::Listed;
    int error = 0;                // errno of the failed open, for OpenFailed
    FileDescriptor dir;           // the listed directory, open for Listed
    std::vector<ChatFile> files;  // newest first, filtered by the cursor, capped
    SidecarNameSet sidecarNames;
    bool truncated = false;
};

struct ProjectListing {
    ListingResult result = ListingResult::Listed;
    int error = 0;
    FileDescriptor dir;              // the listed directory, open for Listed
    std::vector<std::string> names;  // byte order, capped
};

// Session names stated in a listing by one thread at least.
inline constexpr std::size_t MIN_NAMES_PER_LISTING_THREAD = 256;

// One pass over the directory on the calling thread: ".title.json" names go to
// sidecarNames without a status call; session names are then stated relative to the
// directory, without following links, on up to `threads` threads; links are
// dropped, and so is a name gone before its status call.
CatalogListing listCatalogFiles(const std::string& chatsDir, std::optional<double> cursorMtime,
                                bool cursorInclusive, std::uint64_t maxFiles, unsigned threads = 1);

// Session names only, whatever their type; no status call, no cursor, no flag.
ProjectListing listProjectFiles(const std::string& chatsDir, std::uint64_t maxFiles);

}  // namespace orva
