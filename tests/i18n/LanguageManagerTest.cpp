/*
 * Checks LanguageManager in two ways: against small ini files written to a temporary folder, and
 * against the language files that ship with the program. The folder tests write config.ini and
 * Languages/<name>.ini, build a manager on that folder, and read texts back through Section and
 * Text. Where a choice must have reached the disk, the ini file is read again or a second manager
 * is built on the same folder. The shipped test takes the names from LanguageManager::Instance,
 * reads each offered file directly with ReadIniFile, and compares its sections, keys and
 * placeholders with those of English.ini.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "i18n/IniFile.h"
#include "i18n/LanguageManager.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace sl {
namespace {

// Creates the parent folders first, so a test can write into Languages without preparing it.
// Binary mode keeps the byte order mark and the \r\n endings exactly as given. An existing file is
// replaced, which lets a test rewrite config.ini halfway. The stream is a temporary, so the text
// is on disk when the statement ends.
void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string. A check that some text is absent would
// therefore also pass for a missing file, so the tests pair it with a check for text that must be
// present.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test gets its own fixture object and so its own folder. Folder() ends in a slash because
// file names are appended to it directly.
class LanguageFolder : public ::testing::Test {
  protected:
    std::string Folder() const { return dir_.path() + "/"; }
    void Config(const std::string& text) { WriteText(Folder() + "config.ini", text); }
    void Language(const std::string& name, const std::string& text) {
        WriteText(Folder() + "Languages/" + name + ".ini", text);
    }
    test::TempDir dir_;
};

TEST_F(LanguageFolder, LanguageFileLinesFollowTheRules) {
    Config("[DefaultLanguage]\r\nDefault=Test\r\n");
    // Each line stands for one parsing rule. The byte order mark must not hide the comment behind
    // it, the first text of a repeated key wins, and only the first '=' splits, so MSG0002 becomes
    // "before=after=end". A line without '=' is its own key and text, and trailing blanks stay.
    // The second [Messages] continues the first one: it can add MSG0004 but cannot replace
    // MSG0001.
    Language("Test",
             "\xEF\xBB\xBF; comment\r\n"
             "[Messages]\r\n"
             "MSG0001=first\r\n"
             "MSG0001=second\r\n"
             "MSG0002=before=after=end\r\n"
             "Just a line\r\n"
             "MSG0003=Time left: \r\n"
             "[messages]\r\n"
             "MSG0001=other case\r\n"
             "[Messages]\r\n"
             "MSG0001=third\r\n"
             "MSG0004=from the repeated section\r\n");
    LanguageManager manager(Folder());
    EXPECT_EQ(manager.CurrentLanguage(), "Test");
    TextTable& messages = manager.Section("Messages");
    EXPECT_EQ(LanguageManager::Text(messages, "MSG0001"), "first");
    EXPECT_EQ(LanguageManager::Text(messages, "MSG0002"), "before=after=end");
    EXPECT_EQ(LanguageManager::Text(messages, "Just a line"), "Just a line");
    EXPECT_EQ(LanguageManager::Text(messages, "MSG0003"), "Time left: ");
    EXPECT_EQ(LanguageManager::Text(messages, "MSG0004"), "from the repeated section");
    // Keys and sections are exact: other case is another key or section.
    EXPECT_EQ(LanguageManager::Text(messages, "msg0001"), "");
    EXPECT_EQ(LanguageManager::Text(manager.Section("messages"), "MSG0001"), "other case");
    // A section that no file names comes back as an empty table, not as an error.
    EXPECT_TRUE(manager.Section("MESSAGES").empty());
}

TEST_F(LanguageFolder, MissingKeyIsAddedWithEmptyText) {
    Config("[DefaultLanguage]\nDefault=Test\n");
    Language("Test", "[Messages]\nMSG0001=one\n");
    LanguageManager manager(Folder());
    TextTable& messages = manager.Section("Messages");
    // count() looks without adding, so the growth from one entry to two can only come from the
    // Text call in between.
    EXPECT_EQ(messages.count("MSG9999"), 0u);
    EXPECT_EQ(LanguageManager::Text(messages, "MSG9999"), "");
    EXPECT_EQ(messages.count("MSG9999"), 1u);
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(LanguageFolder, MissingFilesGiveEnglishAndEmptyTexts) {
    // Neither config.ini nor the Languages folder exists here, so both the language name and the
    // texts must come from fallbacks.
    LanguageManager manager(Folder());
    EXPECT_EQ(manager.CurrentLanguage(), "English");
    EXPECT_TRUE(manager.Languages().empty());
    EXPECT_EQ(LanguageManager::Text(manager.Section("Messages"), "MSG0101"), "");
}

TEST_F(LanguageFolder, SetLanguageStoresTheChoiceAndReloads) {
    // The comment, the blank line and the [Languages] section are there to show that storing a
    // choice changes the Default value and leaves the rest of the file in place.
    Config("; kept\n[DefaultLanguage]\nDefault=English\n\n[Languages]\nEnglish=English\nDeutsch=Deutsch\n");
    Language("English", "[Messages]\nMSG0503=Scan\n[MainWnd]\nBtnScan=Scan\n");
    Language("Deutsch", "[Messages]\nMSG0503=Durchsuchen\n");
    LanguageManager manager(Folder());
    // This has to be an ASSERT, because the next line indexes the second entry.
    ASSERT_EQ(manager.Languages().size(), 2u);
    EXPECT_EQ(manager.Languages()[1], std::make_pair(std::string("Deutsch"), std::string("Deutsch")));
    EXPECT_EQ(LanguageManager::Text(manager.Section("Messages"), "MSG0503"), "Scan");

    manager.SetLanguage("Deutsch");
    EXPECT_EQ(manager.CurrentLanguage(), "Deutsch");
    EXPECT_EQ(LanguageManager::Text(manager.Section("Messages"), "MSG0503"), "Durchsuchen");
    // Sections of the old language are gone.
    EXPECT_TRUE(manager.Section("MainWnd").empty());
    const std::string config = ReadText(Folder() + "config.ini");
    EXPECT_NE(config.find("Default=Deutsch\n"), std::string::npos);
    EXPECT_EQ(config.find("Default=English"), std::string::npos);
    EXPECT_NE(config.find("; kept\n"), std::string::npos);
    EXPECT_NE(config.find("[Languages]\nEnglish=English\nDeutsch=Deutsch\n"), std::string::npos);
    // A fresh manager knows only what is on disk, so this proves the choice was saved and not just
    // held in memory.
    EXPECT_EQ(LanguageManager(Folder()).CurrentLanguage(), "Deutsch");
}

TEST_F(LanguageFolder, SetLanguageCreatesMissingConfiguration) {
    Language("Deutsch", "[Messages]\nMSG0503=Durchsuchen\n");
    LanguageManager manager(Folder());
    manager.SetLanguage("Deutsch");
    EXPECT_EQ(manager.CurrentLanguage(), "Deutsch");
    // The fallback passed to IniValue is empty, so a missing file, section or key fails the
    // comparison.
    EXPECT_EQ(IniValue(ReadIniFile(Folder() + "config.ini"), "DefaultLanguage", "Default", ""), "Deutsch");
}

// An installation owned by root: the choice goes to the user's own file,
// wins at the next start, and later choices stay there.
TEST_F(LanguageFolder, UnwritableConfigurationKeepsTheChoicePerUser) {
    Config("[DefaultLanguage]\nDefault=English\n[Languages]\nEnglish=English\nDeutsch=Deutsch\n");
    Language("English", "[Messages]\nMSG0503=Scan\n");
    Language("Deutsch", "[Messages]\nMSG0503=Durchsuchen\n");
    // The tests may run as root, who may write anything: a folder where the
    // temporary file would go makes the write fail for every user.
    std::filesystem::create_directories(Folder() + "config.ini.tmp");
    // The folders user/data do not exist yet and the test does not create them, so storing the
    // choice has to.
    const std::string user = Folder() + "user/data/config.ini";

    LanguageManager manager(Folder(), user);
    EXPECT_EQ(manager.CurrentLanguage(), "English");
    manager.SetLanguage("Deutsch");
    EXPECT_EQ(manager.CurrentLanguage(), "Deutsch");
    EXPECT_EQ(LanguageManager::Text(manager.Section("Messages"), "MSG0503"), "Durchsuchen");
    // The shipped file must still hold the old choice after the failed write.
    EXPECT_NE(ReadText(Folder() + "config.ini").find("Default=English"), std::string::npos);
    EXPECT_EQ(IniValue(ReadIniFile(user), "DefaultLanguage", "Default", ""), "Deutsch");
    EXPECT_EQ(LanguageManager(Folder(), user).CurrentLanguage(), "Deutsch");
    // Without the user's file the shipped choice holds.
    EXPECT_EQ(LanguageManager(Folder()).CurrentLanguage(), "English");

    // With the obstacle gone, config.ini could be written again. Without this step the second
    // choice would reach the user's file merely because the other write fails.
    std::filesystem::remove(Folder() + "config.ini.tmp");
    manager.SetLanguage("English");
    EXPECT_EQ(LanguageManager(Folder(), user).CurrentLanguage(), "English");
    // The manager's answer alone would not be enough here: the shipped file also says English, so
    // a user file that had vanished would give the same result.
    EXPECT_EQ(IniValue(ReadIniFile(user), "DefaultLanguage", "Default", ""), "English");
}

TEST_F(LanguageFolder, NamesThatLeaveTheFolderAreNotUsed) {
    Config("[DefaultLanguage]\nDefault=English\n");
    Language("English", "[Messages]\nMSG0503=Scan\n");
    // This file lies beside Languages, exactly where "../Outside" would lead from inside it. If
    // the name were simply joined to the path, the text "outside" would show up.
    WriteText(Folder() + "Outside.ini", "[Messages]\nMSG0503=outside\n");
    LanguageManager manager(Folder());
    manager.SetLanguage("../Outside");
    // Written unchecked, the line breaks in this name would add a section and a second Default
    // line to config.ini.
    manager.SetLanguage("English\n[DefaultLanguage]\nDefault=Other");
    EXPECT_EQ(manager.CurrentLanguage(), "English");
    EXPECT_EQ(LanguageManager::Text(manager.Section("Messages"), "MSG0503"), "Scan");

    // The same name now comes from the configuration instead of SetLanguage. The expected text is
    // empty, neither "outside" nor "Scan", so a refused name does not fall back to the English
    // file.
    Config("[DefaultLanguage]\nDefault=../Outside\n");
    LanguageManager fromConfig(Folder());
    EXPECT_EQ(LanguageManager::Text(fromConfig.Section("Messages"), "MSG0503"), "");
}

// Every key of the message catalogue, and only those.
std::set<std::string> CatalogueKeys() {
    std::set<std::string> keys;
    // Both ends are included. The numbers between ranges, such as 215, 806 and 1208, are not keys.
    // A message added to or removed from English.ini needs the same change in these ranges, or
    // EveryLanguageMatchesEnglish fails.
    const auto range = [&](int first, int last) {
        for (int k = first; k <= last; ++k) {
            // Holds "MSG", four digits and the closing zero, exactly eight characters: 101 becomes
            // "MSG0101". A five-digit number would be cut off.
            char key[8];
            std::snprintf(key, sizeof key, "MSG%04d", k);
            keys.insert(key);
        }
    };
    range(101, 104);
    range(201, 214);
    range(216, 221);
    range(301, 306);
    range(401, 405);
    range(501, 506);
    range(601, 602);
    range(701, 709);
    range(801, 805);
    range(807, 812);
    range(901, 905);
    range(1101, 1103);
    range(1201, 1207);
    range(1209, 1209);
    range(1212, 1226);
    return keys;
}

// The placeholders of a text in order: printf conversions ("%d", "%s",
// "%I64u", "%%"), numbered arguments ("%1") and markup tags ("{c #316D1E}").
std::vector<std::string> Placeholders(const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            const std::size_t close = text.find('}', i);
            // A brace that is never closed ends the search, so nothing after it is reported.
            if (close == std::string::npos) break;
            found.push_back(text.substr(i, close - i + 1));
            i = close;
            continue;
        }
        if (text[i] != '%' || i + 1 >= text.size()) continue;
        std::size_t end = i + 1;
        // A leading zero belongs to a printf conversion, so "%02d" skips this branch and is taken
        // whole by the loop below.
        if (std::isdigit(static_cast<unsigned char>(text[end])) && text[end] != '0') {
            // A numbered argument: the digits alone.
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            found.push_back(text.substr(i, end - i));
            // Stops on the last digit because the loop's own ++i then moves past it.
            i = end - 1;
            continue;
        }
        // Skips flags, widths and the I64 prefix up to the conversion letter. In "%I64u" the
        // skipped characters are I, 6 and 4, end rests on u, and five characters are stored. In
        // "%%" nothing is skipped and the second percent sign is the letter; continuing behind it
        // keeps it from starting another placeholder. Text that ends before a letter yields
        // nothing.
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                                     text[end] == '-' || text[end] == '.' || text[end] == 'I')) {
            ++end;
        }
        if (end < text.size()) {
            found.push_back(text.substr(i, end - i + 1));
            i = end;
        }
    }
    return found;
}

// The comparison of the languages rests on this helper: if it found nothing, any two texts would
// seem to match.
TEST(ShippedLanguages, PlaceholdersAreFoundInOrder) {
    EXPECT_EQ(Placeholders("Files: %d / %d"), (std::vector<std::string>{"%d", "%d"}));
    EXPECT_EQ(Placeholders("%1 at %2, %I64u%%"), (std::vector<std::string>{"%1", "%2", "%I64u", "%%"}));
    EXPECT_EQ(Placeholders("Found {f 7}{c #316D1E}%d{/c}{/f}"),
              (std::vector<std::string>{"{f 7}", "{c #316D1E}", "%d", "{/c}", "{/f}"}));
    EXPECT_EQ(Placeholders("drive %c:"), (std::vector<std::string>{"%c"}));
}

// English must have these sections besides Messages. The other languages are compared with
// English, so they need them too.
const char* const kWindowSections[] = {"MainWnd",           "MessageBox",       "MenuWnd",
                                       "ScanWnd",           "SearchProcessWnd", "RecoverProcessWnd",
                                       "PreviewProcessWnd", "CreateImageWnd"};

using LanguageFile = std::map<std::string, TextTable>;

// Repeated sections share one table, and emplace keeps the first text of a repeated key, the same
// rules LanguageManager follows. A section without lines gets no table and so counts as missing.
LanguageFile ReadLanguageFile(const std::string& path) {
    LanguageFile tables;
    for (const auto& section : ReadIniFile(path)) {
        for (const auto& [key, text] : section.lines) tables[section.name].emplace(key, text);
    }
    return tables;
}

// Every language offered holds what English holds: each section, each key of
// it with a text, and each text with English's placeholders in the same order
// (a translation that drops or swaps one would print garbage or crash a
// formatter). The message keys are exactly the catalogue.
TEST(ShippedLanguages, EveryLanguageMatchesEnglish) {
    LanguageManager& shipped = LanguageManager::Instance();
    EXPECT_EQ(shipped.CurrentLanguage(), "English");
    ASSERT_GE(shipped.Languages().size(), 3u);
    EXPECT_EQ(shipped.Languages()[0].first, "English");

    const LanguageFile english = ReadLanguageFile(shipped.LanguagesFolder() + "English.ini");
    ASSERT_TRUE(english.count("Messages"));
    std::set<std::string> englishKeys;
    for (const auto& [key, text] : english.at("Messages")) englishKeys.insert(key);
    // Comparing whole sets catches both a catalogue key without a text and a text whose key is not
    // in the catalogue.
    EXPECT_EQ(englishKeys, CatalogueKeys());
    for (const char* window : kWindowSections) EXPECT_TRUE(english.count(window)) << window;

    std::set<std::string> offered;
    for (const auto& [name, display] : shipped.Languages()) {
        SCOPED_TRACE(name);
        offered.insert(name + ".ini");
        EXPECT_FALSE(display.empty());
        const LanguageFile file = ReadLanguageFile(shipped.LanguagesFolder() + name + ".ini");
        ASSERT_FALSE(file.empty());
        for (const auto& [sectionName, englishTable] : english) {
            SCOPED_TRACE(sectionName);
            const auto section = file.find(sectionName);
            // A failed ASSERT leaves the whole test, so the languages after this one are not
            // checked in that run.
            ASSERT_NE(section, file.end());
            std::set<std::string> keys;
            for (const auto& [key, text] : section->second) {
                keys.insert(key);
                EXPECT_FALSE(text.empty()) << key;
                // A key English does not have is passed over here; the comparison of the key sets
                // below reports it.
                const auto englishText = englishTable.find(key);
                if (englishText != englishTable.end()) {
                    EXPECT_EQ(Placeholders(text), Placeholders(englishText->second)) << key;
                }
            }
            std::set<std::string> wanted;
            for (const auto& [key, text] : englishTable) wanted.insert(key);
            EXPECT_EQ(keys, wanted);
        }
        // The loop above walks English's sections only, so sections that exist just in the
        // translation need this check in the other direction.
        for (const auto& [sectionName, table] : file) EXPECT_TRUE(english.count(sectionName)) << sectionName;
    }
    // A file that ships but is not offered would never be seen or checked.
    for (const auto& entry : std::filesystem::directory_iterator(shipped.LanguagesFolder())) {
        EXPECT_TRUE(offered.count(entry.path().filename().string())) << entry.path();
    }
}

}  // namespace
}  // namespace sl
