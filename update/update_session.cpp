#include "update/update_session.h"

#include <QTimer>

namespace kestrun::ui {

UpdateSession::UpdateSession(qint64 build, QObject* parent)
    : QObject(parent)
    , m_build(build)
{
}

UpdateSession::~UpdateSession() = default;

void UpdateSession::check()
{
    if (m_busy)
        return;
    m_busy = true;
    emit changed();
    QTimer::singleShot(0, this, [this] {
        m_busy = false;
        emit changed();
    });
}

bool UpdateSession::isBusy() const
{
    return m_busy;
}

} // namespace kestrun::ui
