/*
 * Finds the list that belongs to a name ID, in the global metrics or in a named instance, and
 * fills those lists from the naming block of a project. Loading keeps the name-info entries aside,
 * stores the plain strings as default names, and then runs FillFromCustom over each ID, so the
 * custom entries are applied on top of the defaults.
 */
#include "fontengine/model/fontnaming.h"

#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/varinstances.h"

namespace qv::fontengine {

TSingleNameList* NameListByNameID(TGlobalMetrics& aGlobalMetrics, TVarInstance& aVarInstance, int32_t aNameID) {
  TGlobalMetrics& g = aGlobalMetrics;
  TVarInstance& i = aVarInstance;
  switch (aNameID) {
  case 0: return &g.NameCopyright;
  case 1: return &i.NameFontFamily;
  case 2: return &i.NameFontSubfamily;
  case 3: return &i.NameUniqueFontID;
  case 4: return &i.NameFullFontName;
  case 5: return &i.NameVersion;
  case 6: return &i.NamePostScript;
  case 7: return &g.NameTrademark;
  case 8: return &g.NameVendor;
  case 9: return &g.NameDesigner;
  case 10: return &g.NameDescription;
  case 11: return &g.NameVendorURL;
  case 12: return &g.NameDesignerURL;
  case 13: return &g.NameLicense;
  case 14: return &g.NameLicenseURL;
  case 16: return &g.FontName;
  case 17: return &i.StyleName;
  case 18: return &i.NameCompatibleFull;
  case 19: return &g.NameSample;
  case 20: return &i.NamePostScriptCIDFindfontName;
  case 21: return &i.NameWWSFamily;
  case 22: return &i.NameWWSSubfamily;
  case 23: return &g.NamePaletteBackgroundLight;
  case 24: return &g.NamePaletteBackgroundDark;
  case 25: return &g.NameVarPostScriptPrefix;
  default: return nullptr;
  }
}

void TFontNaming::LoadFromStream(TStream& aStream, TGlobalMetrics& aGlobalMetrics, TVarInstance& aVarInstance) {
  const int32_t version = ReadInt32Checked(aStream);
  // The list comes first in the stream but is applied last, once the default names are in.
  if (version > 2) {
    NeedBytes(aStream, 4);
    fNameInfoList.LoadFromStream(aStream);
    if (version <= 4)
      fNameInfoList.UpdateTagsToV5();
  }
  // The byte is read only to move the stream on.
  if (version > 3)
    ReadByteChecked(aStream);
  // The lookup result is used without a test, so these lists may only hold IDs that have a name
  // list; 15 would give null.
  auto readInto = [&](std::initializer_list<int32_t> aNameIDs) {
    for (int32_t id : aNameIDs) {
      const std::string text = ReadUnicodeStringChecked(aStream);
      NameListByNameID(aGlobalMetrics, aVarInstance, id)->SetDefaultName(text);
    }
  };
  if (version > 0)
    readInto({4, 1, 0});
  // The IDs stand in stream order, not in numeric order; sorting them would put the strings into
  // the wrong lists.
  if (version > 1)
    readInto({2, 16, 17, 21, 22, 5, 3, 6, 20, 18, 19, 7, 13, 14, 8, 11, 9, 12, 10});
  if (version > 6)
    readInto({23, 24, 25});
  // ID 15 has no list and is passed over by the null test.
  for (int32_t id = 0; id <= 25; ++id)
    if (TSingleNameList* list = NameListByNameID(aGlobalMetrics, aVarInstance, id))
      FillFromCustom(*list, id);
}

void TFontNaming::FillFromCustom(TSingleNameList& aSingleNameList, int32_t aNameID) {
  // Goes through the entries in list order, and one ID can have several, one for each language.
  for (int32_t i = 0; i < fNameInfoList.Count(); ++i) {
    const TNameInfo& info = fNameInfoList.Items(i);
    if (info.NameID == aNameID)
      aSingleNameList.ForceName(info.LanguageID, info.NameString);
  }
}

} // namespace qv::fontengine
