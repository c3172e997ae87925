/*
 * Builds copying and comparison of font tables on their serialisation: Assign and Equals pass
 * tables through memory streams, using the virtual LoadFromStream and SaveToStream that a derived
 * table supplies, as TStreamTable does with plain bytes. Warnings take a separate path, in which
 * AddFmt formats and Add calls the innermost observer of the current thread. Observers form a
 * chain that each constructor extends and each destructor shortens.
 */
#include "fontengine/base/fonttable.h"

#include "fontengine/base/streams.h"
#include "foundation/rtl/sysutils.h"

#include <mutex>

namespace qv::fontengine {

TFontTable::TFontTable(std::string_view aTableTag) : fTableTag(aTableTag.substr(0, 4)) {}

void TFontTable::LoadFromStream(TStream&) { throw EAbstractError("Abstract Error"); }

void TFontTable::SaveToStream(TStream&) { throw EAbstractError("Abstract Error"); }

void TFontTable::Assign(TFontTable& aSource) {
  TMemoryStream temp;
  aSource.SaveToStream(temp);
  // Writing leaves the position at the end, where a derived reader would find nothing.
  temp.SetPosition(0);
  LoadFromStream(temp);
}

bool TFontTable::Equals(TFontTable& aOther) {
  if (&aOther == this)
    return true;
  TMemoryStream a, b;
  SaveToStream(a);
  aOther.SaveToStream(b);
  return SameMemoryStreams(a, b);
}

void TStreamTable::LoadFromStream(TStream& aStream) {
  // Read straight into the table's memory (a table can be most of the
  // font), ending at its end as a copy would.
  fStream.LoadFromStream(aStream);
  fStream.SetPosition(fStream.Size());
}

void TStreamTable::SaveToStream(TStream& aStream) {
  if (fStream.Size() > 0)
    aStream.WriteBuffer(fStream.Memory(), fStream.Size());
}

void TStreamTable::CopyFrom(TStream& aStream, int64_t aCount) {
  // Emptied before the count is checked, so a negative count also loses the earlier bytes.
  fStream.Clear();
  if (aCount < 0)
    throw EReadError("Stream read error");
  CheckStreamItems(aStream, aCount, 1);
  fStream.CopyFrom(aStream, aCount);
}

void TGeneralFontInfoItem::SetFontNameForRegistry(std::string_view v) { fFontNameForRegistry = Trim(v); }
void TGeneralFontInfoItem::SetFontStyle(std::string_view v) { fFontStyle = Trim(v); }
void TGeneralFontInfoItem::SetFullFontName(std::string_view v) { fFullFontName = Trim(v); }
void TGeneralFontInfoItem::SetPreferredFontFamilyName(std::string_view v) { fPreferredFontFamilyName = Trim(v); }
void TGeneralFontInfoItem::SetPreferredFontStyle(std::string_view v) { fPreferredFontStyle = Trim(v); }

void TWarningCollector::AddFmt(std::string_view aFormat, TVarArgs aArgs) { Add(SafeFormat(aFormat, aArgs)); }

namespace {
thread_local TWarningObserver* gWarningObserver = nullptr;
} // namespace

TWarningObserver::TWarningObserver(std::function<void(std::string_view)> aObserve)
    : fObserve(std::move(aObserve)), fOuter(gWarningObserver) {
  gWarningObserver = this;
}

// Restores the outer observer, so observers must end in reverse order on the thread that created
// them.
TWarningObserver::~TWarningObserver() { gWarningObserver = fOuter; }

void TWarningCollector::Add(std::string_view aMessage) {
  // If the innermost observer has an empty function the message is dropped; outer ones are not
  // tried.
  if (gWarningObserver && gWarningObserver->fObserve)
    gWarningObserver->fObserve(aMessage);
}

void TWarningCollector::Clear() {}

std::vector<std::string> TWarningCollector::Warnings() { return {}; }

} // namespace qv::fontengine
