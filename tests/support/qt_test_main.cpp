// The main of every Qt test: a QApplication for widgets, then GoogleTest.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // CTest sets the platform; a run by hand on a machine without a display needs it too.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrun"));
    QApplication::setApplicationName(QStringLiteral("Кеструн"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
