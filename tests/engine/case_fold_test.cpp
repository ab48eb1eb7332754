#include "case_fold.h"

#include <gtest/gtest.h>

namespace {

TEST(SimpleCaseFold, FoldsOneCodePointToOne)
{
    struct Case { const char* name; unsigned code; unsigned folded; };
    const Case cases[] = {
        // ASCII, and what is not a letter.
        { "A", 'A', 'a' },
        { "Z", 'Z', 'z' },
        { "a stays", 'a', 'a' },
        { "digit stays", '7', '7' },
        { "@ stays", '@', '@' },
        { "[ stays", '[', '[' },
        // Latin-1 and Latin Extended-A, where every other code point folds.
        { "O with diaeresis", 0xD6, 0xF6 },
        { "multiplication sign stays", 0xD7, 0xD7 },
        { "thorn", 0xDE, 0xFE },
        { "sharp s stays", 0xDF, 0xDF },
        { "A with macron", 0x100, 0x101 },
        { "a with macron stays", 0x101, 0x101 },
        { "Y with diaeresis", 0x178, 0xFF },
        { "long s", 0x17F, 's' },
        { "micro sign", 0xB5, 0x3BC },
        // Greek, Cyrillic, and beyond the basic plane.
        { "capital sigma", 0x3A3, 0x3C3 },
        { "final sigma", 0x3C2, 0x3C3 },
        { "Cyrillic Zhe", 0x416, 0x436 },
        { "Cyrillic Io", 0x401, 0x451 },
        { "capital sharp s", 0x1E9E, 0xDF },
        { "Kelvin sign", 0x212A, 'k' },
        { "fullwidth A", 0xFF21, 0xFF41 },
        { "Deseret long I", 0x10400, 0x10428 },
        { "Adlam Alif", 0x1E900, 0x1E922 },
        // Only the simple folding: the dotted capital I has none.
        { "capital I with dot stays", 0x130, 0x130 },
        { "beyond the table", 0x10FFFF, 0x10FFFF },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SimpleCaseFold(c.code), c.folded);
    }
}

} // namespace
