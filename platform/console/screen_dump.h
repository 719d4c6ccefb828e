// VPC_SCREEN_DUMP=path: the local screen as files, for tests and for a sysop
// who wants to see what a headless door shows.
//
//   path        the screen as UTF-8 text: one line per screen row (25 or 50),
//               80 glyphs each (code page 437 drawn as Unicode, 01h-1Fh and
//               7Fh as their PC glyphs, 00h as a space), trailing spaces kept,
//               every line ended by LF.
//   path.attr   the attributes: one line per screen row of 80 two-digit
//               upper-case hex bytes with no separators (160 characters),
//               every line ended by LF.
//
// Written at program end (a platform exit hook registered after the
// terminal's, so the dump is taken first, after the exit handlers have run)
// and whenever the process gets SIGUSR1 (at the next platform entry). Each
// file is written to a new file of a unique name beside it (readable by the
// door's own user only: the screen shows what callers type) and renamed over
// the old one, the .attr file first, so a reader never sees half a dump and a
// new text file always has its attributes already in place.
#pragma once

#include <string>

namespace platform {

// The two texts of a dump of the present screen.
std::string ScreenDumpText();
std::string ScreenDumpAttributes();

// Writes path and path.attr now; false when a file could not be written.
bool WriteScreenDump(const std::string& path);

// Reads VPC_SCREEN_DUMP; with a path set, hooks SIGUSR1 and the program's end.
void StartScreenDump();

}  // namespace platform
