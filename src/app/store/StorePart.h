#pragma once

// How the store's sections change an observed property, so every property changes
// and signals the same way.

#include <cstdint>
#include <utility>

namespace dornave {

// The one way a part of the store changes an observed property: stores
// `value`; emits the owner's `signal` and returns true only when it differs,
// after counting up `revision` (a derived list's input) when one is given.
template <class Owner, class T>
bool assignProperty(Owner& owner, T& field, T value, void (Owner::*signal)(),
                    std::uint64_t* revision = nullptr) {
    const bool changed = !(field == value);
    field = std::move(value);
    if (changed) {
        // Before the signal: a slot that reads a derived list must see it anew.
        if (revision != nullptr) {
            ++*revision;
        }
        emit(owner.*signal)();
    }
    return changed;
}

} // namespace dornave
