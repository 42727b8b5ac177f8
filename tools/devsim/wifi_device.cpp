// WifiDevice: the libmosquitto client, the device message form and its DES-ECB (OpenSSL's
// legacy provider, where DES lives in OpenSSL 3).
#include "devsim/wifi_device.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <mosquitto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace devsim {

namespace {

// A 64-byte frame with 4 bytes at each end makes 72 bytes, nine whole DES blocks, so it needs no
// filling up and comes back exact.
constexpr size_t WRAP_BYTES = 4;
constexpr size_t HEAD_BYTES = 4;
constexpr size_t DES_BLOCK = 8;

// An odd last digit is dropped, so "0A1" gives the single byte 0x0A. A pair that does not start as
// a number makes std::stoi throw.
std::string bytesOfHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// DES-ECB without padding over whole blocks; "" on failure.
std::string desEcb(const std::string &input, const std::string &keyHex, bool encrypt)
{
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading one provider explicitly turns off OpenSSL's automatic fallback to the default one,
    // so both are loaded by name. They load on the first call and stay for the life of the
    // process.
    static OSSL_PROVIDER *standard = OSSL_PROVIDER_load(nullptr, "default");
    const std::string key = bytesOfHex(keyHex);
    if (legacy == nullptr || standard == nullptr || key.size() != DES_BLOCK || input.size() % DES_BLOCK != 0)
        return {};
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> des(EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr),
                                                                EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.data());
    if (!des || !ctx || EVP_CipherInit_ex2(ctx.get(), des.get(), keyBytes, nullptr, encrypt ? 1 : 0, nullptr) != 1)
        return {};
    // With padding on, enciphering would add a block and deciphering would look for padding to
    // strip, so the lengths would no longer match.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::vector<unsigned char> out(input.size() + DES_BLOCK);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, reinterpret_cast<const unsigned char *>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return {};
    return std::string(reinterpret_cast<const char *>(out.data()), static_cast<size_t>(n + tail));
}

} // namespace

// Only prepares the client; nothing goes over the network before connect(). The library hands the
// this pointer back to each callback, which is how the static functions find their device.
WifiDevice::WifiDevice(DeviceIdentity id, WifiDeviceOptions options) : m_id(id), m_options(std::move(options))
{
    mosquitto_lib_init();
    const std::string clientId = m_options.clientId.empty() ? "dev-" + idText() : m_options.clientId;
    m_mosq = mosquitto_new(clientId.c_str(), true, this);
    mosquitto_username_pw_set(m_mosq, m_options.user.c_str(), m_options.password.c_str());
    mosquitto_message_callback_set(m_mosq, &WifiDevice::onMessage);
    // Runs on the library's thread. A refused connection leaves m_connected false, so connect()
    // then waits out its timeout. On the first connection m_ownSubscribed is still false, and
    // connect() makes the subscription itself.
    mosquitto_connect_callback_set(m_mosq, [](mosquitto *mosq, void *self, int rc) {
        auto *device = static_cast<WifiDevice *>(self);
        std::lock_guard<std::mutex> lock(device->m_lock);
        device->m_connected = rc == 0;
        // The library connects again by itself after a broker restart; a clean session
        // has lost the device's own subscription, so it is made again.
        if (rc == 0 && device->m_ownSubscribed)
            mosquitto_subscribe(mosq, nullptr, ("DVES/" + device->idText()).c_str(), 1);
        device->m_arrived.notify_all();
    });
    // The message id is ignored, so an answer cannot be told from that of another subscription;
    // calls to subscribe() must not overlap.
    mosquitto_subscribe_callback_set(m_mosq, [](mosquitto *, void *self, int, int count, const int *granted) {
        auto *device = static_cast<WifiDevice *>(self);
        std::lock_guard<std::mutex> lock(device->m_lock);
        device->m_granted = count > 0 ? granted[0] : 0x80;
        device->m_arrived.notify_all();
    });
}

WifiDevice::~WifiDevice()
{
    // The network thread ends by itself after the disconnect; a cancelled one can leave the
    // client's locks held for mosquitto_destroy.
    mosquitto_disconnect(m_mosq);
    // Waits for the network thread to end, which needs the disconnect first. After it no callback
    // can reach the members about to be destroyed.
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
    mosquitto_lib_cleanup();
}

std::string WifiDevice::idText() const
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", m_id.serial);
    return text;
}

// The timeout counts separately for the CONNACK and for the subscription's answer, so a call can
// last longer than one timeout.
bool WifiDevice::connect(std::chrono::milliseconds timeout)
{
    if (mosquitto_connect(m_mosq, m_options.host.c_str(), m_options.port, m_options.keepAlive) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS) {
        m_error = "cannot reach the broker";
        return false;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_arrived.wait_for(lock, timeout, [this] { return m_connected; })) {
        m_error = "no CONNACK";
        return false;
    }
    // subscribe() takes m_lock itself, and a std::mutex locked twice by one thread would deadlock.
    lock.unlock();
    if (!m_options.clientId.empty())
        return true; // not a device: it subscribes what it needs
    const std::string topic = "DVES/" + idText();
    const int granted = subscribe(topic, timeout);
    // 0 to 2 are granted QoS levels; -1 means no answer came in time and 0x80 is a refusal.
    if (granted < 0 || granted > 2) {
        m_error = "subscription to " + topic + " not granted";
        return false;
    }
    lock.lock();
    m_ownSubscribed = true;
    return true;
}

int WifiDevice::subscribe(const std::string &filter, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Cleared before the request goes out, so an earlier grant is not taken for this one and an
    // answer arriving before the wait starts is still seen.
    m_granted = -1;
    lock.unlock();
    mosquitto_subscribe(m_mosq, nullptr, filter.c_str(), 1);
    lock.lock();
    m_arrived.wait_for(lock, timeout, [this] { return m_granted >= 0; });
    return m_granted;
}

// Zero bytes go after the random tail, while decipherMessage() drops just the last 4 bytes. Only a
// plain text whose length is a multiple of 8 therefore comes back exactly: 10 bytes become 18,
// then 24, and decipher to 16.
std::string WifiDevice::encipher(const std::string &plain, const std::string &keyHex)
{
    static std::mt19937 random{std::random_device{}()};
    std::string wrapped;
    for (size_t i = 0; i < WRAP_BYTES; ++i)
        wrapped.push_back(static_cast<char>(random() & 0xFF));
    wrapped += plain;
    for (size_t i = 0; i < WRAP_BYTES; ++i)
        wrapped.push_back(static_cast<char>(random() & 0xFF));
    wrapped.append((DES_BLOCK - wrapped.size() % DES_BLOCK) % DES_BLOCK, '\0');
    return desEcb(wrapped, keyHex, true);
}

// Only the frame is enciphered; head, id and source byte stay readable. A 64-byte frame gives 4 +
// 4 + 72 = 80 bytes, or 81 with the source byte.
std::string WifiDevice::deviceMessage(const std::string &frame) const
{
    std::string message(HEAD_BYTES, static_cast<char>(m_options.headByte));
    // Serial 0x1A2B3C05 goes out as 05 3C 2B 1A, the reverse of the order in idText().
    for (int shift = 0; shift < 32; shift += 8)
        message.push_back(static_cast<char>((m_id.serial >> shift) & 0xFF));
    message += encipher(frame, m_options.keyHex);
    if (m_options.sourceByte)
        message.push_back(static_cast<char>(*m_options.sourceByte));
    return message;
}

// Sent with QoS 1 and not retained. True means the library took the message, not that the broker
// has acknowledged it.
bool WifiDevice::publish(const std::string &topic, const std::string &payload)
{
    return mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                             false) == MOSQ_ERR_SUCCESS;
}

bool WifiDevice::sendFrame(const Frame_V2 &frame)
{
    const std::string bytes(frame.bytes.begin(), frame.bytes.end());
    return publish("SVR/DATA2/" + idText(), deviceMessage(bytes));
}

std::optional<MqttDelivery> WifiDevice::nextDelivery(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_arrived.wait_for(lock, timeout, [this] { return !m_inbox.empty(); }))
        return std::nullopt;
    MqttDelivery delivery = std::move(m_inbox.front());
    m_inbox.pop_front();
    return delivery;
}

// Deliveries on other topics are taken off the queue and lost here; a caller that wants them must
// use nextDelivery().
std::optional<std::string> WifiDevice::nextMessage(std::chrono::milliseconds timeout)
{
    const std::string own = "DVES/" + idText();
    // A fixed deadline keeps traffic on other topics from restarting the wait.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Once the time is up the wait is zero, which still hands over a message already queued.
        std::optional<MqttDelivery> delivery = nextDelivery(std::max(left, std::chrono::milliseconds(0)));
        if (!delivery)
            return std::nullopt;
        if (delivery->topic == own)
            return std::move(delivery->payload);
    }
}

// Messages queued before the request are read too. Whatever does not decipher, is too short or
// does not answer the request is dropped, and the wait goes on until the deadline.
std::optional<Frame_V2> WifiDevice::exchange(const Frame_V2 &request, std::chrono::milliseconds timeout)
{
    if (!sendFrame(request))
        return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const std::optional<std::string> message = nextMessage(left);
        if (!message)
            break;
        const std::optional<std::string> plain = decipherMessage(*message, m_options.keyHex, m_options.headByte);
        if (!plain || plain->size() < devices::FRAME_V2_SIZE)
            continue;
        Frame_V2 reply{};
        std::copy_n(plain->begin(), devices::FRAME_V2_SIZE, reply.bytes.begin());
        if (answers(reply, request))
            return reply;
    }
    return std::nullopt;
}

std::optional<std::string> WifiDevice::decipherMessage(const std::string &message, const std::string &keyHex,
                                                       uint8_t headByte)
{
    // Two blocks are the least accepted: 16 bytes less 4 at each end leave 8. A 64-byte frame
    // arrives as 4 + 72 = 76 bytes, as no id follows the head in this direction.
    if (message.size() < HEAD_BYTES + 2 * DES_BLOCK)
        return std::nullopt;
    for (size_t i = 0; i < HEAD_BYTES; ++i) {
        if (static_cast<uint8_t>(message[i]) != headByte)
            return std::nullopt;
    }
    const std::string cipher = message.substr(HEAD_BYTES);
    const std::string plain = desEcb(cipher, keyHex, false);
    // desEcb() reports failure, a partial block included, as an empty string, which differs in
    // size from the cipher text. A wrong key is not noticed here, since ECB checks nothing and
    // yields other bytes of the same length.
    if (plain.size() != cipher.size())
        return std::nullopt;
    return plain.substr(WRAP_BYTES, plain.size() - 2 * WRAP_BYTES);
}

// The library frees the message after the callback returns, so topic and payload are copied. The
// payload is binary and may hold zero bytes, hence the explicit length.
void WifiDevice::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *device = static_cast<WifiDevice *>(self);
    std::lock_guard<std::mutex> lock(device->m_lock);
    device->m_inbox.push_back(MqttDelivery{message->topic, std::string(static_cast<const char *>(message->payload),
                                                                       static_cast<size_t>(message->payloadlen))});
    // connect(), subscribe() and nextDelivery() share this condition variable, each waiting with
    // its own predicate, so a wake-up meant for another is harmless.
    device->m_arrived.notify_all();
}

} // namespace devsim
