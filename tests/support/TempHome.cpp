/*
 * Gives a test its own folder tree and points the process environment into it, then undoes both
 * when the object goes away. The public constructors pick a base folder and delegate to the
 * private one, which creates the tree and redirects the variables through setEnv. setEnv remembers
 * the earlier values in saved_, and the destructor puts them back. The environment belongs to the
 * whole process, so objects whose lives overlap must end in reverse order of creation. The free
 * functions read and adjust files for assertions.
 */
#include "support/TempHome.h"

#include "data/PreservedCopy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace dornave::testing {

namespace fs = std::filesystem;

namespace {

std::string defaultBase() {
    const char* base = std::getenv("DORNAVE_TEST_TMP");
    return base != nullptr ? base : "/tmp";
}

// The same reserve the preserved copies keep free.
bool roomOn(const std::string& folder, double bytes) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0 || ::access(folder.c_str(), W_OK) != 0) {
        return false;
    }
    const double unit = static_cast<double>(volume.f_frsize);
    // The reserve is the larger of a fixed minimum and a share of the whole volume. The free side
    // uses f_bavail, the blocks open to unprivileged users, and both counts are in units of
    // f_frsize.
    const double reserve = std::max(static_cast<double>(PreservedCopy::kMinimumReserve),
                                    static_cast<double>(volume.f_blocks) * unit *
                                        PreservedCopy::kReservePercent / 100);
    return static_cast<double>(volume.f_bavail) * unit - bytes > reserve;
}

std::optional<std::string> roomyBase(double bytes) {
    for (const std::string& base : {defaultBase(), std::string("/dev/shm")}) {
        if (roomOn(base, bytes)) {
            return base;
        }
    }
    return std::nullopt;
}

} // namespace

// The base is always present here, so hasRoom() is true without the drive having been measured.
TempHome::TempHome()
    : TempHome(std::optional(defaultBase())) {}

TempHome::TempHome(Room room)
    : TempHome(roomyBase(room.bytes)) {}

// Without a roomy base the usual one is taken, and hasRoom() says so.
TempHome::TempHome(const std::optional<std::string>& base)
    : hasRoom_(base.has_value()) {
    // mkdtemp replaces the six X's in place, so afterwards the string holds the name of the folder
    // it created.
    std::string pattern = base.value_or(defaultBase()) + "/dornave-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = fs::path(pattern);
    fs::create_directories(home());
    fs::create_directories(root_ / "tmp");
    setEnv("HOME", home().string());
    setEnv("TMPDIR", (root_ / "tmp").string());
    setEnv("XDG_DATA_HOME", dataHome().string());
    setEnv("XDG_CONFIG_HOME", configHome().string());
    setEnv("XDG_CACHE_HOME", (home() / ".cache").string());
    setEnv("XDG_STATE_HOME", (home() / ".local/state").string());
}

// The environment is restored before the test result is looked at, because a failed test returns
// early to keep its folder and must still not leave its variables to the next test.
TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no test info; that counts as not failed, and the folder is
    // removed.
    const bool failed = info != nullptr && info->result() != nullptr && info->result()->Failed();
    if (failed) {
        std::cerr << "Kept the test folder " << root_ << "\n";
        return;
    }
    std::error_code ec;
    // Tests may leave folders without write permission behind.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // The iterator opens a folder only when it is advanced, so adding the owner's permissions
        // at this point lets it descend. Links are left out because fs::permissions follows them
        // and would change a folder elsewhere.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // The error code form is used because a destructor must not throw.
    fs::remove_all(root_, ec);
}

void TempHome::setEnv(const std::string& name, std::optional<std::string> value) {
    // Only the first call for a name saves the old value. When a test sets HOME again after the
    // constructor did, the destructor still returns to the HOME from before the object existed.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

fs::path TempHome::write(const fs::path& relative, std::string_view contents) {
    return writeAt(relative.is_absolute() ? relative : root_ / relative, contents);
}

fs::path TempHome::writeAt(const fs::path& target, std::string_view contents) {
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) {
        throw std::runtime_error("could not write " + target.string());
    }
    return target;
}

fs::path TempHome::mkdir(const fs::path& relative) {
    const fs::path target = relative.is_absolute() ? relative : root_ / relative;
    fs::create_directories(target);
    return target;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().native());
    }
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// lstat reports a link itself and not its target. The mask drops the file type and keeps the
// setuid, setgid and sticky bits: 0100644 gives 0644.
unsigned permissions(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        throw std::runtime_error("lstat failed: " + path.string());
    }
    return st.st_mode & 07777;
}

void setModified(const fs::path& path, double unixSeconds) {
    timespec times[2];
    // Rounding down keeps the nanoseconds from going negative before the epoch: -1.25 becomes -2
    // seconds and 750'000'000 nanoseconds. The access time is set to the same value.
    const double whole = std::floor(unixSeconds);
    times[0].tv_sec = static_cast<time_t>(whole);
    times[0].tv_nsec = static_cast<long>((unixSeconds - whole) * 1e9);
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed: " + path.string());
    }
}

} // namespace dornave::testing
