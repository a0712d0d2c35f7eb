// Scratch files in the temporary folder, unlinked from the start.
#include "scratch_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "file_messages.h"

ScratchFile::ScratchFile() {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
    // O_TMPFILE makes a file with no name in the folder, which is gone once its descriptor closes,
    // so a crash leaves nothing behind.
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Where the kernel or file system lacks O_TMPFILE, a uniquely named file is made and unlinked
    // at once, leaving the same nameless file.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = std::string(folder) + "/zenk-scratch-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
    }
    if (fd < 0) throw FileError(CreateError(std::string(folder) + "/", std::strerror(errno)));
    fd_ = FileHandle(fd);
}

void ScratchFile::Clear() {
    // Cuts the file to no bytes; ftruncate leaves the descriptor's position where it was.
    if (ftruncate(fd_.get(), 0) != 0) throw WriteError();
}
