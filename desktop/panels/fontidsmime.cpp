/*
 * Turns a list of font ids into drag data and back, four bytes per id with the lowest byte first,
 * whatever the machine's byte order.
 */
#include "desktop/panels/fontidsmime.h"

#include <QByteArray>
#include <QMimeData>

namespace qv::desktop {

QMimeData* NewFontIdsMimeData(const TCardinalList& aFontIds) {
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(aFontIds.size() * 4));
  for (std::uint32_t id : aFontIds)
    for (int b = 0; b < 4; ++b)
      bytes.append(static_cast<char>((id >> (8 * b)) & 0xFF));
  auto* data = new QMimeData;
  data->setData(kFontIdsMimeType, bytes);
  return data;
}

TCardinalList FontIdsFromMimeData(const QMimeData& aData) {
  TCardinalList ids;
  const QByteArray bytes = aData.data(kFontIdsMimeType);
  // A tail of fewer than four bytes is left out: 10 bytes give two ids.
  for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t id = 0;
    for (int b = 0; b < 4; ++b)
      id |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    ids.push_back(id);
  }
  return ids;
}

} // namespace qv::desktop
