#include "folder_spelling.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

class FolderSpellingsTest : public ::testing::Test {
protected:
    std::string Spell(FolderSpellings& spellings, const std::string& wanted)
    {
        char name[64];
        std::strcpy(name, wanted.c_str());
        EXPECT_TRUE(spellings.Spell(name, sizeof name));
        return name;
    }

    TempFolder output_;
    const std::string outputPath_ = output_.Path();   // the spellings keep a pointer to it
};

TEST_F(FolderSpellingsTest, ANameThatDiffersOnlyInCaseTakesTheFirstSpelling)
{
    output_.MakeFolder("Coil");
    output_.MakeFolder("Sigur R\xC3\xB3s");
    output_.MakeFolder("\xCE\xA3\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82");  // Σίσυφος
    output_.MakeFolder("Raw\xFF");
    output_.Write("Nurse", "a file, not a folder");
    FolderSpellings spellings(outputPath_.c_str());

    struct Case { const char* name; std::string wanted; std::string spelling; };
    const Case cases[] = {
        // Folders already there.
        { "upper case", "COIL", "Coil" },
        { "lower case", "coil", "Coil" },
        { "same spelling", "Coil", "Coil" },
        { "accented capital", "SIGUR R\xC3\x93S", "Sigur R\xC3\xB3s" },
        { "final sigma and capitals", "\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3",
          "\xCE\xA3\xCE\xAF\xCF\x83\xCF\x85\xCF\x86\xCE\xBF\xCF\x82" },
        { "bytes that are not UTF-8 match only themselves", "RAW\xFF", "Raw\xFF" },
        { "another byte is another name", "Raw\xFE", "Raw\xFE" },
        { "a file is not a folder", "NURSE", "NURSE" },
        // Folders this job asked for: the first spelling wins.
        { "new name", "Bj\xC3\xB6rk", "Bj\xC3\xB6rk" },
        { "new name again", "BJ\xC3\x96RK", "Bj\xC3\xB6rk" },
        { "the file's name, asked again", "nurse", "NURSE" },
        { "a letter more is another name", "Coils", "Coils" },
        { "empty", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Spell(spellings, c.wanted), c.spelling);
    }
}

TEST_F(FolderSpellingsTest, TheOutputFolderIsListedOnceOnTheFirstName)
{
    FolderSpellings spellings(outputPath_.c_str());
    output_.MakeFolder("Coil");
    EXPECT_EQ(Spell(spellings, "COIL"), "Coil");
    output_.MakeFolder("Dub");
    EXPECT_EQ(Spell(spellings, "DUB"), "DUB");
}

TEST_F(FolderSpellingsTest, OfTwoFoldersThatDifferOnlyInCaseTheFirstInByteOrderIsTaken)
{
    output_.MakeFolder("coil");
    output_.MakeFolder("COIL");
    output_.MakeFolder("Coil");
    FolderSpellings spellings(outputPath_.c_str());
    EXPECT_EQ(Spell(spellings, "cOiL"), "COIL");
}

// One look, one folder: a folder already there in the other Unicode form,
// or with an invisible character, is the same folder.
TEST_F(FolderSpellingsTest, AFolderInTheOtherUnicodeFormIsThatFolder)
{
    output_.MakeFolder("Beyonce\xCC\x81");   // NFD, as another system may have made it
    output_.MakeFolder("\xE2\x80\x8B" "Air");   // behind a zero-width space
    FolderSpellings spellings(outputPath_.c_str());
    EXPECT_EQ(Spell(spellings, "BEYONC\xC3\x89"), "Beyonce\xCC\x81");
    EXPECT_EQ(Spell(spellings, "air"), "\xE2\x80\x8B" "Air");
}

// Every level of a layout: the folders in its own parent, already there or
// asked for, and only those.
TEST_F(FolderSpellingsTest, EachLevelTakesTheSpellingOfItsOwnParentsFolder)
{
    output_.MakeFolder("Coil/Horse Rotorvator");
    output_.MakeFolder("Other/Scatology");
    FolderSpellings spellings(outputPath_.c_str());
    struct Case { const char* name; std::string wanted; std::string spelling; };
    const Case cases[] = {
        { "both levels there", "COIL/horse rotorvator", "Coil/Horse Rotorvator" },
        { "a new lower level", "coil/SCATOLOGY", "Coil/SCATOLOGY" },
        { "the new level's first spelling wins", "Coil/Scatology", "Coil/SCATOLOGY" },
        { "another parent's folder is not taken", "New/scatology", "New/scatology" },
        { "a new upper level", "NEW/Scatology", "New/scatology" },
        { "three levels", "coil/scatology/CD1", "Coil/SCATOLOGY/CD1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Spell(spellings, c.wanted), c.spelling);
    }
}

TEST_F(FolderSpellingsTest, ASpellingThatWouldNotFitLeavesTheNameAsItIs)
{
    // A long s folds to s, but takes two bytes.
    output_.MakeFolder("Ga\xC5\xBF");
    FolderSpellings spellings(outputPath_.c_str());
    char name[4] = "GAS";
    EXPECT_FALSE(spellings.Spell(name, sizeof name));
    EXPECT_STREQ(name, "GAS");
    char roomy[8] = "GAS";
    EXPECT_TRUE(spellings.Spell(roomy, sizeof roomy));
    EXPECT_STREQ(roomy, "Ga\xC5\xBF");
}

// Settling: each name new to the job is made once, in its spelling, and any
// name settled before, asked for again as it was or in another case, takes
// the spelling it was given then, within the room there is.
TEST_F(FolderSpellingsTest, ANameSettledAgainTakesTheSpellingItWasGiven)
{
    output_.MakeFolder("Coil");
    output_.MakeFolder("Ga\xC5\xBF");
    FolderSpellings spellings(outputPath_.c_str());
    std::vector<std::string> made;
    auto settle = [&](const std::string& wanted, std::size_t size, std::string& spelled) {
        char name[64];
        std::strcpy(name, wanted.c_str());
        bool fits = spellings.Settle(name, size, [](void* context, const char* spelling) {
            static_cast<std::vector<std::string>*>(context)->push_back(spelling);
        }, &made);
        spelled = name;
        return fits;
    };
    struct Case { const char* name; std::string wanted; std::size_t size; bool fits;
                  std::string spelling; std::vector<std::string> madeSoFar; };
    const Case cases[] = {
        { "a folder already there", "COIL", 64, true, "Coil", { "Coil" } },
        { "the same name again", "COIL", 64, true, "Coil", { "Coil" } },
        { "another case of it", "coil", 64, true, "Coil", { "Coil" } },
        { "a new name", "Bj\xC3\xB6rk", 64, true, "Bj\xC3\xB6rk", { "Coil", "Bj\xC3\xB6rk" } },
        { "the new name in capitals", "BJ\xC3\x96RK", 64, true, "Bj\xC3\xB6rk",
          { "Coil", "Bj\xC3\xB6rk" } },
        { "the new name again", "Bj\xC3\xB6rk", 64, true, "Bj\xC3\xB6rk",
          { "Coil", "Bj\xC3\xB6rk" } },
        { "a spelling longer than the name", "GAS", 8, true, "Ga\xC5\xBF",
          { "Coil", "Bj\xC3\xB6rk", "Ga\xC5\xBF" } },
        { "the same name with too little room", "GAS", 4, false, "GAS",
          { "Coil", "Bj\xC3\xB6rk", "Ga\xC5\xBF" } },
        { "the same name with room again", "GAS", 8, true, "Ga\xC5\xBF",
          { "Coil", "Bj\xC3\xB6rk", "Ga\xC5\xBF" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string spelled;
        EXPECT_EQ(settle(c.wanted, c.size, spelled), c.fits);
        EXPECT_EQ(spelled, c.spelling);
        EXPECT_EQ(made, c.madeSoFar);
    }
}

} // namespace
