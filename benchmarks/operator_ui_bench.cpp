// The operator interface's costs on the window thread, with the real main window over an
// in-memory data module and 999 devices: the device list's ageing repaint, a title click
// on the all-devices grid with 999 rows (the rows arrive ordered, as the database gives
// them; the query itself is measured by device_load_bench's kind of run, not here), and the
// device list rebuild after a load of 999 devices.
// With --screenshots DIR the program instead saves every tab of the main window, and the
// device and log pages' other tabs, in simplified Chinese, English and traditional Chinese
// (run it under xvfb-run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QHeaderView>
#include <QListView>
#include <QTabWidget>
#include <QTableView>

#include "core/mach_table.h"
#include "core/shared_tables.h"
#include "lang/lang_text.h"
#include "shell/application.h"
#include "shell/centre_services.h"
#include "shell/main_window.h"
#include "shell/tick_source.h"
#include "storage/system_params.h"

namespace {

// Device numbers run from 0001 to 0999, so they fit the four-digit, zero-padded form that the text
// sort in deviceRows relies on.
constexpr int DEVICES = 999;

// The data module's answers from memory: connected, no errors, usable queue settings.
class MemoryDataModule : public shell::IDataModule
{
public:
    void OpenConnections() override { m_connected = true; }
    void CloseConnections() override { m_connected = false; }
    bool DbConnected() const override { return m_connected; }
    int32_t LogErrorCount() const override { return 0; }
    void ResetLogErrorCount() override {}
    int32_t GetShopParamInt(int32_t, const std::string &, int32_t defaultValue) override { return defaultValue; }
    // The key and the caller's default are both ignored: one date serves all keys. It reads 0.0
    // until SetShopParamDate stores a value, and then gives back the last one stored, whichever
    // key it was stored under.
    double GetShopParamDate(int32_t, const std::string &, double) override { return m_busyDate; }
    bool SetShopParamInt(int32_t, const std::string &, int32_t) override { return true; }
    bool SetShopParamFloat(int32_t, const std::string &, double) override { return true; }
    bool SetShopParamStr(int32_t, const std::string &, const std::string &) override { return true; }
    bool SetShopParamDate(int32_t, const std::string &, double dateTime) override
    {
        m_busyDate = dateTime;
        return true;
    }
    shell::CardKeyTexts GetCardKeysFromDB(int32_t) override { return {}; }
    bool GetRunLeaseHolder(std::string &) override { return false; }
    bool RenewRunLease() override { return true; }
    void ReleaseRunLease() override {}
    void LoadSystemParams() override {}
    bool LoadMqSettings(int32_t) override { return true; }
    int32_t SaveMqSettings(int32_t) override { return 1; }
    uint8_t MqParamError() const override { return 0; }
    void setMqParamError(uint8_t) override {}
    std::string MqQueueShop() const override { return "SHOP_QUEUE"; }
    storage::SystemParamGlobals &SysParams() override { return m_params; }

private:
    bool m_connected = true;
    double m_busyDate = 0.0;
    storage::SystemParamGlobals m_params;
};

// Time moves only by hand here: start drops the interval it is given and merely raises the active
// flag, so no timer runs behind the measurements.
class HandTickSource : public shell::ITickSource
{
public:
    void setHandler(std::function<void()> handler) override { m_handler = std::move(handler); }
    void start(int) override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    // Calls the handler whether or not the source is active. setHandler must have come first,
    // because calling an empty std::function throws std::bad_function_call.
    void tick() { m_handler(); }

private:
    std::function<void()> m_handler;
    bool m_active = true;
};

void loadDevices(core::SharedTables &tables)
{
    for (int i = 0; i < DEVICES; ++i) {
        core::TMachRec &rec = tables.MachTable[static_cast<size_t>(core::FIRST_DEVICE_SLOT + i)];
        // Four digits and the closing zero need five bytes; i + 1 never passes 999.
        char shortNo[8];
        std::snprintf(shortNo, sizeof shortNo, "%04d", i + 1);
        rec.ReaderNo = shortNo;
        rec.ShortNoText = shortNo;
        rec.ReaderName = "机台" + std::to_string(i + 1);
        // Consecutive serials keep the devices distinct: i = 0 gives 0x62000000 and i = 998 gives
        // 0x620003E6.
        rec.Sn = 0x62000000u + static_cast<uint32_t>(i);
        rec.KindCode = i % 10 == 0 ? "1" : "0";
        rec.Channel = i % 2 == 0 ? 9 : 10;
        // Ages wrap after 149, so i = 149 gets 149 and i = 150 starts again at 0. The repaint
        // benchmark continues this same pattern.
        rec.Age = i % 150;
    }
    tables.MachTable[2000].ReaderNo = "none";
    // This is the end of the used slots, not the number of devices: the slots before
    // FIRST_DEVICE_SLOT are counted in as well.
    tables.DeviceCount = core::FIRST_DEVICE_SLOT + DEVICES;
}

// The all-devices list as the database returns it for an order key.
shell::GridRows deviceRows(const std::string &order)
{
    shell::GridRows grid;
    // Cells are matched to columns by position. Each row pushed below must therefore hold 17
    // values in this order, and the sort takes mach_no as 0 and mach_name as 1.
    grid.columns = {"mach_no", "mach_name",        "device_addr", "head_serid", "reader_active", "CoinSignal",
                    "price1",  "price2",           "price3",      "price4",     "price5",        "mb_type",
                    "mb_ver",  "out_ticket_speed", "activetime",  "Ctype",      "DisplayAngle"};
    for (int i = 0; i < DEVICES; ++i) {
        char no[8];
        // Shuffles the numbers so that the sort has work to do. 7919 and 999 share no factor, so
        // each number from 1 to 999 comes up exactly once: i = 0 gives 0001, i = 1 gives 0927 and
        // i = 2 gives 0854.
        std::snprintf(no, sizeof no, "%04d", (i * 7919) % DEVICES + 1);
        grid.rows.push_back({no, std::string("机台") + no, "62" + std::string(no) + "12",
                             std::to_string(0x62000000 + i), "1", "1", "1.0", "2.0", "3.0", "0", "0", "1", "20", "30",
                             "2026-12-19 10:20:30", "T", "0"});
    }
    // Only a key that starts with mach_name picks the name column; any other key, an empty one
    // included, sorts by number. "mach_name DESC" gives column 1, descending.
    const size_t column = order.rfind("mach_name", 0) == 0 ? 1 : 0;
    const bool descending = order.find("DESC") != std::string::npos;
    // Cells compare as text, which agrees with number order thanks to the zero padding ("0099"
    // before "0100"). Descending swaps the operands rather than negating the result, since a
    // negated test would call equal cells less than each other and break the sort's contract.
    std::stable_sort(grid.rows.begin(), grid.rows.end(), [&](const auto &a, const auto &b) {
        return descending ? b[column] < a[column] : a[column] < b[column];
    });
    return grid;
}

// A complete main window over the in-memory parts. A QApplication must exist before one is built,
// because the constructor creates and shows widgets.
struct WindowRig
{
    explicit WindowRig(int32_t systemLangId = 2052)
    {
        // The language is chosen before the application and the window exist, so both are built
        // under it.
        lang::setSystemLangIdForTest(systemLangId);
        lang::resetSelectLangKindForTest();
        // The folder has a fixed name and is not emptied here, so settings files left by an
        // earlier run are found again by the next.
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "hzn_operator_ui_bench";
        std::filesystem::create_directories(dir);
        shell::ApplicationOptions options;
        options.iniFileName = dir / "HznCtrl.ini";
        options.installSettingsFile = dir / "HznCtrl.install.ini";
        options.logFolder = dir / "log";
        options.gatherHostInfo = false;
        // The application gets plain pointers to members of this rig, so the rig must stay where
        // it is and outlive the application.
        options.dataModule = &data;
        options.tickSource = &ticks;
        app = std::make_unique<shell::Application>(options);
        // Answers at once, so start-up does not wait for a user.
        app->hooks().ShowLogin.set([] { return true; });
        app->hooks().GetAllDeviceInfo.set(deviceRows);
        // The table is filled before the window is built and before RefreshDeviceList below reads
        // it.
        loadDevices(app->tables());
        window = std::make_unique<shell::TfrmCtrlMain>(*app);
        app->create();
        window->resize(1366, 768);
        window->show();
        // The second pass picks up events that were posted while the first was running.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        window->RefreshDeviceList();
        // Both views are found by object name and type. findChild returns null when either
        // differs, so a widget renamed in the window has to be renamed here too.
        list = window->findChild<QListView *>(QStringLiteral("clDeviceList"));
        grid = window->findChild<QTableView *>(QStringLiteral("rzdbgrdAllDev"));
    }

    // Members are destroyed in reverse order: the window goes before the application it refers to,
    // and the application before the data module and tick source it points at.
    MemoryDataModule data;
    HandTickSource ticks;
    std::unique_ptr<shell::Application> app;
    std::unique_ptr<shell::TfrmCtrlMain> window;
    QListView *list = nullptr;
    QTableView *grid = nullptr;
};

// The window is built on the first call, which comes from a benchmark and so after main has made
// the QApplication. The benchmarks share it, which is why each one selects its own tabs first.
WindowRig &rig()
{
    static WindowRig instance;
    return instance;
}

// Selects a page by object name and lets Qt handle the resulting events, so the page is shown
// before the caller paints or grabs it. For nested tabs, call it for the outer control first.
void showTab(shell::TfrmCtrlMain &window, const char *tabs, const char *page)
{
    auto *control = window.findChild<QTabWidget *>(QString::fromLatin1(tabs));
    control->setCurrentWidget(control->findChild<QWidget *>(QString::fromLatin1(page)));
    QCoreApplication::processEvents();
}

// The ageing step's repaint of the device list: new ages, then one synchronous paint.
void BM_DeviceListRepaint999(benchmark::State &state)
{
    // Fetching the rig and switching tabs stay outside the loop, so building the window is not
    // timed.
    WindowRig &r = rig();
    showTab(*r.window, "pcMain", "tsDeviceList");
    showTab(*r.window, "pcDevList", "tsDevConnect");
    int step = 0;
    for (auto _ : state) {
        // Shifts every age by one step, so no row repeats its last age: with step 1 the device at
        // i = 0 goes from 0 to 1 and the one at i = 149 from 149 to 0. These writes are part of
        // the measured time.
        for (int i = 0; i < DEVICES; ++i)
            r.app->tables().MachTable[static_cast<size_t>(core::FIRST_DEVICE_SLOT + i)].Age = (i + step) % 150;
        ++step;
        r.window->devicesAged();
        // repaint() paints before it returns; update() would only queue the paint for an event
        // loop that does not run here.
        r.list->viewport()->repaint();
    }
}
BENCHMARK(BM_DeviceListRepaint999)->Unit(benchmark::kMillisecond);

// A title click on the all-devices grid: the new key, the 999 rows into the model, one paint.
void BM_AllDevicesGridSort999(benchmark::State &state)
{
    WindowRig &r = rig();
    showTab(*r.window, "pcMain", "tsDeviceList");
    showTab(*r.window, "pcDevList", "tsDevInfo");
    for (auto _ : state) {
        // Emitting the header's signal stands in for the mouse click. The grid's rows come from
        // the deviceRows hook, so whatever fetch the click causes, with its row building and
        // sorting, falls inside the measured time.
        emit r.grid->horizontalHeader()->sectionClicked(1);
        r.grid->viewport()->repaint();
    }
    // Reported beside the timing to show how many rows the grid really held.
    state.counters["rows"] = r.grid->model()->rowCount();
}
BENCHMARK(BM_AllDevicesGridSort999)->Unit(benchmark::kMillisecond);

// The window's share of a 999-device load: the list rebuilt and painted.
void BM_DeviceListRebuild999(benchmark::State &state)
{
    WindowRig &r = rig();
    showTab(*r.window, "pcMain", "tsDeviceList");
    showTab(*r.window, "pcDevList", "tsDevConnect");
    for (auto _ : state) {
        r.window->RefreshDeviceList();
        r.list->doItemsLayout(); // the layout the view would do at its next event
        r.list->viewport()->repaint();
    }
}
BENCHMARK(BM_DeviceListRebuild999)->Unit(benchmark::kMillisecond);

// Returns 1 as soon as a checked save fails, leaving the pictures already written in place, and 0
// at the end. File names join language and page, as in main-window-en-tsLog.png.
int saveScreenshots(const std::filesystem::path &folder)
{
    std::filesystem::create_directories(folder);
    const std::pair<int32_t, const char *> languages[] = {{2052, "zh-CN"}, {1033, "en"}, {1028, "zh-TW"}};
    const char *pages[] = {"tsCtrlStatus", "tsDeviceList", "tsLog", "tsSetup", "tsMqttSvr", "TabSheet3"};
    for (const auto &[langId, tag] : languages) {
        // Each language gets a fresh window, since the language is set only while a rig is being
        // built. The shared rig() would keep its first one.
        WindowRig r(langId);
        r.window->resize(1280, 800);
        // No traffic leaves the computer: every third access point answers.
        r.window->setApPing([](const std::string &address) { return address.back() % 3 == 0; }, true);
        // The ping stub tests the character code of the address's last character. '0' is 48, so
        // addresses ending in 0, 3, 6 or 9 answer and the others do not.
        r.window->apListBuilt();
        // The hand tick source is never stepped here, so the scan is advanced by direct calls.
        for (int i = 0; i < 25; ++i)
            r.window->ScanNextAp();
        for (const char *page : pages) {
            showTab(*r.window, "pcMain", page);
            if (std::strcmp(page, "tsLog") == 0) {
                auto *logs = r.window->findChild<QTabWidget *>(QStringLiteral("pcShowLog"));
                // The tab is made visible before it is selected, so that its title is in the
                // picture too.
                logs->setTabVisible(1, true);
                logs->setCurrentIndex(1);
            }
            QCoreApplication::processEvents();
            const std::string name = std::string("main-window-") + tag + "-" + page + ".png";
            if (!r.window->grab().save(QString::fromStdString((folder / name).string())))
                return 1;
        }
        showTab(*r.window, "pcMain", "tsDeviceList");
        showTab(*r.window, "pcDevList", "tsDevInfo");
        // A title click on the first column makes the grid take its order before the picture is
        // taken.
        emit r.grid->horizontalHeader()->sectionClicked(0);
        QCoreApplication::processEvents();
        r.window->grab().save(
            QString::fromStdString((folder / (std::string("main-window-") + tag + "-tsDevInfo.png")).string()));
        const std::pair<const char *, const char *> subPages[] = {{"pcDevList", "tsLayout"},
                                                                  {"pcDevList", "rztbsht3"},
                                                                  {"pcDevList", "tsDataTest"},
                                                                  {"pcDevList", "rztbsht4"},
                                                                  {"pcShowLog", "TabSheet2"}};
        for (const auto &[tabs, page] : subPages) {
            // The outer page has to match the inner control: pcShowLog is reached through tsLog,
            // the other sub-pages through tsDeviceList.
            showTab(*r.window, "pcMain", std::strcmp(tabs, "pcShowLog") == 0 ? "tsLog" : "tsDeviceList");
            showTab(*r.window, tabs, page);
            const std::string name = std::string("main-window-") + tag + "-" + page + ".png";
            if (!r.window->grab().save(QString::fromStdString((folder / name).string())))
                return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Only this exact form takes pictures; other arguments go on to the benchmark library. The
    // platform setting is left alone here, so the pictures use the display the program was started
    // with.
    if (argc == 3 && std::strcmp(argv[1], "--screenshots") == 0) {
        QApplication app(argc, argv);
        return saveScreenshots(argv[2]);
    }
    // Must be set before the QApplication is constructed, because that is when Qt loads its
    // platform plugin. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt removes the arguments it recognises from argc and argv, and the benchmark library then
    // parses what is left.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
