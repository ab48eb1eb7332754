#include "copy_file.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "path_text.h"
#include "platform.h"
#include "stop_request.h"

namespace {

// FNV-1a: a short, stable tag for a file name, so the temporary name stays
// short whatever the destination's length.
std::uint32_t NameHash(const char* text)
{
    std::uint32_t hash = 2166136261u;
    for (; *text; ++text) {
        hash ^= static_cast<unsigned char>(*text);
        hash *= 16777619u;
    }
    return hash;
}

// Reads `length` bytes from `in` and writes them to `out` as one block each.
bool TransferBlock(std::ifstream& in, std::ofstream& out, char* buffer, std::size_t length)
{
    if (length == 0)
        return true;
    in.read(buffer, static_cast<std::streamsize>(length));
    if (static_cast<std::size_t>(in.gcount()) != length)
        return false;   // the source shrank or could not be read
    return static_cast<bool>(out.write(buffer, static_cast<std::streamsize>(length)));
}

} // namespace

bool TemporaryNameFor(const char* destination, char* temporary, std::size_t size)
{
    const char* name = FileNameOf(destination);
    std::size_t folderLength = static_cast<std::size_t>(name - destination);
    char tail[32];
    std::snprintf(tail, sizeof tail, ".vellorin-%08lx.part",
                  static_cast<unsigned long>(NameHash(name)));
    if (folderLength + std::strlen(tail) + 1 > size)
        return false;
    std::memcpy(temporary, destination, folderLength);
    temporary[folderLength] = '\0';
    return AppendText(temporary, size, tail);
}

CopyResult CopyToTemporary(const char* source, const char* temporary, char* buffer,
                           std::size_t block, const std::atomic<bool>* stopRequest,
                           std::uint64_t& copied, std::atomic<std::uint64_t>* bytesDone)
{
    copied = 0;
    // Unbuffered streams: every block goes straight between the file and the
    // transfer buffer, one read and one write, never through a stream buffer.
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(source, std::ios::binary);
    if (!in)
        return CopyResult::kSourceUnreadable;
    // Measured on the stream buffer: one seek to the end, one back.
    std::streamoff size = in.rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
    if (size < 0 || in.rdbuf()->pubseekpos(0, std::ios::in) != std::streampos(0))
        return CopyResult::kSourceUnreadable;

    std::ofstream out;
    out.rdbuf()->pubsetbuf(nullptr, 0);
    out.open(temporary, std::ios::binary | std::ios::trunc);
    if (!out)
        return CopyResult::kWriteFailed;

    CopyResult result = CopyResult::kCopied;
    std::uint64_t remaining = static_cast<std::uint64_t>(size);
    while (result == CopyResult::kCopied) {
        if (StopRequested(stopRequest)) {
            result = CopyResult::kStopped;
            break;
        }
        std::size_t length = remaining < block ? static_cast<std::size_t>(remaining) : block;
        if (!TransferBlock(in, out, buffer, length))
            result = in.gcount() != static_cast<std::streamsize>(length)
                ? CopyResult::kSourceUnreadable : CopyResult::kWriteFailed;
        remaining -= length;
        copied += length;
        if (bytesDone)
            *bytesDone += length;
        if (length < block)
            break;   // the final, partial block (empty for whole blocks) ends the file
    }

    out.close();
    if (result == CopyResult::kCopied && out.fail())
        result = CopyResult::kWriteFailed;   // the last bytes did not reach the file
    if (result != CopyResult::kCopied) {
        RemoveFile(temporary);
        copied = 0;
    }
    return result;
}

CopyResult CopyByChunks(const char* source, const char* destination, char* buffer,
                        const std::atomic<bool>* stopRequest, std::uint64_t& copied,
                        std::atomic<std::uint64_t>* bytesDone)
{
    char temporary[kPathTextSize];
    copied = 0;
    if (!TemporaryNameFor(destination, temporary, kMaxPathLength + 1))
        return CopyResult::kWriteFailed;
    CopyResult result = CopyToTemporary(source, temporary, buffer, kTransferBlockSize,
                                        stopRequest, copied, bytesDone);
    if (result != CopyResult::kCopied)
        return result;
    // The whole copy takes the real name without replacing anything. Only
    // when the name is taken is the destination looked at: the source itself
    // stays as it is, an earlier file is replaced. So a new destination costs
    // no lookup of a missing name.
    MoveResult placed = MoveNoReplace(temporary, destination);
    if (placed == MoveResult::kMoved)
        return CopyResult::kCopied;
    result = CopyResult::kWriteFailed;
    if (placed == MoveResult::kDestinationExists) {
        if (IsSameFile(source, destination))
            result = CopyResult::kSameFile;
        else if (RenameOver(temporary, destination))
            return CopyResult::kCopied;
    }
    RemoveFile(temporary);
    copied = 0;
    return result;
}
