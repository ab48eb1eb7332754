// Jobs of the Windows build whose calls fail where no disk under Wine fails
// on demand (a flush, a close, a write that fills the disk half way, a copy
// that cannot take its name or be made, a source that cannot be renamed):
// each file the failure meets stays where it is, whole, with the system's
// reason; no hidden copy (.vellorin-*.part) or half file is left; every
// other file of the job is filed.
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "fault_kinds_win32.h"
#include "fault_table.h"

namespace {

// The job's calls, in name order: the probe of the output's clock is the
// first copy made (never written, flushed or named); then a.mp3 and c.mp3
// are one write each and b.mp3 two, its first a whole block.
//
// Every move here goes to "another volume" as the system answers the
// source's rename.
const Fault kAcross = { FaultCall::kRenameOpen, 0, ERROR_NOT_SAME_DEVICE };

const FaultCase kCases[] = {
    { "copy: the copy's flush fails", { false, false }, { { FaultCall::kFlushCopy, 1, ERROR_WRITE_FAULT } },
      "a.mp3", ERROR_WRITE_FAULT },
    { "copy: a write fills the disk half way", { false, false }, { { FaultCall::kWrite, 2, ERROR_DISK_FULL } },
      "b.mp3", ERROR_DISK_FULL },
    { "copy: the copy's close fails", { false, false }, { { FaultCall::kCloseCopy, 3, ERROR_NETNAME_DELETED } },
      "c.mp3", ERROR_NETNAME_DELETED },
    { "copy: the copy cannot take its name", { false, false }, { { FaultCall::kNameCopy, 1, ERROR_ACCESS_DENIED } },
      "a.mp3", ERROR_ACCESS_DENIED },
    { "copy: the replacement of an earlier file fails", { false, false, true },
      { { FaultCall::kNameCopy, 2, ERROR_DISK_FULL } }, "a.mp3", ERROR_DISK_FULL },
    { "copy: the copy is refused where its name is looked up as spelled, and made without", { false, false },
      { { FaultCall::kCreateCopy, 2, ERROR_PATH_NOT_FOUND } }, nullptr, 0 },
    { "batch: a copy's flush fails", { false, true }, { { FaultCall::kFlushCopy, 2, ERROR_WRITE_FAULT } },
      "b.mp3", ERROR_WRITE_FAULT },
    { "batch: a write fills the disk half way", { false, true }, { { FaultCall::kWrite, 1, ERROR_DISK_FULL } },
      "a.mp3", ERROR_DISK_FULL },
    { "batch: the copy's close fails", { false, true }, { { FaultCall::kCloseCopy, 2, ERROR_NETNAME_DELETED } },
      "b.mp3", ERROR_NETNAME_DELETED },
    { "batch: the copy cannot take its name", { false, true }, { { FaultCall::kNameCopy, 3, ERROR_ACCESS_DENIED } },
      "c.mp3", ERROR_ACCESS_DENIED },
    { "move: the rename fails", { true }, { { FaultCall::kRenameOpen, 2, ERROR_ACCESS_DENIED } },
      "b.mp3", ERROR_ACCESS_DENIED },
    { "move: the copy is refused where its name is looked up as spelled, and made without",
      { true }, { kAcross, { FaultCall::kCreateCopy, 3, ERROR_PATH_NOT_FOUND } }, nullptr, 0 },
    { "move across: the copy's flush fails", { true }, { kAcross, { FaultCall::kFlushCopy, 1, ERROR_WRITE_FAULT } },
      "a.mp3", ERROR_WRITE_FAULT },
    { "move across: a write fills the disk half way", { true },
      { kAcross, { FaultCall::kWrite, 4, ERROR_DISK_FULL } }, "c.mp3", ERROR_DISK_FULL },
    { "move across: the copy's close fails", { true },
      { kAcross, { FaultCall::kCloseCopy, 1, ERROR_NETNAME_DELETED } }, "a.mp3", ERROR_NETNAME_DELETED },
    { "move across: the copy cannot take its name", { true },
      { kAcross, { FaultCall::kNameCopy, 2, ERROR_ACCESS_DENIED } }, "b.mp3", ERROR_ACCESS_DENIED },
    { "move across: the name's flush fails", { true },
      { kAcross, { FaultCall::kFlushFolder, 3, ERROR_WRITE_FAULT } }, "c.mp3", ERROR_WRITE_FAULT },
};

// The system's own text for `code`, as FormatMessage gives it, its line
// break dropped.
std::string FormatMessageText(int code)
{
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        --length;
    EXPECT_GT(length, 0u) << "the system has no text for " << code;
    return std::string(text, length);
}

TEST(FaultsInAJobWin32, HiddenCopiesLeaveTheFileTheFailureMeetsAndNoHiddenCopy)
{
    CheckFaultCases(kCases, fs::temp_directory_path(), FormatMessageText);
}

} // namespace
