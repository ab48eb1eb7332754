// Copying one file in 256 KiB blocks, never leaving a half-written file under
// a real name.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kTransferBlockSize = 0x40000;   // 262,144 bytes: one read and one write a block

enum class CopyResult { kCopied, kSourceUnreadable, kWriteFailed, kStopped, kSameFile };

// The name a copy to `destination` is written under until it is whole: a
// hidden name in the same folder, the same for the same destination, so a
// later job overwrites what an interrupted one left. False when it would
// not fit `size`.
bool TemporaryNameFor(const char* destination, char* temporary, std::size_t size);

// Copies exactly the bytes `source` holds when it is measured into
// `temporary`, in blocks of `block` bytes from `buffer` (one read and one
// write each). On any failure, a source that turns out shorter, or a raised
// stop request, the temporary file is removed. `copied` receives the size.
CopyResult CopyToTemporary(const char* source, const char* temporary, char* buffer,
                           std::size_t block, const std::atomic<bool>* stopRequest,
                           std::uint64_t& copied, std::atomic<std::uint64_t>* bytesDone);

// Copies `source` to `destination`, replacing a file there only once the copy
// is whole. A destination that turns out to be the source file itself is left
// as it is (kSameFile). The source is never touched.
CopyResult CopyByChunks(const char* source, const char* destination, char* buffer,
                        const std::atomic<bool>* stopRequest, std::uint64_t& copied,
                        std::atomic<std::uint64_t>* bytesDone = nullptr);
