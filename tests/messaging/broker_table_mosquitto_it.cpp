// The broker case table of broker_cases.cpp played against the real mosquitto 2.0, which
// validates the table itself: a private broker with the same login as ours (admin /
// kovan592), started for this suite by scripts/mosquitto-start in a temporary folder.
// Rows needing anonymous access, and rows marked mosquittoDiffers, are skipped with their
// reason.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <QProcess>
#include <QProcessEnvironment>

#include "broker_cases.h"
#include "mqtt_test_support.h"
#include "support/test_support.h"

using namespace brokercases;
namespace mqtt = messaging::mqtt;

namespace {

class MosquittoTable : public ::testing::TestWithParam<BrokerRow>
{
public:
    static void SetUpTestSuite()
    {
        s_dir = new testsupport::TempDir;
        s_port = 0;
        if (runScript("mosquitto-start")) {
            std::ifstream in(s_dir->path() / "mosquitto.port");
            in >> s_port;
        }
    }

    static void TearDownTestSuite()
    {
        runScript("mosquitto-stop");
        delete s_dir;
        s_dir = nullptr;
    }

protected:
    static bool runScript(const char *name)
    {
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HZN_MQTT_USER"), QStringLiteral("admin"));
        environment.insert(QStringLiteral("HZN_MQTT_PASSWORD"), QStringLiteral("kovan592"));
        script.setProcessEnvironment(environment);
        script.start(QString::fromUtf8(HZN_SOURCE_DIR "/scripts/") + QString::fromUtf8(name),
                     {QString::fromStdString(s_dir->path().string())});
        return script.waitForFinished(30'000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
    }

    static testsupport::TempDir *s_dir;
    static uint16_t s_port;
};

testsupport::TempDir *MosquittoTable::s_dir = nullptr;
uint16_t MosquittoTable::s_port = 0;

} // namespace

TEST_P(MosquittoTable, AnswersTheBytesOfEachCase)
{
    const BrokerRow &row = GetParam();
    if (row.anonymous)
        GTEST_SKIP() << "the private mosquitto has anonymous access off";
    if (row.mosquittoDiffers)
        GTEST_SKIP() << "mosquitto differs: " << row.mosquittoDiffers;
    ASSERT_NE(s_port, 0) << "mosquitto did not start";
    for (mqtt::ProtocolLevel level : {mqtt::ProtocolLevel::V31, mqtt::ProtocolLevel::V311}) {
        if (!runsAt(row, level))
            continue;
        SCOPED_TRACE(level == mqtt::ProtocolLevel::V31 ? "3.1" : "3.1.1");
        playRow(row, level, s_port);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, MosquittoTable, ::testing::ValuesIn(brokerRows()), rowName);
