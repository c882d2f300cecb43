// The main of every Qt test: a QApplication for widgets, then GoogleTest.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrun"));
    QApplication::setApplicationName(QStringLiteral("Кеструн"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
