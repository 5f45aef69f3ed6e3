#pragma once

// Git as a user runs it, for building the repositories of tests against the
// real Git and looking at them.

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dornave::testing {

class UserGit {
public:
    // Git where the application looks for it, run from `home`; none when it
    // is not installed there.
    static std::optional<UserGit> find(const std::filesystem::path& home);

    const std::filesystem::path& executable() const { return executable_; }

    // Runs Git in `folder` without the caller's GIT_* and without the
    // system's configuration, and returns what it printed; fails the test
    // with Git's own message.
    std::string operator()(const std::filesystem::path& folder,
                           const std::vector<std::string>& arguments) const;

private:
    UserGit(std::filesystem::path executable, std::filesystem::path home)
        : executable_(std::move(executable))
        , home_(std::move(home)) {}

    std::filesystem::path executable_;
    std::filesystem::path home_;
};

// A fresh home with a repository at <home>/projects/repo on branch main, its
// work tree holding a.txt ("alpha\n") not yet committed. Skipped where Git is
// not installed: a fixture's own SetUp returns early when IsSkipped().
class GitRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::string git(const std::filesystem::path& folder,
                    const std::vector<std::string>& arguments) {
        return (*git_)(folder, arguments);
    }

    TempHome t_;
    std::filesystem::path home_;
    std::optional<UserGit> git_;
    std::filesystem::path repo_;
};

} // namespace dornave::testing
