#include "ui/regular_expression_jit.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

namespace kestrun::ui {

void keepRegularExpressionsOffTheJit()
{
#if defined(_WIN32) && defined(__MINGW32__)
    // A thread that matched a JIT-compiled pattern holds Qt's thread_local
    // JIT stack. MinGW frees thread_local storage before it runs the
    // destructors of what it held, so such a thread crashes as it ends: on a
    // worker or background thread the program dies, or hangs in its own exit
    // on the lock the dead thread kept. Without the JIT no stack is made. Qt
    // reads its switch once, at the first compiled pattern; the variable is
    // put back at once so that the tools never see it.
    const char* const name = "QT_ENABLE_REGEXP_JIT";
    const bool wasSet = qEnvironmentVariableIsSet(name);
    const QByteArray previous = qgetenv(name);
    qputenv(name, QByteArrayLiteral("0"));
    QRegularExpression(QStringLiteral("a")).optimize();
    if (wasSet)
        qputenv(name, previous);
    else
        qunsetenv(name);
#endif
}

} // namespace kestrun::ui
