/*
 * Keeps the file records of one font in found order and lets the bytes go while sizes, times and
 * signatures stay for the catalogue rows.
 */
#include "service/lettermill/fontindexer/indexdata.h"

#include "service/fontformats.h"

namespace qv {

void TResourceInformation::Clear() {
  fData.reset();
  fDataSize = 0;
}

TFontIndexData::TFontIndexData(TGrabResourceProc aGrabProc) : fGrabProc(aGrabProc) {}

TFontIndexData::~TFontIndexData() = default;

TResourceInformation& TFontIndexData::AddResource() {
  // Each information is a heap object of its own, so references handed out earlier stay valid when
  // the list grows.
  fResInfo.push_back(std::make_unique<TResourceInformation>());
  return *fResInfo.back();
}

void TFontIndexData::ClearStreams() {
  for (auto& info : fResInfo)
    info->Clear();
}

TPreIndexerNotification::TPreIndexerNotification(int32_t aPathId, uint32_t aTouchTime) {
  fResourceId = aPathId;
  fTouchTime = aTouchTime;
}

} // namespace qv
