/*
 * Folds a code point by binary search in a table of runs, which must be sorted by `first`.
 */
#include "case_fold.h"

#include <algorithm>
#include <iterator>

#include "case_fold_table.h"

unsigned SimpleCaseFold(unsigned code)
{
    // The last run that starts at or before `code`.
    const CaseFoldRun* end = std::end(kCaseFoldRuns);
    const CaseFoldRun* after = std::upper_bound(
        std::begin(kCaseFoldRuns), end, code,
        [](unsigned value, const CaseFoldRun& run) { return value < run.first; });
    if (after == std::begin(kCaseFoldRuns))
        return code;
    const CaseFoldRun& run = after[-1];
    // In a run from 10 to 20 with stride 2, 13 is no member: 3 % 2 is 1.
    if (code > run.last || (code - run.first) % run.stride != 0)
        return code;
    return static_cast<unsigned>(static_cast<int>(code) + run.delta);
}
