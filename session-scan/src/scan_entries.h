// The entries of the two per-file workers as views, their status values, and the
// tables of their members that the writer, the tests and the fuzzers walk.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

using OptionalView = std::optional<std::string_view>;

// How a member of an ok entry is written: Always, as null when absent; IfPresent,
// left out when absent.
enum class Presence { Always, IfPresent };

// One member of an entry: its key in the document, where the entry view holds it, and
// how it is written.
template <class View>
struct EntryMember {
    std::string_view key;
    OptionalView View::*value;
    Presence presence;
};

// The entry of one chat file of scan-catalog without its name and time, which the
// listing has: its status and its session fields, all absent unless the status is Ok.
// The views rest on the bytes of the scan that made them (see scanSessionView).
struct CatalogView {
    EntryStatus status = EntryStatus::Skip;
    OptionalView sessionId;
    OptionalView cwd;
    OptionalView startTime;
    OptionalView gitBranch;
    OptionalView promptText;
    OptionalView parentSessionId;
    OptionalView sourceType;
    OptionalView sourceId;
    OptionalView customTitle;
    OptionalView titleSource;
    OptionalView sidecarDisplayName;
    OptionalView sidecarSource;
};

// The session members of an ok catalog entry, in document order after name, mtimeMs
// and status; the titleSidecar object follows them.
inline constexpr std::array<EntryMember<CatalogView>, 10> CATALOG_MEMBERS = {{
    {"sessionId", &CatalogView::sessionId, Presence::Always},
    {"cwd", &CatalogView::cwd, Presence::Always},
    {"startTime", &CatalogView::startTime, Presence::Always},
    {"gitBranch", &CatalogView::gitBranch, Presence::IfPresent},
    {"promptText", &CatalogView::promptText, Presence::IfPresent},
    {"parentSessionId", &CatalogView::parentSessionId, Presence::IfPresent},
    {"sourceType", &CatalogView::sourceType, Presence::IfPresent},
    {"sourceId", &CatalogView::sourceId, Presence::IfPresent},
    {"customTitle", &CatalogView::customTitle, Presence::IfPresent},
    {"titleSource", &CatalogView::titleSource, Presence::IfPresent},
}};

// The titleSidecar object, written only when all of its members are present.
inline constexpr std::string_view TITLE_SIDECAR_KEY = "titleSidecar";
inline constexpr std::array<EntryMember<CatalogView>, 2> TITLE_SIDECAR_MEMBERS = {{
    {"displayName", &CatalogView::sidecarDisplayName, Presence::Always},
    {"source", &CatalogView::sidecarSource, Presence::Always},
}};

inline bool hasTitleSidecar(const CatalogView& view) {
    for (const EntryMember<CatalogView>& member : TITLE_SIDECAR_MEMBERS) {
        if (!(view.*member.value)) return false;
    }
    return true;
}

// The entry of one chat file of scan-project-ids without its name.
struct ProjectIdView {
    EntryStatus status = EntryStatus::Skip;
    OptionalView sessionId;
    OptionalView cwd;
};

// The members of an ok project-id entry, in document order after name and status.
inline constexpr std::array<EntryMember<ProjectIdView>, 2> PROJECT_ID_MEMBERS = {{
    {"sessionId", &ProjectIdView::sessionId, Presence::Always},
    {"cwd", &ProjectIdView::cwd, Presence::Always},
}};

}  // namespace orva
