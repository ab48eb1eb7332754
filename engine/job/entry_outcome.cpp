/*
 * Sorts the outcomes of a job's entries into filed and left, and gives each a short phrase for
 * people to read.
 */
#include "sort_job.h"

// A file found already at its destination with the same bytes also carries a filed outcome, so
// true does not mean that something was written. Report relies on this test: the folder of an
// entry that was not filed is noted in the job's givenUp set.
bool IsFiled(EntryOutcome outcome)
{
    return outcome == EntryOutcome::kFiledInArtistFolder
        || outcome == EntryOutcome::kFiledInOutputFolder;
}

const char* DescribeOutcome(EntryOutcome outcome)
{
    // There is no default case, so a new outcome needs its own line here; without one it falls
    // through to "unknown".
    switch (outcome) {
    case EntryOutcome::kFiledInArtistFolder: return "filed into its artist's folder";
    case EntryOutcome::kFiledInOutputFolder: return "filed into the output folder";
    case EntryOutcome::kLeftPathTooLong: return "path too long";
    case EntryOutcome::kLeftFolderNotCreated: return "artist folder could not be created";
    case EntryOutcome::kLeftDestinationExists: return "destination already exists";
    case EntryOutcome::kLeftSameFile: return "destination is the file itself";
    case EntryOutcome::kLeftUnreadable: return "unreadable";
    case EntryOutcome::kLeftWriteFailed: return "could not be written";
    case EntryOutcome::kLeftStopped: return "stopped";
    case EntryOutcome::kLeftTakenByThisJob: return "another file of this job has that name";
    case EntryOutcome::kLeftChangedWhileMoving: return "changed while being moved";
    case EntryOutcome::kLeftChangedWhileCopying: return "changed while being copied";
    case EntryOutcome::kLeftArtistFolderIsLink: return "artist folder is a link";
    case EntryOutcome::kLeftNotMusic: return "not music";
    case EntryOutcome::kLeftDifferentFile: return "a different file has that name";
    case EntryOutcome::kLeftSourceGone: return "source gone";
    case EntryOutcome::kLeftNameNotHeld: return "the output's file system cannot hold this name";
    case EntryOutcome::kLeftSourceNotRemoved: return "source could not be removed";
    }
    return "unknown";
}
