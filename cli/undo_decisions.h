// The undo's decisions for one file, from what the log recorded and what
// the disk holds now; they look at no file themselves.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"
#include "undo_log.h"

// The disk as the undo finds it for one file.
struct FileNow {
    bool atDestination = false;      // a regular file is at the destination: `placed`
    FileStamp placed;
    bool destinationTaken = false;   // anything at all is at the destination
    bool atSource = false;           // a regular file is at the source path: `source`
    FileStamp source;
    bool sourceTaken = false;        // anything at all is at the source path
    // The files there are the ones the log recorded: the same size and time,
    // the same identity where the file system's numbers prove one, and for
    // a copy the same bytes as its source.
    bool placedAsLogged = false;
    bool sourceAsLogged = false;
};

// What the undo does with one file: take it back, count it as back already,
// or leave it, for `reason` (in the summary's words).
enum class UndoVerdict { kTakeBack, kAlreadyBack, kLeave };
struct UndoDecision {
    UndoVerdict verdict;
    const char* reason;   // null unless kLeave
};
UndoDecision DecideCopyRemoval(const LoggedFile& file, const FileNow& now);
UndoDecision DecideMoveBack(const LoggedFile& file, const FileNow& now);

// What the identity numbers the log recorded on one side of a job (its
// input's or its output's file system) still prove.
struct SideTrust {
    bool sameSystem = true;   // the file system the log names, by device or by name
    bool inodes = true;       // inode numbers still tell its files apart
    std::uint64_t logged = 0; // its device number in the log
    std::uint64_t now = 0;    // and now
};

// What the log's numbers for one side still prove, its file system being
// now as `facts` says: the device the log names for it (`logged`, where
// `haveDevice`) and the name that outlasts a remount (`identity`, empty
// when unknown).
SideTrust TrustOf(const FileSystemFacts& facts, bool haveDevice, std::uint64_t logged,
                  const std::string& identity);

// A device number seen now as the log recorded it: the side's own device
// as it was at the job, after a remount gave it another number.
std::uint64_t AsLoggedDevice(const SideTrust& trust, std::uint64_t device);

// Whether `now` has the identity the log recorded for `logged`, on a side
// whose inode numbers prove one.
bool SameIdentityAsLogged(const SideTrust& trust, const FileStamp& now, const FileStamp& logged);

// Whether `now` is the file the log recorded as `logged` on that side: the
// same size and time, and where inode numbers prove a file, the same one.
bool StillLogged(const SideTrust& trust, const FileStamp& now, const FileStamp& logged);

// Whether `there`, in the output, may be the copy that a move to another
// file system made of the source stamped `source`: a file of its own
// identity on another device (or of no identity the output's numbers can
// prove), which keeps the source's size and modification time.
bool MovedAcross(const SideTrust& output, const FileStamp& there, const FileStamp& source);

// Reasons a file is left as it is that the undo's actions give too, in the
// words of the summary.
extern const char kChanged[];
extern const char kSourceTaken[];

// Whether `path` lies below `folder` (ending in '/'), with no ".." level on
// the way.
bool Below(const std::string& path, const std::string& folder);

