/*
 * Turns a list of fonts into a static web site: an index page, font pages grouped by the first
 * character of the family name, and PNG previews. Generate copies the fixed template files, sorts
 * the fonts into buckets and fills the page templates; for each page BuildFontList waits for the
 * fonts one by one, while CollectAhead requests those that come next. The running count of
 * processed fonts is also the position in fOrder and its parallel arrays, so pages must be built
 * in exactly that order. Terminated is tested between steps, and files finished before a cancel
 * stay in the output folder.
 */
#include "desktop/export/glyphwarden/htmlgenerator.h"

#include "desktop/client/fontlibrary.h"
#include "desktop/client/glyphwarden/fontgrabber.h"
#include "desktop/export/qvcexecutor.h"
#include "desktop/printing/forms/printpreview.h"
#include "foundation/debug/logging.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/colors.h"
#include "foundation/utils/exceptionhandler.h"
#include "platform/codepage.h"
#include "platform/fontconfig.h"
#include "platform/resources.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExportingPages = "Exporting pages";
// Takes the place of a page limit below 1. With it the page count works out as 1 for a bucket,
// since the font count less one divided by this number is 0.
constexpr int kUnlimitedFontsPerPage = 999999999;
// Counted in UTF-16 units of the font's full name; the number for a repeat and ".png" come on top
// of it.
constexpr std::size_t kPreviewNameLength = 32;
constexpr const char* kResourceType = "HTMLTEMPLATE";

// In the order they are copied.
const std::vector<std::string> kStaticFiles{"screen.css",
                                            "print.css",
                                            "favicon.ico",
                                            "images/ft-ot-cff.png",
                                            "images/ft-ot-cff-var.png",
                                            "images/ft-ot-ttf.png",
                                            "images/ft-ot-ttf-var.png",
                                            "images/ft-ps.png",
                                            "images/ft-tt.png",
                                            "images/ft-ttc.png",
                                            "images/ft-ttc-var.png"};

// Nothing is encoded here: the caller passes an address, text and title that are already fit for
// HTML. With an empty title the attribute is left out.
std::string Link(const std::string& aHref, const std::string& aText, const std::string& aTitle = {}) {
  std::string link = "<a href=\"" + aHref + "\"";
  if (!aTitle.empty())
    link += " title=\"" + aTitle + "\"";
  return link + ">" + aText + "</a>";
}

// Marks the current entry of a navigation row, which is text and not a link.
std::string Hot(const std::string& aText) { return "<span class=\"hot\">" + aText + "</span>"; }

// Binary mode keeps the byte order mark and the line ends as they are, which DecodeTemplateText
// depends on. An empty file gives an empty string, while one that cannot be opened throws and so
// ends the export.
std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in)
    throw EHTMLGeneratorException(Format("Cannot open file \"%s\".", {aPath}));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Written whole under a temporary name, then renamed: a page is never left
// half written.
void WriteFile(const std::string& aPath, const std::string& aBytes) {
  // The temporary file lies in the target's own folder, so the rename stays within one file
  // system.
  const std::string temporary = aPath + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
    // Closing flushes the last buffer, so a full disk may show only here; the stream's state is
    // therefore tested after the close, not after the write.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temporary, ec);
      throw EHTMLGeneratorException(Format("Cannot create file \"%s\".", {aPath}));
    }
  }
  std::error_code ec;
  // The stream must be closed by now, because Windows does not rename a file that is open this
  // way. An existing target is replaced.
  fs::rename(temporary, aPath, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw EHTMLGeneratorException(Format("Cannot create file \"%s\".", {aPath}));
  }
}

// A path that cannot be examined counts as absent and does not throw. The write that follows then
// reports the real failure.
bool Exists(const fs::path& aPath) {
  std::error_code ec;
  return fs::exists(aPath, ec);
}

// A colour value (system colours through the system colour table).
QColor ToQColor(std::uint32_t aColor) {
  const std::uint32_t rgb = ResolveColor(aColor);
  return QColor(ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
}

// What the grabber had for one font, copied on the GUI thread.
struct TGrabbed {
  // Stays false without a grabber, after a timeout and after a cancel. Summary is set only
  // together with it, so test this before using Summary.
  bool Available = false;
  std::unique_ptr<TFontSummary> Summary;
  std::u16string LoadName;
};

// The face a variable font is drawn with: the named instance by its full
// name where the system's fonts have it (family and weight pick the
// instance), else the font the cache loaded for this program, so that the
// preview shows the font's own glyphs.
std::u16string VariableLoadName(const std::string& aFullName, const std::u16string& aCacheName) {
  const std::vector<platform::FontFace> found = platform::FindFontsByFullName(aFullName);
  if (!found.empty())
    return Utf8ToUtf16(found.front().family);
  // With neither an installed face nor a name from the cache, the full name is the last resort, so
  // the font is still asked for by some name.
  return aCacheName.empty() ? Utf8ToUtf16(aFullName) : aCacheName;
}

// The name a font's preview is drawn by.
std::u16string LoadName(const TFontSummary& aSummary, const TFontCacheQueryInfo& aCached) {
  // A summary may come without font information; such a font is treated as not variable and keeps
  // the cache's name.
  const TFontInformation* facts = aSummary.FontInfo();
  return facts != nullptr && facts->fVariation == 'Y' ? VariableLoadName(facts->fFullFontName, aCached.FullNameLoad)
                                                     : aCached.FullNameLoad;
}

// Family names as the font database compares them: without regard to the
// case of ASCII letters.
bool SameFamily(std::u16string_view a, std::u16string_view b) {
  // "ARIAL" and "Arial" are the same family, while names that differ in the case of an accented
  // letter are not. The lengths are compared first because std::equal would otherwise read past
  // the end of a shorter b.
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return lower(x) == lower(y);
         });
}

} // namespace

// ---- the site's pieces ---------------------------------------------------------

int AlphabetBucket(std::u16string_view aFamilyName) {
  // Buckets run from 0 to 27: 0 for digits, 1 to 26 for the ASCII letters in either case, 27 for
  // the rest, empty names included. "Garamond" gives 'G' - 'A' + 1 = 7; a name that starts with an
  // accented letter goes to 27. The other bucket functions and the order of the pages rest on this
  // numbering.
  if (aFamilyName.empty())
    return 27;
  const char16_t c = aFamilyName.front();
  if (c >= u'0' && c <= u'9')
    return 0;
  if (c >= u'A' && c <= u'Z')
    return c - u'A' + 1;
  if (c >= u'a' && c <= u'z')
    return c - u'a' + 1;
  return 27;
}

std::string BucketLabel(int aBucket) {
  if (aBucket == 0)
    return "#";
  if (aBucket >= 1 && aBucket <= 26)
    return std::string(1, static_cast<char>('A' + aBucket - 1));
  return "?";
}

// Used in file names in place of BucketLabel, whose "#" and "?" have a meaning of their own in a
// web address. The two codes of two letters cannot collide with those of the single letters.
std::string BucketFileCode(int aBucket) {
  if (aBucket == 0)
    return "no";
  if (aBucket >= 1 && aBucket <= 26)
    return std::string(1, static_cast<char>('a' + aBucket - 1));
  return "un";
}

std::string BucketTitle(int aBucket) {
  if (aBucket == 0)
    return "Fonts starting with a digit";
  if (aBucket >= 1 && aBucket <= 26)
    return "Fonts starting with letter " + BucketLabel(aBucket);
  return "Other fonts";
}

// Bucket 7, page 2 gives "fonts-g-2.html". The navigation links and the files written both take
// their names from here, so they cannot drift apart. Pages count from 1.
std::string BucketPageName(int aBucket, int aPage) {
  return "fonts-" + BucketFileCode(aBucket) + "-" + std::to_string(aPage) + ".html";
}

// The path is relative to the site's root and uses forward slashes, as a web address needs. An
// image renamed here must be renamed in kStaticFiles too, since that list decides what is copied.
// A variable OpenType CFF font gives "images/ft-ot-cff-var.png".
std::string FontTypeImage(TFontType aFontType, bool aVariable) {
  std::string name;
  switch (aFontType) {
    case ftTrueType_Obsolete: name = "ft-tt"; break;
    case ftOpenTypeTT: name = "ft-ot-ttf"; break;
    case ftOpenTypeCFF: name = "ft-ot-cff"; break;
    case ftTrueTypeCollection_Obsolete:
    case ftOpenTypeCollectionTT:
    case ftOpenTypeCollectionCFF: name = "ft-ttc"; break;
    case ftPostScript: name = "ft-ps"; break;
    default: name = "ft-unknown"; break;
  }
  return "images/" + name + (aVariable ? "-var" : "") + ".png";
}

// Empty buckets stay in the row as plain text, since no page exists that a link could lead to.
// Pass -1 as aCurrent, as the index page does, to have no entry marked.
std::string BuildAlphabetNavigation(const std::array<int, kAlphabetBuckets>& aCounts, int aCurrent) {
  std::string nav;
  for (int bucket = 0; bucket < kAlphabetBuckets; ++bucket) {
    const int count = aCounts[static_cast<std::size_t>(bucket)];
    // Bucket 27 is the exception: without fonts it is left out altogether.
    if (bucket == 27 && count == 0)
      continue;
    if (!nav.empty())
      nav += ' ';
    const std::string label = forms::HtmlEncode(BucketLabel(bucket));
    if (bucket == aCurrent)
      nav += Hot(label);
    else if (count == 0)
      nav += label;
    else
      nav += Link("./" + BucketPageName(bucket, 1), label, count == 1 ? "1 font" : Format("%d fonts", {count}));
  }
  return nav;
}

// On page 20 of 40 the row reads Prev, 1..., 11 to 29 with 20 marked, ... 40, Next. On page 3 of 5
// all the numbers fit, so there are no dots. A bucket with a single page shows just the marked 1.
std::string BuildSubPageNavigation(int aBucket, int aPage, int aPages) {
  const auto link = [aBucket](int aTo, const std::string& aText) {
    return Link("./" + BucketPageName(aBucket, aTo), aText);
  };
  std::string nav;
  if (aPage > 1)
    nav += link(aPage - 1, "Prev") + " ";
  if (aPage > 11)
    nav += link(1, "1") + "... ";
  for (int p = 1; p <= aPages; ++p) {
    if (p == aPage)
      nav += Hot(std::to_string(aPage)) + " ";
    else if (std::abs(p - aPage) < 10 || aPage == 11 || aPage == aPages - 10)
      nav += link(p, std::to_string(p)) + " ";
  }
  if (aPage < aPages - 10)
    nav += "... " + link(aPages, std::to_string(aPages));
  if (aPage < aPages)
    nav += " " + link(aPage + 1, "Next");
  return nav;
}

// Replaces byte for byte, so the length stays the same. UTF-8 text is not harmed, because a zero
// byte is never part of a longer sequence.
std::string ReplaceNulChars(std::string aText) {
  for (char& c : aText)
    if (c == '\0')
      c = ' ';
  return aText;
}

const std::vector<std::string>& TemplateStaticFiles() { return kStaticFiles; }

bool InstallDefaultTemplate(const std::string& aFolder) {
  bool complete = true;
  for (const std::string& name : platform::ResourceNames(kResourceType)) {
    const fs::path target = fs::path(aFolder) / name;
    // Files already there are kept, so a template the user has edited survives and only the
    // missing pieces are put back.
    if (Exists(target))
      continue;
    const std::optional<platform::ResourceBytes> bytes = platform::FindResource(kResourceType, name);
    try {
      std::error_code ec;
      // The error code is not looked at: if the folder could not be made, WriteFile fails next and
      // its exception is logged.
      fs::create_directories(target.parent_path(), ec);
      WriteFile(target.string(),
                std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (const std::exception& e) {
      TLogCollector::LogWarning("InstallDefaultTemplate - %s", {std::string(e.what())});
      // One file that fails does not stop the others; the caller learns from the result that the
      // template is incomplete.
      complete = false;
    }
  }
  return complete;
}

// The byte order mark alone decides the encoding: UTF-8, UTF-16 in either byte order, or, without
// a mark, the system's ANSI code page. A UTF-8 template must therefore carry its mark, or its
// non-ASCII text is misread.
std::string DecodeTemplateText(std::string_view aBytes) {
  if (aBytes.size() >= 3 && aBytes.substr(0, 3) == "\xEF\xBB\xBF")
    return std::string(aBytes.substr(3));
  if (aBytes.size() >= 2 && (aBytes.substr(0, 2) == "\xFF\xFE" || aBytes.substr(0, 2) == "\xFE\xFF")) {
    // The mask drops an odd last byte: a file of 7 bytes has 5 after the mark, of which 4 are used
    // as two units. Big-endian units are then swapped in this copy, so that one conversion serves
    // both orders.
    std::string units(aBytes.substr(2, (aBytes.size() - 2) & ~std::size_t{1}));
    if (aBytes[0] == '\xFE')
      for (std::size_t i = 0; i + 1 < units.size(); i += 2)
        std::swap(units[i], units[i + 1]);
    return Utf16LEToUtf8(units.data(), units.size() / 2);
  }
  std::u16string text;
  platform::MultiByteToUtf16(platform::CP_ACP, aBytes, text, false);
  return Utf16ToUtf8(text);
}

// Puts out a UTF-8 mark and ends each line with CR LF, whichever of CR, LF or CR LF the text used.
// "a\nb" becomes "a", CR LF, "b", CR LF: a last line without an end gets one, while a text that
// already ends in a break gets no extra line.
std::string EncodePageText(std::string_view aText) {
  std::string page = "\xEF\xBB\xBF";
  // Leaves room for the mark and for the bytes that longer line ends add; it is only an estimate,
  // and the string grows if it falls short.
  page.reserve(aText.size() + aText.size() / 16 + 8);
  std::size_t start = 0;
  while (start < aText.size()) {
    std::size_t end = aText.find_first_of("\r\n", start);
    if (end == std::string_view::npos)
      end = aText.size();
    page.append(aText.substr(start, end - start));
    page += "\r\n";
    // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
    if (end < aText.size() && aText[end] == '\r' && end + 1 < aText.size() && aText[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return page;
}

// ---- THTMLGenerator -----------------------------------------------------------------

THTMLGenerator::THTMLGenerator(const TBasicFontList* aIds, std::string TheFolderInput, std::string TheFolderOutput,
                               int TheMaxFontsPerPage, bool TheOverwriteFiles, bool TheOpenMainPage,
                               int ThePreviewImageDimensionWidth, int ThePreviewImageDimensionHeight,
                               std::string ThePreviewImageText, int ThePreviewImageFontSize,
                               int ThePreviewImageLeftMargin, bool ThePreviewImageTransparent,
                               std::uint32_t ThePreviewImageForeground, std::uint32_t ThePreviewImageBackground)
    : TProgressThreadEx("THTMLGenerator"),
      fIds(aIds),
      FolderInput(std::move(TheFolderInput)),
      FolderOutput(std::move(TheFolderOutput)),
      MaxFontsPerPage(TheMaxFontsPerPage),
      OverwriteFiles(TheOverwriteFiles),
      PreviewImageDimensionWidth(ThePreviewImageDimensionWidth),
      PreviewImageDimensionHeight(ThePreviewImageDimensionHeight),
      PreviewImageText(std::move(ThePreviewImageText)),
      PreviewImageFontSize(ThePreviewImageFontSize),
      PreviewImageLeftMargin(ThePreviewImageLeftMargin),
      PreviewImageTransparent(ThePreviewImageTransparent),
      PreviewImageForeground(ThePreviewImageForeground),
      PreviewImageBackground(ThePreviewImageBackground),
      OpenMainPage(TheOpenMainPage),
      fForeground(ToQColor(ThePreviewImageForeground)),
      fBackground(ToQColor(ThePreviewImageBackground)) {}

THTMLGenerator::~THTMLGenerator() {
  // Terminate must come first, or WaitFor would sit through the rest of the export. Waiting here
  // keeps the thread from using members that are being destroyed.
  Terminate();
  WaitFor();
}

void THTMLGenerator::DoWork() {
  // Generate returns quietly when cancelled; the test after it turns that into an abort, so that a
  // cut short export does not pass for a finished one.
  Generate();
  if (Terminated())
    RaiseAborted();
}

std::string THTMLGenerator::GenerationTime() {
  return QDateTime::currentDateTime().toString("dd-MM-yyyy hh:mm:ss").toStdString();
}

// Asked separately for each file. With overwriting off, existing files are kept and the missing
// ones are still added.
bool THTMLGenerator::MayWrite(const std::string& aPath) const { return OverwriteFiles || !Exists(aPath); }

void THTMLGenerator::Generate() {
  ReportProgress(kExportingPages, 0, true);
  const fs::path input = FolderInput;
  const fs::path output = FolderOutput;
  // Creates the output folder and its parents along with the picture folders; a failure throws
  // here, before anything is copied.
  fs::create_directories(output / "images" / "fonts");
  for (const std::string& name : kStaticFiles) {
    std::error_code ec;
    if (!MayWrite((output / name).string()))
      continue;
    // The error code is deliberately not tested: a template without one of these files costs the
    // site that file, not the whole export. The page templates below are different, since failing
    // to read one ends the run.
    fs::copy_file(input / name, output / name, fs::copy_options::overwrite_existing, ec);
  }
  if (MaxFontsPerPage < 1)
    MaxFontsPerPage = kUnlimitedFontsPerPage;

  for (auto& bucket : fBuckets)
    bucket.clear();
  std::array<int, kAlphabetBuckets> counts{};
  const int total = fIds != nullptr ? static_cast<int>(fIds->size()) : 0;
  if (fIds != nullptr)
    for (const auto& font : *fIds) {
      // The buckets hold plain pointers into fIds, so that list must stay alive and unchanged
      // until the run is over. Within a bucket the fonts keep the order of the list.
      const int bucket = AlphabetBucket(font->fFamilyName);
      fBuckets[static_cast<std::size_t>(bucket)].push_back(font.get());
      ++counts[static_cast<std::size_t>(bucket)];
    }
  // Laying the buckets end to end gives the very order in which the page loops below take the
  // fonts. CollectAhead relies on this to find the next fonts from the processed count alone.
  fOrder.clear();
  for (const auto& bucket : fBuckets)
    fOrder.insert(fOrder.end(), bucket.begin(), bucket.end());
  fCollected.assign(fOrder.size(), false);
  fNamed.assign(fOrder.size(), false);
  fLoadNames.assign(fOrder.size(), std::u16string());
  // Whatever ends the export (done, cancelled, a page that cannot be
  // written), the fonts asked for ahead are released.
  struct TAheadRelease {
    THTMLGenerator& fOwner;
    ~TAheadRelease() { fOwner.FlushAhead(); }
  } aheadRelease{*this};

  const std::string mainPage = DecodeTemplateText(ReadFile((input / "mainpage.htf").string()));
  const std::string fontPage = DecodeTemplateText(ReadFile((input / "fontpage.htf").string()));
  fFontItem = DecodeTemplateText(ReadFile((input / "fontitem.htf").string()));

  {
    std::string page = mainPage;
    forms::ReplacePlaceholder(page, "{TITLE}", "Fonts", false);
    forms::ReplacePlaceholder(page, "{FONT_COUNT}", std::to_string(total), false);
    // The counts must be complete by now, since they decide which letters become links.
    forms::ReplacePlaceholder(page, "{NAV_ALPHABET}", BuildAlphabetNavigation(counts, -1), false);
    forms::ReplacePlaceholder(page, "{GEN_DATE_TIME}", GenerationTime(), false);
    const std::string path = (output / "index.html").string();
    if (!Terminated() && MayWrite(path))
      WriteFile(path, EncodePageText(page));
  }

  int processed = 0;
  for (int bucket = 0; bucket < kAlphabetBuckets && processed < total && !Terminated(); ++bucket) {
    const auto& fonts = fBuckets[static_cast<std::size_t>(bucket)];
    if (fonts.empty())
      continue;
    // Rounds up: with 50 fonts a page, 100 fonts give 99 / 50 + 1 = 2 pages and 101 give 100 / 50
    // + 1 = 3. The bucket is not empty here, so the subtraction cannot wrap.
    const int pages = static_cast<int>((fonts.size() - 1) / static_cast<std::size_t>(MaxFontsPerPage)) + 1;
    std::size_t next = 0;
    for (int p = 1; p <= pages && !Terminated(); ++p) {
      std::string page = fontPage;
      forms::ReplacePlaceholder(page, "{TITLE}", BucketTitle(bucket), false);
      // This call moves next and processed forward, so it must run once for each page, even when
      // an existing page is kept and the text is thrown away. Otherwise the next page would start
      // with the wrong fonts.
      forms::ReplacePlaceholder(page, "{FONT_LIST}", BuildFontList(bucket, next, processed), false);
      forms::ReplacePlaceholder(page, "{FONT_COUNT}", std::to_string(total), false);
      forms::ReplacePlaceholder(page, "{CUR_SUB_COL}", BucketLabel(bucket), false);
      forms::ReplacePlaceholder(page, "{NAV_ALPHABET}", BuildAlphabetNavigation(counts, bucket), false);
      forms::ReplacePlaceholder(page, "{NAV_SUB_PAGES}", BuildSubPageNavigation(bucket, p, pages), false);
      page = ReplaceNulChars(std::move(page));
      const std::string path = (output / BucketPageName(bucket, p)).string();
      // A page cut short by a cancel is not written.
      if (!Terminated() && MayWrite(path))
        WriteFile(path, EncodePageText(page));
      // Counts fonts, not pages: after 37 of 120 the value is 3700 / 120 = 30.
      ReportProgress(kExportingPages, total > 0 ? processed * 100 / total : 100);
    }
  }

  if (!Terminated() && OpenMainPage)
    OpenInBrowser((output / "index.html").string());
}

// Builds the items of one page, starting at aNext in the bucket. Both counters advance for a font
// that is skipped too, so a page may show fewer fonts than its limit, but aProcessed keeps
// pointing at the right place in fOrder.
std::string THTMLGenerator::BuildFontList(int aBucket, std::size_t& aNext, int& aProcessed) {
  const auto& fonts = fBuckets[static_cast<std::size_t>(aBucket)];
  std::string list;
  for (int done = 0; done < MaxFontsPerPage && aNext < fonts.size() && !Terminated(); ++done) {
    const TBasicFontInfo& font = *fonts[aNext++];
    const auto fontId = static_cast<std::uint32_t>(font.fFontId);
    TGrabbed grabbed;
    if (FontGrabber != nullptr) {
      CollectAhead(static_cast<std::size_t>(aProcessed));
      TBasicFontList one;
      one.push_back(std::make_unique<TBasicFontInfo>(font));
      TGlyphwardenFontGrabber* grabber = FontGrabber;
      // The font gets a pass of its own even if CollectAhead has already asked for it, so that the
      // Flush below releases this font and leaves the ones ahead alone.
      const auto pass = static_cast<std::uint32_t>(grabber->Collect(one, false));
      const auto started = std::chrono::steady_clock::now();
      const auto limit = std::chrono::milliseconds(FontWaitMs);
      auto summary = std::make_unique<TFontSummary>();
      TFontCacheQueryInfo cached;
      while (!Terminated()) {
        // The grabber's handlers write its records on the GUI thread; the
        // record is copied under the grabber's lock, which they hold.
        if (grabber->CopyAvailableFontGrabInfo(fontId, *summary, cached)) {
          grabbed.LoadName = LoadName(*summary, cached);
          grabbed.Summary = std::move(summary);
          grabbed.Available = true;
          // Its load name is known: the fonts it held back may go ahead
          // unless they share that name.
          fLoadNames[static_cast<std::size_t>(aProcessed)] = grabbed.LoadName;
          fNamed[static_cast<std::size_t>(aProcessed)] = true;
          CollectAhead(static_cast<std::size_t>(aProcessed));
          break;
        }
        // Tested after the copy attempt, so a font that arrived during the last sleep is still
        // taken. The steady clock keeps a change of the system time from shortening or stretching
        // the wait.
        if (std::chrono::steady_clock::now() - started >= limit) {
          TLogCollector::LogWarning("THTMLGenerator.BuildFontList - font %d not available after %d ms, skipped",
                                    {font.fFontId, static_cast<std::int64_t>(FontWaitMs)});
          fSkipped.push_back(font.fFontId);
          break;
        }
        SleepFor(kPollMs);
      }
      // Reached from each way out of the loop: font found, time up or cancelled.
      grabber->Flush(pass);
    }
    if (grabbed.Available) {
      // The name is claimed even if an existing picture is kept, because the item below refers to
      // it.
      const std::string preview = PreviewFileName(font.fFullFontName);
      const fs::path previewPath = fs::path(FolderOutput) / "images" / "fonts" / preview;
      if (MayWrite(previewPath.string()))
        SaveFontPreview(*grabbed.Summary, previewPath.string(), grabbed.LoadName);
      // Drawn: it holds back no font any more.
      CollectAhead(static_cast<std::size_t>(aProcessed) + 1);
      const TFontInformation* facts = grabbed.Summary->FontInfo();
      std::string item = forms::ReplaceFontPlaceholders(fFontItem, *grabbed.Summary, true);
      forms::ReplacePlaceholder(
          item, "{FONT_TYPE_REL}",
          FontTypeImage(facts != nullptr ? facts->fFontType : ftUnknown, facts != nullptr && facts->fVariation == 'Y'),
          false);
      // Cuts off the four characters of ".png": "arial_bold.png" gives "arial_bold". As file names
      // do not repeat within a run, neither do these ids.
      forms::ReplacePlaceholder(item, "{WEB_EXPORT_FONT_ID}", preview.substr(0, preview.size() - 4), false);
      forms::ReplacePlaceholder(item, "{FONT_PREVIEW_REL}", "images/fonts/" + preview, false);
      forms::ReplacePlaceholder(item, "{FONT_PREVIEW_WIDTH}", std::to_string(PreviewImageDimensionWidth), false);
      forms::ReplacePlaceholder(item, "{FONT_PREVIEW_HEIGHT}", std::to_string(PreviewImageDimensionHeight), false);
      list += item;
    }
    ++aProcessed;
  }
  return list;
}

// Needs a FontGrabber; the callers make sure of it. It may be called again at any time, as
// fCollected keeps a font from being requested twice. A position at the end of fOrder leaves both
// loops empty.
void THTMLGenerator::CollectAhead(std::size_t aPosition) {
  // A font whose name cannot be made private is loaded under its own family
  // name, and a preview drawn by a family name shows whichever face of that
  // family is loaded: a font is therefore not asked for while a font before
  // it that waits to be drawn is drawn by the name of its family (its load
  // name once known, else its family's name), unless its file is loaded
  // already for a font asked for before it. One font a pass: the service
  // answers a summary request as a whole, so a font asked for alone
  // arrives as soon as its own summary is made.
  const std::size_t end = std::min(fOrder.size(), aPosition + kCollectAhead + 1);
  // The load names of the fonts asked for ahead whose records have come.
  for (std::size_t at = aPosition; at < end; ++at) {
    TFontSummary summary;
    TFontCacheQueryInfo cached;
    if (fCollected[at] && !fNamed[at] &&
        FontGrabber->CopyAvailableFontGrabInfo(static_cast<std::uint32_t>(fOrder[at]->fFontId), summary, cached)) {
      fLoadNames[at] = LoadName(summary, cached);
      fNamed[at] = true;
    }
  }
  for (std::size_t next = aPosition; next < end; ++next) {
    if (fCollected[next])
      continue;
    const std::u16string& family = fOrder[next]->fFamilyName;
    bool waits = false, loaded = false;
    // Suppose a font of family "Foo" is pending and a second "Foo" from another file follows: the
    // second waits. Once the first turns out to have a load name other than "Foo", the second is
    // requested. The font at aPosition has none before it in the window, so it is never held back
    // and the export cannot stall on this rule.
    for (std::size_t before = aPosition; before < next && !loaded; ++before) {
      // A face of a file already asked for loads nothing more.
      loaded = fCollected[before] && fOrder[before]->fCollectionId == fOrder[next]->fCollectionId;
      waits = waits || SameFamily(fNamed[before] ? fLoadNames[before] : fOrder[before]->fFamilyName, family);
    }
    if (loaded)
      waits = false;
    if (waits)
      continue;
    TBasicFontList one;
    one.push_back(std::make_unique<TBasicFontInfo>(*fOrder[next]));
    // The pass numbers are kept because FlushAhead needs them to release fonts that a cancel or an
    // error leaves unreached.
    fAheadPasses.push_back(static_cast<std::uint32_t>(FontGrabber->Collect(one, false)));
    fCollected[next] = true;
  }
}

void THTMLGenerator::FlushAhead() {
  // A font reached was moved to a pass of its own and released with it;
  // these passes hold only the fonts never reached.
  if (FontGrabber != nullptr)
    for (const std::uint32_t pass : fAheadPasses)
      FontGrabber->Flush(pass);
  fAheadPasses.clear();
}

// Makes a lower-case ASCII name, so two previews cannot clash on a file system that ignores case.
// "Arial Bold" gives "arial_bold.png", the next font of that name "arial_bold1.png" and the third
// "arial_bold2.png". Other characters are dropped, and a name with nothing left becomes "font".
std::string THTMLGenerator::PreviewFileName(std::u16string_view aFullFontName) {
  std::string name;
  for (const char16_t c : aFullFontName.substr(0, std::min(aFullFontName.size(), kPreviewNameLength))) {
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
      name += static_cast<char>(c);
    else if (c >= u'A' && c <= u'Z')
      name += static_cast<char>(c - u'A' + u'a');
    else if (c == u' ')
      name += '_';
  }
  if (name.empty())
    name = "font";
  const auto given = TheUniqueFiles.find(name);
  if (given != TheUniqueFiles.end()) {
    // A repeat takes the next count; a name that a count makes may itself
    // have been given already (a font named so), and is passed over.
    int count = given->second;
    std::string numbered;
    do
      numbered = name + std::to_string(count++);
    while (TheUniqueFiles.count(numbered) != 0);
    given->second = count;
    name = numbered;
  }
  // A numbered name is registered as well, so a later font whose own name reduces to it is
  // numbered in turn.
  TheUniqueFiles[name] = 1;
  return name + ".png";
}

// Exceptions end here: a picture that fails is recorded and gives false, and the export goes on
// with the font's item.
bool THTMLGenerator::SaveFontPreview(TFontSummary& aSummary, const std::string& aPngPath,
                                     std::u16string_view aLoadName) {
  try {
    if (PreviewImageDimensionWidth <= 0 || PreviewImageDimensionHeight <= 0)
      throw EHTMLGeneratorException(
          Format("Invalid preview size %d x %d", {PreviewImageDimensionWidth, PreviewImageDimensionHeight}));
    const TFontInformation* facts = aSummary.FontInfo();
    QImage bitmap(PreviewImageDimensionWidth, PreviewImageDimensionHeight, QImage::Format_ARGB32);
    if (bitmap.isNull())
      throw EHTMLGeneratorException("Out of memory for the preview bitmap");
    bitmap.fill(fBackground);
    // A fifth of the font size lifts the top edge only, so the centred text rises by about half of
    // that. For 300 x 50 pixels, size 24 and margin 10, the shift is 5 and the rectangle runs from
    // 12 to 297 across and from -4 to 48 down.
    const int shift = static_cast<int>(std::lround(PreviewImageFontSize * 0.2));
    QRect text(2, 1, PreviewImageDimensionWidth - 4, PreviewImageDimensionHeight - 2);
    text.setLeft(text.left() + PreviewImageLeftMargin);
    text.setTop(text.top() - shift);
    const std::string caption = forms::ReplaceFontPlaceholders(PreviewImageText, aSummary, false);
    QFont face = CreateFontByHeight(aLoadName, PreviewImageFontSize, facts != nullptr ? facts->fWeight : 0,
                                    facts != nullptr && facts->fItalic == 'Y', fqAntialiased);
    // The font's own glyphs only, as the font list shows them.
    face.setStyleStrategy(QFont::StyleStrategy(face.styleStrategy() | QFont::NoFontMerging));
    {
      // The inner block ends the painter before the pixels are read or the image is converted.
      QPainter canvas(&bitmap);
      canvas.setFont(face);
      canvas.setPen(fForeground);
      canvas.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QString::fromStdString(caption));
    }
    if (PreviewImageTransparent) {
      // The background colour is the transparent one: those pixels become
      // clear, the text's own (smoothed edges included) stay.
      const QRgb clear = fBackground.rgb();
      const int width = bitmap.width(), height = bitmap.height();
      for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < width; ++x)
          if (line[x] == clear)
            line[x] = qRgba(0, 0, 0, 0);
      }
    } else {
      bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    }
    const std::string temporary = aPngPath + ".tmp";
    // The format is named because Qt cannot tell it from a file name that ends in ".tmp".
    if (!bitmap.save(QString::fromStdString(temporary), "PNG")) {
      std::error_code ec;
      fs::remove(temporary, ec);
      throw EHTMLGeneratorException(Format("Cannot write \"%s\"", {aPngPath}));
    }
    std::error_code ec;
    fs::rename(temporary, aPngPath, ec);
    if (ec) {
      fs::remove(temporary, ec);
      throw EHTMLGeneratorException(Format("Cannot write \"%s\": %s", {aPngPath, ec.message()}));
    }
    return true;
  } catch (const std::exception& e) {
    TExceptionHandler::StoreException("Exception in THTMLGenerator.SaveFontPreview for font " +
                                      std::to_string(aSummary.FontId()) + ": " + e.what());
    return false;
  }
}

void THTMLGenerator::OpenInBrowser(const std::string& aFile) {
  TqvcExecutor executor;
  executor.FileName = aFile;
  executor.Wait = false;
  executor.HideOwner = false;
  // A non-zero result is taken as failure and only logged, since the site is already complete by
  // then.
  if (executor.Execute())
    TLogCollector::LogWarning("THTMLGenerator.OpenInBrowser - %s: %s", {aFile, executor.ErrorMessage()});
}

} // namespace qv::desktop
