// The main window TfrmCtrlMain: view and glue over shell::Application. It lays out the
// pages pcMain (status, devices, logs, settings, production, WiFi devices, about), the
// log views mmRunLog and mmDebug fed by the log service, the device list clDeviceList over
// DeviceListModel, the settings tab tsSetup, the status bars, and the tray icon RzTrayIcon1
// with its menu ppTray (N3 "显示", N4 "退出") where the desktop has a tray.
// Window thread. Controls carry their given names as objectName.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDateTime>
#include <QMainWindow>

#include "shell/centre_services.h"
#include "shell/device_list_model.h"
#include "shell/log_view_feed.h"
#include "shell/settings_tab.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QTimeEdit;
class QTimer;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QTableView;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSystemTrayIcon;
class QTabWidget;
class QWidget;

namespace devices {
class CoinSellerDesks;
class QrDownloadControls;
} // namespace devices

namespace shell {

class Application;
class ApMonitor;
class GridTableModel;
class TfrmDevParam_Gift;

class TfrmCtrlMain : public QMainWindow, public ICentreView
{
    Q_OBJECT

public:
    static constexpr int DEBUG_LOG_MAX_LINES = 4000;
    static constexpr int TIMER_REFRESH_MS = 5000;
    static constexpr int CHECK_DATA_PAGES = 16;
    static constexpr size_t DELAY_BOXES = 6;

    explicit TfrmCtrlMain(Application &app, QWidget *parent = nullptr);
    ~TfrmCtrlMain() override;

    // ---- ICentreView ----
    void showStepCount(uint32_t count, int32_t logErrorCount) override;
    void showTitleRunning(bool running) override;
    void devicesAged() override;
    void showSpinner(const std::string &text) override;
    void showClock(int32_t qrDownloadsActive) override;
    void Refresh_StatusBar() override;
    void RefreshDeviceList() override;
    void showStartCaption(const std::string &caption) override;
    void showDbCaption(const std::string &caption) override;
    void showAnimations(bool running, bool dbConnected) override;
    void showShopList(const std::vector<int32_t> &orgIds) override;
    void showLoadedSettings() override;
    void showMessage(const std::string &caption, const std::string &text) override;

    // Counters of StatusBarNetctrl2 that other parts of the centre keep (read at each refresh).
    struct StatusCounters
    {
        uint32_t crcErrors = 0; // CrcErrorCount of the V2 dispatcher
    };
    void setStatusCounters(std::function<StatusCounters()> source);
    // The QR download panel drives these controls (chxDownloadBar, UpDownNum, edtDownloadList,
    // RzButton2, RzButton3); until set, the panel changes nothing.
    void setQrDownloadControls(devices::QrDownloadControls *controls);
    // The status bar's message panel (StatusBarPanel8).
    void showStatusMessage(const std::string &text);

    // TfrmCtrlMain.ApplyLanguage: title, title panel and the captions of the main controls.
    void ApplyLanguage();
    // TfrmCtrlMain.ShowNetworkSettings and UpdateTcpLineControls on the controls.
    void ShowNetworkSettings();
    void UpdateTcpLineControls();
    // The controls of the settings tab as a form.
    SettingsForm readSettingsForm() const;
    // Docks the messaging window into tsMqttSvr.
    void dockMessagingWindow(QWidget *window);
    // The tray icon, or nullptr when the desktop has no tray.
    QSystemTrayIcon *trayIcon() const { return m_tray; }

    // Button handlers.
    void btnSetupApplyClick();
    void btnSetupCancelClick();
    void N3Click();

    // ---- operator views and test tools (main_window_tools.cpp) ----
    void apListBuilt() override;
    // The scheduler's access-point job: one ping, then the list repainted.
    void ScanNextAp();
    // True when the system lets this process send ICMP echoes (else the view says so).
    bool apPingAllowed() const { return m_apPingAllowed; }
    // The gift-machine dialog for GiftParamDefaults; the dialog seam runs it (exec in the
    // program, tests answer for it).
    void RzButton1Click();
    using DialogRunner = std::function<bool(TfrmDevParam_Gift &dialog)>;
    void setGiftDialogRunner(DialogRunner runner) { m_giftDialogRunner = std::move(runner); }
    // The debug filter.
    void cbbDebugFilterAddrClick();
    void N2Click();
    // Grid sorting: the all-devices grid re-queries, the others remember the key only.
    void SortDeviceGrid(const std::string &order);
    void gridTitleClick(QTableView *grid, int column);
    // The access-point table's ping seam (PingHost in the program).
    void setApPing(std::function<bool(const std::string &)> ping, bool allowed);

    // ---- pages of the device and log pages, desk and push tools (main_window_pages.cpp) ----
    // The coin-seller desks the desk test buttons work on; the list follows them.
    void setCoinSellers(devices::CoinSellerDesks *desks);
    void FillSellerList();
    // The network analysis tab's "刷新": selects the grouping "按日统计" without a machine.
    void RzButton4Click();
    // The label "到" of the data check: today and tomorrow.
    void labTimeToDblClick();
    // TimerRefresh: true when the data check's refresh was called (its tab shown and
    // "自动刷新(5秒)" checked); the refresh itself does nothing.
    bool TimerRefreshTimer();
    void btnRefreshDataClick();
    // edDelayReceChange: the test delays and frame filter, then the device filter.
    struct DebugDelays
    {
        int receiveMs = 0;
        int sendMs = 0;
        int databaseMs = 0;
        std::array<bool, DELAY_BOXES> boxes{};
        std::string frameFilter;
    };
    void edDelayReceChange();
    const DebugDelays &debugDelays() const { return m_debugDelays; }
    // Button3Click / Button4Click: the range of the log query (no query follows).
    std::pair<QDateTime, QDateTime> logQueryClick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildStatusPage();
    QWidget *buildDevicePage();
    QWidget *buildLogPage();
    QWidget *buildSetupPage();
    void buildStatusBar();
    void buildTray();
    // Appends a pass's share of the waiting log lines to their views.
    void flushLogLines();
    DeviceListFilter deviceFilter() const;
    void updateDeviceTotal();
    void FormShow();
    QWidget *buildApMonitor();
    QWidget *buildDebugTools();
    QWidget *buildWifiGrids();
    void buildMemoMenus();
    void useDeviceItemDelegate();
    void paintApList();
    void connectTestTools();
    void addDebugLine(const std::string &text);
    void applyCaptionPairs();
    void applyFontCharsets();
    // The window's own control of that name (not one of the docked messaging window).
    QWidget *ownChild(const QString &name) const;
    QWidget *buildLayoutPage();
    QWidget *buildNetworkPage();
    QWidget *buildDataCheckPage();
    QWidget *buildDatePage();
    QWidget *buildLogQueryPage();
    QWidget *buildProductionPage();
    QWidget *buildDelayTools();
    QWidget *buildPushTools();
    QWidget *buildSellerTools();
    void sellerButtonClick(const std::string &name);
    void setCreationDates();
    void setShowDates();
    QDate today() const;

    Application &m_app;
    int m_logSubscription = 0;
    LogViewFeed m_logFeed;
    bool m_shown = false;

    QTabWidget *m_pcMain = nullptr;
    QLabel *m_plTitle = nullptr;
    QLabel *m_plTitleRight = nullptr;
    QLabel *m_lblTime = nullptr;
    QLabel *m_lblStatus = nullptr;
    QPushButton *m_btnStart = nullptr;
    QPushButton *m_btnStartDB = nullptr;
    QPushButton *m_btnRefeshDev = nullptr;
    QPushButton *m_btnDownFromCloud = nullptr;
    QPushButton *m_btnShowLog = nullptr;
    QLabel *m_labDownNum = nullptr;
    QLineEdit *m_edtDownloadList = nullptr;
    QPushButton *m_RzButton2 = nullptr;
    QPushButton *m_RzButton3 = nullptr;
    devices::QrDownloadControls *m_qrControls = nullptr;
    QLabel *m_labTestMQ = nullptr;
    QLabel *m_statusNetctrl = nullptr;
    std::function<StatusCounters()> m_statusCounters;

    QListView *m_clDeviceList = nullptr;
    DeviceListModel *m_deviceModel = nullptr;
    QLabel *m_labTotal = nullptr;
    QComboBox *m_cbbShopList = nullptr;
    QRadioButton *m_rBtnShowAllStatue = nullptr;
    QRadioButton *m_rBtnShowOnline = nullptr;
    QRadioButton *m_rBtnShowOffline = nullptr;
    QRadioButton *m_rBtnShowAllType = nullptr;
    QRadioButton *m_rBtnShowCOM = nullptr;
    QRadioButton *m_rBtnShowLine = nullptr;
    QRadioButton *m_rBtnShowWL = nullptr;
    QRadioButton *m_rBtnShowAllDev = nullptr;
    QRadioButton *m_rBtnShowGameDev = nullptr;
    QRadioButton *m_rBtnShowAutoDev = nullptr;

    QTabWidget *m_pcShowLog = nullptr;
    QTabWidget *m_pcShowLogDebug = nullptr;
    QPlainTextEdit *m_mmRunLog = nullptr;
    QPlainTextEdit *m_mmDebug = nullptr;
    QPlainTextEdit *m_mmDebug2 = nullptr;

    // settings tab
    QCheckBox *m_ckbUseTCP = nullptr;
    QComboBox *m_cbbTcpNum = nullptr;
    QCheckBox *m_cbbUseTCP[4] = {};
    QLineEdit *m_edTCPaddr[4] = {};
    QComboBox *m_cbbTCPAddrFr[4] = {};
    QComboBox *m_cbbTCPLines[4] = {};
    QLabel *m_lineLabels[4][3] = {};
    QLineEdit *m_edSocketCtrlPort = nullptr;
    QLineEdit *m_edSocketGprsPort = nullptr;
    QLineEdit *m_edSocketSellPort = nullptr;
    QLineEdit *m_edtTicketSocketPort = nullptr;
    QLineEdit *m_edSocketAddr = nullptr;
    QCheckBox *m_chkMulitInOut = nullptr;
    QCheckBox *m_chkSingleIn = nullptr;
    QCheckBox *m_chkMqttCloud = nullptr;
    QCheckBox *m_cbbUseCashSvr = nullptr;
    QCheckBox *m_cbbNoUseCloud = nullptr;
    QCheckBox *m_chxDownloadBar = nullptr;
    QLineEdit *m_edBalName[5] = {};
    QLineEdit *m_edtWifiSign = nullptr;
    QLineEdit *m_edtShopKey = nullptr;
    QLineEdit *m_edtAppKey = nullptr;
    QLineEdit *m_edtWebSite = nullptr;
    QComboBox *m_edtFace_Ver = nullptr;
    QSpinBox *m_UpDown1 = nullptr;
    QSpinBox *m_UpDownInCard = nullptr;
    QSpinBox *m_UpDownBtn2Muilt = nullptr;
    QSpinBox *m_UpDownNum = nullptr;
    QComboBox *m_cbbPayoutType = nullptr;
    QComboBox *m_cbbLangID = nullptr;
    QComboBox *m_cbbLangIDReader = nullptr;
    QComboBox *m_cbbWIFIConn = nullptr;
    QPushButton *m_btnSetupApply = nullptr;
    QPushButton *m_btnSetupCancel = nullptr;
    QWidget *m_GroupBoxTCP = nullptr;

    // access-point monitor
    std::unique_ptr<ApMonitor> m_apMonitor;
    QListWidget *m_clCheckAPList = nullptr;
    QLabel *m_Panel48 = nullptr;
    QLabel *m_labApNote = nullptr;
    bool m_apPingAllowed = false;
    // debug filter and test tools
    std::string m_DebugAddrText;
    // The no-resend box of the push tools: kept, read by nothing.
    bool m_PushStop = false;
    QLineEdit *m_edDebugAddr = nullptr;
    QCheckBox *m_cbbDebugFilterAddr = nullptr;
    QPlainTextEdit *m_edtTest = nullptr;
    QLineEdit *m_edPushDevList = nullptr;
    QLineEdit *m_edPushCardNo = nullptr;
    QCheckBox *m_chxReplayAuto = nullptr;
    QLabel *m_labTestSelfer = nullptr;
    QPushButton *m_btnPushDev = nullptr;
    QLineEdit *m_edDebugIPAddr = nullptr;
    QComboBox *m_cbbOut1 = nullptr;
    QComboBox *m_cbbOut2 = nullptr;
    QPushButton *m_RzButton1 = nullptr;
    TfrmDevParam_Gift *m_giftDialog = nullptr;
    DialogRunner m_giftDialogRunner;
    // grids
    QTableView *m_rzdbgrdAllDev = nullptr;
    QTableView *m_RzDBGridWIFI = nullptr;
    QTableView *m_rzdbgrdUnknowDev = nullptr;
    GridTableModel *m_allDevModel = nullptr;
    GridTableModel *m_wifiModel = nullptr;
    GridTableModel *m_unknownModel = nullptr;

    // device page tabs, log query, date pickers (index 1..5)
    QTabWidget *m_pcDevList = nullptr;
    QDateEdit *m_DateTimePicker[6] = {};
    QDateEdit *m_dpDateFrom = nullptr;
    QDateEdit *m_dpDateTo = nullptr;
    QTimeEdit *m_dpTimeFrom = nullptr;
    QTimeEdit *m_dpTimeTo = nullptr;
    QLineEdit *m_edQueryDev = nullptr;
    QLineEdit *m_edMachNo = nullptr;
    QLineEdit *m_edMachSN = nullptr;
    QComboBox *m_RzComboBox2 = nullptr;
    QComboBox *m_RzComboBox3 = nullptr;
    QCheckBox *m_ckbAutoRefresh = nullptr;
    QTimer *m_TimerRefresh = nullptr;
    // test delays and frame filter
    QLineEdit *m_edDelayRece = nullptr;
    QLineEdit *m_edDelaySend = nullptr;
    QLineEdit *m_edDelayDB = nullptr;
    QLineEdit *m_edDebugFrame = nullptr;
    QCheckBox *m_cbbDelay[DELAY_BOXES] = {};
    QCheckBox *m_cbbDebugFilterFrame = nullptr;
    DebugDelays m_debugDelays;
    // coin-seller desks
    devices::CoinSellerDesks *m_desks = nullptr;
    std::vector<int32_t> m_sellerSlots;
    QComboBox *m_cbbSellerList = nullptr;
    QSpinBox *m_edtSellCoin = nullptr;
    QCheckBox *m_chkRandomCoin = nullptr;
    QCheckBox *m_chxReplaySeller = nullptr;

    QWidget *m_tsMqttSvr = nullptr;
    QWidget *m_dockedWindow = nullptr;
    QLabel *m_statusPanels[9] = {};
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_ppTray = nullptr;
};

} // namespace shell
