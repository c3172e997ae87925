#pragma once
// The font list's preview pictures: one per font, reused while its text,
// background colour and height stay and it is wide enough, kept in use
// order and trimmed by the oldest tenth once they take more than 64 MiB.
#include <QColor>
#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QRect;

namespace qv::desktop {

class TCachedFontPreview {
public:
  explicit TCachedFontPreview(std::int32_t aFontId) : fFontId(aFontId) {}

  // Copies the picture's area of the rectangle's size into it; false while
  // the picture is outdated.
  bool Draw(QPainter& aCanvas, const QRect& aRect) const;
  // Sizes the picture as last asked, fills it with its colour and marks it
  // current.
  void InitBitmap();

  std::int32_t FontId() const { return fFontId; }
  bool Outdated() const { return fOutdated; }
  QImage& Bitmap() { return fBitmap; }
  const std::string& Text() const { return fText; }
  QColor Color() const { return fColor; }
  std::uint64_t ByteSize() const {
    return static_cast<std::uint64_t>(fBitmap.width()) * static_cast<std::uint64_t>(fBitmap.height()) * 4;
  }

private:
  friend class TFontPreviewCache;
  void Match(const std::string& aText, int aHeight, int aWidth, QColor aColor);

  QImage fBitmap;
  int fWidth = 0, fHeight = 0;  // the size asked for
  bool fOutdated = true;
  std::string fText;
  QColor fColor;
  std::int32_t fFontId;
};

class TFontPreviewCache {
public:
  static constexpr std::uint64_t kMaxSize = 67108864;

  // The font's entry, made the most recent and matched to the request (a
  // negative height or width counts as 0).
  TCachedFontPreview& Force(std::int32_t aFontId, const std::string& aText, int aHeight, int aWidth, QColor aColor);
  void Clear() { fItems.clear(); }
  int Count() const { return static_cast<int>(fItems.size()); }
  std::uint64_t Size() const;
  const TCachedFontPreview* Find(std::int32_t aFontId) const;

private:
  void Trim();

  std::vector<std::unique_ptr<TCachedFontPreview>> fItems;  // oldest first
};

} // namespace qv::desktop
