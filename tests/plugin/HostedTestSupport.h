// Small helpers the hosted tests share: a scratch folder, running korvel-render through the shell
// and reading what it wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>

namespace hosted
{
// A single-quoted shell word.
inline std::string quote (const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += (c == '\'') ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

inline std::string readText (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}
// A folder made once per call under the temporary folder, from a mkdtemp pattern ("name-XXXXXX").
inline std::filesystem::path makeScratch (const std::string& pattern)
{
    std::string path = (std::filesystem::temp_directory_path() / pattern).string();
    return std::filesystem::path (mkdtemp (path.data()));
}

struct Run
{
    int exitCode = -1;
    std::string out, err;

    bool has (const std::string& text) const { return out.find (text) != std::string::npos; }

    // The rest of the first output line that starts with `start` (empty when there is none).
    std::string line (const std::string& start) const
    {
        const auto text = "\n" + out;
        const auto at = text.find ("\n" + start);
        if (at == std::string::npos)
            return {};
        const auto from = at + 1 + start.size();
        return text.substr (from, text.find ('\n', from) - from);
    }
};

// Runs `tool args...` with the shell variable assignments `environment` in front (for example
// "HOME='/tmp/x'"), its output captured in files of `scratch`.
inline Run run (const std::string& environment, const std::string& tool, const std::vector<std::string>& args,
                const std::filesystem::path& scratch)
{
    std::string command = environment + " " + quote (tool);
    for (const auto& a : args)
        command += " " + quote (a);
    const auto outFile = scratch / "stdout.txt", errFile = scratch / "stderr.txt";
    command += " >" + quote (outFile.string()) + " 2>" + quote (errFile.string());
    const int status = std::system (command.c_str());
    return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, readText (outFile), readText (errFile) };
}
} // namespace hosted
