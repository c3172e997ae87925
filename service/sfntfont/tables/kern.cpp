/*
 * Supplies the "kern" class macro; the class adds no loading of its own.
 */
#include "service/sfntfont/tables/kern.h"

namespace qv {

QV_SFNT_TABLE_CLASS(TSFNTKernTable);

} // namespace qv
