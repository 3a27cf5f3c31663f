// The result records of the two per-file workers and their status values.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "optional_string.h"

namespace orva {

enum class EntryStatus { Ok, Skip, Fallback };

constexpr std::string_view statusText(EntryStatus status) {
    switch (status) {
        case EntryStatus::Ok:
            return "ok";
        case EntryStatus::Skip:
            return "skip";
        case EntryStatus::Fallback:
            return "fallback";
    }
    return "fallback";
}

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
    OptionalString sidecarDisplayName;  // the titleSidecar object is written only when
    OptionalString sidecarSource;       // both of these are present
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

using OptionalView = std::optional<std::string_view>;

// The session fields of a catalog entry in the order of CatalogEntry, and of a
// project-id entry, as views.
inline constexpr std::size_t CATALOG_FIELD_COUNT = 12;
inline constexpr std::size_t PROJECT_ID_FIELD_COUNT = 2;
using CatalogFields = std::array<OptionalView, CATALOG_FIELD_COUNT>;
// Positions in CatalogFields.
enum CatalogField : std::size_t {
    SESSION_ID,
    CWD,
    START_TIME,
    GIT_BRANCH,
    PROMPT_TEXT,
    PARENT_SESSION_ID,
    SOURCE_TYPE,
    SOURCE_ID,
    CUSTOM_TITLE,
    TITLE_SOURCE,
    SIDECAR_DISPLAY_NAME,
    SIDECAR_SOURCE,
};
using ProjectIdFields = std::array<OptionalView, PROJECT_ID_FIELD_COUNT>;

inline OptionalView viewOf(const OptionalString& text) {
    return text ? OptionalView(*text) : std::nullopt;
}

// The member of CatalogEntry at each position of CatalogFields.
inline constexpr std::array<OptionalString CatalogEntry::*, CATALOG_FIELD_COUNT> CATALOG_MEMBERS = {
    &CatalogEntry::sessionId,          &CatalogEntry::cwd,
    &CatalogEntry::startTime,          &CatalogEntry::gitBranch,
    &CatalogEntry::promptText,         &CatalogEntry::parentSessionId,
    &CatalogEntry::sourceType,         &CatalogEntry::sourceId,
    &CatalogEntry::customTitle,        &CatalogEntry::titleSource,
    &CatalogEntry::sidecarDisplayName, &CatalogEntry::sidecarSource};

inline CatalogFields catalogFieldsOf(const CatalogEntry& entry) {
    CatalogFields fields;
    for (std::size_t i = 0; i < CATALOG_FIELD_COUNT; ++i)
        fields[i] = viewOf(entry.*CATALOG_MEMBERS[i]);
    return fields;
}

// The entry of fields, which it copies: the inverse of catalogFieldsOf.
inline CatalogEntry catalogEntryOf(std::string_view name, double mtimeMs, EntryStatus status,
                                   const CatalogFields& fields) {
    CatalogEntry entry;
    entry.name = name;
    for (std::size_t i = 0; i < CATALOG_FIELD_COUNT; ++i) {
        if (fields[i]) entry.*CATALOG_MEMBERS[i] = std::string(*fields[i]);
    }
    entry.status = status;
    entry.mtimeMs = mtimeMs;
    return entry;
}

inline ProjectIdFields projectIdFieldsOf(const ProjectIdEntry& entry) {
    return {viewOf(entry.sessionId), viewOf(entry.cwd)};
}

}  // namespace orva
