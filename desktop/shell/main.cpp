// Glyphwarden: the desktop font manager.
#include "desktop/shell/glyphwarden/program.h"

int main(int argc, char** argv) {
  qv::glyphwarden::RegisterProgramUnits();
  return qv::glyphwarden::RunGlyphwarden(argc, argv);
}
