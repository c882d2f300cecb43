#pragma once

#ifndef _WIN32

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace kestrun::test {

// While it lives, no file of this process opens (EMFILE): the passing kind
// of failure to read a file. Nothing else may run meanwhile.
class ExhaustedDescriptors {
public:
    ExhaustedDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            m_held.push_back(fd);
        }
    }
    ~ExhaustedDescriptors()
    {
        for (const int fd : m_held)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    ExhaustedDescriptors(const ExhaustedDescriptors&) = delete;
    ExhaustedDescriptors& operator=(const ExhaustedDescriptors&) = delete;

private:
    rlimit m_saved {};
    std::vector<int> m_held;
};

} // namespace kestrun::test

#endif
