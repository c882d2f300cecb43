#pragma once

#include "device/exact_install_verification.h"
#include "install/install_cancellation.h"
#include "install/install_job.h"
#include "install/install_stages.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

namespace kestrun::ui {

// Carries out one install of a prepared IPA, off the GUI thread: checks its
// inputs, reads the device's apps as a before-install snapshot, installs with
// go-ios (falling back to ideviceinstaller and idevice-tools) and confirms
// the new build from the device's own listing. It reports only through its
// signals, and `completed` comes exactly once, last. The prepared IPA is
// released on every path. One worker, one run.
class InstallWorker : public QObject {
    Q_OBJECT

public:
    // A null token is answered by a failed run, not refused here.
    InstallWorker(InstallJob job, std::shared_ptr<InstallCancellation> cancellation);
    ~InstallWorker() override;

signals:
    void stageChanged(int stage, const QString& detail);
    void cancellationLocked();
    void completed(bool installed, bool cancelled, const QString& message);

public slots:
    void run();

private:
    void execute();
    void failFromUnexpectedError(const QString& text);
    void endEarly(const std::string& message, bool cancelled = false);
    void finish(bool installed, bool cancelled, const QString& message);

    std::string prepareStep(const std::string& ipaPath);
    std::string installStep(const std::string& ipaPath);
    DeviceOutcome verifyStep();
    void releasePrepared();

    bool isAppleTv() const;
    bool cancelRequested() const;
    std::string deviceWorded(const std::string& iPhoneText, const std::string& appleTvText) const;
    void announce(InstallStage stage, const std::string& detail = {});

    InstallJob m_job;
    std::shared_ptr<InstallCancellation> m_cancellation;
    InstalledApps m_before;
    bool m_cancelledByUser = false;
    bool m_completed = false;
};

namespace detail {

// How long the worker waits: each installed-apps listing, the go-ios
// install, and the pause between two verification reads. Tests shorten them.
struct InstallWorkerTimings {
    std::chrono::milliseconds listing { 30000 };
    std::chrono::milliseconds install { 900000 };
    std::chrono::milliseconds verifyPause { 2000 };
};

void setInstallWorkerTimingsForTesting(const InstallWorkerTimings& timings);

} // namespace detail
} // namespace kestrun::ui
