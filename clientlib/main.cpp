// libNimbrel.so: the client library. Its units live in qv_clientlib, linked in
// whole; the exports are in clientlib/fontlib/exports.cpp.
#include "foundation/ncl/system.h"

QV_PROGRAM_IDENTITY("Nimbrel", "0.1", "Quorvane\\Nimbrel\\0.1");
