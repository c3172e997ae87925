/*
 * Defines the GPOS class reference; loading is inherited from the common base.
 */
#include "service/sfntfont/tables/gpos.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTGposTable);

} // namespace qv
