/*
 * Loads four keys from the user's INI settings, each looked up by name in one group. A missing
 * entry takes its built-in value, while one present but empty stays empty.
 */
#include "DefaultKeys.h"

#include <QSettings>

DefaultKeys DefaultKeys::load()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("yelk-sarnet"),
                       QStringLiteral("console"));
    settings.beginGroup(QStringLiteral("DefaultKeys"));
    const auto key = [&](const char* name, const char* builtIn) {
        return settings.value(QLatin1String(name), QLatin1String(builtIn)).toString();
    };
    return {key("ClassicUserKey", "5A3C96E1B7D04F28"), key("OmbrixUserKey", "7C41E09B2D5A38F6"),
            key("OmbrixSafeKey1", "C3A58E172B9D40F6"), key("OmbrixSafeKey2", "94E2B07D5C1A36F8")};
}
