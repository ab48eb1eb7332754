// The program's own build: no test hold.
#include "test_hold.h"

void AddTestHold(SortJobHooks&)
{
}
