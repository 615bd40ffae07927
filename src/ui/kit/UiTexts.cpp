/*
 * Answers text lookups from two layers: the language manager's section first, then an English
 * table kept here. The manager is asked anew at each lookup, while the English table is filled
 * only by Reload, which the constructor runs once and which also logs missing texts.
 */
#include "ui/kit/UiTexts.h"

#include <QDebug>

#include "i18n/IniFile.h"

namespace sl::ui {

UiTexts& UiTexts::Instance() {
    static UiTexts texts(LanguageManager::Instance());
    return texts;
}

UiTexts::UiTexts(LanguageManager& manager) : manager_(manager) { Reload(); }

void UiTexts::LoadEnglish() {
    english_.clear();
    for (auto& section : ReadIniFile(manager_.LanguagesFolder() + "English.ini")) {
        TextTable& table = english_[section.name];
        // emplace leaves an existing entry alone, so a key given twice keeps its first text, and a
        // repeated section adds to the same table.
        for (auto& [key, text] : section.lines) table.emplace(std::move(key), std::move(text));
    }
}

void UiTexts::Reload() {
    LoadEnglish();
    if (manager_.Section("Messages").empty()) {
        qWarning().noquote() << "sectorlark: the language file" << QString::fromStdString(manager_.CurrentLanguage())
                             << "in" << QString::fromStdString(manager_.LanguagesFolder())
                             << "is missing or has no messages; using English";
    }
    if (english_["Messages"].empty()) {
        qWarning().noquote() << "sectorlark: English.ini is missing from"
                             << QString::fromStdString(manager_.LanguagesFolder())
                             << "; the layouts keep their own texts";
    }
}

TextTable UiTexts::Section(const std::string& name) {
    TextTable merged = english_[name];
    for (const auto& [key, text] : manager_.Section(name)) {
        // An empty translation counts as lacking, so the English text stays in place.
        if (!text.empty()) merged[key] = text;
    }
    return merged;
}

std::string UiTexts::MessageUtf8(const std::string& key) {
    const std::string& text = LanguageManager::Text(manager_.Section("Messages"), key);
    if (!text.empty()) return text;
    // A key in neither layer gives an empty string, not an error.
    const auto it = english_["Messages"].find(key);
    return it == english_["Messages"].end() ? std::string() : it->second;
}

QString UiTexts::Message(const std::string& key) { return QString::fromStdString(MessageUtf8(key)); }

}  // namespace sl::ui
