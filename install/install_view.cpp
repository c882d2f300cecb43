#include "install/install_view.h"

#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrun::ui {

InstallView::InstallView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("installView"));
    setStyleSheet(styled(QStringLiteral("QWidget#installView{background:%canvas%;}")));
    QVBoxLayout* layout = centeredColumn(this, 600, QMargins(30, 28, 30, 20));
    layout->setSpacing(12);

    layout->addWidget(themedLabel(QStringLiteral("Установка"), 30, QFont::Bold, QStringLiteral("%ink%"), Qt::AlignLeft));
    layout->addWidget(themedLabel(QStringLiteral("Установка приложений появится в следующей сборке «Кеструна»."), 14,
                                  QFont::Normal, QStringLiteral("%muted%"), Qt::AlignLeft));

    auto* done = new QPushButton(QStringLiteral("Готово"));
    done->setCursor(Qt::PointingHandCursor);
    connect(done, &QPushButton::clicked, this, &InstallView::doneRequested);
    layout->addWidget(done, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

InstallView::~InstallView() = default;

} // namespace kestrun::ui
