// A hold the UI tests set on a running job, built only into the test build
// of the program (VellorinTest.exe); the program itself has none, so no
// one who can set a user's environment can hold the user's jobs.
#pragma once

#include "sort_job.h"

// Adds the hold to the job's hooks where the build has one.
void AddTestHold(SortJobHooks& hooks);
