/*
 * Maps errno values to the project's error numbers and those numbers to text, and carries one
 * copy-stop reason per thread. LastError reads errno and hands it to ErrorFromErrno, so it must
 * run before another call can change errno. NoteCopyStop and TakeCopyStop work as a one-slot
 * mailbox beside the plain error number: a later note replaces an earlier one, and taking it
 * empties the slot.
 */
#include "platform/Errors.h"

#include <cerrno>

namespace sl {

// Several errno values share one number, so the mapping cannot be reversed: EACCES, EPERM and
// EROFS all become kErrorAccessDenied.
int ErrorFromErrno(int e) {
    switch (e) {
        case 0: return kErrorSuccess;
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EMFILE:
        case ENFILE: return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS: return kErrorAccessDenied;
        case EBADF: return kErrorInvalidHandle;
        case ENOMEM: return kErrorNotEnoughMemory;
        case ENOMEDIUM:
        case ENXIO:
        case ENODEV: return kErrorNotReady;
        case EIO: return kErrorIoDevice;
        case EBUSY: return kErrorSharingViolation;
        // On Linux ENOTSUP has the same value, so it lands here too; a case of its own would not
        // compile.
        case EOPNOTSUPP: return kErrorNotSupported;
        case EEXIST: return kErrorFileExists;
        case EINVAL:
        case ESPIPE: return kErrorInvalidParameter;
        case EFBIG: return kErrorFileTooLarge;
        case EPIPE: return kErrorBrokenPipe;
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
        case ENAMETOOLONG: return kErrorFilenameTooLong;
        case ENOTEMPTY: return kErrorDirNotEmpty;
        case EISDIR: return kErrorDirectory;
        case ELOOP: return kErrorCantResolveFilename;
        default: return kErrorIoDevice;
    }
}

int LastError() {
    const int error = ErrorFromErrno(errno);
    // Meant for use after a failure, so an errno of 0 must not turn into success.
    return error == kErrorSuccess ? kErrorIoDevice : error;
}

// The texts are string literals: they last as long as the program and must not be freed. Numbers
// without a case, negative ones included, get the last text, so the result is never null.
const char* ErrorText(int error) {
    switch (error) {
        case kErrorSuccess: return "The operation completed successfully.";
        case kErrorFileNotFound: return "The file does not exist.";
        case kErrorPathNotFound: return "The path does not exist.";
        case kErrorTooManyOpenFiles: return "Too many files are open.";
        case kErrorAccessDenied: return "Access is denied.";
        case kErrorInvalidHandle: return "The file is not open.";
        case kErrorNotEnoughMemory: return "There is not enough memory.";
        case kErrorInvalidData: return "The data is invalid.";
        case kErrorCrcError: return "The data is damaged (CRC error).";
        case kErrorNotReady: return "The device is not ready.";
        case kErrorWriteFault: return "The device cannot be written.";
        case kErrorReadFault: return "The device cannot be read.";
        case kErrorSharingViolation: return "The device or file is in use.";
        case kErrorHandleEof: return "The end of the file was reached.";
        case kErrorNotSupported: return "The operation is not supported.";
        case kErrorFileExists: return "The file exists.";
        case kErrorInvalidParameter: return "The parameter is incorrect.";
        case kErrorBrokenPipe: return "The pipe has been ended.";
        case kErrorDiskFull: return "There is not enough space on the disk.";
        case kErrorInsufficientBuffer: return "The buffer is too small.";
        case kErrorInvalidName: return "The file name is not valid.";
        case kErrorDirNotEmpty: return "The folder is not empty.";
        case kErrorAlreadyExists: return "The file already exists.";
        case kErrorFilenameTooLong: return "The file name is too long.";
        case kErrorDirectory: return "The name is a folder.";
        case kErrorFileTooLarge: return "The file is too large for the destination.";
        case kErrorCantResolveFilename: return "The name cannot be resolved (a link loop).";
        case kErrorIoDevice: return "An input/output error occurred.";
        default: return "An unknown error occurred.";
    }
}

namespace {
// A reason noted on one thread is not seen by TakeCopyStop on another.
thread_local CopyStop lastCopyStop = CopyStop::kNone;
}  // namespace

void NoteCopyStop(CopyStop stop) { lastCopyStop = stop; }

CopyStop TakeCopyStop() {
    const CopyStop stop = lastCopyStop;
    // Cleared so that an old reason is not blamed on this thread's next copy.
    lastCopyStop = CopyStop::kNone;
    return stop;
}

}  // namespace sl
