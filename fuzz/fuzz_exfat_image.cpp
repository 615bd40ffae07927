// The exFAT quick scan over small images made of arbitrary bytes.
#include "FuzzSupport.h"
#include "exfat/CFastExfatRecovery.h"

namespace {
std::shared_ptr<sl::ScanSession> gSession;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gSession = fuzz::MakeSession("/tmp/sectorlark-fuzz-exfat-XXXXXX");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::RunQuickEngine<sl::CFastExfatRecovery>(gSession, data, size);
}
