#include "update_settings.h"

#include "build_settings.h"

std::string UpdateBaseUrl = build_settings::kUpdateBaseUrl;
std::string UpdatePublicKey = build_settings::kUpdatePublicKey;
std::string MainProgram = build_settings::kMainProgram;
bool LaunchWhenCurrent = build_settings::kLaunchWhenCurrent;
std::uint64_t DownloadRateLimit = build_settings::kDownloadRateLimit;
