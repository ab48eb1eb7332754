// The spelling a destination folder takes below the output folder, level by
// level.
//
// Windows tells no names apart by case: "COIL" goes into an existing "Coil".
// On Linux they would be two folders for one artist, so there a wanted level
// that differs only in case (Unicode simple case folding, after putting the
// name in one form, unicode_text.h) from a folder already in its parent
// folder, or from one this job asked for before, takes that folder's
// spelling: the first spelling wins. Each parent folder is listed once, on
// the first name asked for in it. On Windows the file system does this
// itself and a name stays as it is.
//
// Jobs at once on one output folder: Settle takes a folder path this job has
// not asked for before while it holds a lock on the output folder (on Linux
// one only the user's own jobs can take, user_lock.h), lists its parent
// folders again, and makes the folder before letting go, so case variants
// end in one folder however the jobs interleave.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>

class FolderSpellings {
public:
    // `outputFolder` must outlive this object.
    explicit FolderSpellings(const char* outputFolder) : outputFolder_(outputFolder) {}

    // Rewrites the native folder path `name` (levels separated by '/', a
    // buffer of `size` bytes) into the spelling it takes, and remembers each
    // level for the names after it. False when that spelling would not fit
    // `size`; `name` is then unchanged.
    bool Spell(char* name, std::size_t size);

    // How a wait for another job's turn ends: a raised `stopRequest` ends
    // it (Settle then says false), and `onWaiting(context)` is called once
    // it passes about a second.
    void WaitWith(const std::atomic<bool>* stopRequest, void (*onWaiting)(void* context), void* context)
    {
        stopRequest_ = stopRequest;
        onWaiting_ = onWaiting;
        waitContext_ = context;
    }

    // Spell, and for a name new to this job `make(context, spelling)` as one
    // step that jobs on the same output folder take in turn. Spellings this
    // job settled before never change.
    bool Settle(char* name, std::size_t size, void (*make)(void* context, const char* spelling),
                void* context);

private:
    // The folders already in `parent` (a spelled path below the output
    // folder, empty for the output folder itself), listed once.
    void Load(const std::string& parent);

    const char* outputFolder_;
    const std::atomic<bool>* stopRequest_ = nullptr;
    void (*onWaiting_)(void* context) = nullptr;
    void* waitContext_ = nullptr;
    std::set<std::string> listed_;
    std::map<std::pair<std::string, std::u32string>, std::string> spellingByKey_;
    std::set<std::u32string> settled_;   // the folder paths this job has settled
    // Each name settled before, as it was asked for, and its spelling: the
    // same name again, as most of a job's names come, is not spelled again.
    std::map<std::string, std::string> settledAs_;
};
