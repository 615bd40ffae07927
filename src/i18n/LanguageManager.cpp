/*
 * Picks the active language and keeps its texts in tables by section. Construction reads the
 * configuration and then the language file; SetLanguage writes the choice, reads it back and loads
 * again, so the active name comes from the files and not from the argument. The tables handed out
 * live in sections_, which each load clears.
 */
#include "i18n/LanguageManager.h"

#include "i18n/IniFile.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace sl {

namespace {

constexpr std::size_t kDefaultNameChars = 63;
constexpr std::size_t kLanguageLineChars = 127;
constexpr char kDefaultLanguage[] = "English";

// A language name becomes part of a file name: it must stay one file inside
// the Languages folder and one line of the configuration.
bool IsUsableLanguageName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

}  // namespace

LanguageManager& LanguageManager::Instance() {
    static LanguageManager manager(ApplicationFolder(), JoinPath(ApplicationDataFolder(), "config.ini"));
    return manager;
}

LanguageManager::LanguageManager(std::string applicationFolder, std::string userConfig)
    : configPath_(applicationFolder + "config.ini"),
      userConfigPath_(std::move(userConfig)),
      languagesFolder_(applicationFolder + "Languages/") {
    // Must run first: it sets the name from which LoadLanguageFile builds its path.
    ReadConfiguration();
    LoadLanguageFile();
}

void LanguageManager::ReadConfiguration() {
    IniLimits limits;
    limits.line = kLanguageLineChars;
    const auto config = ReadIniFile(configPath_, limits);
    currentLanguage_ = ReadDefaultLanguage();
    languageList_.clear();
    for (const auto& section : config) {
        // The loop stops after the first such section, so a repeated one is ignored.
        if (!AsciiCaseEqual(section.name, "Languages")) continue;
        for (const auto& line : section.lines) languageList_.push_back(line);
        break;
    }
}

std::string LanguageManager::ReadDefaultLanguage() const {
    IniLimits limits;
    limits.line = kLanguageLineChars;
    std::string name = IniValue(ReadIniFile(configPath_, limits), "DefaultLanguage", "Default", kDefaultLanguage);
    if (!userConfigPath_.empty()) {
        // The value found so far is the fallback here: with "German" shipped and "French" in the
        // user's file the result is "French", and a user's file without the key leaves "German".
        name = IniValue(ReadIniFile(userConfigPath_, limits), "DefaultLanguage", "Default", name);
    }
    return CutCharacters(name, kDefaultNameChars);
}

void LanguageManager::LoadLanguageFile() {
    sections_.clear();
    // With an unusable name the tables stay empty and no file is opened.
    if (!IsUsableLanguageName(currentLanguage_)) return;
    for (auto& section : ReadIniFile(languagesFolder_ + currentLanguage_ + ".ini")) {
        TextTable& table = sections_[section.name];
        // The first line with a key wins, also across repeated sections.
        for (auto& [key, text] : section.lines) table.emplace(std::move(key), std::move(text));
    }
}

TextTable& LanguageManager::Section(const std::string& name) {
    // A std::map does not move its entries when others are added, so tables handed out earlier
    // stay valid.
    return sections_[name];
}

const std::string& LanguageManager::Text(TextTable& table, const std::string& key) {
    return table[key];
}

void LanguageManager::SetLanguage(const std::string& name) {
    if (IsUsableLanguageName(name)) {
        // Once the user has a file of their own, it holds the choice; the
        // shipped file is tried first otherwise, and the write is atomic.
        const bool userFile = !userConfigPath_.empty() && PathExists(userConfigPath_);
        const bool stored = !userFile && WriteIniValue(configPath_, "DefaultLanguage", "Default", name) == 0;
        // stored is false both when the user's file exists and when the shipped one could not be
        // written; either way the choice goes to the user's file, whose folder may have to be made
        // first.
        if (!stored && !userConfigPath_.empty()) {
            const auto slash = userConfigPath_.rfind('/');
            if (slash != std::string::npos && slash > 0) (void)MakeDirectories(userConfigPath_.substr(0, slash));
            (void)WriteIniValue(userConfigPath_, "DefaultLanguage", "Default", name);
        }
    }
    currentLanguage_ = ReadDefaultLanguage();
    LoadLanguageFile();
}

}  // namespace sl
