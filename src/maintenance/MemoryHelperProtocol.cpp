/*
 * Turns the helper's requests and replies into single JSON lines and back. Encoders all end in
 * `line`, which adds the line feed; readers expect it already removed and return nothing on bad
 * input instead of throwing. Requests are read far more strictly than replies, which may carry
 * extra keys.
 */
#include "MemoryHelperProtocol.h"

#include <nlohmann/json.hpp>

namespace dornave::MemoryHelperProtocol {

using nlohmann::json;

namespace {
std::optional<json> parseLine(std::string_view line) {
    // Checked before parsing, so an overlong line costs no parsing; 4096 bytes pass, 4097 do not.
    if (line.size() > maxLineBytes) {
        return std::nullopt;
    }
    try {
        return json::parse(line);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::string line(const json& value) {
    // Non-UTF-8 text is replaced rather than failing the reply.
    return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
} // namespace

std::string encodeRequest(Method method) {
    return line(json{{"method", method == Method::ping ? "ping" : "clearCachedMemory"}});
}

std::string encodePingReply() {
    // Parentheses matter: braces could build the array [1] instead of the number 1.
    return line(json(pingAnswer));
}

std::string encodeClearReply(const ClearReply& reply) {
    json value{{"success", reply.success}};
    if (reply.message) {
        value["message"] = *reply.message;
    }
    return line(value);
}

std::string encodeError(std::string_view message) {
    return line(json{{"error", std::string(message)}});
}

std::optional<Method> parseRequest(std::string_view text) {
    // The parser stops at a NUL as at the end of its input, and an object
    // keeps the last of two equal keys: a request is judged on all of its
    // bytes and on every key it names, so neither may hide another request.
    if (text.size() > maxLineBytes || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    bool strange = false;
    int keys = 0;
    // Sees each key as it is parsed, before equal keys merge:
    // {"method":"ping","method":"clearCachedMemory"} counts two keys though the finished object
    // holds one.
    const json::parser_callback_t onEvent = [&](int depth, json::parse_event_t event,
                                                json& parsed) {
        if (event == json::parse_event_t::key) {
            ++keys;
            // Keys of the outermost object arrive at depth 1, so a key nested inside the value is
            // refused even when it is named "method".
            if (depth != 1 || !parsed.is_string() ||
                parsed.get_ref<const std::string&>() != "method") {
                strange = true;
            }
        }
        // True keeps every element; the callback only observes, and the verdict falls after the
        // parse.
        return true;
    };
    std::optional<json> value;
    try {
        value = json::parse(text, onEvent);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (strange || keys != 1 || !value->is_object() || value->size() != 1) {
        return std::nullopt;
    }
    const auto method = value->find("method");
    if (method == value->end() || !method->is_string()) {
        return std::nullopt;
    }
    const auto& name = method->get_ref<const std::string&>();
    if (name == "ping") {
        return Method::ping;
    }
    if (name == "clearCachedMemory") {
        return Method::clearCachedMemory;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parsePingReply(std::string_view text) {
    const auto value = parseLine(text);
    // A number written as 1.0 is refused as a float. Any integer is returned as it stands, leaving
    // the comparison with `pingAnswer` to the caller.
    if (!value || !value->is_number_integer()) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

std::optional<ClearReply> parseClearReply(std::string_view text) {
    const auto value = parseLine(text);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    const auto success = value->find("success");
    if (success == value->end() || !success->is_boolean()) {
        return std::nullopt;
    }
    ClearReply reply{.success = success->get<bool>()};
    const auto message = value->find("message");
    // A null message counts as absent, but one of another type voids the whole reply, even when
    // `success` was readable.
    if (message != value->end() && !message->is_null()) {
        if (!message->is_string()) {
            return std::nullopt;
        }
        reply.message = message->get<std::string>();
    }
    return reply;
}

} // namespace dornave::MemoryHelperProtocol
