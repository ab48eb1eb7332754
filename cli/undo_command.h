// vellorin-sort --undo LOG: reads the log, takes its jobs back, and tells
// the user what was taken back and what was left as it is.
#pragma once

#include "options.h"

// Returns the exit status: 0 when every file was taken back, 1 when some
// file was left as it is, 2 when the log cannot be read or written.
int UndoCommand(const Options& options);
