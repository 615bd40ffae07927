#pragma once
// The texts the windows show: the active language's sections, with every key
// that language lacks (a missing, damaged or partial file) taken from English,
// so a window never goes blank.

#include <QString>

#include <map>
#include <string>

#include "i18n/LanguageManager.h"

namespace sl::ui {

class UiTexts {
public:
    // Over the process-wide language manager.
    static UiTexts& Instance();
    explicit UiTexts(LanguageManager& manager);

    // Key to text of a section: the active language first, then English.
    TextTable Section(const std::string& name);
    QString Message(const std::string& key);
    std::string MessageUtf8(const std::string& key);

    LanguageManager& Manager() { return manager_; }
    // After the language changed: reads the fallback again and checks the new file.
    void Reload();

private:
    void LoadEnglish();

    LanguageManager& manager_;
    std::map<std::string, TextTable> english_;
};

}  // namespace sl::ui
