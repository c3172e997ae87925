/*
 * Defines the class reference through which the factory creates CFF2 tables.
 */
#include "service/sfntfont/tables/cff2.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTCFF2Table);

} // namespace qv
