#pragma once

// Everything the updater itself says to the user, exactly as the user sees it.
inline constexpr const char* SConnecting = "正在连接服务器...";
inline constexpr const char* SProgress = "更新进度：";
inline constexpr const char* SCopying = "更新进度：正在拷贝文件...";
inline constexpr const char* SUpdateFailed = "更新失败，请稍后重试！";
inline constexpr const char* SNoticeCaption = "提示";
inline constexpr const char* SConnectFailed = "服务器连接失败！";
inline constexpr const char* SUpToDate = "已是最新版本！";
inline constexpr const char* SConfigMissing = "发现更新配置文件丢失，将重新下载主程序...";
inline constexpr const char* SNewProgram = "发现新版本的主程序...";
inline constexpr const char* SNewPatch = "发现新的资料补丁...";

/// Caption of the window and the application's title.
inline constexpr const char* SAppTitle = "更新程序";
/// Shown when the check cannot even be started (no thread could be created).
inline constexpr const char* SStartFailed = "无法启动更新检查。";
