/*
 * Carries out the bus calls of the desktop daemon. Each public slot first asks refused() whether
 * the caller holds the needed role, then checks ranges where it has any, and only then hands the
 * work to a helper in vardex::desktop or to the upgrade service. Strings are converted between Qt
 * and standard types at this border. Install progress and results come back later as signals of
 * the upgrade service, which the two handlers emit again as this object's own signals.
 */
#include "desktop_service.hpp"

#include "ai_config.hpp"
#include "ai_detector.hpp"
#include "counters.hpp"
#include "install_errors.hpp"
#include "intervention_settings.hpp"
#include "log_bundle.hpp"
#include "notify_settings.hpp"
#include "service_control.hpp"

#include "libs/root_owned_path.hpp"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDebug>

namespace {

// This name stands for the AI detector, which is queried and switched through its own functions
// and not as a systemd unit.
const QString ai_detector_name = QStringLiteral("vardex.net.ai");

using vardex::desktop::caller_role;
// The watcher role covers the queries and the log bundle; whatever changes settings, services or
// packages asks for the administrator role.
constexpr caller_role watch = caller_role::watcher;
constexpr caller_role administer = caller_role::administrator;

} // namespace

// Without a system bus the constructor leaves upgradeInterface null, and installPackages later
// answers -1 because of it.
vardexDesktopDaemonService::vardexDesktopDaemonService(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    upgradeInterface = std::make_unique<QDBusInterface>(
        QStringLiteral("com.talvo.UpgradeStrategies"), QStringLiteral("/com/talvo/UpgradeStrategies"),
        QStringLiteral("com.talvo.UpgradeStrategies.interface"), bus);
    // Connects only when the upgrade service was there to describe its signals.
    connect(upgradeInterface.get(), SIGNAL(InstalldebStatusChanged(int, QString, QString)), this,
            SLOT(handleInstallProgress(int, QString, QString)));
    // The remote signals have no C++ declaration, so only the string form of connect can name
    // them. Qt normalises const QString& to QString, which is why these signatures match the
    // handlers.
    connect(upgradeInterface.get(), SIGNAL(UpdateInstallFinished(bool, QStringList, QString, QString)), this,
            SLOT(handleInstallFinished(bool, QStringList, QString, QString)));
}

// Defined here because the header only forward-declares QDBusInterface, and unique_ptr needs the
// complete type to delete it.
vardexDesktopDaemonService::~vardexDesktopDaemonService() = default;

// Returns -1 so that a slot can refuse in a single return statement. For a bus caller the error
// reply takes the place of that -1; a direct call has no message to answer and sees the number.
int vardexDesktopDaemonService::refuse_argument(const char* message)
{
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QString::fromLatin1(message));
    return -1;
}

bool vardexDesktopDaemonService::refused(caller_role needed)
{
    // A direct call from within the process has no bus sender whose role could be looked up, so it
    // passes.
    if (!calledFromDBus())
        return false;
    const QString method = message().member();
    // The message's service is the sender's bus name. Using >= lets an administrator do what a
    // watcher may, so the order of the caller_role values matters.
    if (vardex::desktop::role_of(connection(), message().service()) >= needed)
        return false;
    const QString who = needed == administer ? QStringLiteral("root and members of vardex-admin")
                                             : QStringLiteral("root and members of vardex or vardex-admin");
    qDebug().noquote() << "Refused" << method << "to" << message().service();
    // Once an error reply is sent, Qt drops the slot's return value and out arguments, so the -1
    // that follows in each slot does not reach a bus caller.
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only %1 may call %2.").arg(who, method));
    return true;
}

int vardexDesktopDaemonService::getServiceStatus(const QString& serviceName, int type)
{
    if (refused(watch))
        return -1;
    // Tested before the range check, so any type is accepted for the AI detector.
    if (serviceName == ai_detector_name)
        return vardex::desktop::ai_app_status();
    if (type < 0 || type > 2)
        return refuse_argument("Invalid type value.");
    return vardex::desktop::unit_state(serviceName, type);
}

int vardexDesktopDaemonService::setServiceStatus(const QString& serviceName, int status, int type)
{
    if (refused(administer))
        return -1;
    if (status < 0 || status > 1)
        return refuse_argument("Invalid status value.");
    if (type < 0 || type > 1)
        return refuse_argument("Invalid type value.");
    // Here the range checks come first, so a bad status or type is refused for the AI detector
    // too, although type plays no part in its control.
    if (serviceName == ai_detector_name)
        return vardex::desktop::ai_app_control(status);
    return vardex::desktop::switch_units(serviceName, status, type);
}

int vardexDesktopDaemonService::restartService(const QString& serviceName)
{
    if (refused(administer))
        return -1;
    return vardex::desktop::restart_unit(serviceName);
}

int vardexDesktopDaemonService::getInterventionConfig(const QString& actionName, const QString& fieldName,
                                                      QString& fieldValue)
{
    if (refused(watch))
        return -1;
    std::string value;
    int result = vardex::desktop::get_intervention_field(actionName.toStdString(), fieldName.toStdString(), value);
    // Copied whatever the result is: if the helper fails without setting value, the caller gets an
    // empty string along with the -1.
    fieldValue = QString::fromStdString(value);
    return result;
}

int vardexDesktopDaemonService::setInterventionConfig(const QString& actionName, const QString& fieldName,
                                                      const QString& fieldValue)
{
    if (refused(administer))
        return -1;
    return vardex::desktop::set_intervention_field(actionName.toStdString(), fieldName.toStdString(),
                                                   fieldValue.toStdString());
}

int vardexDesktopDaemonService::getNotifyConfig(QString& notifyDisabled, QString& notifyTimeout, QString& notifyFold)
{
    if (refused(watch))
        return -1;
    vardex::desktop::notify_settings settings;
    // Returning before the assignments leaves the caller's three strings untouched on failure.
    if (vardex::desktop::read_notify_settings(settings) != 0)
        return -1;
    notifyDisabled = QString::fromStdString(settings.disabled);
    notifyTimeout = QString::fromStdString(settings.timeout);
    notifyFold = QString::fromStdString(settings.fold);
    return 0;
}

int vardexDesktopDaemonService::setNotifyConfig(const QString& notifyDisabled, const QString& notifyTimeout,
                                                const QString& notifyFold)
{
    if (refused(administer))
        return -1;
    // The braces fill notify_settings by position, so the order disabled, timeout, fold must stay
    // that of its members.
    return vardex::desktop::write_notify_settings(
        {notifyDisabled.toStdString(), notifyTimeout.toStdString(), notifyFold.toStdString()});
}

int vardexDesktopDaemonService::getAiConfig(const QString& key, QString& value)
{
    if (refused(watch))
        return -1;
    std::string text;
    // text starts empty and is handed back even on failure; only the result tells an empty setting
    // from a failed read.
    int result = vardex::desktop::read_ai_setting(key.toStdString(), text);
    value = QString::fromStdString(text);
    return result;
}

int vardexDesktopDaemonService::setAiConfig(const QString& key, const QString& value)
{
    if (refused(administer))
        return -1;
    // Key and value are passed on unchecked by this method, so the result is whatever
    // write_ai_setting decides.
    return vardex::desktop::write_ai_setting(key.toStdString(), value.toStdString());
}

int vardexDesktopDaemonService::installPackages(const QStringList& packagePaths)
{
    if (refused(administer))
        return -1;
    // The upgrade service installs as root whatever the files hold when it
    // opens them: only files that no one but root can change or swap.
    for (const QString& package : packagePaths) {
        using vardex::libs::last_link;
        // The whole list is checked before anything is sent, so a bad third path also keeps the
        // first two from being installed. The reason goes to the log, and the caller sees only -1.
        if (const auto step = vardex::libs::find_untrusted_step(package.toStdString(), last_link::refuse)) {
            qDebug().noquote() << "Refused to install" << package + ":" << QString::fromStdString(*step);
            return -1;
        }
    }
    if (!upgradeInterface)
        return -1;
    // This call blocks until the upgrade service answers or the D-Bus timeout passes; a timeout
    // arrives as an error message and gives -1.
    QDBusMessage reply = upgradeInterface->call(QStringLiteral("InstallPackages"), packagePaths);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return -1;
    // Neither an error nor a reply, such as an invalid message, is told apart as -3.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -3;
    // The first argument is the result, but only when at least a second one comes with it: a reply
    // of (0, "text") gives 0, a reply of (0) alone gives -2.
    return reply.arguments().size() >= 2 ? reply.arguments().at(0).toInt() : -2;
}

int vardexDesktopDaemonService::generateLogFile()
{
    // Only the service's own bundle is written, for the watchers' group to read.
    if (refused(watch))
        return -1;
    return vardex::desktop::generate_log_bundle();
}

int vardexDesktopDaemonService::getEventTotalCount(QString& count)
{
    if (refused(watch))
        return -1;
    std::string text;
    // The helper delivers the number as text, which is passed on without being parsed.
    int result = vardex::desktop::read_event_total(text);
    count = QString::fromStdString(text);
    return result;
}

int vardexDesktopDaemonService::getAiInferencesCount(QString& count)
{
    if (refused(watch))
        return -1;
    std::string text;
    int result = vardex::desktop::read_inference_count(text);
    count = QString::fromStdString(text);
    return result;
}

// Emitting the signal from this object is what lets the adaptor relay it to the bus.
void vardexDesktopDaemonService::handleInstallProgress(int percent, const QString& status, const QString& details)
{
    emit installProgress(percent, status, details);
}

void vardexDesktopDaemonService::handleInstallFinished(bool success, const QStringList& packages,
                                                       const QString& errorCode, const QString& errorMsg)
{
    // The flag is turned into a result code, so true becomes 0 and false becomes 1. The code is
    // replaced by its text, while errorMsg goes through unchanged.
    emit installFinished(success ? 0 : 1, packages, vardex::desktop::install_error_text(errorCode), errorMsg);
}
