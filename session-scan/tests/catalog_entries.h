// Entries that own their strings, for tests and fuzzers that keep entries past the
// scan that made them, and the scans and documents of such entries. Built on the
// program's views, its member tables and its writer, so that what they check is what
// runs.
#pragma once

#include <fcntl.h>

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entry_text.h"
#include "head_scan.h"
#include "json_writer.h"
#include "optional_string.h"
#include "scan_entries.h"
#include "session_scan.h"
#include "text.h"

namespace orva {

// One chat file of scan-catalog. For a status other than Ok only name, mtimeMs and
// status are written; the session fields are then ignored.
struct CatalogEntry {
    std::string name;
    OptionalString sessionId;
    OptionalString cwd;
    OptionalString startTime;
    OptionalString gitBranch;
    OptionalString promptText;
    OptionalString parentSessionId;
    OptionalString sourceType;
    OptionalString sourceId;
    OptionalString customTitle;
    OptionalString titleSource;
    OptionalString sidecarDisplayName;
    OptionalString sidecarSource;
    EntryStatus status = EntryStatus::Skip;
    double mtimeMs = 0.0;
};

// One chat file of scan-project-ids.
struct ProjectIdEntry {
    std::string name;
    OptionalString sessionId;
    OptionalString cwd;
    EntryStatus status = EntryStatus::Skip;
};

// Where an owned entry keeps each member of the view.
template <class View, class Entry>
struct OwnedMember {
    OptionalView View::*view;
    OptionalString Entry::*entry;
};

inline constexpr std::array<OwnedMember<CatalogView, CatalogEntry>, 12> CATALOG_ENTRY_MEMBERS = {{
    {&CatalogView::sessionId, &CatalogEntry::sessionId},
    {&CatalogView::cwd, &CatalogEntry::cwd},
    {&CatalogView::startTime, &CatalogEntry::startTime},
    {&CatalogView::gitBranch, &CatalogEntry::gitBranch},
    {&CatalogView::promptText, &CatalogEntry::promptText},
    {&CatalogView::parentSessionId, &CatalogEntry::parentSessionId},
    {&CatalogView::sourceType, &CatalogEntry::sourceType},
    {&CatalogView::sourceId, &CatalogEntry::sourceId},
    {&CatalogView::customTitle, &CatalogEntry::customTitle},
    {&CatalogView::titleSource, &CatalogEntry::titleSource},
    {&CatalogView::sidecarDisplayName, &CatalogEntry::sidecarDisplayName},
    {&CatalogView::sidecarSource, &CatalogEntry::sidecarSource},
}};

inline constexpr std::array<OwnedMember<ProjectIdView, ProjectIdEntry>, 2>
    PROJECT_ID_ENTRY_MEMBERS = {{
        {&ProjectIdView::sessionId, &ProjectIdEntry::sessionId},
        {&ProjectIdView::cwd, &ProjectIdEntry::cwd},
    }};

template <class View, class Entry, std::size_t N>
View viewOfEntry(const Entry& entry, const std::array<OwnedMember<View, Entry>, N>& members) {
    View view;
    view.status = entry.status;
    for (const auto& member : members) {
        const OptionalString& text = entry.*member.entry;
        if (text) view.*member.view = std::string_view(*text);
    }
    return view;
}

template <class View, class Entry, std::size_t N>
void copyViewInto(const View& view, const std::array<OwnedMember<View, Entry>, N>& members,
                  Entry& entry) {
    entry.status = view.status;
    for (const auto& member : members) {
        const OptionalView& text = view.*member.view;
        if (text) entry.*member.entry = std::string(*text);
    }
}

// dir joined with name: one '/' between them unless dir is empty or already ends
// with '/'; a name that begins with '/' replaces dir.
inline std::string joinPath(std::string_view dir, std::string_view name) {
    std::string path;
    if (!dir.empty() && !name.starts_with('/')) {
        path.append(dir);
        if (!dir.ends_with('/')) path.push_back('/');
    }
    path.append(name);
    return path;
}

inline CatalogView catalogViewOf(const CatalogEntry& entry) {
    return viewOfEntry(entry, CATALOG_ENTRY_MEMBERS);
}

inline ProjectIdView projectIdViewOf(const ProjectIdEntry& entry) {
    return viewOfEntry(entry, PROJECT_ID_ENTRY_MEMBERS);
}

// Every member of a catalog view with its key in the document, in document order;
// the members of titleSidecar as "titleSidecar.displayName" and "titleSidecar.source".
template <class Visit>
void forEachCatalogMember(const CatalogView& view, Visit&& visit) {
    for (const EntryMember<CatalogView>& member : CATALOG_MEMBERS)
        visit(std::string(member.key), view.*member.value);
    for (const EntryMember<CatalogView>& member : TITLE_SIDECAR_MEMBERS)
        visit(std::string(TITLE_SIDECAR_KEY) + "." + std::string(member.key), view.*member.value);
}

// The entry of a view, which it copies.
inline CatalogEntry catalogEntryOf(std::string_view name, double mtimeMs, const CatalogView& view) {
    CatalogEntry entry;
    entry.name = name;
    entry.mtimeMs = mtimeMs;
    copyViewInto(view, CATALOG_ENTRY_MEMBERS, entry);
    return entry;
}

// The catalog entry of a prepared file, scanned with a scratch of its own.
inline CatalogEntry scanPreparedSessionFile(const std::string& chatsDir, const ChatFile& file,
                                            PreparedFile prepared,
                                            const SidecarNameSet& sidecarNames,
                                            std::vector<char>& buffer) {
    const auto scratch = std::make_unique<CatalogScratch>();
    const DirectoryOutcome chats = openDirectory(chatsDir);
    const CatalogView view = scanSessionView(chats.fd.get(), file.name, std::move(prepared),
                                             sidecarNames, buffer, *scratch);
    return catalogEntryOf(file.name, file.mtimeMs, view);
}

// The catalog entry of one chat file: the early step, then the scan.
inline CatalogEntry scanSessionFile(const std::string& chatsDir, const ChatFile& file,
                                    const SidecarNameSet& sidecarNames, std::vector<char>& buffer) {
    return scanPreparedSessionFile(chatsDir, file,
                                   prepareChatFile(AT_FDCWD, joinPath(chatsDir, file.name)),
                                   sidecarNames, buffer);
}

// The project-id entry of a prepared file; path is the chat directory joined with name.
inline ProjectIdEntry scanPreparedHead(const std::string& path, std::string name,
                                       PreparedFile prepared, std::vector<char>& buffer) {
    RecordFields record;
    ProjectIdEntry entry;
    entry.name = std::move(name);
    copyViewInto(scanHeadView(AT_FDCWD, path, std::move(prepared), buffer, record),
                 PROJECT_ID_ENTRY_MEMBERS, entry);
    return entry;
}

// The project-id entry of one chat file: the early step, then the scan.
inline ProjectIdEntry scanHead(const std::string& chatsDir, std::string name,
                               std::vector<char>& buffer) {
    const std::string path = joinPath(chatsDir, name);
    return scanPreparedHead(path, std::move(name), prepareHeadFile(AT_FDCWD, path), buffer);
}

// The documents of entries, through a writer made here.
inline WriteResult writeCatalogDocument(int fd, std::span<const CatalogEntry> entries,
                                        bool truncated) {
    EntryText text;
    for (const CatalogEntry& entry : entries)
        appendCatalogEntry(text, entry.name, entry.mtimeMs, catalogViewOf(entry));
    JsonWriter writer(fd, CATALOG_OUTPUT_BUFFER);
    const EntryText* const chunk = &text;
    return writeCatalogDocument(writer, std::span(&chunk, 1), truncated);
}

inline WriteResult writeProjectIdsDocument(int fd, std::span<const ProjectIdEntry> entries) {
    EntryText text;
    for (const ProjectIdEntry& entry : entries)
        appendProjectIdEntry(text, entry.name, projectIdViewOf(entry));
    JsonWriter writer(fd, PROJECT_IDS_OUTPUT_BUFFER);
    const EntryText* const chunk = &text;
    return writeProjectIdsDocument(writer, std::span(&chunk, 1));
}

}  // namespace orva
