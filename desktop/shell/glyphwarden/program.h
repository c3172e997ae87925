#pragma once
// The program block of the desktop program: one working instance, the
// splash while the start-up runs, the main window and its message loop,
// then the shutdown in a fixed order and the restart the fatal-error window
// asked for.
namespace qv::glyphwarden {

// Registers the program's own units (the application progress, then the
// starter, which closes the registration). Before Run.
void RegisterProgramUnits();

// Runs the program; the process's exit code (always 0).
int RunGlyphwarden(int& argc, char** argv);

// A downloaded update waiting to be installed: none until the software
// update comes; answers false.
bool InstallPendingUpdate(bool aRun);

} // namespace qv::glyphwarden
