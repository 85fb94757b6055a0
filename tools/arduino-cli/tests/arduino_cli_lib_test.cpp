// The stand-in's library subcommands over a local index: the Debian AVR
// core's libraries and an archive folder; their JSON read back by the
// studio's own readers of the real tool's output.
#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <velka/libraries/tool_runs.hpp>

#include "cli_run.hpp"

namespace velka::arduino_cli::test {
namespace {

namespace fs = std::filesystem;

// Writes the archive in one go. ASSERT_* leaves only this helper, so after a failure the caller
// runs on with the test already marked as failed.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, data] : entries) {
        // The last argument 0 leaves the bytes with the caller. libzip reads them only in
        // zip_close, so entries must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
        // A successful add hands the source to the archive, so it is not freed here.
        ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    ASSERT_EQ(zip_close(zip), 0);
}

class ArduinoCliLibraries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The "lib-" prefix keeps these folders apart from those of ArduinoCliTest, which uses the
        // bare test name under the same parent.
        root = fresh_dir(std::string("lib-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Every lib() call passes these variables, so the calls of one test share their state
        // through the folders under root.
        env = {{"ARDUINO_DIRECTORIES_USER", (root / "user").string()},
               {"ARDUINO_DIRECTORIES_DATA", (root / "data").string()},
               {"VELKA_LIBRARY_ARCHIVES", (root / "archives").string()}};
        fs::create_directories(root / "archives");
        // The folder Blink_Lib differs from the name "Blink Lib", so tests can tell which of the
        // two an answer uses. The last entry's path climbs out of the archive; the install test
        // checks where it must not land.
        write_zip(root / "archives" / "blink-lib-1.2.0.zip",
                  {{"Blink_Lib/library.properties", "name=Blink Lib\nversion=1.2.0\nauthor=Me\nsentence=Blinks an LED\n"
                                                    "architectures=avr\ncategory=Display\n"},
                   {"Blink_Lib/src/BlinkLib.h", "inline int blink() { return 1; }\n"},
                   {"../escaped.h", "must stay inside"}});
    }
    // Each call is a new process. args is taken by value because "lib" is put in front of it.
    CliResult lib(std::vector<std::string> args)
    {
        args.insert(args.begin(), "lib");
        return run_cli(args, env);
    }

    fs::path root;
    std::map<std::string, std::string> env;
};

TEST_F(ArduinoCliLibraries, SearchesTheLocalIndexInTheRealToolsForm)
{
    auto update = lib({"update-index"});
    ASSERT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(update.out, "Downloading index: library_index.tar.bz2 downloaded\n");

    // An empty query after "--" matches the whole index.
    auto all = lib({"search", "--format", "json", "--", ""});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    auto rows = libraries::read_search_output(all.out);
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> names;
    for (const auto& row : *rows) {
        names.push_back(row.name);
    }
    // Sorted with case counting: "SPI" comes before "SoftwareSerial" because 'P' is below 'o' in
    // ASCII. Blink Lib comes from the archive and is first, which the front() checks below rely
    // on.
    EXPECT_EQ(names, (std::vector<std::string>{"Blink Lib", "EEPROM", "HID", "SPI", "SoftwareSerial", "Wire"}));
    EXPECT_EQ(rows->front().latest_version, "1.2.0");
    EXPECT_EQ(rows->front().architectures, (std::vector<std::string>{"avr"}));

    // The words are matched one by one and without regard to case: "led BLINK" stands nowhere as a
    // phrase, but the sentence "Blinks an LED" holds both.
    auto two_words = lib({"search", "--format", "json", "--", "led BLINK"});
    ASSERT_EQ(two_words.exit_code, 0);
    EXPECT_EQ(nlohmann::json::parse(two_words.out)["libraries"].size(), 1u);
    // After "--" a query that looks like an option is a query.
    auto dashed = lib({"search", "--format", "json", "--", "--help"});
    ASSERT_EQ(dashed.exit_code, 0) << dashed.err;
    // A missing "libraries" key would count as zero too, as it reads as null, whose size is 0.
    EXPECT_EQ(nlohmann::json::parse(dashed.out)["libraries"].size(), 0u);
    EXPECT_EQ(lib({"search", "--bogus"}).exit_code, 1);
}

TEST_F(ArduinoCliLibraries, KeepsTheTypesOfAGivenIndex)
{
    // An index in the downloaded form, as the real tool keeps it: each
    // entry's types reach the search answer; an entry without types is an
    // Arduino one, as in an index built here.
    fs::create_directories(root / "data");
    // In these braces a list of pairs that start with a text becomes an object, while {"avr",
    // "samd"} stays an array.
    nlohmann::json index;
    index["libraries"] = nlohmann::json::array({
        {{"name", "ServoEasing"}, {"version", "3.0.0"}, {"types", {"Contributed"}}, {"architectures", {"avr", "samd"}}},
        {{"name", "Servo"}, {"version", "1.2.1"}, {"types", {"Arduino", "Recommended"}}},
        {{"name", "MyServo"}, {"version", "0.1.0"}},
    });
    // Written before the first call and with no update-index, so the search has to use this index
    // as it stands.
    write_text(root / "data" / "library_index.json", index.dump());
    auto found = lib({"search", "--format", "json", "--", "servo"});
    ASSERT_EQ(found.exit_code, 0) << found.err;
    auto rows = libraries::read_search_output(found.out);
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::pair<std::string, std::vector<std::string>>> types;
    for (const auto& row : *rows) {
        types.emplace_back(row.name, row.types);
    }
    using Types = std::vector<std::string>;
    // The answer is sorted by name, not in file order: ServoEasing is first in the index and last
    // here. "servo" also matches inside "MyServo".
    EXPECT_EQ(types, (std::vector<std::pair<std::string, Types>>{
                         {"MyServo", Types{"Arduino"}}, {"Servo", Types{"Arduino", "Recommended"}}, {"ServoEasing", Types{"Contributed"}}}));
}

TEST_F(ArduinoCliLibraries, InstallsListsAndUninstalls)
{
    // The index is built on first use.
    auto installed = lib({"install", "--", "Blink Lib"});
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(installed.out, "Downloading Blink Lib@1.2.0...\nBlink Lib@1.2.0 downloaded\nInstalling Blink Lib@1.2.0...\n"
                             "Installed Blink Lib@1.2.0\n");
    EXPECT_TRUE(fs::exists(root / "user" / "libraries" / "Blink_Lib" / "src" / "BlinkLib.h"));
    // "../escaped.h" would end up here if resolved from the library's own folder, and in user/ if
    // resolved from user/libraries, hence two checks.
    EXPECT_FALSE(fs::exists(root / "user" / "libraries" / "escaped.h"));
    EXPECT_FALSE(fs::exists(root / "user" / "escaped.h"));
    ASSERT_EQ(lib({"install", "--", "Wire"}).exit_code, 0);
    // A second install changes nothing and says so, instead of repeating the download texts.
    EXPECT_EQ(lib({"install", "--", "Wire"}).out, "Already installed Wire@1.0\n");

    // After "--" the text "-rf" is a library name, so the error is about an unknown library and
    // not about a flag.
    auto unknown = lib({"install", "--", "-rf"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Error installing -rf: Library '-rf' not found\n");

    auto list = lib({"list", "--format", "json"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    auto rows = libraries::read_list_output(list.out);
    ASSERT_TRUE(rows) << rows.error();
    // The size is asserted first because the rows are then read by index. They come in name order,
    // not in order of installation by chance.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].name, "Blink Lib");
    EXPECT_EQ((*rows)[0].version, "1.2.0");
    // The path ends in the folder name from the archive, not in the library's name.
    EXPECT_EQ((*rows)[0].install_dir, (root / "user" / "libraries" / "Blink_Lib").string());
    EXPECT_EQ((*rows)[0].location, "user");
    EXPECT_EQ((*rows)[1].name, "Wire");

    auto removed = lib({"uninstall", "--", "Wire"});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, "Uninstalling Wire@1.0...\n");
    EXPECT_FALSE(fs::exists(root / "user" / "libraries" / "Wire"));
    auto again = lib({"uninstall", "--", "Wire"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "Error uninstalling Wire: Library 'Wire' is not installed\n");
    // Blink Lib is the one left; the failed second uninstall did not touch it.
    EXPECT_EQ(nlohmann::json::parse(lib({"list", "--format", "json"}).out)["installed_libraries"].size(), 1u);
}

}  // namespace
}  // namespace velka::arduino_cli::test
