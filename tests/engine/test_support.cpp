/*
 * Makes and inspects real files for the engine tests. A TempFolder creates its own directory when
 * constructed and writes below it; its destructor restores owner rights and deletes the tree, so
 * work on those paths must end before the object does. Tag and pattern bytes are built in memory,
 * and HoldsBytes compares a file with such a string after ReadWhole has loaded it in full. The
 * folders share only the counter in the constructor.
 */
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform.h"

TempFolder::TempFolder()
{
    static std::atomic<unsigned> counter{0};
    std::random_device key;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "vellorin-test-";
    name += test ? test->name() : "fixture";
    for (char& c : name) {
        // A parameterized test's name holds '/', which would otherwise split the folder name in
        // two.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            c = '_';
    }
    // The random number separates test processes; the counter separates folders within one
    // process.
    name += "-" + std::to_string(key()) + "-" + std::to_string(counter++);
    root_ = fs::temp_directory_path() / name;
    fs::create_directories(root_);
}

TempFolder::~TempFolder()
{
    // The job changes the current directory; leave the tree before removing it.
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Rights are added to a folder before the increment that descends into it, so a folder a test
    // locked can still be entered and emptied.
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

std::string TempFolder::Path(const std::string& relative) const
{
    // Joining an empty path would leave a separator at the end, so the root is returned as it is.
    return relative.empty() ? root_.string() : (root_ / fs::path(relative)).make_preferred().string();
}

void TempFolder::Write(const std::string& relative, const std::string& bytes) const
{
    fs::path file = root_ / fs::path(relative);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void TempFolder::MakeFolder(const std::string& relative) const
{
    fs::create_directories(root_ / fs::path(relative));
}

std::string ReadWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool HoldsBytes(const fs::path& file, const std::string& expected, std::string* why)
{
    std::string actual = ReadWhole(file);
    if (actual == expected)
        return true;
    std::size_t at = 0;
    // If one string is a prefix of the other, this stops at the shorter length: "abc" against
    // "abcd" gives 3.
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    if (why) {
        *why = file.string() + " holds " + std::to_string(actual.size()) + " bytes, expected "
             + std::to_string(expected.size()) + "; first difference at " + std::to_string(at);
    }
    return false;
}

std::set<std::string> FilesBelow(const fs::path& folder)
{
    std::set<std::string> files;
    std::error_code ignored;
    // A folder that cannot be opened gives the end iterator, and so an empty set.
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_regular_file())
            files.insert(fs::relative(it->path(), folder).generic_string());
    }
    return files;
}

std::string Id3v1Tag(const std::string& artist, const std::string& title)
{
    std::string tag = "TAG";
    // The title comes before the artist, the reverse of the parameters. 3 + 30 + 30 makes 63
    // bytes, so the last padding is 65 zeros.
    tag += title.substr(0, 30) + std::string(30 - std::min<std::size_t>(title.size(), 30), '\0');
    tag += artist.substr(0, 30) + std::string(30 - std::min<std::size_t>(artist.size(), 30), '\0');
    tag += std::string(128 - tag.size(), '\0');
    return tag;
}

std::string PatternBytes(std::size_t size, unsigned key)
{
    // The same key and size give the same bytes, so expected contents can be made again instead of
    // kept.
    std::mt19937 random(key);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    return bytes;
}

void WaitUntilFileClockMoves(const fs::path& folder)
{
    fs::path probe = folder / ".clock-probe";
    auto changed = [&]() {
        // The temporary stream closes at the end of this statement, so the stamp is read after the
        // write has reached the file.
        std::ofstream(probe, std::ios::binary) << "x";
        FileStamp stamp;
        StampOfPath(probe.string().c_str(), stamp);
        return stamp.changedNs;
    };
    std::int64_t first = changed();
    while (changed() == first)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::error_code ignored;
    fs::remove(probe, ignored);
}
