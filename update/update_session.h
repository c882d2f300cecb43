#pragma once

#include <QObject>
#include <QtGlobal>

namespace kestrun::ui {

// The update check and the verified archive download, presenting itself to
// the service server as one build. This build has no update service yet: a
// check is busy until the event loop next turns, then ends without an offer.
class UpdateSession : public QObject {
    Q_OBJECT

public:
    UpdateSession(qint64 build, QObject* parent);
    ~UpdateSession() override;

    qint64 build() const { return m_build; }
    void check();
    // True while checking or downloading.
    bool isBusy() const;

signals:
    void changed();

private:
    qint64 m_build;
    bool m_busy = false;
};

} // namespace kestrun::ui
