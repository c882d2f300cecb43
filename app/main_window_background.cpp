/*
 * Runs work on detached threads and brings every result back to the GUI thread as a queued call on
 * the application object. inBackground counts each job in m_backgroundJobs. The thread reports
 * through completeJob, which lowers the count, runs the failure callback while the window is open,
 * and quits once a closing window has no jobs, install or preparation left. postToWindow delivers
 * only to a window that still exists and is not closing. Its overload also drops a result whose
 * generation member has moved on since the job started.
 */
#include "app/main_window.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrun::ui {
namespace {

// Queued calls go through the application object: it outlives the window,
// and a call whose window has gone finds the guard empty.
void postToApplication(std::function<void()> call)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, std::move(call), Qt::QueuedConnection);
}

} // namespace

MainWindow::WindowGuard MainWindow::windowGuard()
{
    // The shared QPointer turns null when the window is destroyed, so threads and queued calls can
    // test their copy without keeping the window alive.
    return std::make_shared<const QPointer<MainWindow>>(this);
}

void MainWindow::inBackground(std::function<void()> work, std::function<void()> onFailure)
{
    // Counted before the thread starts. completeJob or the catch below takes it off again, so each
    // counted job is uncounted once.
    ++m_backgroundJobs;
    try {
        // A refused start takes the same path as a thread that cannot be created: the count is
        // undone and onFailure runs at once, on this thread.
        if (m_backgroundStartRefused)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread([guard = windowGuard(), work = std::move(work), onFailure]() mutable {
            bool failed = false;
            try {
                if (!work)
                    throw std::bad_function_call();
                work();
            } catch (...) {
                failed = true;
            }
            postToApplication([guard = std::move(guard), failed, onFailure = std::move(onFailure)] {
                completeJob(guard, failed, onFailure);
            });
        }).detach();
    } catch (...) {
        --m_backgroundJobs;
        if (onFailure)
            onFailure();
    }
}

void MainWindow::completeJob(const WindowGuard& guard, bool failed, const std::function<void()>& onFailure)
{
    MainWindow* window = guard->data();
    if (!window)
        return;
    --window->m_backgroundJobs;
    if (!window->m_closing) {
        if (failed && onFailure)
            onFailure();
        return;
    }
    // A preparation that closing cancelled ends through its own completion,
    // which closes the window again; quitting earlier would cut it short.
    if (window->m_backgroundJobs == 0 && !window->m_installRunning && !window->m_preparationSession)
        QCoreApplication::quit();
}

void MainWindow::postToWindow(const WindowGuard& guard, std::function<void(MainWindow&)> apply)
{
    postToApplication([guard, apply = std::move(apply)] {
        MainWindow* window = guard->data();
        if (window && !window->m_closing)
            apply(*window);
    });
}

void MainWindow::postToWindow(const WindowGuard& guard, std::uint64_t MainWindow::*generation,
                              std::uint64_t startedGeneration, std::function<void(MainWindow&)> apply)
{
    postToApplication([guard, generation, startedGeneration, apply = std::move(apply)] {
        MainWindow* window = guard->data();
        // Reads the member the caller named. A newer start has already raised it, so a stale
        // result is dropped.
        if (window && !window->m_closing && window->*generation == startedGeneration)
            apply(*window);
    });
}

} // namespace kestrun::ui
