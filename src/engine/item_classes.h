#pragma once
// Private to engine/: the maker of each item class, one per class file, for the factory table in
// check_fix_factory.cpp. A class joins the engine by defining its maker in its own file and naming it in
// the table.
#include <memory>

#include "engine/engine.h"

namespace Kestrilon::Assistant {

std::unique_ptr<ICheckFix> MakeCheckFixRegistry();
std::unique_ptr<ICheckFix> MakeCheckFixCOM();
std::unique_ptr<ICheckFix> MakeCheckFixIEHomepage();
std::unique_ptr<ICheckFix> MakeCheckFixCompatibilityView();
std::unique_ptr<ICheckFix> MakeCheckFixHost();
std::unique_ptr<ICheckFix> MakeCheckFixDns();
std::unique_ptr<ICheckFix> MakeCheckFixUrl();
std::unique_ptr<ICheckFix> MakeCheckFixTrust();
std::unique_ptr<ICheckFix> MakeCheckFixCFCA();
std::unique_ptr<ICheckFix> MakeCheckFixFile();
std::unique_ptr<ICheckFix> MakeCheckFixService();
std::unique_ptr<ICheckFix> MakeItemInstall();
std::unique_ptr<ICheckFix> MakeItemUninstall();

}  // namespace Kestrilon::Assistant
