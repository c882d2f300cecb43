#pragma once

#include <QObject>

namespace kestrun::ui {

// Turns one install request into one inspected IPA. This build prepares
// nothing yet, so a session is never busy.
class IpaPreparationSession : public QObject {
    Q_OBJECT

public:
    explicit IpaPreparationSession(QObject* parent);
    ~IpaPreparationSession() override;

    bool isBusy() const { return false; }
    // Stops a running preparation as cancelled; nothing when idle.
    void cancel();
};

} // namespace kestrun::ui
