#pragma once
// Engines that can be opened through a reader already open on their target,
// so that detection and every engine of one job read one open target.

#include "core/DiskReader.h"
#include "core/EngineTarget.h"

namespace sl {

class ISharedOpen {
public:
    virtual ~ISharedOpen() = default;
    // As OpenImage or OpenDisk (or OpenImagePartition, for a place with an
    // image path that is not an image: one partition of a whole-disk image),
    // reading through shared.
    virtual int OpenOn(const DiskReader& shared, const TargetPlace& place) = 0;
};

}  // namespace sl
