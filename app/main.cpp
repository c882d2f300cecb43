#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Кеструн"));
    QApplication::setOrganizationName(QStringLiteral("Kestrun"));
    QApplication::setApplicationVersion(QStringLiteral("0.2.0"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Кеструн"));
    auto* label = new QLabel(QStringLiteral("Кеструн"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1180, 760);
    window.show();
    return QApplication::exec();
}
