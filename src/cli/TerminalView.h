#pragma once
// The command line's view of a job: progress on standard error (a bar on a
// terminal, plain lines otherwise) and answers to the job's questions from
// the command's options.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/JobView.h"

namespace sl::cli {

class TerminalView : public IJobView {
public:
    // answer gives the reply to a question by its message key.
    explicit TerminalView(std::function<int(const std::string& key)> answer);
    ~TerminalView() override;

    void SetText(const std::string& control, const std::string& text) override;
    void SetVisible(const std::string& control, bool visible) override;
    void SetProgress(int value) override;
    void AddDetailRow(const std::string& path, const std::string& status, bool failed) override;
    int Ask(const std::string& key, const std::string& text) override;
    void Close(int closeCode) override { closeCode_ = closeCode; }

    int CloseCode() const { return closeCode_; }
    // Failed rows, newest first, as the detail list keeps them.
    const std::vector<std::pair<std::string, std::string>>& Failures() const { return failures_; }
    // Ends the current progress line.
    void EndLine();

private:
    void Render(bool force);

    std::function<int(const std::string&)> answer_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> visible_;
    std::vector<std::pair<std::string, std::string>> failures_;
    int progress_ = -1;
    int lastPrinted_ = -100;
    int closeCode_ = 0;
    bool terminal_ = false;
    bool lineOpen_ = false;
    bool copying_ = false;
    std::string lastStage_;
};

}  // namespace sl::cli
