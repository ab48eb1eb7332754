#include "copy_file.h"

#include "path_text.h"
#include "stop_request.h"

namespace {

// The source opened, moved or removed as the job reaches it: from the input
// folder with no link followed when the job gives the way, else by its path.
OpenResult OpenTheSource(const TransferContext& context, const char* source, FileHandle& file,
                         FileStamp& stamp)
{
    return context.sources ? OpenSourceFile(*context.sources, source, file, stamp)
                           : OpenToReadWithStamp(source, file, stamp);
}

MoveResult MoveTheSource(const TransferContext& context, const char* source, const char* to)
{
    return context.sources ? MoveSource(*context.sources, source, to, context.destinations)
                           : MoveNoReplace(source, to, context.destinations);
}

RemoveResult RemoveTheSource(const TransferContext& context, const char* source,
                             const FileStamp& expected)
{
    if (context.sources)
        return RemoveSource(*context.sources, source, expected);
    FileStamp now;
    if (!StampOfPath(source, now) || !Unchanged(expected, now))
        return RemoveResult::kChanged;
    return RemoveFile(source) ? RemoveResult::kRemoved : RemoveResult::kFailed;
}

bool LogAhead(const TransferContext& context)
{
    return !context.logAhead || context.logAhead(context.context);
}

// A read or write that failed, with the system's reason, taken at once.
CopyResult Failed(CopyResult result, int& error)
{
    error = LastSystemError();
    return result;
}

// Reads exactly `length` bytes unless the file ends or fails first.
long ReadBlock(FileHandle file, char* buffer, std::size_t length)
{
    std::size_t got = 0;
    while (got < length) {
        long part = ReadFromFile(file, buffer + got, length - got);
        if (part < 0)
            return -1;
        if (part == 0)
            break;
        got += static_cast<std::size_t>(part);
    }
    return static_cast<long>(got);
}

// One block: inside the system where it can, else one read and one write
// through the transfer buffer. The count copied, or a failure.
CopyResult CopyBlock(FileHandle source, FileHandle target, std::size_t length,
                     const TransferContext& context, std::size_t& got)
{
    got = 0;
    if (length == 0)
        return CopyResult::kCopied;
    long copied = CopyInSystem(source, target, length);
    if (copied == kNotInSystem) {
        copied = ReadBlock(source, context.buffer, length);
        if (copied < 0)
            return CopyResult::kSourceUnreadable;
        if (copied > 0 && !WriteToFile(target, context.buffer, static_cast<std::size_t>(copied)))
            return CopyResult::kWriteFailed;
    }
    if (copied == kSystemReadFailed)
        return CopyResult::kSourceUnreadable;
    if (copied == kSystemWriteFailed)
        return CopyResult::kWriteFailed;
    got = static_cast<std::size_t>(copied);
    return CopyResult::kCopied;
}

// A block written: counted in the copy and the job's progress, and reported.
void CountBlock(const TransferContext& context, std::uint64_t length, std::uint64_t& copied)
{
    copied += length;
    if (context.bytesDone)
        *context.bytesDone += length;
    if (context.onBlock)
        context.onBlock(context.context);
}

// The bytes of a whole copy written as one block.
CopyResult WriteWhole(const char* bytes, std::uint64_t size, FileHandle target,
                      const TransferContext& context, std::uint64_t& copied)
{
    if (StopRequested(context.stopRequest))
        return CopyResult::kStopped;
    if (size > 0 && !WriteToFile(target, bytes, static_cast<std::size_t>(size)))
        return CopyResult::kWriteFailed;
    CountBlock(context, size, copied);
    return CopyResult::kCopied;
}

// A file smaller than a block: one read, which also meets its end, and one
// write. Only the size as stamped is whole; anything shorter or longer is a
// file that changed.
CopyResult TransferSmall(FileHandle source, std::uint64_t size, FileHandle target,
                         const TransferContext& context, std::uint64_t& copied)
{
    if (StopRequested(context.stopRequest))
        return CopyResult::kStopped;
    long got = ReadSmallFile(source, size, context.buffer);
    if (got < 0)
        return CopyResult::kSourceUnreadable;
    if (static_cast<std::uint64_t>(got) != size)
        return CopyResult::kSourceChanged;
    return WriteWhole(context.buffer, size, target, context, copied);
}

// The next block of the `left` bytes still to copy (at most a block, its
// `length`), once no stop has come, counted when written whole.
CopyResult NextBlock(FileHandle source, FileHandle target, std::uint64_t left,
                     const TransferContext& context, std::uint64_t& copied, std::size_t& length)
{
    if (StopRequested(context.stopRequest))
        return CopyResult::kStopped;
    length = left < kTransferBlockSize ? static_cast<std::size_t>(left) : kTransferBlockSize;
    std::size_t got = 0;
    CopyResult block = CopyBlock(source, target, length, context, got);
    if (block != CopyResult::kCopied)
        return block;
    if (got != length)
        return CopyResult::kSourceChanged;   // it became shorter
    CountBlock(context, length, copied);
    return CopyResult::kCopied;
}

// A source with holes: only its runs of data are copied, each in blocks,
// so the copy keeps the holes (and takes no more room than its source).
// `dense`: the system could not tell the runs apart before anything was
// copied, and the caller copies every byte instead, from the start.
CopyResult TransferRuns(FileHandle source, std::uint64_t size, FileHandle target,
                        const TransferContext& context, std::uint64_t& copied, bool& dense)
{
    dense = false;
    std::uint64_t offset = 0, start = 0, end = 0;
    while (offset < size) {
        if (!DataAfter(source, offset, start, end)) {
            dense = offset == 0 && SeekFile(source, 0);
            return dense ? CopyResult::kCopied : CopyResult::kSourceUnreadable;
        }
        if (start >= size)
            break;
        end = end < size ? end : size;
        if (!SeekFile(target, start))
            return CopyResult::kWriteFailed;
        for (std::uint64_t at = start; at < end;) {
            std::size_t length = 0;
            CopyResult block = NextBlock(source, target, end - at, context, copied, length);
            if (block != CopyResult::kCopied)
                return block;
            at += length;
        }
        offset = end;
    }
    if (!SetFileSize(target, size))
        return CopyResult::kWriteFailed;
    if (!SeekFile(source, size))
        return CopyResult::kSourceUnreadable;
    // The holes count as copied, as a clone's blocks do.
    if (context.bytesDone)
        *context.bytesDone += size - copied;
    copied = size;
    return CopyResult::kCopied;
}

// Moves the bytes of `source` (opened, `size` long) into `target` in blocks,
// the last block partial (empty for whole blocks), checking for a stop
// between blocks; one more byte is asked for at the end, which must meet the
// end of the file.
CopyResult TransferBlocks(FileHandle source, std::uint64_t size, FileHandle target,
                          const TransferContext& context, std::uint64_t& copied)
{
    if (size < kTransferBlockSize)
        return TransferSmall(source, size, target, context, copied);
    std::uint64_t remaining = size;
    // Where the file system shares blocks, the whole file at once: no data
    // moves, so there is nothing to stop between blocks.
    bool cloned = size > kTransferBlockSize && CloneWholeFile(source, target, size);
    if (cloned) {
        copied = size;
        if (context.bytesDone)
            *context.bytesDone += size;
    }
    bool dense = true;
    if (!cloned && HasHoles(source, size)) {
        CopyResult runs = TransferRuns(source, size, target, context, copied, dense);
        if (runs != CopyResult::kCopied)
            return runs;
    }
    while (!cloned && dense) {
        std::size_t length = 0;
        CopyResult block = NextBlock(source, target, remaining, context, copied, length);
        if (block != CopyResult::kCopied)
            return block;
        remaining -= length;
        if (length < kTransferBlockSize)
            break;
    }
    char extra;
    long more = ReadFromFile(source, &extra, 1);
    return more == 0 ? CopyResult::kCopied : more < 0 ? CopyResult::kSourceUnreadable
                                                      : CopyResult::kSourceChanged;
}

// A copy that is not filed takes back the bytes it counted.
void Uncount(const TransferContext& context, std::uint64_t& copied)
{
    if (context.bytesDone)
        *context.bytesDone -= copied;
    copied = 0;
}

// The copy in the job's own temporary file, still open and unnamed (or under
// its hidden name). `started` is the source as it was when it was opened,
// `written` the whole copy before it takes its name (some systems no longer
// tell a renamed file's volume through a handle opened before the rename).
CopyResult CopyToTemporary(const char* source, const char* destination, const TransferContext& context,
                           TemporaryFile& temporary, FileStamp& started, FileStamp& written,
                           std::uint64_t& copied, int& error)
{
    copied = 0;
    FileHandle in = context.source;
    started = context.sourceStamp;
    if (in == kNoFile) {
        OpenResult opened = OpenTheSource(context, source, in, started);
        if (opened == OpenResult::kFailed)
            return Failed(CopyResult::kSourceUnreadable, error);
        // Listed as a regular file, it is a link, a special file or out of
        // reach without a link now.
        if (opened != OpenResult::kOpened)
            return CopyResult::kSourceChanged;
    }
    const char* held = in == context.source ? context.sourceBytes : nullptr;
    CopyResult result = !CreateTemporary(destination, temporary, context.destinations)
        ? CopyResult::kWriteFailed
        : held ? WriteWhole(held, started.size, temporary.file, context, copied)
               : TransferBlocks(in, started.size, temporary.file, context, copied);
    FileStamp ended = started;
    if (result == CopyResult::kCopied
        && !(SizeAndTimesOfFile(in, ended) && Unchanged(started, ended)))
        result = CopyResult::kSourceChanged;
    if (result == CopyResult::kCopied && !StampOfFile(temporary.file, written))
        result = CopyResult::kWriteFailed;
    // Each failure above returns at once, so the system's reason is still there.
    if (result == CopyResult::kSourceUnreadable || result == CopyResult::kWriteFailed)
        error = LastSystemError();
    if (in != context.source)
        CloseFile(in);
    if (result != CopyResult::kCopied) {
        DiscardTemporary(temporary);
        Uncount(context, copied);
    }
    return result;
}

// A hidden copy's stamp as it is under its name: FAT through FUSE gives a
// renamed file the time of the rename, and the log must hold the time the
// file keeps, or an undo would take a slow disk's copies for changed ones.
void RestampRenamed(TemporaryFile& temporary, TransferReport& report)
{
    FileStamp named;
    if (StampOfFile(temporary.file, named))
        report.placed = named;
}

// The file under the copy's name moved aside, then the copy given the free
// name without replacing anything: a cut between the two leaves the old
// bytes where they were set aside. A name taken again meanwhile (another
// job) leaves the copy unnamed, and the old file where it was set aside.
bool PlaceAfterSettingAside(const char* source, const char* destination, const TransferContext& context,
                            const FileStamp& existing, TemporaryFile& temporary, CopyResult& result)
{
    result = CopyResult::kWriteFailed;
    if (!context.setAside(context.context, source, destination, existing))
        return false;
    PlaceResult placed = PlaceTemporary(temporary, destination);
    if (placed == PlaceResult::kTaken)
        result = CopyResult::kTaken;
    return placed == PlaceResult::kPlaced;
}

// A copy whose name was taken: the source itself stays as it is; any other
// file is replaced when the caller allows it (set aside first, when the
// caller keeps such files).
CopyResult ReplaceTaken(const char* source, const char* destination, const TransferContext& context,
                        TemporaryFile& temporary, TransferReport& report)
{
    FileStamp existing;
    if (IsSameFile(source, destination))
        return CopyResult::kSameFile;
    if (!StampOfPath(destination, existing, context.destinations))   // what cannot be told apart is never replaced
        return Failed(CopyResult::kWriteFailed, report.error);
    if (context.mayReplace && !context.mayReplace(context.context, destination, existing))
        return CopyResult::kTaken;
    CopyResult notPlaced;
    const bool renamed = temporary.named;
    if (context.setAside) {
        if (!PlaceAfterSettingAside(source, destination, context, existing, temporary, notPlaced))
            return notPlaced == CopyResult::kTaken ? notPlaced : Failed(notPlaced, report.error);
        if (renamed && !kRenameKeepsTimes)
            RestampRenamed(temporary, report);
        report.replaced = true;
        return CopyResult::kCopied;
    }
    if (!ReplaceWithTemporary(temporary, destination))
        return Failed(CopyResult::kWriteFailed, report.error);
    if (!kRenameKeepsTimes)
        RestampRenamed(temporary, report);   // a replacement is always a rename
    report.replaced = true;
    return CopyResult::kCopied;
}

// Gives the copy its name; with keepBoth a taken name makes it try the
// numbered names in turn, each without replacing anything.
PlaceResult PlaceCopy(TemporaryFile& temporary, const char* destination, const TransferContext& context,
                      TransferReport& report)
{
    const bool renamed = temporary.named;
    PlaceResult placed = PlaceTemporary(temporary, destination);
    char numbered[kPathTextSize];
    for (int number = 2; context.keepBoth && placed == PlaceResult::kTaken
                         && number <= kMaxNameNumber; ++number) {
        if (!NumberedName(destination, number, numbered, sizeof numbered))
            return PlaceResult::kFailed;
        placed = PlaceTemporary(temporary, numbered);
        if (placed == PlaceResult::kPlaced)
            report.number = number;
    }
    if (placed == PlaceResult::kPlaced && renamed && !kRenameKeepsTimes)
        RestampRenamed(temporary, report);
    return placed;
}

CopyResult Finish(CopyResult result, TemporaryFile& temporary, TransferReport& report,
                  const TransferContext& context)
{
    DiscardTemporary(temporary);
    if (result != CopyResult::kCopied)
        Uncount(context, report.copied);
    return result;
}

// A fresh report, and the whole copy in the job's own temporary file.
CopyResult StartCopy(const char* source, const char* destination, const TransferContext& context,
                     TemporaryFile& temporary, FileStamp& started, TransferReport& report)
{
    report = TransferReport();
    return CopyToTemporary(source, destination, context, temporary, started, report.placed,
                           report.copied, report.error);
}

// Where the copy took its name, and whether the file there is still this copy.
bool PlacedCopyIsOurs(const char* destination, const TransferContext& context,
                      const TransferReport& report, char placedAt[kPathTextSize])
{
    NumberedName(destination, report.number, placedAt, kPathTextSize);
    FileStamp named;
    return StampOfPath(placedAt, named, context.destinations) && SameIdentity(report.placed, named);
}

// Closes a copy that has its name. Some file systems (NFS among them) report
// a failed write only at the close: such a copy is not known to be whole, so
// it goes again while the name is still its own.
CopyResult ClosePlacedCopy(const char* destination, const TransferContext& context,
                           TemporaryFile& temporary, TransferReport& report)
{
    if (CloseFile(temporary.file))
        return CopyResult::kCopied;
    CopyResult failed = Failed(CopyResult::kWriteFailed, report.error);
    char placedAt[kPathTextSize];
    if (PlacedCopyIsOurs(destination, context, report, placedAt))
        RemoveFile(placedAt, context.destinations);
    return failed;
}

} // namespace

bool IsTheSource(const TransferContext& context, const FileStamp& there, const char* destination,
                 const char* source)
{
    return context.source != kNoFile ? SameIdentity(there, context.sourceStamp)
                                     : IsSameFile(destination, source);
}

long ReadSmallFile(FileHandle file, std::uint64_t size, char* buffer)
{
    std::size_t wanted = static_cast<std::size_t>(size) + 1;
    long got = ReadFromFile(file, buffer, wanted);
    if (got > 0 && static_cast<std::uint64_t>(got) < size) {
        long rest = ReadBlock(file, buffer + got, wanted - static_cast<std::size_t>(got));
        got = rest < 0 ? -1 : got + rest;
    }
    return got;
}

CopyResult CopyUnnamed(const char* source, const char* destination, const TransferContext& context,
                       TemporaryFile& temporary, TransferReport& report)
{
    FileStamp started;
    return StartCopy(source, destination, context, temporary, started, report);
}

CopyResult NameCopy(const char* source, const char* destination, const TransferContext& context,
                    TemporaryFile& temporary, TransferReport& report)
{
    if (!LogAhead(context))
        return Finish(CopyResult::kStopped, temporary, report, context);
    // Only when the name is taken is the destination looked at, so a new
    // destination costs no lookup of a missing name.
    CopyResult result = CopyResult::kCopied;
    switch (PlaceCopy(temporary, destination, context, report)) {
    case PlaceResult::kPlaced: break;
    case PlaceResult::kTaken:
        result = context.keepBoth ? CopyResult::kTaken
                                  : ReplaceTaken(source, destination, context, temporary, report);
        break;
    case PlaceResult::kFailed: result = Failed(CopyResult::kWriteFailed, report.error); break;
    }
    if (result == CopyResult::kCopied)
        result = ClosePlacedCopy(destination, context, temporary, report);
    return Finish(result, temporary, report, context);
}

void GiveUpCopy(TemporaryFile& temporary, TransferReport& report, const TransferContext& context)
{
    Finish(CopyResult::kWriteFailed, temporary, report, context);
}

CopyResult CopyByChunks(const char* source, const char* destination, const TransferContext& context,
                        TransferReport& report)
{
    TemporaryFile temporary;
    CopyResult result = CopyUnnamed(source, destination, context, temporary, report);
    if (result != CopyResult::kCopied)
        return result;
    // A name only for bytes on disk: after a power cut the name must not
    // stand for a file shorter than its source.
    if (!SyncFile(temporary.file))
        return Finish(Failed(CopyResult::kWriteFailed, report.error), temporary, report, context);
    return NameCopy(source, destination, context, temporary, report);
}

CopyResult MoveByCopy(const char* source, const char* destination, const TransferContext& context,
                      TransferReport& report)
{
    TemporaryFile temporary;
    FileStamp started;
    CopyResult result = StartCopy(source, destination, context, temporary, started, report);
    if (result != CopyResult::kCopied)
        return result;
    // A move keeps the file's modification time, as a rename does.
    if (!SetModifiedTime(temporary.file, started.modifiedNs) || !StampOfFile(temporary.file, report.placed)
        || !SyncFile(temporary.file))
        return Finish(Failed(CopyResult::kWriteFailed, report.error), temporary, report, context);
    if (!LogAhead(context))
        return Finish(CopyResult::kStopped, temporary, report, context);
    switch (PlaceCopy(temporary, destination, context, report)) {
    case PlaceResult::kPlaced: break;
    case PlaceResult::kTaken:
        return Finish(IsSameFile(source, destination) ? CopyResult::kSameFile : CopyResult::kTaken,
                      temporary, report, context);
    case PlaceResult::kFailed:
        return Finish(Failed(CopyResult::kWriteFailed, report.error), temporary, report, context);
    }
    // The name holds a whole copy now, once it closes without a failure. The
    // source goes only if that copy is this job's and the source is as it
    // was when the copy began.
    if (ClosePlacedCopy(destination, context, temporary, report) != CopyResult::kCopied)
        return Finish(CopyResult::kWriteFailed, temporary, report, context);
    char placedAt[kPathTextSize];
    if (!PlacedCopyIsOurs(destination, context, report, placedAt))   // another file took the name since
        return Finish(CopyResult::kWriteFailed, temporary, report, context);
    // The new name on disk before the old one goes, so a power cut leaves
    // the file under one name at least (the folders the job made on its way
    // were forced to disk as they were made).
    if (!SyncFolderOf(placedAt, context.destinations)) {
        report.error = LastSystemError();
        RemoveFile(placedAt, context.destinations);
        return Finish(CopyResult::kWriteFailed, temporary, report, context);
    }
    RemoveResult removed = RemoveTheSource(context, source, started);
    if (removed == RemoveResult::kRemoved)
        return Finish(CopyResult::kCopied, temporary, report, context);
    if (removed == RemoveResult::kFailed)
        report.error = LastSystemError();   // why the source could not be removed
    RemoveFile(placedAt, context.destinations);
    return Finish(removed == RemoveResult::kFailed ? CopyResult::kSourceNotRemoved : CopyResult::kSourceChanged,
                  temporary, report, context);
}

CopyResult MoveOneFile(const char* source, const char* destination, const TransferContext& context,
                       TransferReport& report)
{
    report = TransferReport();
    // The destination first: it is usually missing, which settles the
    // question without looking the source up as well (the source in hand
    // has its stamp already).
    FileStamp there;
    if (StampOfPath(destination, there, context.destinations)
        && IsTheSource(context, there, destination, source))
        return CopyResult::kSameFile;
    if (!LogAhead(context))
        return CopyResult::kStopped;
    char target[kPathTextSize];
    for (int number = 1; number <= kMaxNameNumber; ++number) {
        if (!NumberedName(destination, number, target, sizeof target))
            break;
        switch (MoveTheSource(context, source, target)) {
        case MoveResult::kMoved:
            report.number = number;
            StampOfPath(target, report.placed, context.destinations);
            // The rename takes whatever has the source's name now. Another
            // file, a link or a FIFO put there after the job opened the
            // source is given its name back and the entry left.
            if (context.source != kNoFile && !SameIdentity(report.placed, context.sourceStamp)) {
                MoveBackToSource(target, context.destinations, source, context.sources);
                report = TransferReport();
                return CopyResult::kSourceChanged;
            }
            return CopyResult::kCopied;
        case MoveResult::kDestinationExists:
            if (!context.keepBoth)
                return CopyResult::kTaken;
            continue;
        case MoveResult::kCrossDevice: return MoveByCopy(source, destination, context, report);
        case MoveResult::kFailed: return Failed(CopyResult::kWriteFailed, report.error);
        case MoveResult::kSourceChanged: return CopyResult::kSourceChanged;
        }
    }
    return CopyResult::kTaken;   // every numbered name is taken too
}
