// The login dialog TFrmLogin (caption "请先登录") over LoginController, and makeShowLogin,
// the centre's ShowLogin hook that builds the controller from the installation settings
// and shows the dialog modally.
// Window thread. Controls carry their given names as objectName: edHostID, cbbShop,
// labShopInfo, SpeedButton1, labUserName, edtUserName, labPassword, edtPassword,
// ckbSaveUser, btnOK, btnCancel, spbtnUnlock, labShopNO, and the timer Timer1Run.
#pragma once

#include <functional>

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace core {
class ICloudHttp;
}

namespace shell {

class Application;
class IMessageBoxes;
class LoginController;

class TFrmLogin : public QDialog
{
    Q_OBJECT

public:
    using MessageBoxFunction = std::function<void(const QString &caption, const QString &text)>;

    // Runs the controller's FormCreate and shows its form. Its messages go through
    // messageBoxes (the centre's seam); without one, the real message boxes.
    explicit TFrmLogin(LoginController &controller, QWidget *parent = nullptr, IMessageBoxes *messageBoxes = nullptr);

    // Instead of the real message box (the centre's seam, or a test's).
    void setMessageBox(MessageBoxFunction messageBox) { m_messageBox = std::move(messageBox); }

    // Shown modally; true when the operator logged in.
    bool run();

    // Show the controller's form again (after a change made outside the dialog).
    void showForm();

public slots:
    // Escape and the window's close button cancel.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void readForm();
    // Reads the form, runs the operation, shows the result and closes when it is decided.
    void perform(const std::function<void()> &operation);
    void finishWhenDecided();
    void showShopEditable(bool editable);

    LoginController &m_controller;
    MessageBoxFunction m_messageBox;
    IMessageBoxes *m_messageBoxes = nullptr;
    bool m_busy = false;

    QLineEdit *m_edHostID = nullptr;
    QLabel *m_labShopNO = nullptr;
    QComboBox *m_cbbShop = nullptr;
    QLabel *m_labShopInfo = nullptr;
    QToolButton *m_SpeedButton1 = nullptr;
    QLabel *m_labUserName = nullptr;
    QLineEdit *m_edtUserName = nullptr;
    QLabel *m_labPassword = nullptr;
    QLineEdit *m_edtPassword = nullptr;
    QCheckBox *m_ckbSaveUser = nullptr;
    QPushButton *m_btnOK = nullptr;
    QPushButton *m_btnCancel = nullptr;
    QToolButton *m_spbtnUnlock = nullptr;
    QTimer *m_Timer1Run = nullptr;
};

// The ShowLogin hook of the centre: a LoginController over the centre's tables, data module
// (none for a centre built on a test data module: no shop lookup or first-run preparation)
// and installation settings, with the host ID of this computer, shown in TFrmLogin. Its
// cloud requests go through http, the centre's one client; http must outlive the hook.
std::function<bool()> makeShowLogin(Application &centre, core::ICloudHttp &http);

} // namespace shell
