// Office packages from arbitrary bytes: the zip is opened as a file, and its
// XML parts read as a Word, Excel and PowerPoint document in both the OOXML
// and the OpenDocument form; the same bytes are read as delimited text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "preview/OfficeFormats.h"

namespace {

const std::string& Input() {
    static const std::string path = [] {
        char pattern[] = "/tmp/sectorlark-fuzz-office-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp") + "/input";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(Input().c_str(), "wb");
    if (f == nullptr) return 0;
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    using namespace sl::preview;
    std::string text;
    SheetWindow window;
    DocxText(Input(), 2048, &text);
    OdtText(Input(), 2048, &text);
    XlsxWindow(Input(), &window);
    OdsWindow(Input(), &window);
    PptxText(Input(), 20, &text);
    OdpText(Input(), 20, &text);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    WindowText(DelimitedWindow(bytes, ','));
    WindowText(DelimitedWindow(bytes, '\t'));
    return 0;
}
