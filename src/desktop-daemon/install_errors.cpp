/*
 * Turns the upgrade service's error codes into translated text for the front end through a fixed
 * lookup table.
 */
#include "install_errors.hpp"

#include <QCoreApplication>
#include <QHash>

namespace vardex::desktop {

QString install_error_text(const QString& code)
{
    // Built once, on the first call, so the listed texts keep the language that was active then; a
    // translator installed later does not change them.
    static const QHash<QString, QString> texts = {
        {QStringLiteral("#0200"), QCoreApplication::translate("vardexDesktopDaemonService", "The package operation is abnormal")},
        {QStringLiteral("#0202"), QCoreApplication::translate("vardexDesktopDaemonService", "Unable to delete system critical packages")},
        {QStringLiteral("#0203"), QCoreApplication::translate("vardexDesktopDaemonService", "The network connection is abnormal")},
        {QStringLiteral("#0204"), QCoreApplication::translate("vardexDesktopDaemonService", "Insufficient disk space")},
        {QStringLiteral("#0208"), QCoreApplication::translate("vardexDesktopDaemonService", "The device is running low on battery")},
        {QStringLiteral("#0209"), QCoreApplication::translate("vardexDesktopDaemonService", "The package does not exist")},
        {QStringLiteral("#0219"), QCoreApplication::translate("vardexDesktopDaemonService", "Dependencies are not satisfied")},
    };
    // The fallback is translated anew on each call, since it is not part of the table.
    return texts.value(code, QCoreApplication::translate("vardexDesktopDaemonService", "Unknown error"));
}

} // namespace vardex::desktop
