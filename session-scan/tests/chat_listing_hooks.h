// Test-only seam in chat_listing.cpp, compiled in only when it is built with
// ORVA_CHAT_LISTING_HOOKS (the orva_chat_listing_hooked object library). The
// production library never sees this header.
#pragma once

namespace orva::hooks {

// Called after the catalog listing has read every name of the directory and before
// its first status call, so that a test can remove and add names inside that window.
inline void (*afterDirectoryRead)(int dirFd) = nullptr;

}  // namespace orva::hooks
