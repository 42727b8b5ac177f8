// The QCoreApplication that a Qt test program runs in, set up once per program by a gtest
// environment. Linked as an object library, so that its registration is never dropped.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include <QCoreApplication>

namespace {

class QtApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!QCoreApplication::instance())
            m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char *m_argv[2] = {program_invocation_short_name, nullptr}; // the test program's name
    std::unique_ptr<QCoreApplication> m_app;
};

const auto *const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
