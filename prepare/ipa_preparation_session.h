#pragma once

#include "prepare/prepared_ipa.h"

#include <QObject>
#include <QString>

#include <memory>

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

signals:
    // The end of a preparation: a prepared IPA and no failure text, or no IPA
    // and a Russian failure text (cancelled only after cancel()).
    void completed(const kestrun::ui::PreparedIpaPtr& prepared, const QString& failure, bool cancelled);
};

} // namespace kestrun::ui
