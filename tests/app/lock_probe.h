#pragma once

#include <QCoreApplication>
#include <QLockFile>
#include <QString>

namespace kestrun::test {

// True once some other process (a program the test started) holds the lock.
// Read, not taken: a probe that took the lock for a moment could make the
// program starting just then believe another copy runs.
inline bool lockHeldElsewhere(const QString& lockPath)
{
    QLockFile probe(lockPath);
    qint64 pid = 0;
    QString host;
    QString application;
    return probe.getLockInfo(&pid, &host, &application) && pid > 0 && pid != QCoreApplication::applicationPid();
}

} // namespace kestrun::test
