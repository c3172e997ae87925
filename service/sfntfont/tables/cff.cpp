#include "service/sfntfont/tables/cff.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTCFFTable);

} // namespace qv
