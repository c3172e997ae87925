/*
 * Defines the GSUB class reference; loading is inherited from the common base.
 */
#include "service/sfntfont/tables/gsub.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTGsubTable);

} // namespace qv
