/*
 * Defines the class reference through which the factory creates glyf tables.
 */
#include "service/sfntfont/tables/glyf.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTGlyfTable);

} // namespace qv
