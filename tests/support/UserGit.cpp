/*
 * Runs the installed Git for tests and prepares a small repository for fixtures. UserGit::find
 * yields a runner only when an executable was found, and the fixture's SetUp uses that runner to
 * create its repository.
 */
#include "support/UserGit.h"

#include "ai/AICommands.h"
#include "platform/ProcessRunner.h"

namespace dornave::testing {

std::optional<UserGit> UserGit::find(const std::filesystem::path& home) {
    std::optional<std::filesystem::path> git = AICommands::executable("Git", home);
    if (!git) {
        return std::nullopt;
    }
    return UserGit(std::move(*git), home);
}

std::string UserGit::operator()(const std::filesystem::path& folder,
                                const std::vector<std::string>& arguments) const {
    ProcessRequest request;
    request.executable = executable_;
    // A fixed author, and local clones of submodules allowed.
    request.arguments = {
        "-c", "user.name=Dornave Test",     "-c", "user.email=test@dornave.invalid",
        "-c", "protocol.file.allow=always", "-C", folder.string()};
    // The caller's arguments come last because Git takes -c and -C only before the subcommand.
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.timeout = 60;
    // A variable such as GIT_DIR would otherwise steer the command to another repository than
    // `folder`.
    request.removedVariablePrefixes = {"GIT_"};
    request.environmentOverrides = {{"GIT_CONFIG_NOSYSTEM", "1"}};
    request.directory = home_;
    const ProcessResult result = runProcess(request, {});
    // The failure is not fatal: the test goes on and still gets the output. `arguments` must not
    // be empty, since the message names the first one.
    if (!result.succeeded()) {
        ADD_FAILURE() << "git " << arguments.front() << ": " << result.errors;
    }
    return result.output;
}

void GitRepositoryTest::SetUp() {
    // Links are resolved so that paths built from home_ match the resolved ones Git prints.
    home_ = std::filesystem::canonical(t_.home());
    git_ = UserGit::find(home_);
    if (!git_) {
        // The macro returns from SetUp, so git() below is not reached with an empty git_.
        GTEST_SKIP() << "Git is not installed at /usr/bin/git or /usr/local/bin/git";
    }
    repo_ = home_ / "projects/repo";
    std::filesystem::create_directories(repo_);
    git(repo_, {"init", "-q", "-b", "main"});
    TempHome::writeAt(repo_ / "a.txt", "alpha\n");
}

} // namespace dornave::testing
