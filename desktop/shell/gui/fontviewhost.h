#pragma once
// What the font list panel's commands ask of the program: the shared
// module's questions and bulk guard, the delete fonts and file location
// dialogs, the desktop's file manager and the group clipboard.
#include "desktop/panels/fontviews.h"

#include <functional>
#include <string>

class QWidget;

namespace qv::datamodule {
class TSharedModule;
}
namespace qv::desktop {
class TGlyphwardenFontGrabber;
class TGlyphwardenSettings;
}

namespace qv::gui {

// How a font file is shown: the file manager's D-Bus method and the URI it
// gets (the file, selected; in the system fonts folder only the folder),
// and the folder opened when no file manager answers.
struct TFileManagerRequest {
  std::string Method;  // "ShowItems" or "ShowFolders"
  std::string Uri;
  std::string Folder;
};
// aPath may be a resource path: a collection member's "|index" is cut off.
TFileManagerRequest FileManagerRequest(const std::string& aPath);
// Asks the file manager on the session bus; false when none answered.
bool AskFileManager(const TFileManagerRequest& aRequest);

class TFontViewShellHost final : public desktop::IFontViewHost {
public:
  // All borrowed; aOwner parents the dialogs.
  TFontViewShellHost(datamodule::TSharedModule& aShared, desktop::TGlyphwardenSettings* aSettings, QWidget* aOwner);

  bool ConfirmAction(const std::string& aKey, const std::string& aCaption, const std::string& aQuestion) override;
  bool VerifyFontOperation(std::int32_t aCount, TFontOperation aOperation) override;
  bool ChooseDeleteOperation(const desktop::TGroupViewData& aGroup, TFontOperation& aOperation) override;
  bool ChooseFontFile(const std::vector<std::string>& aResourcePaths, std::string& aPath) override;
  void ShowInFileManager(const std::string& aPath) override;
  void CopyGroupFonts(const TCardinalList& aFontIds) override;
  void CutGroupFonts(const TCardinalList& aFontIds, const desktop::TGroupViewData& aGroup) override;
  void PasteGetGroupFonts(TCardinalList& aFontIds, std::uint8_t& aAction, desktop::TGroupViewData& aSource) override;
  bool HasGroupFonts() override;
  // The HTML export wizard and its generator.
  void ShowHTMLExport(int aSelectedRows,
                      const std::function<void(bool aAll, desktop::TBasicFontList& aFonts)>& aFonts) override;

  // The export's fonts come from it; without it no font gets an item.
  desktop::TGlyphwardenFontGrabber* FontGrabber = nullptr;
  // Asks the file manager on the session bus; false when none answered.
  // Tests replace it.
  std::function<bool(const TFileManagerRequest&)> CallFileManager;
  // Opens a folder with the desktop's opener. Tests replace it.
  std::function<bool(const std::string& aFolder)> OpenFolder;

private:
  datamodule::TSharedModule& fShared;
  desktop::TGlyphwardenSettings* fSettings;
  QWidget* fOwner;
};

} // namespace qv::gui
