/*
 * Exercises the preferences store through its public calls on a temporary home: typed values go in
 * through the setters and come back as optionals, where an absent key and a key of another type
 * look the same. The tests also open the JSON file itself, so its path, its permission bits and
 * its content are part of the contract. TempHome has to be constructed before Preferences, since
 * the expected file path lies under its config folder. Where a file is damaged beforehand, the
 * sequence is read, write, then look at what the folder holds.
 */
#include "data/Preferences.h"

#include "base/Uuid.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dornave::platform {
namespace {

namespace fs = std::filesystem;
using dornave::testing::permissions;
using dornave::testing::readFile;
using dornave::testing::TempHome;

TEST(Preferences, TypedValuesRoundTrip) {
    TempHome temp;
    Preferences prefs;
    prefs.set("aiAccessEnabled", true);
    // The smallest 64-bit integer is spelled as a subtraction because 9'223'372'036'854'775'808
    // alone does not fit the signed type, and the minus sign is applied only after the literal.
    prefs.set("minimumMB", std::int64_t{-9'223'372'036'854'775'807 - 1});
    // This sum is 0.30000000000000004 and not 0.3, so the exact comparison below fails if the file
    // keeps too few digits.
    prefs.set("ratio", 0.1 + 0.2);
    prefs.set("lastFolder", "/home/me/caf\u00e9");
    prefs.set("excluded", std::vector<std::string>{"/a", "/b"});
    prefs.setValue("filters", Json::parse(R"({"kinds":["Video"]})"));

    // A second store on the same file reads what the first wrote.
    const Preferences other;
    EXPECT_EQ(other.boolean("aiAccessEnabled"), true);
    EXPECT_EQ(other.integer("minimumMB"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(other.number("ratio"), 0.1 + 0.2);
    EXPECT_EQ(other.string("lastFolder"), "/home/me/caf\u00e9");
    EXPECT_EQ(other.stringList("excluded"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(other.value("filters"), Json::parse(R"({"kinds":["Video"]})"));

    // The second store was constructed before these writes, so its getters have to follow later
    // changes instead of serving values captured earlier.
    prefs.set("aiAccessEnabled", false);
    EXPECT_EQ(other.boolean("aiAccessEnabled"), false);
    prefs.remove("aiAccessEnabled");
    EXPECT_EQ(other.boolean("aiAccessEnabled"), std::nullopt);
    // Removing one key must leave the others as they were.
    EXPECT_EQ(other.integer("minimumMB"), std::numeric_limits<std::int64_t>::min());
}

TEST(Preferences, MissingAndMistypedKeysReadAsAbsent) {
    TempHome temp;
    Preferences prefs;
    EXPECT_EQ(prefs.boolean("aiAccessEnabled"), std::nullopt); // no file yet
    prefs.set("text", "1");
    prefs.set("flag", true);
    prefs.set("fraction", 1.5);
    prefs.set("count", std::int64_t{3});
    // A stored null counts as absent for the typed getters and for value() alike.
    prefs.setValue("nothing", nullptr);
    prefs.setValue("mixed", Json::parse(R"(["a",1])"));

    EXPECT_EQ(prefs.boolean("missing"), std::nullopt);
    EXPECT_EQ(prefs.integer("text"), std::nullopt);
    EXPECT_EQ(prefs.boolean("count"), std::nullopt);
    EXPECT_EQ(prefs.integer("flag"), std::nullopt);
    EXPECT_EQ(prefs.integer("fraction"), std::nullopt);
    EXPECT_EQ(prefs.string("count"), std::nullopt);
    EXPECT_EQ(prefs.stringList("text"), std::nullopt);
    EXPECT_EQ(prefs.stringList("mixed"), std::nullopt);
    EXPECT_EQ(prefs.boolean("nothing"), std::nullopt);
    EXPECT_EQ(prefs.value("nothing"), std::nullopt);
    // Conversion goes one way only: the integer 3 reads as the number 3.0, while 1.5 above is no
    // integer, and neither a flag nor text passes for one.
    EXPECT_EQ(prefs.number("count"), 3.0);
}

TEST(Preferences, FileIsOwnerOnlyInAnOwnerOnlyFolder) {
    TempHome temp;
    Preferences prefs;
    prefs.set("minimumMB", std::int64_t{100});
    EXPECT_EQ(prefs.file(), temp.configHome() / "org.dornave.app" / "preferences.json");
    EXPECT_EQ(permissions(prefs.file()), 0600U);
    EXPECT_EQ(permissions(prefs.file().parent_path()), 0700U);
    EXPECT_EQ(Json::parse(readFile(prefs.file())), Json::parse(R"({"minimumMB":100})"));
}

TEST(Preferences, UnreadableFileIsKeptAsideOnTheNextWrite) {
    // These 200,000 bytes are balanced brackets, so only the depth of nesting makes the file
    // unacceptable.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // Four kinds of damage: an object cut short, well-formed JSON whose root is an array, bytes
    // that are not UTF-8, and nesting that is too deep.
    for (const std::string& damaged : {std::string("{\"minimumMB\": 100,"), std::string("[1,2]"),
                                       std::string("\xff\xfe"), "{\"deep\":" + deep + "}"}) {
        TempHome temp;
        Preferences prefs;
        temp.write(prefs.file(), damaged);
        // Reading a damaged file gives absent values without throwing.
        EXPECT_EQ(prefs.integer("minimumMB"), std::nullopt);
        EXPECT_EQ(prefs.value("deep"), std::nullopt);

        prefs.set("aiAccessEnabled", true);

        EXPECT_EQ(Json::parse(readFile(prefs.file())), Json::parse(R"({"aiAccessEnabled":true})"));
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(prefs.file().parent_path())) {
            if (entry.path() != prefs.file()) {
                kept.push_back(entry.path());
            }
        }
        ASSERT_EQ(kept.size(), 1U);
        const std::string name = kept[0].filename().string();
        const std::string prefix = "preferences.json.unreadable-";
        ASSERT_EQ(name.substr(0, prefix.size()), prefix);
        // The suffix has to parse as a UUID and also print back to the same characters, which pins
        // its exact spelling.
        const auto uuid = Uuid::parse(name.substr(prefix.size()));
        ASSERT_TRUE(uuid.has_value()) << name;
        EXPECT_EQ(uuid->toString(), name.substr(prefix.size()));
        EXPECT_EQ(readFile(kept[0]), damaged);

        // Once replaced, the next write keeps nothing more aside.
        prefs.set("minimumMB", std::int64_t{5});
        // Two entries are expected: the current preferences file and the one copy set aside by the
        // first write.
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry :
             fs::directory_iterator(prefs.file().parent_path())) {
            ++count;
        }
        EXPECT_EQ(count, 2U);
    }
}

TEST(Preferences, DomainsAreSeparateFiles) {
    TempHome temp;
    Preferences app;
    Preferences other("org.dornave.other");
    app.set("k", "app");
    other.set("k", "other");
    EXPECT_EQ(app.string("k"), "app");
    EXPECT_EQ(Preferences::atFile(other.file()).string("k"), "other");
}

} // namespace
} // namespace dornave::platform
