#include "install/install_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrun::ui {

InstallView::InstallView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 28, 30, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Установка"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(30);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* note = new QLabel(QStringLiteral("Установка приложений появится в следующей сборке «Кеструна»."), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* done = new QPushButton(QStringLiteral("Готово"), this);
    done->setCursor(Qt::PointingHandCursor);
    connect(done, &QPushButton::clicked, this, &InstallView::doneRequested);
    layout->addWidget(done, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

InstallView::~InstallView() = default;

} // namespace kestrun::ui
