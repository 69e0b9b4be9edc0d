// What the process makes sure of before it reads its command line, so that the way it ends is
// always its own exit status: a console or a file it can no longer write to fails the write
// instead of ending the process, and nothing the run opens lands on a standard descriptor number.
#pragma once

namespace zarvic {

// Ignores SIGPIPE (a write to a pipe or socket whose reader has gone) and SIGXFSZ (a write past
// the file-size limit): such a write then fails with EPIPE or EFBIG where it is made. Takes each
// of the descriptors 0, 1 and 2 that is closed with /dev/null opened the other way round (standard
// input for writing, standard output and error for reading), so that using it fails with EBADF
// as on a closed descriptor, while no file, backup or server connection the run opens can get
// that number and receive the progress lines or the plan.
void PrepareProcess();

}  // namespace zarvic
