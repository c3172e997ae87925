/*
 * Copies and streams the name and comment that layout items share, and supplies helpers for the
 * list templates. The public copy calls check the source, then hand over to virtual DoAssign or
 * DoAssignByRef, which derived classes can extend. Name comes before comment in the project
 * stream, so reading and writing must keep that order.
 */
#include "fontengine/layout/featuresetobject.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/checkedreads.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace qv::fontengine {

// The size test comes first because std::equal reads as many characters from b as a has. The casts
// keep bytes above 127 from reaching tolower as negative values, which it does not accept.
bool SameTextCI(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Unfit bytes are dropped, not replaced: "top (1)" becomes "top1", so different names can end up
// equal, and a name of unfit bytes alone becomes empty.
std::string ValidFeatureSetName(std::string_view aName) {
  std::string result;
  for (char c : aName) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126)
      continue;
    if (std::string_view("%()/<>[]{}").find(c) != std::string_view::npos)
      continue;
    result += c;
  }
  return result;
}

void RaiseFeatureSetListIndex() { throw EArgumentOutOfRangeException("Argument out of range"); }

int32_t ReadFeatureSetCount(TStream& aStream, int64_t aMinItemSize) { return ReadCountChecked(aStream, aMinItemSize); }

void WriteFeatureSetInt32(TStream& aStream, int32_t aValue) { WriteInt32(aStream, aValue); }

void ReadFeatureSetBaseRecord(TStream& aStream, std::string& aName, std::string& aComment) {
  aName = ReadUnicodeStringChecked(aStream);
  aComment = ReadUnicodeStringChecked(aStream);
}

int TAbstractFeatureSetObject::GetLogTag() const {
  static const int tag = RegLogTag("DBG:FeatureSet");
  return tag;
}

// Demands exactly the same class; QV_FEATURESET_ACCEPTS widens this to derived sources.
bool TAbstractFeatureSetObject::AcceptsSource(const TAbstractFeatureSetObject& aSource) const {
  return typeid(aSource) == typeid(*this);
}

void TAbstractFeatureSetObject::Assign(const TAbstractFeatureSetObject* aSource) {
  if (!aSource)
    RaiseError("Cannot assign \"nil\" to \"%s\"", {ClassName()});
  DoAssign(*aSource);
}

// The null test must come first because the later tests and their messages read the source.
// Feature sets are compared by address, so an equal copy is refused too.
void TAbstractFeatureSetObject::AssignByRef(const TAbstractFeatureSetObject* aSource) {
  if (!aSource)
    RaiseError("Cannot assign \"nil\" to \"%s\"", {ClassName()});
  if (!AcceptsSource(*aSource))
    RaiseError("Cannot assign \"%s\" to \"%s\"", {aSource->ClassName(), ClassName()});
  if (aSource->fFeatureSet != fFeatureSet)
    RaiseError("Cannot assign \"%s\" by reference to \"%s\" because they are not part of the same featureset!",
               {aSource->ClassName(), ClassName()});
  DoAssignByRef(*aSource);
}

void TAbstractFeatureSetObject::DoAssign(const TAbstractFeatureSetObject& aSource) {
  fName = aSource.fName;
  fComment = aSource.fComment;
}

void TAbstractFeatureSetObject::DoAssignByRef(const TAbstractFeatureSetObject& aSource) {
  fName = aSource.fName;
  fComment = aSource.fComment;
}

void TAbstractFeatureSetObject::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  Clear();
  fName = aSource.fName;
  fComment = aSource.fComment;
}

void TAbstractFeatureSetObject::LoadFromProjectStreamRC13(TStream& aStream, uint32_t) {
  Clear();
  ReadFeatureSetBaseRecord(aStream, fName, fComment);
}

void TAbstractFeatureSetObject::SaveToProjectStreamRC14(TStream& aStream) const {
  WriteUnicodeString(aStream, fName);
  WriteUnicodeString(aStream, fComment);
}

} // namespace qv::fontengine
