"""Windows' file rules, emulated on Linux inside one interpreter.

install() turns this interpreter's runtime into one that shows a module what
the Windows build of the runtime shows it, as far as files go:

- no fcntl module; os without fchown, chown, fchmod, the extended attribute
  functions, posix_fallocate, fdatasync, pread/pwrite and the open flags that
  Windows lacks; os.O_BINARY and os.O_TEXT present;
- an msvcrt module whose locking(fd, mode, nbytes) takes byte range locks
  from the descriptor's current position, as the C runtime's _locking does:
  exclusive, per handle, not overlapping one another, each unlocked by its
  exact range, LK_LOCK and LK_RLCK tried 10 times one second apart before
  they fail with EDEADLOCK, LK_NBLCK and LK_NBRLCK once, failing with EACCES;
- those locks are mandatory: os.read, os.write and os.ftruncate through any
  other handle fail with EACCES (ERROR_LOCK_VIOLATION as the C runtime maps
  it) when they touch a locked byte, and only then; a lock goes when its
  handle is closed or its process ends;
- a file open anywhere (the runtime opens files without delete sharing)
  cannot be removed, renamed or replaced, nor can a file be replaced by
  one that is open; a file without its write bit (the read-only attribute)
  can be neither removed, replaced, nor opened for writing or truncating,
  whoever asks; os.rename onto an existing file fails;
- a folder cannot be opened with os.open;
- a handle may seek to any position below 2**63, as SetFilePointerEx
  allows, also where this file system refuses (ext4 stops near 2**44):
  there a read gives nothing and a write fails, and locks are taken there
  as anywhere;
- a descriptor opened only for reading cannot be synced (FlushFileBuffers
  needs write access);
- text is written with CR LF. The compiled io module takes the line end
  that text mode writes from how the runtime was built, not from anything a
  program can change; so os.linesep is "\\r\\n", and io.open,
  io.TextIOWrapper and the builtin open are the runtime's pure Python ones
  (_pyio), which write os.linesep and reach files only through os.

Locks and opens are seen by every emulated process that shares the state
folder named by VELMORA_WINDOWS_STATE. Each emulated handle holds two open
file descriptions of small files in that folder, named after the file's
device and inode: one that holds a shared lock on byte 0 of the ".open" file
while the handle is open, one that holds the handle's byte range locks on the
".locks" file as open file description locks. The kernel drops both when the
handle is closed or its process is killed, as Windows drops a handle's locks.
Every check and the operation it guards run under one exclusive lock of the
folder's "mutex" file, so no emulated process acts between the two.

A program that opens files with delete sharing (FILE_SHARE_DELETE, as
scanners and indexers do) calls open_sharing_delete(): its handle does not
stop the file's removal or renaming, and a file removed while so open goes
from its folder at once, as with the POSIX semantics of Windows 10's NTFS.

Not emulated: path syntax (drive letters, backslashes, case-insensitive and
reserved names), the ANSI code page as the default encoding (the encoding
stays this system's), CR LF on standard output, os.name and sys.platform,
opens by processes outside the emulation, duplicated descriptors sharing a
handle's locks, and the state of a file whose removal is pending.
"""

import _pyio
import ast
import builtins
import errno
import fcntl
import io
import operator
import os
import stat
import struct
import subprocess
import sys
import threading
import time
import types

STATE_VARIABLE = "VELMORA_WINDOWS_STATE"

# What the Windows build of the runtime's os module lacks, of what a module
# might look for.
ABSENT_FROM_OS = (
    "fchown", "chown", "lchown", "fchmod", "lchmod", "listxattr", "getxattr", "setxattr", "removexattr",
    "posix_fallocate", "posix_fadvise", "fdatasync", "pread", "pwrite", "preadv", "pwritev", "readv", "writev",
    "O_NOFOLLOW", "O_DIRECTORY", "O_CLOEXEC", "O_NONBLOCK", "O_NDELAY", "O_SYNC", "O_DSYNC", "O_RSYNC",
    "O_NOCTTY", "O_NOATIME", "O_PATH", "O_TMPFILE", "O_DIRECT", "O_LARGEFILE", "O_ASYNC", "O_FSYNC",
    "O_ACCMODE",
)

# The Windows values; never passed on to Linux.
O_BINARY = 0x8000
O_TEXT = 0x4000

LK_UNLCK, LK_LOCK, LK_NBLCK, LK_RLCK, LK_NBRLCK = range(5)
LOCK_ATTEMPTS = 10
LOCK_RETRY_SECONDS = 1

# struct flock of x86-64 Linux: l_type, l_whence, l_start, l_len, l_pid.
FLOCK = "hhxxxxqqixxxx"
OFF_MAX = (1 << 63) - 1
C_LONG = (-(1 << 31), (1 << 31) - 1)  # long is 32 bits on Windows

# How the emulation opens its own small files.
SIDE_FLAGS = os.O_RDWR | os.O_CLOEXEC

SHARING_VIOLATION = "The process cannot access the file because it is being used by another process"
ACCESS_DENIED = "Access is denied"
ALREADY_EXISTS = "Cannot create a file when that file already exists"

real = types.SimpleNamespace(**{name: getattr(os, name) for name in (
    "open", "close", "read", "write", "ftruncate", "truncate", "fsync", "replace", "rename", "unlink", "remove",
    "stat", "lstat", "fstat", "lseek")})


class State:
    """The shared state folder and this process's emulated handles."""

    def __init__(self, folder):
        self.folder = folder
        self.handles = {}  # descriptor -> Handle
        self.threads = threading.Lock()
        self.mutex_fd = None

    def __enter__(self):
        self.threads.acquire()
        try:
            if self.mutex_fd is None:
                self.mutex_fd = real.open(os.path.join(self.folder, "mutex"), SIDE_FLAGS | os.O_CREAT,
                                          0o666)
            fcntl.flock(self.mutex_fd, fcntl.LOCK_EX)
        except BaseException:
            self.threads.release()
            raise
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.mutex_fd, fcntl.LOCK_UN)
        self.threads.release()

    def side_file(self, status, kind):
        return os.path.join(self.folder, f"{status.st_dev}-{status.st_ino}.{kind}")

    def open_anywhere(self, status):
        """Whether any emulated handle has the file of `status` open."""
        try:
            probe = real.open(self.side_file(status, "open"), SIDE_FLAGS)
        except FileNotFoundError:
            return False
        try:
            return range_lock(probe, fcntl.F_OFD_GETLK, fcntl.F_WRLCK, 0, 1) != fcntl.F_UNLCK
        finally:
            real.close(probe)


state = None


def range_lock(fd, command, kind, start, length):
    """An open file description lock request; for F_OFD_GETLK, the type of the
    lock in the way (F_UNLCK for none)."""
    request = struct.pack(FLOCK, kind, os.SEEK_SET, start, length, 0)
    answer = fcntl.fcntl(fd, command, request)
    return struct.unpack(FLOCK, answer)[0]


class Handle:
    def __init__(self, fd, flags, status, shares_delete=False):
        self.fd = fd
        self.writable = flags & (os.O_WRONLY | os.O_RDWR) != 0
        self.appending = flags & os.O_APPEND != 0
        self.regions = []  # (start, length) of this handle's locks
        # A position that this file system cannot seek to but Windows can
        # (any below 2**63), while the handle is there.
        self.far = None
        self.presence = real.open(state.side_file(status, "open"), SIDE_FLAGS | os.O_CREAT, 0o666)
        self.locks = real.open(state.side_file(status, "locks"), SIDE_FLAGS | os.O_CREAT, 0o666)
        if not shares_delete:
            range_lock(self.presence, fcntl.F_OFD_SETLK, fcntl.F_RDLCK, 0, 1)

    def release(self):
        # Closing the descriptions lets their locks go.
        real.close(self.presence)
        real.close(self.locks)

    def position(self):
        return real.lseek(self.fd, 0, os.SEEK_CUR) if self.far is None else self.far

    def blocked(self, start, length):
        """Whether another handle holds a lock on a byte of [start, start + length)."""
        length = min(length, OFF_MAX - start + 1)
        if length <= 0:
            return False
        return range_lock(self.locks, fcntl.F_OFD_GETLK, fcntl.F_WRLCK, start, length) != fcntl.F_UNLCK


def lock_violation():
    return PermissionError(errno.EACCES, os.strerror(errno.EACCES))


def is_read_only(status):
    return stat.S_ISREG(status.st_mode) and not status.st_mode & stat.S_IWRITE


def status_or_none(function, path, **kwargs):
    try:
        return function(path, **kwargs)
    except (OSError, ValueError):
        return None


def refuse_removal(path, status, message_path=None, other=None):
    """Raises what Windows says when the entry of `status` may not be removed
    or renamed away."""
    if stat.S_ISDIR(status.st_mode) or is_read_only(status):
        raise PermissionError(errno.EACCES, ACCESS_DENIED, message_path or path, None, other)
    if state.open_anywhere(status):
        raise PermissionError(errno.EACCES, SHARING_VIOLATION, message_path or path, None, other)


def open_sharing_delete(path, flags, mode=0o777):
    """os.open for a handle that lets the file be removed or renamed meanwhile."""
    return emulated_open(path, flags, mode, shares_delete=True)


def emulated_open(path, flags, mode=0o777, *, dir_fd=None, shares_delete=False):
    flags &= ~(O_BINARY | O_TEXT)
    found = status_or_none(real.stat, path, dir_fd=dir_fd)
    if found is not None and not (stat.S_ISREG(found.st_mode) or stat.S_ISDIR(found.st_mode)):
        return real.open(path, flags, mode, dir_fd=dir_fd)  # a FIFO or a device: not a file handle here
    with state:
        found = status_or_none(real.stat, path, dir_fd=dir_fd)
        if found is not None:
            if stat.S_ISDIR(found.st_mode):
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
            writes = flags & (os.O_WRONLY | os.O_RDWR | os.O_TRUNC)
            if writes and is_read_only(found) and not flags & os.O_EXCL:
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
            if flags & os.O_TRUNC and found.st_size and blocked_elsewhere(found, 0, found.st_size):
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
        fd = real.open(path, flags, mode, dir_fd=dir_fd)
        try:
            status = real.fstat(fd)
            if stat.S_ISREG(status.st_mode):
                stale = state.handles.pop(fd, None)
                if stale is not None:
                    stale.release()
                state.handles[fd] = Handle(fd, flags, status, shares_delete)
        except BaseException:
            real.close(fd)
            raise
    return fd


def blocked_elsewhere(status, start, length):
    """Whether any emulated handle holds a lock on a byte of the range, seen
    from a handle that holds none."""
    probe = real.open(state.side_file(status, "locks"), SIDE_FLAGS | os.O_CREAT, 0o666)
    try:
        length = min(length, OFF_MAX - start + 1)
        return range_lock(probe, fcntl.F_OFD_GETLK, fcntl.F_WRLCK, start, length) != fcntl.F_UNLCK
    finally:
        real.close(probe)


def emulated_close(fd):
    handle = state.handles.get(fd)
    if handle is None:
        return real.close(fd)
    with state:
        if state.handles.get(fd) is handle:
            del state.handles[fd]
            handle.release()
        return real.close(fd)


def emulated_read(fd, length):
    handle = state.handles.get(fd)
    if handle is None:
        return real.read(fd, length)
    with state:
        if handle.blocked(handle.position(), length):
            raise lock_violation()
        return b"" if handle.far is not None else real.read(fd, length)


def emulated_write(fd, data):
    handle = state.handles.get(fd)
    if handle is None:
        return real.write(fd, data)
    with state:
        start = real.fstat(fd).st_size if handle.appending else handle.position()
        if handle.blocked(start, memoryview(data).nbytes):
            raise lock_violation()
        if handle.far is not None and not handle.appending:
            raise OSError(errno.EINVAL, "a write this far past the end cannot be emulated")
        return real.write(fd, data)


def emulated_lseek(fd, position, how):
    handle = state.handles.get(fd)
    if handle is None:
        return real.lseek(fd, position, how)
    position = operator.index(position)
    if how == os.SEEK_CUR:
        position += handle.position()
    elif how == os.SEEK_END:
        position += real.fstat(fd).st_size
    elif how != os.SEEK_SET:
        return real.lseek(fd, position, how)  # SEEK_DATA and the like: this system's answer
    if position < 0:
        raise OSError(errno.EINVAL, os.strerror(errno.EINVAL))
    if position > OFF_MAX:
        raise OverflowError("Python int too large to convert to C long long")
    try:
        handle.far = None
        return real.lseek(fd, position, os.SEEK_SET)
    except OSError as error:
        if error.errno != errno.EINVAL:
            raise
        handle.far = position
        return position


def emulated_ftruncate(fd, length):
    handle = state.handles.get(fd)
    if handle is None:
        return real.ftruncate(fd, length)
    with state:
        size = real.fstat(fd).st_size
        # The bytes that the new end cuts off or adds.
        if handle.blocked(min(size, length), abs(size - length)):
            raise lock_violation()
        return real.ftruncate(fd, length)


def emulated_truncate(path, length):
    if isinstance(path, int):
        return emulated_ftruncate(path, length)
    fd = emulated_open(path, os.O_WRONLY)
    try:
        emulated_ftruncate(fd, length)
    finally:
        emulated_close(fd)


def emulated_fsync(fd):
    handle = state.handles.get(fd if isinstance(fd, int) else fd.fileno())
    if handle is not None and not handle.writable:
        raise OSError(errno.EBADF, os.strerror(errno.EBADF))
    return real.fsync(fd)


def emulated_unlink(path, *, dir_fd=None):
    with state:
        found = status_or_none(real.lstat, path, dir_fd=dir_fd)
        if found is not None:
            refuse_removal(path, found)
        return real.unlink(path, dir_fd=dir_fd)


def moved(function, src, dst, src_dir_fd, dst_dir_fd, replacing):
    with state:
        source = status_or_none(real.lstat, src, dir_fd=src_dir_fd)
        if source is not None and state.open_anywhere(source):
            raise PermissionError(errno.EACCES, SHARING_VIOLATION, src, None, dst)
        target = status_or_none(real.lstat, dst, dir_fd=dst_dir_fd)
        if target is not None and source is not None and not os.path.samestat(source, target):
            if not replacing:
                raise FileExistsError(errno.EEXIST, ALREADY_EXISTS, src, None, dst)
            refuse_removal(src, target, src, dst)
        return function(src, dst, src_dir_fd=src_dir_fd, dst_dir_fd=dst_dir_fd)


def emulated_replace(src, dst, *, src_dir_fd=None, dst_dir_fd=None):
    return moved(real.replace, src, dst, src_dir_fd, dst_dir_fd, replacing=True)


def emulated_rename(src, dst, *, src_dir_fd=None, dst_dir_fd=None):
    return moved(real.rename, src, dst, src_dir_fd, dst_dir_fd, replacing=False)


def as_c_int(value, bounds, name):
    value = operator.index(value)
    if not bounds[0] <= value <= bounds[1]:
        raise OverflowError(f"Python int too large to convert to C {name}")
    return value


def locking(fd, mode, nbytes):
    """msvcrt.locking: locks or unlocks nbytes bytes from fd's current position."""
    fd = as_c_int(fd, C_LONG, "int")
    mode = as_c_int(mode, C_LONG, "int")
    nbytes = as_c_int(nbytes, C_LONG, "long")
    sys.audit("msvcrt.locking", fd, mode, nbytes)
    handle = state.handles.get(fd)
    if handle is None:
        real.fstat(fd)  # EBADF for a descriptor that is not open
        raise OSError(errno.EINVAL, os.strerror(errno.EINVAL))
    if nbytes < 0 or mode not in (LK_UNLCK, LK_LOCK, LK_NBLCK, LK_RLCK, LK_NBRLCK):
        raise OSError(errno.EINVAL, os.strerror(errno.EINVAL))
    start = handle.position()
    if nbytes and start + nbytes - 1 > OFF_MAX:
        # Windows takes unsigned 64-bit ranges; Linux locks stop at 2**63 - 1.
        raise OSError(errno.EINVAL, "a range past 2**63 - 1 cannot be emulated")
    region = (start, nbytes)
    if mode == LK_UNLCK:
        with state:
            if region not in handle.regions:
                raise lock_violation()  # ERROR_NOT_LOCKED
            handle.regions.remove(region)
            if nbytes:
                range_lock(handle.locks, fcntl.F_OFD_SETLK, fcntl.F_UNLCK, start, nbytes)
        return None
    attempts = LOCK_ATTEMPTS if mode in (LK_LOCK, LK_RLCK) else 1
    for attempt in range(attempts):
        if attempt:
            time.sleep(LOCK_RETRY_SECONDS)
        with state:
            if try_lock(handle, start, nbytes):
                handle.regions.append(region)
                return None
    if attempts > 1:
        raise OSError(errno.EDEADLOCK, os.strerror(errno.EDEADLOCK))
    raise lock_violation()


def try_lock(handle, start, nbytes):
    # Locks of one handle never overlap; a range of no bytes overlaps nothing.
    if nbytes == 0:
        return True
    if any(length and start < other + length and other < start + nbytes for other, length in handle.regions):
        return False
    try:
        range_lock(handle.locks, fcntl.F_OFD_SETLK, fcntl.F_WRLCK, start, nbytes)
    except (BlockingIOError, PermissionError):
        return False
    return True


def setmode(fd, flags):
    """msvcrt.setmode: every descriptor here is binary already."""
    real.fstat(fd)
    return O_BINARY


def msvcrt_module():
    module = types.ModuleType("msvcrt", "Emulated Windows C runtime file functions.")
    module.LK_UNLCK, module.LK_LOCK, module.LK_NBLCK, module.LK_RLCK, module.LK_NBRLCK = range(5)
    module.locking = locking
    module.setmode = setmode
    return module


def install(folder=None):
    """Makes this interpreter's runtime show Windows' file rules; the state
    folder is shared with every other emulated process that names it."""
    global state
    if state is not None:
        return
    state = State(folder or os.environ[STATE_VARIABLE])
    sys.modules["fcntl"] = None  # the emulation keeps its own reference
    sys.modules["msvcrt"] = msvcrt_module()
    for name in ABSENT_FROM_OS:
        if hasattr(os, name):
            delattr(os, name)
    os.O_BINARY = O_BINARY
    os.O_TEXT = O_TEXT
    os.linesep = "\r\n"
    os.open = emulated_open
    os.close = emulated_close
    os.read = emulated_read
    os.write = emulated_write
    os.ftruncate = emulated_ftruncate
    os.lseek = emulated_lseek
    os.truncate = emulated_truncate
    os.fsync = emulated_fsync
    os.unlink = emulated_unlink
    os.remove = emulated_unlink
    os.replace = emulated_replace
    os.rename = emulated_rename
    io.open = builtins.open = _pyio.open
    io.TextIOWrapper = _pyio.TextIOWrapper
    io.FileIO = _pyio.FileIO


PREAMBLE = "import emulated_windows\nemulated_windows.install()\n"


# The parent's side: emulated children that run the statements they are sent.

AGENT = PREAMBLE + """\
import ast, msvcrt, os, sys
names = {"os": os, "msvcrt": msvcrt}
for line in sys.stdin:
    statements = ast.literal_eval(line)
    try:
        exec(compile(statements, "<agent>", "exec"), names)
        answer = ("ok", repr(names.pop("result", None)))
    except Exception as error:
        answer = ("error", type(error).__name__, getattr(error, "errno", None), str(error))
    print(repr(answer), flush=True)
"""


class Agent:
    """An emulated process that runs the statements it is sent, one batch at
    a time, in one namespace; `result`, if a batch sets it, comes back."""

    def __init__(self, folder, python_path, python=None):
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(python_path), **{STATE_VARIABLE: folder})
        self.process = subprocess.Popen([python or sys.executable, "-c", AGENT], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, env=environment)

    def run(self, statements):
        """("ok", repr of result) or ("error", type name, errno, message)."""
        self.process.stdin.write(repr(statements) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError(f"the agent ended: {self.process.wait()}")
        return ast.literal_eval(line)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(120)
        self.process.stdout.close()
        if not self.process.stdin.closed:
            self.process.stdin.close()
