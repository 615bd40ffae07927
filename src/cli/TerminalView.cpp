/*
 * Shows a job's progress on standard error and answers its questions through a callback. The
 * setters store the latest texts, visibility and percentage; SetProgress is what redraws, so a
 * changed text shows at the next progress step. On a terminal one line is overwritten in place,
 * and other output has to end it first.
 */
#include "cli/TerminalView.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/Text.h"

namespace sl::cli {

// Standard error is tested, not standard output, so the bar stays when results are redirected to a
// file.
TerminalView::TerminalView(std::function<int(const std::string& key)> answer)
    : answer_(std::move(answer)), terminal_(::isatty(STDERR_FILENO) == 1) {}

// Leaves the shell prompt on a line of its own.
TerminalView::~TerminalView() { EndLine(); }

void TerminalView::SetText(const std::string& control, const std::string& text) {
    texts_[control] = text;
    // Copy progress is each file's own; its rows say how the copy goes.
    if (control == "recovered" || control == "current") copying_ = true;
    // A repeated stage text prints nothing. A new one also resets lastPrinted_, so that even 0% is
    // printed again: 0 is above -100 + 10.
    if (control == "stage" && text != lastStage_) {
        EndLine();
        lastStage_ = text;
        fmt::print(stderr, "{}\n", TerminalText(text));
        lastPrinted_ = -100;
    }
}

void TerminalView::SetVisible(const std::string& control, bool visible) { visible_[control] = visible; }

void TerminalView::SetProgress(int value) {
    progress_ = value;
    Render(false);
}

void TerminalView::AddDetailRow(const std::string& path, const std::string& status, bool failed) {
    if (failed) failures_.insert(failures_.begin(), {path, status});
    copying_ = true;
    if (!terminal_) {
        // Each row with the counts so far: a log shows the copy as it goes.
        const auto counts = texts_.find("recovered");
        fmt::print(stderr, "{} {}{}{}\n", failed ? "  not copied" : "  copied", TerminalText(path),
                   failed ? " (" + status + ")" : "",
                   counts == texts_.end() ? std::string() : "   [" + counts->second + "]");
    }
}

int TerminalView::Ask(const std::string& key, const std::string& text) {
    EndLine();
    const int reply = answer_(key);
    // A reply of 1 is echoed as yes and all others as no. The three keys here are answered without
    // an echo.
    if (!text.empty() && key != "MSG0709" && key != "MSG1103" && key != "MSG1205") {
        fmt::print(stderr, "{} -> {}\n", text, reply == 1 ? "yes" : "no");
    }
    return reply;
}

void TerminalView::EndLine() {
    if (lineOpen_) std::fputc('\n', stderr);
    lineOpen_ = false;
}

// progress_ starts at -1 and is clamped, so a bar drawn early shows 0%. Controls never given a
// visibility count as visible.
void TerminalView::Render(bool force) {
    const int percent = std::clamp(progress_, 0, 100);
    auto text = [&](const char* control) -> std::string {
        const auto v = visible_.find(control);
        if (v != visible_.end() && !v->second) return {};
        const auto t = texts_.find(control);
        return t == texts_.end() ? std::string() : t->second;
    };
    std::string details;
    for (const char* control : {"sectors", "totalfile", "time", "rate", "recovered"}) {
        const std::string t = text(control);
        if (!t.empty()) details += "  " + t;
    }
    if (terminal_) {
        const int width = 30;
        // Integer division rounds down: 50% fills 15 of 30 cells, 99% fills 29, and only 100%
        // fills the bar.
        const int filled = percent * width / 100;
        // The carriage return goes back to the line's start, and the escape sequence erases what a
        // longer earlier line left behind.
        fmt::print(stderr, "\r[{}{}] {:3}%{}\x1b[K", std::string(static_cast<std::size_t>(filled), '#'),
                   std::string(static_cast<std::size_t>(width - filled), ' '), percent, details);
        std::fflush(stderr);
        lineOpen_ = true;
    } else if (copying_) {
        // A copy reports each file's own progress; its lines are the rows.
    } else if (force || percent >= lastPrinted_ + 10 || (percent == 100 && lastPrinted_ != 100)) {
        // In plain output a line appears after a rise of 10 or more, so 40 is followed by 50 at
        // the earliest; 100 is printed even after 95, but not twice.
        fmt::print(stderr, "{:3}%{}\n", percent, details);
        lastPrinted_ = percent;
    }
}

}  // namespace sl::cli
