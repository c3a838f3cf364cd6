// The names the installer looks up on the runtime's objects and modules.
// One table of them is made by the load and kept with the installer's other
// process-wide state (state.hpp).
#pragma once

#include "python_calls.hpp"

namespace velmora::installer {

struct Names {
    using Name = python::Name;

    Name abspath{"abspath"};
    Name bytes_io{"BytesIO"};
    Name close{"close"};
    Name closefd{"closefd"};
    Name detach{"detach"};
    Name dirname{"dirname"};
    Name eacces{"EACCES"};
    Name eagain{"EAGAIN"};
    Name edeadlock{"EDEADLOCK"};
    Name edquot{"EDQUOT"};
    Name eexist{"EEXIST"};
    Name efbig{"EFBIG"};
    Name enospc{"ENOSPC"};
    Name encoding{"encoding"};
    Name ewouldblock{"EWOULDBLOCK"};
    Name error_number{"errno"};
    Name fchmod{"fchmod"};
    Name filename{"filename"};
    Name fchown{"fchown"};
    Name flock{"flock"};
    Name flush{"flush"};
    Name fspath{"fspath"};
    Name fstat{"fstat"};
    Name fsync{"fsync"};
    Name ftruncate{"ftruncate"};
    Name getbuffer{"getbuffer"};
    Name geteuid{"geteuid"};
    Name getxattr{"getxattr"};
    Name join{"join"};
    Name listdir{"listdir"};
    Name listxattr{"listxattr"};
    Name meipass{"_MEIPASS"};
    Name lk_nblck{"LK_NBLCK"};
    Name lk_unlck{"LK_UNLCK"};
    Name lock_ex{"LOCK_EX"};
    Name lock_nb{"LOCK_NB"};
    Name lock_un{"LOCK_UN"};
    Name locking{"locking"};
    Name lseek{"lseek"};
    Name lstat{"lstat"};
    Name o_binary{"O_BINARY"};
    Name o_creat{"O_CREAT"};
    Name o_excl{"O_EXCL"};
    Name o_nofollow{"O_NOFOLLOW"};
    Name o_nonblock{"O_NONBLOCK"};
    Name o_rdonly{"O_RDONLY"};
    Name o_rdwr{"O_RDWR"};
    Name o_trunc{"O_TRUNC"};
    Name o_wronly{"O_WRONLY"};
    Name open{"open"};
    Name posix_fallocate{"posix_fallocate"};
    Name read{"read"};
    Name readline{"readline"};
    Name realpath{"realpath"};
    Name removexattr{"removexattr"};
    Name replace{"replace"};
    Name rmdir{"rmdir"};
    Name s_imode{"S_IMODE"};
    Name s_isdir{"S_ISDIR"};
    Name s_isreg{"S_ISREG"};
    Name samestat{"samestat"};
    Name seek_end{"SEEK_END"};
    Name seek_hole{"SEEK_HOLE"};
    Name seek_set{"SEEK_SET"};
    Name setxattr{"setxattr"};
    Name sleep{"sleep"};
    Name split{"split"};
    Name st_gid{"st_gid"};
    Name st_ino{"st_ino"};
    Name st_mode{"st_mode"};
    Name st_nlink{"st_nlink"};
    Name st_size{"st_size"};
    Name st_uid{"st_uid"};
    // The function on os; the module that has S_IMODE is site.stat.
    Name stat{"stat"};
    Name strerror{"strerror"};
    Name text_io_wrapper{"TextIOWrapper"};
    Name unlink{"unlink"};
    Name urandom{"urandom"};
    Name write{"write"};
};

}  // namespace velmora::installer
