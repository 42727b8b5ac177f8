// Helpers of the device integration tests.
#include "device_it_fixture.h"

namespace storagetest {

void DeviceDbTest::TearDown()
{
    // The deletes run over the admin connection, so they are skipped when it is null or closed.
    if (m_admin && m_admin->isOpen()) {
        for (const int orgId : m_deviceOrgIds)
            removeDeviceRows(orgId);
    }
    // Comes last, so that the device rows are deleted while the admin connection is still open.
    StorageDbTest::TearDown();
}

void DeviceDbTest::useDeviceOrgIds(std::initializer_list<int> orgIds)
{
    for (const int orgId : orgIds) {
        // The id is noted before the first delete, so TearDown covers it even if that delete ends
        // the test early.
        m_deviceOrgIds.push_back(orgId);
        removeDeviceRows(orgId);
    }
}

void DeviceDbTest::removeDeviceRows(int orgId)
{
    // A table name cannot be a bound parameter, so it is joined in from this fixed list and only
    // the org id is bound. Whole shops are wiped, so pass only org ids that belong to the test.
    for (const char *table : {"devices_info_reader", "devices_info", "devices_goods_use", "devices_goods", "goods_info",
                              "a_org_mstr", "devices_busy_status"})
        exec(std::string("DELETE FROM ") + table + " WHERE org_id = ?", {orgId});
}

uint64_t DeviceDbTest::execInsert(const std::string &sql, const std::vector<storage::DbValue> &params)
{
    // The insert and lastInsertId() share one query object, so the id returned is that of this
    // insert.
    storage::DbQuery q(*m_admin);
    q.exec(sql, params);
    return q.lastInsertId();
}

std::pair<int, int> DeviceDbTest::addReader(const ReaderSpec &spec)
{
    // The device goes in first because the reader row needs its generated id. An empty remark is
    // stored as NULL, not as empty text.
    const auto deviceId = static_cast<int>(
        execInsert("INSERT INTO devices_info (org_id, device_no, device_name, device_class_id, price1, "
                   "group_split_time, remark) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {spec.orgId, spec.deviceNo, "设备" + spec.deviceNo, spec.classId, spec.price1, spec.groupSplitTime,
                    spec.remark.empty() ? storage::DbValue() : storage::DbValue(spec.remark)}));
    const auto readerId = static_cast<int>(
        execInsert("INSERT INTO devices_info_reader (org_id, device_id, reader_no, reader_sn, short_no, reader_name, "
                   "reader_ipaddr, ctrl_type, auto_credit, df_lang, welcome_str) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {spec.orgId, deviceId, spec.readerNo, spec.readerSn, spec.shortNo, spec.readerName, spec.ipAddr,
                    spec.ctrlType, spec.autoCredit, spec.dfLang, spec.welcome}));
    return {deviceId, readerId};
}

void DeviceDbTest::addGoodsUse(int orgId, int deviceId, int goodsId, const std::string &name, int orderNo, double coin,
                               int goodsSort, int isValid)
{
    // goods_no is derived from the id and game_money is twice the coin price: goodsId 1 with coin
    // 15 gives "G1", 30 and 15.
    exec("INSERT INTO devices_goods_use (org_id, device_id, goods_id, goods_no, goods_name, goods_sort, game_money, "
         "game_coin1, order_no, is_valid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {orgId, deviceId, goodsId, "G" + std::to_string(goodsId), name, goodsSort, coin * 2, coin, orderNo, isValid});
}

int DeviceDbTest::addDeviceGoods(int orgId, int deviceId, const std::string &goodsNo, const std::string &name,
                                 const std::string &desc, double money, double coin)
{
    // goods_info comes first, as its generated id links the devices_goods row that carries the
    // prices.
    const auto goodsId = static_cast<int>(
        execInsert("INSERT INTO goods_info (org_id, goods_no, goods_name, goods_desc) VALUES (?, ?, ?, ?)",
                   {orgId, goodsNo, name, desc}));
    exec("INSERT INTO devices_goods (org_id, device_id, goods_id, money, coin) VALUES (?, ?, ?, ?, ?)",
         {orgId, deviceId, goodsId, money, coin});
    return goodsId;
}

} // namespace storagetest
