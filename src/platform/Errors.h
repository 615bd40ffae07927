#pragma once
// The project's error numbers. They keep the values of the Windows error codes
// that the engines, jobs and stored results speak, so that every layer passes
// one small integer; errno values are mapped onto them here.

namespace sl {

enum : int {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorInvalidData = 13,
    kErrorNotReady = 21,
    kErrorWriteFault = 29,
    kErrorReadFault = 30,
    kErrorSharingViolation = 32,
    kErrorHandleEof = 38,
    kErrorNotSupported = 50,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorBrokenPipe = 109,
    kErrorDiskFull = 112,
    kErrorInsufficientBuffer = 122,
    kErrorInvalidName = 123,
    kErrorDirNotEmpty = 145,
    kErrorAlreadyExists = 183,
    kErrorFilenameTooLong = 206,
    kErrorDirectory = 267,
    kErrorFileTooLarge = 223,
    kErrorCantResolveFilename = 1921,
    kErrorCrcError = 23,
    kErrorIoDevice = 1117,
};

// The error number that stands for an errno value.
int ErrorFromErrno(int errnoValue);

// The error number of the current errno.
int LastError();

// Short English text for an error number, for messages and failure lists.
const char* ErrorText(int error);

// Why a copy of found data stopped short. The error number stays the one
// the engines have always given (a read fault); this says what it meant, for
// the text the user sees. Kept per thread: each copy runs on one.
enum class CopyStop { kNone, kOverwritten, kPastTargetEnd, kUnreadable, kDataLost };
void NoteCopyStop(CopyStop stop);
// The reason noted since the last call, and kNone again after it.
CopyStop TakeCopyStop();

}  // namespace sl
