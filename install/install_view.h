#pragma once

#include <QWidget>

namespace kestrun::ui {

// The install progress page. This build has no install road yet: the page
// says so and leads back to the dashboard.
class InstallView : public QWidget {
    Q_OBJECT

public:
    explicit InstallView(QWidget* parent = nullptr);
    ~InstallView() override;

signals:
    void cancelRequested();
    void doneRequested();
    void stopQueueRequested();
};

} // namespace kestrun::ui
