#include "platform/regular_expression_jit.h"

#include <QByteArray>
#include <QtGlobal>

namespace kestrun::ui {

void keepRegularExpressionsOffTheJit()
{
#ifdef _WIN32
    // Qt reads it once, at the first regular expression.
    qputenv("QT_ENABLE_REGEXP_JIT", QByteArrayLiteral("0"));
#endif
}

} // namespace kestrun::ui
