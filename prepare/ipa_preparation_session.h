#pragma once

#include "platform/progress_tracker.h"
#include "prepare/ipa_preparation_request.h"
#include "prepare/prepared_ipa.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <memory>

namespace kestrun::ui {

// Turns one install request into one inspected IPA on the local disk: a kept
// copy from the IPA cache or a download with ipatool, then the inspector's
// check, and hands back a prepared IPA whose file stays locked against
// writers until its last holder lets go.
//
// Lives on the GUI thread. Its tools run as asynchronous child processes;
// the cache look-up and store run on detached threads that keep the
// preparation's folder alive while they need it. Every start that is not
// turned away for being busy ends in exactly one completed(), with
// busyChanged(true) before and busyChanged(false) after it when it went
// busy. The install road uses a fresh session for each preparation and
// reads the outcome accessors in its completed() handler.
class IpaPreparationSession : public QObject {
    Q_OBJECT

public:
    // How long things take; tests shorten them.
    struct Timings {
        int toolTimeoutMs = 900000; // the inspector gets at most 120000 of it
        int retryBaseMs = 2000; // the pause before network retry n is n times this
        int progressIntervalMs = 250; // how often the growing download is measured
    };

    explicit IpaPreparationSession(QObject* parent);
    ~IpaPreparationSession() override;

    // False without doing anything while busy; false after completed() when
    // the request is refused; false when a listener of its first signals
    // ended or replaced the run; true otherwise. isBusy() then tells whether
    // the preparation still runs (a tool that fails to start ends it at once).
    bool start(const IpaPreparationRequest& request);
    // Stops the running preparation as cancelled; completed() follows once
    // the running tool has ended. Nothing when idle or already stopping.
    void cancel();

    bool isBusy() const { return m_busy; }
    // Outcome of the last failed download, kept after completed().
    bool needsFreshSignIn() const { return m_freshSignInNeeded; }
    bool isDirectRefusal() const { return m_directRefusal; }
    QString failureDetail() const { return m_failureDetail; }

    void setTimingsForTesting(const Timings& timings);

signals:
    void busyChanged(bool busy);
    void stageChanged(const QString& message);
    // Bytes of the download; total 0 when not known.
    void transferChanged(qint64 done, qint64 total);
    // A prepared IPA and no text, or no IPA and a Russian text; cancelled only
    // after cancel().
    void completed(const kestrun::ui::PreparedIpaPtr& prepared, const QString& failure, bool cancelled);

private:
    // The most of a tool's output kept for its failure text.
    static constexpr qint64 kDiagnosticTailBytes = 131072;

    // What a continuation needs to know that its run still stands: the
    // session still exists, no newer start happened and it is still busy.
    struct Guard {
        QPointer<IpaPreparationSession> session;
        qint64 generation = 0;
        bool holds() const { return session && session->m_generation == generation && session->m_busy; }
    };
    Guard guard() { return { this, m_generation }; }
    bool stopPending() const { return !m_stopText.isEmpty(); }

    // Life cycle (ipa_preparation_session.cpp).
    void startCacheLookup();
    void continueAfterCacheLookup(bool hit);
    void readOutput();
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processError(QProcess::ProcessError error);
    void timedOut();
    void finish(const PreparedIpaPtr& prepared, const QString& failure, bool cancelled);
    void stopWithFailure(const QString& text, bool cancelled);

    // Download (ipa_preparation_download.cpp).
    bool startDownload();
    void collectDownloadOutput(const QByteArray& chunk);
    void updateFileProgress();
    void resetDownloadAttempt();
    void downloadFinished(int exitCode);

    // Inspection (ipa_preparation_inspection.cpp).
    void beginInspection();
    void startInspector(bool withIosPlatform);
    void collectInspectorOutput(const QByteArray& chunk);
    void inspectionFinished(int exitCode);
    void storeCopyInBackground();

    std::shared_ptr<PreparedIpaStorage> m_storage; // of the running preparation
    QProcess m_process; // ipatool, then the inspector
    QTimer m_timeoutTimer;
    QTimer m_progressTimer;
    IpaPreparationRequest m_request; // a variant switch changes its storeId and bundleId
    QString m_ipaPath;
    QByteArray m_diagnosticTail;
    QByteArray m_jsonTail;
    QByteArray m_inspectorOutput;
    kestrun::ProgressTracker m_tracker;
    QString m_stopText; // empty: no stop pending
    int m_phase = 0; // 0 idle, 1 cache look-up and download, 2 inspection
    bool m_busy = false;
    bool m_stopCancelled = false;
    bool m_failureObjectSeen = false;
    bool m_restoredFromCache = false;
    bool m_platformRequested = false;
    bool m_purchase = false;
    int m_networkRetries = 0;
    int m_variantIndex = 0;
    bool m_freshSignInNeeded = false;
    bool m_directRefusal = false;
    QString m_failureDetail;
    qint64 m_lastReportedBytes = -1;
    qint64 m_knownTotalBytes = 0;
    Timings m_timings;
    qint64 m_generation = 0;
};

// The bounded buffer of every tool output: the most recent bytes, never
// more than limit.
void appendTail(QByteArray& tail, const QByteArray& chunk, qint64 limit);

// "Связь с Apple оборвалась. Повторяю скачивание, попытка %1 из 3…"
QString networkRetryStage(int attempt);

} // namespace kestrun::ui
