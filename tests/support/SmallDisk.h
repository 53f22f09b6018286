#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "support/TestSupport.h"

namespace halden::test {

// A real small disk for the tests of full-disk paths: a tmpfs mounted in a mount namespace of a child
// process of its own, so that nothing is mounted on the machine and nothing stays mounted when the test
// ends, however it ends. The test reaches it through /proc/<child>/root, which resolves paths in the
// child's namespace. Mounting needs root; `available()` is false, with `reason()`, where it is refused.
class SmallDisk {
  public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool available() const { return m_pid > 0; }
    const std::string& reason() const { return m_reason; }
    // The mounted folder, as this process reaches it.
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // Fills the disk with a file of its own until a write fails for want of space, then frees `room`
    // bytes of it again (rounded to whole pages), so that a write of more than that fails part way.
    // False when the disk never filled.
    [[nodiscard]] bool Fill(std::size_t room = 0);

  private:
    TempDir m_mountPoint;
    pid_t m_pid = -1;
    int m_hold = -1;  // closing it lets the child end, and the mount with its namespace
    std::string m_path;
    std::string m_reason;
};

}  // namespace halden::test
