#pragma once
// The texts the user sees: "config.ini" beside the executable names the
// active language and the languages offered; "Languages/<name>.ini" holds the
// texts by section (a window's control names, or "Messages" with its MSG
// keys). Plain C++, so the command line speaks the same languages as the
// desktop application.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sl {

// Key to text of one section; keys compare exactly, case included.
using TextTable = std::map<std::string, std::string>;

class LanguageManager {
  public:
    // The process-wide manager over ApplicationFolder(), built on first use,
    // with the user's choice in ApplicationDataFolder() + "/config.ini".
    static LanguageManager& Instance();

    // A manager over another folder (tests, tools); folder ends with "/".
    // userConfig, when given, is the per-user file that keeps the choice
    // where the configuration beside the executable cannot be written (an
    // installation owned by root); its "Default" wins over the shipped one.
    explicit LanguageManager(std::string applicationFolder, std::string userConfig = {});
    LanguageManager(const LanguageManager&) = delete;
    LanguageManager& operator=(const LanguageManager&) = delete;

    // The table of a section; one the file lacks is created empty. Valid
    // until the next SetLanguage.
    TextTable& Section(const std::string& name);

    // The text of key; a missing key is added with an empty text.
    static const std::string& Text(TextTable& table, const std::string& key);

    const std::string& CurrentLanguage() const { return currentLanguage_; }
    // (name, display text) of every language offered, in file order.
    const std::vector<std::pair<std::string, std::string>>& Languages() const { return languageList_; }

    // Stores name as the default language (beside the executable, or in the
    // per-user file when that one exists or the shipped one is read-only)
    // and reloads the texts of whatever the configuration then names (the
    // old one when no write succeeded).
    // Every TextTable reference taken before becomes invalid.
    void SetLanguage(const std::string& name);

    const std::string& ConfigPath() const { return configPath_; }
    const std::string& UserConfigPath() const { return userConfigPath_; }
    const std::string& LanguagesFolder() const { return languagesFolder_; }

  private:
    void ReadConfiguration();
    std::string ReadDefaultLanguage() const;
    void LoadLanguageFile();

    std::string configPath_;
    std::string userConfigPath_;
    std::string languagesFolder_;
    std::string currentLanguage_;
    std::vector<std::pair<std::string, std::string>> languageList_;
    std::map<std::string, TextTable> sections_;
};

}  // namespace sl
