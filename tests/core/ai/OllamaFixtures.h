#pragma once

// Stand-ins for Ollama in tests: a model store built on disk with real
// SHA-256 digests, a /proc/net table naming the listener's owner, and a
// runner that answers curl requests by endpoint.

#include "ai/AICommands.h"
#include "ai/Ollama.h"
#include "base/DornaveError.h"
#include "platform/Sha256.h"
#include "support/TempHome.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dornave::testing {

// <home>/.ollama/models with blobs and manifests written by the test.
class ModelStore {
public:
    explicit ModelStore(std::filesystem::path home)
        : home_(std::move(home)) {}

    std::filesystem::path root() const { return home_ / ".ollama/models"; }

    // A blob with `contents`; returns its digest "sha256:<hex>".
    std::string blob(const std::string& contents) const {
        const std::string digest = "sha256:" + platform::Sha256::hexDigest(contents);
        TempHome::writeAt(blobPath(digest), contents);
        return digest;
    }
    std::filesystem::path blobPath(const std::string& digest) const {
        std::string name = digest;
        name[6] = '-';
        return root() / "blobs" / name;
    }

    // The manifest text naming a config blob and layer blobs.
    static std::string manifestText(const std::string& config,
                                    const std::vector<std::string>& layers) {
        std::string text =
            R"({"schemaVersion":2,"config":{"digest":")" + config + R"(","size":1},"layers":[)";
        for (std::size_t i = 0; i < layers.size(); ++i) {
            text +=
                (i == 0 ? "" : ",") + std::string(R"({"digest":")") + layers[i] + R"(","size":1})";
        }
        return text + "]}";
    }

    // Writes `text` as the manifest of `name`; returns its digest (hex only).
    std::string manifest(const std::string& name, const std::string& text) const {
        TempHome::writeAt(AIStorageCatalog::manifestURL(name, home_), text);
        return platform::Sha256::hexDigest(text);
    }

    // A whole model: a config blob of its own and one layer per text.
    struct Model {
        std::string name;
        std::string digest;
        std::filesystem::path manifest;
        std::vector<std::string> blobs;
    };
    Model model(const std::string& name, const std::vector<std::string>& layerContents) const {
        Model m;
        m.name = name;
        const std::string config = blob("{\"config of\":\"" + name + "\"}");
        m.blobs.push_back(config);
        std::vector<std::string> layers;
        for (const std::string& contents : layerContents) {
            layers.push_back(blob(contents));
            m.blobs.push_back(layers.back());
        }
        m.digest = manifest(name, manifestText(config, layers));
        m.manifest = AIStorageCatalog::manifestURL(name, home_);
        return m;
    }

private:
    std::filesystem::path home_;
};

// <root>/net/tcp with one LISTEN row on 127.0.0.1:11434 owned by `uid`
// (none without a uid), and an empty tcp6.
inline std::filesystem::path procWithListener(const std::filesystem::path& root,
                                              std::optional<unsigned long> uid) {
    const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr "
                               "tm->when retrnsmt   uid  timeout inode\n";
    std::string tcp = header;
    if (uid) {
        // 127.0.0.1 as the kernel prints it on this machine: the address's
        // bytes read as one native 32-bit word.
        const unsigned char bytes[4] = {127, 0, 0, 1};
        std::uint32_t word = 0;
        std::memcpy(&word, bytes, 4);
        char address[16];
        std::snprintf(address, sizeof address, "%08X", word);
        tcp += "   0: " + std::string(address) +
               ":2CAA 00000000:0000 0A 00000000:00000000 00:00000000 00000000 " +
               std::to_string(*uid) + "        0 4242 1 0000000000000000 100 0 0 10 0\n";
    }
    TempHome::writeAt(root / "net/tcp", tcp);
    TempHome::writeAt(root / "net/tcp6", header);
    return root;
}

// A runner that answers curl by the endpoint its last argument names
// ("tags", "ps", "delete"). An endpoint without an answer fails as curl does
// when nothing listens. Records every command.
class FakeOllama {
public:
    using Answer = std::function<std::string(const AICommand&, std::stop_token)>;

    void answer(const std::string& endpoint, std::string body) {
        answers_[endpoint] = [body = std::move(body)](const AICommand&, std::stop_token) {
            return body;
        };
    }
    void answer(const std::string& endpoint, Answer answer) {
        answers_[endpoint] = std::move(answer);
    }
    void fail(const std::string& endpoint) { answers_.erase(endpoint); }

    AICommandRunner runner() {
        return [this](const AICommand& command, std::stop_token stop) {
            std::string endpoint;
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(command);
            }
            const std::string& url = command.arguments.back();
            endpoint = url.substr(url.rfind('/') + 1);
            const auto found = answers_.find(endpoint);
            if (found == answers_.end()) {
                throw DornaveError::process(
                    "curl: (7) Failed to connect to 127.0.0.1 port 11434: Connection refused");
            }
            return found->second(command, stop);
        };
    }

    std::vector<AICommand> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> endpoints() const {
        std::vector<std::string> result;
        for (const AICommand& c : calls()) {
            const std::string& url = c.arguments.back();
            result.push_back(url.substr(url.rfind('/') + 1));
        }
        return result;
    }

private:
    std::map<std::string, Answer> answers_;
    mutable std::mutex mutex_;
    std::vector<AICommand> calls_;
};

// An answer of "tags" or "ps" listing models by name and digest.
inline std::string modelsAnswer(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = R"({"models":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += (i == 0 ? "" : ",") + std::string(R"({"name":")") + entries[i].first +
                R"(","model":")" + entries[i].first + R"(","digest":")" + entries[i].second +
                R"(","size":1})";
    }
    return text + "]}";
}

} // namespace dornave::testing
