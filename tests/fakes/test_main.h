#pragma once

// Every test program runs under one message handler that fails it on Qt's thread-affinity
// warnings (core/platform/thread_warnings.h holds their list). The build includes this file
// ahead of each test program's source (tests/CMakeLists.txt), so QTEST_MAIN,
// QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN run the tests through runTests(); a program with
// a main() of its own calls runTests() instead of QTest::qExec().

#include <QTest>

class QObject;

namespace quillon::testing {

// From now on, and before the application object is made: a thread warning outside the
// tests (while the application object is built, say) fails the program. Called by
// runTests() too; a second call changes nothing.
void watchThreadWarnings();

// QTest::qExec with the thread warnings as failures: one in a test function on the main
// thread fails that test with the warning's text; one from another thread, or outside
// any test function, is reported with its text and fails the program.
int runTests(QObject *testObject, int argc, char **argv);
int runTests(QObject *testObject, const QStringList &arguments);

} // namespace quillon::testing

// Qt's test main, as qtest.h defines it, but running the tests through runTests().
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                            \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        ::quillon::testing::watchThreadWarnings();                                                                     \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        __VA_ARGS__                                                                                                    \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return ::quillon::testing::runTests(&tc, argc, argv);                                                          \
    }
