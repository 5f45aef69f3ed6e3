#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dornave::testing {

// A fresh temporary folder for one test. It also becomes the home folder:
// HOME, TMPDIR and the XDG folders point inside it while it lives, so no test
// can reach the real home folder or the real Trash. The folder is removed
// afterwards unless the test failed (then it is kept for a look).
class TempHome {
public:
    // How much a test will write beyond the free space that copies of damaged
    // data files leave on a drive: such a copy is only made when the drive
    // keeps that reserve, so a test that expects one needs a folder where it
    // holds whatever else fills the build machine's disk.
    struct Room {
        double bytes = 0;
    };

    TempHome();
    // Takes the first of the usual temporary folder and /dev/shm whose drive
    // has the room; hasRoom() says whether either did.
    explicit TempHome(Room room);
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return root_; }
    bool hasRoom() const { return hasRoom_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path dataHome() const { return home() / ".local/share"; }
    std::filesystem::path configHome() const { return home() / ".config"; }

    // Sets (or with nullopt unsets) a variable until the folder goes away.
    void setEnv(const std::string& name, std::optional<std::string> value);

    // Writes a file (creating folders) and returns its path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents);
    std::filesystem::path mkdir(const std::filesystem::path& relative);
    // Writes a file at an absolute path, creating folders.
    static std::filesystem::path writeAt(const std::filesystem::path& path,
                                         std::string_view contents);

private:
    explicit TempHome(const std::optional<std::string>& base);

    std::filesystem::path root_;
    bool hasRoom_ = true;
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string readFile(const std::filesystem::path& path);
// The names of the entries directly in `folder`, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);
unsigned permissions(const std::filesystem::path& path);
// Sets a file's modification time (seconds since the Unix epoch, with fraction).
void setModified(const std::filesystem::path& path, double unixSeconds);

} // namespace dornave::testing
