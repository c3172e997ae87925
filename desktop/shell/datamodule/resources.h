#pragma once
// The pictures every window of Glyphwarden shares: the toolbar and menu icons
// in four sizes for the screen scales, the animated "loading" pictures, the
// print preview pictures and the rich-text style of the rich-text dialogs.
// Creating the module fills the program-wide Unicode tables from the
// engine's compiled-in character data.
//
// The inline resource components keep one binary resource (a loader
// picture) or a compressed group of named resources in a banner-tagged
// stored form; their readers refuse damaged data without failing the load.
#include "foundation/rtl/exception.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QWidget;

namespace qv::datamodule {

QV_DECLARE_EXCEPTION(EResourceModuleException, Exception);

// --- inline resources -------------------------------------------------------

// The text a damaged stored resource holds instead of its bytes: its 2-byte
// length (22, little-endian) followed by the text, so that a picture load
// from it fails and a group lookup finds no entry.
inline constexpr std::string_view kCorruptResourceText = "Corrupt resource data.";
// Every banner names the maker; a banner without it marks foreign data.
inline constexpr std::string_view kResourceMaker = "Quorvane";
inline constexpr int kBannerLength = 63;

// One binary resource.
class TqvcResource {
public:
  QByteArray MemoryStream;
  void Clear() { MemoryStream.clear(); }
};

// A component holding one resource; "Data" is its stored form: a length
// byte, the banner padded with blanks, then the resource's bytes.
class TqvcResourceInline {
public:
  TqvcResource FqvcResource;

  // Reads the stored "Data"; damaged data leaves the corrupt-resource text.
  void ReadData(const QByteArray& aData);
  QByteArray WriteData() const;
  // Appends another resource's bytes.
  void Assign(const TqvcResource& aSource);

  static const char* Banner() { return "QvcResourceInline v1.0"; }
};

// One entry of a group's directory.
struct TqvcResourceEntry {
  std::string Name;
  std::string Source;
  QByteArray Data;
};

// A group of named resources kept as one group image: a 2-byte count, per
// entry name, source path, offset and size, then the data back to back; its
// stored "Data" is the banner, the image's size (4 bytes) and the image
// deflated at the fastest level (nothing after the banner when empty).
class TqvcResourceGroup {
public:
  QByteArray GroupImage;

  static QByteArray BuildImage(const std::vector<TqvcResourceEntry>& aEntries);

  // Reads the stored "Data"; damaged data leaves the corrupt-resource text,
  // so that every lookup finds nothing.
  void ReadData(const QByteArray& aData);
  QByteArray WriteData() const;

  // Replaces aTarget's bytes with the first entry whose name equals aName
  // without regard to ASCII case; "Resource <name> not found." otherwise
  // (also for a directory or an entry reaching beyond the image).
  void SaveResourceToStream(std::string_view aName, QByteArray& aTarget) const;
  void Clear() { GroupImage.clear(); }

  static const char* Banner() { return "QvcResourceGroupInline v1.0"; }
};

// --- icons, loaders, previews, rich-text style ------------------------------

inline constexpr int kIconCount = 154;
inline constexpr std::array<int, 4> kIconSizes = {16, 24, 32, 48};

// An icon list of one size: kIconCount square pictures.
class TIconList {
public:
  TIconList(int aSize, std::vector<QPixmap> aImages) : fSize(aSize), fImages(std::move(aImages)) {}
  int Size() const { return fSize; }
  int Count() const { return static_cast<int>(fImages.size()); }
  // An empty picture for an index outside the list.
  QPixmap Pixmap(int aIndex) const;
  QIcon Icon(int aIndex) const { return QIcon(Pixmap(aIndex)); }

private:
  int fSize;
  std::vector<QPixmap> fImages;
};

// The theme icon name each image index shows.
const std::array<const char*, kIconCount>& IconNames();

// The icon list sizes for a scale percentage: menus 16 below 125 %, 24 to
// 174 %, 32 from 175 %; toolbars one step larger (24, 32, 48).
int ScaledIconSize(int aScalePercent, bool aMenu);
// The loader picture size for a scale: 32 below 150 %, 48 to 199 %, 64 from 200 %.
int ScaledLoaderSize(int aScalePercent);

struct TScaledIcons {
  const TIconList* Menu = nullptr;
  const TIconList* Toolbar = nullptr;
};

// The scaled icon lists as the panels reach them.
class IScaledIcons {
public:
  virtual ~IScaledIcons() = default;
  virtual const TIconList& GetScaledIcons(int aScalePercent, bool aMenu) const = 0;
};

// One text style of the rich-text dialogs.
struct TRichTextStyle {
  QString FontName;
  int Size = 10;
  QColor Color = Qt::black;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
};

struct TRichViewStyle {
  QColor Color = Qt::white;
  QColor HoverColor;
  QColor SelColor;
  QColor SelTextColor;
  int JumpCursor = 101;
  bool FullRedraw = false;
  std::array<TRichTextStyle, 8> TextStyles;
};

class TResourceModule : public IScaledIcons {
public:
  // Fills the Unicode tables (a missing data file raises "Resource <name>
  // not found."), draws the icon lists, the loaders and the previews.
  TResourceModule();
  ~TResourceModule() override;
  TResourceModule(const TResourceModule&) = delete;
  TResourceModule& operator=(const TResourceModule&) = delete;

  const TIconList& ilIcons16() const { return *fIcons[0]; }
  const TIconList& ilIcons24() const { return *fIcons[1]; }
  const TIconList& ilIcons32() const { return *fIcons[2]; }
  const TIconList& ilIcons48() const { return *fIcons[3]; }
  const TIconList& GetScaledIcons(int aScalePercent, bool aMenu) const override;

  // The control's scale from its pixels per inch; its menu and toolbar
  // lists and the message font for it.
  TScaledIcons ReinitDPIAwareness(const QWidget& aControl, QFont& aFont) const;

  // Loader pictures: riLoader and riLoader32 (32 px), riLoader48, riLoader64.
  TqvcResourceInline riLoader, riLoader32, riLoader48, riLoader64;
  // Shows the loader for the scale in aImage (stopped at its first frame).
  void AssignAnimatedLoader(QLabel& aImage, int aScalePercent) const;
  // Starts or stops aImage's animation when it holds an animated picture.
  static void AnimateLoader(QLabel& aImage, bool aOn);

  // "printpreview1" to "printpreview4"; an empty picture for another name.
  QPixmap PrintPreview(std::string_view aName) const;

  TRichViewStyle rvStyleGlobal;

private:
  std::array<std::unique_ptr<TIconList>, 4> fIcons;
  std::vector<std::pair<std::string, QPixmap>> fPrintPreviews;
};

// The icon names the theme did not have (drawn as placeholders); empty on a
// machine with the icon theme installed.
std::vector<std::string> MissingIconNames();

} // namespace qv::datamodule
