/*
 * Turns the kind and stored details of an update error into translated text for the user. The
 * lookup happens on each description() call, so the text follows the translators installed at that
 * moment, while the error itself keeps only raw values.
 */
#include "update/UpdateError.h"

namespace corvane {

QString UpdateError::description() const {
    // There is no default label, so compilers that check enum switches can point out a new kind
    // without a text.
    switch (m_kind) {
    case Kind::download:
        return tr("下载失败：%1").arg(m_message);
    case Kind::sizeMismatch:
        // The first arg() fills %1 and the second %2, so the expected size must come before the
        // actual one.
        return tr("下载的文件大小不对（应为 %1 字节，实际 %2 字节），可能被网络拦截了，或者没有下载完整。")
            .arg(m_expected)
            .arg(m_actual);
    case Kind::wrongPackage:
        return tr("安装包和当前版本不匹配（%1）。").arg(m_message);
    case Kind::needsNewerSystem:
        return tr("这个版本需要 glibc %1 或更高版本。").arg(m_message);
    case Kind::missingArchitecture:
        return tr("安装包不支持这台电脑的处理器（%1）。").arg(m_message);
    case Kind::signature:
        return tr("安装包没有通过签名校验：%1").arg(m_message);
    case Kind::dataCheck:
        return tr("新版本读取数据时没有通过检查：%1").arg(m_message);
    case Kind::fileOperation:
        return tr("文件操作失败：%1").arg(m_message);
    case Kind::launchFailed:
        return tr("无法打开新版本：%1").arg(m_message);
    case Kind::digestMismatch:
        return tr("下载的文件校验值不对，可能已损坏，或者被网络改动过。");
    case Kind::appNotFound:
        return tr("安装包里没有找到 Corvane.app。");
    case Kind::notNewer:
        return tr("安装包不比当前版本新。");
    case Kind::dataCheckTimedOut:
        return tr("新版本读取数据超时。如果出现了密钥环解锁框，请解锁后再试一次。");
    case Kind::windowsOpen:
        return tr("请先关闭 Corvane 打开的窗口，再安装更新。");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QString UpdateCheckError::description() const {
    switch (m_kind) {
    case Kind::httpStatus:
        // The status appears as stored; it is 0 unless the error was made by httpStatus().
        return tr("GitHub 返回了错误（HTTP %1），请稍后再试。").arg(m_status);
    case Kind::unrecognizedVersion:
        return tr("无法识别最新版本的版本号：%1").arg(m_text);
    case Kind::unreadableResponse:
        return tr("无法识别 GitHub 返回的内容。");
    case Kind::insecureAddress:
        return tr("更新地址没有使用 HTTPS，不能用来检查更新：%1").arg(m_text);
    }
    return {};
}

QString UpdateCancelled::description() const {
    return tr("已取消");
}

} // namespace corvane
