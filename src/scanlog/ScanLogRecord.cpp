#include "scanlog/ScanLogRecord.h"

#include <cstring>

#include "platform/Text.h"

namespace sl {

std::string_view ScanLogRecord::Name() const {
    const void* nul = std::memchr(name.data(), '\0', name.size());
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - name.data())
                                   : name.size();
    return std::string_view(name.data(), length);
}

void ScanLogRecord::SetName(std::string_view text) {
    const std::string cut = CutUtf8(text.substr(0, text.find('\0')), kNameBytes - 1);
    name.fill('\0');
    std::memcpy(name.data(), cut.data(), cut.size());
}

}  // namespace sl
