// Command 5, the display and printer set-up test (DoFrame_05): fixed sample texts by test type
// (the sub-command), code page 936 bytes cut to their fields; other types get the prepared
// reply. Always handled.
//   0  28..35 company, 36..43 branch, 44..59 telephone   1  28..59 a sample web address
//   2..5  28..59 display lines one to four
#include "devices/v2_dispatch.h"

#include "lang/codepage.h"

namespace devices {

namespace {

constexpr size_t TEXT_START = 28;
constexpr size_t FULL_TEXT_BYTES = 32;
constexpr const char *SAMPLE_WEB_ADDRESS = "http://www.hzn-test.cn/d?id=0001"; // 32 characters

constexpr const char *SAMPLE_LINES[] = {
    "第一行内容01     第一行内容11   ",
    "第二行内容02     第二行内容22   ",
    "第三行内容03     第三行内容33   ",
    "第四行内容04     第四行内容44   ",
};

} // namespace

bool V2Dispatcher::DoFrame_05(const FrameQueue72 &, uint8_t sub, int16_t slot, bool repeat, uint8_t channel)
{
    auto &reply = m_buffers.V2Reply.frame;
    switch (sub) {
    case 0:
        reply.setText(28, 8, lang::utf8ToGbk("公司名称"));
        reply.setText(36, 8, lang::utf8ToGbk("分店名称"));
        reply.setText(44, 16, lang::utf8ToGbk("电话号码12345678"));
        break;
    case 1:
        reply.setText(TEXT_START, FULL_TEXT_BYTES, SAMPLE_WEB_ADDRESS);
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        reply.setText(TEXT_START, FULL_TEXT_BYTES, lang::utf8ToGbk(SAMPLE_LINES[sub - 2]));
        break;
    default:
        break;
    }
    sendReply(slot, repeat, channel);
    return true;
}

} // namespace devices
