/*
 * Carries out what a font view asks of the rest of the desktop program: confirmations, dialogs,
 * the group clipboard, the HTML export and showing a font's file. Most methods only pass the call
 * on with the stored settings and owner window. Showing a file has its own path:
 * FileManagerRequest builds the request, the session bus is tried first, and opening the plain
 * folder is the fallback.
 */
#include "desktop/shell/gui/fontviewhost.h"

#include "desktop/export/forms/htmlexport.h"
#include "desktop/gui/applicationprogress.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/deletefonts.h"
#include "desktop/shell/forms/fontfilelocation.h"
#include "desktop/shell/glyphwarden/clipboard.h"
#include "foundation/ncl/system.h"
#include "platform/paths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QUrl>

#include <filesystem>

namespace qv::gui {

namespace {

namespace fs = std::filesystem;

// Compares folders as the file system names them, with one trailing "/".
std::string FolderText(const fs::path& aFolder) {
  // The normalisation works on the text alone and does not follow symbolic links: "/a/b/../c//"
  // becomes "/a/c/". The root keeps its slash in the loop and ends as "//", which still compares
  // equal because both sides go through this function.
  std::string text = aFolder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text + "/";
}

} // namespace

// Blocks the calling thread for up to 5 seconds. False means that there is no session bus, an
// error came back or the time ran out, and tells ShowInFileManager to open the folder itself.
bool AskFileManager(const TFileManagerRequest& aRequest) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1",
                                                     QString::fromStdString(aRequest.Method));
  call << QStringList{QString::fromStdString(aRequest.Uri)} << QString();
  // A file manager that is not running is started by the bus; it answers
  // within seconds or not at all.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

TFileManagerRequest FileManagerRequest(const std::string& aPath) {
  const fs::path file(desktop::FontFilePath(aPath));
  TFileManagerRequest request;
  request.Folder = file.parent_path().string();
  const bool inFontsFolder = FolderText(file.parent_path()) == FolderText(platform::FontsDir());
  // In the fonts folder no file is selected, the folder alone opens.
  request.Method = inFontsFolder ? "ShowFolders" : "ShowItems";
  // The address must match the method: ShowFolders gets the folder, ShowItems the file. Full
  // encoding keeps spaces and non-ASCII letters valid in it.
  request.Uri = QUrl::fromLocalFile(QString::fromStdString(inFontsFolder ? request.Folder : file.string()))
                    .toString(QUrl::FullyEncoded)
                    .toStdString();
  return request;
}

// The two calls that reach outside the program are set to their defaults here and can be replaced;
// ShowInFileManager skips either one when it is empty.
TFontViewShellHost::TFontViewShellHost(datamodule::TSharedModule& aShared, desktop::TGlyphwardenSettings* aSettings,
                                       QWidget* aOwner)
    : CallFileManager(&AskFileManager),
      OpenFolder(&TSystemUtils::LaunchFile),
      fShared(aShared),
      fSettings(aSettings),
      fOwner(aOwner) {}

bool TFontViewShellHost::ConfirmAction(const std::string& aKey, const std::string& aCaption,
                                       const std::string& aQuestion) {
  return fShared.ConfirmAction(fOwner, aKey, aCaption, aQuestion);
}

bool TFontViewShellHost::VerifyFontOperation(std::int32_t aCount, TFontOperation aOperation) {
  return fShared.VerifyFontOperation(aCount, aOperation);
}

// aOperation is written only when the dialog is accepted, so after false the caller's value is
// unchanged.
bool TFontViewShellHost::ChooseDeleteOperation(const desktop::TGroupViewData& aGroup, TFontOperation& aOperation) {
  forms::TRemoveFontsForm form(fSettings, fOwner);
  form.Initialize(aGroup);
  const bool ok = form.exec() == QDialog::Accepted;
  if (ok)
    aOperation = form.GetSelectedOP();
  // Runs after a cancel too, and only once the selected operation has been read from the form.
  form.Finalize();
  return ok;
}

bool TFontViewShellHost::ChooseFontFile(const std::vector<std::string>& aResourcePaths, std::string& aPath) {
  forms::TFontFileLocationForm form(fOwner);
  form.FillList(aResourcePaths);
  // A cancelled dialog leaves aPath as the caller passed it.
  if (form.exec() != QDialog::Accepted)
    return false;
  aPath = form.SelectedPath();
  return true;
}

void TFontViewShellHost::ShowInFileManager(const std::string& aPath) {
  const TFileManagerRequest request = FileManagerRequest(aPath);
  // A bare file name has no parent folder, so there is nothing to open.
  if (request.Folder.empty())
    return;
  // A successful bus call ends the work here; going on would open the folder a second time.
  if (CallFileManager && CallFileManager(request))
    return;
  // The last resort: a failure is only logged, and the caller is not told.
  if (OpenFolder && !OpenFolder(request.Folder))
    TObjectEx::LogText("Opening the folder %s failed", {request.Folder});
}

void TFontViewShellHost::CopyGroupFonts(const TCardinalList& aFontIds) {
  glyphwarden::TGroupClipboardSingleton::Instance().CopyGroupFonts(aFontIds);
}

void TFontViewShellHost::CutGroupFonts(const TCardinalList& aFontIds, const desktop::TGroupViewData& aGroup) {
  glyphwarden::TGroupClipboardSingleton::Instance().CutGroupFonts(aFontIds, aGroup);
}

// The three reference parameters are outputs for the clipboard object to fill: the fonts, the
// action and the group they came from.
void TFontViewShellHost::PasteGetGroupFonts(TCardinalList& aFontIds, std::uint8_t& aAction,
                                            desktop::TGroupViewData& aSource) {
  glyphwarden::TGroupClipboardSingleton::Instance().PasteGetGroupFonts(aFontIds, aAction, aSource);
}

bool TFontViewShellHost::HasGroupFonts() { return glyphwarden::DOZ4OvidAvura::HasGroupFonts(); }

void TFontViewShellHost::ShowHTMLExport(
    int aSelectedRows, const std::function<void(bool aAll, desktop::TBasicFontList& aFonts)>& aFonts) {
  forms::THTMLExportContext context;
  context.Settings = fSettings;
  // FontGrabber is read at the time of the call, so it has to be set before an export is opened.
  context.FontGrabber = FontGrabber;
  // Instance() is asked for only when a progress object already exists; otherwise the context
  // keeps its default.
  if (TApplicationProgressSingleton::HasInstance())
    context.ApplicationProgress = &TApplicationProgressSingleton::Instance();
  context.Owner = fOwner;
  forms::ShowHTMLExport(context, aSelectedRows, aFonts);
}

} // namespace qv::gui
