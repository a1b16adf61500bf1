#pragma once

#include <QString>

// The keys the key boxes start with. They are settings, not constants of the program:
// ~/.config/yelk-sarnet/console.conf, group [DefaultKeys], may replace each one; the built-in
// values open the locks of a new lock store.
struct DefaultKeys
{
    QString classicUser;
    QString ombrixUser;
    QString ombrixSafe1;
    QString ombrixSafe2;

    static DefaultKeys load();
};
