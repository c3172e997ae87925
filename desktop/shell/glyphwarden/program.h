#pragma once
// The program block of the desktop program: one working instance, the
// splash while the start-up runs, the main window and its message loop,
// then the shutdown in a fixed order and the restart the fatal-error window
// asked for.
namespace qv::glyphwarden {

// Registers the program's own units (the application progress, then the
// starter, which closes the registration). Before Run.
void RegisterProgramUnits();

// Runs the program; the process's exit code (always 0). A pending update
// is started instead of the program (and, when the update window asked for
// it, once the program has ended).
int RunGlyphwarden(int& argc, char** argv);

} // namespace qv::glyphwarden
