#pragma once
// Converters that turn a found document or archive into something the
// preview pane can show: the start of a document's text, the top-left cells
// of a sheet, the text frames of the first slides, the first page of a PDF
// as a picture, or an archive's listing. Each runs outside programs only
// through the process runner, and each has a time limit, so a hostile file
// gives a failure (and the caller shows the raw start of the file), never a
// hang.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace sl {

// Where the converters find their helpers, and how long they may take.
struct ConverterSettings {
    // The folder of "tool" and "Extract", ending with "/".
    std::string toolsFolder;
    // The scan log folder: the PDF page is left there as "tmp.jpg".
    std::string scanLogFolder;
    // Outside programs: a path, or a name looked up on PATH.
    std::string catdoc = "catdoc";
    std::string xls2csv = "xls2csv";
    std::string catppt = "catppt";
    std::string soffice = "soffice";
    // The page renderer and the archive lister.
    std::chrono::milliseconds toolTimeout{15000};
    // catdoc, xls2csv and catppt.
    std::chrono::milliseconds legacyTimeout{10000};
    // LibreOffice: a cold start with a fresh profile takes several seconds.
    std::chrono::milliseconds officeTimeout{30000};
    // Set by another thread to give up: a running program is ended at once.
    const std::atomic<bool>* stop = nullptr;

    // ApplicationFolder() + "tools/" and the application-data ScanLog folder.
    static ConverterSettings Defaults();
};

class IDocumentView {
public:
    virtual ~IDocumentView() = default;
    // Converts the file at input. 0 on success with the result in *text
    // (UTF-8); for a PDF the result is the picture file PdfPicturePath()
    // and *text is left alone. Any other value: nothing to show, the caller
    // shows the start of the file instead.
    virtual int Convert(const std::string& input, std::string* text) = 0;
};

// The converter for a lower-case extension without the dot, chosen by
// substring of the Word, PowerPoint, Excel, PDF and archive lists in that
// order ("do" gets the Word converter); none for other extensions.
std::unique_ptr<IDocumentView> CreateDocumentView(std::string_view extension,
                                                  const ConverterSettings& settings = ConverterSettings::Defaults());

// Where the PDF converter leaves the picture of page 1: "tmp.jpg" in the
// scan log folder (it holds PNG data).
std::string PdfPicturePath(const ConverterSettings& settings = ConverterSettings::Defaults());

// Result limits.
inline constexpr std::size_t kWordCharacters = 2048;
inline constexpr int kSheetRows = 10;
inline constexpr int kSheetColumns = 10;
inline constexpr int kSlides = 20;

class CWord final : public IDocumentView {
public:
    explicit CWord(ConverterSettings settings) : settings_(std::move(settings)) {}
    int Convert(const std::string& input, std::string* text) override;

private:
    ConverterSettings settings_;
};

class CExcel final : public IDocumentView {
public:
    explicit CExcel(ConverterSettings settings) : settings_(std::move(settings)) {}
    int Convert(const std::string& input, std::string* text) override;

private:
    ConverterSettings settings_;
};

class CPPT final : public IDocumentView {
public:
    explicit CPPT(ConverterSettings settings) : settings_(std::move(settings)) {}
    int Convert(const std::string& input, std::string* text) override;

private:
    ConverterSettings settings_;
};

class CPDF final : public IDocumentView {
public:
    explicit CPDF(ConverterSettings settings) : settings_(std::move(settings)) {}
    int Convert(const std::string& input, std::string* text) override;

private:
    ConverterSettings settings_;
};

class CZIP final : public IDocumentView {
public:
    explicit CZIP(ConverterSettings settings) : settings_(std::move(settings)) {}
    int Convert(const std::string& input, std::string* text) override;

private:
    ConverterSettings settings_;
};

}  // namespace sl
