// What the Windows build relies on from the system: file identity sees
// through differences of spelling, names it refuses stay refused, hidden
// copies of killed jobs are cleared, and a move to another volume is the
// job's own copy.
#include "platform.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "copy_file.h"
#include "path_text.h"
#include "sort_job.h"
#include "test_support.h"
#include "utf8.h"

namespace {

TEST(IsSameFile, SeesThroughCaseAndDotSegments)
{
    TempFolder folder;
    folder.Write("Sub/Song.mp3", "a");
    folder.Write("Other.mp3", "a");

    EXPECT_TRUE(IsSameFile(folder.Path("Sub\\Song.mp3").c_str(), folder.Path("SUB\\song.MP3").c_str()));
    EXPECT_TRUE(IsSameFile(folder.Path("Sub\\Song.mp3").c_str(), folder.Path("Sub\\.\\..\\Sub\\Song.mp3").c_str()));
    EXPECT_FALSE(IsSameFile(folder.Path("Sub\\Song.mp3").c_str(), folder.Path("Other.mp3").c_str()));
    EXPECT_FALSE(IsSameFile(folder.Path("Sub\\Song.mp3").c_str(), folder.Path("missing.mp3").c_str()));
}

TEST(MakeFolder, FailsForNamesWindowsRefuses)
{
    TempFolder folder;

    EXPECT_EQ(MakeFolder(folder.Path("bad?name").c_str()), FolderResult::kFailed);
    EXPECT_EQ(MakeFolder(folder.Path("star*").c_str()), FolderResult::kFailed);
}

} // namespace

namespace {

// The hidden copies a killed job left are cleared by a later job: only those
// with the hidden name and marks that no running job holds open.
TEST(SweepLeftovers, RemovesOnlyUnheldMarkedHiddenCopies)
{
    TempFolder folder;
    const DWORD marks = FILE_ATTRIBUTE_HIDDEN;
    struct Case { const char* name; DWORD attributes; bool held; bool removed; };
    const Case cases[] = {
        { ".vellorin-0000000a.part", marks, false, true },
        { ".vellorin-0000000b.part", marks, true, false },
        { ".vellorin-0000000c.part", FILE_ATTRIBUTE_NORMAL, false, false },
        { ".vellorin-1234567.part", marks, false, false },
        { "song.mp3", marks, false, false },
    };
    std::vector<HANDLE> held;
    for (const Case& c : cases) {
        folder.Write(c.name, "x");
        SetFileAttributesA(folder.Path(c.name).c_str(), c.attributes);
        if (c.held)
            held.push_back(CreateFileA(folder.Path(c.name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
    }

    // Wine shows every file whose name begins with a dot as hidden, so there
    // an unmarked one cannot be made.
    std::vector<bool> markedAnyway;
    for (const Case& c : cases)
        markedAnyway.push_back(c.attributes == FILE_ATTRIBUTE_NORMAL
            && (GetFileAttributesA(folder.Path(c.name).c_str()) & FILE_ATTRIBUTE_HIDDEN));

    SweepLeftovers(folder.Path().c_str());

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!markedAnyway[i])
            EXPECT_EQ(fs::exists(folder.root() / cases[i].name), !cases[i].removed) << cases[i].name;
    }
    for (HANDLE file : held)
        CloseHandle(file);
}

std::vector<std::string> HiddenCopiesIn(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".vellorin-", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

// A hidden copy takes its real name whole: in a folder whose spelling on
// disk differs from the path's, never over a file of that name in another
// case, and over it only when replacing; no hidden copy stays behind.
TEST(HiddenCopies, TakeTheirNameWholeAndOnlyAsAllowed)
{
    TempFolder folder;
    folder.Write("Out/Taken.mp3", "old");
    struct Case { const char* destination; bool replace; PlaceResult placed; const char* onDisk; const char* bytes; };
    const Case cases[] = {
        { "Out\\new.mp3", false, PlaceResult::kPlaced, "new.mp3", "copy" },
        { "OUT\\Other.mp3", false, PlaceResult::kPlaced, "Other.mp3", "copy" },
        { "Out\\taken.MP3", false, PlaceResult::kTaken, "Taken.mp3", "old" },
        { "out\\Taken.mp3", true, PlaceResult::kPlaced, "Taken.mp3", "copy" },
    };
    for (const Case& c : cases) {
        std::string destination = folder.Path(c.destination);
        TemporaryFile temporary;
        ASSERT_TRUE(CreateTemporary(destination.c_str(), temporary)) << c.destination;
        ASSERT_TRUE(WriteToFile(temporary.file, "copy", 4));
        PlaceResult placed = c.replace
            ? (ReplaceWithTemporary(temporary, destination.c_str()) ? PlaceResult::kPlaced : PlaceResult::kFailed)
            : PlaceTemporary(temporary, destination.c_str());
        DiscardTemporary(temporary);
        EXPECT_EQ(placed, c.placed) << c.destination;
        EXPECT_EQ(ReadWhole(folder.root() / "Out" / c.onDisk), c.bytes) << c.destination;
        EXPECT_TRUE(HiddenCopiesIn(folder.root() / "Out").empty()) << c.destination;
        DWORD attributes = GetFileAttributesA(folder.Path(std::string("Out\\") + c.onDisk).c_str());
        EXPECT_FALSE(attributes & FILE_ATTRIBUTE_TEMPORARY) << c.destination;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.root() / "Out"), fs::directory_iterator()), 3);
}

// Making a folder current that already is costs nothing, and never keeps
// another folder current.
TEST(ChangeFolder, MakesEachFolderCurrentInTurn)
{
    TempFolder folder;
    folder.Write("a/x", "");
    folder.Write("b/x", "");
    char start[kPathTextSize];
    ASSERT_TRUE(CurrentFolder(start, sizeof start));
    char now[kPathTextSize];
    for (const char* name : { "a\\", "a\\", "b\\", "a" }) {
        ASSERT_TRUE(ChangeFolder(folder.Path(name).c_str())) << name;
        ASSERT_TRUE(CurrentFolder(now, sizeof now));
        std::string wanted = folder.Path(name);
        if (wanted.back() == '\\')
            wanted.pop_back();
        EXPECT_EQ(std::string(now), wanted) << name;
    }
    EXPECT_FALSE(ChangeFolder(folder.Path("missing\\").c_str()));
    ASSERT_TRUE(ChangeFolder(start));
}

DWORD SerialAskedOf(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (file != INVALID_HANDLE_VALUE) {
        GetFileInformationByHandle(file, &info);
        CloseHandle(file);
    }
    return info.dwVolumeSerialNumber;
}

// A file's stamp carries its volume's serial whether the serial was asked
// for its folder, handed down from the folder above or up from one below,
// in any spelling of the path, and on another drive that drive's.
TEST(FileIdentity, CarriesTheSerialOfItsVolumeFromAnyFolder)
{
    TempFolder folder;
    for (const char* name : { "A/x.mp3", "B/y.mp3", "B/C/z.mp3", "top.mp3", "D/w.mp3" })
        folder.Write(name, name);
    std::vector<std::string> paths;
    for (const char* name : { "A\\x.mp3", "B\\y.mp3", "B\\C\\z.mp3", "top.mp3", "b\\Y.mp3",
                              "B\\.\\C\\..\\y.mp3", "D\\w.mp3" })
        paths.push_back(folder.Path(name));
    std::string other = "D:\\vellorin-serial-" + std::to_string(GetCurrentProcessId());
    if (GetDriveTypeA("D:\\") != DRIVE_NO_ROOT_DIR && CreateDirectoryA(other.c_str(), nullptr)) {
        std::ofstream(other + "\\v.mp3") << "v";
        paths.push_back(other + "\\v.mp3");
    }
    for (const std::string& path : paths) {
        FileStamp stamp;
        ASSERT_TRUE(StampOfPath(path.c_str(), stamp)) << path;
        EXPECT_EQ(stamp.device, SerialAskedOf(path)) << path;
    }
    DeleteFileA((other + "\\v.mp3").c_str());
    RemoveDirectoryA(other.c_str());
}

// A move to another volume is the job's own copy, so a stop request ends it
// between blocks with the source whole and nothing at the destination.
TEST(MoveToAnotherVolume, IsCopiedByTheJobAndStopsBetweenBlocks)
{
    if (GetDriveTypeA("D:\\") == DRIVE_NO_ROOT_DIR)
        GTEST_SKIP() << "no second volume D: here";
    TempFolder output;
    std::string source = "D:\\vellorin-move-" + std::to_string(GetCurrentProcessId()) + ".mp3";
    const std::string bytes = PatternBytes(kTransferBlockSize * 4 + 3, 12);
    std::vector<char> buffer(kTransferBlockSize);
    struct Stop { std::atomic<bool> flag{false}; } stop;
    TransferContext context;
    context.buffer = buffer.data();
    context.stopRequest = &stop.flag;
    context.context = &stop;
    context.onBlock = [](void* c) { static_cast<Stop*>(c)->flag = true; };
    TransferReport report;
    { std::ofstream(source, std::ios::binary) << bytes; }
    // A time from long ago, which the moved file keeps.
    // Whole seconds, which every file system and both builds' clocks hold.
    const auto old = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now())
                   - std::chrono::hours(24 * 400);
    fs::last_write_time(source, old);

    EXPECT_EQ(MoveNoReplace(source.c_str(), output.Path("moved.mp3").c_str()), MoveResult::kCrossDevice);
    EXPECT_EQ(MoveOneFile(source.c_str(), output.Path("moved.mp3").c_str(), context, report),
              CopyResult::kStopped);
    EXPECT_HOLDS(source, bytes);
    EXPECT_TRUE(FilesBelow(output.root()).empty());

    stop.flag = false;
    context.stopRequest = nullptr;
    EXPECT_EQ(MoveOneFile(source.c_str(), output.Path("moved.mp3").c_str(), context, report),
              CopyResult::kCopied);
    EXPECT_HOLDS(output.Path("moved.mp3"), bytes);
    EXPECT_TRUE(fs::last_write_time(output.Path("moved.mp3")) == old) << "the moved file has a new time";
    EXPECT_FALSE(fs::exists(source));
}

// A hidden copy that cannot be made (its folder gone, as on a drive pulled
// out mid-job) leaves the system's reason for the report.
TEST(HiddenCopiesWin32, AFailedCreateLeavesTheSystemsReason)
{
    TempFolder output;
    TemporaryFile temporary;
    SetLastError(0);
    EXPECT_FALSE(CreateTemporary(output.Path("gone\\song.mp3").c_str(), temporary));
    EXPECT_EQ(LastSystemError(), static_cast<int>(ERROR_PATH_NOT_FOUND));
}

// A read-only file moved to another volume: its copy is whole, but the
// source cannot be removed, so the copy goes again and the entry says that
// of the source, with the system's reason, not that the output refused.
TEST(MoveToAnotherVolume, ASourceThatCannotBeRemovedStaysAndSaysSo)
{
    if (GetDriveTypeA("D:\\") == DRIVE_NO_ROOT_DIR)
        GTEST_SKIP() << "no second volume D: here";
    TempFolder output;
    std::string source = "D:\\vellorin-stuck-" + std::to_string(GetCurrentProcessId()) + ".mp3";
    const std::string bytes = PatternBytes(3000, 4);
    { std::ofstream(source, std::ios::binary) << bytes; }
    ASSERT_TRUE(SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_READONLY));
    std::vector<char> buffer(kTransferBlockSize);
    TransferContext context;
    context.buffer = buffer.data();
    TransferReport report;

    EXPECT_EQ(MoveOneFile(source.c_str(), output.Path("moved.mp3").c_str(), context, report),
              CopyResult::kSourceNotRemoved);
    EXPECT_EQ(report.error, static_cast<int>(ERROR_ACCESS_DENIED));
    SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_HOLDS(source, bytes);
    EXPECT_TRUE(FilesBelow(output.root()).empty());
    fs::remove(source);
}

} // namespace

namespace {

std::wstring Wide(const std::string& utf8)
{
    std::wstring wide(utf8.size() + 1, L'\0');
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &wide[0],
                                     static_cast<int>(wide.size()));
    EXPECT_GT(length, 0) << utf8;
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

std::string Utf8(const std::wstring& wide)
{
    std::string text(wide.size() * 3 + 1, '\0');
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0],
                                     static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(length > 0 ? length - 1 : 0);
    return text;
}

// Fixtures made through the wide functions, so a name is exactly the name.
void WriteWide(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << Utf8(path);
    DWORD put = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(file);
}

std::string ReadWide(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(missing)";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// Every file below `folder`, "sub/name" in UTF-8, to its bytes; listed with
// the system's wide functions, not the engine's. A folder that is a link or
// junction is named, "(link)", not entered.
void TreeBelow(const std::wstring& folder, const std::string& prefix,
               std::map<std::string, std::string>& tree)
{
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            tree[prefix + Utf8(name)] = "(link)";
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            TreeBelow(folder + L"\\" + name, prefix + Utf8(name) + "/", tree);
        else
            tree[prefix + Utf8(name)] = ReadWide(folder + L"\\" + name);
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
}

std::map<std::string, std::string> TreeBelow(const std::string& folder)
{
    std::map<std::string, std::string> tree;
    TreeBelow(Wide(folder), "", tree);
    return tree;
}

struct WideJob {
    JobSettings settings = {};
    SortJobHooks hooks;
    FileQueue* queue = nullptr;
    std::map<std::string, EntryOutcome> outcomes;          // by source
    std::map<std::string, Omission> omissions;             // by path
};

void SetText(char* text, const std::string& value)
{
    std::memset(text, 0, kPathTextSize);
    ASSERT_LT(value.size(), static_cast<std::size_t>(kPathTextSize));
    std::memcpy(text, value.c_str(), value.size());
}

void RunWideJob(QueueHost& host, WideJob& job, const std::string& input, const std::string& output,
                bool move)
{
    SetText(job.settings.inputFolder, input);
    SetText(job.settings.outputFolder, output);
    job.settings.moveFiles = move;
    job.queue = &host.queue();
    job.hooks.context = &job;
    job.hooks.onEntry = [](void* context, const EntryReport& report) {
        static_cast<WideJob*>(context)->outcomes[report.source] = report.outcome;
    };
    job.hooks.onOmission = [](void* context, const char* path, Omission kind) {
        static_cast<WideJob*>(context)->omissions[path] = kind;
    };
    host.RunOnWorker([](void* context) {
        WideJob* job = static_cast<WideJob*>(context);
        SortFiles(job->settings, *job->queue, job->hooks);
    }, &job);
}

// A link to a folder in the input, to one outside it or to the input itself,
// is neither entered nor taken: the scan reports it, "link not taken", and
// nothing it leads to is filed, copied or moved. Made by the system's own ln
// through Wine, which shows a Linux link to a folder as a reparse point (a
// link to a file it shows as the file, and CreateSymbolicLinkW and
// FSCTL_SET_REPARSE_POINT make nothing there).
TEST(LinksWin32, ALinkInTheInputIsReportedNotFollowed)
{
    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        TempFolder root;
        root.Write("in/song.mp3", "the input's song" + Id3v1Tag("Band"));
        root.Write("elsewhere/secret.mp3", "a private file" + Id3v1Tag("Victim"));
        root.MakeFolder("out");
        const std::string links[] = { "to elsewhere", "to itself" };
        if (!MakeSystemLink(root.root() / "elsewhere", root.root() / "in" / links[0])
            || !MakeSystemLink(root.root() / "in", root.root() / "in" / links[1]))
            GTEST_SKIP() << "this system makes no links";
        QueueHost host;
        WideJob job;

        RunWideJob(host, job, root.Path("in"), root.Path("out"), move);

        std::map<std::string, Omission> expected;
        for (const std::string& link : links)
            expected[root.Path("in\\" + link)] = Omission::kLink;
        EXPECT_EQ(job.omissions, expected);
        EXPECT_EQ(job.outcomes, (std::map<std::string, EntryOutcome>{
            { root.Path("in\\song.mp3"), EntryOutcome::kFiledInArtistFolder } }));
        EXPECT_EQ(TreeBelow(root.Path("out")), (std::map<std::string, std::string>{
            { "Band/song.mp3", "the input's song" + Id3v1Tag("Band") } }));
        EXPECT_EQ(TreeBelow(root.Path("elsewhere")), (std::map<std::string, std::string>{
            { "secret.mp3", "a private file" + Id3v1Tag("Victim") } }));
    }
}

// Links planted in the output folder are never written through: a link to a
// folder outside it as an artist folder is not used ("artist folder is a
// link"), a link at a destination name (to a file, to a folder) is at most
// replaced by the copy, never followed, and the sweep of hidden copies takes
// no link named like one for a copy a killed job left. Nothing lands outside
// the output, and nothing there is removed, in copy or move, replacing
// earlier files or not.
TEST(LinksWin32, LinksPlantedInTheOutputAreNeverWrittenThrough)
{
    struct Case { const char* name; bool move; bool replaceEarlier; };
    const Case cases[] = {
        { "copy", false, false },
        { "copy, replacing earlier files", false, true },
        { "move", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        root.Write("in/a.mp3", "song a" + Id3v1Tag("Band"));
        root.Write("in/b.mp3", "song b" + Id3v1Tag("Linked"));
        root.Write("in/c.mp3", "song c" + Id3v1Tag("Band"));
        root.Write("elsewhere/victim", "precious");
        root.Write("elsewhere/kept", "a file the sweep must not take");
        root.MakeFolder("elsewhere/folder");
        root.MakeFolder("out/Band");
        const fs::path out = root.root() / "out", elsewhere = root.root() / "elsewhere";
        if (!MakeSystemLink(elsewhere, out / "Linked") || !MakeSystemLink(elsewhere / "victim", out / "Band/a.mp3")
            || !MakeSystemLink(elsewhere / "folder", out / "Band/c.mp3")
            || !MakeSystemLink(elsewhere / "kept", out / "Band/.vellorin-12345678.part"))
            GTEST_SKIP() << "this system makes no links";
        WaitUntilFileClockMoves(out);
        QueueHost host;
        WideJob job;
        job.hooks.replaceEarlier = c.replaceEarlier;

        RunWideJob(host, job, root.Path("in"), root.Path("out"), c.move);

        EXPECT_EQ(job.outcomes[root.Path("in\\b.mp3")], EntryOutcome::kLeftArtistFolderIsLink);
        EXPECT_EQ(TreeBelow(elsewhere.string()), (std::map<std::string, std::string>{
            { "victim", "precious" }, { "kept", "a file the sweep must not take" } }));
        EXPECT_TRUE(fs::is_empty(elsewhere / "folder"));
        // Only a copy replacing earlier files takes the name of the link to a
        // file, replacing the link itself.
        std::map<std::string, std::string> tree = TreeBelow(out.string());
        EXPECT_EQ(tree["Band/a.mp3"], c.replaceEarlier ? "song a" + Id3v1Tag("Band") : "precious");
        EXPECT_EQ(tree["Band/c.mp3"], "(link)");
        EXPECT_EQ(tree["Linked"], "(link)");
        EXPECT_HOLDS(root.root() / "in/b.mp3", "song b" + Id3v1Tag("Linked"));
    }
}

UINT SystemCodePage()
{
    DWORD number = 0;
    GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                   reinterpret_cast<LPWSTR>(&number), sizeof number / sizeof(wchar_t));
    return number;
}

// Names no single code page holds, and names whose best-fit form would be
// another path: every file is filed under its own name, whatever the
// system's code page (the tests run under Windows-1252 and under 932).
class WideNamesTest : public ::testing::TestWithParam<bool> {};

TEST_P(WideNamesTest, EveryNameIsFiledAsItselfAndNothingFromOutsideIsTaken)
{
    const bool move = GetParam();
    TempFolder root;
    root.MakeFolder("in");
    root.MakeFolder("out");
    // Where the best fit of "＼..＼secret.txt" (a fullwidth backslash is
    // "\" in Windows-1252's best fit) would lead: beside the input folder.
    root.Write("secret.txt", "outside the input");
    root.Write("in/d/plain.mp3", "the real d");
    const std::string in = root.Path("in"), out = root.Path("out");
    struct Named { const char* path; std::string bytes; };
    const Named files[] = {
        { u8"Кино - Группа крови.mp3", PatternBytes(300, 1) + Id3v1Tag("Kino") },
        { u8"夜に駆ける.mp3", PatternBytes(300, 2) + Id3v1Tag("YOASOBI") },
        { u8"🎵 emoji 🎸.mp3", PatternBytes(300, 3) },
        { u8"＼..＼secret.txt", "inside the input" },
        { u8"Русский/песня.mp3", PatternBytes(300, 4) + Id3v1Tag("Kino") },
        { u8"．．/two dots.mp3", PatternBytes(300, 5) },
        { u8"．/one dot.mp3", PatternBytes(300, 6) },
        { u8"d．/d with dot.mp3", PatternBytes(300, 7) },
    };
    for (const char* folder : { u8"Русский", u8"．．", u8"．", u8"d．" })
        ASSERT_TRUE(CreateDirectoryW(Wide(in + "\\" + folder).c_str(), nullptr)) << folder;
    for (const Named& file : files) {
        std::string path = in + "\\" + file.path;
        for (char& c : path)
            c = c == '/' ? '\\' : c;
        WriteWide(Wide(path), file.bytes);
    }
    QueueHost host;
    WideJob job;

    RunWideJob(host, job, in, out, move);

    std::map<std::string, std::string> expected = {
        { u8"Kino/Кино - Группа крови.mp3", files[0].bytes },
        { u8"YOASOBI/夜に駆ける.mp3", files[1].bytes },
        { u8"🎵 emoji 🎸.mp3", files[2].bytes },
        { u8"＼..＼secret.txt", "inside the input" },
        { u8"Kino/песня.mp3", files[4].bytes },
        { "two dots.mp3", files[5].bytes },
        { "one dot.mp3", files[6].bytes },
        { "d with dot.mp3", files[7].bytes },
        { "plain.mp3", "the real d" },
    };
    EXPECT_EQ(TreeBelow(out), expected);
    EXPECT_EQ(job.outcomes.size(), expected.size());
    EXPECT_TRUE(job.omissions.empty());
    for (const auto& entry : job.outcomes)
        EXPECT_TRUE(IsFiled(entry.second)) << entry.first << ": " << DescribeOutcome(entry.second);
    // The file outside the input is where it was, whole, in both modes.
    EXPECT_HOLDS(root.Path("secret.txt"), "outside the input");
    std::map<std::string, std::string> left = TreeBelow(in);
    if (move)
        EXPECT_TRUE(left.empty()) << left.begin()->first;
    else
        EXPECT_EQ(left.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(CopyAndMove, WideNamesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Move" : "Copy");
                         });

// A path is as long as Windows counts it, in UTF-16 units: a Japanese
// destination of MAX_PATH units exactly (three times as many UTF-8 bytes)
// is scanned, queued and filed, copied or moved, though its hidden copy's
// name is longer still; one unit more and the file stays, "path too long".
TEST(WideNamesPathLength, ADestinationOfTheLongestPathIsFiledWhateverItsBytes)
{
    const std::string japanese = u8"日本語の曲";   // five characters, 15 bytes
    const std::string name = japanese + ".mp3";
    TempFolder root;
    root.MakeFolder("in");
    const std::string in = root.Path("in");
    // An output folder of Japanese levels, padded with ASCII, whose
    // destination `<folder>\<name>` is `units` long.
    auto outputFor = [&](const std::string& base, std::size_t units) {
        std::string folder = root.Path(base);
        EXPECT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
        auto length = [&](const std::string& path) { return Wide(path + "\\" + name).size(); };
        while (length(folder + "\\" + japanese + japanese) < units) {
            folder += "\\" + japanese + japanese;
            EXPECT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
        }
        std::string last = folder + "\\";
        while (length(last + "x") <= units)
            last += "x";
        EXPECT_TRUE(CreateDirectoryW(Wide(last).c_str(), nullptr)) << Wide(last).size();
        EXPECT_EQ(length(last), units);
        return last;
    };
    const std::string fits = outputFor("fits", kMaxPathLength);
    const std::string over = outputFor("over", kMaxPathLength + 1);
    ASSERT_GT(fits.size() + 1 + name.size(), 2u * kMaxPathLength) << "the bytes would not show it";
    const std::string song = PatternBytes(300, 9);
    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        WriteWide(Wide(in + "\\" + name), song);
        QueueHost host, again;   // a queue each: it keeps what a job scanned
        WideJob left;
        RunWideJob(host, left, in, over, move);
        ASSERT_EQ(left.outcomes.size(), 1u);
        EXPECT_EQ(left.outcomes.begin()->second, EntryOutcome::kLeftPathTooLong);
        EXPECT_TRUE(TreeBelow(over).empty());
        WideJob filed;
        RunWideJob(again, filed, in, fits, move);
        EXPECT_EQ(TreeBelow(fits), (std::map<std::string, std::string>{ { name, song } }));
        ASSERT_EQ(filed.outcomes.size(), 1u);
        EXPECT_EQ(filed.outcomes.begin()->second, EntryOutcome::kFiledInOutputFolder);
        EXPECT_EQ(TreeBelow(in).size(), move ? 0u : 1u);
        DeleteFileW(Wide(fits + "\\" + name).c_str());
        DeleteFileW(Wide(in + "\\" + name).c_str());
    }
}

// A path text is as long as the system's own conversion makes it in UTF-16
// units: one a character of up to three UTF-8 bytes, two (a surrogate pair)
// for one of four.
TEST(WideNamesPathLength, CountsAsManyUnitsAsTheSystemMakes)
{
    const std::string texts[] = {
        "", "C:\\plain\\song.mp3", u8"Motörhead", u8"日本語の曲", u8"🎵 emoji 🎸", u8"𝄞𠀀x", u8"é日🎵a",
    };
    for (const std::string& text : texts) {
        int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0);
        EXPECT_EQ(PathLength(text.c_str(), text.size()), static_cast<std::size_t>(units)) << text;
    }
}

// The queue's list control carries each name exactly, both ways, whatever
// the system's code page.
TEST(WideNamesQueue, CarriesEveryNameByteForByte)
{
    QueueHost host;
    const std::string names[] = {
        u8"Z:\\in\\Кино - Группа крови.mp3", u8"Z:\\in\\夜に駆ける.mp3", u8"Z:\\in\\🎵.mp3",
        u8"Z:\\in\\＼..＼x", u8"Z:\\in\\．．\\d．", "Z:\\in\\Mot\xC3\xB6rhead \xE2\x82\xAC.mp3",
    };
    struct Work { FileQueue* queue; const std::string* names; std::size_t count; std::vector<std::string> read; };
    Work work = { &host.queue(), names, std::size(names), {} };
    host.RunOnWorker([](void* context) {
        Work& w = *static_cast<Work*>(context);
        w.queue->Clear();
        for (std::size_t i = 0; i < w.count; ++i)
            w.queue->Append(w.names[i].c_str());
        for (int i = 0; i < w.queue->Count(); ++i)
            w.read.push_back(w.queue->At(i));
    }, &work);
    EXPECT_EQ(work.read, std::vector<std::string>(std::begin(names), std::end(names)));
}

// A name the listing gives but no path can reach again is left out with its
// own reason: "a.mp3." would open "a.mp3", and a lone surrogate has no
// UTF-8 form. Neither brings another file in its place.
TEST(WideNamesScan, ANameNoPathCanReachIsReportedNotTaken)
{
    TempFolder root;
    root.MakeFolder("in");
    root.MakeFolder("out");
    root.Write("in/a.mp3", "the real a");
    const std::string in = root.Path("in");
    // Made through the NT path form, which keeps the last dot.
    auto make = [](const std::wstring& path) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(file);
        return true;
    };
    const std::wstring dotted = L"\\\\?\\" + Wide(in) + L"\\a.mp3.";
    bool haveDotted = make(dotted);
    bool haveLone = make(Wide(in) + L"\\x" + std::wstring(1, wchar_t(0xD800)) + L".mp3");
    // What Wine lists for a Linux name that is not UTF-8 ("caf\xe9.mp3").
    bool haveUnread = make(Wide(in) + L"\\caf\xFFFD.mp3");
    if (!haveDotted && !haveLone && !haveUnread)
        GTEST_SKIP() << "this system makes none of the names";
    QueueHost host;
    WideJob job;

    RunWideJob(host, job, in, root.Path("out"), false);

    std::map<std::string, std::string> expected = { { "a.mp3", "the real a" } };
    EXPECT_EQ(TreeBelow(root.Path("out")), expected);
    EXPECT_EQ(job.outcomes.size(), 1u);
    std::size_t unreadable = 0;
    for (const auto& entry : job.omissions) {
        EXPECT_EQ(entry.second, Omission::kUnreadableName) << entry.first;
        unreadable += entry.second == Omission::kUnreadableName;
    }
    std::cout << "made here:" << (haveDotted ? " a name with a last dot" : "")
              << (haveLone ? " a name with a lone surrogate" : "")
              << (haveUnread ? " a name with U+FFFD" : "") << "; reported " << unreadable << std::endl;
    EXPECT_EQ(unreadable, static_cast<std::size_t>(haveDotted) + haveLone + haveUnread);
    // The folder's removal goes by the ordinary path rules, which cannot name it.
    if (haveDotted)
        DeleteFileW(dotted.c_str());
}

// A name that ends in a space or a dot, as a Linux program or a share makes
// it, is listed by the system but reached by no path: the path rules drop
// that last space or dot, so "a.mp3 " would open "a.mp3", another file. Such
// a file is left out, "name cannot be read on this system", and never
// opened: the file its path would reach is filed once, as itself, and the
// file itself stays where it is, whole, in copy and move.
TEST(WideNamesScan, ANameEndingInASpaceOrADotIsNotOpenedAsAnother)
{
    const std::string odd[] = { "a.mp3 ", "a.mp3.", "a.mp3 .", "a.mp3. " };
    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        TempFolder root;
        root.Write("in/a.mp3", "the real a");
        root.MakeFolder("out");
        for (std::size_t i = 0; i < std::size(odd); ++i) {
            const std::string made = "made" + std::to_string(i);
            root.Write("in/" + made, "odd " + std::to_string(i));
            if (!RenameInTheSystem(root.root() / "in" / made, odd[i]))
                GTEST_SKIP() << "this system cannot make the name \"" << odd[i] << "\"";
        }
        QueueHost host;
        WideJob job;

        RunWideJob(host, job, root.Path("in"), root.Path("out"), move);

        EXPECT_EQ(job.outcomes, (std::map<std::string, EntryOutcome>{
            { root.Path("in\\a.mp3"), EntryOutcome::kFiledInOutputFolder } }));
        EXPECT_EQ(job.omissions.size(), std::size(odd));
        for (const auto& entry : job.omissions)
            EXPECT_EQ(entry.second, Omission::kUnreadableName) << entry.first;
        EXPECT_EQ(TreeBelow(root.Path("out")), (std::map<std::string, std::string>{ { "a.mp3", "the real a" } }));
        // Read back by the NT path form, which keeps the last space or dot.
        for (std::size_t i = 0; i < std::size(odd); ++i)
            EXPECT_EQ(ReadWide(L"\\\\?\\" + Wide(root.Path("in\\" + odd[i]))), "odd " + std::to_string(i)) << odd[i];
        for (const std::string& name : odd)
            DeleteFileW((L"\\\\?\\" + Wide(root.Path("in\\" + name))).c_str());
    }
}

// A file whose name Windows opens as a device (CON, NUL with an extension,
// COM with a superscript digit) is left out by the scan with that reason,
// never opened; names that only begin like one are filed.
TEST(WideNamesScan, ADeviceNameIsReportedNotOpened)
{
    TempFolder root;
    root.MakeFolder("in");
    root.MakeFolder("out");
    const std::string in = root.Path("in");
    // Made through the NT path form, which the device names do not divert.
    auto make = [&](const std::string& name) {
        HANDLE file = CreateFileW((L"\\\\?\\" + Wide(in + "\\" + name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD put = 0;
        WriteFile(file, name.data(), static_cast<DWORD>(name.size()), &put, nullptr);
        CloseHandle(file);
        return true;
    };
    const std::vector<std::string> devices = { "CON", "nul.txt", u8"COM\u00b9.mp3", "Lpt9 .mp3", "aux.tar.gz" };
    const std::vector<std::string> plain = { "console.mp3", "CONx.mp3", "COM10.mp3", "nul_.txt" };
    for (const std::string& name : plain)
        ASSERT_TRUE(make(name)) << name;
    std::size_t made = 0;
    for (const std::string& name : devices)
        made += make(name);
    if (made == 0)
        GTEST_SKIP() << "this system makes none of the device names";
    QueueHost host;
    WideJob job;

    RunWideJob(host, job, in, root.Path("out"), false);

    std::map<std::string, std::string> expected;
    for (const std::string& name : plain)
        expected[name] = name;
    EXPECT_EQ(TreeBelow(root.Path("out")), expected);
    EXPECT_EQ(job.outcomes.size(), plain.size());
    EXPECT_EQ(job.omissions.size(), made);
    for (const auto& entry : job.omissions)
        EXPECT_EQ(entry.second, Omission::kDeviceName) << entry.first;
    for (const std::string& name : devices)
        DeleteFileW((L"\\\\?\\" + Wide(in + "\\" + name)).c_str());
}

// An ID3v1 artist is read in the system's code page, as the system's own
// programs read it, and becomes a folder of that name.
// The system's reasons come as UTF-8 in every language, as the end box
// and the log read them.
TEST(WideNamesReasons, SystemTextsAreUtf8)
{
    for (DWORD code : { ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_FILE_NOT_FOUND }) {
        char text[512];
        DescribeSystemError(static_cast<int>(code), text, sizeof text);
        SCOPED_TRACE(code);
        EXPECT_TRUE(IsValidUtf8(text)) << text;
        std::cout << code << ": " << text << std::endl;   // in the system's language
        EXPECT_NE(std::string(text), "error " + std::to_string(code));
        EXPECT_NE(text[std::strlen(text) - 1], '\n');
    }
}

TEST(WideNamesArtist, TagBytesAreReadInTheSystemsCodePage)
{
    struct Case { UINT codePage; const char* bytes; const char* folder; };
    const Case cases[] = {
        { 1252, "\xC4rzte", u8"Ärzte" },
        { 1252, "\x93Quoted\x94 \x80", u8"“Quoted” €" },
        { 1252, "Gap \x81\x8D\x8F\x90\x9D", "Gap \xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D" },
        // Shift-JIS: the second byte of "ソ" and of "表" is a backslash.
        { 932, "\x83\x5C\x83\x6A\x81\x5B", u8"ソニー" },
        { 932, "\x95\x5C\x8E\xA6", u8"表示" },
        // A field cut inside a two-byte character loses that lone first byte.
        { 932, "\x96\xE9\x82", u8"夜" },
    };
    UINT system = SystemCodePage();
    int checked = 0;
    for (const Case& c : cases) {
        if (c.codePage != system)
            continue;
        ++checked;
        TempFolder root;
        root.MakeFolder("in");
        root.MakeFolder("out");
        root.Write("in/song.mp3", PatternBytes(200, 9) + Id3v1Tag(c.bytes));
        QueueHost host;
        WideJob job;

        RunWideJob(host, job, root.Path("in"), root.Path("out"), false);

        std::map<std::string, std::string> tree = TreeBelow(root.Path("out"));
        ASSERT_EQ(tree.size(), 1u);
        EXPECT_EQ(tree.begin()->first, std::string(c.folder) + "/song.mp3");
    }
    std::cout << "system code page " << system << ": " << checked << " cases\n";
    if (checked == 0)
        GTEST_SKIP() << "no cases for code page " << system;
}

} // namespace
