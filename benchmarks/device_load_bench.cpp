// Time of a device-table load (TdmMySQLQY::ReloadMachineData) of 999 devices from a
// running MariaDB: game machines only, and with every tenth device a gate with 10 goods
// in each list. The devices belong to an org id of the benchmark's own, removed at the end.
// Run: HZN_DB_ENV=<dir>/server.env build/benchmarks/device_load_bench
// (server.env as scripts/mariadb-start writes it, e.g. build/run-servers/mariadb/server.env)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/clock.h"
#include "core/shared_tables.h"
#include "core/startup_params.h"
#include "storage/db_query.h"
#include "storage/dm_mysql_qy.h"

namespace {

// Every insert and delete below goes by this id, so it must not be that of an org whose rows
// matter in the database.
constexpr int BENCH_ORG_ID = 880001;
// Must agree with seq_1_to_999 in addDevices: a load that reads another number of rows counts as
// failed.
constexpr int DEVICES = 999;
constexpr const char *KEY_HEX = "0123456789ABCDEFFEDCBA9876543210";

// KEY='value' lines of the env file (sh quoting).
std::map<std::string, std::string> readEnvFile(const char *path)
{
    // A file that cannot be opened gives an empty map, and a key that appears twice keeps its last
    // value.
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        std::string value;
        // Quotes switch the state and are dropped; a backslash outside them takes the next
        // character as it is. So 'a'\''b' reads as a'b.
        bool quoted = false;
        for (size_t i = eq + 1; i < line.size(); ++i) {
            if (line[i] == '\'')
                quoted = !quoted;
            else if (!quoted && line[i] == '\\' && i + 1 < line.size())
                value.push_back(line[++i]);
            else
                value.push_back(line[i]);
        }
        values[line.substr(0, eq)] = value;
    }
    return values;
}

// The system clock without its pauses: the benchmark measures the bookings, not the waits.
class NoPauseClock : public core::Clock
{
public:
    int64_t wallMillis() override { return core::systemClock().wallMillis(); }
    int64_t monotonicMillis() override { return core::systemClock().monotonicMillis(); }
    // Code that pauses through this clock goes straight on, while the two readings above still
    // move in real time.
    void pause(std::chrono::milliseconds) override {}
};

// Two connections: admin writes and removes the rows, dm does the measured load. Members are
// destroyed in reverse order, so dm goes before the tables and the clock it was given.
struct BenchDb
{
    NoPauseClock clock;
    std::map<std::string, std::string> env;
    std::unique_ptr<storage::DbConnection> admin;
    std::unique_ptr<core::SharedTables> tables;
    std::unique_ptr<storage::TdmMySQLQY> dm;

    void exec(const std::string &sql, const std::vector<storage::DbValue> &params = {})
    {
        storage::DbQuery(*admin).exec(sql, params);
    }

    void removeDevices()
    {
        // A placeholder cannot stand for a table name, so the names are joined into the text and
        // only the org id is bound. The list must name each table that addDevices fills.
        for (const char *table :
             {"devices_info_reader", "devices_info", "devices_goods_use", "devices_goods", "goods_info"})
            exec(std::string("DELETE FROM ") + table + " WHERE org_id = ?", {BENCH_ORG_ID});
    }

    // 999 readers; every gateEvery-th one (0: none) a gate with 10 goods per list.
    void addDevices(int gateEvery)
    {
        // Each call starts from no rows, also after a run that was broken off, so the function can
        // be called again and again.
        removeDevices();
        // seq_1_to_999 is a virtual table of MariaDB's sequence engine. The device numbers run
        // from B0001 to B0999.
        exec("INSERT INTO devices_info (org_id, device_no, device_name, device_class_id, price1) "
             "SELECT ?, CONCAT('B', LPAD(seq, 4, '0')), CONCAT('设备', seq), 1, 2 FROM seq_1_to_999",
             {BENCH_ORG_ID});
        // One reader per device, with the device_id read back from the rows just inserted. The
        // number after the B picks the gates: with gateEvery 10, B0010 gives 10 % 10 = 0 and so
        // 'G', which makes 99 gates. For gateEvery 0 the divisor is 1, to keep a zero out of the
        // modulo.
        exec("INSERT INTO devices_info_reader (org_id, device_id, reader_no, reader_sn, reader_name, ctrl_type, "
             "df_lang, welcome_str) "
             "SELECT org_id, device_id, CONCAT('R', device_no), LPAD(HEX(device_id), 8, '0'), device_name, "
             "IF(? > 0 AND CAST(SUBSTRING(device_no, 2) AS UNSIGNED) % ? = 0, 'G', 'T'), 'zh-CN', '欢迎' "
             "FROM devices_info WHERE org_id = ?",
             {gateEvery, gateEvery > 0 ? gateEvery : 1, BENCH_ORG_ID});
        if (gateEvery <= 0)
            return;
        // The join has no condition between readers and sequence, so each gate gets all ten rows:
        // 99 gates make 990.
        exec("INSERT INTO devices_goods_use (org_id, device_id, goods_id, goods_no, goods_name, goods_sort, "
             "game_coin1, order_no) "
             "SELECT r.org_id, r.device_id, s.seq, CONCAT('G', s.seq), CONCAT('门票', s.seq), 7, s.seq, s.seq "
             "FROM devices_info_reader r JOIN seq_1_to_10 s WHERE r.org_id = ? AND r.ctrl_type = 'G'",
             {BENCH_ORG_ID});
        exec("INSERT INTO goods_info (org_id, goods_no, goods_name, goods_desc) "
             "SELECT ?, CONCAT('BG', seq), CONCAT('商品', seq), '说明' FROM seq_1_to_10",
             {BENCH_ORG_ID});
        // Needs the goods_info rows from the statement before, whose goods_id it reads. Again ten
        // per gate.
        exec("INSERT INTO devices_goods (org_id, device_id, goods_id, money, coin) "
             "SELECT r.org_id, r.device_id, g.goods_id, 10, 5 FROM devices_info_reader r "
             "JOIN goods_info g ON g.org_id = r.org_id WHERE r.org_id = ? AND r.ctrl_type = 'G'",
             {BENCH_ORG_ID});
    }
};

// Benchmark functions receive only their State, so the database reaches them through this pointer.
// main owns the object and sets the pointer before the run.
BenchDb *g_db = nullptr;

void BM_ReloadMachineData(benchmark::State &state)
{
    if (g_db == nullptr) {
        state.SkipWithError("HZN_DB_ENV is not set: no database to load from");
        return;
    }
    // Filling the tables stays outside the timed loop. The library may call this function several
    // times while it settles the number of iterations, and each call fills them anew.
    g_db->addDevices(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto result = g_db->dm->ReloadMachineData(true);
        // A failed or partial load would look fast, so it ends the benchmark with an error instead
        // of giving a time.
        if (!result.loaded || result.rowsRead != DEVICES) {
            state.SkipWithError("the load failed");
            break;
        }
    }
    state.counters["devices"] = DEVICES;
}
BENCHMARK(BM_ReloadMachineData)->Arg(0)->Arg(10)->ArgName("gate_every")->Unit(benchmark::kMillisecond);

// Returns nullptr when the data module's connection did not open. An exception on the way is
// caught in main.
std::unique_ptr<BenchDb> openBenchDb(const char *envPath)
{
    auto db = std::make_unique<BenchDb>();
    db->env = readEnvFile(envPath);
    storage::DbConnectParams params;
    params.host = db->env["HZN_DB_HOST"];
    params.port = static_cast<unsigned>(std::strtoul(db->env["HZN_DB_PORT"].c_str(), nullptr, 10));
    params.user = db->env["HZN_DB_USER"];
    params.password = db->env["HZN_DB_PASSWORD"];
    params.database = db->env["HZN_DB_NAME"];
    db->admin = std::make_unique<storage::DbConnection>("bench-admin");
    db->admin->setParams(params);
    db->admin->open();

    db->tables = std::make_unique<core::SharedTables>();
    core::SharedTables &tables = *db->tables;
    tables.ShopConfigTable[0].OrgId = BENCH_ORG_ID;
    tables.ShopConfigTable[0].ShopName = "基准店";
    tables.rebuildShopOrgIdList();
    core::StartupParamTexts &startup = tables.StartupParams;
    // The data module gets its connection facts as startup texts, not from params. The key text
    // and the enciphered password must come from the same KEY_HEX.
    startup[core::StartupParam::Server] = params.host;
    startup[core::StartupParam::Port] = std::to_string(params.port);
    startup[core::StartupParam::Database] = params.database;
    startup[core::StartupParam::UserName] = params.user;
    startup[core::StartupParam::KeyText] = core::makeInstallKeyText(KEY_HEX);
    startup[core::StartupParam::EncipheredPassword] = core::encipherInstallPassword(params.password, KEY_HEX);
    db->dm = std::make_unique<storage::TdmMySQLQY>(tables, core::InstallSettings());
    db->dm->setClock(db->clock);
    db->dm->ConnectDatabase(db->dm->ConnMain, std::string());
    if (!db->dm->ConnMain.isOpen())
        return nullptr;
    return db;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<BenchDb> db;
    const char *envPath = std::getenv("HZN_DB_ENV");
    if (envPath == nullptr || *envPath == '\0') {
        std::fprintf(stderr, "HZN_DB_ENV is not set (path of a server.env of scripts/mariadb-start): skipped\n");
    } else {
        try {
            db = openBenchDb(envPath);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "no database at %s: %s\n", envPath, e.what());
        }
        if (!db)
            std::fprintf(stderr, "the data module could not connect: skipped\n");
    }
    // Without a database the exit code is still 0, so a run over all benchmarks does not fail on
    // this one.
    if (!db) {
        benchmark::Shutdown();
        return 0;
    }
    g_db = db.get();
    benchmark::RunSpecifiedBenchmarks();
    if (db)
        db->removeDevices();
    benchmark::Shutdown();
    return 0;
}
