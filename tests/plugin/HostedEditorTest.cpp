// The built VST3 bundles' editors in real top-level windows on an X server this test starts
// (Xvfb, no window manager): korvel-render opens each editor through JUCE's hosting as a DAW
// does, drives it with X input while audio runs, and takes screenshots of it.
#include "HostedTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;

using hosted::quote;
using hosted::readText;

// An Xvfb of our own, stopped after the tests. The server picks a free display number itself and
// tells it through a pipe, so that test processes started at the same moment never share one.
class VirtualDisplay : public ::testing::Environment
{
public:
    void SetUp() override
    {
        int pipeEnds[2];
        if (pipe (pipeEnds) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            // The server writes to descriptor 3 and must not hold on to the test's other files or locks.
            dup2 (pipeEnds[1], 3);
            closefrom (4);
            execlp ("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-noreset", "-nolisten", "tcp",
                    (char*) nullptr);
            _exit (127);
        }
        close (pipeEnds[1]);
        std::string number;
        char c = 0;
        while (pid > 0 && read (pipeEnds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (pipeEnds[0]);
        if (! number.empty() && number.find_first_not_of ("0123456789") == std::string::npos)
            display = ":" + number;
    }

    void TearDown() override
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    static inline std::string display;
    pid_t pid = -1;
};

const fs::path& scratch()
{
    static const fs::path dir = hosted::makeScratch ("korvel-hosted-editor-XXXXXX");
    return dir;
}

using hosted::Run;

Run render (const std::vector<std::string>& args)
{
    return hosted::run ("DISPLAY=" + quote (VirtualDisplay::display) + " HOME=" + quote (scratch().string()), KORVEL_RENDER, args, scratch());
}

struct PngInfo
{
    uint32_t width = 0, height = 0;
    size_t bytes = 0;
};

PngInfo pngInfo (const fs::path& file)
{
    const auto data = readText (file);
    if (data.size() < 24 || data.compare (1, 3, "PNG") != 0)
        return {};
    auto u32 = [&] (size_t at)
    {
        return (uint32_t) (uint8_t) data[at] << 24 | (uint32_t) (uint8_t) data[at + 1] << 16
               | (uint32_t) (uint8_t) data[at + 2] << 8 | (uint32_t) (uint8_t) data[at + 3];
    };
    return { u32 (16), u32 (20), data.size() };
}

class HostedEditor : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (VirtualDisplay::display.empty())
            GTEST_FAIL() << "Xvfb did not start";
    }
};

// Twenty open/close cycles in a real window while audio runs on another thread: a tab click, a
// knob drag that the host hears as one gesture, a preset typed and saved, a scheme and a size
// change each time; no leaked window and no message-thread stall over 100 ms.
TEST_P (HostedEditor, TwentyOpenCloseCyclesDrivenByXInput)
{
    const auto run = render ({ "editor", GetParam(), "--count", "20" });
    EXPECT_EQ (run.exitCode, 0) << run.err << run.out;
    EXPECT_NE (run.out.find ("20 open/close cycles"), std::string::npos) << run.out;
    std::printf ("%s", run.out.c_str());
}

TEST_P (HostedEditor, ScreenshotOfEveryPageAtItsZoom)
{
    struct Case
    {
        const char* scale;
        const char* page;
        uint32_t width, height;
    };
    for (const auto& c : { Case { "1", "0", 920, 640 }, Case { "1.5", "1", 1380, 960 }, Case { "0.75", "9", 690, 480 } })
    {
        const auto out = scratch() / (std::string ("shot-") + c.scale + "-" + c.page + ".png");
        const auto run = render ({ "shot", GetParam(), "--out", out.string(), "--scale", c.scale, "--page", c.page });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto info = pngInfo (out);
        EXPECT_EQ (info.width, c.width) << c.scale;
        EXPECT_EQ (info.height, c.height) << c.scale;
        EXPECT_GT (info.bytes, 10000u) << "a picture with something on it";
    }
}

INSTANTIATE_TEST_SUITE_P (Vst3, HostedEditor, ::testing::Values (KORVEL_VST3, KORVEL_FX_VST3),
                          [] (const auto& info) { return info.index == 0 ? std::string ("Korvel") : std::string ("KorvelFX"); });
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new VirtualDisplay);
    const int result = RUN_ALL_TESTS();
    fs::remove_all (scratch());
    return result;
}
