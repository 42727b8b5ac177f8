// GetLocalIP, GetComputerNameText, GetPublicIP, GetIPLocation, qtHttpGet, logFileNames.
#include "shell/host_info.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "core/utils.h"

namespace shell {

namespace {

// Gathers what the machine can tell about itself (name, IPv4 address, adapters) and, over HTTP,
// its public address and location, and builds the log file names. A request runs in two steps: the
// get function passed in fetches the body, then publicIpOfReply or ipLocationOfReply cuts it, so
// the cutting can run without a network. These text lookups report failure as an empty text only,
// without a log line. No state is kept between calls.
constexpr int HTTP_GET_TIMEOUT_MS = 5000;

} // namespace

// Turns Qt's asynchronous request into a blocking call: a local event loop runs until the reply
// finishes or the timer fires, whichever comes first. Other events of the thread are handled
// meanwhile, so its slots can run inside this call.
std::string qtHttpGet(const std::string &url)
{
    if (url.empty())
        return std::string();
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    // Redirects are followed, but not from https down to http. The timer is started once, so the
    // limit covers the whole chain of redirects.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(HTTP_GET_TIMEOUT_MS);
    loop.exec();
    std::string body;
    // After a time-out the reply is not finished and is aborted. An HTTP error status such as 404
    // also counts as an error, so its error page is not returned as a body.
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
        body = reply->readAll().toStdString();
    else
        reply->abort();
    reply->deleteLater();
    return body;
}

std::string GetLocalIP()
{
    char name[65] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    // Restricting the family to AF_INET is what makes the cast to sockaddr_in below valid. The
    // socket type keeps getaddrinfo from listing an address once per socket type.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr)
        return std::string();
    std::string last;
    for (const addrinfo *entry = list; entry != nullptr; entry = entry->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
            last = text;
    }
    ::freeaddrinfo(list);
    return last;
}

std::string GetComputerNameText()
{
    // The buffer is zeroed and its last byte withheld from gethostname, so the text is terminated
    // in any case.
    char name[101] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

std::string publicIpOfReply(const std::string &reply)
{
    const size_t open = reply.find("<h2>");
    const size_t close = reply.find("</h2>");
    if (open == std::string::npos || close == std::string::npos || close < open + 4)
        return std::string();
    return reply.substr(open + 4, close - open - 4);
}

std::string ipLocationOfReply(const std::string &reply)
{
    std::string text;
    try {
        text = core::UnescapeUnicode(reply);
    } catch (const std::exception &) {
        return std::string();
    }
    const size_t province = text.find("\"province\":");
    const size_t city = text.find("\"city\":");
    const size_t district = text.find("\"district\":");
    if (province == std::string::npos || city == std::string::npos || district == std::string::npos)
        return std::string();
    // The offsets fit JSON without blanks: 12 and 8 skip the marker and the value's opening quote,
    // and the 2 drops the closing quote and comma. In "province":"AB","city":"CD","district": the
    // markers stand at 0, 16 and 28, so the cuts are 12 to 14 and 24 to 26, giving ABCD. Markers
    // in another order fail the test and that part stays empty.
    const auto cut = [&text](size_t begin, size_t end) {
        return end >= 2 && end - 2 >= begin ? text.substr(begin, end - 2 - begin) : std::string();
    };
    return cut(province + 12, city) + cut(city + 8, district);
}

std::string ipLocationUrl(const std::string &host, const std::string &accessKey)
{
    return "http://" + host + "/location/ip?ak=" + accessKey;
}

std::string GetPublicIP(const std::string &url, const HttpGetFunction &get)
{
    // Calling an empty std::function would throw, so it is tested along with the address.
    if (url.empty() || !get)
        return std::string();
    return publicIpOfReply(get(url));
}

std::string GetIPLocation(const std::string &url, const HttpGetFunction &get)
{
    if (url.empty() || !get)
        return std::string();
    return ipLocationOfReply(get(url));
}

std::string FormatMacAddress(const unsigned char *bytes, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char pair[3] = {};
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i > 0)
            text += '-';
        text += pair;
    }
    return text;
}

std::vector<TAdapterInfo> GetAdapterInfoList()
{
    std::vector<TAdapterInfo> adapters;
    int32_t index = 0;
    for (const QNetworkInterface &entry : QNetworkInterface::allInterfaces()) {
        if (entry.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        TAdapterInfo info;
        // Counted after the loopback test, so the numbers run 1, 2, 3 without a gap.
        info.AdapterIndex = ++index;
        info.Description = entry.humanReadableName().toStdString();
        const auto addresses = entry.addressEntries();
        // Only the first IPv4 address and its mask are taken; an adapter without one keeps both
        // texts empty.
        for (const QNetworkAddressEntry &address : addresses) {
            if (address.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                info.IpAddress = address.ip().toString().toStdString();
                info.IpMask = address.netmask().toString().toStdString();
                break;
            }
        }
        const QByteArray mac = QByteArray::fromHex(entry.hardwareAddress().remove(QLatin1Char(':')).toLatin1());
        info.MacAddress =
            FormatMacAddress(reinterpret_cast<const unsigned char *>(mac.constData()), static_cast<size_t>(mac.size()));
        // Linux names no "USB" or "WIRELESS" in a description: the kernel's device tree
        // tells both.
        const std::filesystem::path sys = std::filesystem::path("/sys/class/net") / entry.name().toStdString();
        std::error_code error;
        const bool wireless = std::filesystem::exists(sys / "wireless", error);
        // The "device" link is resolved to its real path, where a USB adapter has a part such as
        // "/usb1". An interface without the link sets error and counts as not USB. The call also
        // replaces the error left by the test for "wireless".
        const auto device = std::filesystem::canonical(sys / "device", error);
        const bool usb = !error && device.string().find("/usb") != std::string::npos;
        info.usbOrWireless = wireless || usb;
        adapters.push_back(std::move(info));
    }
    return adapters;
}

// Wired adapters are skipped, so an item's position is not its AdapterIndex: the first item may
// belong to adapter 2.
std::vector<std::string> adapterListItems(const std::vector<TAdapterInfo> &adapters)
{
    std::vector<std::string> items;
    for (const TAdapterInfo &adapter : adapters) {
        if (adapter.usbOrWireless)
            items.push_back(adapter.Description + " || " + adapter.IpAddress + " || " + adapter.IpMask);
    }
    return items;
}

std::array<std::string, 6> logFileNames(const std::string &yymm)
{
    static constexpr const char *BASES[6] = {"Ctrl_Log_run",    "Ctrl_Log_err",    "Ctrl_Log_cloud",
                                             "Ctrl_Log_msgsvr", "Ctrl_Log_msgclt", "Ctrl_Log_msgsell"};
    std::array<std::string, 6> names;
    // With yymm "2405" the first name is "log/Ctrl_Log_run2405.log"; the order of BASES fixes
    // which index means which log.
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = std::string("log/") + BASES[i] + yymm + ".log";
    return names;
}

} // namespace shell
