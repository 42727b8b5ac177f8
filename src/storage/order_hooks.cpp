// TdmMySQLQY: the order hooks GetOrderNoByTrans, GetWebOrderJson, SavePosOrderPaid,
// SaveWebOrderFields, CloseExecQuery and AfterMemberDownload. They read and write nothing
// and give fixed results: no order number, no stored order, and success for the two
// recording hooks, on which the push-order start goes on with a push.
// Any thread.
#include "storage/dm_mysql_qy.h"

namespace storage {

std::string TdmMySQLQY::GetOrderNoByTrans(const std::string &, const std::string &) const
{
    return std::string();
}

std::string TdmMySQLQY::GetWebOrderJson(const std::string &) const
{
    return std::string();
}

void TdmMySQLQY::SavePosOrderPaid(const std::string &, uint8_t, const std::string &) const {}

bool TdmMySQLQY::SaveWebOrderFields(const core::OrderFieldLists &, const std::string &) const
{
    return true;
}

bool TdmMySQLQY::CloseExecQuery(const core::TStringList &) const
{
    return true;
}

void TdmMySQLQY::AfterMemberDownload(int32_t) const {}

} // namespace storage
