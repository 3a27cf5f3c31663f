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

// The entry of fields, which it copies: the inverse of catalogFieldsOf.
inline CatalogEntry catalogEntryOf(std::string_view name, double mtimeMs, EntryStatus status,
                                   const CatalogFields& fields) {
    const auto copy = [](const OptionalView& field) {
        return field ? OptionalString(*field) : OptionalString();
    };
    return {std::string(name),
            copy(fields[SESSION_ID]),
            copy(fields[CWD]),
            copy(fields[START_TIME]),
            copy(fields[GIT_BRANCH]),
            copy(fields[PROMPT_TEXT]),
            copy(fields[PARENT_SESSION_ID]),
            copy(fields[SOURCE_TYPE]),
            copy(fields[SOURCE_ID]),
            copy(fields[CUSTOM_TITLE]),
            copy(fields[TITLE_SOURCE]),
            copy(fields[SIDECAR_DISPLAY_NAME]),
            copy(fields[SIDECAR_SOURCE]),
            status,
            mtimeMs};
}

inline CatalogFields catalogFieldsOf(const CatalogEntry& entry) {
    return {viewOf(entry.sessionId),          viewOf(entry.cwd),
            viewOf(entry.startTime),          viewOf(entry.gitBranch),
            viewOf(entry.promptText),         viewOf(entry.parentSessionId),
            viewOf(entry.sourceType),         viewOf(entry.sourceId),
            viewOf(entry.customTitle),        viewOf(entry.titleSource),
            viewOf(entry.sidecarDisplayName), viewOf(entry.sidecarSource)};
}

inline ProjectIdFields projectIdFieldsOf(const ProjectIdEntry& entry) {
    return {viewOf(entry.sessionId), viewOf(entry.cwd)};
}

}  // namespace orva
