/*
 * Works on path text alone, byte by byte, without asking the file system. standardizedPath()
 * rebuilds a path from the components it keeps, while standardized() reaches the same form through
 * CleanPath. The remaining functions split, search or compare text as it is given, and the strings
 * they return are copies that do not depend on the caller's view.
 */
#include "base/FilePath.h"

#include "base/CleanPath.h"

#include <algorithm>

namespace dornave {

std::string standardizedPath(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> kept;
    std::size_t pos = 0;
    // After a trailing slash pos equals the size; that last round sees an empty part, which is
    // dropped.
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = (slash == std::string_view::npos) ? path.size() : slash;
        const std::string_view part = path.substr(pos, end - pos);
        if (part.empty() || part == ".") {
            // dropped
        } else if (part == "..") {
            // A ".." cancels a kept name but never another "..". With nothing to cancel, a
            // relative path keeps it ("a/../../b" gives "../b") and an absolute one drops it
            // ("/../a" gives "/a").
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(part);
            }
        } else {
            kept.push_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        pos = slash + 1;
    }
    std::string out;
    out.reserve(path.size());
    if (absolute) {
        out.push_back('/');
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            out.push_back('/');
        }
        out.append(kept[i]);
    }
    // A relative path that cancels out, such as "a/..", becomes "."; an empty path stays empty.
    if (out.empty() && !absolute && !path.empty()) {
        out.push_back('.');
    }
    return out;
}

std::filesystem::path standardized(const std::filesystem::path& path) {
    return std::filesystem::path(CleanPath::lexical(path.native()));
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> out;
    if (!path.empty() && path.front() == '/') {
        out.emplace_back("/");
    }
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = (slash == std::string_view::npos) ? path.size() : slash;
        if (end > pos) {
            out.emplace_back(path.substr(pos, end - pos));
        }
        if (slash == std::string_view::npos) {
            break;
        }
        pos = slash + 1;
    }
    return out;
}

bool hasPathComponent(std::string_view path, std::string_view name) {
    // A name holding a slash can match no component except the root itself.
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return name == "/" && !path.empty() && path.front() == '/';
    }
    // A hit counts only when slashes or the path's ends bound it. Looking for "b" in "/ab/b", the
    // hit at 2 follows "a" and is passed over; the one at 4 matches.
    for (std::size_t at = path.find(name); at != std::string_view::npos;
         at = path.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at == 0 || path[at - 1] == '/') && (end == path.size() || path[end] == '/')) {
            return true;
        }
    }
    return false;
}

std::string lastPathComponent(std::string_view path) {
    // Stopping at one character keeps "///" as "/" rather than emptying it.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return "/";
    }
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string pathExtension(std::string_view component) {
    const std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    return std::string(component.substr(dot + 1));
}

bool isStrictlyInside(std::string_view path, std::string_view root) {
    if (root == "/") {
        return path.size() > 1 && path.front() == '/';
    }
    // The byte after the root must be a slash with something behind it, so "/a/bcd" is not inside
    // "/a/b".
    return path.size() > root.size() + 1 && path.substr(0, root.size()) == root &&
           path[root.size()] == '/';
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    // Bytes outside A to Z pass unchanged, so UTF-8 names stay intact and the locale plays no
    // part.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return out;
}

} // namespace dornave
