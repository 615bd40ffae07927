#pragma once
// The job windows, each a modal view of one library job running on its own
// worker thread: scan, search, recover and disk image creation. The Run
// functions create the window over its owner, run it and return its close code.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/IFoundFileSink.h"
#include "core/ScanTarget.h"
#include "jobs/RecoverJob.h"
#include "scanlog/ScanLogRecord.h"
#include "scanlog/ScanSession.h"

namespace sl::ui {

// post receives the worker's completion message (1025, 1026) on the GUI thread.
using PostToOwner = std::function<void(int message)>;

// The scan's session (where its logs went) is handed back through session.
int RunScanWindow(QWidget* owner, std::vector<ScanTarget*> targets, int scanKind, PostToOwner post,
                  std::shared_ptr<ScanSession>* session = nullptr);
// Each found file goes to found while the search reads the scan logs.
int RunSearchWindow(QWidget* owner, std::vector<ScanTarget*> targets, std::string filter, IFoundFileSink& found,
                    PostToOwner post);
int RunRecoverWindow(QWidget* owner, std::vector<ScanTarget*> targets, const IRecoverSelection& selection,
                     std::string recoverFolder);
int RunCreateImageWindow(QWidget* owner, std::string imagePath, int wholeDiskNumber,
                         std::vector<const ScanTarget*> sources);

}  // namespace sl::ui
