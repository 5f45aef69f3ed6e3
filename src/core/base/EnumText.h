#pragma once

// One table per enumeration for its stored text and its title, so the two never drift apart.

#include <optional>
#include <string_view>

namespace dornave {

// An enumeration with string raw values specializes EnumTable with
// `static constexpr std::array entries` of {case, text} pairs, in declaration
// order. The stored form and every title lookup go through this one table.
template <class E>
struct EnumTable;

template <class E>
concept TabledEnum = requires {
    EnumTable<E>::entries;
};

template <TabledEnum E>
constexpr std::string_view enumText(E value) {
    for (const auto& [c, t] : EnumTable<E>::entries) {
        if (c == value) {
            return t;
        }
    }
    return {};
}

template <TabledEnum E>
constexpr std::optional<E> enumFromText(std::string_view text) {
    for (const auto& [c, t] : EnumTable<E>::entries) {
        if (t == text) {
            return c;
        }
    }
    return std::nullopt;
}

} // namespace dornave
