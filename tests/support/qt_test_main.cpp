// The main of every Qt test: a QApplication for widgets, then GoogleTest.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // CTest lists the tests by running the program without the tests'
    // environment; no test needs a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrun"));
    QApplication::setApplicationName(QStringLiteral("Кеструн"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
