// Lettermill, the font catalogue service.
#include "foundation/ncl/system.h"
#include "service/services/qvlmx.h"

QV_PROGRAM_IDENTITY("Lettermill", "3.0", "Quorvane\\Lettermill\\3.0");

int main(int argc, char** argv) { return qv::LettermillProgram(argc, argv); }
