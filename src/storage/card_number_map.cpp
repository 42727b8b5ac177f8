// TdmMySQLQY: the card-number mapping MapIdCardToCardNo and MapIdCardToCardNoQ with the
// registration of identity cards through the open API, and GetMemberIdByCardNo.
// Any thread: the window thread and the terminal server's threads, under dataLock
// (MapIdCardToCardNo takes it itself; ConnCtrl and UniConnCloud are shared).
//
// Card texts: "CC" + 8-character serial (either case) an identity card; "1..."/"2..." a
// member card, its first 10 characters; anything else as it is.
#include "storage/dm_mysql_qy.h"

#include <mutex>

#include "core/log.h"
#include "core/shared_tables.h"

namespace storage {

namespace {

constexpr const char *SELECT_MAPPED = "SELECT member_cardno AS card_num FROM com2_card_sn WHERE member_idcardsn = ?";
// A repeated registration of a serial is ignored through the unique key of member_idcardsn.
constexpr const char *INSERT_MAPPING = "INSERT IGNORE INTO com2_card_sn (org_code, member_id, member_no, "
                                       "member_cardno, member_checksum, member_idcardsn, entitiy_card) "
                                       "VALUES (?, ?, ?, ?, ?, ?, 1)";
constexpr const char *REGISTERED_CHECKSUM = "8888";
constexpr size_t SERIAL_LENGTH = 8;
constexpr size_t MEMBER_CARD_LENGTH = 10;

bool isIdCardText(const std::string &card)
{
    return card.size() >= 2 && (card[0] == 'C' || card[0] == 'c') && (card[1] == 'C' || card[1] == 'c');
}

// A text that is no identity card.
std::string memberCardText(const std::string &card)
{
    if (!card.empty() && (card[0] == '1' || card[0] == '2'))
        return card.substr(0, MEMBER_CARD_LENGTH);
    return card;
}

std::string lookUpMapping(DbConnection &connection, const std::string &serial)
{
    DbQuery query(connection);
    const DbResult rows = query.open(SELECT_MAPPED, {serial});
    return rows.empty() ? std::string() : rows[0]["card_num"].toText();
}

} // namespace

std::string TdmMySQLQY::MapIdCardToCardNo(const std::string &cardText)
{
    bool idCard = false;
    return MapIdCardToCardNo(cardText, idCard);
}

std::string TdmMySQLQY::MapIdCardToCardNo(const std::string &cardText, bool &idCardFlag)
{
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    idCardFlag = isIdCardText(cardText);
    m_tables.IdCardFlag = idCardFlag;
    if (!idCardFlag)
        return memberCardText(cardText);

    const std::string serial = cardText.substr(2, SERIAL_LENGTH);
    try {
        const std::string cardNo = mapIdCard(serial);
        return cardNo.empty() ? serial : cardNo;
    } catch (const std::exception &e) {
        ++LogErrorCount;
        core::WriteLog(core::LogKind::Data, std::string("MapIdCardToCardNo ") + e.what(), true, true);
        return serial;
    }
}

// The mapped card number of a serial, registering it when registration is on; empty when
// there is none. Throws DbError.
std::string TdmMySQLQY::mapIdCard(const std::string &serial)
{
    const std::string mapped = lookUpMapping(ConnCtrl, serial);
    if (!mapped.empty())
        return mapped;

    const core::TShopConfig &shop = m_tables.ShopConfigTable[0];
    const std::string regShopCode = m_settings.get(core::installkey::ID_CARD_REG_SHOP_CODE);
    if (regShopCode.empty() || shop.ShopCode.substr(0, SERIAL_LENGTH) != regShopCode || !m_cardSnLookup)
        return std::string();
    const std::string cardNo = m_cardSnLookup(serial, shop.OrgId);
    if (cardNo.empty())
        return std::string();
    DbQuery query(ConnCtrl);
    query.exec(INSERT_MAPPING, {shop.ShopCode, cardNo, cardNo, cardNo, REGISTERED_CHECKSUM, serial});
    // The original answered the first registration with the serial; the card number
    // just registered is the card's number from now on, so it is the answer already.
    return cardNo;
}

std::string TdmMySQLQY::MapIdCardToCardNoQ(DbConnection &connection, const std::string &cardText)
{
    bool idCard = false;
    return MapIdCardToCardNoQ(connection, cardText, idCard);
}

std::string TdmMySQLQY::MapIdCardToCardNoQ(DbConnection &connection, const std::string &cardText, bool &idCardFlag)
{
    idCardFlag = isIdCardText(cardText);
    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        m_tables.IdCardFlag = idCardFlag;
    }
    if (!idCardFlag)
        return memberCardText(cardText);
    std::string mapped;
    try {
        mapped = lookUpMapping(connection, cardText.substr(2, SERIAL_LENGTH));
    } catch (const std::exception &) {
        mapped.clear(); // unmapped, as when no row exists
    }
    return mapped.empty() ? cardText : mapped;
}

int32_t TdmMySQLQY::GetMemberIdByCardNo(const std::string &cardNo)
{
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    try {
        DbQuery query(UniConnCloud);
        const DbResult rows = query.open("SELECT member_id FROM com_member WHERE card_no = ?", {cardNo});
        return rows.empty() ? 0 : rows[0]["member_id"].toInt();
    } catch (const std::exception &e) {
        ++LogErrorCount;
        core::WriteLog(core::LogKind::Data, std::string("GetMemberIdByCardNo ") + e.what(), true, true);
        return 0;
    }
}

} // namespace storage
