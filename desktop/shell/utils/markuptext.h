#pragma once
// The marked-up texts of the update window shown in a QTextBrowser: a
// small rendering of the bracket markup that keeps its text, line breaks,
// bullets, rules, headings (bold) and links, and drops every other element
// with its text. Link ids count from 0 in the order of the links, as the
// viewer's jump numbers; an anchor's address is its id.
#include <functional>
#include <string>
#include <string_view>

class QTextBrowser;

namespace qv::utils {

// aRegisterURL receives each link's id and target ("$" + command for a
// command link).
void RenderBracketMarkup(QTextBrowser& aViewer, std::string_view aMarkup,
                         const std::function<void(int aId, const std::string& aTarget)>& aRegisterURL);

} // namespace qv::utils
