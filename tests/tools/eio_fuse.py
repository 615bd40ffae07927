#!/usr/bin/python3
"""A failing disk for tests: shows an image read-only as MOUNTPOINT/disk.img,
and fails with EIO every read that touches a bad range.

    eio_fuse.py IMAGE MOUNTPOINT [FIRST:COUNT,...] [--delay-ms N]

FIRST and COUNT are 512-byte sectors. --delay-ms slows every failing read, as
a real disk's retries do. Runs in the foreground until unmounted
(fusermount -u MOUNTPOINT) or interrupted.
"""
import errno
import os
import stat
import sys
import time

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:  # fusepy installed from PyPI names its module fuse
    from fuse import FUSE, FuseOSError, Operations

NAME = "/disk.img"


class FailingImage(Operations):
    def __init__(self, image, bad, delay):
        self.fd = os.open(image, os.O_RDONLY)
        self.size = os.fstat(self.fd).st_size
        self.bad = sorted(bad)
        self.delay = delay

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o555, st_nlink=2, st_atime=now, st_mtime=now, st_ctime=now)
        if path == NAME:
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=self.size,
                        st_atime=now, st_mtime=now, st_ctime=now)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", NAME[1:]]

    def open(self, path, flags):
        if path != NAME:
            raise FuseOSError(errno.ENOENT)
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return 0

    def read(self, path, size, offset, fh):
        end = offset + size
        for first, count in self.bad:
            if first * 512 < end and offset < (first + count) * 512:
                if self.delay:
                    time.sleep(self.delay)
                raise FuseOSError(errno.EIO)
        return os.pread(self.fd, size, offset)


def main():
    args = sys.argv[1:]
    delay = 0.0
    if "--delay-ms" in args:
        i = args.index("--delay-ms")
        delay = int(args[i + 1]) / 1000.0
        del args[i:i + 2]
    image, mountpoint = args[0], args[1]
    bad = []
    if len(args) > 2 and args[2]:
        for part in args[2].split(","):
            first, count = part.split(":")
            bad.append((int(first), int(count)))
    # direct_io: the program's reads reach us as it makes them, without the
    # page cache widening them into neighbouring bad ranges.
    FUSE(FailingImage(image, bad, delay), mountpoint, foreground=True, ro=True, direct_io=True,
         nothreads=True)


if __name__ == "__main__":
    main()
