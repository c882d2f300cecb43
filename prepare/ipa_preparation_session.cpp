#include "prepare/ipa_preparation_session.h"

namespace kestrun::ui {

IpaPreparationSession::IpaPreparationSession(QObject* parent)
    : QObject(parent)
{
}

IpaPreparationSession::~IpaPreparationSession() = default;

void IpaPreparationSession::cancel() {}

} // namespace kestrun::ui
