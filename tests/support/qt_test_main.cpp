// The main of every Qt test: a QApplication for widgets, then GoogleTest.

#include "tests/support/private_current_user.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Before Qt reads anything from the registry.
    kestrun::test::usePrivateCurrentUser();
    // Test discovery runs the program without the test's environment, and
    // there may be no display at all.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    // Like the program: no organisation, so Qt's folders end in «Кеструн».
    QApplication::setApplicationName(QStringLiteral("Кеструн"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
