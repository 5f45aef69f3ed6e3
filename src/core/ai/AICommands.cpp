#include "ai/AICommands.h"

#include "base/DornaveError.h"
#include "platform/ProcessRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace dornave::AICommands {

namespace fs = std::filesystem;

namespace {

// The Linux places of each tool's command-line program, in the order a user's
// own install is preferred over the system's: the tool's own installer,
// ~/.local/bin, npm's and bun's user folders, Linuxbrew, then the system.
struct Row {
    bool inHome;
    const char* path;
};

const std::vector<Row>& table(std::string_view tool) {
    static const std::vector<Row> codex = {
        {true, ".local/bin/codex"},      {true, ".npm-global/bin/codex"},
        {true, ".bun/bin/codex"},        {false, "/home/linuxbrew/.linuxbrew/bin/codex"},
        {false, "/usr/local/bin/codex"}, {false, "/usr/bin/codex"},
    };
    static const std::vector<Row> openCode = {
        {true, ".opencode/bin/opencode"},
        {true, ".local/bin/opencode"},
        {true, ".npm-global/bin/opencode"},
        {true, ".bun/bin/opencode"},
        {false, "/home/linuxbrew/.linuxbrew/bin/opencode"},
        {false, "/usr/local/bin/opencode"},
        {false, "/usr/bin/opencode"},
    };
    // Never a home folder's copy: Git runs on the user's worktrees, and a
    // program in the home folder is the easiest one to swap.
    static const std::vector<Row> git = {
        {false, "/usr/bin/git"},
        {false, "/usr/local/bin/git"},
    };
    static const std::vector<Row> none;
    if (tool == "Codex") {
        return codex;
    }
    if (tool == "OpenCode") {
        return openCode;
    }
    if (tool == "Git") {
        return git;
    }
    return none;
}

bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // The effective ids decide, as they do when the program is started.
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

} // namespace

std::string runLive(const AICommand& command, std::stop_token stop) {
    ProcessRequest request;
    request.executable = command.executable;
    request.arguments = command.arguments;
    request.timeout = kTimeLimit;
    request.environmentOverrides = command.environmentOverrides;
    request.directory = command.directory;
    if (command.executable.filename() == "git") {
        request.removedVariablePrefixes = {"GIT_"};
    }
    return MoleClient::run(request, asksForHelp(command.arguments), std::move(stop));
}

const AICommandRunner& live() {
    static const AICommandRunner runner = runLive;
    return runner;
}

const AICommandRunner& orLive(const AICommandRunner& runner) {
    return runner ? runner : live();
}

bool asksForHelp(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--help") != arguments.end();
}

std::vector<fs::path> candidates(std::string_view tool, const fs::path& home) {
    std::vector<fs::path> result;
    for (const Row& row : table(tool)) {
        result.push_back(row.inHome ? home / row.path : fs::path(row.path));
    }
    return result;
}

std::optional<fs::path> executable(std::string_view tool, const fs::path& home) {
    for (const fs::path& candidate : candidates(tool, home)) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string installSentence(std::string_view tool) {
    return "Install " + std::string(tool) + "'s command-line tool before cleaning its data.";
}

fs::path requireExecutable(std::string_view tool, const fs::path& home) {
    if (std::optional<fs::path> found = executable(tool, home)) {
        return *found;
    }
    throw DornaveError::unsafePath(installSentence(tool));
}

} // namespace dornave::AICommands
