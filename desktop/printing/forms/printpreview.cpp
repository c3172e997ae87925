/*
 * Fills placeholders in a text template with a font's data, as plain text or HTML, and runs the
 * window that previews printed pages one at a time. The window lets a renderer, picked by the
 * print option, count the logical pages, and draws the current one into page 1 of the preview
 * control. Turning a page asks the renderer to prepare it; painting follows when the page reports
 * itself ready, checked at once, after each font grabber call and when the wait timer runs out.
 * Initialize has to run after construction, with the print option and font list already set.
 * Accepting the window leaves page range, copies and collation in its fields.
 */
#include "desktop/printing/forms/printpreview.h"

#include "desktop/client/glyphwarden/fontgrabber.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/types/basicfontinfo.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/fontlist/texthelpers.h"
#include "desktop/printing/forms/printpreview/charactergrid.h"
#include "desktop/printing/forms/printpreview/renderers.h"
#include "desktop/printing/preview.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/rtl/unicode.h"
#include "foundation/threading/threadex.h"
#include "foundation/threading/threadlist.h"
#include "foundation/utils/format.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace qv::forms {

namespace {

// Bytes outside a to z, including those of UTF-8 sequences, pass unchanged, so upper-casing
// neither depends on the locale nor damages non-ASCII text.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Gives one byte for each input byte. ReplacePlaceholder relies on this: an offset found in the
// upper-cased copy is used to cut the original text.
std::string AsciiUpperText(std::string_view aText) {
  std::string upper(aText.size(), '\0');
  std::transform(aText.begin(), aText.end(), upper.begin(), AsciiUpper);
  return upper;
}

// Ignores the case of ASCII letters, as ReplacePlaceholder does, so both agree on whether a
// placeholder is present.
bool ContainsPlaceholder(std::string_view aText, std::string_view aPlaceholder) {
  return AsciiUpperText(aText).find(AsciiUpperText(aPlaceholder)) != std::string::npos;
}

// Strips blanks and control characters from both ends. The result is a view into the argument and
// must not outlive it.
std::string_view Trim(std::string_view aText) {
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would be
  // stripped as blanks.
  while (!aText.empty() && static_cast<unsigned char>(aText.front()) <= ' ')
    aText.remove_prefix(1);
  while (!aText.empty() && static_cast<unsigned char>(aText.back()) <= ' ')
    aText.remove_suffix(1);
  return aText;
}

// Puts the separator between parts but not at the ends: "A" and "B" with " - " give "A - B". An
// empty list gives an empty text.
std::string Joined(const std::vector<std::string>& aParts, std::string_view aSeparator) {
  std::string text;
  for (std::size_t i = 0; i < aParts.size(); ++i) {
    if (i > 0)
      text += aSeparator;
    text += aParts[i];
  }
  return text;
}

// Guards Converter(). As a function-local static it is built at its first use, whichever thread
// comes first.
std::mutex& ConverterLock() {
  static std::mutex sLock;
  return sLock;
}

// Hold ConverterLock() while reading or assigning the result; both users in this unit do.
TPlaceholderTagConverter& Converter() {
  static TPlaceholderTagConverter sConverter;
  return sConverter;
}

// The summary's tag names, worked out once (the font list's rows do the
// same with their tag text).
const std::string& SummaryTags(TFontSummary& aSummary) {
  // HasTags marks TagString as worked out, so a later change of converter does not reach this
  // summary while the flag stays set.
  if (aSummary.HasTags)
    return aSummary.TagString;
  TPlaceholderTagConverter converter;
  {
    // The converter is copied under the lock and called after its release. If the lock were held
    // during the call, a worker waiting for the GUI thread could block a GUI thread that is itself
    // waiting in SetPlaceholderTagConverter.
    std::lock_guard guard(ConverterLock());
    converter = Converter();
  }
  if (converter) {
    // Captures the summary by reference and fills it in place. The code below reads TagString
    // right after the call, so the conversion must be complete when Synchronize returns.
    auto convert = [&] { aSummary.TagsDirty = converter(aSummary.TagString, aSummary.TagIds); };
    // The tag list belongs to the GUI thread.
    if (MainThreadId() != 0 && threading::CurrentThreadId() != MainThreadId())
      TThreadEx::Synchronize("ReplaceFontPlaceholders.Tags", convert);
    else
      convert();
  } else {
    // With no converter set, the ids are emptied but TagString is left as it was, and that text is
    // what the caller gets.
    aSummary.TagIds.clear();
    aSummary.TagsDirty = false;
  }
  aSummary.HasTags = true;
  return aSummary.TagString;
}

// Whether a link may point at the address: http, https and mailto
// addresses and relative ones. A browser drops blanks, tabs and line breaks
// inside an address and control characters around it before it reads the
// scheme, so they are dropped here too before the scheme is judged.
bool IsSafeLinkAddress(std::string_view aAddress) {
  // The probe serves the judgement alone; the address itself is not changed. For example "java", a
  // line break and "script:x" become "JAVASCRIPT:X", whose scheme is refused.
  std::string probe;
  for (const char c : aAddress)
    if (static_cast<unsigned char>(c) > ' ')
      probe += AsciiUpper(c);
  const std::size_t colon = probe.find(':');
  if (colon == std::string::npos)
    return true;
  // The text before the first colon is a candidate scheme. In "a/b:c" it is "A/B", whose slash
  // cannot occur in a scheme, so the address counts as relative.
  const std::string_view scheme = std::string_view(probe).substr(0, colon);
  const auto schemeChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  // Text before the colon that cannot be a scheme makes a relative address.
  if (scheme.empty() || !(scheme.front() >= 'A' && scheme.front() <= 'Z') ||
      !std::all_of(scheme.begin(), scheme.end(), schemeChar))
    return true;
  return scheme == "HTTP" || scheme == "HTTPS" || scheme == "MAILTO";
}

} // namespace

// Types 1 to 7 index the table at type minus 1; other values give "Unknown". The variable suffix
// is added in either case: type 2 with aVariable gives "OpenType TT (VAR)".
std::string FontTypeText(int aFontType, bool aVariable) {
  static constexpr std::array<const char*, 7> kTypes = {
      "TrueType", "OpenType TT", "OpenType CFF", "OpenType Collection", "Type 1", "OpenType Collection TT",
      "OpenType Collection CFF"};
  std::string text = aFontType >= 1 && aFontType <= 7 ? kTypes[static_cast<std::size_t>(aFontType - 1)] : "Unknown";
  if (aVariable)
    text += " (VAR)";
  return text;
}

// Negative values mean no data and give "--". Bits 0x08, 0x04 and 0x02 choose the name and are
// tested in that order, so the more permissive one wins when several are set: 0x0C gives
// "Editable". Bit 0x01 has no influence.
std::string FontEmbeddingText(int aEmbedding) {
  if (aEmbedding < 0)
    return "--";
  std::string text;
  if ((aEmbedding & 0x0E) == 0)
    text = "Installable";
  else if ((aEmbedding & 0x08) != 0)
    text = "Editable";
  else if ((aEmbedding & 0x04) != 0)
    text = "Print and preview";
  else
    text = "Restricted license";
  // These two bits are independent of the name and of each other: 0x108 gives "Editable, No
  // subsetting".
  if ((aEmbedding & 0x100) != 0)
    text += ", No subsetting";
  if ((aEmbedding & 0x200) != 0)
    text += ", Bitmap only";
  return text;
}

// Gives the bare name for a weight listed in kExact and adds the number otherwise: 400 gives
// "Normal", 420 gives "Normal (420)".
std::string FontWeightText(int aWeight) {
  struct TBand {
    int Last;
    const char* Name;
  };
  // Last is the inclusive upper end of a band. The rows must stay in ascending order, as the
  // search takes the first one whose end is not below the weight.
  static constexpr std::array<TBand, 12> kBands = {{{149, "Thin"},
                                                    {249, "Extra-light"},
                                                    {324, "Light"},
                                                    {374, "Semi-light"},
                                                    {449, "Normal"},
                                                    {549, "Medium"},
                                                    {649, "Semi-bold"},
                                                    {749, "Bold"},
                                                    {849, "Extra-bold"},
                                                    {924, "Black"},
                                                    {974, "Extra-black"},
                                                    {1000, "Super-bold"}}};
  static constexpr std::array<int, 12> kExact = {100, 200, 300, 350, 400, 500, 600, 700, 800, 900, 950, 1000};
  // This limit matches the last band's end of 1000, so the search below always finds a band and
  // may be dereferenced without a test. Change the two together.
  if (aWeight < 1 || aWeight > 1000)
    return "--";
  const auto band = std::find_if(kBands.begin(), kBands.end(), [&](const TBand& b) { return aWeight <= b.Last; });
  if (std::find(kExact.begin(), kExact.end(), aWeight) != kExact.end())
    return band->Name;
  return SafeFormat("%s (%d)", {band->Name, aWeight});
}

// Widths 1 to 9 index the table at width minus 1, so 5 gives "Medium"; other values give "--".
std::string FontWidthText(int aWidth) {
  static constexpr std::array<const char*, 9> kWidths = {
      "Ultra-condensed", "Extra-condensed", "Condensed",      "Semi-condensed", "Medium",
      "Semi-expanded",   "Expanded",        "Extra-expanded", "Ultra-expanded"};
  return aWidth >= 1 && aWidth <= 9 ? kWidths[static_cast<std::size_t>(aWidth - 1)] : "--";
}

// The version comes in thousandths: 1500 gives "1.500". A negative value stands for none.
std::string FontVersionText(int aVersion) {
  return aVersion < 0 ? "--" : SafeFormat("%.3f", {static_cast<double>(aVersion) / 1000});
}

// The result holds printable ASCII alone: control characters, line breaks and non-ASCII text
// become numeric references, such as "&#233;" for é. An apostrophe is not encoded, so an attribute
// built from the result has to stand in double quotes, as in MakeHtmlLink.
std::string HtmlEncode(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (char16_t unit : Utf8ToUtf16(aText)) {
    switch (unit) {
    case u'"': out += "&quot;"; break;
    case u'&': out += "&amp;"; break;
    case u'<': out += "&lt;"; break;
    case u'>': out += "&gt;"; break;
    default:
      if (unit < 32 || unit > 126)
        out += "&#" + std::to_string(static_cast<unsigned>(unit)) + ";";
      else
        out += static_cast<char>(unit);
    }
  }
  return out;
}

// Expects raw, unencoded arguments and encodes each part itself when it builds the link; encoding
// them beforehand would show the references as text.
std::string MakeHtmlLink(std::string_view aText, std::string_view aAddress, std::string_view aTitle) {
  std::string text(Trim(aText));
  std::string address(Trim(aAddress));
  const std::string title(Trim(aTitle));
  // Without an address the trimmed text goes back unencoded. A caller that needs HTML has to
  // handle this case first, as ReplaceFontPlaceholders does.
  if (address.empty())
    return text;
  // Taken before a scheme is added below, so the visible text is the address as it was given.
  if (text.empty())
    text = address;
  // An address with no colon and no leading dot or slash is taken for a bare host name. Without a
  // scheme a browser would resolve it against the page's own location. Calling front() is valid
  // because an empty address has already returned.
  if (address.find(':') == std::string::npos && address.front() != '.' && address.front() != '/' &&
      address.front() != '\\')
    address = "http://" + address;
  // A font's addresses are outside input: only web and mail addresses
  // become links (no "javascript:" or "data:" ones), others give the text.
  if (!IsSafeLinkAddress(address))
    return HtmlEncode(text);
  return "<a href=\"" + HtmlEncode(address) + "\" title=\"" + HtmlEncode(title) + "\">" + HtmlEncode(text) + "</a>";
}

// Replaces each occurrence, ignoring ASCII case. The flags argument has no effect.
void ReplacePlaceholder(std::string& aText, std::string_view aPlaceholder, std::string_view aValue, bool aEncode,
                        TReplaceFlags /*aFlags*/) {
  if (aPlaceholder.empty())
    return;
  // The search runs on upper-cased copies while the output is cut from the original, so the
  // surrounding text keeps its case.
  const std::string upper = AsciiUpperText(aText);
  const std::string key = AsciiUpperText(aPlaceholder);
  std::size_t at = upper.find(key);
  if (at == std::string::npos)
    return;
  const std::string value = aEncode ? HtmlEncode(aValue) : std::string(aValue);
  std::string out;
  std::size_t from = 0;
  // The search goes on behind the match in the unchanged copy, so a value that contains its own
  // placeholder cannot loop. With value "1", "a{X}b{x}" matches at 1 and 5 and becomes "a1b1".
  for (; at != std::string::npos; at = upper.find(key, from)) {
    out.append(aText, from, at - from);
    out += value;
    from = at + key.size();
  }
  out.append(aText, from, std::string::npos);
  aText = std::move(out);
}

// May be called from any thread, thanks to the lock. An empty function switches the conversion
// off; summaries whose HasTags is already set keep their text.
void SetPlaceholderTagConverter(TPlaceholderTagConverter aConverter) {
  std::lock_guard guard(ConverterLock());
  Converter() = std::move(aConverter);
}

// Works on a copy of the template, but may fill the summary's cached tags. The replacements run
// one after another on the same text, so a placeholder inside an inserted value is still filled in
// if its turn comes later; changing the order can change the result.
std::string ReplaceFontPlaceholders(const std::string& aTemplate, TFontSummary& aSummary, bool aEncodeAsHtml) {
  // Stands in when the summary has no font information, so the placeholders are still replaced,
  // with the values of a default record, instead of staying in the text.
  static const TFontInformation kNoInformation;
  const TFontInformation& info = aSummary.FontInfo() != nullptr ? *aSummary.FontInfo() : kNoInformation;
  const TFontExtendedNaming& naming = info.fExtendedNaming;
  std::string text = aTemplate;
  const auto put = [&](std::string_view aPlaceholder, const std::string& aValue) {
    ReplacePlaceholder(text, aPlaceholder, aValue, aEncodeAsHtml);
  };
  // The Panose field is copied byte by byte into the array type the naming functions take; the
  // assertion stops the build if the two sizes ever differ.
  desktop::TPanoseBytes panose{};
  static_assert(sizeof(panose) == sizeof(info.fPanose));
  std::memcpy(panose.data(), &info.fPanose, panose.size());

  put("{FONT_NAME}", info.FullFontNameGenerated());
  put("{FULL_FONT_NAME}", info.fFullFontName);
  put("{FONT_FAMILY}", info.fFamilyPref);
  put("{FONT_STYLE}", info.fSubFamilyPref);
  put("{FONT_VERSION}", FontVersionText(static_cast<std::int32_t>(info.fVersion)));
  put("{FONT_TYPE}", FontTypeText(info.fFontType, info.fVariation == 'Y'));
  put("{FONT_GLYPHS}", std::to_string(info.fGlyphCount));
  put("{FONT_CHARS}", std::to_string(info.fCharCount));
  put("{FONT_FOUNDRY}", info.fFoundryStr);
  put("{FONT_EMBEDDING}", FontEmbeddingText(info.fEmbedding));
  put("{FONT_CLASSIFICATION}", desktop::PanoseFamilyKindName(panose));
  put("{SAMPLE_TEXT}", info.fSampleText);
  put("{FONT_PANOSE}", desktop::PanoseToNumbers(panose));
  put("{FONT_PANOSE_TEXT}", desktop::PanoseToNames(panose));
  put("{FONT_WEIGHT}", FontWeightText(info.fWeight));
  put("{FONT_WIDTH}", FontWidthText(info.fWidth));
  put("{FONT_OS2_VERSION}", std::to_string(info.fOS2Version));
  put("{FONT_TYPO_ASCENDER}", std::to_string(info.fTypoAscender));
  put("{FONT_TYPO_DESCENDER}", std::to_string(info.fTypoDescender));
  put("{FONT_TYPO_LINEGAP}", std::to_string(info.fTypoLineGap));
  put("{FONT_CAP_HEIGHT}", std::to_string(info.fCapHeight));
  put("{FONT_X_HEIGHT}", std::to_string(info.fxheight));
  const std::int32_t fileSize = aSummary.FontStatus().FileSize;
  put("{FONT_FILE_SIZE_BYTES}", std::to_string(fileSize));
  // A negative size is raised to 0 first, since the conversion to unsigned would turn it into an
  // enormous number.
  put("{FONT_FILE_SIZE}", FormatBytes("%.*f %sB", 2, busBinaryLetters,
                                      static_cast<std::uint64_t>(std::max<std::int32_t>(fileSize, 0))));
  std::vector<std::string> paths, names;
  for (const TFontSummaryGroup& group : aSummary.Groups()) {
    paths.push_back(group.Path);
    names.push_back(group.Name);
  }
  // The angle brackets pass through put, so HTML output gets "&lt;None&gt;" and not an unknown
  // tag.
  put("{FONT_GROUPS_FULL}", paths.empty() ? "<None>" : Joined(paths, " - "));
  put("{FONT_GROUPS}", names.empty() ? "<None>" : Joined(names, " - "));
  // Tags are looked up only when the text asks for them.
  if (ContainsPlaceholder(text, "{FONT_TAGS}"))
    put("{FONT_TAGS}", SummaryTags(aSummary));
  // The closing brace is part of the key, so "{FONT_COPYRIGHT}" does not match inside
  // "{FONT_COPYRIGHT_100}" and the order of these lines is free.
  put("{FONT_COPYRIGHT_100}", desktop::TruncateWithEllipsis(naming.Copyright, 100));
  put("{FONT_COPYRIGHT_150}", desktop::TruncateWithEllipsis(naming.Copyright, 150));
  put("{FONT_COPYRIGHT}", naming.Copyright);
  put("{FONT_TRADEMARK_100}", desktop::TruncateWithEllipsis(naming.Trademark, 100));
  put("{FONT_TRADEMARK_150}", desktop::TruncateWithEllipsis(naming.Trademark, 150));
  put("{FONT_TRADEMARK}", naming.Trademark);
  // The links are HTML already. A name without an address is no link: in
  // HTML output it is encoded like every other value, so that a font's name
  // never becomes markup.
  const auto link = [aEncodeAsHtml](const std::string& aName, const std::string& aAddress) {
    // Shortened before encoding, so that no character reference is cut in half. The full name
    // still goes to the link as its title.
    const std::string shortened = desktop::TruncateWithEllipsis(aName, 42);
    if (aEncodeAsHtml && Trim(aAddress).empty())
      return HtmlEncode(Trim(shortened));
    return MakeHtmlLink(shortened, aAddress, aName);
  };
  ReplacePlaceholder(text, "{FONT_VENDOR}", link(naming.Manufacturer, naming.URLVendor), false);
  ReplacePlaceholder(text, "{FONT_DESIGNER}", link(naming.Designer, naming.URLDesigner), false);
  return text;
}

// ---- the print preview window ---------------------------------------------

namespace {

// ZoomChosen depends on this order: the last two items are the fit commands, and each one before
// them is a number followed by a single character.
const QStringList kZoomItems = {"400%", "200%", "150%", "125%", "100%", "75%", "50%", "25%", "Fit Width", "Fit Page"};

// The choices are written into aPrinter; the result merely tells whether the dialog was accepted.
// With no pages, no range is preset.
bool RunQtPrintDialog(QWidget* aParent, QPrinter& aPrinter, int aPageCount) {
  QPrintDialog dialog(&aPrinter, aParent);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, true);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  dialog.setMinMax(0, aPageCount);
  if (aPageCount > 0)
    dialog.setFromTo(1, aPageCount);
  return dialog.exec() == QDialog::Accepted;
}

} // namespace

TPreviewForm::TPreviewForm(const TPrintingContext& aContext, QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                              Qt::WindowCloseButtonHint),
      fContext(aContext) {
  setObjectName("PreviewForm");
  setWindowTitle("Print Preview");
  QFont arial(QStringLiteral("Arial"));
  arial.setPointSize(8);
  setFont(arial);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  CreateToolbar();
  layout->addWidget(tbPreview);
  fPrintPreview = new preview::TPrintPreview(this);
  fPrintPreview->setObjectName("PrintPreview");
  fPrintPreview->PrintJobTitle = QStringLiteral("Print Preview");
  // UpdateToolbar uses the toolbar's actions and boxes, so CreateToolbar has to run before this
  // callback can be called.
  fPrintPreview->OnZoomChange = [this] { UpdateToolbar(); };
  layout->addWidget(fPrintPreview, 1);

  // The loader lies over the preview and is in no layout, which is why PlaceLoader centres it by
  // hand, here and after each resize.
  pnlLoader = new QFrame(this);
  pnlLoader->setObjectName("pnlLoader");
  pnlLoader->setFixedSize(200, 96);
  pnlLoader->setAutoFillBackground(true);
  QPalette white = pnlLoader->palette();
  white.setColor(QPalette::Window, Qt::white);
  pnlLoader->setPalette(white);
  auto* loaderLayout = new QVBoxLayout(pnlLoader);
  imgLoader = new QLabel(pnlLoader);
  imgLoader->setObjectName("imgLoader");
  imgLoader->setFixedSize(32, 32);
  imgLoader->setAlignment(Qt::AlignCenter);
  lblLoader = new QLabel("Loading...", pnlLoader);
  lblLoader->setObjectName("lblLoader");
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPointSize(8);
  tahoma.setBold(true);
  lblLoader->setFont(tahoma);
  QPalette grey = lblLoader->palette();
  grey.setColor(QPalette::WindowText, Qt::gray);
  lblLoader->setPalette(grey);
  lblLoader->setAlignment(Qt::AlignCenter);
  loaderLayout->addWidget(imgLoader, 0, Qt::AlignHCenter);
  loaderLayout->addWidget(lblLoader);
  // Scale in percent of 96 dpi: 144 dpi gives 150.
  const int scale = static_cast<int>(std::lround(logicalDpiX() * 100.0 / 96));
  if (fContext.AssignLoader)
    fContext.AssignLoader(*imgLoader, scale);

  // One timer serves both showing and hiding the loader; fLoaderAction tells LoaderTimer which is
  // due.
  tmrLoader = new QTimer(this);
  tmrLoader->setSingleShot(true);
  // Never before the 400 ms are up (a coarse timer may fire 5 % early).
  tmrLoader->setTimerType(Qt::PreciseTimer);
  connect(tmrLoader, &QTimer::timeout, this, [this] { LoaderTimer(); });
  // Limits how long a page waits for its fonts; ShowCurrentPage starts it and painting stops it.
  tmrWait = new QTimer(this);
  tmrWait->setSingleShot(true);
  connect(tmrWait, &QTimer::timeout, this, [this] { WaitTimer(); });

  // Both functions are replaceable, and their callers test them for empty before the call.
  Beep = [] { QApplication::beep(); };
  ExecPrintDialog = [this](QPrinter& aPrinter, int aPageCount) { return RunQtPrintDialog(this, aPrinter, aPageCount); };

  // Keys reach the window before its controls.
  const auto key = [this](const QKeySequence& aKey, std::function<void()> aDo) {
    auto* shortcut = new QShortcut(aKey, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(aDo));
  };
  key(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { fPrintPreview->SetZoomState(preview::zsZoomToFit); });
  // The two factors are reciprocal, so zooming out and in again returns to the start, apart from
  // rounding: 100 to 80 to 100.
  key(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { SetZoomBy(0.8); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { SetZoomBy(1.25); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { SetZoomBy(1.25); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Home), [this] { FirstPage(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_End), [this] { LastPage(); });
  for (int previous : {Qt::Key_PageUp, Qt::Key_Left, Qt::Key_Comma})
    key(QKeySequence(previous), [this] { PreviousPage(); });
  for (int next : {Qt::Key_PageDown, Qt::Key_Right, Qt::Key_Period})
    key(QKeySequence(next), [this] { NextPage(); });

  // Default size and position come first, so that a stored placement can override them.
  resize(900, 700);
  CenterOnScreen();
  if (fContext.Settings != nullptr)
    fPlacementRestored =
        desktop::TLayoutManager::RestoreFormPlacement(*fContext.Settings, "position", "preview", this, false);
  // Shown but still, until the first page is painted.
  fLoaderAction = laLoaderHidden;
  pnlLoader->show();
  pnlLoader->raise();
  PlaceLoader();
  UpdateToolbar();
  AfterConstruction();
}

TPreviewForm::~TPreviewForm() {
  // Goes first, so the grabber, which may outlive the window, no longer calls into a form that is
  // being taken down.
  RemoveGrabberCallback();
  tmrLoader->stop();
  tmrWait->stop();
  // A counting thread hands calls to this (the GUI) thread: it is stopped
  // here, where waiting for it serves them, before the renderer goes.
  if (auto* grid = dynamic_cast<TPreviewFontsCharacterGrid*>(ThePreviewFonts.get()))
    grid->StopCounting();
  // The renderer was built on references to the preview control and the font list, so it is
  // released while the control still exists.
  ThePreviewFonts.reset();
  if (fContext.Settings != nullptr)
    desktop::TLayoutManager::StoreFormPlacement(*fContext.Settings, "position", "preview", this);
}

void TPreviewForm::CreateToolbar() {
  tbPreview = new QToolBar(this);
  tbPreview->setObjectName("tbPreview");
  tbPreview->setFloatable(false);
  tbPreview->setMovable(false);
  const int scale = static_cast<int>(std::lround(logicalDpiX() * 100.0 / 96));
  // Creates an action and appends it to the toolbar at once, so the order of the calls below is
  // the order of the buttons. Icons are optional.
  const auto action = [&](const char* aName, const char* aCaption, const char* aIcon) {
    auto* a = new QAction(QString::fromUtf8(aCaption), this);
    a->setObjectName(aName);
    a->setToolTip(QString::fromUtf8(aCaption));
    if (fContext.Icon)
      a->setIcon(fContext.Icon(aIcon, scale));
    tbPreview->addAction(a);
    return a;
  };
  acPrint = action("acPrint", "Print", "document-print");
  // The program's print shortcut prints from the preview too.
  acPrint->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  acPrint->setShortcutContext(Qt::WindowShortcut);
  acPrintSettings = action("acPrintSettings", "Print Settings", "document-properties");
  tbPreview->addSeparator();
  acFitWidth = action("acFitWidth", "Fit Width", "zoom-fit-width");
  acFitPage = action("acFitPage", "Fit Page", "zoom-fit-best");
  acFitWidth->setCheckable(true);
  acFitPage->setCheckable(true);
  tbPreview->addSeparator();
  cmbZoom = new QComboBox(tbPreview);
  cmbZoom->setObjectName("cmbZoom");
  cmbZoom->setEditable(true);
  // Typed zooms must not join the list: added items would shift the indexes that ZoomChosen
  // interprets.
  cmbZoom->setInsertPolicy(QComboBox::NoInsert);
  cmbZoom->addItems(kZoomItems);
  tbPreview->addWidget(cmbZoom);
  tbPreview->addSeparator();
  acFirstPage = action("acFirstPage", "First Page", "go-first");
  acPreviousPage = action("acPreviousPage", "Previous Page", "go-previous");
  edtPage = new QLineEdit(QStringLiteral("0 of 0"), tbPreview);
  edtPage->setObjectName("edtPage");
  edtPage->setAlignment(Qt::AlignCenter);
  // 80 pixels at 96 dpi, 120 at 144 dpi.
  edtPage->setFixedWidth(static_cast<int>(std::lround(80.0 * logicalDpiX() / 96)));
  tbPreview->addWidget(edtPage);
  acNextPage = action("acNextPage", "Next Page", "go-next");
  acLastPage = action("acLastPage", "Last Page", "go-last");
  // "Close" at the toolbar's right end.
  auto* spacer = new QWidget(tbPreview);
  spacer->setObjectName("spacer");
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  tbPreview->addWidget(spacer);
  acClose = action("acClose", "Close", "window-close");
  // A command with a picture shows the picture (its caption as its hint),
  // one without its caption.
  for (QAction* a : tbPreview->actions())
    if (auto* button = qobject_cast<QToolButton*>(tbPreview->widgetForAction(a)))
      button->setToolButtonStyle(a->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);

  connect(acPrint, &QAction::triggered, this, [this] { PrintClicked(); });
  connect(acPrintSettings, &QAction::triggered, this, [this] { PrintSettingsClicked(); });
  connect(acFitWidth, &QAction::triggered, this, [this] { fPrintPreview->SetZoomState(preview::zsZoomToWidth); });
  connect(acFitPage, &QAction::triggered, this, [this] { fPrintPreview->SetZoomState(preview::zsZoomToFit); });
  connect(acFirstPage, &QAction::triggered, this, [this] { FirstPage(); });
  connect(acPreviousPage, &QAction::triggered, this, [this] { PreviousPage(); });
  connect(acNextPage, &QAction::triggered, this, [this] { NextPage(); });
  connect(acLastPage, &QAction::triggered, this, [this] { LastPage(); });
  connect(acClose, &QAction::triggered, this, [this] { reject(); });
  // This signal reports a user's choice, not changes made by code, so UpdateToolbar can write the
  // box without triggering a zoom.
  connect(cmbZoom, qOverload<int>(&QComboBox::activated), this, [this](int aIndex) { ZoomChosen(aIndex); });
  connect(cmbZoom->lineEdit(), &QLineEdit::returnPressed, this, [this] { ZoomEntered(); });
  connect(edtPage, &QLineEdit::returnPressed, this, [this] { PageBoxEntered(); });
}

void TPreviewForm::Initialize() {
  if (fContext.FontGrabber != nullptr) {
    // Set before the renderer exists, so no ready call for the first page's fonts is missed.
    fContext.FontGrabber->Callback = desktop::TGrabberReadyCallBack::Of<&TPreviewForm::GrabberReady>(this);
    fCallbackSet = true;
  }
  fPrintPreview->GetPrinterOptions();
  fPrintPreview->SetZoomState(preview::zsZoomToFit);
  // -1 in both fields means all pages, as in PrintClicked.
  PrintPageStart = -1;
  PrintPageEnd = -1;
  // The renderers take the list by reference, so the empty substitute is static and outlives the
  // call.
  static desktop::TBasicFontList sNoFonts;
  desktop::TBasicFontList& fonts = fIds != nullptr ? *fIds : sNoFonts;
  switch (PrintOptions) {
  case poCharacterSet: {
    auto grid = std::make_unique<TPreviewFontsCharacterGrid>(fonts, *fPrintPreview, fContext);
    // Sizes are in hundredths of a millimetre, the unit LayoutPages also converts from: 1050 is
    // 10.5 mm.
    grid->SetMinColumnWidth(preview::TPrintPreview::HiMetricToX(1050));
    grid->SetRowHeight(preview::TPrintPreview::HiMetricToX(1300));
    grid->SetHeaderHeight(preview::TPrintPreview::HiMetricToY(440));
    // Connected before LayoutPages starts the count, because the grid can report a new number of
    // pages later on.
    grid->OnNumberOfPagesChange = [this](TObjectEx*, int aPages) { NumberOfPagesChange(aPages); };
    ThePreviewFonts = std::move(grid);
    break;
  }
  case poFontListing:
    ThePreviewFonts = std::make_unique<TPreviewFontsFontListing>(fonts, *fPrintPreview, fContext);
    break;
  case poFontListingCompact:
    ThePreviewFonts = std::make_unique<TPreviewFontsFontListingCompact>(fonts, *fPrintPreview, fContext);
    break;
  default:
    ThePreviewFonts = std::make_unique<TPreviewFontsFontInformation>(fonts, *fPrintPreview, fContext);
    break;
  }
  LayoutPages();
  // Nothing is drawn between the two calls. They prepare the document whose page 1 PaintWhenReady
  // clears and redraws for each logical page; ShowCurrentPage does nothing while the control has
  // no page.
  fPrintPreview->BeginDoc();
  fPrintPreview->EndDoc();
  ShowCurrentPage();
}

// Cuts off the two sources of late painting, the grabber and the wait timer, before the renderer
// is finalized.
void TPreviewForm::Finalize() {
  RemoveGrabberCallback();
  tmrWait->stop();
  if (ThePreviewFonts)
    ThePreviewFonts->Finalize();
}

void TPreviewForm::RemoveGrabberCallback() {
  // The callback is cleared only while it still points to this form; one that someone else has set
  // since is left alone.
  if (fCallbackSet && fContext.FontGrabber != nullptr &&
      fContext.FontGrabber->Callback == desktop::TGrabberReadyCallBack::Of<&TPreviewForm::GrabberReady>(this))
    fContext.FontGrabber->Callback = {};
  fCallbackSet = false;
}

// Shrinks the page by the renderer's margins, has the pages counted and returns to the first one.
// Page number 0 means that there is no page yet.
void TPreviewForm::LayoutPages() {
  if (!ThePreviewFonts)
    return;
  const TPrintMargins& margins = ThePreviewFonts->Settings().Margins;
  // Margins come in millimetres: 12.5 becomes 1250 hundredths, which are then converted to preview
  // units for each axis.
  const auto hundredths = [](double aMillimetres) { return static_cast<int>(std::lround(aMillimetres * 100)); };
  QRect bounds = fPrintPreview->PageBounds();
  bounds.setTop(bounds.top() + preview::TPrintPreview::HiMetricToY(hundredths(margins.Top)));
  bounds.setBottom(bounds.bottom() - preview::TPrintPreview::HiMetricToY(hundredths(margins.Bottom)));
  bounds.setLeft(bounds.left() + preview::TPrintPreview::HiMetricToX(hundredths(margins.Left)));
  bounds.setRight(bounds.right() - preview::TPrintPreview::HiMetricToX(hundredths(margins.Right)));
  ThePreviewFonts->SetPageBounds(bounds);
  ThePreviewFonts->CalculateNumberOfPages();
  fLogicalTotalPages = ThePreviewFonts->NumberOfPages();
  FLogicalCurrentPage = fLogicalTotalPages > 0 ? 1 : 0;
}

void TPreviewForm::ShowCurrentPage() {
  if (FLogicalCurrentPage != 0 && fPrintPreview->TotalPages() > 0 && ThePreviewFonts) {
    try {
      SetLoaderAction(laLoaderPreShow);
      // Forgets the painted page, so the same page number is painted again after a new layout.
      fPaintedPage = -1;
      ThePreviewFonts->InitPage(FLogicalCurrentPage);
      // Started before the first attempt to paint, which stops it again if the page is ready at
      // once. A negative wait is raised to 0, as timers take no negative interval.
      tmrWait->start(std::max(0, ThePreviewFonts->FontWaitTime()));
      PaintWhenReady();
      ThePreviewFonts->FlushOutdated();
    } catch (...) {
      // The page stays as it was.
    }
  }
  UpdateToolbar();
}

// Called from several places, often more than once for a page. The tests make the extra calls
// harmless: a page is painted once, and not before it is initialized.
void TPreviewForm::PaintWhenReady() {
  if (!ThePreviewFonts || FLogicalCurrentPage == 0 || FLogicalCurrentPage == fPaintedPage ||
      !ThePreviewFonts->PageInitialized(FLogicalCurrentPage))
    return;
  fPrintPreview->ClearPage(1);
  // If editing cannot begin, fPaintedPage stays unchanged, so a later call can try again.
  if (!fPrintPreview->BeginEdit(1))
    return;
  ThePreviewFonts->PaintPage(FLogicalCurrentPage);
  fPrintPreview->EndEdit();
  fPaintedPage = FLogicalCurrentPage;
  tmrWait->stop();
  // Restarts the loader timer for hiding, which also cancels a showing still pending.
  SetLoaderAction(laLoaderPreHide);
  UpdateToolbar();
}

// The argument is ignored: PageInitialized decides whether enough fonts are there, whichever one
// has just arrived.
void TPreviewForm::GrabberReady(std::int32_t) { PaintWhenReady(); }

void TPreviewForm::WaitTimer() {
  // Fonts that did not come in time are left out of the page.
  if (!ThePreviewFonts || FLogicalCurrentPage == 0 || FLogicalCurrentPage == fPaintedPage)
    return;
  ThePreviewFonts->GiveUpWaiting(FLogicalCurrentPage);
  PaintWhenReady();
}

void TPreviewForm::NumberOfPagesChange(int aNumberOfPages) {
  fLogicalTotalPages = aNumberOfPages;
  // The first pages may be reported after LayoutPages found none. Page 1 is then opened; later
  // reports merely refresh the page count and the buttons.
  if (FLogicalCurrentPage == 0 && fLogicalTotalPages > 0) {
    FLogicalCurrentPage = 1;
    ShowCurrentPage();
    return;
  }
  UpdateToolbar();
}

// Starting the timer again drops its earlier deadline, so a page painted before kLoaderShowMs is
// over brings up no loader and does not flicker.
void TPreviewForm::SetLoaderAction(TLoaderAction aAction) {
  fLoaderAction = aAction;
  if (aAction == laLoaderPreShow)
    tmrLoader->start(kLoaderShowMs);
  else if (aAction == laLoaderPreHide)
    tmrLoader->start(kLoaderHideMs);
}

// Acts on the latest request; in any other state a timeout does nothing.
void TPreviewForm::LoaderTimer() {
  if (fLoaderAction == laLoaderPreShow) {
    fLoaderAction = laLoaderShowing;
    PlaceLoader();
    pnlLoader->show();
    pnlLoader->raise();
    if (fContext.AnimateLoader)
      fContext.AnimateLoader(*imgLoader, true);
  } else if (fLoaderAction == laLoaderPreHide) {
    fLoaderAction = laLoaderHidden;
    pnlLoader->hide();
    if (fContext.AnimateLoader)
      fContext.AnimateLoader(*imgLoader, false);
  }
}

bool TPreviewForm::LoaderVisible() const { return pnlLoader->isVisible(); }

void TPreviewForm::PlaceLoader() {
  // Centres the panel: in a window of 900 by 700 the panel of 200 by 96 goes to 350, 302.
  pnlLoader->move((width() - pnlLoader->width()) / 2, (height() - pnlLoader->height()) / 2);
}

void TPreviewForm::resizeEvent(QResizeEvent* aEvent) {
  TQVBaseForm::resizeEvent(aEvent);
  PlaceLoader();
}

void TPreviewForm::UpdateToolbar() {
  const bool pages = fLogicalTotalPages > 0;
  acFirstPage->setEnabled(pages && FLogicalCurrentPage > 1);
  acPreviousPage->setEnabled(pages && FLogicalCurrentPage > 1);
  acNextPage->setEnabled(pages && FLogicalCurrentPage < fLogicalTotalPages);
  acLastPage->setEnabled(pages && FLogicalCurrentPage < fLogicalTotalPages);
  const bool ready = fPrintPreview->State() == preview::psReady && fPrintPreview->PrinterInstalled();
  acPrint->setEnabled(ready);
  acPrintSettings->setEnabled(ready);
  // Clicking a checkable action toggles it by itself, so the check marks are set again from the
  // real zoom state.
  acFitWidth->setChecked(fPrintPreview->ZoomState() == preview::zsZoomToWidth);
  acFitPage->setChecked(fPrintPreview->ZoomState() == preview::zsZoomToFit);
  // Text being typed is not overwritten while the box has the focus.
  if (!cmbZoom->lineEdit()->hasFocus())
    cmbZoom->setEditText(QString::number(fPrintPreview->Zoom()) + "%");
  edtPage->setText(QStringLiteral("%1 of %2").arg(FLogicalCurrentPage).arg(fLogicalTotalPages));
}

// The one gate for page turns, so its callers may pass numbers out of range: PreviousPage on page
// 1 passes 0, which leaves the page as it is and just refreshes the toolbar.
void TPreviewForm::GoToPage(int aPage) {
  if (aPage < 1 || aPage > fLogicalTotalPages || aPage == FLogicalCurrentPage) {
    UpdateToolbar();
    return;
  }
  FLogicalCurrentPage = aPage;
  ShowCurrentPage();
}

void TPreviewForm::FirstPage() {
  GoToPage(1);
  // Scrolls even if page 1 was already shown, so the command also leads back to its top.
  fPrintPreview->ScrollToTop();
}

void TPreviewForm::LastPage() {
  GoToPage(fLogicalTotalPages);
  fPrintPreview->ScrollToTop();
}

void TPreviewForm::PreviousPage() { GoToPage(FLogicalCurrentPage - 1); }
void TPreviewForm::NextPage() { GoToPage(FLogicalCurrentPage + 1); }

void TPreviewForm::PageBoxEntered() {
  bool number = false;
  // The whole text must be a number from 1 to the page count; "3" is accepted, but the displayed
  // form "3 of 12" is not.
  const int page = edtPage->text().trimmed().toInt(&number);
  if (!number || page < 1 || page > fLogicalTotalPages) {
    if (Beep)
      Beep();
    // The box keeps the page shown.
    UpdateToolbar();
    return;
  }
  GoToPage(page);
  UpdateToolbar();
}

// With ten items, index 8 is Fit Width and 9 is Fit Page. Others lose their percent sign: index 2,
// "150%", sets 150. A negative index means no item and is ignored.
void TPreviewForm::ZoomChosen(int aIndex) {
  if (aIndex == kZoomItems.size() - 2)
    fPrintPreview->SetZoomState(preview::zsZoomToWidth);
  else if (aIndex == kZoomItems.size() - 1)
    fPrintPreview->SetZoomState(preview::zsZoomToFit);
  else if (aIndex >= 0)
    fPrintPreview->SetZoom(kZoomItems[aIndex].chopped(1).toInt());
  UpdateToolbar();
}

void TPreviewForm::ZoomEntered() {
  QString text = cmbZoom->currentText().trimmed();
  if (text.endsWith(u'%'))
    text.chop(1);
  bool number = false;
  const int zoom = text.toInt(&number);
  // Text that is no number sets the present zoom again, so the entry is in effect dropped.
  fPrintPreview->SetZoom(number ? zoom : fPrintPreview->Zoom());
  // UpdateToolbar skips the box while it has the focus, so the focus goes first to let the actual
  // zoom replace the typed text.
  cmbZoom->lineEdit()->clearFocus();
  UpdateToolbar();
}

void TPreviewForm::SetZoomBy(double aFactor) {
  // Halves round away from zero: 50 enlarged by 1.25 is 62.5 and becomes 63.
  fPrintPreview->SetZoom(static_cast<int>(std::lround(fPrintPreview->Zoom() * aFactor)));
  UpdateToolbar();
}

// Prints nothing itself: it stores the user's choices in the form and closes it as accepted. A
// cancelled dialog leaves the preview open and the fields unchanged.
void TPreviewForm::PrintClicked() {
  if (fPrintPreview->State() != preview::psReady || !ExecPrintDialog)
    return;
  QPrinter& printer = fPrintPreview->Printer();
  printer.setDocName(fPrintPreview->PrintJobTitle);
  // The printer object keeps its last range, so it is reset to all pages before each dialog.
  printer.setPrintRange(QPrinter::AllPages);
  if (!ExecPrintDialog(printer, fLogicalTotalPages))
    return;
  switch (printer.printRange()) {
  case QPrinter::Selection:
  case QPrinter::CurrentPage:
    // A selection has no other meaning in the preview, so both choices stand for the page on show.
    PrintPageStart = PrintPageEnd = FLogicalCurrentPage;
    break;
  case QPrinter::PageRange:
    PrintPageStart = printer.fromPage();
    PrintPageEnd = printer.toPage();
    break;
  default:
    PrintPageStart = PrintPageEnd = -1;
    break;
  }
  // At least one copy, even if the printer reports none.
  Copies = std::max(1, printer.copyCount());
  Collate = printer.collateCopies();
  accept();
}

void TPreviewForm::PrintSettingsClicked() {
  if (fPrintPreview->State() != preview::psReady)
    return;
  if (!preview::ShowPrinterSetup(this))
    return;
  // A new setup can change the page bounds, so the options are read first, then the pages are laid
  // out and counted again, and the preview starts over at page 1.
  fPrintPreview->GetPrinterOptions();
  LayoutPages();
  ShowCurrentPage();
}

} // namespace qv::forms
