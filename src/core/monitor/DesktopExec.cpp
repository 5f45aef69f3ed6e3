/*
 * Splits a desktop entry's command line into words and picks out the program it starts. One pass
 * over the characters builds up a word, while flags beside it tell a quoted empty word or a field
 * code from no word at all. The program is then chosen from the finished words, where quotes and
 * escapes are already resolved.
 */
#include "monitor/DesktopExec.h"

#include <filesystem>
#include <utility>

namespace dornave::DesktopExec {

std::vector<std::string> arguments(std::string_view exec) {
    std::vector<std::string> words;
    std::string current;
    bool quoted = false;
    bool any = false;
    bool fieldCode = false;
    const auto endWord = [&] {
        // A field code stands for what the launcher passes (files, URLs, the
        // icon): nothing of it belongs to the command itself.
        if ((any || !current.empty()) && !fieldCode) {
            words.push_back(std::move(current));
        }
        current.clear();
        any = false;
        fieldCode = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
        } else if ((c == ' ' || c == '\t') && !quoted) {
            endWord();
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            if (code == '%') {
                current += '%';
            } else if (!quoted && current.empty() && !any &&
                       (i + 1 == exec.size() || exec[i + 1] == ' ' || exec[i + 1] == '\t')) {
                // A field code counts only as a whole unquoted word: "app %U" gives just "app",
                // while "--file=%f" is kept as written.
                fieldCode = true;
            } else {
                current += '%';
                current += code;
            }
        } else {
            current += c;
        }
    }
    endWord();
    return words;
}

std::string program(std::string_view exec) {
    const std::vector<std::string> words = arguments(exec);
    std::size_t at = 0;
    if (at < words.size() && std::filesystem::path(words[at]).filename() == "env") {
        ++at;
        // Options and assignments are skipped by their form, so "env -i LANG=C app" gives "app".
        while (at < words.size() && (words[at].find('=') != std::string::npos ||
                                     (!words[at].empty() && words[at].front() == '-'))) {
            ++at;
        }
    }
    return at < words.size() ? words[at] : std::string();
}

} // namespace dornave::DesktopExec
