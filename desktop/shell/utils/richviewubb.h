#pragma once
// The bracket markup of the program's short informational texts, turned
// into the paragraphs, headings, bullets, rules, links, command links and
// embedded controls of a rich-text viewer:
//
//   [h1]..[/h1] [h2]..[/h2]   headings (text styles 1 and 2)
//   [a=target]..[/a]          a link (style 4); [j=command]..[/j] a command
//                             link, registered as "$" + command
//   [br] [li] [hr]            new line, bullet, rule
//   [control=name]            a control the host gives, at that place
//
// Line breaks in the text are new lines. Elements do not nest, "[" and "]"
// have no escape, and an unknown element's text is dropped.
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace qv::gui {
class TRichView;
}

namespace qv::utils {

class TStringStack {
public:
  void Push(const std::string& aValue) { fItems.push_back(aValue); }
  // The top string, removed; empty when the stack is empty.
  std::string Pop();
  std::string Peek() const { return fItems.empty() ? std::string() : fItems.back(); }
  bool Empty() const { return fItems.empty(); }
  void Clear() { fItems.clear(); }

private:
  std::vector<std::string> fItems;
};

class TRichUBBParser {
public:
  // aControl: the control named, or left null for none.
  using TNeedControlEvent = std::function<void(TRichUBBParser& aSender, const std::string& aName, QWidget*& aControl)>;
  using TRegisterURLEvent = std::function<void(TRichUBBParser& aSender, int aId, const std::string& aTarget)>;

  // aRichView borrowed; its link counter (Tag) numbers the links.
  explicit TRichUBBParser(gui::TRichView& aRichView);

  void LoadFromString(const std::string& aContent) { fContent = aContent; }
  // Clears the viewer and fills it from the markup; the viewer is not
  // formatted.
  void Parse();

  TNeedControlEvent OnNeedControl;
  TRegisterURLEvent OnRegisterURL;

private:
  void AddText(const std::string& aText, int aStyle, int aJumpNo = -1);
  void OpeningTag(const std::string& aTag);
  void ClosingTag(const std::string& aName);
  void AddLink();

  gui::TRichView& fRichView;
  std::string fContent;
  TStringStack fStack;
  std::string fBuffer;
  bool fElemOpen = false;
  bool fNeedNewline = true;
};

} // namespace qv::utils
