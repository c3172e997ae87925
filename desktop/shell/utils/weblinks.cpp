/*
 * Maps link ids to fixed addresses and passes link targets to the system's launcher. Built-in
 * pages and targets given by callers both go through OpenLinkTarget, which launches only what
 * IsOpenableLink accepts, so a new kind of address has to be admitted there first.
 */
#include "desktop/shell/utils/weblinks.h"

#include "desktop/shell/glyphwarden/version.h"
#include "foundation/ncl/system.h"

#include <QUrl>

#include <algorithm>
#include <cctype>

namespace qv::utils {

namespace {

struct TWebLink {
  int Id;
  const char* Target;
};

// The ids have gaps, so a row is found by its Id and not by its position; an id without a row
// yields an empty target.
constexpr TWebLink kWebLinks[] = {
    {wlHome, "https://www.quorvane.com/"},
    {wlSupport, "https://www.quorvane.com/support/"},
    {wlNews, "https://www.quorvane.com/news/"},
    {wlCompare, "https://www.quorvane.com/glyphwarden/compare/"},
    {wlDownload, "https://www.quorvane.com/download/"},
    {wlForum, "https://forum.quorvane.com/"},
    {wlRelaydeskTutorial, "https://www.quorvane.com/help/relaydesk"},
    {wlRunecarver, "https://www.quorvane.com/runecarver/"},
    {wlPromote, "https://www.quorvane.com/glyphwarden/spread-the-word/"},
    {wlSupportMail, "mailto:support@quorvane.com"},
};

bool LinkStartsWithNoCase(std::string_view aText, std::string_view aPrefix) {
  return aText.size() >= aPrefix.size() &&
         std::equal(aPrefix.begin(), aPrefix.end(), aText.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

} // namespace

std::string WebLinkQuery() { return std::string("prod=gw&ver=") + glyphwarden::kVersionText; }

// The query is joined with a plain "?", so an address in the table must not bring one of its own.
std::string WebLinkTarget(int aLinkId, bool aWithQuery) {
  for (const TWebLink& link : kWebLinks)
    if (link.Id == aLinkId)
      return aWithQuery ? std::string(link.Target) + "?" + WebLinkQuery() : std::string(link.Target);
  return {};
}

bool OpenWebLink(QWidget*, int aLinkId, bool aWithQuery) {
  const std::string target = WebLinkTarget(aLinkId, aWithQuery);
  return !target.empty() && OpenLinkTarget(target);
}

bool IsOpenableLink(std::string_view aTarget) {
  // Blanks and control characters would let one target read as another.
  if (std::any_of(aTarget.begin(), aTarget.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }))
    return false;
  const bool https = LinkStartsWithNoCase(aTarget, "https://");
  if (!https && !LinkStartsWithNoCase(aTarget, "mailto:"))
    return false;
  const QUrl url(QString::fromUtf8(aTarget.data(), static_cast<qsizetype>(aTarget.size())), QUrl::StrictMode);
  if (!url.isValid())
    return false;
  return https ? !url.host().isEmpty() : !url.path().isEmpty();
}

bool OpenLinkTarget(const std::string& aTarget) {
  if (!IsOpenableLink(aTarget))
    return false;
  return TSystemUtils::LaunchFile(aTarget);
}

} // namespace qv::utils
