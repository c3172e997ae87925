/*
 * Feeds a rich-text viewer from bracket markup in a single scan. Parse cuts the loaded text at the
 * brackets and passes each tag to OpeningTag or ClosingTag; text inside an element stays in
 * fBuffer until its closing tag picks the style. fNeedNewline carries a pending line break from
 * one item to the next, and fStack holds link targets under their element names. Parse resets this
 * state on each call but keeps the loaded text.
 */
#include "desktop/shell/utils/richviewubb.h"

#include "desktop/shell/gui/richview.h"

#include <algorithm>
#include <cctype>

namespace qv::utils {

namespace {

constexpr int kUbbStylePlain = 0;
constexpr int kUbbStyleHeading1 = 1;
constexpr int kUbbStyleHeading2 = 2;
constexpr int kUbbStyleLink = 4;

std::string UbbReplaceAll(std::string aText, const std::string& aFrom, const std::string& aTo) {
  // The search resumes after the inserted text, so aTo may contain aFrom; aFrom must not be empty,
  // or the loop would not end.
  for (std::size_t at = aText.find(aFrom); at != std::string::npos; at = aText.find(aFrom, at + aTo.size()))
    aText.replace(at, aFrom.size(), aTo);
  return aText;
}

bool UbbStartsWithNoCase(const std::string& aText, const std::string& aPrefix) {
  return aText.size() >= aPrefix.size() &&
         std::equal(aPrefix.begin(), aPrefix.end(), aText.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// Blank as the runtime's Trim sees it: nothing above the space character.
bool UbbIsBlank(const std::string& aText) {
  return std::all_of(aText.begin(), aText.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

} // namespace

std::string TStringStack::Pop() {
  if (fItems.empty())
    return {};
  std::string top = std::move(fItems.back());
  fItems.pop_back();
  return top;
}

TRichUBBParser::TRichUBBParser(gui::TRichView& aRichView) : fRichView(aRichView) {}

void TRichUBBParser::Parse() {
  fRichView.Clear();
  fStack.Clear();
  fBuffer.clear();
  fElemOpen = false;
  fNeedNewline = true;
  // "\r\n" is replaced first; otherwise the pass for "\n" would leave each "\r" behind as text.
  const std::string content = UbbReplaceAll(UbbReplaceAll(fContent, "\r\n", "[br]"), "\n", "[br]");
  std::size_t start = 0;
  bool inTag = false;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '[') {
      fBuffer = content.substr(start, i - start);
      if (!fElemOpen)
        AddText(fBuffer, kUbbStylePlain);
      start = i + 1;
      inTag = true;
    } else if (content[i] == ']' && inTag) {
      // A "]" with no open tag does not get here and stays part of the running text.
      const std::string tag = content.substr(start, i - start);
      start = i + 1;
      inTag = false;
      if (!tag.empty() && tag.front() == '/')
        ClosingTag(tag.substr(1));
      else
        OpeningTag(tag);
    }
  }
  // A tag that never closes is dropped.
  if (!inTag) {
    const std::string rest = content.substr(start);
    // Blank text after the last tag is skipped, so it starts no paragraph of its own.
    if (!UbbIsBlank(rest))
      AddText(rest, kUbbStylePlain);
  }
}

void TRichUBBParser::AddText(const std::string& aText, int aStyle, int aJumpNo) {
  // Empty text returns before the flag is touched, so a pending line break stays pending.
  if (aText.empty())
    return;
  const bool newParagraph = fNeedNewline;
  fNeedNewline = false;
  if (aJumpNo >= 0)
    fRichView.AddJump(aText, aStyle, newParagraph, aJumpNo);
  else
    fRichView.AddText(aText, aStyle, newParagraph);
}

void TRichUBBParser::OpeningTag(const std::string& aTag) {
  if (UbbStartsWithNoCase(aTag, "a=")) {
    // Target first, name on top: AddLink pops them in the reverse order.
    fStack.Push(aTag.substr(2));
    fStack.Push("a");
    fElemOpen = true;
  } else if (UbbStartsWithNoCase(aTag, "j=")) {
    fStack.Push("$" + aTag.substr(2));
    fStack.Push("j");
    fElemOpen = true;
  } else if (UbbStartsWithNoCase(aTag, "control=")) {
    if (!OnNeedControl)
      return;
    QWidget* control = nullptr;
    OnNeedControl(*this, aTag.substr(8), control);
    if (control == nullptr)
      return;
    // Placed like text: on a new line when one is pending, else beside
    // what precedes it.
    fRichView.AddControl(control, fNeedNewline);
    fNeedNewline = false;
  } else if (aTag == "br") {
    // In "a[br][br]b" the first break only sets the flag; the second finds it set and adds a
    // paragraph holding one space, so a blank line stands between a and b.
    if (fNeedNewline)
      fRichView.AddText(" ", kUbbStylePlain, true);
    fNeedNewline = true;
  } else if (aTag == "li") {
    // The bullet opens the new paragraph itself; the flag is cleared so that the item's text
    // follows beside it.
    fNeedNewline = false;
    fRichView.AddText("\u2022 ", kUbbStylePlain, true);
  } else if (aTag == "hr") {
    fRichView.AddRule();
    fNeedNewline = true;
  } else {
    fStack.Push(aTag);
    fElemOpen = true;
  }
}

void TRichUBBParser::ClosingTag(const std::string& aName) {
  fElemOpen = false;
  if (aName == "a" || aName == "j") {
    AddLink();
  } else if (aName == "h1") {
    AddText(fBuffer, kUbbStyleHeading1);
    fStack.Pop();
  } else if (aName == "h2") {
    AddText(fBuffer, kUbbStyleHeading2);
    fStack.Pop();
  }
  // Any other element's text is dropped, its name left on the stack.
}

void TRichUBBParser::AddLink() {
  fStack.Pop();
  const std::string target = fStack.Pop();
  const int id = fRichView.Tag;
  AddText(fBuffer, kUbbStyleLink, id);
  if (OnRegisterURL)
    OnRegisterURL(*this, id, target);
  // Counted up even when the link's text was empty and nothing was added, because its id has been
  // registered by then.
  ++fRichView.Tag;
}

} // namespace qv::utils
