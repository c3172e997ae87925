/*
 * Turns a POSIX locale name into a Windows LCID by exact, case-sensitive comparison against a
 * constant table. The environment lookup picks one name and passes it to the name lookup, whose 0
 * for an unknown name it replaces with US English. Nothing is cached, so a later change of the
 * environment shows in the next call.
 */
#include "platform/locale.h"

#include <cstdlib>
#include <string>

namespace qv::platform {

namespace {

// One table row; name has neither codeset nor modifier, since both are cut off before the
// comparison.
struct LocaleLCID {
  const char* name;
  uint16_t lcid;
};

// Language and territory first; a bare language maps to its main locale.
constexpr LocaleLCID kLocales[] = {
    {"ar_SA", 1025}, {"bg_BG", 1026}, {"ca_ES", 1027}, {"zh_TW", 1028}, {"cs_CZ", 1029}, {"da_DK", 1030},
    {"de_DE", 1031}, {"el_GR", 1032}, {"en_US", 1033}, {"fi_FI", 1035}, {"fr_FR", 1036},
    {"he_IL", 1037}, {"hu_HU", 1038}, {"is_IS", 1039}, {"it_IT", 1040}, {"ja_JP", 1041}, {"ko_KR", 1042},
    {"nl_NL", 1043}, {"nb_NO", 1044}, {"pl_PL", 1045}, {"pt_BR", 1046}, {"ro_RO", 1048}, {"ru_RU", 1049},
    {"hr_HR", 1050}, {"sk_SK", 1051}, {"sq_AL", 1052}, {"sv_SE", 1053}, {"th_TH", 1054}, {"tr_TR", 1055},
    {"ur_PK", 1056}, {"id_ID", 1057}, {"uk_UA", 1058}, {"be_BY", 1059}, {"sl_SI", 1060}, {"et_EE", 1061},
    {"lv_LV", 1062}, {"lt_LT", 1063}, {"fa_IR", 1065}, {"vi_VN", 1066}, {"hy_AM", 1067}, {"eu_ES", 1069},
    {"mk_MK", 1071}, {"af_ZA", 1078}, {"ka_GE", 1079}, {"hi_IN", 1081}, {"ms_MY", 1086}, {"kk_KZ", 1087},
    {"sw_KE", 1089}, {"bn_IN", 1093}, {"pa_IN", 1094}, {"gu_IN", 1095}, {"ta_IN", 1097}, {"te_IN", 1098},
    {"kn_IN", 1099}, {"ml_IN", 1100}, {"mr_IN", 1102}, {"mn_MN", 1104}, {"cy_GB", 1106}, {"gl_ES", 1110},
    {"nn_NO", 2068}, {"zh_CN", 2052}, {"de_CH", 2055}, {"en_GB", 2057}, {"es_MX", 2058}, {"fr_BE", 2060},
    {"it_CH", 2064}, {"nl_BE", 2067}, {"pt_PT", 2070}, {"sr_RS", 2074}, {"sv_FI", 2077}, {"zh_HK", 3076},
    {"de_AT", 3079}, {"en_AU", 3081}, {"es_ES", 3082}, {"fr_CA", 3084}, {"zh_SG", 4100}, {"de_LU", 4103},
    {"en_CA", 4105}, {"fr_CH", 4108}, {"en_NZ", 5129}, {"en_IE", 6153}, {"en_ZA", 7177}, {"en_IN", 16393},
    {"ar", 1025},    {"bg", 1026},    {"ca", 1027},    {"zh", 2052},    {"cs", 1029},    {"da", 1030},
    {"de", 1031},    {"el", 1032},    {"en", 1033},    {"es", 3082},    {"fi", 1035},    {"fr", 1036},
    {"he", 1037},    {"hu", 1038},    {"is", 1039},    {"it", 1040},    {"ja", 1041},    {"ko", 1042},
    {"nl", 1043},    {"nb", 1044},    {"no", 1044},    {"nn", 2068},    {"pl", 1045},    {"pt", 2070},
    {"ro", 1048},    {"ru", 1049},    {"hr", 1050},    {"sk", 1051},    {"sq", 1052},    {"sv", 1053},
    {"th", 1054},    {"tr", 1055},    {"id", 1057},    {"uk", 1058},    {"sl", 1060},    {"et", 1061},
    {"lv", 1062},    {"lt", 1063},    {"fa", 1065},    {"vi", 1066},    {"hi", 1081},    {"ms", 1086},
};

} // namespace

uint16_t LocaleNameToLCID(std::string_view aName) {
  // "ll_TT.codeset@modifier": the codeset and modifier do not matter.
  std::string_view base = aName.substr(0, aName.find_first_of(".@"));
  // Tested after the cut, so "C.UTF-8" counts as "C" too.
  if (base == "C" || base == "POSIX")
    return 1033;
  // Without an underscore this is the whole base, so "en-GB" finds no row and gives 0.
  const std::string_view language = base.substr(0, base.find('_'));
  for (const LocaleLCID& l : kLocales)
    if (base == l.name)
      return l.lcid;
  // Reached only when the territory has no row of its own: "es_AR" falls back to "es" and gives
  // 3082, while "sr_BA" gives 0 because there is no bare "sr" row.
  for (const LocaleLCID& l : kLocales)
    if (language == l.name)
      return l.lcid;
  return 0;
}

uint16_t GetSystemDefaultLCID() {
  const char* name = std::getenv("LC_ALL");
  // A variable set to an empty string counts as unset.
  if (!name || !*name)
    name = std::getenv("LANG");
  if (!name || !*name)
    return 1033;
  const uint16_t lcid = LocaleNameToLCID(name);
  // An unknown LC_ALL ends here as 1033; LANG is not tried after it.
  return lcid ? lcid : 1033;
}

} // namespace qv::platform
