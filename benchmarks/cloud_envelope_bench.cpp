// Cost of building and signing the device-control envelopes (no network): the
// data module's booking envelope from a device record and DevCtrlRequest's envelope.
// Run: build/benchmarks/cloud_envelope_bench
#include <memory>

#include <benchmark/benchmark.h>

#include "core/dev_ctrl_calls.h"
#include "core/dev_ctrl_request.h"
#include "core/json_compact_writer.h"
#include "core/shared_tables.h"
#include "core/utils.h"

namespace {

core::TShopConfig benchShop()
{
    core::TShopConfig shop;
    shop.OrgId = 1001;
    shop.DevId = 501;
    shop.AccessToken = "tok-1001-a1b2c3d4e5f60718293a4b5c6d7e8f90";
    shop.SignKey = "SK1001-7c9e6679f1";
    return shop;
}

core::DevInterfaceRequest benchBooking()
{
    core::DevInterfaceRequest r;
    r.MemberId = 11;
    r.CardNo = "1000000001";
    r.TransTime = 45000.5;
    r.ReaderNo = "R001";
    r.DeviceNo = "D01";
    r.TransSort = "in_coin";
    r.RecordSort = "real_coin";
    r.Num = 2;
    r.Amount = 2.5;
    r.UserId = 7;
    r.OrgId = 1001;
    r.DevTransSn = 15;
    r.CardTransSn = 3;
    r.Slot = 1001;
    return r;
}

// Inner object, compact text, envelope with k over the inner text, URL-decoding pass.
void BM_BookingEnvelope(benchmark::State &state)
{
    const core::TShopConfig shop = benchShop();
    core::TMachRec device;
    device.Id = 9001;
    device.DevGoodsId = 42;
    const core::DevInterfaceRequest request = benchBooking();
    for (auto _ : state) {
        const std::string inner = core::writeCompactJson(core::BuildDevInterfaceInner(request, device, shop));
        const std::string envelope =
            core::BuildDataModuleEnvelope(shop, std::string("dev_interface"), inner, 1700000000);
        benchmark::DoNotOptimize(core::UrlDecode(envelope));
    }
}
BENCHMARK(BM_BookingEnvelope);

// DevCtrlRequest's envelope around a ready inner text, k over the Base64 text.
void BM_DevCtrlRequestEnvelope(benchmark::State &state)
{
    const core::TShopConfig shop = benchShop();
    const std::string inner = R"({"v_amount":2.5,"v_card_media":10,"v_card_num":"1000000001","v_card_trans_sn":3,)"
                              R"("v_datime":946684800,"v_dev_trans_sn":15,"v_device_id":0,"v_device_no":"D01",)"
                              R"("v_goods_id":42,"v_member_id":11,"v_num":2,"v_org_id":1001,"v_reader_id":9001,)"
                              R"("v_reader_no":"R001","v_record_sort":"real_coin","v_repeat":0,)"
                              R"("v_trans_sort":"in_coin","v_user_id":7})";
    for (auto _ : state) {
        const std::string envelope = core::BuildDevCtrlEnvelope(shop, "dev_interface", inner, 1700000000);
        benchmark::DoNotOptimize(core::UrlDecode(envelope));
    }
}
BENCHMARK(BM_DevCtrlRequestEnvelope);

} // namespace

BENCHMARK_MAIN();
