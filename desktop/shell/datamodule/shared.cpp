/*
 * Builds the program's table-driven actions and connects them to edit commands, themes, dialogs,
 * help and the tray, and carries out dropped files, font-count questions and shell messages. The
 * constructor creates the actions before connecting them, because the connections look them up by
 * object name, and then registers the module as the shell services. Most commands first offer
 * themselves to a callback set by the host and fall back to the program's own forms when none is
 * set. Settings come from the constructor argument or the running client and may be absent, so the
 * methods test for null. A theme change runs from the stored index through the style and palette
 * to the style callback. Message boxes and the options dialog requested on another thread are
 * queued to the module's own thread.
 */
#include "desktop/shell/datamodule/shared.h"

#include "desktop/client/glyphwarden/settings.h"
#include "desktop/shell/datamodule/resources.h"
#include "desktop/shell/dialogs/warning.h"
#include "desktop/shell/forms/about.h"
#include "desktop/shell/forms/fontlibrarymodify.h"
#include "desktop/shell/forms/options.h"
#include "desktop/shell/forms/plugins.h"
#include "desktop/shell/forms/registryfixer.h"
#include "desktop/shell/forms/update.h"
#include "desktop/shell/glyphwarden/client.h"
#include "desktop/shell/glyphwarden/starter.h"
#include "desktop/shell/utils/weblinks.h"
#include "foundation/ncl/languagemanager.h"
#include "foundation/ncl/system.h"
#include "platform/spawn.h"
#include "protocol/tanglewood/fontoperator.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::datamodule {

namespace {

namespace fs = std::filesystem;

// Not owned: the pointer is set through SetSharedModule and cleared by the destructor of the
// module it points at, so it can be null before and after that module's life.
TSharedModule* gModule = nullptr;

// A limit for one operation, uninstalling excepted: 25000 fonts pass on to the question, 25001 are
// refused.
constexpr std::int32_t kMaxFontsAtOnce = 25000;
// The question starts above this count: 100 fonts go through silently, 101 ask.
constexpr std::int32_t kAskAbove = 100;
// Highest suffix tried for a dropped file. Suffixes start at 0 and the plain name is tried first,
// which makes 100000 candidates before the search gives up.
constexpr int kMaxNumberedName = 99998;

// The design order of the action list.
const std::vector<TActionInfo> kActions = {
    // panel toggles
    {"acViewViewsToggle", "View.Panels", "&Views", "Ctrl+F7", "Toggle views panel"},
    {"acViewGroupsToggle", "View.Panels", "&Groups", "Ctrl+F6", "Toggle groups panel"},
    {"acViewCharsToggle", "View.Panels", "&Characters", "F6", "Toggle characters panel"},
    {"acViewSampleToggle", "View.Panels", "&Sample", "F7", "Toggle sample panel"},
    {"acViewZoomToggle", "View.Panels", "&Zoom", "F8", "Toggle zoom panel"},
    {"acViewTagSearchToggle", "View.Panels", "&Tag Search", "F9", "Toggle tag search panel"},
    {"acViewInformationToggle", "View.Panels", "&Information", "Shift+F6", "Toggle information/comparison panel"},
    {"acViewIntegrityToggle", "View.Panels", "I&ntegrity", "Shift+F7", "Toggle integrity panel"},
    {"acViewFontNoteToggle", "View.Panels", "Not&e", "Shift+F8", "Toggle font note panel"},
    {"acViewFontTagsToggle", "View.Panels", "T&ags", "Shift+F9", "Toggle font tag panel"},
    // themes
    {"acThemeAuto", "View.Theme", "&Auto", "", "Use light or dark theme based on Windows settings"},
    {"acThemeLight", "View.Theme", "&Light", "", "Use light theme"},
    {"acThemeDarkPolar", "View.Theme", "Polar &Dark", "", "Use dark theme"},
    {"acThemeDarkImpressive", "View.Theme", "Dar&k", "", "Use dark theme"},
    {"acThemeWindows", "View.Theme", "&Windows", "", "Use Windows theme"},
    // layout shortcut slots
    {"acLoadLayout1", "View.Layouts", "%layout1%", "Ctrl+1", ""},
    {"acLoadLayout2", "View.Layouts", "%layout2%", "Ctrl+2", ""},
    {"acLoadLayout3", "View.Layouts", "%layout3%", "Ctrl+3", ""},
    {"acLoadLayout4", "View.Layouts", "%layout4%", "Ctrl+4", ""},
    {"acLoadLayout5", "View.Layouts", "%layout5%", "Ctrl+5", ""},
    // edit commands
    {"acCut", "Edit", "Cu&t", "Ctrl+X", "Cut to clipboard"},
    {"acCopy", "Edit", "&Copy", "Ctrl+C", "Copy to clipboard"},
    {"acPaste", "Edit", "&Paste", "Ctrl+V", "Paste from clipboard"},
    {"acDelete", "Edit", "&Delete", "Del", "Delete"},
    {"acIgnore", "Edit", "Ig&nore", "", "Ignore selected fonts"},
    {"acSelectAll", "Edit", "Select &All", "Ctrl+A", "Select all"},
    {"acInvertSelection", "Edit", "&Invert Selection", "", "Invert Selections|Inverts the current selection"},
    // the rest
    {"acInstall", "Load/Install", "&Install Selected Font(s)", "", "Install selected font(s)"},
    {"acLoad", "Load/Install", "&Load Selected Font(s)", "", "Load selected font(s)"},
    {"acUninstall", "Load/Install", "&Uninstall Selected Font(s)", "", "Uninstall selected font(s)"},
    {"acPrint", "File", "&Print", "Ctrl+P", "Print"},
    {"acPrintPreview", "File", "Print Previe&w...", "", "Preview before printing"},
    {"acExit", "File", "E&xit", "", "Exit|Quits the application"},
    {"acResetFontSizes", "View", "&Reset Font Sizes", "", "Reset font sizes"},
    {"acHideFontPreview", "View", "Hide &Font Preview", "", "Enable or disable font preview"},
    {"acMainToolbarToggle", "View.Toolbars", "&Main Toolbar", "", "Toggle visibility of the main toolbar"},
    {"acViewManageLayouts", "View.Layouts", "Layout &Manager", "", "Manage docking layouts"},
    {"acViewSaveDockLayout", "View.Layouts", "S&ave Layout", "", "Save current layout"},
    {"acFactoryLayout", "View.Layouts", "&Restore Factory Layout", "", "Restore the factory layout"},
    {"acAddFolder", "Library", "&Add Font Folder", "", "Add a new font folder"},
    {"acFontFolders", "Library", "&Font Folders", "Ctrl+L", "Set up folders containing your fonts"},
    {"acRefreshFolders", "Library", "&Refresh Font Folders", "", "Refresh all font folders"},
    {"acSelectDuplicates", "Library", "Select &Duplicates", "", ""},
    {"acOptions", "Tools", "&Options...", "Ctrl+O", "Options|Change Glyphwarden options"},
    {"acExport", "Tools", "&HTML Export...", "", "Export fonts as web-collection"},
    {"acPlugins", "Tools", "&Plugins...", "", "Open the plugins dialog"},
    {"acRegistryFixer", "Tools", "&Registry Fixer", "", "Open the registry fixer"},
    {"acFontErrors", "Tools", "&Invalid Font Resources", "", "Open the invalid font resources dialog"},
    {"acIgnoredFonts", "Tools", "Ignored &Fonts", "", "Open the ignored fonts dialog"},
    {"acTagManager", "Tools", "&Tag Manager", "", "Open the tag manager"},
    {"acMillwright", "Tools", "Create and Restore &Backups...", "", "Open Millwright to create a backup"},
    {"acDataImport", "Tools", "&Import Font Tags, Ratings, and Notes", "", ""},
    {"acDataExport", "Tools", "&Export Font Tags, Ratings, and Notes", "", ""},
    {"acStartWizard", "Tools", "Getting Started wizard", "", ""},
    {"acHelp", "Help", "&Help Contents", "F1", "Help|Opens the Glyphwarden help file"},
    {"acUserManual", "Help", "&User Manual", "", "User Manual|Open the User Manual (requires Adobe reader)"},
    {"acCheckForUpdates", "Help", "&Check for Updates", "", "Check for updates|Check for updates"},
    {"acWebSite", "Help", "Quorvane &Website", "", "Visit our website"},
    {"acOnlineSupport", "Help", "&Online Support", "", "Go to our online forum for support"},
    {"acAbout", "Help", "&About...", "", "About|About Glyphwarden"},
    {"acQuickSearch", "", "Quick Search", "Ctrl+F", ""},
    {"acRestoreFromTray", "", "Open", "", ""},
};

// The short part of a hint is the tooltip, the long part the status text.
void ApplyHint(QAction& aAction, std::string_view aHint) {
  // A hint without a bar serves as both texts. "Exit|Quits the application" gives the tooltip
  // "Exit" and the status text "Quits the application".
  const std::size_t bar = aHint.find('|');
  const std::string_view shortPart = bar == std::string_view::npos ? aHint : aHint.substr(0, bar);
  const std::string_view longPart = bar == std::string_view::npos ? aHint : aHint.substr(bar + 1);
  aAction.setToolTip(QString::fromUtf8(shortPart.data(), static_cast<qsizetype>(shortPart.size())));
  aAction.setStatusTip(QString::fromUtf8(longPart.data(), static_cast<qsizetype>(longPart.size())));
}

// Each entry pairs a snippet name with its English text. The text is also the lookup key in
// TranslateLibraryViewsText, so rewording one here without rewording it at the callers leaves that
// view untranslated.
const TSnippetRec kLibraryViews[] = {
    {"LibraryViewsPredefined", "Predefined Views"},
    {"LibraryViewsCustom", "Custom Views"},
    {"LibraryViewsActive", "Active Fonts"},
    {"LibraryViewsLibrary", "Library"},
    {"LibraryViewsRecentlyAdded", "Recently Added"},
    {"LibraryViewsTopRated", "Top Rated Fonts"},
    {"LibraryViewsUngrouped", "Ungrouped Fonts"},
    {"LibraryViewsUnrated", "Unrated Fonts"},
    {"LibraryViewsUntagged", "Untagged Fonts"},
    {"LibraryViewsAccessedToday", "Accessed Today"},
    {"LibraryViewsRecentlyAccessed", "Recently Accessed"},
    {"LibraryViewsSerif", "Serif"},
    {"LibraryViewsSansSerif", "Sans Serif"},
};

// The text is passed before the number, so a format must name %s ahead of %d.
std::string Format(const char* aFormat, const std::string& aText, std::int64_t aNumber) {
  return SnippetFormat({"", aFormat}, {aText, aNumber});
}

// Sizes are compared first because that settles most differing files without reading them. A file
// that can't be examined or opened counts as different, which makes the caller choose another name
// rather than skip the copy.
bool SameBytes(const std::string& aLeft, const std::string& aRight) {
  std::error_code ec;
  // A failed size query yields the largest value, so one failure shows up as unequal sizes; the
  // error code catches the case where both fail and the values match.
  if (fs::file_size(aLeft, ec) != fs::file_size(aRight, ec) || ec)
    return false;
  std::ifstream left(aLeft, std::ios::binary);
  std::ifstream right(aRight, std::ios::binary);
  if (!left || !right)
    return false;
  // The form with both end iterators also gives false when one file ends early, for instance
  // because it changed after the size check.
  return std::equal(std::istreambuf_iterator<char>(left), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(right), std::istreambuf_iterator<char>());
}

// "taken" when another file holds the name, "there" when it holds the same
// bytes, "free" otherwise.
enum class TSlot { Free, There, Taken };
// Decides whether a candidate name can be used for aSource; FindDropTarget walks the names until
// this gives Free or There for everything it has to place.
TSlot SlotOf(const std::string& aSource, const std::string& aTarget) {
  std::error_code ec;
  // The link itself is examined, not what it points to. A dangling link therefore occupies its
  // name, in agreement with the exclusive create in CopyExclusive, which would refuse it too.
  if (!fs::exists(fs::symlink_status(aTarget, ec)))
    return TSlot::Free;
  return SameBytes(aSource, aTarget) ? TSlot::There : TSlot::Taken;
}

// Puts the number between stem and extension: "/fonts/arial.ttf" with 0 becomes
// "/fonts/arial0.ttf". Only the last extension is split off, so "a.b.ttf" becomes "a.b0.ttf".
std::string Numbered(const std::string& aTarget, int aNumber) {
  const fs::path path(aTarget);
  return (path.parent_path() / (path.stem().string() + std::to_string(aNumber) + path.extension().string())).string();
}

// Copies without ever replacing a file: the target is created exclusively.
bool CopyExclusive(const std::string& aSource, const std::string& aTarget) {
  // The source is opened before the target is created, so an unreadable source leaves no empty
  // file behind.
  const int in = ::open(aSource.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  // O_EXCL makes the check and the creation one step. A file that appeared after FindDropTarget
  // chose the name makes the open fail instead of being overwritten.
  const int out = ::open(aTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    // The target is not unlinked here: the open failed, so whatever holds that name was not
    // created by this call.
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrives; the read is repeated and not
    // counted as an error.
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      // Zero bytes mean the end of the source and success; a negative count is a real read error.
      ok = got == 0;
      break;
    }
    // A write may accept fewer bytes than offered, so the rest is written from where it stopped.
    // With 65536 bytes read and 40000 accepted, the next write offers the remaining 25536.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0) {
        // This break leaves the write loop only; the test of ok after it ends the read loop.
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok)
      break;
  }
  ::close(in);
  // Some file systems report a delayed write error only at close, so its result decides about
  // success as well.
  if (::close(out) != 0)
    ok = false;
  // A partial copy is removed. Left in place it would hold the name, and a later drop of the same
  // font would be given a numbered one.
  if (!ok)
    ::unlink(aTarget.c_str());
  return ok;
}

// The factory hands over ownership of the style, so it is held only long enough to copy its
// palette out. The application's current style is not touched.
QPalette LightPalette() {
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  return fusion->standardPalette();
}

// Colours for the dark themes, set by hand on top of a default palette; HandleThemes applies them
// together with the Fusion style.
QPalette DarkPalette() {
  QPalette palette;
  const QColor window(45, 45, 48);
  const QColor base(30, 30, 30);
  const QColor text(230, 230, 230);
  const QColor disabled(127, 127, 127);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::ToolTipBase, window);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, disabled);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::red);
  palette.setColor(QPalette::Link, QColor(86, 156, 214));
  palette.setColor(QPalette::Highlight, QColor(38, 79, 120));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Light, QColor(70, 70, 74));
  palette.setColor(QPalette::Midlight, QColor(60, 60, 64));
  palette.setColor(QPalette::Mid, QColor(40, 40, 42));
  palette.setColor(QPalette::Dark, QColor(20, 20, 20));
  palette.setColor(QPalette::Shadow, Qt::black);
  // The calls above set a colour for all groups at once, so the disabled shades have to come after
  // them or they would be overwritten.
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, disabled);
  return palette;
}

// The desktop portal's colour scheme: 1 prefers dark, 2 light, 0 no
// preference. Asked on the session bus with a short bound.
std::optional<bool> PortalUsesLightTheme() {
  // An empty result means that the desktop gave no answer: no portal, a failed call or a value
  // that is not a number. HandleThemes then stays with the light theme.
  QDBusInterface portal("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                        "org.freedesktop.portal.Settings");
  if (!portal.isValid())
    return std::nullopt;
  // In milliseconds. The call blocks the calling thread, so a portal that doesn't answer may hold
  // it for half a second at most.
  portal.setTimeout(500);
  const QDBusReply<QDBusVariant> reply = portal.call("Read", "org.freedesktop.appearance", "color-scheme");
  if (!reply.isValid())
    return std::nullopt;
  QVariant value = reply.value().variant();
  // Some portals wrap the value once more.
  if (value.canConvert<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  if (!ok)
    return std::nullopt;
  // Only 1 asks for dark. Both 0 (no preference) and 2 give true, so a desktop without a
  // preference gets the light theme.
  return scheme != 1;
}

} // namespace

// The table has static storage, so the reference stays valid for the whole run.
const std::vector<TActionInfo>& SharedActionTable() { return kActions; }

// Gives the verb that VerifyFontOperation puts into its messages, as in "Cannot %s more than %d
// fonts at once".
std::string FontOperationVerb(std::uint32_t aOperation) {
  // The operation report's names, with every other operation a deletion.
  const std::string_view name = FontOperationReportName(aOperation);
  return name.empty() ? std::string("delete") : std::string(name);
}

// Computes the stars without painting, so that DrawRating only has to copy pictures. Each of the
// five places stands for 20 points. A rating of 50 gives images 16, 16, 17 and, if empty stars are
// wanted, 18 and 18; without them the result has three entries.
std::vector<TRatingStar> RatingStars(int aStarWidth, int aStarHeight, bool aDrawEmpty, int aRating, int aAlignment,
                                     const QRect& aRect) {
  std::vector<TRatingStar> stars;
  int left;
  // 0 aligns left, 2 centres and any other value aligns right. For stars 16 wide in a rectangle
  // from 0 with width 200, the row starts at 0, 60 or 120.
  switch (aAlignment) {
    case 0: left = aRect.left(); break;
    case 2: left = aRect.left() + aRect.width() / 2 - (5 * aStarWidth) / 2; break;
    default: left = aRect.left() + aRect.width() - 5 * aStarWidth; break;
  }
  const int top = aRect.top() + (aRect.height() - aStarHeight) / 2;
  // Ratings outside 0 to 100 are pulled to the nearest end, so -5 draws like 0 and 130 like 100.
  int rest = std::clamp(aRating, 0, 100);
  for (int i = 0; i < 5; ++i) {
    // More than 10 points left in a place give image 16, 1 to 10 give 17 and none gives 18. A
    // rating of 15 therefore shows 16 in the first place.
    const int image = rest == 0 ? 18 : rest <= 10 ? 17 : 16;
    if (image != 18 || aDrawEmpty)
      stars.push_back({image, left + i * aStarWidth, top});
    // Stops at zero rather than going negative; a negative rest would be taken for 1 to 10 points
    // by the test above.
    rest = rest < 20 ? 0 : rest - 20;
  }
  return stars;
}

// Chooses where a dropped file goes in aFolder without touching the disk's contents. A .pfm file
// is placed together with the .pfb beside it, both under the same number so that they still match
// by name. An empty Target in the result means that no name was usable.
TDropTarget FindDropTarget(const std::string& aFile, const std::string& aFolder) {
  TDropTarget target;
  target.Source = aFile;
  const fs::path source(aFile);
  const std::string first = (fs::path(aFolder) / source.filename()).string();
  std::string ext = source.extension().string();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes outside ASCII can be. Only this copy is changed; the target keeps the spelling of the
  // source.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string companionFirst;
  if (ext == ".PFM") {
    fs::path companion = source;
    companion.replace_extension(".pfb");
    std::error_code ec;
    // File names can be case-sensitive, so both spellings are tried, lower case first. With
    // neither present the .pfm is placed alone.
    if (!fs::exists(companion, ec)) {
      companion.replace_extension(".PFB");
      if (!fs::exists(companion, ec))
        companion.clear();
    }
    if (!companion.empty()) {
      target.CompanionSource = companion.string();
      companionFirst = (fs::path(aFolder) / companion.filename()).string();
    }
  }
  // -1 stands for the plain name. If "arial.ttf" is held by a different font, "arial0.ttf" comes
  // next, then "arial1.ttf", until a candidate is free or already holds the same bytes.
  for (int number = -1; number <= kMaxNumberedName; ++number) {
    const std::string name = number < 0 ? first : Numbered(first, number);
    const TSlot slot = SlotOf(target.Source, name);
    TSlot companionSlot = TSlot::Free;
    std::string companionName;
    if (!target.CompanionSource.empty()) {
      companionName = number < 0 ? companionFirst : Numbered(companionFirst, number);
      companionSlot = SlotOf(target.CompanionSource, companionName);
    }
    // A pair is accepted only when both halves agree. If "x.pfm" is free but "x.pfb" belongs to
    // another font, the search moves on to "x0.pfm" and "x0.pfb" instead of splitting the pair.
    // The same happens when one half is there and the other is free.
    const bool bothThere = slot == TSlot::There && (target.CompanionSource.empty() || companionSlot == TSlot::There);
    const bool bothFree = slot == TSlot::Free && companionSlot == TSlot::Free;
    if (bothThere || bothFree) {
      // Set for a file already there as well; AlreadyThere tells the caller that nothing has to be
      // copied.
      target.Target = name;
      target.CompanionTarget = companionName;
      target.AlreadyThere = bothThere;
      return target;
    }
  }
  // Every candidate was refused; ProcessDroppedFiles reads the empty name as a failure for this
  // file.
  target.Target.clear();
  return target;
}

TSharedModule* SharedModule() { return gModule; }
void SetSharedModule(TSharedModule* aModule) { gModule = aModule; }

// The platform style's name is recorded in the initialisers, before HandleThemes can replace the
// style. Constructed after a switch to Fusion, the module could no longer return to the platform's
// own look. The constructor applies no theme itself.
TSharedModule::TSharedModule(desktop::TGlyphwardenSettings* aSettings, QObject* aParent)
    : QObject(aParent),
      fSettings(aSettings),
      fActionControls(std::make_unique<glyphwarden::TActionControls>()),
      fPlatformStyle(QApplication::style() != nullptr ? QApplication::style()->name() : QString()) {
  setObjectName("SharedModule");
  // Must come before ConnectActions, which looks up each action by name and would raise on the
  // first one missing.
  CreateActions();
  ConnectActions();
  fTray = std::make_unique<QSystemTrayIcon>();
  fTray->setToolTip(QApplication::applicationName());
  // Done last, so that the module has its actions and tray icon by the time others can reach it as
  // the shell services.
  desktop::SetShellServices(this);
}

// Subscribes to the portal's change signal once, however often HandleThemes runs; a second
// connection would apply the theme twice for one change. The flag is set before the bus is tried,
// so a session without a bus is not tried again.
void TSharedModule::WatchPortal() {
  if (fPortalWatched)
    return;
  fPortalWatched = true;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The slot is named by a string, so its signature has to match the declaration exactly; a
  // mismatch shows only at run time, as a connection that fails.
  if (bus.isConnected())
    bus.connect("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                "org.freedesktop.portal.Settings", "SettingChanged", this,
                SLOT(PortalSettingChanged(QString, QString, QDBusVariant)));
}

// The signal reports all portal settings, hence the filter. The theme index is tested because the
// subscription remains after the user picks a fixed theme. The new value is ignored, since
// HandleThemes asks the portal again.
void TSharedModule::PortalSettingChanged(const QString& aNamespace, const QString& aKey, const QDBusVariant&) {
  if (aNamespace == "org.freedesktop.appearance" && aKey == "color-scheme" && fThemeIndex == kThemeAuto)
    HandleThemes();
}

// Each global pointer is cleared only while it still names this module, so destroying an old
// module does not unregister its successor.
TSharedModule::~TSharedModule() {
  if (desktop::ShellServices() == this)
    desktop::SetShellServices(nullptr);
  if (gModule == this)
    gModule = nullptr;
  fTray.reset();
  // The actions were created without a parent, so nothing else deletes them.
  for (QAction* action : fActions)
    delete action;
}

// The settings passed to the constructor win over those of the client. The client is looked up at
// each call, so one that starts after this module is still found. The result is null when neither
// exists.
desktop::TGlyphwardenSettings* TSharedModule::Settings() const {
  if (fSettings != nullptr)
    return fSettings;
  if (glyphwarden::TGlyphwardenClient* client = glyphwarden::GlyphwardenClient())
    return client->Settings();
  return nullptr;
}

// Creates one action per table row and keeps the table's order, which decides which action
// ActionForShortCut finds first when two share a key.
void TSharedModule::CreateActions() {
  for (const TActionInfo& info : kActions) {
    auto* action = new QAction(QString::fromUtf8(info.Caption));
    // This name is the key by which Action finds it; the connections and the state updates depend
    // on it.
    action->setObjectName(info.Name);
    action->setProperty("category", QString::fromUtf8(info.Category));
    if (info.ShortCut[0] != '\0') {
      // The table spells keys in the portable form ("Ctrl+F7", "Del"), which is read the same way
      // in each user language.
      action->setShortcut(QKeySequence(QString::fromUtf8(info.ShortCut), QKeySequence::PortableText));
      // The main window routes its keys to the list; other windows bind
      // the actions they show.
      action->setShortcutContext(Qt::ApplicationShortcut);
    }
    ApplyHint(*action, info.Hint);
    fActions.push_back(action);
  }
  // Actions that show a state need to be checkable before a check mark can be set on them. A name
  // here that the table lacks raises an exception while the module is constructed.
  for (const char* name : {"acViewViewsToggle", "acViewGroupsToggle", "acViewCharsToggle", "acViewSampleToggle",
                           "acViewZoomToggle", "acViewTagSearchToggle", "acViewInformationToggle",
                           "acViewIntegrityToggle", "acViewFontNoteToggle", "acViewFontTagsToggle", "acThemeAuto",
                           "acThemeLight", "acThemeDarkPolar", "acThemeDarkImpressive", "acThemeWindows",
                           "acHideFontPreview", "acMainToolbarToggle"})
    Action(name)->setCheckable(true);
  // Slots without a layout are hidden until the main window's update says.
  for (const char* name : {"acLoadLayout1", "acLoadLayout2", "acLoadLayout3", "acLoadLayout4"})
    Action(name)->setVisible(false);
  Action("acPlugins")->setVisible(false);
}

// Connects each action to its work with this module as the context object, so the connections end
// with the module. Optional callbacks are tested when the action fires, not here, and can
// therefore be set later.
void TSharedModule::ConnectActions() {
  using glyphwarden::TCtrlAction;
  const std::pair<const char*, TCtrlAction> edits[] = {
      {"acCut", glyphwarden::caCut},           {"acCopy", glyphwarden::caCopy},
      {"acPaste", glyphwarden::caPaste},       {"acDelete", glyphwarden::caDelete},
      {"acIgnore", glyphwarden::caIgnore},     {"acSelectAll", glyphwarden::caSelectAll},
      {"acInvertSelection", glyphwarden::caInvertSel},
  };
  for (const auto& [name, ctrlAction] : edits) {
    // A structured binding can't be captured by a lambda before C++20, so the value is copied into
    // a plain variable first. The theme loop below does the same.
    const TCtrlAction action = ctrlAction;
    connect(Action(name), &QAction::triggered, this, [this, action] { ExecuteEditAction(action); });
  }
  const std::pair<const char*, int> themes[] = {{"acThemeAuto", kThemeAuto},
                                                {"acThemeLight", kThemeLight},
                                                {"acThemeDarkPolar", kThemeDarkPolar},
                                                {"acThemeDarkImpressive", kThemeDarkImpressive},
                                                {"acThemeWindows", kThemeWindows}};
  for (const auto& [name, index] : themes) {
    const int theme = index;
    connect(Action(name), &QAction::triggered, this, [this, theme] { SetTheme(theme); });
  }
  connect(Action("acAddFolder"), &QAction::triggered, this, [this] { AddFontFolder(""); });
  connect(Action("acMillwright"), &QAction::triggered, this, [this] { RunMillwright(); });
  connect(Action("acOptions"), &QAction::triggered, this, [this] { ShowOptions("Appearance"); });
  // The host's callback has precedence. The built-in plugin manager needs a running client for its
  // context, so without callback and client the action does nothing.
  connect(Action("acPlugins"), &QAction::triggered, this, [this] {
    if (OnShowPlugins)
      OnShowPlugins();
    else if (glyphwarden::GlyphwardenClient() != nullptr)
      forms::ShowPluginManager(forms::ProgramPluginFormContext(), MainWindow ? MainWindow() : nullptr);
  });
  connect(Action("acRegistryFixer"), &QAction::triggered, this, [this] {
    if (OnShowRegistryFixer)
      OnShowRegistryFixer();
    else if (glyphwarden::GlyphwardenClient() != nullptr)
      forms::ShowRegistryFixer(forms::ProgramRegistryFixerContext(), MainWindow ? MainWindow() : nullptr);
  });
  connect(Action("acRestoreFromTray"), &QAction::triggered, this, [this] { RestoreFromTray(); });
  // The settings may be missing, in which case the form is started with a null wrapper.
  connect(Action("acCheckForUpdates"), &QAction::triggered, this, [this] {
    desktop::TGlyphwardenSettings* settings = Settings();
    forms::StartUpdateForm(MainWindow ? MainWindow() : nullptr, settings != nullptr ? settings->Wrapper() : nullptr,
                           false);
  });
  connect(Action("acHelp"), &QAction::triggered, this, [this] { ShowHelpContents(); });
  connect(Action("acUserManual"), &QAction::triggered, this, [] { TSystemUtils::OpenUserManualPDF(); });
  connect(Action("acWebSite"), &QAction::triggered, this,
          [this] { utils::OpenWebLink(MainWindow ? MainWindow() : nullptr, utils::wlHome, false); });
  connect(Action("acOnlineSupport"), &QAction::triggered, this,
          [this] { utils::OpenWebLink(MainWindow ? MainWindow() : nullptr, utils::wlForum, false); });
  connect(Action("acAbout"), &QAction::triggered, this, [this] { ShowAbout(); });
  // Closing the window instead of quitting lets its close handling run, which may still refuse.
  connect(Action("acExit"), &QAction::triggered, this, [this] {
    if (MainWindow)
      if (QWidget* window = MainWindow())
        window->close();
  });
}

// Never gives null: an unknown name raises, so callers use the result without a test. It is a
// linear search that compares names exactly, case included.
QAction* TSharedModule::Action(std::string_view aName) const {
  for (QAction* action : fActions)
    if (action->objectName().toStdString() == aName)
      return action;
  RaiseError("No action " + std::string(aName));
}

// Disabled actions are passed over, so a key whose first owner is disabled can still reach a later
// one. Actions without a shortcut are skipped, otherwise an empty sequence would match the first
// of them. Null means that no action takes the key.
QAction* TSharedModule::ActionForShortCut(const QKeySequence& aKeys) const {
  for (QAction* action : fActions)
    if (action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == aKeys)
      return action;
  return nullptr;
}

// ---- helpers ----------------------------------------------------------------

bool TSharedModule::ConfirmAction(QWidget* aOwner, const std::string& aSettingsName, const std::string& aCaption,
                                  const std::string& aQuestion) {
  desktop::TGlyphwardenSettings* settings = Settings();
  // A stored false means that the user turned this question off, which counts as yes. Without
  // settings or without a name the question is asked each time.
  if (settings != nullptr && !aSettingsName.empty() && !settings->ReadBool("warnings", aSettingsName, true))
    return true;
  dialogs::TWarningDialogResult result;
  dialogs::ShowWarningDialog(aOwner, aCaption, aQuestion, mtWarning, 0x30 /* exclamation */, true, result);
  // The "show again" choice is not stored on a refusal. A stored false would make later calls
  // return true without asking, the opposite of what the user just answered.
  if (result.ModalResult != mrYes)
    return false;
  if (settings != nullptr && !aSettingsName.empty())
    settings->WriteBool("warnings", aSettingsName, result.ShowAgain);
  return true;
}

// Gate before a bulk operation. Installing 25001 fonts is refused with a message, uninstalling
// 25001 only asks, and 100 or fewer of either pass without a question.
bool TSharedModule::VerifyFontOperation(std::int32_t aCount, std::uint32_t aOperation) {
  const std::string verb = FontOperationVerb(aOperation);
  if (aCount > kMaxFontsAtOnce && aOperation != foUninstall) {
    ShowMessageBox(Format("Cannot %s more than %d fonts at once", verb, kMaxFontsAtOnce), desktop::TMessageIcon::Error);
    return false;
  }
  if (aCount <= kAskAbove)
    return true;
  std::string name;
  // Each kind of operation has its own stored answer, so turning off the install question keeps
  // the uninstall one. Other operations leave the name empty, and ConfirmAction then asks every
  // time.
  switch (aOperation) {
    case foInstall:
    case foInstallSmart: name = "installmanyfonts"; break;
    case foLoad: name = "loadmanyfonts"; break;
    case foUninstall: name = "uninstallmanyfonts"; break;
    default: break;
  }
  return ConfirmAction(MainWindow ? MainWindow() : nullptr, name, Format("Confirm %s %d fonts", verb, aCount),
                       Format("You are about to %s more than %d fonts. Continue?", verb, kAskAbove));
}

bool TSharedModule::CheckThisOrSimilarFontIsInstalledOrLoaded(QWidget* aOwner, const std::string& aCaption,
                                                               bool aActive) {
  // Characters from an active font need no warning. For the rest the answer comes from
  // ConfirmAction, so a question turned off by the user counts as consent.
  if (aActive)
    return true;
  return ConfirmAction(aOwner, "characteriscopiedfromunactivefont", aCaption,
                       "Because most applications can only display installed and loaded fonts, it is likely "
                       "characters from this font fail to display in other applications, unless you install or "
                       "load this font. Do you want to continue?");
}

void TSharedModule::DrawRating(QPainter& aCanvas, const TIconList* aImages, bool aDrawEmpty, int aRating,
                               int aAlignment, const QRect& aRect) {
  if (aImages == nullptr)
    return;
  // The list's pictures are square, so its one size serves as width and height. Should the list be
  // too short for a star's index, Pixmap gives an empty picture and nothing is drawn there.
  for (const TRatingStar& star : RatingStars(aImages->Size(), aImages->Size(), aDrawEmpty, aRating, aAlignment, aRect))
    aCanvas.drawPixmap(star.Left, star.Top, aImages->Pixmap(star.ImageIndex));
}

// A callback takes over the whole job. Otherwise the client's library manager is needed; if there
// is none, the request is logged and dropped without a message to the user.
void TSharedModule::AddFontFolder(const std::string& aFolder) {
  if (OnAddFontFolder) {
    OnAddFontFolder(aFolder);
    return;
  }
  glyphwarden::TGlyphwardenClient* client = glyphwarden::GlyphwardenClient();
  desktop::TGlyphwardenLibraryManager* library = client != nullptr ? client->LibraryManager() : nullptr;
  if (library == nullptr) {
    LogText("Add font folder %s: there is no library manager", {aFolder});
    return;
  }
  forms::AddFontFolder(*library, Settings(), aFolder, MainWindow ? MainWindow() : nullptr);
}

// A dropped folder is added itself, a dropped file stands for the folder it lies in. A path that
// can't be examined or does not exist is ignored silently.
void TSharedModule::ProcessDroppedPath(const std::string& aPath) {
  std::error_code ec;
  const fs::file_status status = fs::status(aPath, ec);
  if (ec)
    return;
  if (fs::is_directory(status))
    AddFontFolder(aPath);
  else if (fs::exists(status))
    AddFontFolder(fs::path(aPath).parent_path().string());
}

// With a target folder the files are copied into it; without one the drop means adding a font
// folder.
bool TSharedModule::ProcessDroppedFiles(const std::vector<std::string>& aFiles, const std::string& aFolder) {
  if (aFolder.empty()) {
    // Only the first path counts here, and the result is true whatever became of it.
    if (!aFiles.empty())
      ProcessDroppedPath(aFiles.front());
    return true;
  }
  // One failed file does not stop the others; the result is true only if every file was copied or
  // already present.
  bool ok = true;
  for (const std::string& file : aFiles) {
    const TDropTarget target = FindDropTarget(file, aFolder);
    if (target.Target.empty()) {
      ok = false;
      continue;
    }
    // The same bytes are in the folder already, which counts as success. Dropping a file twice
    // thus makes no numbered duplicate.
    if (target.AlreadyThere)
      continue;
    if (!CopyExclusive(target.Source, target.Target))
      ok = false;
    if (!target.CompanionSource.empty() && !CopyExclusive(target.CompanionSource, target.CompanionTarget))
      ok = false;
  }
  // Called once after the whole batch, also when some or all copies failed or were skipped, so the
  // receiver can't take it as a sign of success.
  if (OnDroppedFilesCopied)
    OnDroppedFilesCopied();
  return ok;
}

std::string TSharedModule::TranslateInformationRowText(const std::string& aText) {
  return LanguageManager().GetSnippet("InformationRows", aText);
}

std::string TSharedModule::TranslateViewColumnText(const std::string& aText) {
  return LanguageManager().GetSnippet("ViewColumns", aText);
}

// The callers hold the English text, not the snippet name, so the table is searched by text: "Top
// Rated Fonts" leads to the snippet "LibraryViewsTopRated". A text that isn't in the table comes
// back unchanged.
std::string TSharedModule::TranslateLibraryViewsText(const std::string& aText) {
  for (const TSnippetRec& snippet : kLibraryViews)
    if (snippet.Text == aText)
      return SnippetText(snippet);
  return aText;
}

// ---- themes -----------------------------------------------------------------

void TSharedModule::SetTheme(int aIndex) {
  // Set before HandleThemes, which works from this field. Without settings the choice still takes
  // effect but lasts only as long as the module.
  fThemeIndex = aIndex;
  if (desktop::TGlyphwardenSettings* settings = Settings())
    settings->WriteInteger("gui", "theme", aIndex);
  HandleThemes();
}

// Turns the theme index into a style and a palette for the whole application. It can be called
// again at any time, as the portal's change signal does while the theme is automatic.
void TSharedModule::HandleThemes() {
  bool dark = false;
  bool platform = false;
  switch (fThemeIndex) {
    case kThemeAuto: {
      std::optional<bool> light;
      // A callback replaces the portal completely: while one is set, the session bus is neither
      // asked nor watched.
      if (AppsUseLightTheme) {
        light = AppsUseLightTheme();
      } else {
        // The portal is asked, and listened to, only while the theme
        // follows the desktop.
        WatchPortal();
        light = PortalUsesLightTheme();
      }
      // Dark needs a definite answer; an unknown preference leaves the light theme.
      dark = light.has_value() && !*light;
      break;
    }
    // Both dark choices lead to the same style and palette here.
    case kThemeDarkPolar:
    case kThemeDarkImpressive: dark = true; break;
    case kThemeWindows: platform = true; break;
    // The light theme and an unknown index, for instance one from damaged settings, leave both
    // flags false and end up light.
    default: break;
  }
  // Stored before the callback at the end, so that a receiver asking for the state sees the new
  // one.
  fDark = dark;
  if (platform) {
    // Returns to the style recorded at construction, or to Fusion if none was. If the factory
    // doesn't know the name, the present style and palette stay.
    if (QStyle* style = QStyleFactory::create(fPlatformStyle.isEmpty() ? "Fusion" : fPlatformStyle)) {
      QApplication::setStyle(style);
      QApplication::setPalette(style->standardPalette());
    }
  } else {
    // The application takes ownership of the style. The palette follows the style so that the
    // chosen colours replace the ones the style brings with it.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(dark ? DarkPalette() : LightPalette());
  }
  if (OnStyleChanged)
    OnStyleChanged();
}

// ---- edit commands ----------------------------------------------------------

void TSharedModule::ExecuteEditAction(glyphwarden::TCtrlAction aAction) {
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr)
    return;
  bool handled = false;
  // The program's own controls are asked first. Only when none of them handled the action do the
  // line-edit rules below apply, so one command is not carried out twice.
  fActionControls->DoSupportedAction(focused, aAction, handled);
  if (handled)
    return;
  QLineEdit* edit = qobject_cast<QLineEdit*>(focused);
  // A combo box that accepts typing is served through the line edit inside it; one that only
  // offers a list has nothing to edit.
  if (edit == nullptr)
    if (auto* combo = qobject_cast<QComboBox*>(focused); combo != nullptr && combo->isEditable())
      edit = combo->lineEdit();
  if (edit == nullptr)
    return;
  switch (aAction) {
    case glyphwarden::caCut: edit->cut(); break;
    case glyphwarden::caCopy: edit->copy(); break;
    case glyphwarden::caPaste: edit->paste(); break;
    case glyphwarden::caDelete: edit->del(); break;
    case glyphwarden::caSelectAll: edit->selectAll(); break;
    // Ignoring fonts and inverting a selection have no meaning in a line edit, so they do nothing
    // there.
    default: break;
  }
}

void TSharedModule::UpdateEditActions() {
  using namespace glyphwarden;
  // Starts with nothing allowed, so all seven edit actions are disabled when no widget has the
  // focus.
  TCtrlActions enabled = 0;
  QWidget* focused = QApplication::focusWidget();
  // The line-edit rules apply only if the probe says that it doesn't know the control. They follow
  // the same order as ExecuteEditAction, so that an enabled action finds something to act on.
  if (focused != nullptr && !fActionControls->ProbeSupportedActions(focused, enabled)) {
    const QClipboard* clipboard = QApplication::clipboard();
    // The clipboard can have no data object at all, so the pointer is tested before its content.
    const bool text = clipboard != nullptr && clipboard->mimeData() != nullptr && clipboard->mimeData()->hasText();
    QLineEdit* edit = qobject_cast<QLineEdit*>(focused);
    bool readOnly = false;
    if (edit != nullptr)
      readOnly = edit->isReadOnly();
    else if (auto* combo = qobject_cast<QComboBox*>(focused); combo != nullptr && combo->isEditable())
      edit = combo->lineEdit();
    if (edit != nullptr) {
      const bool selection = edit->hasSelectedText();
      // Copying changes nothing, so a read-only edit allows it too. Cut, delete, paste and select
      // all are offered for a writable edit only. A writable edit with selected text and no text
      // on the clipboard enables copy, cut, delete and select all.
      if (selection)
        enabled |= ActionBit(caCopy);
      if (!readOnly) {
        if (selection)
          enabled |= ActionBit(caCut) | ActionBit(caDelete);
        if (text)
          enabled |= ActionBit(caPaste);
        enabled |= ActionBit(caSelectAll);
      }
    }
  }
  const std::pair<const char*, TCtrlAction> edits[] = {
      {"acCut", caCut},       {"acCopy", caCopy},           {"acPaste", caPaste},
      {"acDelete", caDelete}, {"acIgnore", caIgnore},       {"acSelectAll", caSelectAll},
      {"acInvertSelection", caInvertSel},
  };
  // Writes every action's state in both directions, so states left over from the previously
  // focused control are cleared.
  for (const auto& [name, action] : edits)
    Action(name)->setEnabled((enabled & ActionBit(action)) != 0);
}

// The edit actions are updated after the host's callback, so their state follows the focused
// control even if the callback has set them too.
void TSharedModule::RefreshControlActions() {
  if (OnMainActionListUpdate)
    OnMainActionListUpdate();
  UpdateEditActions();
}

// Moves the window to the tray, provided the setting is on and a main window callback exists;
// otherwise it changes nothing.
void TSharedModule::Minimize() {
  desktop::TGlyphwardenSettings* settings = Settings();
  if (settings == nullptr || !settings->ReadBool("appearance", "minimizetotray", false) || !MainWindow)
    return;
  if (QWidget* window = MainWindow())
    window->hide();
  // The icon has to be visible before showMessage below, because Qt shows no balloon for a hidden
  // one.
  fTray->show();
  // The explanation appears once per user: the flag defaults to true and is cleared at its first
  // use.
  if (settings->ReadBool("appearance", "firsttray", true)) {
    settings->WriteBool("appearance", "firsttray", false);
    fTray->showMessage("Restoring the window.", "Click the system tray icon to restore the window.",
                       QSystemTrayIcon::Information);
  }
}

void TSharedModule::RestoreFromTray() {
  fTray->hide();
  if (MainWindow)
    if (QWidget* window = MainWindow()) {
      // Three steps are needed: showNormal makes the hidden window visible and undoes a minimised
      // state, raise puts it above the others, and activateWindow asks for the keyboard focus.
      window->showNormal();
      window->raise();
      window->activateWindow();
    }
}

// Plain concatenation, so it relies on AppPath ending with a separator.
std::string TSharedModule::MillwrightPath() const { return TSystemUtils::AppPath() + "Millwright"; }

// Starts the backup program detached and doesn't wait for it. The working directory is the
// application's own, not the one this process was started from.
void TSharedModule::RunMillwright() {
  const std::string path = MillwrightPath();
  std::error_code ec;
  // Tests for execute permission, so a file that is present but not executable gives the same
  // message as a missing one.
  if (::access(path.c_str(), X_OK) != 0) {
    ShowMessageBox("File not found.", desktop::TMessageIcon::Error);
    return;
  }
  platform::SpawnOptions options;
  options.argv = {path};
  options.workingDir = TSystemUtils::AppPath();
  // The file can still fail to start after passing the test above; a negative result reports that
  // to the user as well.
  if (platform::SpawnDetached(options, ec) < 0)
    ShowMessageBox("File not found.", desktop::TMessageIcon::Error);
}

// ---- help -------------------------------------------------------------------

std::string TSharedModule::HelpFileName() { return TSystemUtils::AppPath() + "help/index.html"; }

void TSharedModule::ShowHelpContents() {
  const std::string help = HelpFileName();
  std::error_code ec;
  // The launcher is tried only for an existing file. A missing file and a failed launch lead to
  // the same message with the full path.
  if (fs::is_regular_file(help, ec) && TSystemUtils::LaunchFile(help))
    return;
  ShowMessageBox(SnippetFormat({"", "%s could not open the help file %s."},
                               {QApplication::applicationName().toStdString(), help}),
                 desktop::TMessageIcon::Information);
}

// The adjacent literals form one static string, so the caller must not free it.
const char* TSharedModule::AboutCredits() {
  return "The font list, the panels' trees and the character grid are built on the item views of the Qt toolkit\n"
         "(Qt 6 Widgets), used under the GNU Lesser General Public License, version 3.";
}

void TSharedModule::ShowAbout() {
  forms::TAboutDialog::ShowModalEx(AboutCredits(), MainWindow ? MainWindow() : nullptr);
}

// ---- shell services ---------------------------------------------------------

void TSharedModule::ShowMessageBox(const std::string& aText, desktop::TMessageIcon aIcon) {
  // Widgets may only be used on the GUI thread, to which this object belongs. The lambda holds
  // copies of the text and the icon, since the caller's string may be gone when it runs.
  if (QThread::currentThread() != thread()) {
    // A client module's thread: the box waits for the GUI thread's loop.
    QMetaObject::invokeMethod(this, [this, aText, aIcon] { ShowMessageBox(aText, aIcon); }, Qt::QueuedConnection);
    // The calling thread goes on at once; it can't conclude from the return that the user has seen
    // the box.
    return;
  }
  // A callback that returns true has dealt with the message, for example by showing it elsewhere;
  // false lets the box appear.
  if (OnMessageBox && OnMessageBox(aText, aIcon))
    return;
  QWidget* owner = MainWindow ? MainWindow() : nullptr;
  const QString text = QString::fromStdString(aText);
  const QString title = QApplication::applicationName();
  switch (aIcon) {
    case desktop::TMessageIcon::Information: QMessageBox::information(owner, title, text); break;
    case desktop::TMessageIcon::Warning: QMessageBox::warning(owner, title, text); break;
    case desktop::TMessageIcon::Error: QMessageBox::critical(owner, title, text); break;
  }
}

// Lets code without access to the actions start one by a public name. Two names are known;
// anything else is logged and ignored.
void TSharedModule::RunAction(const std::string& aAction) {
  const char* name = aAction == "PluginManager"   ? "acPlugins"
                     : aAction == "RegistryFixer" ? "acRegistryFixer"
                                                  : nullptr;
  if (name == nullptr) {
    LogError("No shell action %s", {aAction});
    return;
  }
  QAction* action = Action(name);
  // Queued even on the GUI thread, so the dialog opens after the caller has returned to the event
  // loop. With the action as the context, the call is dropped if the action is deleted first.
  QMetaObject::invokeMethod(action, [action] { action->trigger(); }, Qt::QueuedConnection);
}

void TSharedModule::ShowOptions(const std::string& aPage) {
  if (QThread::currentThread() != thread()) {
    // From another thread the call returns before the dialog opens, so such a caller can't read
    // the user's choice straight afterwards.
    QMetaObject::invokeMethod(this, [this, aPage] { ShowOptions(aPage); }, Qt::QueuedConnection);
    return;
  }
  // The appearance page is the starting value. An unknown page name is logged, but the dialog
  // still opens.
  forms::TOptionsFormTab tab = forms::ofAppearance;
  if (!forms::OptionsFormTabFromName(aPage, tab))
    LogError("No options page %s", {aPage});
  desktop::TGlyphwardenSettings* settings = Settings();
  // The form takes the settings by reference, so it can't be opened without them.
  if (settings == nullptr) {
    LogError("No settings for the options");
    return;
  }
  // Modal, and over before the call returns: a caller (a notification's
  // settings button) reads what the user chose.
  forms::TOptionsForm::ShowModalEx(tab, *settings, MainWindow ? MainWindow() : nullptr);
}

} // namespace qv::datamodule
