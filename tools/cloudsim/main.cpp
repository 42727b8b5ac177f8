// cloudsim executable: serves the cloud stand-in on a loopback port until SIGINT or
// SIGTERM. Usage: cloudsim <port> <fixture.json> [host]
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

void onSignal(int)
{
    g_stop = 1;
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
    size_t shown = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
