#pragma once

#include "prepare/prepared_ipa.h"

#include <QtGlobal>
#include <string>

// Everything the install worker needs for one install, built by the main
// window at the launch and moved into the worker. Strings are UTF-8.
struct InstallJob {
    std::string ipatoolPath;
    std::string goIosPath;
    std::string ideviceinstallerPath; // may be empty
    std::string ideviceToolsPath; // may be empty
    std::string udid;
    std::string bundleId; // the prepared IPA's
    qint64 storeId = 0; // the prepared IPA's
    kestrun::ui::PreparedIpaPtr prepared;
    int platform = 0; // kestrun::DevicePlatform: 0 iPhone or iPad, 1 Apple TV
    std::string deviceWord; // "iPhone", "iPad" or "Apple TV"
};
