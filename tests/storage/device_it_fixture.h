// Helpers of the device integration tests: devices and readers of the test's own org ids
// in the shop database, removed again at the end of the test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "storage_it_fixture.h"

namespace storagetest {

// One reader on a device of its own.
struct ReaderSpec
{
    int orgId = 0;
    std::string deviceNo;
    std::string readerNo;
    std::string readerSn;
    std::string shortNo{};
    std::string ctrlType = "T";
    int classId = 1; // devices_class of the seed: 1 game, 2 giftmach, 3 sellcoin, 4 saveticket, 5 playarea, 6 bigride
    int autoCredit = 0;
    std::string ipAddr = "9999";
    std::string dfLang{};
    double price1 = 1.0;
    std::string welcome{};
    std::string remark{};
    int groupSplitTime = 1;
    std::string readerName{};
};

class DeviceDbTest : public StorageDbTest
{
protected:
    void TearDown() override;

    // Rows of these org ids in the device, goods and shop tables go now and at the end.
    void useDeviceOrgIds(std::initializer_list<int> orgIds);
    // Inserts devices_info and devices_info_reader rows: {device_id, reader id}.
    std::pair<int, int> addReader(const ReaderSpec &spec);
    // A devices_goods_use row (goods list B).
    void addGoodsUse(int orgId, int deviceId, int goodsId, const std::string &name, int orderNo, double coin,
                     int goodsSort = 7, int isValid = 1);
    // A goods_info row with a devices_goods row for the device (goods list A): goods_id.
    int addDeviceGoods(int orgId, int deviceId, const std::string &goodsNo, const std::string &name,
                       const std::string &desc, double money, double coin);
    // Id of the last insert on the admin connection.
    uint64_t execInsert(const std::string &sql, const std::vector<storage::DbValue> &params);

    std::vector<int> m_deviceOrgIds;

private:
    void removeDeviceRows(int orgId);
};

} // namespace storagetest
