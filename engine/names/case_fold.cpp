/*
 * Folds text into keys for comparing names: FoldedKey decodes UTF-8 one character at a time and
 * passes each to SimpleCaseFold, whose binary search needs the table sorted by `first`.
 */
#include "case_fold.h"

#include <algorithm>
#include <iterator>

#include "case_fold_table.h"
#include "utf8.h"

unsigned SimpleCaseFold(unsigned code)
{
    // The last run that starts at or before `code`.
    const CaseFoldRun* end = std::end(kCaseFoldRuns);
    const CaseFoldRun* after = std::upper_bound(
        std::begin(kCaseFoldRuns), end, code,
        [](unsigned value, const CaseFoldRun& run) { return value < run.first; });
    if (after == std::begin(kCaseFoldRuns))
        return code;
    const CaseFoldRun& run = after[-1];
    // In a run with stride 2, every second code point from `first` folds; those between come back
    // unchanged.
    if (code > run.last || (code - run.first) % run.stride != 0)
        return code;
    return static_cast<unsigned>(static_cast<int>(code) + run.delta);
}

std::u32string FoldedKey(const char* text, std::size_t length)
{
    // One past the last code point, U+10FFFF: byte 0xFF becomes 0x1100FF, which no character can
    // equal.
    constexpr char32_t kRawByte = 0x110000;
    std::u32string key;
    for (std::size_t at = 0; at < length;) {
        unsigned code;
        std::size_t size = DecodeUtf8(text + at, code);
        if (size == 0 || at + size > length) {
            key.push_back(kRawByte + static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        key.push_back(SimpleCaseFold(code));
        at += size;
    }
    return key;
}
