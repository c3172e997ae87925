#pragma once
// The maker's web pages by link id, and the one way links from texts are
// opened: only https pages and mail messages reach the desktop's opener, so
// that a link can never start a program or open a local file.
#include <string>
#include <string_view>

class QWidget;

namespace qv::utils {

// Link ids of OpenWebLink.
inline constexpr int wlHome = 0;
inline constexpr int wlSupport = 1;
inline constexpr int wlNews = 2;
inline constexpr int wlCompare = 5;
inline constexpr int wlDownload = 6;
inline constexpr int wlForum = 7;
inline constexpr int wlRelaydeskTutorial = 9;
inline constexpr int wlRunecarver = 10;
inline constexpr int wlPromote = 11;
inline constexpr int wlSupportMail = 12;

// "prod=gw&ver=" followed by the program's file version.
std::string WebLinkQuery();
// The page of a link id, with "?" and the query when asked; empty for an id
// that names no page.
std::string WebLinkTarget(int aLinkId, bool aWithQuery);
// Opens the page of the link id; true when the opener reported success.
bool OpenWebLink(QWidget* aWindow, int aLinkId, bool aWithQuery);

// Whether a link target may be opened: an https address with a host, or a
// mailto address; every other scheme, a path or a program is refused.
bool IsOpenableLink(std::string_view aTarget);
// Hands an openable target to the desktop's opener as one argument; false,
// and nothing started, for any other.
bool OpenLinkTarget(const std::string& aTarget);

} // namespace qv::utils
