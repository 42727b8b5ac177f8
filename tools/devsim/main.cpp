// devsim: a GPRS card reader simulator for the centre's GPRS port, and its load driver.
//   devsim --port P [--host H] echo|query|signon|coin|tap [--serial HEX] [--card N] ...
//   devsim load --port P --devices N --interval-ms MS --seconds S --action A [--first-serial HEX]
//   devsim order-load --port P --stomp-port S --queue Q --sign-key K [--orders N] [--rate R]
//                     [--wifi N --mqtt-port M] ...
//   devsim seed-sql --devices N [--org ID] [--first-serial HEX] [--hide-others]
//   devsim fixture --base FILE --members N [--first-card N] [--coins C] [--host-id ID]
//   devsim --port P cabinet|kiosk|gate|desk ...   (terminal port, coin-seller desk port)
//   devsim terminal-load --port P --desk-port Q [--terminals N] [--desks D] [--seconds S]
//   devsim http-load --port P [--terminals N] [--gates G] [--seconds S] [--burst N]   (terminal HTTP)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "devices/frame_bytes.h"
#include "devsim/gprs_device.h"
#include "devsim/http_load.h"
#include "devsim/load_driver.h"
#include "devsim/load_seed.h"
#include "devsim/order_load.h"
#include "devsim/terminal_sim.h"

namespace {

// Turns a command line into one run against the server, or into text that prepares such a run, and
// reports the outcome as the exit status. main parses the arguments into one read-only Args, takes
// the single bare word as the action and passes both to a run function. That function fills an
// options struct from range-checked values, calls the simulator and prints what came back. A wrong
// command line ends the process at once with status 2, so code after a check can rely on the
// value. Status 1 means a failed run or an exception, 0 success.
const char *const USAGE =
    "usage:\n"
    "  devsim --port P [--host H] ACTION [--serial HEX] [--card N] [--count N] [--button B]\n"
    "         [--sub S] [--timeout-ms MS] [--v1]\n"
    "      ACTION: echo | query | signon | coin | tap (card readers), withdraw | save (a\n"
    "      self-service machine, --count coins), gate (the card's QR code at a gate,\n"
    "      --qr-poly HEX, default A001); prints each request and reply in hex and the\n"
    "      reply's fields. Defaults: serial 1A2B3C01, card 1000000001.\n"
    "  devsim load --port P [--host H] --devices N --interval-ms MS --seconds S\n"
    "         --action echo|query|tap|coin|withdraw|save|gate|selfservice [--first-serial HEX]\n"
    "         [--first-card N] [--threads T] [--reply-timeout-ms MS] [--first-trans N]\n"
    "         [--record FILE] [--timeline] [--v1] [--flat-out | --burst-frames N]\n"
    "      --flat-out: each device sends its next frame as soon as its last is answered or\n"
    "      lost (no interval); --burst-frames N: every device connects, and every interval\n"
    "      sends N frames, at the same instant as all the others. --resends N: a frame\n"
    "      unanswered within the reply time-out goes again unchanged, up to N times.\n"
    "      exit status 1 when a frame was lost or a device could not connect.\n"
    "      --record writes \"serial card transaction outcome\" per request (outcome u: no reply,\n"
    "      o: result 0, r: another result, l: result 0 after the reply time-out).\n"
    "  devsim mqtt-load --port P [--user U] [--password PW] and the options of load: the same\n"
    "      schedule for WiFi devices on the centre's MQTT broker.\n"
    "  devsim order-load --port P --stomp-port S --user U --password PW --queue Q --sign-key K\n"
    "         [--reply-queue Q] [--org ID] [--devices N] [--first-serial HEX] [--first-reader ID]\n"
    "         [--targets N] [--orders N] [--rate R] [--confirm-every N] [--threads T]\n"
    "         [--heartbeat-ms MS] [--exec-ms MS] [--quiet-s S] [--max-wait-s S] [--settle-s S]\n"
    "         [--mid-command CMD] [--cloud-log FILE] [--times FILE]\n"
    "         [--wifi N --mqtt-port M [--mqtt-user U] [--mqtt-password PW]]\n"
    "      cloud orders (signed envelopes) published to queue Q for N readers that sign on to\n"
    "      the GPRS port P, carry every pushed order out once and report it; counts the\n"
    "      replies on the reply queue and the stand-in's results; publish-to-push latency.\n"
    "      --wifi N: N of the readers (spread over them) are WiFi devices on the centre's MQTT\n"
    "      broker on port M instead, which sign on and take their orders over it.\n"
    "      --rate 0 publishes flat out; --targets sends every order to the first N readers;\n"
    "      --mid-command runs once half the orders are out. Exit status 1 unless every order\n"
    "      was acknowledged once, carried out once and reported done once.\n"
    "  devsim seed-sql --devices N [--org ID] [--first-serial HEX] [--hide-others]\n"
    "         [--kind readers|selfservice]   selfservice: even readers coin machines (C),\n"
    "         odd ones entry gates (G)\n"
    "  devsim fixture --base FILE --members N [--first-card N] [--coins C] [--host-id ID] [--org ID]\n"

    "  devsim --port P cabinet [--cabinet ID] [--file-type 1|2 --block-size N --out FILE]\n"
    "  devsim --port P kiosk [--dev HEX] [--combo ID] [--qty N] [--code PAYCODE]\n"
    "  devsim --port P gate-terminal [--dev HEX] --code CODE [--exit]\n"
    "      terminal port (23462): JSON in code page 936, replies printed as UTF-8.\n"
    "  devsim --port P desk [--desk-id HEX] [--wait-s S]\n"
    "      coin-seller desk port (48003): answers the link query, pays out what it is asked.\n"
    "  devsim terminal-load --port P --desk-port Q [--terminals N] [--desks D] [--seconds S]\n"
    "         [--interval-ms MS] [--threads T] [--dev HEX] [--desk-settings]\n"
    "         [--flat-out | --burst-frames N]   (as for load; desks burst every interval too)\n"
    "      N terminals send Heartbeat every interval, D desks their handshake every 3 s;\n"
    "      --desk-settings prints the [SellerDesks] lines the centre needs for the desks.\n"
    "  devsim http-load --port P [--host H] [--terminals N] [--interval-ms MS] [--gates G]\n"
    "         [--check-interval-ms MS] [--seconds S] [--first-serial HEX] [--serial-count N]\n"
    "         [--first-gate-serial HEX]\n"
    "         [--first-card N] [--qr-poly HEX] [--threads T] [--reply-timeout-ms MS]\n"
    "         [--connect-timeout-ms MS] [--burst N]\n"
    "      terminal HTTP server: N terminals post heart_beat every interval (0: flat out; terminal\n"
    "      i names serial first-serial + i mod serial-count, default 999), G gate\n"
    "      terminals a member card's QR code (card first-card + i at serial first-gate-serial + 2 i)\n"
    "      to cardticket_check every check interval, each on a kept connection; --burst N alone:\n"
    "      N connections at once, one heartbeat each. Prints right / wrong / unanswered and\n"
    "      latencies; exit status 1 unless every request got its right answer.\n";

// Never returns, so callers use it as a guard and read the checked value on the next line without
// an else. std::exit does not unwind the stack: destructors of the callers' local objects do not
// run.
[[noreturn]] void usage(const std::string &why)
{
    if (!why.empty())
        std::fprintf(stderr, "devsim: %s\n", why.c_str());
    std::fputs(USAGE, stderr);
    std::exit(2);
}

// --help: the usage on standard output, a successful exit.
[[noreturn]] void help()
{
    std::fputs(USAGE, stdout);
    std::exit(0);
}

// --name value pairs and bare words; flags listed in `flags` take no value.
struct Args
{
    // Names are stored without their two dashes. An option given twice keeps its last value.
    std::map<std::string, std::string> named;
    std::vector<std::string> words;

    // One pass from argv[1] on. An option that is not in flags takes the next argument whatever it
    // looks like, so "--card --v1" stores "--v1" as the card and sets no flag. Words may stand
    // before, between or after options: "--port 5000 echo --v1" gives port 5000, the word echo and
    // the flag v1.
    Args(int argc, char **argv, const std::vector<std::string> &flags)
    {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "-h" || a == "--help")
                help();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. An argument with a single dash, such as "-x", fails it and counts as a bare
            // word.
            if (a.rfind("--", 0) != 0) {
                words.push_back(a);
                continue;
            }
            const std::string name = a.substr(2);
            bool flag = false;
            for (const auto &f : flags)
                flag = flag || f == name;
            if (flag) {
                named[name] = "1";
            } else if (i + 1 < argc) {
                // The increment steps over the value, so that the loop does not read it again as a
                // word or as a request for help.
                named[name] = argv[++i];
            } else {
                usage("missing value of " + a);
            }
        }
    }
    bool has(const std::string &name) const { return named.count(name) != 0; }
    // The fallback stands in only for an absent option; one given with an empty argument yields
    // that empty text.
    std::string text(const std::string &name, const std::string &fallback) const
    {
        const auto it = named.find(name);
        return it == named.end() ? fallback : it->second;
    }
    // The fallback is returned without the range check. Callers use this for ports: with fallback
    // 0 and low 1, a result of 0 can only mean that the option was left out. Both bounds are
    // inclusive, and callers choose them so that the cast to a narrower type afterwards loses
    // nothing.
    long long number(const std::string &name, long long fallback, long long low, long long high) const
    {
        const auto it = named.find(name);
        if (it == named.end())
            return fallback;
        char *end = nullptr;
        const long long value = std::strtoll(it->second.c_str(), &end, 10);
        // Text without digits leaves end at its start, and trailing characters leave *end
        // non-zero, so "", "12x" and "0x10" (which stops at the x) are all refused. A number
        // beyond long long is clamped by strtoll to the type's limit and then fails the range
        // test.
        if (end == it->second.c_str() || *end != '\0' || value < low || value > high)
            usage("bad value of --" + name + ": " + it->second);
        return value;
    }
    // Reads hex where number reads decimal. Text that parseHex8 rejects ends the process, so the
    // caller gets a parsed serial or the fallback.
    uint32_t serial(const std::string &name, uint32_t fallback) const
    {
        const auto it = named.find(name);
        if (it == named.end())
            return fallback;
        uint32_t value = 0;
        if (!devices::parseHex8(it->second, value))
            usage("--" + name + " takes eight hex digits: " + it->second);
        return value;
    }
};

// The other frames are printed ahead of the test for a reply, so they show even when the reply is
// missing.
void printExchange(const devsim::Exchange &ex)
{
    std::printf("request: %s\n", devsim::spacedHex(ex.request).c_str());
    for (const auto &other : ex.otherFrames)
        std::printf("other frame: %s\n", devsim::spacedHex(other).c_str());
    if (!ex.reply) {
        std::printf("reply:   none\n");
        return;
    }
    std::printf("reply:   %s\n", devsim::spacedHex(*ex.reply).c_str());
    // The latency counts microseconds: 1500 prints as 1.50 ms.
    std::printf("latency: %.2f ms\n%s", static_cast<double>(ex.latency.count()) / 1000.0,
                devsim::describeReply(*ex.reply).c_str());
}

// Carries out one action with one simulated device over one connection. The exchanges are
// collected first and printed after the switch, so that sign-on, which returns a list, and the
// actions with one exchange share the printing and the exit status. The same time-out goes to the
// connect and to the action's exchanges.
int runSingle(const Args &args, devsim::Action action)
{
    devsim::DeviceIdentity id;
    id.serial = args.serial("serial", 0x1A2B3C01);
    id.sync = args.has("v1") ? 0xFC : 0xEC;
    const std::string card = args.text("card", "1000000001");
    uint8_t cardBytes[5];
    // Refused before anything connects, which is why the SelfService case in the switch below does
    // nothing and is there only to complete it.
    if (action == devsim::Action::SelfService)
        usage("selfservice is a load action");
    // Echo, sign-on and coin are built without a card number, so --card is not checked for them.
    // cardBytes only gives the check somewhere to write; the frames are built from the text form.
    if (action != devsim::Action::Echo && action != devsim::Action::SignOn && action != devsim::Action::Coin &&
        !devsim::parseCardNo(card, cardBytes))
        usage("--card takes ten hex digits: " + card);
    const auto timeout = std::chrono::milliseconds(args.number("timeout-ms", 10000, 1, 600000));
    const auto port = static_cast<uint16_t>(args.number("port", 0, 1, 65535));
    if (port == 0)
        usage("--port is needed");

    devsim::GprsDevice device(id, static_cast<uint8_t>(args.number("seq", 1, 0, 255)));
    if (!device.connect(args.text("host", "127.0.0.1"), port, timeout)) {
        std::fprintf(stderr, "devsim: connect failed: %s\n", device.error().c_str());
        return 1;
    }
    std::vector<devsim::Exchange> steps;
    switch (action) {
    case devsim::Action::Echo:
        steps.push_back(device.echo(timeout));
        break;
    case devsim::Action::Query:
        steps.push_back(device.query(card, timeout, static_cast<uint8_t>(args.number("sub", 0, 0, 255))));
        break;
    case devsim::Action::SignOn: {
        const uint32_t meters[4] = {0, 0, 0, 0};
        steps = device.signOn(timeout, meters);
        break;
    }
    case devsim::Action::Coin:
        steps.push_back(device.coin(static_cast<uint16_t>(args.number("count", 1, 0, 65535)), timeout));
        break;
    case devsim::Action::Tap:
        steps.push_back(device.tap(card, timeout, static_cast<uint8_t>(args.number("button", 0, 0, 255))));
        break;
    case devsim::Action::Withdraw: {
        const auto count = static_cast<uint16_t>(args.number("count", 1, 0, 65535));
        steps.push_back(device.exchange(
            devsim::withdrawFrame(device.identity(), device.nextSeq(), device.nextTransNo(), card, count), timeout));
        break;
    }
    case devsim::Action::Save: {
        // The bound keeps the count within 24 bits, whereas withdraw and coin cast theirs to 16
        // bits and stop at 65535.
        const auto count = static_cast<uint32_t>(args.number("count", 1, 0, 0xFFFFFF));
        steps.push_back(device.exchange(
            devsim::saveFrame(device.identity(), device.nextSeq(), device.nextTransNo(), card, count), timeout));
        break;
    }
    case devsim::Action::Gate: {
        uint32_t poly = devsim::DEFAULT_QR_POLY;
        if (args.has("qr-poly")) {
            const std::string text = args.text("qr-poly", "");
            char *end = nullptr;
            poly = static_cast<uint32_t>(std::strtoul(text.c_str(), &end, 16));
            // Empty text needs its own test, because strtoul returns 0 for it and leaves end at
            // the terminator. Eight hex digits fill 32 bits exactly, so the length limit keeps the
            // cast from cutting digits off. "A001" gives 0xA001.
            if (text.empty() || *end != '\0' || text.size() > 8)
                usage("--qr-poly takes hex digits: " + text);
        }
        steps.push_back(device.exchange(
            devsim::gateFrame(device.identity(), device.nextSeq(), device.nextTransNo(), card, poly), timeout));
        break;
    }
    case devsim::Action::SelfService:
        break;
    }
    // One missing reply is enough for status 1, but the loop goes on, so the remaining steps are
    // still printed.
    bool answered = true;
    for (const auto &ex : steps) {
        printExchange(ex);
        answered = answered && ex.reply.has_value();
    }
    if (!answered)
        std::fprintf(stderr, "devsim: %s\n", device.error().c_str());
    return answered ? 0 : 1;
}

// --flat-out or --burst-frames N (with N into burstFrames); paced without either.
devsim::Pace readPace(const Args &args, int &burstFrames)
{
    // Tested first, since the checks below would otherwise let --flat-out win without a word.
    if (args.has("flat-out") && args.has("burst-frames"))
        usage("--flat-out and --burst-frames exclude each other");
    if (args.has("flat-out"))
        return devsim::Pace::FlatOut;
    if (!args.has("burst-frames"))
        return devsim::Pace::Paced;
    // burstFrames is written on this path alone; with the other paces the caller's default stands.
    burstFrames = static_cast<int>(args.number("burst-frames", 1, 1, 64));
    return devsim::Pace::Burst;
}

// Serves both load and mqtt-load. o refers to the LoadOptions inside mqttOptions, so filling it
// once is enough: runMqttLoad takes the whole struct, runLoad only that part.
int runLoadCommand(const Args &args, bool mqtt)
{
    devsim::MqttLoadOptions mqttOptions;
    devsim::LoadOptions &o = mqttOptions.load;
    o.host = args.text("host", o.host);
    o.port = static_cast<uint16_t>(args.number("port", 0, 1, 65535));
    if (o.port == 0)
        usage("--port is needed");
    o.devices = static_cast<int>(args.number("devices", 1, 1, 60000));
    o.intervalMs = static_cast<int>(args.number("interval-ms", 1000, 1, 3600000));
    o.seconds = static_cast<int>(args.number("seconds", 10, 1, 86400));
    const auto action = devsim::parseAction(args.text("action", "echo"));
    // signon is a known action word, but it is refused as the action of a load.
    if (!action || *action == devsim::Action::SignOn)
        usage("--action takes echo, query, tap, coin, withdraw, save, gate or selfservice");
    o.action = *action;
    o.firstSerial = args.serial("first-serial", o.firstSerial);
    // The upper bound leaves room for one card per device within ten digits, so devices must be
    // read before it. With 1000 devices the highest first card is 9999998999, and the last card,
    // 999 further on, is 9999999998.
    o.firstCard = static_cast<uint64_t>(
        args.number("first-card", static_cast<long long>(o.firstCard), 0, 9999999999LL - o.devices));
    o.threads = static_cast<int>(args.number("threads", o.threads, 1, 256));
    o.replyTimeoutMs = static_cast<int>(args.number("reply-timeout-ms", o.replyTimeoutMs, 1, 600000));
    o.sync = args.has("v1") ? 0xFC : 0xEC;
    o.firstTransNo = static_cast<uint32_t>(args.number("first-trans", 1, 1, 0xFFFFFF));
    o.pace = readPace(args, o.burstFrames);
    o.resends = static_cast<int>(args.number("resends", 0, 0, 10));
    // The MQTT run has a fixed interval and sends each request once. Options it would not act on
    // are refused, so that nobody takes its figures for those of a burst.
    if (mqtt && (o.pace != devsim::Pace::Paced || o.resends != 0))
        usage("mqtt-load is paced only, without resends");
    mqttOptions.user = args.text("user", mqttOptions.user);
    mqttOptions.password = args.text("password", mqttOptions.password);
    const devsim::LoadFigures figures = mqtt ? devsim::runMqttLoad(mqttOptions) : devsim::runLoad(o);
    devsim::printFigures(std::cout, o, figures, args.has("timeline"));
    if (args.has("record")) {
        std::ofstream record(args.text("record", ""));
        devsim::writeDeviceFigures(record, figures);
        // Testing after the write also covers a file that could not be opened, since such a stream
        // stays failed and ignores what is written to it. The figures are printed by then, but the
        // status is 1 even if they are clean.
        if (!record) {
            std::fprintf(stderr, "devsim: cannot write %s\n", args.text("record", "").c_str());
            return 1;
        }
    }
    return figures.clean() ? 0 : 1;
}

// The two ports, the queue and the sign key must be given and are checked by hand, as their
// fallbacks of 0 and empty text only mark them as missing. The figures' clean() decides the exit
// status.
int runOrderLoad(const Args &args)
{
    devsim::OrderLoadOptions o;
    o.host = args.text("host", o.host);
    o.gprsPort = static_cast<uint16_t>(args.number("port", 0, 1, 65535));
    o.stompPort = static_cast<uint16_t>(args.number("stomp-port", 0, 1, 65535));
    if (o.gprsPort == 0 || o.stompPort == 0)
        usage("--port and --stomp-port are needed");
    o.stompUser = args.text("user", "");
    o.stompPassword = args.text("password", "");
    o.shopQueue = args.text("queue", "");
    o.replyQueue = args.text("reply-queue", o.replyQueue);
    o.signKey = args.text("sign-key", "");
    if (o.shopQueue.empty() || o.signKey.empty())
        usage("--queue and --sign-key are needed");
    o.orgId = static_cast<int>(args.number("org", o.orgId, 1, 2147483647));
    o.devices = static_cast<int>(args.number("devices", o.devices, 1, 60000));
    o.firstSerial = args.serial("first-serial", o.firstSerial);
    o.firstReaderId = static_cast<int>(args.number("first-reader", o.firstReaderId, 1, 2147483647));
    o.targets = static_cast<int>(args.number("targets", 0, 0, 60000));
    o.orders = static_cast<int>(args.number("orders", o.orders, 1, 65000));
    // Read as a whole number although the field is a double, so "2.5" ends in the usage text.
    o.rate = static_cast<double>(args.number("rate", 0, 0, 1000000));
    o.confirmEvery = static_cast<int>(args.number("confirm-every", o.confirmEvery, 1, 65000));
    o.threads = static_cast<int>(args.number("threads", o.threads, 1, 256));
    o.heartbeatMs = static_cast<int>(args.number("heartbeat-ms", o.heartbeatMs, 100, 3600000));
    o.execMs = static_cast<int>(args.number("exec-ms", o.execMs, 0, 600000));
    o.quietSeconds = static_cast<int>(args.number("quiet-s", o.quietSeconds, 1, 3600));
    o.settleSeconds = static_cast<int>(args.number("settle-s", o.settleSeconds, 0, 600));
    o.maxWaitSeconds = static_cast<int>(args.number("max-wait-s", o.maxWaitSeconds, 1, 86400));
    o.midCommand = args.text("mid-command", "");
    o.cloudLog = args.text("cloud-log", "");
    o.timesFile = args.text("times", "");
    // The WiFi readers are some of the devices, not extra ones, so devices is the upper bound and
    // has to be set first: with 100 devices, 101 is refused.
    o.wifi = static_cast<int>(args.number("wifi", 0, 0, o.devices));
    // The low bound is 0 here, unlike the other ports, because the broker's port matters only once
    // there are WiFi readers.
    o.mqttPort = static_cast<uint16_t>(args.number("mqtt-port", 0, 0, 65535));
    if (o.wifi > 0 && o.mqttPort == 0)
        usage("--wifi needs --mqtt-port");
    o.mqttUser = args.text("mqtt-user", o.mqttUser);
    o.mqttPassword = args.text("mqtt-password", o.mqttPassword);
    const devsim::OrderLoadFigures figures = devsim::runOrderLoad(o);
    devsim::printOrderFigures(std::cout, o, figures);
    return figures.clean() ? 0 : 1;
}

// Prints the SQL to standard output and opens no database itself. firstDeviceId has no option, so
// the new rows' ids start at the struct's default, 100001.
int runSeedSql(const Args &args)
{
    devsim::LoadSeedOptions o;
    o.devices = static_cast<int>(args.number("devices", o.devices, 1, 60000));
    o.orgId = static_cast<int>(args.number("org", o.orgId, 1, 2147483647));
    o.firstSerial = args.serial("first-serial", o.firstSerial);
    o.hideOthers = args.has("hide-others");
    const std::string kind = args.text("kind", "readers");
    // Without this test the comparison below would turn a misspelt kind into card readers.
    if (kind != "readers" && kind != "selfservice")
        usage("--kind takes readers or selfservice");
    o.selfService = kind == "selfservice";
    std::fputs(devsim::loadSeedSql(o).c_str(), stdout);
    return 0;
}

// The fixture text goes to standard output. A base file that cannot be read or parsed comes back
// as an exception, which main turns into a message and status 1.
int runFixture(const Args &args)
{
    if (!args.has("base"))
        usage("--base is needed");
    const int members = static_cast<int>(args.number("members", 999, 0, 1000000));
    // members is read first because it sets the bound: with 999 members the highest first card is
    // 9999999000, and the last one, 998 further on, is 9999999998, still ten digits.
    const auto firstCard = static_cast<uint64_t>(args.number("first-card", 9100000001LL, 0, 9999999999LL - members));
    const double coins = static_cast<double>(args.number("coins", 1000000, 0, 1000000000));
    const int orgId = static_cast<int>(args.number("org", 1001, 1, 2147483647));
    std::fputs(
        devsim::loadFixtureJson(args.text("base", ""), members, firstCard, coins, args.text("host-id", ""), orgId)
            .c_str(),
        stdout);
    return 0;
}

// One options struct serves four actions. An option that belongs to another action is therefore
// still range-checked here, and a bad value ends the run. The chosen function's return value
// becomes the exit status.
int runTerminal(const Args &args, const std::string &word)
{
    devsim::TerminalSimOptions o;
    o.host = args.text("host", o.host);
    o.port = static_cast<uint16_t>(args.number("port", 0, 1, 65535));
    if (o.port == 0)
        usage("--port is needed");
    o.dev = args.text("dev", o.dev);
    o.cabinet = args.text("cabinet", o.cabinet);
    o.code = args.text("code", o.code);
    o.comboId = static_cast<int>(args.number("combo", 0, 0, 2147483647));
    o.quantity = static_cast<int>(args.number("qty", 1, 0, 10000));
    o.fileType = static_cast<int>(args.number("file-type", 0, 0, 2));
    o.blockSize = static_cast<int>(args.number("block-size", o.blockSize, 1, 2047));
    o.out = args.text("out", "");
    o.exitGate = args.has("exit");
    o.deskId = args.text("desk-id", o.deskId);
    o.waitSeconds = static_cast<int>(args.number("wait-s", o.waitSeconds, 1, 86400));
    o.timeout = std::chrono::milliseconds(args.number("timeout-ms", 10000, 1, 600000));
    if (word == "cabinet")
        return devsim::runCabinet(o, std::cout);
    if (word == "kiosk")
        return devsim::runKiosk(o, std::cout);
    if (word == "gate-terminal")
        return devsim::runGate(o, std::cout);
    // Desk is what remains: main passes four words, and the other three have returned by now. A
    // further word added in main without a test here would run as a desk.
    return devsim::runDesk(o, std::cout);
}

int runTerminalLoad(const Args &args)
{
    devsim::TerminalLoadOptions o;
    o.host = args.text("host", o.host);
    o.terminals = static_cast<int>(args.number("terminals", o.terminals, 0, 20000));
    o.desks = static_cast<int>(args.number("desks", o.desks, 0, 200));
    // The counts are read above this point so that the printed settings match a load with the same
    // options. This path starts no load and needs no ports.
    if (args.has("desk-settings")) {
        std::cout << devsim::loadDeskSettings(o);
        return 0;
    }
    o.terminalPort = static_cast<uint16_t>(args.number("port", o.terminalPort, 1, 65535));
    o.deskPort = static_cast<uint16_t>(args.number("desk-port", o.deskPort, 1, 65535));
    o.seconds = static_cast<int>(args.number("seconds", o.seconds, 1, 86400));
    o.intervalMs = static_cast<int>(args.number("interval-ms", o.intervalMs, 1, 3600000));
    o.threads = static_cast<int>(args.number("threads", o.threads, 1, 64));
    o.dev = args.text("dev", o.dev);
    o.pace = readPace(args, o.burstFrames);
    // In a burst run the desks take the terminals' interval, so that both send in the same rhythm:
    // --interval-ms 500 gives the desks 500 ms too. With the other paces deskIntervalMs keeps its
    // default.
    if (o.pace == devsim::Pace::Burst)
        o.deskIntervalMs = o.intervalMs;
    const devsim::TerminalLoadFigures f = devsim::runTerminalLoad(o);
    devsim::printTerminalFigures(std::cout, o, f);
    return f.clean() ? 0 : 1;
}

int runHttpLoadCommand(const Args &args)
{
    devsim::HttpLoadOptions o;
    o.host = args.text("host", o.host);
    o.port = static_cast<uint16_t>(args.number("port", 0, 1, 65535));
    if (o.port == 0)
        usage("--port is needed");
    o.terminals = static_cast<int>(args.number("terminals", o.terminals, 0, 20000));
    // 0 is allowed here, unlike in the other loads, and means flat out; the gates' check interval
    // below must be at least 1 ms.
    o.intervalMs = static_cast<int>(args.number("interval-ms", o.intervalMs, 0, 3600000));
    o.gates = static_cast<int>(args.number("gates", o.gates, 0, 20000));
    o.checkIntervalMs = static_cast<int>(args.number("check-interval-ms", o.checkIntervalMs, 1, 3600000));
    o.seconds = static_cast<int>(args.number("seconds", o.seconds, 1, 86400));
    o.burst = static_cast<int>(args.number("burst", 0, 0, 20000));
    o.firstSerial = args.serial("first-serial", o.firstSerial);
    o.firstGateSerial = args.serial("first-gate-serial", o.firstGateSerial);
    o.serialCount = static_cast<int>(args.number("serial-count", o.serialCount, 1, 1000000));
    // The gates, not the terminals, use the cards, one each. With 200 gates the highest first card
    // is 9999999799.
    o.firstCard = static_cast<uint64_t>(
        args.number("first-card", static_cast<long long>(o.firstCard), 0, 9999999999LL - o.gates));
    if (args.has("qr-poly")) {
        const std::string text = args.text("qr-poly", "");
        char *end = nullptr;
        o.qrPoly = static_cast<uint32_t>(std::strtoul(text.c_str(), &end, 16));
        // The same test as in runSingle. Without the option the struct's own polynomial stays.
        if (text.empty() || *end != '\0' || text.size() > 8)
            usage("--qr-poly takes hex digits: " + text);
    }
    o.threads = static_cast<int>(args.number("threads", o.threads, 1, 64));
    o.replyTimeoutMs = static_cast<int>(args.number("reply-timeout-ms", o.replyTimeoutMs, 1, 600000));
    o.connectTimeoutMs = static_cast<int>(args.number("connect-timeout-ms", o.connectTimeoutMs, 1, 600000));
    // A burst run opens its own connections and needs neither count. Without a burst, two zeros
    // would leave nothing to send.
    if (o.burst == 0 && o.terminals + o.gates == 0)
        usage("no terminals and no gates");
    const devsim::HttpLoadFigures f = devsim::runHttpLoad(o);
    devsim::printHttpFigures(std::cout, o, f);
    return f.clean() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Every option that takes no value has to be listed here, or it swallows the argument after
    // it: were v1 missing, "load --v1 --port 5000" would store "--port" as its value and leave
    // 5000 as a second word.
    const Args args(argc, argv, {"timeline", "hide-others", "v1", "exit", "desk-settings", "flat-out"});
    if (args.words.size() != 1)
        usage(args.words.empty() ? "no action given" : "one action only");
    const std::string &word = args.words[0];
    try {
        if (word == "load" || word == "mqtt-load")
            return runLoadCommand(args, word == "mqtt-load");
        if (word == "order-load")
            return runOrderLoad(args);
        if (word == "seed-sql")
            return runSeedSql(args);
        if (word == "fixture")
            return runFixture(args);
        if (word == "terminal-load")
            return runTerminalLoad(args);
        if (word == "http-load")
            return runHttpLoadCommand(args);
        // gate is not among these words: it falls through to parseAction and sends a device frame,
        // while gate-terminal uses the terminal port.
        if (word == "cabinet" || word == "kiosk" || word == "gate-terminal" || word == "desk")
            return runTerminal(args, word);
        // What is not a command of its own is taken as an action of a single device. usage does
        // not return, so action holds a value when it is dereferenced.
        const auto action = devsim::parseAction(word);
        if (!action)
            usage("unknown action " + word);
        return runSingle(args, *action);
    } catch (const std::exception &e) {
        // An exception from a run function ends as one line and status 1; uncaught, it would
        // terminate the process.
        std::fprintf(stderr, "devsim: %s\n", e.what());
        return 1;
    }
}
