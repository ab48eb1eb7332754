#include "undo_decisions.h"

// The reasons a file is left as it is, in the words of the summary.
const char kChanged[] = "changed since the job";
const char kSourceTaken[] = "source path taken";

namespace {

const char kGone[] = "no longer at its destination";
const char kReplaced[] = "replaced: not restorable";
const char kNotRecorded[] = "not recorded whole in the log";
const char kSourceChanged[] = "source changed since the job";
const char kLastCopy[] = "source gone: the copy is the last one";

} // namespace

bool Below(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
        && path.find("/../") == std::string::npos;
}

// A file system is the log's when it has the device number the log names,
// or the same name that outlasts a remount. Its inode numbers prove a file
// only if it keeps them for good, or keeps them while mounted and has not
// been mounted again since; elsewhere a file is known by its size and time,
// and a copy by its bytes.
SideTrust TrustOf(const FileSystemFacts& facts, bool haveDevice, std::uint64_t logged,
                  const std::string& identity)
{
    SideTrust trust;
    trust.now = facts.device;
    trust.logged = haveDevice ? logged : facts.device;
    bool sameMount = trust.logged == trust.now;
    trust.sameSystem = sameMount || (!identity.empty() && identity == facts.identity);
    trust.inodes = facts.inodes != InodeLife::kMadeUp && trust.sameSystem
        && (sameMount || facts.inodes == InodeLife::kKept);
    return trust;
}

std::uint64_t AsLoggedDevice(const SideTrust& trust, std::uint64_t device)
{
    return device == trust.now ? trust.logged : device;
}

bool SameIdentityAsLogged(const SideTrust& trust, const FileStamp& now, const FileStamp& logged)
{
    return trust.inodes && now.inode == logged.inode && AsLoggedDevice(trust, now.device) == logged.device;
}

// Where inode numbers prove nothing (FUSE drivers, FAT), the time is taken
// as the file system keeps it: FAT to two seconds, and a driver may have
// told the job a finer one than it wrote; the bytes decide then (a copy's
// against its source, a moved file's fingerprint).
bool StillLogged(const SideTrust& trust, const FileStamp& now, const FileStamp& logged)
{
    constexpr std::int64_t kCoarsestTimeNs = 2000000000;
    if (now.size != logged.size)
        return false;
    if (!trust.inodes) {
        std::int64_t apart = now.modifiedNs - logged.modifiedNs;
        return apart < kCoarsestTimeNs && apart > -kCoarsestTimeNs;
    }
    return now.modifiedNs == logged.modifiedNs && SameIdentityAsLogged(trust, now, logged);
}

bool MovedAcross(const SideTrust& output, const FileStamp& there, const FileStamp& source)
{
    if (!output.inodes)
        return StillLogged(output, there, source);
    return AsLoggedDevice(output, there.device) != source.device && there.size == source.size
        && there.modifiedNs == source.modifiedNs;
}

UndoDecision DecideCopyRemoval(const LoggedFile& file, const FileNow& now)
{
    if (file.replaced && !file.keptAside)
        return { UndoVerdict::kLeave, kReplaced };
    if (!file.haveStamp || !file.haveSourceStamp)
        return { UndoVerdict::kLeave, kNotRecorded };
    if (!now.atDestination) {
        // Gone while its source is as it was: an earlier undo removed it.
        if (!now.destinationTaken && now.sourceAsLogged)
            return { UndoVerdict::kAlreadyBack, nullptr };
        return { UndoVerdict::kLeave, now.destinationTaken ? kChanged : kGone };
    }
    if (!now.placedAsLogged)
        return { UndoVerdict::kLeave, kChanged };
    // Without its source as it was, the copy may hold the only bytes left.
    if (!now.atSource)
        return { UndoVerdict::kLeave, now.sourceTaken ? kSourceChanged : kLastCopy };
    if (!now.sourceAsLogged)
        return { UndoVerdict::kLeave, kSourceChanged };
    return { UndoVerdict::kTakeBack, nullptr };
}

UndoDecision DecideMoveBack(const LoggedFile& file, const FileNow& now)
{
    if (!file.haveStamp)
        return { UndoVerdict::kLeave, kNotRecorded };
    if (!now.atDestination || !now.placedAsLogged) {
        // Back at its source already (an earlier undo): the size and time it
        // had there, whatever its identity after a copy across file systems.
        const FileStamp& before = file.haveSourceStamp ? file.sourceStamp : file.placed;
        if (!now.atDestination && now.atSource && now.source.size == before.size
            && now.source.modifiedNs == before.modifiedNs)
            return { UndoVerdict::kAlreadyBack, nullptr };
        return { UndoVerdict::kLeave, now.destinationTaken ? kChanged : kGone };
    }
    if (now.sourceTaken)
        return { UndoVerdict::kLeave, kSourceTaken };
    return { UndoVerdict::kTakeBack, nullptr };
}
