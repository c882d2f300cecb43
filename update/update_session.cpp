#include "update/update_session.h"

namespace kestrun::ui {

UpdateSession::UpdateSession(qint64 build, QObject* parent)
    : QObject(parent)
    , m_build(build)
{
}

UpdateSession::~UpdateSession() = default;

void UpdateSession::check()
{
    emit changed();
}

bool UpdateSession::isBusy() const
{
    return false;
}

} // namespace kestrun::ui
