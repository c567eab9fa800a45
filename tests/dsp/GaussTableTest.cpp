#include "dsp/GaussTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plexa {
namespace {

TEST(GaussTable, KnownEntries)
{
    struct Entry { int index; int value; };
    const Entry known[] = {
        { 23, 1 }, { 64, 39 }, { 128, 424 }, { 192, 1789 }, { 255, 4807 }, { 256, 4871 },
        { 320, 9901 }, { 384, 15948 }, { 448, 21004 }, { 500, 22897 }, { 511, 22963 },
    };
    for (int i = 0; i <= 15; ++i)
        EXPECT_EQ(gauss::table[i], -1) << "entry " << i;
    for (int i = 16; i <= 22; ++i)
        EXPECT_EQ(gauss::table[i], 0) << "entry " << i;
    for (const Entry& e : known)
        EXPECT_EQ(gauss::table[e.index], e.value) << "entry " << e.index;
}

TEST(GaussTable, RisesMonotonically)
{
    for (int i = 1; i < 512; ++i)
        EXPECT_LE(gauss::table[i - 1], gauss::table[i]) << "entry " << i;
}

// The four taps of one position add up to unity gain (32768) less a little, so a constant
// input comes out constant whatever the fractional position.
TEST(GaussTable, FourTapsSumToUnityForEveryPosition)
{
    for (int i = 0; i < 256; ++i)
    {
        const int sum = gauss::table[255 - i] + gauss::table[511 - i] + gauss::table[256 + i] + gauss::table[i];
        EXPECT_GE(sum, 32639) << "position " << i;
        EXPECT_LE(sum, 32641) << "position " << i;
    }
}

#ifdef KORVEL_SOURCE_DIR
// The compiled table is generated from the text file; a hand edit of either shows up here.
TEST(GaussTable, MatchesTheTextFile)
{
    const std::string path = std::string(KORVEL_SOURCE_DIR) + "/dsp/gauss-table.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "cannot open " << path;

    std::vector<int> values;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        for (char& c : line)
            if (c == ',')
                c = ' ';
        std::istringstream words(line);
        int value = 0;
        while (words >> value)
            values.push_back(value);
        ASSERT_TRUE(words.eof()) << "unreadable line: " << line;
    }
    ASSERT_EQ(values.size(), 512u);
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(gauss::table[i], values[i]) << "entry " << i;
}
#endif

} // namespace
} // namespace plexa
