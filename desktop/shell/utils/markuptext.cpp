/*
 * Turns bracket markup into HTML for a text browser in one pass. Text before each "[" is held in
 * pending and, outside an element, also appended at once; the closing tag of a link or heading
 * then emits the held text in its own form. Targets wait on a stack under their element's name,
 * and each link goes to the caller's callback before the viewer receives the finished HTML.
 */
#include "desktop/shell/utils/markuptext.h"

#include <QString>
#include <QTextBrowser>

#include <cctype>
#include <vector>

namespace qv::utils {

namespace {

// aPrefix must be given in lower case, since only aText is folded.
bool StartsWithNoCase(std::string_view aText, std::string_view aPrefix) {
  if (aText.size() < aPrefix.size())
    return false;
  for (std::size_t i = 0; i < aPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(aText[i])) != aPrefix[i])
      return false;
  return true;
}

std::string Escaped(std::string_view aText) {
  return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size())).toHtmlEscaped().toStdString();
}

// Turns line breaks into "[br]" tags, so that the scan needs no case of its own for them; a lone
// "\r" stays as text.
std::string Normalised(std::string_view aMarkup) {
  std::string text;
  for (std::size_t i = 0; i < aMarkup.size(); ++i) {
    if (aMarkup[i] == '\r' && i + 1 < aMarkup.size() && aMarkup[i + 1] == '\n') {
      text += "[br]";
      ++i;
    } else if (aMarkup[i] == '\n') {
      text += "[br]";
    } else {
      text += aMarkup[i];
    }
  }
  return text;
}

} // namespace

void RenderBracketMarkup(QTextBrowser& aViewer, std::string_view aMarkup,
                         const std::function<void(int aId, const std::string& aTarget)>& aRegisterURL) {
  const std::string markup = Normalised(aMarkup);
  std::string html;
  std::vector<std::string> stack;
  std::string pending;
  bool elementOpen = false;
  int linkId = 0;
  std::size_t runStart = 0;
  const auto closeLink = [&](std::string_view aPrefix) {
    const std::string target = stack.empty() ? std::string() : stack.back();
    if (!stack.empty())
      stack.pop_back();
    // The anchor carries only the number; the real target goes to the callback under that same
    // number.
    html += "<a href=\"" + std::to_string(linkId) + "\">" + Escaped(pending) + "</a>";
    if (aRegisterURL)
      aRegisterURL(linkId, std::string(aPrefix) + target);
    ++linkId;
  };
  for (std::size_t i = 0; i < markup.size(); ++i) {
    if (markup[i] == '[') {
      pending = markup.substr(runStart, i - runStart);
      // Inside an element the text waits: in "[a=x]go[/a]" the word "go" is emitted once, by
      // closeLink.
      if (!elementOpen)
        html += Escaped(pending);
      runStart = i + 1;
      continue;
    }
    if (markup[i] != ']')
      continue;
    const std::string tag = markup.substr(runStart, i - runStart);
    runStart = i + 1;
    if (!tag.empty() && tag.front() == '/') {
      const std::string name = tag.substr(1);
      elementOpen = false;
      if (name == "a" || name == "j") {
        if (!stack.empty())
          stack.pop_back();  // the element's name
        closeLink("");
      } else if (name == "h1" || name == "h2") {
        if (!stack.empty())
          stack.pop_back();
        html += "<b>" + Escaped(pending) + "</b>";
      }
      pending.clear();
    } else if (StartsWithNoCase(tag, "a=")) {
      // The target goes below the name, so the closing tag pops the name first and closeLink then
      // finds the target on top.
      stack.push_back(tag.substr(2));
      stack.push_back("a");
      elementOpen = true;
    } else if (StartsWithNoCase(tag, "j=")) {
      stack.push_back("$" + tag.substr(2));
      stack.push_back("j");
      elementOpen = true;
    } else if (StartsWithNoCase(tag, "control=")) {
      // Embedded controls have no place in the plain rendering.
    } else if (tag == "br") {
      html += "<br>";
    } else if (tag == "li") {
      html += "<br>&bull; ";
    } else if (tag == "hr") {
      html += "<hr>";
    } else {
      // Headings come here too; like unknown elements they hold their text back until a closing
      // tag.
      stack.push_back(tag);
      elementOpen = true;
    }
  }
  if (runStart < markup.size() && !elementOpen)
    html += Escaped(std::string_view(markup).substr(runStart));
  aViewer.setHtml(QString::fromStdString(html));
}

} // namespace qv::utils
