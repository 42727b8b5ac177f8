// The messaging window TFMqttServer ("CloudServer and Client"): a view over
// messaging::MessagingCentre, docked into the main window's tab tsMqttSvr. Top bar with the
// panels RzPanel11 (broker: btnMqSvrStart, btnMqSvrStop, cbbInnServer), RzPanel12 (local
// client) and RzPanel10 (cloud link buttons); pages TabSheet4 (broker log mmoLogServer,
// client list mmoClientList, btnShowClient, chkShowSvrLog, the hidden service group with
// chkAllowEveryOne), TabSheet3 (mmMqttClientLog, filter boxes, "Send All"), TabSheet2
// (mmMQCloudLog) and TabSheet1 (hidden QoS group). Controls carry their names as objectName.
// Window thread.
#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "messaging/messaging_centre.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QFrame;

namespace shell {

struct CentreHooks;
class TfrmCtrlMain;

class TFMqttServer : public QWidget, public messaging::IMessagingView
{
    Q_OBJECT

public:
    explicit TFMqttServer(messaging::MessagingCentre &centre, QWidget *parent = nullptr);
    ~TFMqttServer() override;

    // Docked := true and CanClose := false, then into the main window's tab tsMqttSvr.
    void dockInto(TfrmCtrlMain &window);
    // MqSvrStart (the scheduler's periodic broker start) and CloseMessagingWindow (the end of
    // the run); the cloud buttons call StartCloudLink of these hooks. hooks must outlive the
    // window.
    void installHooks(CentreHooks &hooks);

    // Captions by the interface language (LangText).
    void ApplyMqttFormLanguage();
    // The answer to a close request: CanClose.
    bool FormCloseQuery() const;
    messaging::MessagingCentre &centre() { return m_centre; }

    // ---- messaging::IMessagingView ----
    void addLogLine(messaging::MessagingLog log, const std::string &line) override;
    void clearLog(messaging::MessagingLog log) override;
    int logLineCount(messaging::MessagingLog log) const override;
    void showClientList(const std::vector<std::string> &lines) override;
    void showPortText(const std::string &text) override;
    void showServerState(bool startEnabled, bool stopEnabled, bool running) override;
    void showClientState(bool startEnabled, bool stopEnabled, bool enabled) override;
    void showConnectionCount(int count) override;
    void showBrokerEnabled(bool enabled) override;
    void showLastMessage(const std::string &typeName, const std::string &qosName) override;
    void showClientOnline(bool online) override;
    void showClientId(const std::string &id) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildTopBar();
    QWidget *buildServerPage();
    QWidget *buildClientPage();
    QWidget *buildCloudPage();
    QWidget *buildSetupPage();
    void FormShow();
    void FormResize();
    void readForm();
    void readConfigBoxes();
    void hideTestControls();
    QPlainTextEdit *memo(messaging::MessagingLog log) const;

    messaging::MessagingCentre &m_centre;
    CentreHooks *m_hooks = nullptr;
    bool m_shown = false;

    QFrame *m_panels[3] = {};
    QPushButton *m_btnMqSvrStart = nullptr;
    QPushButton *m_btnMqSvrStop = nullptr;
    QCheckBox *m_cbbInnServer = nullptr;
    QPushButton *m_btnClientStart = nullptr;
    QPushButton *m_btnClientStop = nullptr;
    QTabWidget *m_pages = nullptr;

    QCheckBox *m_chkShowSvrLog = nullptr;
    QLabel *m_lblLastMsg = nullptr;
    QLabel *m_lblStatus = nullptr;
    QLabel *m_lblQos = nullptr;
    QLabel *m_lblConnCount = nullptr;
    QPlainTextEdit *m_mmoClientList = nullptr;
    QPlainTextEdit *m_mmoLogServer = nullptr;
    QWidget *m_RzGroupBox5 = nullptr;
    QLineEdit *m_edtPort = nullptr;
    QLineEdit *m_edtUser = nullptr;
    QCheckBox *m_chkAllowEveryOne = nullptr;

    QPlainTextEdit *m_mmMqttClientLog = nullptr;
    QPlainTextEdit *m_mmoLogClient = nullptr;
    QLabel *m_lblClientId = nullptr;
    QLabel *m_lblOnline = nullptr;
    QCheckBox *m_chkLocal = nullptr;
    QCheckBox *m_chkRemote = nullptr;
    QCheckBox *m_chkPub = nullptr;
    QCheckBox *m_chkPri = nullptr;
    QCheckBox *m_RetainBox = nullptr;
    QLineEdit *m_configBoxes[7] = {};
    std::vector<QWidget *> m_hidden;

    QPlainTextEdit *m_mmMQCloudLog = nullptr;
    QCheckBox *m_chkAutoReply = nullptr;
    QRadioButton *m_rb[3] = {};
};

} // namespace shell
