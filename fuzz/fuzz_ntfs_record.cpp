// One MFT record of any bytes: fix-up, attribute walk, names, resident
// values and run lists, on both record sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/MftRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t recordSize : {std::size_t{1024}, std::size_t{4096}}) {
        // The record as it would lie in its 8 KiB read window, and alone.
        for (std::size_t window : {sl::kMftWindowBytes, std::min(size, recordSize)}) {
            std::vector<unsigned char> record(window, 0);
            std::copy_n(data, std::min(size, window), record.begin());
            sl::ApplyFixup(record, recordSize);
            const sl::ByteView view(record.data(), record.size());
            for (std::size_t limit : {std::size_t{view.U32(sl::ntfs::kRecordBytesInUse)}, window}) {
                sl::WalkAttributes(view, limit, [&](std::uint32_t type, sl::ByteView attribute) {
                    sl::FileNameInfo name;
                    if (type == sl::ntfs::kAttrFileName) (void)sl::DecodeFileName(attribute, &name);
                    if (sl::IsResident(attribute)) {
                        (void)sl::ResidentValue(attribute);
                    } else {
                        for (std::int32_t sector : {512, 4096}) {
                            sl::RunList runs;
                            sl::DecodeRuns(attribute, sector, &runs);
                            (void)sl::ResolveRuns(runs, 2048, 8);
                        }
                    }
                    return true;
                });
            }
        }
    }
    return 0;
}
