#pragma once
// THTMLGenerator: the worker that writes a static web collection of fonts:
// "index.html" from the template's "mainpage.htf", font pages from
// "fontpage.htf" (one group per first letter of the family name, split
// into sub-pages of MaxFontsPerPage fonts), one item per font from
// "fontitem.htf", a PNG preview per font in "images/fonts/" and the
// template's static files. Placeholders in braces are replaced without
// regard to letter case. Pages are UTF-8 with a byte-order mark and CR LF
// line ends.
//
// Each font's summary and privately loaded copy come from the font grabber,
// one font at a time: the grabber's record is copied under its lock (its
// handlers write the records on the GUI thread), and a font whose record
// does not become available within FontWaitMs is skipped. The next
// kCollectAhead fonts in export order are asked for ahead (a pass each; a
// font only once no font before it waits to be drawn under the name of the
// font's family), so that the service and the font cache prepare them
// while the current one is drawn; each font is collected once more in a pass of its own when its
// turn comes, and released after it. The previews are drawn on the worker
// thread.
#include "desktop/client/types/basicfontinfo.h"
#include "desktop/threading/progressthread.h"

#include <QColor>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class TFontSummary;
}

namespace qv::desktop {

class TGlyphwardenFontGrabber;

QV_DECLARE_EXCEPTION(EHTMLGeneratorException, Exception);

inline constexpr int kAlphabetBuckets = 28;

// 0 for a digit, 1..26 for a letter (A = 1), 27 for anything else or an
// empty name.
int AlphabetBucket(std::u16string_view aFamilyName);
std::string BucketLabel(int aBucket);
std::string BucketFileCode(int aBucket);
std::string BucketTitle(int aBucket);
// "fonts-<code>-<page>.html".
std::string BucketPageName(int aBucket, int aPage);
// "images/<type icon>.png" for the font type and the variation flag.
std::string FontTypeImage(TFontType aFontType, bool aVariable);
// The alphabet entries; aCurrent -1 for none.
std::string BuildAlphabetNavigation(const std::array<int, kAlphabetBuckets>& aCounts, int aCurrent);
// The sub-page links of a bucket for page aPage of aPages.
std::string BuildSubPageNavigation(int aBucket, int aPage, int aPages);
std::string ReplaceNulChars(std::string aText);

// The template folder's files the generator copies, in copy order, by
// their path in the folder.
const std::vector<std::string>& TemplateStaticFiles();
// Writes the default template the program carries into aFolder where a
// file of it is missing (never over a present one), as the installation
// would; false when a file could not be written.
bool InstallDefaultTemplate(const std::string& aFolder);
// A template's text as UTF-8: a byte-order mark selects UTF-8 or UTF-16,
// otherwise the bytes are the system code page's.
std::string DecodeTemplateText(std::string_view aBytes);
// The text as lines with CR LF line ends (a final one included), UTF-8
// with a byte-order mark.
std::string EncodePageText(std::string_view aText);

class THTMLGenerator : public threading::TProgressThreadEx {
  QV_OBJECT(THTMLGenerator, EHTMLGeneratorException)

public:
  static constexpr const char* kFontWaitSetting = "font.wait.ms";
  static constexpr std::uint32_t kDefaultFontWaitMs = 30000;
  static constexpr int kPollMs = 10;
  // Fonts asked for ahead of the one being exported, at most.
  static constexpr std::size_t kCollectAhead = 24;

  // Suspended; aIds is borrowed and outlives the worker.
  THTMLGenerator(const TBasicFontList* aIds, std::string TheFolderInput, std::string TheFolderOutput,
                 int TheMaxFontsPerPage, bool TheOverwriteFiles, bool TheOpenMainPage,
                 int ThePreviewImageDimensionWidth, int ThePreviewImageDimensionHeight,
                 std::string ThePreviewImageText, int ThePreviewImageFontSize, int ThePreviewImageLeftMargin,
                 bool ThePreviewImageTransparent, std::uint32_t ThePreviewImageForeground,
                 std::uint32_t ThePreviewImageBackground);
  ~THTMLGenerator() override;

  // Borrowed, set before the start; without it no font gets an item.
  TGlyphwardenFontGrabber* FontGrabber = nullptr;
  // How long one font's grab record is waited for.
  std::uint32_t FontWaitMs = kDefaultFontWaitMs;

  // The preview file name for a full font name (".png" appended); every
  // call counts the name as given.
  std::string PreviewFileName(std::u16string_view aFullFontName);
  // Draws the preview of a font into a PNG file; a failure is recorded
  // with the exception handler and leaves no file. True when written.
  bool SaveFontPreview(TFontSummary& aSummary, const std::string& aPngPath, std::u16string_view aLoadName);

  // What the last run skipped because its record never became available.
  const std::vector<std::int32_t>& SkippedFonts() const { return fSkipped; }
  // The local time of the export as "dd-mm-yyyy hh:mm:ss".
  static std::string GenerationTime();

protected:
  void DoWork() override;

private:
  void Generate();
  std::string BuildFontList(int aBucket, std::size_t& aNext, int& aProcessed);
  // Asks the grabber for the fonts ahead of export position aPosition.
  void CollectAhead(std::size_t aPosition);
  // Releases what was asked for ahead and not yet reached.
  void FlushAhead();
  void OpenInBrowser(const std::string& aFile);
  bool MayWrite(const std::string& aPath) const;

  const TBasicFontList* fIds;
  std::map<std::string, int> TheUniqueFiles;
  std::string FolderInput;
  std::string FolderOutput;
  int MaxFontsPerPage;
  bool OverwriteFiles;
  int PreviewImageDimensionWidth;
  int PreviewImageDimensionHeight;
  std::string PreviewImageText;
  int PreviewImageFontSize;
  int PreviewImageLeftMargin;
  bool PreviewImageTransparent;
  std::uint32_t PreviewImageForeground;  // colour values (0x00BBGGRR or a system colour)
  std::uint32_t PreviewImageBackground;
  bool OpenMainPage;
  QColor fForeground;
  QColor fBackground;

  std::array<std::vector<const TBasicFontInfo*>, kAlphabetBuckets> fBuckets;
  std::string fFontItem;
  std::vector<std::int32_t> fSkipped;
  std::vector<const TBasicFontInfo*> fOrder;  // the fonts in export order (bucket by bucket)
  std::vector<bool> fCollected;               // the fonts of fOrder asked for ahead
  std::vector<bool> fNamed;                   // the fonts of fOrder whose load name is known
  std::vector<std::u16string> fLoadNames;     // and those names
  std::vector<std::uint32_t> fAheadPasses;    // the grabber passes of those requests
};

} // namespace qv::desktop
