/*
 * Asks a local Ollama for its models through curl and works out which files on disk a named model
 * occupies. A request runs only after the socket tables show that the reachable listeners on the
 * port belong to the expected user, and its answer is size-checked before a caller parses it. On
 * the store side, a model name becomes one manifest path, the manifest is read and hashed against
 * the digest, and the blobs it names are added. Those files are then measured and folded into one
 * change manifest. The functions share no mutable state, so safety rests on the order of the
 * checks inside each one.
 */
#include "ai/Ollama.h"

#include "base/Cancellation.h"
#include "base/CleanPath.h"
#include "base/DornaveError.h"
#include "base/FilePath.h"
#include "base/Saturating.h"
#include "cleanup/AIStorage.h"
#include "cleanup/CleanupMeasurement.h"
#include "platform/Sha256.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"
#include "safety/PathRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dornave {

namespace fs = std::filesystem;

namespace {

// Ollama's default registry, the first folder of every model that names none.
constexpr const char* kRegistryHost = "registry.ollama.ai";
// The distant past of the platform's dates, so any real time is newer.
constexpr Date kDistantPast{-63114076800.0};

// Manifests and blobs are both looked up below this one folder, so a change here moves both
// together.
fs::path storeRoot(const fs::path& home) {
    return home / ".ollama/models";
}

// Empty pieces are kept: "a//b" gives "a", "" and "b", and empty text gives one empty piece. The
// result therefore has at least one element, and callers may use front() and back() on it.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // When no separator is left, end is npos and the count is far too large, but substr clips
        // it to the end of the text.
        pieces.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

// The manifest's path components below "manifests" for a model name.
std::vector<std::string> manifestComponents(const std::string& name) {
    if (!AIStorage::matches(name, AICommands::kModelNamePattern)) {
        throw DornaveError::invalidReport();
    }
    // Doubled and trailing slashes vanish here: "team//model/" leaves "team" and "model".
    std::vector<std::string> parts;
    for (std::string& piece : split(name, '/')) {
        if (!piece.empty()) {
            parts.push_back(std::move(piece));
        }
    }
    if (parts.empty()) {
        throw DornaveError::invalidReport();
    }
    // Only the last part is split at a colon, so a host with a port keeps its own colon.
    // "model:a:b" has three pieces and ":q4" has no model, and both are refused.
    const std::vector<std::string> modelAndTag = split(parts.back(), ':');
    if (modelAndTag.size() > 2 || modelAndTag.front().empty()) {
        throw DornaveError::invalidReport();
    }
    // A name ending in a colon yields an empty tag rather than "latest"; the component loop below
    // then refuses it.
    const std::string tag = modelAndTag.size() == 2 ? modelAndTag[1] : "latest";
    parts.pop_back();
    std::vector<std::string> components;
    if (parts.empty()) {
        components = {kRegistryHost, "library"};
    } else {
        // A dot or colon in the first part marks it as a host, and the default registry is left
        // out. "my.host:5000/team/model" becomes my.host:5000, team, model, latest.
        if (parts.front().find_first_of(".:") == std::string::npos) {
            components.emplace_back(kRegistryHost);
        }
        components.insert(components.end(), parts.begin(), parts.end());
    }
    components.push_back(modelAndTag.front());
    components.push_back(tag);
    // The name pattern allows dots, so "a/../b" and "model:.." get this far. Refusing such
    // components keeps the joined path below the manifests folder.
    for (const std::string& component : components) {
        if (component.empty() || component == "." || component == "..") {
            throw DornaveError::invalidReport();
        }
    }
    return components;
}

// Reads the whole manifest, or fails: more than kManifestCap bytes is no
// manifest. A short read is not the end of the file, so reading goes on until
// the file ends or the cap is passed.
std::string readManifest(const fs::path& manifest) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, and O_NOFOLLOW
    // refuses a link as the last component. The type is then checked on the open descriptor, so it
    // describes the very file that is read.
    platform::UniqueFd fd(::open(manifest.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        throw platform::fileError("open", manifest, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw platform::fileError("read", manifest, errno);
    }
    // A FIFO or device at the manifest's place is no model's manifest.
    if (!S_ISREG(st.st_mode)) {
        throw DornaveError::invalidReport();
    }
    // The extra byte tells a file of exactly the cap from a longer one: 4,194,304 bytes are
    // accepted, while reaching 4,194,305 means refusal without reading the rest.
    constexpr std::size_t limit = AICommands::kManifestCap + 1;
    std::string contents(limit, '\0');
    std::size_t total = 0;
    while (total < limit) {
        const ssize_t n = ::read(fd.get(), contents.data() + total, limit - total);
        if (n < 0) {
            // A signal arrived before any data was read, so the same read is tried again at the
            // same offset.
            if (errno == EINTR) {
                continue;
            }
            throw platform::fileError("read", manifest, errno);
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    if (total > AICommands::kManifestCap) {
        throw DornaveError::invalidReport();
    }
    contents.resize(total);
    return contents;
}

// Takes the manifest's config object or one of its layers and returns the path of the blob it
// names, after checking the digest's form, the path's links and the file's type.
fs::path blobFor(const Json& entry, const fs::path& home) {
    if (!entry.is_object() || entry.empty()) {
        throw DornaveError::invalidReport();
    }
    const auto digest = entry.find("digest");
    if (digest == entry.end() || !digest->is_string()) {
        throw DornaveError::invalidReport();
    }
    std::string text = digest->get<std::string>();
    // This check must come before the path is built: it admits only the prefix and 64 hex digits,
    // so no slash or ".." can enter the file name.
    if (!AIStorage::matches(text, AICommands::kBlobDigestPattern)) {
        throw DornaveError::invalidReport();
    }
    // The pattern leaves exactly one colon, so "sha256:ab…" becomes the store's file name
    // "sha256-ab…".
    std::replace(text.begin(), text.end(), ':', '-');
    const fs::path blob = storeRoot(home) / "blobs" / text;
    // Links are refused before the metadata is read, so the type check speaks of the blob at this
    // place and not of a link's target.
    PathRules::rejectSymlinks(blob);
    const struct stat st = CleanupDiscovery::metadata(blob);
    if (!S_ISREG(st.st_mode)) {
        throw DornaveError::invalidReport();
    }
    return blob;
}

// One LISTEN row of /proc/net/tcp or tcp6: the local address bytes, the port
// and the owner.
struct Listener {
    // Four bytes for an IPv4 row, sixteen for IPv6, in the order the address is written.
    std::vector<std::uint8_t> address;
    unsigned port = 0;
    unsigned long uid = 0;
};

// The kernel prints an address as 32-bit words in the machine's own byte
// order, so each word's bytes are read back through memory.
std::optional<std::vector<std::uint8_t>> addressBytes(std::string_view hex) {
    // Eight hex digits are one word (IPv4) and 32 are four words (IPv6); no other length is an
    // address.
    if (hex.size() != 8 && hex.size() != 32) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 8) {
        std::uint32_t word = 0;
        for (std::size_t j = i; j < i + 8; ++j) {
            const char c = hex[j];
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            }
            if (digit < 0) {
                return std::nullopt;
            }
            word = (word << 4) | static_cast<std::uint32_t>(digit);
        }
        std::array<std::uint8_t, 4> raw{};
        std::memcpy(raw.data(), &word, raw.size());
        bytes.insert(bytes.end(), raw.begin(), raw.end());
    }
    return bytes;
}

// A table that cannot be opened yields no rows, because the first getline already fails. A row
// that does not parse is skipped and the rest still count.
std::vector<Listener> listeners(const fs::path& table) {
    std::vector<Listener> result;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        // The owner is the eighth column. The two queue sizes are joined by a colon into one
        // token, as are the timer's two values, so seven strings come before it. State 0A is
        // LISTEN.
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
              uid) ||
            state != "0A") {
            continue;
        }
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const auto address = addressBytes(std::string_view(local).substr(0, colon));
        if (!address) {
            continue;
        }
        unsigned port = 0;
        try {
            // The port is in hexadecimal: 2CAA is 11434. stoul throws when there are no digits or
            // the number is too large, and the row is then passed over.
            port = static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16));
        } catch (const std::exception&) {
            continue;
        }
        result.push_back(Listener{*address, port, uid});
    }
    return result;
}

// Whether a connection to 127.0.0.1 may land on a socket bound here.
bool acceptsLoopback(const std::vector<std::uint8_t>& address) {
    static const std::vector<std::uint8_t> loopback4 = {127, 0, 0, 1};
    static const std::vector<std::uint8_t> any4 = {0, 0, 0, 0};
    static const std::vector<std::uint8_t> any6(16, 0);
    static const std::vector<std::uint8_t> mapped6 = {0, 0, 0,    0,    0,   0, 0, 0,
                                                      0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return address == loopback4 || address == any4 || address == any6 || address == mapped6;
}

} // namespace

namespace AICommands {

const char* const kForeignListenerMessage =
    "No Ollama of this user is listening on 127.0.0.1 port 11434.";

bool ollamaListenerIsOwn(const fs::path& procRoot, uid_t uid) {
    // Stays false when no row matches, so a port nobody listens on is also answered with false.
    bool found = false;
    for (const char* table : {"net/tcp", "net/tcp6"}) {
        for (const Listener& listener : listeners(procRoot / table)) {
            if (listener.port != static_cast<unsigned>(kOllamaPort) ||
                !acceptsLoopback(listener.address)) {
                continue;
            }
            if (listener.uid != static_cast<unsigned long>(uid)) {
                return false;
            }
            found = true;
        }
    }
    return found;
}

namespace {

// curl's --max-time: whole seconds as an integer, else with three decimals at
// most ("2.5").
std::string secondsText(double seconds) {
    char text[32];
    // The lower bound matters because curl takes a time of 0 as no limit; 0.0001 becomes "0.001"
    // and not "0.000".
    std::snprintf(text, sizeof text, "%.3f", std::clamp(seconds, 0.001, 86'400.0));
    std::string out(text);
    // The text has three decimals at this point, so the stripping stops at the point at the latest
    // and whole digits are kept: "10.000" turns into "10." and then "10", "2.500" into "2.5".
    while (out.back() == '0') {
        out.pop_back();
    }
    if (out.back() == '.') {
        out.pop_back();
    }
    return out;
}

} // namespace

AICommand ollamaRequest(std::string_view endpoint, std::string_view method,
                        const std::optional<std::string>& model, const fs::path& home,
                        double seconds) {
    const bool reads = endpoint == "show" && method == "POST";
    if (!reads && ((endpoint != "tags" && endpoint != "ps" && endpoint != "delete") ||
                   (method != "GET" && method != "DELETE"))) {
        throw DornaveError::invalidReport();
    }
    AICommand command;
    command.executable = kCurl;
    // --fail turns an HTTP error status into a non-zero exit, so an error page is not taken for an
    // answer, and --show-error keeps the reason readable despite --silent. --noproxy with "*"
    // stops proxy variables in the environment from diverting the local request. The size limit is
    // the same number as kOllamaAnswerCap; change the two together.
    command.arguments = {"--disable",      "--silent", "--show-error", "--fail",
                         "--noproxy",      "*",        "--max-time",   secondsText(seconds),
                         "--max-filesize", "8388608",  "--request",    std::string(method)};
    if (model) {
        // Serializing escapes quotes in the name. The text starts with a brace, so curl does not
        // read it as "@" and a file name.
        const std::string body = stored::serialize(Json{{"model", *model}});
        command.arguments.insert(
            command.arguments.end(),
            {"--header", "Content-Type: application/json", "--data-binary", body});
    }
    command.arguments.push_back(std::string(kOllamaAddress) + std::string(endpoint));
    command.directory = home;
    return command;
}

// curl opens the body file only while it runs, so the file must outlive the run and not just this
// call.
AICommand ollamaChatRequest(const fs::path& body, const fs::path& home) {
    // Appended rather than prefixed: GCC's optimizer mistakes the prefix
    // insertion for an overlapping copy.
    std::string data = "@";
    data += body.native();
    AICommand command;
    command.executable = kCurl;
    command.arguments = {"--disable",
                         "--silent",
                         "--show-error",
                         "--fail",
                         "--noproxy",
                         "*",
                         "--max-time",
                         std::to_string(kOllamaChatSeconds),
                         "--max-filesize",
                         "8388608",
                         "--request",
                         "POST",
                         "--header",
                         "Content-Type: application/json",
                         "--data-binary",
                         std::move(data),
                         std::string(kOllamaAddress) + "chat"};
    command.directory = home;
    return command;
}

namespace {

// A 0700 folder of our own with the request body in a 0600 file, both gone
// when this goes.
class PrivateBody {
public:
    PrivateBody(const fs::path& temporaryFolder, std::string_view body) {
        // mkdtemp writes the chosen name over the six X's in place, which is why the pattern is a
        // mutable string.
        std::string pattern = (temporaryFolder / "DornaveOllama-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw platform::fileError("create", temporaryFolder, errno);
        }
        folder_ = pattern;
        file_ = folder_ / "request.json";
        platform::UniqueFd fd(
            ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            // A constructor that throws gets no destructor call, so each failure after mkdtemp
            // cleans up by itself. errno is saved first because unlink and rmdir may overwrite it.
            const int error = errno;
            remove();
            throw platform::fileError("create", file_, error);
        }
        // A write may take only part of the body, so the loop goes on from what was written. A
        // write of zero bytes counts as an I/O error, or the loop might never end. The descriptor
        // closes when the constructor ends, so curl finds a finished file.
        std::size_t written = 0;
        while (written < body.size()) {
            const ssize_t n = ::write(fd.get(), body.data() + written, body.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                remove();
                throw platform::fileError("write", file_, error);
            }
            written += static_cast<std::size_t>(n);
        }
    }
    ~PrivateBody() { remove(); }
    PrivateBody(const PrivateBody&) = delete;
    PrivateBody& operator=(const PrivateBody&) = delete;

    const fs::path& file() const { return file_; }

private:
    // The file goes first because rmdir removes only an empty folder. Results are ignored: after a
    // failed open there is no file to unlink, and the folder must still go.
    void remove() {
        if (!file_.empty()) {
            ::unlink(file_.c_str());
        }
        if (!folder_.empty()) {
            ::rmdir(folder_.c_str());
        }
    }

    fs::path folder_;
    fs::path file_;
};

} // namespace

std::string localOllamaChat(std::string_view body, const fs::path& home, const AICommandRunner& run,
                            std::stop_token stop, const fs::path& procRoot,
                            const fs::path& temporaryFolder) {
    // Cancellation and the listener are checked before the body is written, so a refused request
    // puts nothing on disk.
    throwIfCancelled(stop);
    if (!ollamaListenerIsOwn(procRoot)) {
        throw DornaveError::process(kForeignListenerMessage);
    }
    // This local must stay alive across the run; its destructor removes the file on return and on
    // an exception alike.
    const PrivateBody file(temporaryFolder, body);
    std::string answer = orLive(run)(ollamaChatRequest(file.file(), home), stop);
    if (answer.size() > kOllamaAnswerCap) {
        throw DornaveError::invalidReport();
    }
    return answer;
}

std::string localOllama(std::string_view endpoint, std::string_view method,
                        const std::optional<std::string>& model, const fs::path& home,
                        const AICommandRunner& run, std::stop_token stop, const fs::path& procRoot,
                        double seconds) {
    // Built first, so a wrong endpoint or method throws before the cancellation and listener
    // checks.
    const AICommand command = ollamaRequest(endpoint, method, model, home, seconds);
    throwIfCancelled(stop);
    // Checked right before the run, since the listener may change between two requests.
    if (!ollamaListenerIsOwn(procRoot)) {
        throw DornaveError::process(kForeignListenerMessage);
    }
    std::string answer = orLive(run)(command, stop);
    if (answer.size() > kOllamaAnswerCap) {
        throw DornaveError::invalidReport();
    }
    return answer;
}

std::vector<Json> models(std::string_view answer) {
    const Json top = stored::parse(answer);
    if (!top.is_object()) {
        throw DornaveError::invalidReport();
    }
    const auto list = top.find("models");
    if (list == top.end() || !list->is_array()) {
        throw DornaveError::invalidReport();
    }
    std::vector<Json> result;
    result.reserve(list->size());
    // One entry that is no object refuses the whole answer. An empty array is valid and gives an
    // empty list.
    for (const Json& entry : *list) {
        if (!entry.is_object()) {
            throw DornaveError::invalidReport();
        }
        result.push_back(entry);
    }
    return result;
}

std::optional<std::string> entryName(const Json& entry) {
    // A "name" that is present but no string also falls through to "model".
    for (const char* key : {"name", "model"}) {
        const auto value = entry.find(key);
        if (value != entry.end() && value->is_string()) {
            return value->get<std::string>();
        }
    }
    return std::nullopt;
}

std::optional<std::string> entryDigest(const Json& entry) {
    const auto value = entry.find("digest");
    if (value == entry.end() || !value->is_string()) {
        return std::nullopt;
    }
    std::string digest = value->get<std::string>();
    constexpr std::string_view prefix = "sha256:";
    // After an erase the search resumes at the same offset, where the remaining text has moved up.
    // "sha256:AB12" ends as "ab12".
    for (std::size_t at = digest.find(prefix); at != std::string::npos;
         at = digest.find(prefix, at)) {
        digest.erase(at, prefix.size());
    }
    return asciiLowercased(digest);
}

std::vector<fs::path> modelFiles(const std::string& name, const std::string& digest,
                                 const fs::path& manifest, const fs::path& home) {
    const fs::path root = storeRoot(home);
    const fs::path manifests = root / "manifests";
    // Pieces are compared whole, so "a..b" passes and "a/../b" does not.
    const std::vector<std::string> nameParts = split(name, '/');
    if (!AIStorage::matches(name, kModelNamePattern) ||
        std::find(nameParts.begin(), nameParts.end(), "..") != nameParts.end() ||
        !PathRules::isInside(manifest, manifests) ||
        !AIStorage::matches(digest, kModelDigestPattern)) {
        throw DornaveError::invalidReport();
    }
    fs::path derived = manifests;
    for (const std::string& component : manifestComponents(name)) {
        derived /= component;
    }
    // The caller's path must be the one the name leads to; otherwise the name of one model could
    // be paired with the manifest and digest of another.
    if (CleanPath::lexical(derived.string()) != CleanPath::lexical(manifest.string())) {
        throw DornaveError::invalidReport();
    }
    // O_NOFOLLOW in readManifest covers only the last component, so links in the folders above are
    // refused here first.
    PathRules::rejectSymlinks(manifest);
    const std::string contents = readManifest(manifest);
    // The hash and the parse below use the same string in memory, so what was verified is what
    // gets parsed. The digest pattern allows upper case, hence the lower-casing.
    if (platform::Sha256::hexDigest(contents) != asciiLowercased(digest)) {
        throw DornaveError::invalidReport();
    }
    const Json document = stored::parse(contents);
    if (!document.is_object()) {
        throw DornaveError::invalidReport();
    }
    // Both keys are required, but an empty "layers" array passes and leaves the manifest and the
    // config blob.
    const auto config = document.find("config");
    const auto layers = document.find("layers");
    if (config == document.end() || !config->is_object() || layers == document.end() ||
        !layers->is_array()) {
        throw DornaveError::invalidReport();
    }
    std::vector<fs::path> files = {manifest};
    files.push_back(blobFor(*config, home));
    for (const Json& layer : *layers) {
        files.push_back(blobFor(layer, home));
    }
    // unique drops only neighbours, so the sort must come first. Two layers with the same digest
    // name the same blob, which would otherwise be measured twice.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

CleanupManifest combinedManifest(std::vector<fs::path> files, std::stop_token stop) {
    // The digest depends on the order in which files are hashed, so sorting makes it the same for
    // any input order. Duplicates are not dropped here: a path given twice is counted twice.
    std::stable_sort(files.begin(), files.end(),
                     [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    platform::Sha256 hash;
    CleanupManifest result;
    // Neutral starting values for the max and the "and" below; an empty list returns them
    // unchanged. allocatedBytes must hold a value before the loop dereferences it.
    result.latest = kDistantPast;
    result.complete = true;
    result.allocatedBytes = 0;
    for (const fs::path& file : files) {
        const CleanupManifest one = CleanupDiscovery::measure(
            file, CleanupDiscovery::kNoEntryLimit, CleanupDiscovery::kDistantFuture, false, stop);
        const std::string& path = file.native();
        // The length marks where the path ends, even if it contains "|" itself: "/a/b" adds
        // "4:/a/b|" and then its digest.
        hash.update(std::to_string(path.size()) + ":" + path + "|" + one.digest);
        result.bytes = saturatingAdd(result.bytes, one.bytes);
        result.allocatedBytes = saturatingAdd(*result.allocatedBytes, one.countedBytes());
        result.files = saturatingAdd(result.files, one.files);
        result.latest = std::max(result.latest, one.latest);
        // One incomplete file makes the whole incomplete, and one sensitive file makes it
        // sensitive.
        result.complete = result.complete && one.complete;
        result.sensitive = result.sensitive || one.sensitive;
    }
    result.digest = hash.finishHex();
    return result;
}

} // namespace AICommands

namespace AIStorageCatalog {

// Uses the same components as modelFiles, so a path made here meets that function's comparison for
// the same name and home.
fs::path manifestURL(const std::string& name, const fs::path& home) {
    fs::path url = storeRoot(home) / "manifests";
    for (const std::string& component : manifestComponents(name)) {
        url /= component;
    }
    return url;
}

} // namespace AIStorageCatalog

} // namespace dornave
