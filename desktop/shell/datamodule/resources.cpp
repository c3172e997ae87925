/*
 * Holds the resources the windows share: icons, loader animations, print preview pictures and text
 * styles, plus the stored form of embedded resources. Stored data starts with a banner naming its
 * maker; inline resources follow it as plain bytes, groups as a size and a zlib stream that
 * unpacks to a directory with the data behind it. Damaged input becomes a fixed text instead of an
 * error, while a failed lookup by name throws. The module's constructor renders and draws
 * everything once, so a QApplication must exist first; later calls pick from these results by
 * scale, index or name.
 */
#include "desktop/shell/datamodule/resources.h"

#include "fontengine/base/unicodeinit.h"
#include "fontengine/base/unicoderesources.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QWidget>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>

namespace qv::datamodule {

namespace {

// --- stored forms -----------------------------------------------------------

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal would otherwise read past the end of a shorter
  // b. Only A to Z are folded, so the result does not depend on the locale.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Stands in for contents that could not be read: the length of the text in two bytes, low byte
// first, then the text itself.
QByteArray CorruptResource() {
  QByteArray bytes;
  bytes.append(static_cast<char>(kCorruptResourceText.size() & 0xFF));
  bytes.append(static_cast<char>(kCorruptResourceText.size() >> 8));
  bytes.append(kCorruptResourceText.data(), static_cast<qsizetype>(kCorruptResourceText.size()));
  return bytes;
}

// The text is cut or padded to a fixed width and preceded by one length byte, so kBannerLength
// must not exceed 255. A component name long enough to push the maker out of that width would make
// AfterBanner reject the data.
QByteArray MakeBanner(const char* aComponent) {
  QByteArray text = QByteArray(aComponent) + " (c) " + QByteArray(kResourceMaker.data());
  text = text.left(kBannerLength).leftJustified(kBannerLength, ' ');
  QByteArray banner;
  banner.append(static_cast<char>(text.size()));
  banner.append(text);
  return banner;
}

// The bytes after a sound banner, or nothing when the banner is damaged or
// foreign.
std::optional<QByteArray> AfterBanner(const QByteArray& aData) {
  if (aData.isEmpty())
    return std::nullopt;
  const qsizetype length = static_cast<unsigned char>(aData[0]);
  // The length byte itself is not counted: a length of 50 needs 51 bytes in all.
  if (aData.size() - 1 < length)
    return std::nullopt;
  if (!aData.mid(1, length).contains(QByteArray(kResourceMaker.data())))
    return std::nullopt;
  // This may be empty, which is a sound resource without contents and differs from the nullopt of
  // a damaged banner.
  return aData.mid(1 + length);
}

// Starts at the highest byte and shifts down, so the bytes 34 12 give 0x1234. There is no bounds
// check here; callers make sure that aSize bytes, at most four, exist at aAt.
uint32_t ReadLE(const QByteArray& aBytes, qsizetype aAt, int aSize) {
  uint32_t value = 0;
  for (int i = aSize - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(aBytes[aAt + i]);
  return value;
}

// Bits above aSize bytes are dropped silently, so BuildImage checks its counts and lengths before
// it writes them in two or four bytes.
void AppendLE(QByteArray& aBytes, uint32_t aValue, int aSize) {
  for (int i = 0; i < aSize; ++i)
    aBytes.append(static_cast<char>((aValue >> (8 * i)) & 0xFF));
}

// Inflates exactly aSize bytes; nothing when the stream is damaged or ends
// short of them.
std::optional<QByteArray> InflateExactly(const QByteArray& aCompressed, uint32_t aSize) {
  // A size claim far beyond what zlib can deliver from this input is refused
  // before any memory is reserved for it.
  if (static_cast<uint64_t>(aSize) > static_cast<uint64_t>(aCompressed.size()) * 1032 + 64)
    return std::nullopt;
  // Deflate expands at most about 1032 to 1, so ten compressed bytes can announce no more than
  // 10384 here. The check works in 64 bits, so the product cannot wrap.
  QByteArray out(static_cast<qsizetype>(aSize), '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    return std::nullopt;
  // zlib's input pointer is not const by default, but inflate only reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aCompressed.constData()));
  z.avail_in = static_cast<uInt>(aCompressed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int status = Z_OK;
  // Ends when the output is full, the stream is over or zlib reports an error; input that runs out
  // early makes inflate return something other than Z_OK.
  while (status == Z_OK && z.avail_out > 0)
    status = inflate(&z, Z_NO_FLUSH);
  // Bytes beyond the announced size are dropped, but the stream must end
  // whole, its checksum included.
  char scratch[4096];
  // A full output buffer does not prove that the stream is over: its end mark and checksum may
  // still be unread. Further output goes to the scratch buffer until zlib reports the end or an
  // error.
  while (status == Z_OK && z.avail_out == 0) {
    z.next_out = reinterpret_cast<Bytef*>(scratch);
    z.avail_out = sizeof scratch;
    status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_OK && z.avail_out == sizeof scratch)
      break; // no progress: the input ended early
    // The loop runs on while avail_out is 0, so a partly filled scratch buffer is marked as full
    // to get another round.
    if (status == Z_OK)
      z.avail_out = 0;
  }
  // A stream that ends cleanly but short is refused as well: with 100 bytes announced and 80
  // delivered, total_out is 80.
  const bool complete = status == Z_STREAM_END && z.total_out >= aSize;
  // Frees zlib's state before either return below.
  inflateEnd(&z);
  if (!complete)
    return std::nullopt;
  return out;
}

QByteArray DeflateFastest(const QByteArray& aImage) {
  // compressBound gives the worst case, so the buffer is large enough even for data that does not
  // shrink. compress2 then overwrites bound with the length really used, to which the buffer is
  // cut.
  uLongf bound = compressBound(static_cast<uLong>(aImage.size()));
  QByteArray out(static_cast<qsizetype>(bound), '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(aImage.constData()),
                static_cast<uLong>(aImage.size()), Z_BEST_SPEED) != Z_OK)
    throw EResourceModuleException("Resource group cannot be compressed.");
  out.resize(static_cast<qsizetype>(bound));
  return out;
}

// --- icons -------------------------------------------------------------------

// Each image index shows the same symbol at every size. Indexes the windows
// name: 5/6 sort descending/ascending, 16-18 full/half/empty rating star,
// 24/25 save view (as), 26 refresh pending, 31 folder not available,
// 42-49 font types (45, 47, 49 variable), 54 copy, 63/64 tree expander,
// 100-105 font states, 116-119 notification styles, 124-153 group icons.
constexpr std::array<const char*, kIconCount> kIconNames = {
    "system-run", "view-pim-notes", "edit-find", "list-add", "list-remove",                              // 0
    "view-sort-descending", "view-sort-ascending", "edit-delete", "document-open", "document-new",      // 5
    "document-properties", "edit-rename", "view-filter", "configure", "help-contents",                  // 10
    "help-about", "rating", "rating-half", "rating-unrated", "edit-undo",                                // 15
    "edit-redo", "go-previous", "go-next", "go-up", "document-save",                                    // 20
    "document-save-as", "view-refresh", "go-down", "folder-new", "folder-open",                         // 25
    "folder", "folder-important", "document-print", "document-print-preview", "document-export",       // 30
    "document-import", "zoom-in", "zoom-out", "zoom-original", "view-list-details",                     // 35
    "view-list-icons", "view-list-tree", "application-x-font-type1", "application-x-font-ttf", "font-ttf", // 40
    "font-face", "application-x-font-otf", "font-otf", "fonts-package", "font",                         // 45
    "font-enable", "font-disable", "edit-cut", "edit-paste", "edit-copy",                               // 50
    "edit-select-all", "edit-clear", "tag", "tag-new", "bookmark-new",                                  // 55
    "view-preview", "insert-text", "format-text-bold", "arrow-right", "arrow-down",                     // 60
    "window-close", "window-new", "view-split-left-right", "view-split-top-bottom", "view-fullscreen", // 65
    "mail-send", "network-connect", "network-disconnect", "system-search", "media-playback-start",      // 70
    "media-playback-stop", "media-playback-pause", "view-statistics", "office-chart-bar", "dialog-ok",  // 75
    "dialog-cancel", "checkbox", "edit-find-replace", "document-close", "application-exit",             // 80
    "system-software-update", "preferences-desktop-font", "format-text-italic", "format-text-underline",
    "format-justify-left",                                                                              // 85
    "format-justify-center", "format-justify-right", "character-set", "accessories-character-map",
    "draw-text",                                                                                        // 90
    "color-management", "color-picker", "image-x-generic", "archive-extract", "archive-insert",         // 95
    "emblem-question", "emblem-unavailable", "emblem-success", "emblem-added", "emblem-error",          // 100
    "emblem-pause", "view-hidden", "view-visible", "lock", "unlock",                                    // 105
    "user-trash", "user-home", "drive-harddisk", "network-server", "system-file-manager",               // 110
    "preferences-plugin", "dialog-information", "dialog-positive", "dialog-warning", "dialog-error",    // 115
    "process-stop", "clock", "view-calendar", "help-hint", "folder",                                    // 120
    "folder-blue", "folder-green", "folder-red", "folder-orange", "folder-yellow",                      // 125
    "folder-violet", "folder-grey", "folder-brown", "folder-cyan", "folder-magenta",                    // 130
    "folder-black", "folder-favorites", "folder-bookmark", "folder-documents", "folder-download",       // 135
    "folder-music", "folder-pictures", "folder-video", "folder-text", "folder-script",                  // 140
    "folder-design", "folder-drawing", "folder-book", "folder-library", "folder-cloud",                 // 145
    "folder-network", "folder-locked", "folder-temp", "folder-templates",                               // 150
};

// Icon files are read from the installed theme at run time, as root/category/size/name.svg. Within
// one size the first category listed below that has the name wins.
constexpr const char* kIconThemeRoot = "/usr/share/icons/breeze";
constexpr std::array<const char*, 12> kIconCategories = {"actions", "status", "places",   "mimetypes",
                                                         "emblems", "apps",   "devices",  "categories",
                                                         "emotes",  "preferences", "applets", "animations"};

// Guards gMissingIcons, which RenderIcon fills and MissingIconNames copies.
std::mutex gMissingMutex;
std::vector<std::string> gMissingIcons;

// The theme file of a name, drawn best at aSize: the folder of that size
// first, then larger ones, then smaller ones.
QString FindIconFile(const char* aName, int aSize) {
  static constexpr std::array<int, 10> kFolders = {8, 12, 16, 22, 24, 32, 48, 64, 96, 128};
  std::vector<int> order(kFolders.begin(), kFolders.end());
  std::stable_sort(order.begin(), order.end(), [aSize](int a, int b) {
    const bool aBelow = a < aSize, bBelow = b < aSize;
    // For size 20 the order becomes 22, 24, 32, 48, 64, 96, 128 and then 16, 12, 8: sizes at or
    // above the wanted one rise, smaller ones fall, so the nearest of each side comes first.
    if (aBelow != bBelow)
      return !aBelow;
    return aBelow ? a > b : a < b;
  });
  // Size is the outer loop, so a better size in a late category beats a worse size in an early
  // one.
  for (int folder : order)
    for (const char* category : kIconCategories) {
      const QString path = QStringLiteral("%1/%2/%3/%4.svg").arg(kIconThemeRoot, category).arg(folder).arg(aName);
      if (QFile::exists(path))
        return path;
    }
  return {};
}

// A grey square marks an icon the theme lacks, so the list keeps its indexes.
QPixmap PlaceholderIcon(int aSize) {
  QPixmap pixmap(aSize, aSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.setBrush(QColor(0xC0, 0xC0, 0xC0));
  // With the one-pixel pen a size of 16 covers pixels 1 to 14, which leaves a clear border of one
  // pixel on each side.
  painter.drawRect(1, 1, aSize - 3, aSize - 3);
  return pixmap;
}

QPixmap RenderIcon(const char* aName, int aSize) {
  const QString file = FindIconFile(aName, aSize);
  QSvgRenderer renderer(file);
  if (file.isEmpty() || !renderer.isValid()) {
    std::lock_guard lock(gMissingMutex);
    // The same name is rendered once per icon size, and some names serve several indexes, so it is
    // noted only the first time.
    if (std::find(gMissingIcons.begin(), gMissingIcons.end(), aName) == gMissingIcons.end())
      gMissingIcons.emplace_back(aName);
    return PlaceholderIcon(aSize);
  }
  QImage image(aSize, aSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(0, 0, aSize, aSize));
  // The painter has to let go of the image before the image is turned into a pixmap.
  painter.end();
  return QPixmap::fromImage(image);
}

// --- loader pictures -----------------------------------------------------------

// A GIF89a writer for the loader frames: one global palette of 256 greys,
// index 0 transparent. The pixels go out as 9-bit literal codes with a
// clear code before the decoder's table would widen its codes, which any
// GIF reader decodes.
class TGifWriter {
public:
  // Writes what comes before the frames: screen size, palette and the block that repeats the
  // animation. AddFrame is then called once per picture, and Finish closes the file.
  TGifWriter(int aWidth, int aHeight) : fWidth(aWidth), fHeight(aHeight) {
    fOut.append("GIF89a");
    AppendLE(fOut, static_cast<uint32_t>(aWidth), 2);
    AppendLE(fOut, static_cast<uint32_t>(aHeight), 2);
    fOut.append(static_cast<char>(0xF7)); // global table of 256 entries
    fOut.append('\0');                    // background index
    fOut.append('\0');                    // aspect
    for (int i = 0; i < 256; ++i) {
      // Entry 0 is white but is declared transparent in each frame; entry i above it holds grey i
      // - 1, so 1 is black and 255 is grey 254. DrawLoaderGif maps its pixels to match.
      const char grey = static_cast<char>(i == 0 ? 255 : i - 1);
      fOut.append(grey).append(grey).append(grey);
    }
    // Loop for ever.
    fOut.append("\x21\xFF\x0B", 3).append("NETSCAPE2.0").append("\x03\x01\x00\x00\x00", 5);
  }

  // aIndexes: one palette index per pixel, row by row.
  void AddFrame(const std::vector<uint8_t>& aIndexes, int aDelayCs) {
    fOut.append("\x21\xF9\x04", 3);
    // Without the restore, dots of the previous frame would show through the transparent pixels of
    // the next one.
    fOut.append(static_cast<char>(0x09)); // restore to background, transparent colour
    AppendLE(fOut, static_cast<uint32_t>(aDelayCs), 2);
    fOut.append('\0').append('\0');       // transparent index 0, end of block
    fOut.append(',');
    AppendLE(fOut, 0, 2);
    AppendLE(fOut, 0, 2);
    AppendLE(fOut, static_cast<uint32_t>(fWidth), 2);
    AppendLE(fOut, static_cast<uint32_t>(fHeight), 2);
    fOut.append('\0');
    // Eight bits of pixel data make the first codes nine bits wide and fix 256 as the clear code
    // and 257 as the end code.
    fOut.append(static_cast<char>(8)); // minimum code size
    QByteArray codes;
    uint32_t bits = 0;
    int bitCount = 0;
    auto put = [&](uint32_t aCode) {
      // Codes are packed from the low bit up. At most 7 bits wait from the last call, so with 9
      // new ones no more than 16 are in use.
      bits |= aCode << bitCount;
      bitCount += 9;
      while (bitCount >= 8) {
        codes.append(static_cast<char>(bits & 0xFF));
        bits >>= 8;
        bitCount -= 8;
      }
    };
    constexpr uint32_t kClear = 256, kEnd = 257;
    int sinceClear = 0;
    put(kClear);
    for (uint8_t index : aIndexes) {
      // After a clear the decoder's next free entry is 258, and each code but the first adds one.
      // 250 literals take it to 507, below the 512 at which codes would grow to ten bits; a much
      // higher limit here would break the fixed width of nine.
      if (sinceClear == 250) {
        put(kClear);
        sinceClear = 0;
      }
      put(index);
      ++sinceClear;
    }
    put(kEnd);
    // The last code rarely ends on a byte boundary, so the remaining bits go out in a byte padded
    // with zeros.
    if (bitCount > 0)
      codes.append(static_cast<char>(bits & 0xFF));
    // GIF data travels in blocks of at most 255 bytes, each led by its length. A 32 by 32 frame
    // has 1024 pixels, 5 clears and 1 end code: 1030 codes, or 1159 bytes, sent as four full
    // blocks and one of 139.
    for (qsizetype at = 0; at < codes.size(); at += 255) {
      const qsizetype n = std::min<qsizetype>(255, codes.size() - at);
      fOut.append(static_cast<char>(n));
      fOut.append(codes.constData() + at, n);
    }
    // A block of length zero ends the frame's data.
    fOut.append('\0');
  }

  // Adds the closing mark to the writer's own buffer, so it belongs once, after the last frame.
  QByteArray Finish() {
    fOut.append(';');
    return fOut;
  }

private:
  int fWidth, fHeight;
  QByteArray fOut;
};

// A ring of twelve dots, one frame per step, the leading dot darkest.
QByteArray DrawLoaderGif(int aSize, bool aThin) {
  constexpr int kDots = 12;
  TGifWriter gif(aSize, aSize);
  for (int frame = 0; frame < kDots; ++frame) {
    QImage image(aSize, aSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
      // The inner block ends the painter before the pixels are read below.
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      const double centre = aSize / 2.0;
      const double radius = aSize * (aThin ? 0.40 : 0.36);
      const double dot = aSize * (aThin ? 0.06 : 0.09);
      for (int i = 0; i < kDots; ++i) {
        // Adding kDots keeps the left side of % from going negative. In frame 3, dot 3 has age 0
        // and grey 40, dot 2 has age 1 and grey 56, and dot 4 has age 11 and grey 216, so the dark
        // dot seems to run forward with a fading tail.
        const int age = (frame - i + kDots) % kDots;
        const int grey = std::min(220, 40 + age * 16);
        painter.setBrush(QColor(grey, grey, grey));
        const double angle = 2 * M_PI * i / kDots;
        // Sine for x and minus cosine for y put dot 0 at the top and go clockwise, as y grows
        // downwards. Radius and dot together reach 0.46 of the size at most, so the ring stays
        // inside the picture.
        painter.drawEllipse(QPointF(centre + radius * std::sin(angle), centre - radius * std::cos(angle)), dot, dot);
      }
    }
    std::vector<uint8_t> indexes;
    indexes.reserve(static_cast<size_t>(aSize * aSize));
    for (int y = 0; y < aSize; ++y)
      for (int x = 0; x < aSize; ++x) {
        const QRgb pixel = image.pixel(x, y);
        // GIF pixels are either clear or solid, so the faint edge pixels below an alpha of 96
        // become index 0. Greys 0 to 255 map to 1 to 255, which keeps 0 free: grey 40 gives index
        // 40, whose palette entry is grey 39.
        indexes.push_back(qAlpha(pixel) < 96 ? 0 : static_cast<uint8_t>(1 + qGray(pixel) * 254 / 255));
      }
    // The delay is in hundredths of a second, so twelve frames make one turn in 0.96 seconds.
    gif.AddFrame(indexes, 8);
  }
  return gif.Finish();
}

QPixmap DrawPrintPreview(int aNumber) {
  // A page with a title bar and text lines; the layouts differ by number.
  QPixmap pixmap(120, 160);
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  painter.setPen(QColor(0x60, 0x60, 0x60));
  // The outline falls on the last pixel of each side, hence 119 by 159 in a picture of 120 by 160.
  painter.drawRect(0, 0, 119, 159);
  // Pictures 1 and 3 have one column, 2 and 4 have two; 1 and 2 carry a title bar, which moves
  // their text down to 28.
  const int columns = aNumber == 1 || aNumber == 3 ? 1 : 2;
  const int top = aNumber <= 2 ? 28 : 12;
  if (aNumber <= 2)
    painter.fillRect(10, 8, 100, 12, QColor(0x40, 0x40, 0x40));
  // Two columns share 100 pixels with a gap of 8, so each is 46 wide and they start at 10 and 64.
  const int width = (100 - (columns - 1) * 8) / columns;
  for (int c = 0; c < columns; ++c)
    for (int y = top; y < 150; y += 10)
      painter.fillRect(10 + c * (width + 8), y, width, 5, QColor(0xA0, 0xA0, 0xA0));
  return pixmap;
}

} // namespace

// --- TqvcResourceInline ----------------------------------------------------------

void TqvcResourceInline::ReadData(const QByteArray& aData) {
  // Damaged data does not raise an error: the resource then holds the corrupt text, and WriteData
  // would store that text behind a sound banner.
  const std::optional<QByteArray> bytes = AfterBanner(aData);
  FqvcResource.Clear();
  FqvcResource.MemoryStream = bytes ? *bytes : CorruptResource();
}

QByteArray TqvcResourceInline::WriteData() const {
  return MakeBanner(Banner()) + FqvcResource.MemoryStream;
}

void TqvcResourceInline::Assign(const TqvcResource& aSource) {
  FqvcResource.MemoryStream.append(aSource.MemoryStream);
}

// --- TqvcResourceGroup ----------------------------------------------------------

QByteArray TqvcResourceGroup::BuildImage(const std::vector<TqvcResourceEntry>& aEntries) {
  // The image starts with a two-byte count, then one directory entry per resource (name, source,
  // offset, size), then the data. Offsets count from the start of the image, so the directory's
  // length is added up first. One entry named "a" with no source and 5 data bytes has a directory
  // of 2 + 2 + 1 + 2 + 8 = 15 bytes, an offset of 15 and an image of 20 bytes.
  if (aEntries.size() > 0xFFFF)
    throw EResourceModuleException("Too many resources in one group.");
  qsizetype directory = 2;
  for (const TqvcResourceEntry& entry : aEntries) {
    if (entry.Name.size() > 0xFFFF || entry.Source.size() > 0xFFFF)
      throw EResourceModuleException("Resource name too long.");
    // This sum must match the fields written in the loop below byte for byte, or the offsets point
    // to the wrong place.
    directory += 2 + static_cast<qsizetype>(entry.Name.size()) + 2 + static_cast<qsizetype>(entry.Source.size()) + 8;
  }
  QByteArray image;
  AppendLE(image, static_cast<uint32_t>(aEntries.size()), 2);
  uint64_t offset = static_cast<uint64_t>(directory);
  for (const TqvcResourceEntry& entry : aEntries) {
    // Offset and size are stored in four bytes each; adding them in 64 bits lets the check see a
    // sum that would not fit.
    if (offset + static_cast<uint64_t>(entry.Data.size()) > 0xFFFFFFFFu)
      throw EResourceModuleException("Resource group too large.");
    AppendLE(image, static_cast<uint32_t>(entry.Name.size()), 2);
    image.append(entry.Name.data(), static_cast<qsizetype>(entry.Name.size()));
    AppendLE(image, static_cast<uint32_t>(entry.Source.size()), 2);
    image.append(entry.Source.data(), static_cast<qsizetype>(entry.Source.size()));
    AppendLE(image, static_cast<uint32_t>(offset), 4);
    AppendLE(image, static_cast<uint32_t>(entry.Data.size()), 4);
    offset += static_cast<uint64_t>(entry.Data.size());
  }
  // The data must follow in the same order in which the offsets were handed out.
  for (const TqvcResourceEntry& entry : aEntries)
    image.append(entry.Data);
  return image;
}

void TqvcResourceGroup::ReadData(const QByteArray& aData) {
  GroupImage.clear();
  const std::optional<QByteArray> rest = AfterBanner(aData);
  if (!rest) {
    GroupImage = CorruptResource();
    return;
  }
  // A banner with nothing behind it is an empty group, as WriteData stores one, and not a damaged
  // one.
  if (rest->isEmpty())
    return;
  std::optional<QByteArray> image;
  // The first four bytes are the unpacked size and the zlib stream follows. With fewer than four
  // bytes image stays unset, and the group ends up with the corrupt text, just as after a failed
  // inflate.
  if (rest->size() >= 4)
    image = InflateExactly(rest->mid(4), ReadLE(*rest, 0, 4));
  GroupImage = image ? *image : CorruptResource();
}

QByteArray TqvcResourceGroup::WriteData() const {
  QByteArray data = MakeBanner(Banner());
  if (!GroupImage.isEmpty()) {
    // The unpacked size goes first because ReadData needs it to reserve the buffer and to check
    // that the stream is complete.
    AppendLE(data, static_cast<uint32_t>(GroupImage.size()), 4);
    data.append(DeflateFastest(GroupImage));
  }
  return data;
}

// Walks the directory from the front and copies the data of the first entry whose name matches,
// ignoring case. The target is cleared at the start, so it is empty when the lookup throws.
void TqvcResourceGroup::SaveResourceToStream(std::string_view aName, QByteArray& aTarget) const {
  aTarget.clear();
  const QByteArray& image = GroupImage;
  const auto notFound = [&] { return EResourceModuleException("Resource " + std::string(aName) + " not found."); };
  if (image.size() < 2)
    throw notFound();
  const uint32_t count = ReadLE(image, 0, 2);
  qsizetype at = 2;
  // Each read below is preceded by this check, because the image may be cut short or hold the
  // corrupt text, whose first two bytes would be taken for a count. A break leads to the same "not
  // found" as a missing name.
  auto need = [&](qsizetype aBytes) { return image.size() - at >= aBytes; };
  for (uint32_t i = 0; i < count; ++i) {
    if (!need(2))
      break;
    const qsizetype nameLength = ReadLE(image, at, 2);
    at += 2;
    // The extra 2 covers the length field of the source, read right after the name.
    if (!need(nameLength + 2))
      break;
    const std::string_view name(image.constData() + at, static_cast<size_t>(nameLength));
    at += nameLength;
    const qsizetype sourceLength = ReadLE(image, at, 2);
    at += 2;
    if (!need(sourceLength + 8))
      break;
    // The source plays no part in the lookup and is skipped.
    at += sourceLength;
    // Held in 64 bits so that the sum of two large values cannot wrap and pass the range check
    // below.
    const uint64_t offset = ReadLE(image, at, 4);
    const uint64_t size = ReadLE(image, at + 4, 4);
    at += 8;
    if (!EqualsIgnoringCase(name, aName))
      continue;
    if (offset + size > static_cast<uint64_t>(image.size()))
      break;
    aTarget = image.mid(static_cast<qsizetype>(offset), static_cast<qsizetype>(size));
    return;
  }
  throw notFound();
}

// --- scales ------------------------------------------------------------------------

const std::array<const char*, kIconCount>& IconNames() { return kIconNames; }

// Icons outside menus come one step larger than menu icons: at 150 percent a menu gets
// kIconSizes[1] and the rest kIconSizes[2]. From 175 percent on the two are entries 2 and 3, so
// the table needs at least four sizes.
int ScaledIconSize(int aScalePercent, bool aMenu) {
  const int step = aScalePercent < 125 ? 0 : aScalePercent < 175 ? 1 : 2;
  return kIconSizes[static_cast<size_t>(step + (aMenu ? 0 : 1))];
}

// The limits are inclusive upwards: 149 percent gives 32, 150 gives 48 and 200 gives 64. The
// module's constructor draws a loader for each of these sizes.
int ScaledLoaderSize(int aScalePercent) {
  return aScalePercent < 150 ? 32 : aScalePercent < 200 ? 48 : 64;
}

// An index outside the list gives a null pixmap, so callers need not check the range themselves.
QPixmap TIconList::Pixmap(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    return {};
  return fImages[static_cast<size_t>(aIndex)];
}

// Returns a copy made under the lock. The list fills as icons are rendered in the module's
// constructor and is empty before that.
std::vector<std::string> MissingIconNames() {
  std::lock_guard lock(gMissingMutex);
  return gMissingIcons;
}

// --- TResourceModule --------------------------------------------------------------

TResourceModule::TResourceModule() {
  // The character tables come from the engine's compiled-in data; a data
  // file the build left out fails the start-up step.
  for (const char* name : {"UnicodeData.txt", "Blocks.txt", "Scripts.txt", "ompl.txt", "ArabicShaping.txt"})
    if (!fontengine::UnicodeDataResources().HasResource(name))
      throw EResourceModuleException(std::string("Resource ") + name + " not found.");
  // Reached only when the files named above were all found, so a missing one stops the start
  // before the tables are set up.
  fontengine::InitializeUnicode();

  // Each list holds the icons in the order of kIconNames, so an index means the same symbol at
  // each size. Icons the theme lacks get a placeholder and still take their place.
  for (size_t list = 0; list < kIconSizes.size(); ++list) {
    std::vector<QPixmap> images;
    images.reserve(kIconCount);
    for (const char* name : kIconNames)
      images.push_back(RenderIcon(name, kIconSizes[list]));
    fIcons[list] = std::make_unique<TIconList>(kIconSizes[list], std::move(images));
  }

  // This one has the thin dots; AssignAnimatedLoader chooses among the three that follow.
  riLoader.FqvcResource.MemoryStream = DrawLoaderGif(32, true);
  riLoader32.FqvcResource.MemoryStream = DrawLoaderGif(32, false);
  riLoader48.FqvcResource.MemoryStream = DrawLoaderGif(48, false);
  riLoader64.FqvcResource.MemoryStream = DrawLoaderGif(64, false);

  for (int i = 1; i <= 4; ++i)
    fPrintPreviews.emplace_back("printpreview" + std::to_string(i), DrawPrintPreview(i));

  // The selection colours are copied from the palette as it stands now, so the application's
  // palette should be set before the module is created.
  const QPalette palette = QApplication::palette();
  rvStyleGlobal.Color = Qt::white;
  rvStyleGlobal.HoverColor = QColor(0xDD, 0x69, 0x00);
  rvStyleGlobal.SelColor = palette.color(QPalette::Highlight);
  rvStyleGlobal.SelTextColor = palette.color(QPalette::HighlightedText);
  rvStyleGlobal.JumpCursor = 101;
  rvStyleGlobal.FullRedraw = false;
  const QColor navy(0x00, 0x00, 0x80), maroon(0x80, 0x00, 0x00), blue(0x00, 0x00, 0xFF), red(0xFF, 0x00, 0x00);
  // The font names are left empty here and filled in by the loop below, so the styles share one
  // family.
  rvStyleGlobal.TextStyles = {{
      {{}, 10, Qt::black, false, false, false},
      {{}, 16, Qt::black, true, false, false},
      {{}, 12, navy, true, false, false},
      {{}, 12, maroon, false, true, false},
      {{}, 10, blue, false, false, true},
      {{}, 12, blue, false, true, true},
      {{}, 4, navy, false, false, false},
      {{}, 10, red, false, false, false},
  }};
  const QString messageFont = QApplication::font("QMessageBox").family();
  for (TRichTextStyle& style : rvStyleGlobal.TextStyles)
    style.FontName = messageFont;
}

TResourceModule::~TResourceModule() = default;

// Sizes come from the same table the lists were built from, so one normally matches; the first
// list is the fallback. The reference stays valid only as long as the module does.
const TIconList& TResourceModule::GetScaledIcons(int aScalePercent, bool aMenu) const {
  const int size = ScaledIconSize(aScalePercent, aMenu);
  for (const auto& list : fIcons)
    if (list->Size() == size)
      return *list;
  return *fIcons[0];
}

TScaledIcons TResourceModule::ReinitDPIAwareness(const QWidget& aControl, QFont& aFont) const {
  // Logical density times pixel ratio gives the real density: 96 with a ratio of 1.5 is 144, or
  // 150 percent. Using the logical value alone would pick icons too small for such a screen.
  const double ppi = aControl.logicalDpiX() * aControl.devicePixelRatioF();
  const int scale = static_cast<int>(std::lround(100.0 * ppi / 96.0));
  // Point sizes already follow the screen's density; the family and size
  // are the message font's.
  aFont = QApplication::font("QMessageBox");
  // The menu icons come first, then the larger ones. Both are pointers to lists the module owns.
  return {&GetScaledIcons(scale, true), &GetScaledIcons(scale, false)};
}

void TResourceModule::AssignAnimatedLoader(QLabel& aImage, int aScalePercent) const {
  const int size = ScaledLoaderSize(aScalePercent);
  const TqvcResourceInline& source = size == 32 ? riLoader32 : size == 48 ? riLoader48 : riLoader64;
  // The label must drop the old movie before it is deleted, or it would keep a pointer to a dead
  // object. Its buffer is a child of the movie and goes with it.
  if (QMovie* old = aImage.movie()) {
    aImage.setMovie(nullptr);
    delete old;
  }
  // The label owns the movie and the movie owns the buffer, so both last as long as the label
  // needs them and nobody else has to free them.
  auto* movie = new QMovie(&aImage);
  auto* buffer = new QBuffer(movie);
  // The data has to be set before the buffer is opened, as QBuffer ignores setData while open.
  buffer->setData(source.FqvcResource.MemoryStream);
  buffer->open(QIODevice::ReadOnly);
  movie->setDevice(buffer);
  movie->setFormat("gif");
  // Loads the first frame so that the label has a picture at once; the movie stands still until
  // AnimateLoader starts it.
  movie->jumpToFrame(0);
  aImage.setMovie(movie);
}

void TResourceModule::AnimateLoader(QLabel& aImage, bool aOn) {
  QMovie* movie = aImage.movie();
  // Does nothing for a label without a movie or with a single picture, so callers may pass either.
  if (movie == nullptr || movie->frameCount() <= 1)
    return;
  if (aOn)
    movie->start();
  else
    movie->stop();
}

// Names run from "printpreview1" to "printpreview4" and match in either case; an unknown name
// gives a null pixmap.
QPixmap TResourceModule::PrintPreview(std::string_view aName) const {
  for (const auto& [name, pixmap] : fPrintPreviews)
    if (EqualsIgnoringCase(name, aName))
      return pixmap;
  return {};
}

} // namespace qv::datamodule
