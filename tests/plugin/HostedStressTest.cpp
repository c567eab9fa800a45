// korvel-render stress over the built bundles, as a demanding host drives them: a short seeded run
// of each module passes every check, the same seed makes the same choices, bad options are refused.
#include "HostedTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// A scratch folder that is also the plug-ins' home and configuration folder: nothing the user
// installed or set interferes, and nothing of theirs is touched.
const fs::path& scratch()
{
    static const fs::path dir = hosted::makeScratch ("korvel-stress-XXXXXX");
    return dir;
}

using hosted::Run;

Run stress (std::vector<std::string> args)
{
    args.insert (args.begin(), "stress");
    return hosted::run ("HOME=" + hosted::quote (scratch().string()) + " XDG_CONFIG_HOME=" + hosted::quote ((scratch() / "config").string()),
                        KORVEL_RENDER, args, scratch());
}

struct Module
{
    const char* label;
    const char* bundle;
    std::vector<std::string> options;
};

std::ostream& operator<< (std::ostream& os, const Module& m)
{
    return os << m.label;
}

// JUCE's LV2 wrapper grows its buffer for a call larger than the prepared maximum, so through LV2
// the processors themselves meet such calls. Its VST3 wrapper overruns its own buffer on them:
// those runs keep to the maximum, as the VST3 contract asks of a host.
const Module modules[] = {
    { "KorvelVst3", KORVEL_VST3, {} },
    { "KorvelLv2", KORVEL_LV2, { "--oversized-calls" } },
    { "KorvelFxVst3", KORVEL_FX_VST3, {} },
    { "KorvelFxLv2", KORVEL_FX_LV2, { "--oversized-calls" } },
};

class StressedModule : public ::testing::TestWithParam<Module>
{
};

TEST_P (StressedModule, PassesEveryCheckInAShortSeededRun)
{
    std::vector<std::string> args { GetParam().bundle, "--seconds", "2", "--seed", "20261213" };
    args.insert (args.end(), GetParam().options.begin(), GetParam().options.end());
    const auto run = stress (args);

    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    for (const char* check : { "crash", "finite", "peak", "allocation", "tails", "latency" })
        EXPECT_EQ (run.line (std::string ("check ") + check + ": ").substr (0, 4), "pass") << check << "\n" << run.out;
    EXPECT_EQ (run.line ("result: "), "pass") << run.out;

    // The run really went through the ranges it promises.
    const std::regex summary (R"( (\d+) rounds, (\d+) calls of (\d+)\.\.(\d+) samples \((\d+) larger than prepared\))");
    std::smatch m;
    ASSERT_TRUE (std::regex_search (run.out, m, summary)) << run.out;
    EXPECT_GE (std::stoi (m[1]), 1);
    EXPECT_EQ (std::stoi (m[3]), 1) << "no call of a single sample";
    EXPECT_GT (std::stoi (m[4]), 4096) << "no call near the largest size";
    if (GetParam().options.empty())
        EXPECT_EQ (std::stoi (m[5]), 0);
    else
        EXPECT_GE (std::stoi (m[5]), std::stoi (m[1]));
}

INSTANTIATE_TEST_SUITE_P (Bundles, StressedModule, ::testing::ValuesIn (modules), ::testing::PrintToStringParamName());

TEST (StressHost, TheSameSeedMakesTheSameChoices)
{
    const auto digest = [] (const char* seed)
    {
        const auto run = stress ({ KORVEL_VST3, "--rounds", "2", "--seed", seed });
        EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
        const auto line = run.line ("choices: ");
        EXPECT_NE (line.find ("over 2 rounds"), std::string::npos) << run.out;
        return line;
    };
    const auto first = digest ("41");
    ASSERT_FALSE (first.empty());
    EXPECT_EQ (digest ("41"), first);
    EXPECT_NE (digest ("42"), first);
}

TEST (StressHost, RefusesBadOptionsWithOneLineAndExitCodeTwo)
{
    const std::vector<std::vector<std::string>> cases {
        {},
        { KORVEL_FX_VST3, "--seconds", "0" },
        { KORVEL_FX_VST3, "--seconds", "-3" },
        { KORVEL_FX_VST3, "--seed", "x1" },
        { KORVEL_FX_VST3, "--seed", "99999999999999999999" },
        { KORVEL_FX_VST3, "--rounds", "0" },
        { KORVEL_FX_VST3, "--seed" },
        { KORVEL_FX_VST3, "--loud", "1" },
        { (scratch() / "missing.vst3").string() },
    };
    for (const auto& args : cases)
    {
        const auto run = stress (args);
        std::string shown;
        for (const auto& a : args)
            shown += " " + a;
        EXPECT_EQ (run.exitCode, 2) << shown << "\n" << run.out << run.err;
        EXPECT_EQ (run.err.rfind ("korvel-render: error: ", 0), 0u) << shown << "\n" << run.err;
        EXPECT_EQ (run.err.find ('\n'), run.err.size() - 1) << shown << "\n" << run.err;
    }
}
} // namespace
