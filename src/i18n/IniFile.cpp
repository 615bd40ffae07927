/*
 * Reads an INI text into sections of key and text pairs, looks values up in them, and changes a
 * single value in a file. Reading and writing recognise headers, skipped lines and keys through
 * the same helpers. WriteIniValue works on the file alone, so sections read earlier do not show
 * the change until ReadIniFile runs again.
 */
#include "i18n/IniFile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace sl {

namespace {

std::string_view Trim(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Raw lines of a file without their line ends; a UTF-8 byte order mark at the
// start is dropped.
bool ReadRawLines(const std::string& path, std::vector<std::string>* lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(std::move(line));
    }
    return true;
}

// The section name of a header line "[name]", or false.
bool SectionHeader(std::string_view line, std::string_view* name) {
    // Text after the first ']' is ignored and blanks inside the brackets are dropped: "[ Main ] x"
    // gives "Main". "[]" is a header with an empty name.
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') return false;
    const auto close = line.find(']');
    if (close == std::string_view::npos) return false;
    *name = Trim(line.substr(1, close - 1));
    return true;
}

bool IsSkipped(std::string_view line) {
    line = Trim(line);
    return line.empty() || line.front() == ';';
}

}  // namespace

// Counts UTF-8 characters by passing over continuation bytes (10xxxxxx), so a cut does not split
// one. With a two-byte letter in the middle of three, a count of 2 keeps 3 bytes.
std::string CutCharacters(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80) {
            if (characters == count) return std::string(text.substr(0, i));
            ++characters;
        }
    }
    return std::string(text);
}

// Trailing blanks of a text are kept: a text joined directly to a value
// carries its own separator.
std::pair<std::string, std::string> SplitIniLine(std::string_view line) {
    // The first '=' divides, so a text may hold more of them: "Name = a=b " becomes "Name" and
    // "a=b ". A line without one serves as both key and text.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        const std::string whole(Trim(line));
        return {whole, whole};
    }
    std::string_view text = line.substr(equals + 1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return {std::string(Trim(line.substr(0, equals))), std::string(text)};
}

std::vector<IniSection> ReadIniFile(const std::string& path, const IniLimits& limits) {
    std::vector<IniSection> sections;
    std::vector<std::string> lines;
    if (!ReadRawLines(path, &lines)) return sections;
    for (const auto& raw : lines) {
        std::string_view name;
        if (SectionHeader(raw, &name)) {
            sections.push_back(IniSection{CutCharacters(name, limits.sectionName), {}});
            continue;
        }
        // Lines before the first header belong to no section.
        if (sections.empty() || IsSkipped(raw)) continue;
        std::string_view line = raw;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // The limit is applied before the split, so it counts key, '=' and text together.
        sections.back().lines.push_back(SplitIniLine(CutCharacters(line, limits.line)));
    }
    return sections;
}

std::string IniValue(const std::vector<IniSection>& sections, std::string_view section, std::string_view key,
                     const std::string& fallback) {
    // The first section of that name decides: a key missing there gives the fallback even if a
    // later section of the same name has it. Of duplicate keys the first counts.
    for (const auto& s : sections) {
        if (!AsciiCaseEqual(s.name, section)) continue;
        for (const auto& [k, text] : s.lines) {
            if (AsciiCaseEqual(k, key)) return text;
        }
        return fallback;
    }
    return fallback;
}

int WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                  const std::string& value) {
    std::vector<std::string> lines;
    (void)ReadRawLines(path, &lines);  // a missing file is created
    const std::string newLine = key + "=" + value;

    bool inSection = false;
    bool done = false;
    std::size_t sectionEnd = std::string::npos;  // insertion point after the section's last line
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        std::string_view name;
        if (SectionHeader(lines[i], &name)) {
            // Stops at the next header, so only the first section of that name is changed, the one
            // IniValue looks in.
            if (inSection) break;
            inSection = AsciiCaseEqual(name, section);
            if (inSection) sectionEnd = i + 1;
            continue;
        }
        if (!inSection) continue;
        if (!IsSkipped(lines[i])) {
            // Blank and comment lines do not move the insertion point. For "[A]", "x=1", "", "[B]"
            // it is 2, so a new key lands directly below x=1 and the empty line stays before
            // "[B]".
            sectionEnd = i + 1;
            if (AsciiCaseEqual(SplitIniLine(lines[i]).first, key)) {
                lines[i] = newLine;
                done = true;
            }
        }
    }
    if (!done) {
        if (sectionEnd == std::string::npos) {
            if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + section + "]");
            lines.push_back(newLine);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), newLine);
        }
    }

    std::string text;
    // ReadRawLines dropped carriage returns at line ends and the byte order mark, so the file is
    // written back without them.
    for (const auto& line : lines) text += line + "\n";
    // The text goes to a second file first; path keeps its old content until the rename.
    const std::string temporary = path + ".tmp";
    File file;
    int error = OpenReadWrite(temporary, true, &file);
    if (error != kErrorSuccess) return error;
    std::size_t written = 0;
    error = file.Write(text.data(), text.size(), &written);
    if (error == kErrorSuccess && written != text.size()) error = kErrorWriteFault;
    // The data has to reach the disk before the rename, or a crash could leave path naming an
    // incomplete file.
    if (error == kErrorSuccess) error = file.Sync();
    file.Close();
    if (error == kErrorSuccess && std::rename(temporary.c_str(), path.c_str()) != 0) error = LastError();
    if (error != kErrorSuccess) std::remove(temporary.c_str());
    return error;
}

}  // namespace sl
