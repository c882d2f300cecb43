// Threads that match patterns end cleanly: in a MinGW build a match with the
// JIT leaves a thread_local that the thread's end reads after it was freed.

#include "ui/regular_expression_jit.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRegularExpression>
#include <QString>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrun::ui {
namespace {

#ifdef _WIN32
std::atomic<int> g_accessViolations { 0 };

LONG CALLBACK countAccessViolation(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
        ++g_accessViolations;
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif

TEST(RegularExpressionJit, AThreadThatMatchedAPatternEndsCleanly)
{
    keepRegularExpressionsOffTheJit();
#ifdef _WIN32
    // The crash is caught at the thread's base and the thread just ends; the
    // lock it held then hangs the program's exit. It is seen here first.
    void* const handler = AddVectoredExceptionHandler(1, countAccessViolation);
    ASSERT_NE(handler, nullptr);
#endif
    // Several threads, as a run has: whether the freed memory reads as
    // garbage depends on what the heap put there meanwhile.
    for (int i = 0; i < 16; ++i) {
        bool matched = false;
        std::thread([&] {
            const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\z"));
            matched = pattern.match(QStringLiteral("com.example.app%1").arg(i)).hasMatch();
            // As the program's threads do: hand the answer to the window's thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        }).join();
        EXPECT_TRUE(matched);
    }
#ifdef _WIN32
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(g_accessViolations.load(), 0) << "a thread crashed as it ended";
#endif
    QCoreApplication::processEvents();
}

TEST(RegularExpressionJit, LeavesTheEnvironmentAsItWas)
{
    // The tools the program starts inherit its environment.
    qunsetenv("QT_ENABLE_REGEXP_JIT");
    keepRegularExpressionsOffTheJit();
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"));
    qputenv("QT_ENABLE_REGEXP_JIT", "1");
    keepRegularExpressionsOffTheJit();
    EXPECT_EQ(qgetenv("QT_ENABLE_REGEXP_JIT"), QByteArrayLiteral("1"));
    qunsetenv("QT_ENABLE_REGEXP_JIT");
}

} // namespace
} // namespace kestrun::ui
