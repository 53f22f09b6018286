/*
 * Mounts a size-limited tmpfs in a forked child and keeps that child alive for as long as the disk
 * is needed. Two pipes link the processes: `ready` carries the child's mount result to the parent,
 * and `hold` keeps the child waiting until the parent closes its end.
 */
#include "support/SmallDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace halden::test {

namespace {

constexpr std::size_t kPage = 4096;

}  // namespace

SmallDisk::SmallDisk(std::size_t bytes) {
    if (::geteuid() != 0) {
        m_reason = "mounting a small disk needs root";
        return;
    }
    // Built before the fork: the child only makes system calls.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    const std::string mountPoint = m_mountPoint.path();
    int ready[2];
    int hold[2];
    // Close-on-exec keeps programs started later from inheriting the write end of `hold`, which
    // would keep the child waiting after the parent closed its own.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
        m_reason = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        m_reason = std::string("fork: ") + std::strerror(errno);
        return;
    }
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        int error = 0;
        // The new namespace starts as a copy that may still share mount events with the old one;
        // making it private first keeps the tmpfs from showing up outside.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            error = errno;
        }
        (void)!::write(ready[1], &error, sizeof error);
        char byte = 0;
        (void)!::read(hold[0], &byte, 1);  // until the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    int error = 0;
    // The parent's write end is closed by now, so a child that dies without answering gives end of
    // file here, not an endless wait.
    const bool answered = ::read(ready[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
    ::close(ready[0]);
    if (!answered || error != 0) {
        m_reason =
            std::string("mounting a tmpfs was refused: ") + (answered ? std::strerror(error) : "no answer");
        ::close(hold[1]);
        ::waitpid(child, nullptr, 0);
        return;
    }
    m_pid = child;
    m_hold = hold[1];
    m_path = "/proc/" + std::to_string(child) + "/root" + mountPoint;
}

SmallDisk::~SmallDisk() {
    if (m_pid > 0) {
        ::close(m_hold);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool SmallDisk::Fill(std::size_t room) {
    const std::string filler = file(".filler");
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::vector<char> chunk(kPage, 'f');
    off_t size = ::lseek(fd, 0, SEEK_END);
    ssize_t written = 0;
    while ((written = ::write(fd, chunk.data(), chunk.size())) >= 0) {
        size += written;
    }
    // Read before ftruncate and close, which may change errno.
    const bool full = errno == ENOSPC;
    // Rounded up: a room of 5000 frees 8192 bytes, a room of 0 frees nothing.
    const off_t freed = static_cast<off_t>((room + kPage - 1) / kPage * kPage);
    const bool freedRoom = ::ftruncate(fd, size > freed ? size - freed : 0) == 0;
    ::close(fd);
    return full && freedRoom;
}

}  // namespace halden::test
