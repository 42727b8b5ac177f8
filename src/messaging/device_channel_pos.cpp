// DeviceChannel: the POS kinds of "SVR/" messages (SELLRES, MEMBER, CTRLSET) and the POS
// answers PublishSellResult and SendCloudLinkedToPos.
#include "messaging/device_channel.h"

#include <mutex>

#include "core/log.h"
#include "core/shared_tables.h"
#include "core/utils.h"
#include "devices/frame_bytes.h"
#include "messaging/messaging_time.h"
#include "storage/system_params.h"

namespace messaging {

namespace {

constexpr int32_t ORDER_STATE_CLOSED = 3;
constexpr size_t DEVICE_TARGET_LENGTH = 8;

// Counts from zero and gives an empty text when from lies at or past the end, where a plain substr
// would throw once from exceeds the size.
std::string part(const std::string &text, size_t from, size_t count)
{
    return from < text.size() ? text.substr(from, count) : std::string();
}

void logMember(const std::string &code, const char *what)
{
    core::WriteLog(core::LogKind::Mqtt, "MEMBER " + code + ": " + what + " is not available");
}

} // namespace

bool DeviceChannel::isShopDevice(const std::string &idHex) const
{
    uint32_t sn = 0;
    // Zero is refused before the search, so a table record whose Sn is 0 cannot make an id of
    // "00000000" pass.
    if (!devices::parseHex8(idHex, sn) || sn == 0)
        return false;
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    for (const core::TMachRec &rec : m_tables.MachTable) {
        // A record with a negative ShopSlot does not count, even when its serial number matches;
        // the search goes on.
        if (rec.Sn == sn && rec.ShopSlot >= 0)
            return true;
    }
    return false;
}

// A POS drives only seller pay-outs, and only for the shop's own devices and desks: the
// text is enciphered with the device key, so anything else would let any broker client
// forge frames for any device.
void DeviceChannel::handleSellRes(const std::string &target, const std::string &hex, mqtt::Qos qos)
{
    // Checked ahead of the routing, so the device, desk and IP routes below all receive nothing
    // but a 16-digit seller command.
    if (!isPosSellerCommand(hex, m_protocol.SellerHeadByte)) {
        core::WriteLog(core::LogKind::Mqtt, "SELLRES to " + target + " refused: not a seller pay-out command");
        return;
    }
    if (target.size() == DEVICE_TARGET_LENGTH) {
        if (!isShopDevice(target)) {
            core::WriteLog(core::LogKind::Mqtt, "SELLRES to " + target + " refused: not a device of the shop");
            return;
        }
        // The 16 digits become 8 bytes; with four random bytes at each end that makes 16, two
        // whole DES blocks.
        const std::string message =
            encodeDeviceMessage(m_protocol.MqttHeadText, m_protocol.DevPayloadKeyText, core::HexStrToStr(hex), true);
        publishLocal(TOPIC_DEVICE_PREFIX + target, message, qos, m_settings.PublishRetain);
    } else if (target.find('.') == std::string::npos) {
        // The desk id is characters 5..12 of the target: "ABCD00000012" gives "00000012".
        if (m_hooks.SendSellerCmdByID)
            m_hooks.SendSellerCmdByID(part(target, 4, 8), hex);
    } else if (m_hooks.SendSellerCmdByIP) {
        m_hooks.SendSellerCmdByIP(target, hex);
    }
}

void DeviceChannel::handleMember(const std::string &target, const std::string &message)
{
    // The second field is the command code. A message without a second ";" has an empty code,
    // matches no branch and is dropped without a log line.
    const std::array<std::string, 4> f = splitMemberFields(message);
    const std::string &code = f[1];
    const MemberCommandHooks &m = m_hooks.member;
    // An unset hook is logged with its code instead of being called, since calling an empty
    // std::function throws.
    const auto call = [&code](const auto &hook, const char *name, auto &&...args) {
        if (hook)
            hook(args...);
        else
            logMember(code, name);
    };
    if (code == "0") {
        call(m.UpdateCloudMember, "UpdateCloudMember", f[0]);
    } else if (code == "2" || code == "12") {
        // The fourth field goes before the third, as the hook declares it. All parameters are
        // strings, so a swapped order would still compile.
        call(m.SendMemberBind, "SendMemberBind", f[0], f[3], f[2]);
    } else if (code == "5" || code == "6") {
        call(m.PublishMemberBalance, "PublishMemberBalance", f[0], f[3]);
    } else if (code == "7") {
        CardSmsRequest request;
        request.cardNo = f[0];
        request.phone = f[3];
        // The third field carries both texts: "123456Hello" gives the check code "123456" and the
        // SMS text "Hello". A field of six characters or fewer leaves the SMS text empty.
        request.smsText = part(f[2], 6, 30);
        request.loginKind = "NoCardLogin";
        request.checkCode = part(f[2], 0, 6);
        {
            // The shop texts are copied under the lock, which ends with this block. The hook runs
            // after that, so it may take dataLock itself without a deadlock.
            std::lock_guard<core::DataLock> lock(m_tables.dataLock);
            const core::TShopConfig &shop = m_tables.ShopConfigTable[0];
            request.ShopCode = shop.ShopCode;
            request.ShopUuid = shop.ShopUuid;
            request.ShopNo = shop.ShopNo;
            request.CustomerNo = shop.CustomerNo;
        }
        request.time = DateTimeText();
        call(m.SendCardSms, "SendCardSms", request);
    } else if (code == "11") {
        call(m.SyncShopUser, "SyncShopUser", f[3]);
    } else if (code == "20") {
        // The POS is told the cloud state before the payment is handed on; the payment goes out
        // whatever that state is.
        handleCtrlSet(target);
        call(m.PosOrderPay, "PosOrderPay", f[0], f[2], f[3]);
    } else if (code == "21") {
        call(m.ReportOrderStatus, "ReportOrderStatus", f[2], f[3], ORDER_STATE_CLOSED);
    }
    // "1": no action; "3" and "4": member operations without effect.
}

void DeviceChannel::handleCtrlSet(const std::string &target)
{
    // Without a queue link to ask, the cloud HTTP calls alone tell whether the cloud is linked.
    const bool flag = !m_hooks.LinkFlag || m_hooks.LinkFlag();
    const int32_t failures = m_hooks.HttpFailCount ? m_hooks.HttpFailCount() : 0;
    // Up to two HTTP failures are tolerated: a count of 2 still reports linked, 3 reports not
    // linked. A link flag that is down reports not linked at any count.
    SendCloudLinkedToPos(target, flag && failures <= 2);
}

void DeviceChannel::PublishSellResult(const std::string &deskId, const std::string &frameHex)
{
    // Only the 16-digit seller frame goes out, cut from the longer device frame by
    // sellerFrameText.
    publishLocal(TOPIC_POS_SELLRES_PREFIX + deskId, sellerFrameText(frameHex),
                 static_cast<mqtt::Qos>(m_settings.PublishQos), m_settings.PublishRetain);
}

void DeviceChannel::SendCloudLinkedToPos(const std::string &pos, bool linked)
{
    const std::string text = linked ? "CloudLinked=1" : "CloudLinked=0";
    publishLocal(TOPIC_POS_CTRLSET_PREFIX + pos, text, static_cast<mqtt::Qos>(m_settings.PublishQos),
                 m_settings.PublishRetain);
    // Written whether or not the publish was accepted, so the line shows an attempt rather than a
    // delivery.
    core::WriteLog(core::LogKind::Mqtt, "--SendToPos=" + pos + ", " + text);
}

} // namespace messaging
