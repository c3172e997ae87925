#pragma once
// The integrity panel: the findings the service recorded for a font file,
// one per line of its text, each line opened by a marker ("[E] " an error,
// "[W] " a warning, "[I] " or "[H] " information, "[O] " no issue), shown as
// a list with one icon per finding and the marker cut off. The main
// window's panel follows the selected font; the invalid font resources
// window shows a rejected file's findings through one.
#include <QFrame>
#include <QIcon>

#include <array>
#include <string>
#include <vector>

class QTreeView;

namespace qv {
class TFontSummary;
}

namespace qv::desktop {

class TGlobalRequestManager;
class TGlyphwardenSelectedFontHandler;

// What the panel needs of the program: its pictures and font.
class IIntegrityFrameHost {
public:
  // Fits the panel to the density aControl is shown at: aImages takes the
  // pictures of the image indexes 105 (unmarked), 106 (no issue), 107
  // (information), 108 (warning) and 109 (error) of the icon list for that
  // density, aFont the font.
  virtual void ReinitDPIAwareness(const QWidget& aControl, std::array<QIcon, 5>& aImages, QFont& aFont) const = 0;

protected:
  ~IIntegrityFrameHost() = default;
};

struct TIntegrityFrameContext {
  // When given, the panel shows the summary of the selected font.
  TGlyphwardenSelectedFontHandler* SelectedFont = nullptr;
  // Without it the lines show no icons.
  const IIntegrityFrameHost* Host = nullptr;
};

class TFontIntegrityFrame : public QFrame {
public:
  // The kind of a finding, from the letter inside its marker's brackets.
  enum TIntegrityKind : int { ikUnmarked = -1, ikNoIssue = 0, ikInformation = 1, ikWarning = 2, ikError = 3 };
  static constexpr const char* kDefaultEmptyText = "[O] No integrity issues found";
  static constexpr int kFirstImage = 106;
  static constexpr int kNodeHeight = 23;
  static constexpr int kMargin = 8;

  explicit TFontIntegrityFrame(TIntegrityFrameContext aContext = {}, QWidget* aParent = nullptr);
  ~TFontIntegrityFrame() override;

  // Shows the findings of the text; an empty text shows the empty text's.
  void SetIntegrity(const std::string& aText);
  // The summary's findings; none clears the list.
  void SetSummary(const TFontSummary* aSummary);
  const std::string& EmptyIntegrityText() const { return fEmptyIntegrityText; }
  void SetEmptyIntegrityText(std::string aText) { fEmptyIntegrityText = std::move(aText); }
  // Repaints in the visual style now in force.
  void StyleChanged();

  // The lines shown, without their markers, and their kinds.
  int Count() const { return static_cast<int>(fItems.size()); }
  const std::string& Line(int aIndex) const { return fItems.at(static_cast<std::size_t>(aIndex)).Text; }
  TIntegrityKind Kind(int aIndex) const { return fItems.at(static_cast<std::size_t>(aIndex)).Kind; }
  // The image index of a node (106 plus its kind), -1 beyond the lines.
  int ImageIndex(int aNode) const;
  static TIntegrityKind KindOfMarker(char aLetter);

  QTreeView* vstIntegrity = nullptr;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

private:
  class TLineModel;
  struct TLine {
    std::string Text;
    TIntegrityKind Kind = ikUnmarked;
  };

  void SelectedSummaryReady(const TFontSummary* aSummary);
  void Detach(TGlobalRequestManager* aSender);
  // Fits the icons and the font to the density shown at.
  void Rescale();

  TIntegrityFrameContext fContext;
  std::vector<TLine> fItems;
  std::string fEmptyIntegrityText = kDefaultEmptyText;
  TLineModel* fModel = nullptr;
  // The pictures of the image indexes 105 to 109 at the current density.
  std::array<QIcon, 5> fImages;
  double fImagesDpi = 0;
  bool fDetached = false;
};

} // namespace qv::desktop
