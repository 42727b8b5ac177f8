// The member cache's database side of TdmMySQLQY: the loader GetMemberFile (RefreshMemberFile)
// from vw_x_member and the web member update WebUpdateMember (SyncWebMember) on ConnTimer.
// Window thread; the cache is changed under SharedTables::dataLock, the queries run outside it.
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/member_cache.h"
#include "core/member_sync.h"
#include "core/shared_tables.h"
#include "storage/device_loader.h"
#include "storage/dm_mysql_qy.h"

namespace storage {

namespace {

using Lock = std::lock_guard<core::DataLock>;

constexpr const char *LOAD_LABEL = "GetMemberFile ";
constexpr const char *WEB_UPDATE_LABEL = "WebUpdateMember ";

// org_id IN (...) gets one bound value per org id of ShopOrgIdList.
const char *const SELECT_MEMBERS =
    "SELECT member_id, card_num, member_num, pay_password, updated_at, entitiy_card, member_end_time, "
    "member_grade_id, birth, win_ticket, coin, bnous_coin, integral, money, bnous_money, "
    "realname AS member_name, member_grade_name, sex AS member_sex, functions, card_trans_sn, deleted_at, "
    "status, email, province, city, area, address_detail, phone, id_card_num "
    "FROM vw_x_member WHERE member_id <> 0 AND card_num <> '0000000000' AND org_id IN (";
// Closes the IN list. A full reload takes just live members with status 1, the 200 latest updates
// first, so if the cache accepts no more rows the least recently updated ones are left out.
const char *const FULL_RELOAD_TAIL = ") AND deleted_at IS NULL AND status = 1 ORDER BY updated_at DESC LIMIT 200";
// Has no deleted_at or status test, so a deleted member's row still comes back and is passed on
// marked as deleted. If several rows share the card number, the highest member_id wins.
const char *const ONE_CARD_TAIL = ") AND card_num = ? ORDER BY member_id DESC LIMIT 1";

// Reads columns by result name, so the aliases member_name and member_sex and the spellings
// entitiy_card and bnous_coin must match SELECT_MEMBERS.
core::MemberRow memberRowOf(const DbRow &row)
{
    core::MemberRow member;
    member.memberId = row["member_id"].toInt();
    member.cardNum = row["card_num"].toText();
    member.memberNum = row["member_num"].toText();
    member.payPassword = row["pay_password"].toText();
    member.updatedAt = row["updated_at"].toDateTime();
    member.entityCard = row["entitiy_card"].toText();
    member.endTime = row["member_end_time"].toDateTime();
    member.gradeId = row["member_grade_id"].toText();
    member.birth = row["birth"].toDateTime();
    member.winTicket = row["win_ticket"].toDouble();
    member.coin = row["coin"].toDouble();
    member.bonusCoin = row["bnous_coin"].toDouble();
    member.integral = row["integral"].toDouble();
    member.money = row["money"].toDouble();
    member.bonusMoney = row["bnous_money"].toDouble();
    member.name = row["member_name"].toText();
    member.gradeName = row["member_grade_name"].toText();
    member.sex = row["member_sex"].toText();
    member.functions = row["functions"].toText();
    member.cardTransSn = row["card_trans_sn"].toInt();
    member.deleted = !row["deleted_at"].isNull();
    member.status = row["status"].toInt();
    member.phone = row["phone"].toText();
    member.idCardNum = row["id_card_num"].toText();
    return member;
}

// Clears MemberCacheBusy when the load ends, whichever way.
class LoadBusy
{
public:
    explicit LoadBusy(core::SharedTables &tables) : m_tables(tables) {}
    // Takes dataLock itself, so the object must end where this thread no longer holds it; in
    // GetMemberFile both lock scopes have closed by then.
    ~LoadBusy()
    {
        Lock lock(m_tables.dataLock);
        m_tables.MemberCache.MemberCacheBusy = 0;
    }
    LoadBusy(const LoadBusy &) = delete;
    LoadBusy &operator=(const LoadBusy &) = delete;

private:
    core::SharedTables &m_tables;
};

} // namespace

// A full load refills the cache and ignores cardNo; otherwise one card is looked up and stored.
// Skipped means a guard stopped the call, Failed no shop or a database error. A full load that
// finds no rows still starts the reload and returns Loaded.
TdmMySQLQY::MemberLoad TdmMySQLQY::GetMemberFile(const std::string &cardNo, bool full)
{
    const std::string card = core::trimMemberText(cardNo);
    std::vector<int32_t> orgIds;
    DbConnectParams params;
    {
        // The guards come before any connection is opened (the original connected first).
        Lock lock(m_tables.dataLock);
        core::MemberCacheState &state = m_tables.MemberCache;
        if (!ConnMain.isOpen() || !ConnCtrl.isOpen() || state.MemberCacheBusy != 0 || state.UseCacheServer == 0)
            return MemberLoad::Skipped;
        if (!full && card.empty())
            return MemberLoad::Skipped;
        // Reset once the guards have passed, so a skipped call leaves the flag alone, while a load
        // that fails later has already cleared it.
        state.MemberCacheFull = 0;
        orgIds = parseOrgIdList(m_tables.ShopOrgIdList);
        // An empty list would give IN (), which MySQL rejects. This return comes before
        // MemberCacheBusy is set, so there is nothing to release.
        if (orgIds.empty()) {
            core::WriteLog(core::LogKind::Data, std::string(LOAD_LABEL) + "no shop in ShopOrgIdList", true, true);
            return MemberLoad::Failed;
        }
        state.MemberCacheBusy = 1;
        params = conConnHttp.params();
    }
    LoadBusy busy(m_tables);

    std::vector<DbValue> values(orgIds.begin(), orgIds.end());
    // Values must follow the order of the placeholders: org ids first, card last. For orgs 3 and 7
    // and one card, the bound values are 3, 7, card.
    std::string sql = std::string(SELECT_MEMBERS) + placeholderList(orgIds.size());
    if (full) {
        sql += FULL_RELOAD_TAIL;
    } else {
        sql += ONE_CARD_TAIL;
        values.emplace_back(card);
    }

    // Rows are gathered here first, so dataLock isn't held while the database answers, and the
    // cache is changed only after every row has been converted.
    std::vector<core::MemberRow> rows;
    try {
        DbConnection connection("GetMemberFile");
        connection.setParams(params);
        connection.open();
        DbQuery query(connection);
        const DbResult result = query.open(sql, values);
        rows.reserve(result.size());
        for (const DbRow &row : result)
            rows.push_back(memberRowOf(row));
    } catch (const std::exception &e) {
        // A failed load leaves the cache as it was (the original had emptied it first).
        logDbError(LOAD_LABEL, e.what());
        return MemberLoad::Failed;
    }

    // Cards whose load makes them new get the web member update (which has no effect for a
    // card); member messages to the cloud for deleted or reloaded members are switched off.
    std::vector<std::string> newCards;
    MemberLoad outcome = MemberLoad::Loaded;
    {
        Lock lock(m_tables.dataLock);
        if (full) {
            // Start and refill share one lock scope, so other holders of dataLock never see a
            // half-filled cache.
            core::BeginMemberFullReload(m_tables);
            for (const core::MemberRow &row : rows) {
                // A negative answer ends the refill early, and the outcome is still Loaded.
                if (core::AddFullReloadMember(m_tables, row) < 0)
                    break;
            }
        } else if (rows.empty()) {
            outcome = MemberLoad::NotFound;
        } else {
            const core::MemberPlacement placement = core::StoreSingleMember(m_tables, rows.front());
            if (placement.index < 0)
                outcome = MemberLoad::CacheFull;
            else if (placement.countsAsNew)
                newCards.push_back(core::trimMemberText(rows.front().cardNum));
        }
    }
    // Runs after the lock scope, so the upload is made without dataLock. At most one card is
    // listed, since a full reload adds none.
    for (const std::string &newCard : newCards)
        WebUpdateMember(newCard);
    return outcome;
}

// An empty memberId runs the stored procedure for the shop in slot 0 and then uploads web_member;
// a given one goes straight to the upload.
void TdmMySQLQY::WebUpdateMember(const std::string &memberId)
{
    // A call made while another is running is dropped, not queued.
    if (m_webUpdateMemberRunning)
        return;
    m_webUpdateMemberRunning = true;
    if (memberId.empty()) {
        std::string shopCode;
        {
            Lock lock(m_tables.dataLock);
            shopCode = m_tables.ShopConfigTable[0].ShopCode;
        }
        // With ConnTimer closed, or after a logged error in the call, the upload below still goes
        // ahead.
        if (ConnTimer.isOpen()) {
            try {
                DbQuery qryExecTimer(ConnTimer);
                qryExecTimer.call("sp_web_UpdateMember", {shopCode, std::string()});
            } catch (const std::exception &e) {
                logDbError(WEB_UPDATE_LABEL, e.what());
            }
        }
        core::UploadTableToCloud("web_member", std::string());
    } else {
        core::UploadTableToCloud("web_member", memberId);
    }
    m_webUpdateMemberRunning = false;
}

} // namespace storage
