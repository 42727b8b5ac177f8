// cloudsim executable: serves the cloud stand-in on a loopback port until SIGINT or
// SIGTERM. Usage: cloudsim <port> <fixture.json> [host]
// SIGUSR1 freezes it as a hung cloud (requests are still booked, each answer is held back
// up to 60 s); SIGUSR2 thaws it and sends the held answers.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "cloudsim/cloud_sim.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_freeze = 0; // 1 freeze, 2 thaw, 0 nothing asked

void onSignal(int)
{
    g_stop = 1;
}

void onFreezeSignal(int number)
{
    g_freeze = number == SIGUSR1 ? 1 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <port> <fixture.json> [host]\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string host = argc > 3 ? argv[3] : "127.0.0.1";
    cloudsim::Fixture fixture;
    try {
        fixture = cloudsim::Fixture::fromFile(argv[2]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cloudsim: %s\n", e.what());
        return 1;
    }

    cloudsim::CloudSim sim(std::move(fixture));
    const int bound = sim.start(host, port);
    if (bound < 0) {
        std::fprintf(stderr, "cloudsim: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    std::printf("cloudsim listening on %s\n", sim.baseUrl().c_str());
    std::fflush(stdout);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGUSR1, onFreezeSignal);
    std::signal(SIGUSR2, onFreezeSignal);
    size_t shown = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (g_freeze == 1) {
            sim.freeze(std::chrono::seconds(60));
            std::printf("cloudsim: frozen\n");
        } else if (g_freeze == 2) {
            sim.thaw();
            std::printf("cloudsim: thawed\n");
        }
        g_freeze = 0;
        for (const auto &r : sim.requestsFrom(shown)) {
            ++shown;
            std::printf("%s c=%s s=%d signed=%s %s\n", r.path.c_str(), r.command.c_str(), r.replyS,
                        r.signatureOk ? r.signedOver.c_str() : "NO", r.innerText.c_str());
        }
        std::fflush(stdout);
    }
    sim.stop();
    return 0;
}
