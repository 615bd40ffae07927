#pragma once
// The INI dialect of the configuration and language files: "[name]" starts a
// section, every other line is "key=text" split at its first "=" (a line
// without one is key and text at once). Blank lines and lines starting with
// ";" are skipped; blanks around keys and before texts and a trailing CR are
// dropped (blanks after a text are kept: it may be joined to a value).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sl {

struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> lines;  // (key, text) in file order
};

// Length limits of names and lines, in characters; longer ones are cut.
struct IniLimits {
    std::size_t sectionName = 255;
    std::size_t line = 1023;
};

// Sections in file order; a name that occurs twice gives two entries. A
// missing or unreadable file gives none.
std::vector<IniSection> ReadIniFile(const std::string& path, const IniLimits& limits = {});

// Splits one line at its first "=".
std::pair<std::string, std::string> SplitIniLine(std::string_view line);

// The first text of key in the first section called section, both compared
// with ASCII case folded as the profile routines do; fallback when missing.
std::string IniValue(const std::vector<IniSection>& sections, std::string_view section, std::string_view key,
                     const std::string& fallback);

// Sets key=value in section of the file (creating file, section or key as
// needed), keeping every other line. The file is replaced through a
// temporary file in the same folder, so a failed write leaves it as it was.
int WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                  const std::string& value);

// The first count characters of a UTF-8 text.
std::string CutCharacters(std::string_view text, std::size_t count);

}  // namespace sl
