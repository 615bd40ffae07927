#pragma once
// An engine that can continue a saved deep scan of its target says so here;
// the scan job asks the user before such a scan continues.

#include <string>

namespace sl {

class IResumableScan {
public:
    virtual ~IResumableScan() = default;
    // A saved scan of this target was found when the engine was opened.
    virtual bool ResumeSavedScan() const = 0;
    // The saved scan's folder, to be deleted when the user declines.
    virtual std::string SavedScanFolder() const = 0;
    // Forget the saved scan: the next Scan starts anew.
    virtual void ClearResumeSavedScan() = 0;
};

}  // namespace sl
