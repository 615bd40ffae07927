#pragma once
// An engine that finds what a test tells it to, for the rules of the jobs.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/IFileRecoveryParse.h"
#include "core/IResumableScan.h"
#include "core/JobView.h"
#include "scanlog/ScanLogRecord.h"
#include "support/TestSupport.h"

namespace sl::test {

// Several methods are inert: OpenImage, ListChildren, GetFullPath, ReadFileData and others return
// 0 and leave their output arguments untouched.
class FakeEngine : public IFileRecoveryParse, public IResumableScan {
public:
    std::vector<ScanLogRecord> records;
    // How many progress reports one Scan makes; with 0 it succeeds without calling back.
    int scanReports = 3;
    // Counts the calls of Scan, including those a callback stopped.
    int scans = 0;
    bool resume = false;
    std::string savedFolder;
    // Points to a counter owned by the test, which must outlive the engine. The destructor raises
    // it, so a test can still see the destruction when the engine is gone.
    int* destroyed = nullptr;
    // Files below a folder record, copied when the folder is recovered.
    std::vector<std::string> folderFiles;

    ~FakeEngine() override {
        if (destroyed) ++*destroyed;
    }
    int OpenImage(const std::string&, std::uint16_t) override { return 0; }
    int OpenDisk(int, std::uint64_t, std::uint64_t, std::uint16_t) override { return 0; }
    int SetProgressCallbacks(ScanProgressCallback s, CopyProgressCallback c, void* u, int scale) override {
        scan_ = s;
        copy_ = c;
        user_ = u;
        scale_ = scale;
        return 0;
    }
    int Scan(const char*) override {
        ++scans;
        for (int i = 1; i <= scanReports; ++i) {
            // Multiplying before dividing keeps the integer steps even: three reports give 33, 66
            // and 100. Without a callback the scan runs on as if the answer were 0.
            const int answer = scan_ ? scan_(user_, i * 100 / scanReports, scale_, -1, 0, 0, 0, 0) : 0;
            if (answer != 0) return answer;
        }
        return 0;
    }
    int ListChildren(const ScanLogRecord*, int, std::vector<ScanLogRecord>&) override { return 0; }
    int CountFiles(const ScanLogRecord*, int, std::uint32_t*) override { return 0; }
    std::uint64_t GetRecordCount() override { return records.size(); }
    int GetFullPath(const ScanLogRecord&, std::string*) override { return 0; }
    // Needs SetProgressCallbacks first, because copy_ is called without a null check. For a folder
    // record the destination is the folder itself, for a file record it is the path of the file.
    int Recover(const ScanLogRecord* record, const std::string& destination, int) override {
        if (record->isFolder) {
            for (const auto& name : folderFiles) {
                const std::string path = destination + "/" + name;
                // Inside the loop, so a folder record without folderFiles leaves no folder behind.
                std::filesystem::create_directories(destination);
                WriteBytes(path, {1});
                const int answer = copy_(user_, 100, 100, 0, path);
                // A stop comes after the file was written, so that file and the ones before it
                // remain.
                if (answer != 0) return answer;
            }
            return 0;
        }
        std::filesystem::create_directories(std::filesystem::path(destination).parent_path());
        if (record->size == 99) {  // stands for a file that cannot be read
            // Error 30 is both reported and returned, whatever the callback answers. No file is
            // written, though the parent folder already exists by now.
            copy_(user_, 100, 100, 30, destination);
            return 30;
        }
        // The halfway report comes before the write, so a job that stops here finds no file at the
        // destination.
        const int half = copy_(user_, 50, 100, 0, destination);
        if (half != 0) return half;
        WriteBytes(destination, std::vector<unsigned char>(static_cast<std::size_t>(record->size), 7));
        return copy_(user_, 100, 100, 0, destination);
    }
    int NextUnallocatedExtent(std::uint64_t*, std::uint64_t*) override { return 0; }
    int SetSearchCallback(SearchProgressCallback cb, void* u) override {
        search_ = cb;
        searchUser_ = u;
        return 0;
    }
    // Matches by looking for the name's extension, dot included, anywhere in the filter: "a.jpg"
    // matches "*.jpg|*.png". Case counts, and a name without a dot never matches. Matches are
    // appended to the list without clearing it. A full run returns 1.
    int Search(const std::string& filter, std::vector<ScanLogRecord>& list) override {
        lastFilter = filter;
        for (const auto& r : records) {
            const std::string name(r.Name());
            const auto dot = name.rfind('.');
            if (dot != std::string::npos && filter.find(name.substr(dot)) != std::string::npos) list.push_back(r);
            // Called once per record, match or not, and after the record was added, so a stop
            // still keeps the current match.
            if (search_) {
                const int answer = search_(searchUser_, 50, 0);
                if (answer != 0) return answer;
            }
        }
        return 1;
    }
    int SearchInto(const std::string& filter, IFoundFileSink& sink) override {
        std::vector<ScanLogRecord> list;
        const int result = Search(filter, list);
        // Runs even when the search was stopped, so the sink receives what was found until then.
        for (const ScanLogRecord& record : list) sink.Add(record);
        return result;
    }
    int BuildAllocationMap() override { return 0; }
    int ReadFileData(const ScanLogRecord&, std::string*, unsigned char*, std::uint32_t*, ReadProgressCallback,
                     void*) override {
        return 0;
    }
    bool ResumeSavedScan() const override { return resume; }
    std::string SavedScanFolder() const override { return savedFolder; }
    void ClearResumeSavedScan() override { resume = false; }

    std::string lastFilter;

private:
    ScanProgressCallback scan_ = nullptr;
    CopyProgressCallback copy_ = nullptr;
    SearchProgressCallback search_ = nullptr;
    void* user_ = nullptr;
    void* searchUser_ = nullptr;
    int scale_ = 100;
};

// Records what a job shows and answers questions as told.
class RecordingView : public IJobView {
public:
    // Holds only the latest text of each control; a test that needs the sequence collects it
    // through onText.
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> visible;
    std::vector<std::pair<std::string, bool>> rows;  // path, failed
    std::vector<std::string> asked;
    std::vector<int> posted;
    // Stays at -1 until a job reports progress, which sets "no report" apart from 0 percent.
    int progress = -1;
    int closeCode = 0;
    // Gets the message key and returns the reply to the question; unless a test replaces it, every
    // question is answered with 1.
    std::function<int(const std::string&)> answer = [](const std::string&) { return 1; };
    // Called on every text change (lets a test act in the middle of a job).
    std::function<void(const std::string&, const std::string&)> onText;

    void SetText(const std::string& control, const std::string& text) override {
        texts[control] = text;
        // The text is stored first, so the handler already finds it in texts.
        if (onText) onText(control, text);
    }
    void SetVisible(const std::string& control, bool v) override { visible[control] = v; }
    void SetProgress(int value) override { progress = value; }
    void AddDetailRow(const std::string& path, const std::string&, bool failed) override {
        rows.emplace_back(path, failed);
    }
    int Ask(const std::string& key, const std::string&) override {
        asked.push_back(key);
        return answer(key);
    }
    void Post(int message) override { posted.push_back(message); }
    void Close(int code) override { closeCode = code; }
};

inline std::string EnglishText(const std::string& key) {
    static const std::map<std::string, std::string> texts = {
        {"MSG0701", "Scanning drive %c:"}, {"MSG0702", "Scanning volume %d"}, {"MSG0703", "Scanning image"},
        {"MSG0704", "Progress:"},          {"MSG0705", "Time remaining: unknown"},
        {"MSG0708", "Time remaining: "},   {"MSG1101", "Progress:"},
        {"MSG1102", "Done %d of %d, %d recovered, %d failed"},
        {"MSG1201", "Searching drive %c:"}, {"MSG1202", "Searching volume %d"}, {"MSG1203", "Searching %s"},
        {"MSG1204", "Searching:"}};
    const auto it = texts.find(key);
    // A key missing from the table is returned as its own text, so a test can expect the key
    // itself, as in "MSG0303 128 / 2000".
    return it == texts.end() ? key : it->second;
}

// Pass any size but 99 for a file that should be recovered, since FakeEngine::Recover fails for
// that one.
inline ScanLogRecord FileRecord(const std::string& name, std::uint32_t number, std::uint16_t label = 1001,
                                std::uint64_t size = 10) {
    ScanLogRecord r;
    r.SetName(name);
    r.recordNumber = number;
    r.rootLabel = label;
    r.size = size;
    r.engineKind = 4;
    return r;
}

}  // namespace sl::test
