// tool: renders pages of a PDF to PNG pictures.
//
//   tool INPUT -f FIRST -l LAST ROOT
//
// writes ROOT-000001.png for page 1 and so on (six digits, 1-based). Pages
// are drawn at 150 dpi, smaller when a page is so large that its picture
// would pass the pixel limits, so no page size can exhaust memory. Exit
// status: 0 when every asked page was written, 1 otherwise, 2 for bad usage.

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr double kDpi = 150.0;
constexpr double kMaxSide = 4096.0;          // pixels
constexpr double kMaxPixels = 16.0 * 1024 * 1024;
constexpr int kMaxPages = 16;                // pages written per run

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitAddressSpace = false;  // the sanitizer reserves far more
#else
constexpr bool kLimitAddressSpace = true;
#endif

void LimitMemory() {
    // A hostile PDF may make the renderer allocate without end; it then fails
    // here instead of taking the machine's memory.
    if (!kLimitAddressSpace) return;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 1536ull * 1024 * 1024;
    ::setrlimit(RLIMIT_AS, &limit);
}

bool ParsePage(const char* text, int* page) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1000000) return false;
    *page = static_cast<int>(value);
    return true;
}

void IgnorePopplerMessage(const std::string&, void*) {}

// The resolution that keeps a page of w x h points inside the pixel limits.
double ResolutionFor(double widthPoints, double heightPoints) {
    double dpi = kDpi;
    const double w = widthPoints / 72.0 * dpi;
    const double h = heightPoints / 72.0 * dpi;
    double scale = 1.0;
    if (w > kMaxSide) scale = std::min(scale, kMaxSide / w);
    if (h > kMaxSide) scale = std::min(scale, kMaxSide / h);
    if (w * h * scale * scale > kMaxPixels) scale = std::min(scale, std::sqrt(kMaxPixels / (w * h)));
    return dpi * scale;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input;
    std::string root;
    int first = 1;
    int last = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-f" || arg == "-l") && i + 1 < argc) {
            if (!ParsePage(argv[++i], arg == "-f" ? &first : &last)) {
                std::fprintf(stderr, "tool: bad page number\n");
                return 2;
            }
        } else if (input.empty()) {
            input = arg;
        } else if (root.empty()) {
            root = arg;
        } else {
            std::fprintf(stderr, "usage: tool INPUT -f FIRST -l LAST ROOT\n");
            return 2;
        }
    }
    if (input.empty() || root.empty() || last < first) {
        std::fprintf(stderr, "usage: tool INPUT -f FIRST -l LAST ROOT\n");
        return 2;
    }
    last = std::min(last, first + kMaxPages - 1);
    LimitMemory();
    poppler::set_debug_error_function(IgnorePopplerMessage, nullptr);

    try {
        std::unique_ptr<poppler::document> document(poppler::document::load_from_file(input));
        if (!document || document->is_locked()) {
            std::fprintf(stderr, "tool: the PDF cannot be opened\n");
            return 1;
        }
        const int pages = document->pages();
        if (first > pages) {
            std::fprintf(stderr, "tool: the PDF has %d pages\n", pages);
            return 1;
        }
        last = std::min(last, pages);
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_image_format(poppler::image::format_rgb24);
        int failed = 0;
        for (int number = first; number <= last; ++number) {
            std::unique_ptr<poppler::page> page(document->create_page(number - 1));
            if (!page) {
                ++failed;
                continue;
            }
            const poppler::rectf box = page->page_rect(poppler::media_box);
            const bool sideways = page->orientation() == poppler::page::landscape ||
                                  page->orientation() == poppler::page::seascape;
            const double w = sideways ? box.height() : box.width();
            const double h = sideways ? box.width() : box.height();
            if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
                ++failed;
                continue;
            }
            const double dpi = ResolutionFor(w, h);
            const poppler::image picture = renderer.render_page(page.get(), dpi, dpi);
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "-%06d.png", number);
            const std::string output = root + suffix;
            // Written under another name first, so that a reader never takes
            // a half-written picture.
            const std::string partial = output + ".part";
            if (!picture.is_valid() || !picture.save(partial, "png") || std::rename(partial.c_str(), output.c_str()) != 0) {
                std::remove(partial.c_str());
                ++failed;
            }
        }
        if (failed != 0) {
            std::fprintf(stderr, "tool: %d page(s) could not be drawn\n", failed);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tool: %s\n", e.what());
        return 1;
    }
}
