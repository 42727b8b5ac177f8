// broker_standalone: our BrokerServer alone in a process, for load runs against it. It takes
// the centre's broker login (BrokerUser, BrokerPassword and AllowAnonymous from the
// installation settings, as the centre reads them) and the centre's other broker defaults,
// listens on 127.0.0.1, and writes the connection facts to DIR/broker.env (mode 0600) for
// the load driver. Runs until SIGINT or SIGTERM. One thread (the broker's event loop).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "core/startup_params.h"
#include "messaging/broker_server.h"
#include "messaging/messaging_centre.h"

namespace {

// The write end [1] is used by onSignal and the read end [0] by the notifier in main. Both stay -1
// until main calls pipe().
int g_signalPipe[2] = {-1, -1};

// A handler may only use async-signal-safe calls, and Qt's are not among them. So it writes one
// byte, and the notifier in main turns that byte into quit() inside the event loop.
void onSignal(int)
{
    const char byte = 1;
    if (write(g_signalPipe[1], &byte, 1) < 0) {
    }
}

// Each client connection takes a descriptor, so the soft limit goes up to the hard one, which
// needs no privilege. If that fails, the process goes on with the limit it has.
void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Inside single quotes the shell takes every character as it is except the quote itself, which is
// written as close, escaped quote, reopen: a'b becomes 'a'\''b'. Empty text gives ''.
std::string shellQuoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Written to a temporary name and renamed, so that a reader never sees half a file.
bool writeFacts(const std::filesystem::path &dir, uint16_t port, const messaging::BrokerLogin &login)
{
    const std::filesystem::path path = dir / "broker.env";
    const std::filesystem::path temp = dir / "broker.env.tmp";
    // The umask reduces the 0666 that ofstream asks for to 0600 when it creates the file. It
    // belongs to the whole process, so the old one is put back right after the open.
    const mode_t old = umask(077);
    std::ofstream out(temp, std::ios::trunc);
    umask(old);
    out << "# Written by broker_standalone.\n"
        << "HZN_MQTT_HOST='127.0.0.1'\n"
        << "HZN_MQTT_PORT='" << port << "'\n"
        << "HZN_MQTT_USER=" << shellQuoted(login.BrokerUser) << "\n"
        << "HZN_MQTT_PASSWORD=" << shellQuoted(login.BrokerPassword) << "\n"
        << "HZN_MQTT_PID='" << getpid() << "'\n";
    // Closing flushes the buffered text, so a full disk shows in the stream state that the return
    // statement tests.
    out.close();
    std::error_code error;
    std::filesystem::rename(temp, path, error);
    return out && !error;
}

void usage()
{
    std::fprintf(stderr, "usage: broker_standalone --dir DIR [--port P] [--install FILE]\n"
                         "  P 0 (the default) picks a free port; FILE holds the installation settings\n"
                         "  (the centre's defaults without it).\n");
}

} // namespace

int main(int argc, char **argv)
{
    std::filesystem::path dir;
    std::filesystem::path install;
    long port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--dir") {
            dir = argv[i + 1];
        } else if (name == "--install") {
            install = argv[i + 1];
        } else if (name == "--port") {
            char *end = nullptr;
            port = std::strtol(argv[i + 1], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535 || port == 1883) {
                std::fprintf(stderr, "broker_standalone: bad port (1883 is the live centre's)\n");
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    // argc counts the program name, so whole name-value pairs make it odd. "--dir X --port" gives
    // 4: the loop never looks at the last name, and this test rejects it.
    if (dir.empty() || argc % 2 == 0) {
        usage();
        return 2;
    }
    raiseFileLimit();
    std::error_code error;
    std::filesystem::create_directories(dir, error);

    QCoreApplication app(argc, argv);
    const core::InstallSettings settings =
        install.empty() ? core::InstallSettings() : core::InstallSettings::loadFrom(install);
    const messaging::MessagingOptions options = messaging::messagingOptionsFrom(settings);

    messaging::BrokerServer broker;
    messaging::BrokerConfig config;
    config.login = options.login;
    config.listenAddress = QHostAddress::LocalHost;
    config.Port = static_cast<uint16_t>(port);
    broker.setConfig(config);
    if (!broker.start()) {
        std::fprintf(stderr, "broker_standalone: cannot listen on 127.0.0.1:%ld\n", port);
        return 1;
    }
    // Comes after start(), because with port 0 the real port is known only once the broker
    // listens.
    if (!writeFacts(dir, broker.serverPort(), config.login)) {
        std::fprintf(stderr, "broker_standalone: cannot write %s\n", (dir / "broker.env").c_str());
        return 1;
    }

    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1.
    if (pipe(g_signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("broker_standalone: listening on 127.0.0.1:%u (anonymous %s), facts in %s\n", broker.serverPort(),
                config.login.AllowAnonymous ? "on" : "off", (dir / "broker.env").c_str());
    // Into a pipe or a file stdout is fully buffered, and a waiting script would not see the line
    // until exit.
    std::fflush(stdout);
    const int rc = app.exec();
    broker.stop();
    std::filesystem::remove(dir / "broker.env", error);
    return rc;
}
