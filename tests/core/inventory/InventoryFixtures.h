/*
 * Supplies tests with inventory data whose dates all derive from one fixed moment, so no result
 * depends on the real clock. An inventory is filled with numbered items, each made from its index
 * alone.
 */
#pragma once

#include "inventory/AIInventory.h"
#include "inventory/InternetDate.h"

#include <string>

namespace dornave::testing {

// 2025-06-18T09:30:00Z, the moment every fixture is measured from.
inline Date fixtureNow() {
    return *InternetDate::parse("2025-06-18T09:30:00Z");
}

inline Date daysBefore(Date date, double days) {
    return date.addingSeconds(-days * 86'400);
}

inline AIInventoryItem fixtureItem(int i, std::string category = "Matching files") {
    const std::string name = "clip " + std::to_string(i) + ".mov";
    // The index goes into name, path and size, so items stay distinguishable: item 3 is "clip
    // 3.mov" with 2,000,000,003 bytes.
    return AIInventoryItem::make(name, "/home/me/Movies/" + name, std::move(category),
                                 2'000'000'000 + i, daysBefore(fixtureNow(), 30), true,
                                 "Over 1 GB");
}

inline AIInventory fixtureInventory(int count) {
    AIInventory inventory;
    inventory.generatedAt = fixtureNow();
    inventory.scanDate = daysBefore(fixtureNow(), 1);
    for (int i = 0; i < count; ++i) {
        inventory.items.push_back(fixtureItem(i));
    }
    return inventory;
}

} // namespace dornave::testing
