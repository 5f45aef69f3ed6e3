// The three programs are Linux programs: no text in them may send a user to a
// feature, a file system or a vendor of another system. Texts live in the
// binaries as 8-bit strings and, for Qt's string literals, as UTF-16, so both
// are read, as `strings` and `strings -el` would.

#include <gtest/gtest.h>

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs of at least four printable characters, in 8-bit text (UTF-8 bytes
// count as printable) and in little-endian UTF-16 whose characters are ASCII
// or the typographic apostrophe.
std::vector<std::string> textRuns(const std::string& bytes) {
    std::vector<std::string> runs;
    const auto keep = [&](std::string& run) {
        if (run.size() >= 4) {
            runs.push_back(run);
        }
        run.clear();
    };
    std::string run;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 0x20 && u < 0x7f) || u >= 0x80 || u == '\t') {
            run += c;
        } else {
            keep(run);
        }
    }
    keep(run);
    for (std::size_t start = 0; start < 2; ++start) {
        for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
            const unsigned unit =
                static_cast<unsigned char>(bytes[i]) |
                (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
            if (unit >= 0x20 && unit < 0x7f) {
                run += static_cast<char>(unit);
            } else if (unit == 0x2019) {
                run += '\'';
            } else {
                keep(run);
            }
        }
        keep(run);
    }
    return runs;
}

const char* const kPlatformWords[] = {
    R"(\bApple\b)",   R"(\bMac\b)",          R"(\bmacOS\b)",       R"(\bAPFS\b)",
    R"(\bFinder\b)",  R"(Developer ID)",     R"(bundled Dornave)", R"(in Applications)",
    R"(Login Items)", R"(Activity Monitor)", R"(System Settings)", R"(Dornave\.app)",
};

// The bytes the program loads as data: its allocated sections that hold no
// code. Debug information and machine code are left out, since their bytes
// hold chance runs of letters ("Mac," in a table, "Mac" between two calls)
// that move with every build and are never shown to anyone.
std::string loadedBytes(const std::string& file) {
    Elf64_Ehdr header{};
    if (file.size() < sizeof header) {
        return file;
    }
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shoff + std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > file.size()) {
        ADD_FAILURE() << "not a 64-bit ELF file";
        return file;
    }
    std::string loaded;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        std::memcpy(&section, file.data() + header.e_shoff + i * sizeof section, sizeof section);
        if ((section.sh_flags & SHF_ALLOC) != 0 && (section.sh_flags & SHF_EXECINSTR) == 0 &&
            section.sh_type != SHT_NOBITS && section.sh_offset + section.sh_size <= file.size()) {
            // A NUL between sections, so no run joins two of them.
            loaded.append(file, section.sh_offset, section.sh_size).push_back('\0');
        }
    }
    return loaded;
}

std::set<std::string> platformTexts(const std::string& program) {
    std::ifstream in(program, std::ios::binary);
    EXPECT_TRUE(in) << program;
    const std::string bytes = loadedBytes(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    std::vector<std::regex> words;
    for (const char* word : kPlatformWords) {
        words.emplace_back(word);
    }
    std::set<std::string> found;
    for (const auto& run : textRuns(bytes)) {
        for (const auto& word : words) {
            if (std::regex_search(run, word)) {
                found.insert(run.substr(0, 160));
            }
        }
    }
    return found;
}

TEST(PlatformWords, TheReaderFindsBothKindsOfText) {
    std::string bytes = "\x01Open the Finder\x02";
    for (const char c : std::string("the Mac")) {
        bytes += c;
        bytes += '\0';
    }
    bytes += std::string("\x19\x20s\0", 4);
    const auto runs = textRuns(bytes);
    EXPECT_NE(std::find(runs.begin(), runs.end(), "Open the Finder"), runs.end());
    EXPECT_NE(std::find(runs.begin(), runs.end(), "the Mac's"), runs.end());
}

TEST(PlatformWords, NoProgramNamesAnotherSystemsFeatures) {
    std::vector<std::string> programs;
#ifdef DORNAVE_UI_BINARY
    programs.emplace_back(DORNAVE_UI_BINARY);
#endif
#ifdef DORNAVE_MCP_BINARY
    programs.emplace_back(DORNAVE_MCP_BINARY);
#endif
#ifdef DORNAVE_MEMORY_HELPER
    programs.emplace_back(DORNAVE_MEMORY_HELPER);
#endif
    if (programs.size() < 3) {
        GTEST_SKIP() << "the three programs are not all part of this build";
    }
    for (const auto& program : programs) {
        const std::set<std::string> found = platformTexts(program);
        EXPECT_TRUE(found.empty()) << program << ":\n"
                                   << [&] {
                                          std::string list;
                                          for (const auto& text : found) {
                                              list += "  " + text + "\n";
                                          }
                                          return list;
                                      }();
    }
}

} // namespace
