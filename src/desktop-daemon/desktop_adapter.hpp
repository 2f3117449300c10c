/*
 * Puts the desktop daemon's service on D-Bus. Qt dispatches a bus call by the name and argument
 * types of the public slots below, and the service behind them checks the caller's role and the
 * arguments before it acts. The introspection text is only what clients are told, so a changed
 * slot needs the same change in the text. A slot's return value travels as the first out argument,
 * and its non-const reference parameters follow as further out arguments in the order they are
 * declared.
 */
#pragma once

#include "desktop_service.hpp"

#include <QDBusAbstractAdaptor>

// Declares the bus interface of vardexDesktopDaemonService and forwards every
// call to the service's slot of the same name; the service's signals are
// relayed automatically.
class vardexDesktopDaemonAdapter : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.talvo.vardex.desktop.com.talvo.vardex.desktop")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"com.talvo.vardex.desktop.com.talvo.vardex.desktop\">\n"
                "    <method name=\"getServiceStatus\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"serviceName\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"type\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"setServiceStatus\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"serviceName\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"status\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"type\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"restartService\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"serviceName\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"getNotifyConfig\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"notifyDisabled\" type=\"s\" direction=\"out\"/>\n"
                "      <arg name=\"notifyTimeout\" type=\"s\" direction=\"out\"/>\n"
                "      <arg name=\"notifyFold\" type=\"s\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"setNotifyConfig\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"notifyDisabled\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"notifyTimeout\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"notifyFold\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"getInterventionConfig\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"actionName\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"fieldName\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"fieldValue\" type=\"s\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"setInterventionConfig\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"actionName\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"fieldName\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"fieldValue\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"getAiConfig\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"key\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"value\" type=\"s\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"setAiConfig\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"key\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"value\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"installPackages\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"packagePaths\" type=\"as\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"generateLogFile\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"getEventTotalCount\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"count\" type=\"s\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"getAiInferencesCount\">\n"
                "      <arg type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"count\" type=\"s\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <signal name=\"installProgress\">\n"
                "      <arg name=\"percent\" type=\"i\"/>\n"
                "      <arg name=\"status\" type=\"s\"/>\n"
                "      <arg name=\"details\" type=\"s\"/>\n"
                "    </signal>\n"
                "    <signal name=\"installFinished\">\n"
                "      <arg name=\"success\" type=\"i\"/>\n"
                "      <arg name=\"packages\" type=\"as\"/>\n"
                "      <arg name=\"errorCode\" type=\"s\"/>\n"
                "      <arg name=\"errorMsg\" type=\"s\"/>\n"
                "    </signal>\n"
                "  </interface>\n")

public:
    // Qt finds an adaptor only as a child of the registered object, so it must be created on the
    // heap before the service is registered, and the service then deletes it. Qt also records the
    // bus call on the adaptor's parent, which is what lets the service see who is calling.
    explicit vardexDesktopDaemonAdapter(vardexDesktopDaemonService* service);

signals:
    // Relaying pairs signals by identical signature: a parameter changed here but not in the
    // service stops the signal from reaching the bus.
    void installProgress(int percent, const QString& status, const QString& details);
    // success is 0 for a good install and 1 for a failed one, and errorCode carries readable text
    // instead of the upgrade service's code.
    void installFinished(int success, const QStringList& packages, const QString& errorCode,
                         const QString& errorMsg);

public slots:
    // type runs from 0 to 2 and is ignored for the AI detector's name.
    int getServiceStatus(const QString& serviceName, int type);
    // Takes status 0 or 1 and type 0 or 1, a narrower range of types than the query accepts.
    int setServiceStatus(const QString& serviceName, int status, int type);
    // Needs the administrator role, as the setters do.
    int restartService(const QString& serviceName);
    // A field that the action does not have gives result 0 with an empty value, while an empty
    // action or field name gives -1.
    int getInterventionConfig(const QString& actionName, const QString& fieldName, QString& fieldValue);
    // The three values are filled in only when the result is 0.
    int getNotifyConfig(QString& notifyDisabled, QString& notifyTimeout, QString& notifyFold);
    // Changes a field that already exists in the action's block and does not add one;
    // blockip_timeout takes its own path.
    int setInterventionConfig(const QString& actionName, const QString& fieldName, const QString& fieldValue);
    // The three values are passed on as one set, so a client that changes one sends the other two
    // as well.
    int setNotifyConfig(const QString& notifyDisabled, const QString& notifyTimeout, const QString& notifyFold);
    // Clients should look at the result before the value, which is sent even when reading fails.
    int getAiConfig(const QString& key, QString& value);
    // Needs the administrator role, whereas reading the same key needs only the watcher role.
    int setAiConfig(const QString& key, const QString& value);
    // One refused path rejects the whole list with -1; -2 and -3 stand for replies of an
    // unexpected shape or kind.
    int installPackages(const QStringList& packagePaths);
    // Takes no path, so the caller has no say in where the bundle is written.
    int generateLogFile();
    // The count travels as text, separate from the integer result.
    int getEventTotalCount(QString& count);
    int getAiInferencesCount(QString& count);

private:
    // The class keeps no pointer of its own, so the service has to come from the QObject parent.
    vardexDesktopDaemonService* service() const;
};
