<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AccountCode</name>
    <message>
        <source>&lt;无效密钥&gt;</source>
        <translation>&lt;invalid key&gt;</translation>
    </message>
</context>
<context>
    <name>AccountStoreError</name>
    <message>
        <source>已存在名为「%1」的记录，请换一个标识。</source>
        <translation>An account named “%1” already exists. Choose another name.</translation>
    </message>
    <message>
        <source>标识不能为空。</source>
        <translation>The name cannot be empty.</translation>
    </message>
    <message>
        <source>记录不存在，可能已被删除。</source>
        <translation>The account no longer exists; it may have been deleted.</translation>
    </message>
</context>
<context>
    <name>AccountsFile</name>
    <message>
        <source>记录列表的格式不正确。</source>
        <translation>The account list is not in the expected format.</translation>
    </message>
</context>
<context>
    <name>AccountsMarker</name>
    <message>
        <source>标记文件的内容不完整。</source>
        <translation>The marker file is incomplete.</translation>
    </message>
</context>
<context>
    <name>AuthenticatorImport</name>
    <message>
        <source>未命名</source>
        <translation>Unnamed</translation>
    </message>
    <message>
        <source>%1 · %2 位 · %3 秒</source>
        <translation>%1 · %2 digits · %3 s</translation>
    </message>
    <message>
        <source>图片里没有找到二维码。</source>
        <translation>No QR code found.</translation>
    </message>
    <message>
        <source>这不是验证器账号的二维码或链接。</source>
        <translation>This is not a QR code or link for an authenticator account.</translation>
    </message>
</context>
<context>
    <name>BackupFiles</name>
    <message>
        <source>第 %1 行不是有效的 otpauth URL，已忽略。</source>
        <comment>one line</comment>
        <translation>Line %1 is not a valid otpauth URL and was ignored.</translation>
    </message>
    <message>
        <source>第 %1 行不是有效的 otpauth URL，已忽略。</source>
        <comment>several lines</comment>
        <translation>Lines %1 are not valid otpauth URLs and were ignored.</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>%1 条不是有效的 otpauth URL，已忽略。</source>
        <translation>Entries ignored because they are not valid otpauth URLs: %1.</translation>
    </message>
    <message>
        <source>导入失败</source>
        <translation>Import failed</translation>
    </message>
    <message>
        <source>导出失败</source>
        <translation>Export failed</translation>
    </message>
    <message>
        <source>成功导入 %1 条记录</source>
        <translation>Accounts imported: %1</translation>
    </message>
    <message>
        <source>%1 条因标识已存在而跳过。</source>
        <translation>Accounts skipped because the name is already in use: %1.</translation>
    </message>
    <message>
        <source>导入用的图片里含有密钥，用完请删除。</source>
        <translation>The images used for this import contain secret keys. Delete them when you are done.</translation>
    </message>
    <message>
        <source>输入「%1」的密码</source>
        <translation>Enter the password for “%1”</translation>
    </message>
    <message>
        <source>也就是导出这份加密备份时设置的密码。</source>
        <translation>This is the password that was set when the encrypted backup was exported.</translation>
    </message>
    <message>
        <source>为加密备份设置密码</source>
        <translation>Set a password for the encrypted backup</translation>
    </message>
    <message>
        <source>忘记密码就无法恢复这份备份，Corvane 不保存密码。</source>
        <translation>If you forget the password, this backup cannot be restored. Corvane does not keep the password.</translation>
    </message>
    <message>
        <source>导出明文密钥？</source>
        <translation>Export secret keys in plain text?</translation>
    </message>
    <message>
        <source>文件中包含所有账号的 MFA 密钥，没有加密，任何拿到文件的人都能生成验证码。请勿通过聊天工具或邮件发送，也不要放进云同步目录，用完请删除。</source>
        <translation>The file contains the MFA secret keys of all your accounts, unencrypted: anyone who gets hold of it can generate your codes. Don’t send it by chat or email, don’t put it in a cloud-synced folder, and delete it when you are done.</translation>
    </message>
</context>
<context>
    <name>BatchProgress</name>
    <message>
        <source>%1–%2</source>
        <translation>%1–%2</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
</context>
<context>
    <name>BundleManifest</name>
    <message>
        <source>文件名不是 UTF-8：%1</source>
        <translation>File name is not UTF-8: %1</translation>
    </message>
    <message>
        <source>不支持的文件类型：%1</source>
        <translation>Unsupported file type: %1</translation>
    </message>
    <message>
        <source>链接指向安装包以外：%1</source>
        <translation>Link points outside the bundle: %1</translation>
    </message>
    <message>
        <source>无法读取文件：%1</source>
        <translation>Cannot read file: %1</translation>
    </message>
    <message>
        <source>缺少文件：%1</source>
        <translation>File missing: %1</translation>
    </message>
    <message>
        <source>多出了文件：%1</source>
        <translation>Unexpected file: %1</translation>
    </message>
    <message>
        <source>文件类型被改动：%1</source>
        <translation>File type changed: %1</translation>
    </message>
    <message>
        <source>链接目标被改动：%1</source>
        <translation>Link target changed: %1</translation>
    </message>
    <message>
        <source>文件内容被改动：%1</source>
        <translation>File contents changed: %1</translation>
    </message>
    <message>
        <source>文件权限被改动：%1</source>
        <translation>File permissions changed: %1</translation>
    </message>
    <message>
        <source>空文件夹无法签名：%1</source>
        <translation>An empty folder cannot be signed: %1</translation>
    </message>
    <message>
        <source>多出了文件夹：%1</source>
        <translation>Unexpected folder: %1</translation>
    </message>
</context>
<context>
    <name>BundleSigner</name>
    <message>
        <source>私钥不是 PKCS#8 PEM 格式的 Ed25519 私钥。</source>
        <translation>The private key is not an Ed25519 key in PKCS#8 PEM format.</translation>
    </message>
    <message>
        <source>Contents/Info.plist 里没有 CFBundleIdentifier。</source>
        <translation>Contents/Info.plist has no CFBundleIdentifier.</translation>
    </message>
    <message>
        <source>无法写入 %1</source>
        <translation>Cannot write %1</translation>
    </message>
</context>
<context>
    <name>CodeSignature</name>
    <message>
        <source>无法识别签名要求。</source>
        <translation>The signature requirement cannot be read.</translation>
    </message>
    <message>
        <source>安装包没有签名。</source>
        <translation>The package is not signed.</translation>
    </message>
    <message>
        <source>无法识别签名清单。</source>
        <translation>The signature manifest cannot be read.</translation>
    </message>
    <message>
        <source>签名无效。</source>
        <translation>The signature is invalid.</translation>
    </message>
    <message>
        <source>签名属于另一个程序（%1）。</source>
        <translation>The signature belongs to another program (%1).</translation>
    </message>
    <message>
        <source>签名来自另一个开发者（%1）。</source>
        <translation>The signature comes from another developer (%1).</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>未知的选项：%1</source>
        <translation>Unknown option: %1</translation>
    </message>
    <message>
        <source>选项 %1 需要一个值。</source>
        <translation>Option %1 needs a value.</translation>
    </message>
    <message>
        <source>未知的命令：%1</source>
        <translation>Unknown command: %1</translation>
    </message>
    <message>
        <source>命令 %1 的参数个数不对。</source>
        <translation>Wrong number of arguments for command %1.</translation>
    </message>
    <message>
        <source>没有名为「%1」的记录。</source>
        <translation>There is no account named “%1”.</translation>
    </message>
    <message>
        <source>Corvane 正在托盘里运行（进程 %1），这时不能从命令行修改账号，否则它下次保存时会覆盖这些改动。请在托盘菜单里添加或导入，或者先退出它。</source>
        <translation>Corvane is running in the tray (process %1), so accounts cannot be changed from the command line now: the running copy would overwrite those changes the next time it saves. Add or import accounts from the tray menu instead, or quit it first.</translation>
    </message>
    <message>
        <source>otpauth:// URL（输入时不显示）：</source>
        <translation>otpauth:// URL (not shown while typed): </translation>
    </message>
    <message>
        <source>标准输入里没有 URL。</source>
        <translation>There is no URL on standard input.</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password: </translation>
    </message>
    <message>
        <source>用法：
  corvane list [--data-dir 目录]         列出所有记录、当前验证码和剩余秒数
  corvane code 名称 [--data-dir 目录]    只输出该记录的当前验证码
  corvane add 名称 [--data-dir 目录]     添加一条记录，otpauth:// URL 从标准输入读取（终端上不回显）
  corvane add 名称 URL [--data-dir 目录] 同上，但写在命令行里的 URL 连同密钥会出现在进程列表和
                                         shell 历史里，本机其他用户也能看到
  corvane remove 名称 [--data-dir 目录]  删除该记录
  corvane rename 旧名称 新名称 [--data-dir 目录]
                                         重命名该记录
  corvane serve [--port 端口] [--data-dir 目录] 在 http://localhost:端口 上提供验证码，直到被中断
  corvane import 文件… [--data-dir 目录]  导入 .cvbackup、.secrets、otpauth:// 列表或二维码图片
  corvane export 格式 文件 [--data-dir 目录] [--yes]
                                         导出为 cvbackup（加密）、secrets 或 otpauth（明文，需 --yes）
  corvane update --check [--data-dir 目录] 检查有没有新版本，有就输出版本号和发布页面
  corvane update [--data-dir 目录]       下载、校验并安装新版本，装好后不自动启动
  corvane qr [名称…] [--png 文件] [--yes] [--data-dir 目录]
                                         以二维码显示记录的 otpauth URL，不给名称时显示全部记录的
                                         迁移二维码（供手机扫描）；--png 写成 PNG 文件
  corvane sync [--folder 目录] [--status] [--yes] [--data-dir 目录]
                                         与同步文件夹里其他电脑的记录合并一次（文件夹会被记住）；
                                         --status 只显示同步状态；--yes 允许一次删除超过一半的记录
  corvane fill 编号 [--data-dir 目录]    把第 编号 条记录（1–10，对应快捷键数字 0–9）的验证码输入到
                                         当前窗口；托盘里的 Corvane 在运行时由它输入
  corvane --help | --version
</source>
        <translation>Usage:
  corvane list [--data-dir DIR]          List all accounts with their current codes and seconds left
  corvane code NAME [--data-dir DIR]     Print only the current code of that account
  corvane add NAME [--data-dir DIR]      Add an account; its otpauth:// URL is read from standard input (no echo on a terminal)
  corvane add NAME URL [--data-dir DIR]  The same, but a URL on the command line shows its secret in the process list
                                         and the shell history, where other users of this computer can see it
  corvane remove NAME [--data-dir DIR]   Delete that account
  corvane rename OLD NEW [--data-dir DIR]
                                         Rename that account
  corvane serve [--port PORT] [--data-dir DIR] Serve codes on http://localhost:PORT until interrupted
  corvane import FILE… [--data-dir DIR]  Import .cvbackup, .secrets, otpauth:// lists or QR code images
  corvane export FORMAT FILE [--data-dir DIR] [--yes]
                                         Export as cvbackup (encrypted), secrets or otpauth (plain text, needs --yes)
  corvane update --check [--data-dir DIR] Check for a newer version; if there is one, print it and its release page
  corvane update [--data-dir DIR]        Download, verify and install the newer version without starting it
  corvane qr [NAME…] [--png FILE] [--yes] [--data-dir DIR]
                                         Show the accounts&apos; otpauth URLs as QR codes, or without names the transfer
                                         codes of all accounts (for a phone to scan); --png writes PNG files
  corvane sync [--folder DIR] [--status] [--yes] [--data-dir DIR]
                                         Merge once with the other computers&apos; accounts in the sync folder (the folder
                                         is remembered); --status only shows the state of syncing; --yes lets one merge
                                         delete more than half of the accounts
  corvane fill NUMBER [--data-dir DIR]   Type the current code of account NUMBER (1–10, hot-key digits 0–9) into the
                                         focused window; a running tray copy of Corvane types it
  corvane --help | --version
</translation>
    </message>
</context>
<context>
    <name>CommandLineError</name>
    <message>
        <source>标准输入里没有密码。</source>
        <translation>No password on standard input.</translation>
    </message>
    <message>
        <source>%1 已经存在，没有覆盖它。请换一个文件名，或者先删除这个文件。</source>
        <translation>%1 already exists and was not overwritten. Choose another file name, or delete that file first.</translation>
    </message>
</context>
<context>
    <name>CorruptFile</name>
    <message>
        <source>文件的格式不正确。</source>
        <translation>The file is not in the expected format.</translation>
    </message>
</context>
<context>
    <name>CryptoError</name>
    <message>
        <source>加密组件出错：%1</source>
        <translation>Cryptography error: %1</translation>
    </message>
</context>
<context>
    <name>DataCheckError</name>
    <message>
        <source>新版本读取数据超时。如果出现了密钥环解锁框，请解锁后再试一次。</source>
        <translation>The new version timed out while reading your data. If a keyring unlock prompt appeared, unlock the keyring and try again.</translation>
    </message>
    <message>
        <source>新版本读取数据时没有通过检查：%1</source>
        <translation>The new version failed the check while reading your data: %1</translation>
    </message>
</context>
<context>
    <name>DownloadTexts</name>
    <message>
        <source>无法写入下载的文件</source>
        <translation>Cannot write the downloaded file</translation>
    </message>
    <message numerus="yes">
        <source>连续 %n 秒没有收到数据</source>
        <translation>
            <numerusform>No data received for %n second</numerusform>
            <numerusform>No data received for %n seconds</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 秒内没有下载完</source>
        <translation>
            <numerusform>Not finished within %n second</numerusform>
            <numerusform>Not finished within %n seconds</numerusform>
        </translation>
    </message>
    <message>
        <source>下载地址没有使用 HTTPS</source>
        <translation>The download address does not use HTTPS</translation>
    </message>
    <message>
        <source>无法准备下载文件夹 %1</source>
        <translation>Cannot prepare the download folder %1</translation>
    </message>
    <message>
        <source>安装包超过了 %1 字节的上限</source>
        <translation>The package is larger than the limit of %1 bytes</translation>
    </message>
</context>
<context>
    <name>EncryptedBackupError</name>
    <message>
        <source>这份备份由更新版本的 Corvane 创建，请先升级再导入。</source>
        <translation>This backup was created by a newer version of Corvane. Update Corvane, then import it.</translation>
    </message>
    <message>
        <source>备份使用了不支持的算法 %1。</source>
        <translation>The backup uses an unsupported algorithm: %1.</translation>
    </message>
    <message>
        <source>这不是 Corvane 的加密备份文件。</source>
        <translation>This is not a Corvane encrypted backup file.</translation>
    </message>
    <message>
        <source>备份文件的参数不合法，文件可能已损坏。</source>
        <translation>The backup file has invalid parameters; the file may be damaged.</translation>
    </message>
    <message>
        <source>密码至少需要 %1 个字符。</source>
        <translation>The password must be at least %1 characters long.</translation>
    </message>
    <message>
        <source>密码不对，或者文件已损坏。</source>
        <translation>Wrong password, or the file is damaged.</translation>
    </message>
    <message>
        <source>备份已解密，但里面的内容无法识别。</source>
        <translation>The backup was decrypted, but its contents could not be recognized.</translation>
    </message>
</context>
<context>
    <name>Error</name>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
</context>
<context>
    <name>ExportCommand</name>
    <message>
        <source>未知的导出格式：%1（可用的格式：cvbackup、secrets、otpauth）</source>
        <translation>Unknown export format: %1 (available formats: cvbackup, secrets, otpauth)</translation>
    </message>
    <message>
        <source>确认要导出，请加上 --yes 再运行一次。</source>
        <translation>To export anyway, run the command again with --yes.</translation>
    </message>
    <message>
        <source>再次输入密码：</source>
        <translation>Enter the password again: </translation>
    </message>
</context>
<context>
    <name>FetchTexts</name>
    <message>
        <source>连接超时，没有在规定时间内收到回应。</source>
        <translation>The connection timed out without an answer.</translation>
    </message>
</context>
<context>
    <name>FileError</name>
    <message>
        <source>无法写入 %1：%2</source>
        <translation>Could not write %1: %2</translation>
    </message>
    <message>
        <source>文件或文件夹不存在。</source>
        <translation>No such file or folder.</translation>
    </message>
    <message>
        <source>没有权限。</source>
        <translation>Permission denied.</translation>
    </message>
    <message>
        <source>这是一个文件夹。</source>
        <translation>It is a folder.</translation>
    </message>
    <message>
        <source>路径中有一项不是文件夹。</source>
        <translation>A part of the path is not a folder.</translation>
    </message>
    <message>
        <source>磁盘空间不足。</source>
        <translation>Not enough disk space.</translation>
    </message>
    <message>
        <source>文件系统是只读的。</source>
        <translation>The file system is read-only.</translation>
    </message>
    <message>
        <source>同名的文件已经存在。</source>
        <translation>A file with that name already exists.</translation>
    </message>
    <message>
        <source>读写磁盘时出错。</source>
        <translation>The disk could not be read or written.</translation>
    </message>
    <message>
        <source>文件名太长。</source>
        <translation>The file name is too long.</translation>
    </message>
    <message>
        <source>符号链接太多层。</source>
        <translation>Too many levels of symbolic links.</translation>
    </message>
    <message>
        <source>打开的文件太多。</source>
        <translation>Too many open files.</translation>
    </message>
    <message>
        <source>文件正被占用。</source>
        <translation>The file is busy.</translation>
    </message>
    <message>
        <source>不能跨文件系统移动。</source>
        <translation>Cannot move across file systems.</translation>
    </message>
    <message>
        <source>系统错误 %1（%2）。</source>
        <translation>System error %1 (%2).</translation>
    </message>
</context>
<context>
    <name>FileStorage</name>
    <message>
        <source>文件超过 %1 MB，太大了。</source>
        <translation>The file is larger than %1 MB.</translation>
    </message>
    <message>
        <source>它不是普通文件。</source>
        <translation>It is not a regular file.</translation>
    </message>
</context>
<context>
    <name>FillCommand</name>
    <message>
        <source>「%1」不是 1 到 10 之间的编号：第 1 条记录是 1，第 10 条是 10。</source>
        <translation>“%1” is not a number from 1 to 10: the first account is 1, the tenth is 10.</translation>
    </message>
    <message>
        <source>没有第 %1 条记录，或者它没有有效的验证码。</source>
        <translation>There is no account %1, or it has no valid code.</translation>
    </message>
    <message>
        <source>这个桌面不让 Corvane 替你输入：验证码已复制，按 Ctrl+V 粘贴。</source>
        <translation>This desktop does not let Corvane type for you: the code has been copied, press Ctrl+V to paste it.</translation>
    </message>
    <message>
        <source>这个桌面不让 Corvane 替你输入，验证码没有填入。</source>
        <translation>This desktop does not let Corvane type for you; the code was not filled in.</translation>
    </message>
    <message>
        <source>桌面没有接受输入的按键，验证码没有填入。</source>
        <translation>The desktop did not accept the typed keys; the code was not filled in.</translation>
    </message>
    <message>
        <source>上一个验证码还在等待填入，请稍后再试。</source>
        <translation>The previous code is still waiting to be filled in; try again in a moment.</translation>
    </message>
</context>
<context>
    <name>FormParts</name>
    <message>
        <source>图片</source>
        <translation>Images</translation>
    </message>
</context>
<context>
    <name>ImportCommand</name>
    <message numerus="yes">
        <source>Google Authenticator 导出共 %n 张二维码，还差第 %1 张。</source>
        <translation>
            <numerusform>The Google Authenticator export has %n QR code; still missing: %1.</numerusform>
            <numerusform>The Google Authenticator export has %n QR codes; still missing: %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Google Authenticator 导出的 %n 张二维码都已读取。</source>
        <translation>
            <numerusform>The %n QR code of the Google Authenticator export has been read.</numerusform>
            <numerusform>All %n QR codes of the Google Authenticator export have been read.</numerusform>
        </translation>
    </message>
    <message>
        <source>%1：已存在：%2</source>
        <translation>%1: already exists as %2</translation>
    </message>
    <message>
        <source>%1：不支持（%2）</source>
        <translation>%1: not supported (%2)</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>InstallBlocker</name>
    <message>
        <source>这个版本不能在 App 里直接安装，请用安装包里的 install.sh 安装，它会先备份。</source>
        <translation>This version cannot be installed from within the app. Install it with install.sh from the package; it makes a backup first.</translation>
    </message>
    <message>
        <source>这一份不是正式发布的版本，不能自动更新。</source>
        <translation>This copy is not a released build and cannot update itself.</translation>
    </message>
    <message>
        <source>Corvane 现在的位置不能直接替换。请把它移到你自己的程序文件夹（例如 ~/Applications），或者用安装包里的 install.sh 安装。</source>
        <translation>Corvane cannot be replaced where it is now. Move it to a programs folder of your own (such as ~/Applications), or install with install.sh from the package.</translation>
    </message>
    <message>
        <source>当前账号不能修改 %1，请用管理员账号运行 install.sh。</source>
        <translation>This user cannot change %1. Run install.sh as an administrator.</translation>
    </message>
    <message>
        <source>这一份 Corvane 是用系统的软件包管理器安装的，请用软件包管理器（例如 apt）更新它。</source>
        <translation>This copy of Corvane was installed by the system package manager. Update it with the package manager (such as apt).</translation>
    </message>
</context>
<context>
    <name>KeychainError</name>
    <message>
        <source>数据来自更新版本的 Corvane（数据格式 %1），请升级后再打开。</source>
        <translation>The data comes from a newer version of Corvane (data format %1). Update Corvane, then open it again.</translation>
    </message>
    <message>
        <source>密钥环操作失败（错误 %1）。</source>
        <translation>The keyring operation failed (error %1).</translation>
    </message>
    <message>
        <source>密钥环里找不到 Corvane 的账号数据。</source>
        <translation>Corvane’s account data is not in the keyring.</translation>
    </message>
    <message>
        <source>没有获得读取密钥环的授权。</source>
        <translation>Permission to read the keyring was not granted.</translation>
    </message>
    <message>
        <source>密钥环已锁定，请先解锁。</source>
        <translation>The keyring is locked. Unlock it first.</translation>
    </message>
    <message>
        <source>密钥环里的账号数据无法识别。</source>
        <translation>The account data in the keyring could not be recognized.</translation>
    </message>
    <message>
        <source>写入密钥环的账号和原来的不一致，迁移没有完成，原来的数据文件没有改动。</source>
        <translation>The accounts written to the keyring differ from the originals. The migration was not completed; the original data file is unchanged.</translation>
    </message>
    <message>
        <source>没有找到桌面的密码管理器（Secret Service）。请启动或解锁桌面的密码管理器（如 GNOME 密钥环、KWallet 或 KeePassXC），然后再试。</source>
        <translation>The desktop&apos;s password manager (Secret Service) was not found. Start or unlock your desktop&apos;s password manager (such as GNOME Keyring, KWallet or KeePassXC), then try again.</translation>
    </message>
</context>
<context>
    <name>KeyedArchiveError</name>
    <message>
        <source>不是属性列表文件。</source>
        <translation>Not a property list file.</translation>
    </message>
    <message>
        <source>不是键控归档。</source>
        <translation>Not a keyed archive.</translation>
    </message>
    <message>
        <source>归档的结构不完整。</source>
        <translation>The archive structure is incomplete.</translation>
    </message>
    <message>
        <source>归档里有不允许的类 %1。</source>
        <translation>The archive contains a class that is not allowed: %1.</translation>
    </message>
    <message>
        <source>归档来自更新的版本。</source>
        <translation>The archive comes from a newer version.</translation>
    </message>
    <message>
        <source>文字里含有无法保存的空字符。</source>
        <translation>The text contains a null character, which cannot be saved.</translation>
    </message>
    <message>
        <source>归档太大或结构太复杂，不予读取。</source>
        <translation>The archive is too large or too complex to be read.</translation>
    </message>
</context>
<context>
    <name>LegacyBaseline</name>
    <message>
        <source>基准文件的内容不完整。</source>
        <translation>The baseline file is incomplete.</translation>
    </message>
</context>
<context>
    <name>MigratedAccount</name>
    <message>
        <source>未知的算法（%1）</source>
        <translation>Unknown algorithm (%1)</translation>
    </message>
    <message>
        <source>未知的位数（%1）</source>
        <translation>Unknown number of digits (%1)</translation>
    </message>
    <message>
        <source>未知的类型（%1）</source>
        <translation>Unknown type (%1)</translation>
    </message>
    <message>
        <source>按次数计数的验证码（HOTP），暂不支持</source>
        <translation>Counter-based codes (HOTP) are not supported yet</translation>
    </message>
    <message>
        <source>没有密钥</source>
        <translation>No secret key</translation>
    </message>
</context>
<context>
    <name>MigrationEncoder</name>
    <message numerus="yes">
        <source>时间步长为 %n 秒，迁移二维码只能携带 30 秒的账号</source>
        <translation>
            <numerusform>The time step is %n second; transfer codes carry only 30-second accounts</numerusform>
            <numerusform>The time step is %n seconds; transfer codes carry only 30-second accounts</numerusform>
        </translation>
    </message>
    <message>
        <source>验证码为 %1 位，迁移二维码只能携带 6 位或 8 位</source>
        <translation>The code has %1 digits; transfer codes carry only 6 or 8 digits</translation>
    </message>
    <message>
        <source>名称太长，放不进一个二维码</source>
        <translation>The name is too long to fit into a QR code</translation>
    </message>
    <message>
        <source>一次最多导出 %1 个二维码</source>
        <translation>At most %1 QR codes can be exported at once</translation>
    </message>
</context>
<context>
    <name>MigrationError</name>
    <message>
        <source>不是 Google Authenticator 的迁移二维码。</source>
        <translation>Not a Google Authenticator transfer QR code.</translation>
    </message>
    <message>
        <source>迁移二维码里的数据已损坏，无法读取。</source>
        <translation>The data in the transfer QR code is damaged and cannot be read.</translation>
    </message>
</context>
<context>
    <name>NewPasswordError</name>
    <message>
        <source>密码太短。</source>
        <translation>The password is too short.</translation>
    </message>
    <message>
        <source>两次输入的密码不一致。</source>
        <translation>The passwords do not match.</translation>
    </message>
</context>
<context>
    <name>OTPAuthList</name>
    <message>
        <source>未命名 %1</source>
        <translation>Unnamed %1</translation>
    </message>
    <message>
        <source>不是 UTF-8 编码的文本。</source>
        <translation>Not UTF-8 encoded text.</translation>
    </message>
</context>
<context>
    <name>OTPAuthURLError</name>
    <message>
        <source>暂不支持 %1 类型，仅支持 totp。</source>
        <translation>The %1 type is not supported yet; only totp is supported.</translation>
    </message>
    <message>
        <source>参数 %1 的取值不合法。</source>
        <translation>The value of parameter %1 is invalid.</translation>
    </message>
    <message>
        <source>无法识别的 URL，请检查是否完整复制。</source>
        <translation>Unrecognized URL. Check that it was copied completely.</translation>
    </message>
    <message>
        <source>不是 otpauth:// 开头的 URL。</source>
        <translation>The URL does not start with otpauth://.</translation>
    </message>
    <message>
        <source>URL 中缺少 secret 参数。</source>
        <translation>The URL has no secret parameter.</translation>
    </message>
    <message>
        <source>secret 不是合法的 Base32 字符串。</source>
        <translation>The secret is not a valid Base32 string.</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
</context>
<context>
    <name>PasswordPrompt</name>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>导入</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>再次输入密码</source>
        <translation>Confirm password</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
</context>
<context>
    <name>ProcessRunnerError</name>
    <message>
        <source>无法启动程序：%1</source>
        <translation>The program could not be started: %1</translation>
    </message>
    <message>
        <source>程序在限定的时间内没有结束。</source>
        <translation>The program did not finish within the time allowed.</translation>
    </message>
</context>
<context>
    <name>ProtobufError</name>
    <message>
        <source>数据在一个值的中间结束了。</source>
        <translation>The data ends in the middle of a value.</translation>
    </message>
    <message>
        <source>数据里有不可能出现的字段或取值。</source>
        <translation>The data contains a field or value that cannot occur.</translation>
    </message>
</context>
<context>
    <name>QRCommand</name>
    <message>
        <source>显示明文密钥？</source>
        <translation>Show secrets in plain text?</translation>
    </message>
    <message>
        <source>二维码里是账号的 MFA 密钥，任何看到或拿到它的人都能复制这些账号。标准输出不是终端时，它可能被记录或转发。</source>
        <translation>The QR codes hold the accounts&apos; MFA secrets: anyone who sees or gets them can copy the accounts. When standard output is not a terminal, it may be logged or passed on.</translation>
    </message>
    <message>
        <source>确认要输出，请加上 --yes 再运行一次。</source>
        <translation>To output them anyway, run the command again with --yes.</translation>
    </message>
    <message>
        <source>任何看到这些二维码的人都能复制账号，扫描后请清屏。</source>
        <translation>Anyone who sees these QR codes can copy the accounts. Clear the screen after scanning.</translation>
    </message>
    <message>
        <source>没有名为「%1」的记录。</source>
        <translation>There is no account named “%1”.</translation>
    </message>
    <message>
        <source>没有可以放进二维码的账号。</source>
        <translation>There are no accounts that fit into QR codes.</translation>
    </message>
    <message>
        <source>以下账号无法放进迁移二维码，没有导出：</source>
        <translation>These accounts cannot go into transfer codes and were left out:</translation>
    </message>
    <message>
        <source>  %1：%2</source>
        <translation>  %1: %2</translation>
    </message>
    <message>
        <source>「%1」的 URL 太长，放不进一个二维码。</source>
        <translation>The URL of “%1” is too long to fit into a QR code.</translation>
    </message>
    <message>
        <source>%1 已经存在，没有覆盖它。请换一个文件名，或者先删除这个文件。</source>
        <translation>%1 already exists and was not overwritten. Choose another file name, or delete that file first.</translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <translation>%1 / %2</translation>
    </message>
</context>
<context>
    <name>QtDesktopServices</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>好</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>ScreenGrabError</name>
    <message>
        <source>这个桌面没有提供截图服务（org.freedesktop.portal.Screenshot），Corvane 无法读取屏幕。请安装并启动与桌面相配的 xdg-desktop-portal，或者把二维码存成图片后从图片识别。</source>
        <translation>This desktop offers no screenshot service (org.freedesktop.portal.Screenshot), so Corvane cannot read the screen. Install and start the xdg-desktop-portal that matches your desktop, or save the QR code as an image and read it from the image.</translation>
    </message>
    <message>
        <source>截图被取消或没有得到允许。</source>
        <translation>The screenshot was cancelled or not allowed.</translation>
    </message>
    <message>
        <source>无法读取屏幕内容。</source>
        <translation>The screen could not be read.</translation>
    </message>
</context>
<context>
    <name>ServeCommand</name>
    <message>
        <source>端口号必须是 0–65535 之间的整数（0 表示任选一个空闲端口）：%1</source>
        <translation>The port must be a whole number from 0 to 65535 (0 picks any free port): %1</translation>
    </message>
</context>
<context>
    <name>SharedDataDirectoryError</name>
    <message>
        <source>其他用户也能修改数据文件夹 %1 里的文件，Corvane 不会使用它，也不会改动它的权限。请换一个只有你能写入的文件夹，或者先收回其他用户的写入权限。</source>
        <translation>Other users can change the files in the data folder %1, so Corvane does not use it and leaves its permissions alone. Choose a folder only you can write to, or first take away the other users&apos; write permission.</translation>
    </message>
</context>
<context>
    <name>SyncCommand</name>
    <message>
        <source>设置同步密码（每台电脑都用同一个，至少 %1 个字符）：</source>
        <translation>Choose the sync password (the same on every computer, at least %1 characters): </translation>
    </message>
    <message>
        <source>再输入一次：</source>
        <translation>Once more: </translation>
    </message>
    <message>
        <source>两次输入的密码不一样。</source>
        <translation>The two passwords differ.</translation>
    </message>
    <message>
        <source>同步密码：</source>
        <translation>Sync password: </translation>
    </message>
    <message>
        <source>标准输入里没有同步密码。</source>
        <translation>There is no sync password on standard input.</translation>
    </message>
    <message>
        <source>无法把同步密钥保存到密钥环（%1），下次同步时还会询问密码。</source>
        <translation>The sync key could not be kept in the keyring (%1); the password will be asked for again next time.</translation>
    </message>
    <message>
        <source>同步失败：%1</source>
        <translation>Sync failed: %1</translation>
    </message>
    <message>
        <source>已同步：%1，%2。</source>
        <translation>Synced: %1, %2.</translation>
    </message>
    <message>
        <source>已跳过 %1</source>
        <translation>Skipped %1</translation>
    </message>
    <message numerus="yes">
        <source>%n 条记录因名称重复改用了带编号的名称。</source>
        <translation>
            <numerusform>%n account got a numbered name because its name was taken.</numerusform>
            <numerusform>%n accounts got numbered names because their names were taken.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 条在两台电脑上重复添加的记录只保留了一条。</source>
        <translation>
            <numerusform>%n account added on two computers alike was kept once.</numerusform>
            <numerusform>%n accounts added on two computers alike were kept once.</numerusform>
        </translation>
    </message>
    <message>
        <source>本机的记录列表是空的，已从同步文件夹恢复，而不是把其他电脑上的记录也删掉。</source>
        <translation>The account list here was empty; it was restored from the sync folder rather than deleting the accounts on the other computers.</translation>
    </message>
    <message>
        <source>合并前的记录已加密备份到 %1（密码是同步密码）。</source>
        <translation>The accounts as they were before the merge are backed up, encrypted, in %1 (the password is the sync password).</translation>
    </message>
    <message>
        <source>同步文件夹：%1</source>
        <translation>Sync folder: %1</translation>
    </message>
    <message>
        <source>同步文件夹：未设置</source>
        <translation>Sync folder: not chosen</translation>
    </message>
    <message>
        <source>本机编号：%1</source>
        <translation>This computer&apos;s id: %1</translation>
    </message>
    <message>
        <source>上次同步：%1</source>
        <translation>Last sync: %1</translation>
    </message>
    <message>
        <source>从未同步</source>
        <translation>never</translation>
    </message>
    <message>
        <source>上次同步读到的电脑：%1 台</source>
        <translation>Computers read at the last sync: %1</translation>
    </message>
    <message>
        <source>文件夹里的同步文件：%1 个</source>
        <translation>Sync files in the folder: %1</translation>
    </message>
    <message>
        <source>没有同步，本机的记录没有改动。确认要删除它们，请运行 corvane sync --yes。</source>
        <translation>Nothing was synced and the accounts here are unchanged. To delete them, run corvane sync --yes.</translation>
    </message>
    <message numerus="yes">
        <source>%n 条记录</source>
        <translation>
            <numerusform>%n account</numerusform>
            <numerusform>%n accounts</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 台电脑</source>
        <translation>
            <numerusform>%n computer</numerusform>
            <numerusform>%n computers</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SyncEngine</name>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message numerus="yes">
        <source>这次同步会删除 %n 条记录，超过本机列表（%1 条）的一半。</source>
        <translation>
            <numerusform>This sync would delete %n account, more than half of the list here (%1 accounts).</numerusform>
            <numerusform>This sync would delete %n accounts, more than half of the list here (%1 accounts).</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 条记录被电脑 %1 删除。</source>
        <translation>
            <numerusform>%n account was deleted by computer %1.</numerusform>
            <numerusform>%n accounts were deleted by computer %1.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SyncError</name>
    <message>
        <source>还没有选择同步文件夹。</source>
        <translation>No sync folder has been chosen yet.</translation>
    </message>
    <message>
        <source>同步文件夹 %1 不存在或不是文件夹。</source>
        <translation>The sync folder %1 does not exist or is not a folder.</translation>
    </message>
    <message>
        <source>同步文件夹里还没有同步设置。</source>
        <translation>The sync folder is not set up yet.</translation>
    </message>
    <message>
        <source>同步文件夹里的 folder.json 已损坏，无法使用。</source>
        <translation>The folder.json in the sync folder is damaged and cannot be used.</translation>
    </message>
    <message>
        <source>它由更新版本的 Corvane 写入，请先升级。</source>
        <translation>It was written by a newer version of Corvane; please upgrade first.</translation>
    </message>
    <message>
        <source>同步密码不对。</source>
        <translation>The sync password is wrong.</translation>
    </message>
    <message>
        <source>密码至少需要 %1 个字符。</source>
        <translation>The password needs at least %1 characters.</translation>
    </message>
    <message>
        <source>无法解密：它用别的同步密码加密，或者已损坏。</source>
        <translation>Cannot be decrypted: it was sealed with another sync password, or it is damaged.</translation>
    </message>
    <message>
        <source>这不是 Corvane 的同步文件，或者已损坏。</source>
        <translation>This is not a Corvane sync file, or it is damaged.</translation>
    </message>
    <message>
        <source>文件内容属于另一台电脑，文件名不对。</source>
        <translation>Its contents belong to another computer than its name says.</translation>
    </message>
    <message>
        <source>无法读取：%1</source>
        <translation>Cannot be read: %1</translation>
    </message>
    <message>
        <source>同步文件夹里的 folder.json 无法使用：%1</source>
        <translation>The folder.json in the sync folder cannot be used: %1</translation>
    </message>
    <message>
        <source>同步文件夹里没有 folder.json，却有其他电脑的同步文件。请等同步软件把它同步过来，不要新建。</source>
        <translation>The sync folder has other computers&apos; sync files but no folder.json. Wait for the sync engine to bring it; do not set the folder up again.</translation>
    </message>
    <message>
        <source>电脑 %1 的一处修改时间比本机时钟晚一天以上，先不合并它的文件；请检查两台电脑的时钟。</source>
        <translation>Computer %1 stamped a change more than a day ahead of this computer&apos;s clock; its file is not merged for now. Check both computers&apos; clocks.</translation>
    </message>
    <message>
        <source>电脑 %1 的一处修改计数大得不合理，先不合并它的文件。</source>
        <translation>Computer %1 stamped a change with an implausibly large counter; its file is not merged for now.</translation>
    </message>
</context>
<context>
    <name>SyncKeyStore</name>
    <message>
        <source>Corvane 同步密钥</source>
        <translation>Corvane sync key</translation>
    </message>
</context>
<context>
    <name>SyncState</name>
    <message>
        <source>它由更新版本的 Corvane 写入。</source>
        <translation>It was written by a newer version of Corvane.</translation>
    </message>
    <message>
        <source>内容无法识别。</source>
        <translation>Its contents are not recognized.</translation>
    </message>
</context>
<context>
    <name>UnreadableDataFileError</name>
    <message>
        <source>无法读取 %1：%2</source>
        <translation>Could not read %1: %2</translation>
    </message>
</context>
<context>
    <name>UpdateCancelled</name>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
</context>
<context>
    <name>UpdateCheckError</name>
    <message>
        <source>GitHub 返回了错误（HTTP %1），请稍后再试。</source>
        <translation>GitHub returned an error (HTTP %1). Please try again later.</translation>
    </message>
    <message>
        <source>无法识别最新版本的版本号：%1</source>
        <translation>Cannot read the version number of the latest release: %1</translation>
    </message>
    <message>
        <source>无法识别 GitHub 返回的内容。</source>
        <translation>Cannot read what GitHub returned.</translation>
    </message>
    <message>
        <source>更新地址没有使用 HTTPS，不能用来检查更新：%1</source>
        <translation>The update address does not use HTTPS and cannot be used to check for updates: %1</translation>
    </message>
</context>
<context>
    <name>UpdateCommand</name>
    <message>
        <source>Corvane %1 是目前最新的版本。</source>
        <translation>Corvane %1 is the latest version.</translation>
    </message>
    <message>
        <source>Corvane %1 已发布</source>
        <translation>Corvane %1 is available</translation>
    </message>
    <message>
        <source>正在下载 %1…</source>
        <translation>Downloading %1…</translation>
    </message>
    <message>
        <source>正在审验…</source>
        <translation>Verifying…</translation>
    </message>
    <message>
        <source>正在核对数据…</source>
        <translation>Checking the data…</translation>
    </message>
    <message>
        <source>正在安装…</source>
        <translation>Installing…</translation>
    </message>
    <message>
        <source>已更新到 Corvane %1</source>
        <translation>Updated to Corvane %1</translation>
    </message>
    <message>
        <source>旧版本在回收站里：%1</source>
        <translation>The old version is in the Trash: %1</translation>
    </message>
</context>
<context>
    <name>UpdateError</name>
    <message>
        <source>下载失败：%1</source>
        <translation>Download failed: %1</translation>
    </message>
    <message>
        <source>下载的文件大小不对（应为 %1 字节，实际 %2 字节），可能被网络拦截了，或者没有下载完整。</source>
        <translation>The downloaded file has the wrong size (expected %1 bytes, got %2 bytes). The network may have blocked it, or the download is incomplete.</translation>
    </message>
    <message>
        <source>安装包和当前版本不匹配（%1）。</source>
        <translation>The package does not match this version (%1).</translation>
    </message>
    <message>
        <source>这个版本需要 glibc %1 或更高版本。</source>
        <translation>This version needs glibc %1 or later.</translation>
    </message>
    <message>
        <source>安装包不支持这台电脑的处理器（%1）。</source>
        <translation>The package does not support this computer’s processor (%1).</translation>
    </message>
    <message>
        <source>安装包没有通过签名校验：%1</source>
        <translation>The package failed the signature check: %1</translation>
    </message>
    <message>
        <source>新版本读取数据时没有通过检查：%1</source>
        <translation>The new version failed the check of reading the data: %1</translation>
    </message>
    <message>
        <source>文件操作失败：%1</source>
        <translation>A file operation failed: %1</translation>
    </message>
    <message>
        <source>无法打开新版本：%1</source>
        <translation>Cannot open the new version: %1</translation>
    </message>
    <message>
        <source>下载的文件校验值不对，可能已损坏，或者被网络改动过。</source>
        <translation>The downloaded file’s checksum is wrong. It may be damaged or altered on the way.</translation>
    </message>
    <message>
        <source>安装包里没有找到 Corvane.app。</source>
        <translation>Corvane.app was not found in the package.</translation>
    </message>
    <message>
        <source>安装包不比当前版本新。</source>
        <translation>The package is not newer than this version.</translation>
    </message>
    <message>
        <source>新版本读取数据超时。如果出现了密钥环解锁框，请解锁后再试一次。</source>
        <translation>The new version timed out reading the data. If a keyring unlock prompt appeared, unlock it and try again.</translation>
    </message>
    <message>
        <source>请先关闭 Corvane 打开的窗口，再安装更新。</source>
        <translation>Close the windows Corvane has open, then install the update.</translation>
    </message>
</context>
<context>
    <name>UpdatePackageCheck</name>
    <message>
        <source>其他用户可以改动：%1</source>
        <translation>Other users can change: %1</translation>
    </message>
</context>
<context>
    <name>UserDefaults</name>
    <message>
        <source>无法创建文件夹。</source>
        <translation>Could not create the folder.</translation>
    </message>
</context>
<context>
    <name>corvane::AccountLines</name>
    <message>
        <source>%1 秒后过期</source>
        <translation>Expires in %1 s</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>暂无记录，点击「添加…」</source>
        <translation>No accounts yet. Click “Add…”</translation>
    </message>
    <message>
        <source>完成删除</source>
        <translation>Done Deleting</translation>
    </message>
    <message>
        <source>点击删除认证记录</source>
        <translation>Click to delete this account</translation>
    </message>
    <message>
        <source>点击复制验证码</source>
        <translation>Click to copy the code</translation>
    </message>
    <message>
        <source>删除「%1」？</source>
        <translation>Delete “%1”?</translation>
    </message>
    <message>
        <source>删除后无法恢复，建议先导出备份。</source>
        <translation>This cannot be undone. Consider exporting a backup first.</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>删除失败</source>
        <translation>Deletion failed</translation>
    </message>
    <message>
        <source>已进入删除模式</source>
        <translation>Delete mode is on</translation>
    </message>
    <message>
        <source>请到托盘菜单中点击要删除的记录。
完成后点击「完成删除」退出删除模式。</source>
        <translation>In the tray menu, click each account you want to delete.
When you are finished, click “Done Deleting” to leave delete mode.</translation>
    </message>
</context>
<context>
    <name>corvane::AddAccountView</name>
    <message>
        <source>OTPAuth URL：</source>
        <translation>OTPAuth URL:</translation>
    </message>
    <message>
        <source>标识：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>用于在菜单中识别此账号</source>
        <translation>Identifies this account in the menu</translation>
    </message>
    <message>
        <source>从二维码图片识别…</source>
        <translation>Read QR Code Image…</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>从二维码图片识别</source>
        <translation>Read QR Code Image</translation>
    </message>
    <message>
        <source>图片中没有找到 otpauth:// 二维码。</source>
        <translation>No otpauth:// QR code found in the image.</translation>
    </message>
    <message>
        <source>扫描屏幕上的二维码</source>
        <translation>Scan QR Codes on the Screen</translation>
    </message>
    <message>
        <source>屏幕上没有找到 otpauth:// 二维码。</source>
        <translation>No otpauth:// QR code was found on the screen.</translation>
    </message>
</context>
<context>
    <name>corvane::AddAccountWindowController</name>
    <message>
        <source>添加认证</source>
        <translation>Add Account</translation>
    </message>
</context>
<context>
    <name>corvane::AppDelegate</name>
    <message>
        <source>Corvane 无法启动</source>
        <translation>Corvane cannot start</translation>
    </message>
    <message>
        <source>没有完成</source>
        <translation>Could not complete</translation>
    </message>
    <message>
        <source>无法读取密钥环里的账号</source>
        <translation>Could not read the accounts in the keyring</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>点「重试」后，在弹出的授权框里允许 Corvane 访问。</source>
        <translation>Click “Retry”, then allow Corvane access in the authorization prompt that appears.</translation>
    </message>
    <message>
        <source>可以在桌面的密码管理器里解锁「登录」密钥环，然后点「重试」。</source>
        <translation>Unlock the “Login” keyring in your desktop’s password manager, then click “Retry”.</translation>
    </message>
    <message>
        <source>密钥环里找不到账号数据</source>
        <translation>No account data in the keyring</translation>
    </message>
    <message>
        <source>数据目录里的 accounts-v2.json 表明账号存放在密钥环里，但这个条目已经不在了：可能在桌面的密码管理器里被删除了，也可能只把数据目录拷到了这台电脑。</source>
        <translation>The file accounts-v2.json in the data folder says that the accounts are kept in the keyring, but that item is gone: it may have been deleted in the desktop’s password manager, or only the data folder was copied to this computer.</translation>
    </message>
    <message>
        <source>可以从 %1 重新迁移。注意：那是迁移到密钥环之前的数据，之后新增、修改或删除的账号都不在里面。如果你有更新的导出文件，迁移后可以再导入它。</source>
        <translation>You can migrate again from %1. Note: that is the data from before the move to the keyring; accounts added, changed or deleted since then are not in it. If you have a more recent export, you can import it after the migration.</translation>
    </message>
    <message>
        <source>从 %1 重新迁移</source>
        <translation>Migrate Again from %1</translation>
    </message>
    <message>
        <source>数据目录里没有可以重新迁移的旧文件。可以从空列表开始，再导入你导出的 .secrets 文件；也可以先退出，从备份恢复密钥环。</source>
        <translation>The data folder has no old file to migrate again from. You can start with an empty list and then import a .secrets file you exported, or quit and restore the keyring from a backup.</translation>
    </message>
    <message>
        <source>从空列表开始</source>
        <translation>Start with an Empty List</translation>
    </message>
    <message>
        <source>Corvane 没有改动任何数据。</source>
        <translation>Corvane has not changed any data.</translation>
    </message>
    <message>
        <source>查看帮助</source>
        <translation>View Help</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>无法读取 %1</source>
        <translation>Could not read %1</translation>
    </message>
    <message>
        <source>Corvane 没有改动这个文件。读不到账号时它不会启动，以免覆盖或漏掉你的数据。

文件可能已损坏或被手动改过，恢复方法见帮助。</source>
        <translation>Corvane has not changed this file. It does not start when it cannot read your accounts, so that none of your data is overwritten or lost.

The file may be damaged or may have been edited by hand; see Help for how to recover.</translation>
    </message>
    <message>
        <source>无法读取数据目录</source>
        <translation>Could not read the data folder</translation>
    </message>
    <message>
        <source>在文件管理器中显示</source>
        <translation>Show in File Manager</translation>
    </message>
    <message>
        <source>请使用托盘里正在运行的那一份。为了避免两份同时修改你的账号，这一份不会启动。如果想改用这一份，先在托盘里退出正在运行的那一份，再重新打开这一份。</source>
        <translation>Use the copy that is already running in the tray. So that two copies never change your accounts at the same time, this copy will not start. To use this copy instead, first quit the running one from the tray, then open this one again.</translation>
    </message>
    <message>
        <source>正在运行的是：%1</source>
        <translation>Running copy: %1</translation>
    </message>
    <message>
        <source>Corvane 已经在运行</source>
        <translation>Corvane is already running</translation>
    </message>
</context>
<context>
    <name>corvane::AuthenticatorImportModel</name>
    <message>
        <source>剪贴板里没有图片或链接。</source>
        <translation>There is no image or link on the clipboard.</translation>
    </message>
    <message>
        <source>选择 Google Authenticator 导出的二维码图片，或含有 otpauth:// 二维码的图片</source>
        <translation>Choose the QR code images exported from Google Authenticator, or images with an otpauth:// QR code</translation>
    </message>
    <message>
        <source>读到 %1 个账号。</source>
        <translation>Accounts read: %1.</translation>
    </message>
    <message>
        <source>这些账号已经读过了。</source>
        <translation>These accounts have already been read.</translation>
    </message>
    <message>
        <source>屏幕上没有找到二维码。</source>
        <translation>No QR code was found on the screen.</translation>
    </message>
</context>
<context>
    <name>corvane::AuthenticatorImportView</name>
    <message>
        <source>支持 Google Authenticator「转移账号」生成的二维码，以及 otpauth:// 链接。Microsoft Authenticator 和 Authy 无法导出账号。安卓版 Google Authenticator 不能截图，可以用另一台设备拍下二维码，再传到这台电脑。</source>
        <translation>Supports the QR codes made by Google Authenticator’s “Transfer accounts”, and otpauth:// links. Microsoft Authenticator and Authy cannot export accounts. Google Authenticator on Android does not allow screenshots: take a photo of the QR code with another device, then move the photo to this computer.</translation>
    </message>
    <message>
        <source>把二维码图片拖到这里</source>
        <translation>Drag QR code images here</translation>
    </message>
    <message>
        <source>选择图片…</source>
        <translation>Choose Images…</translation>
    </message>
    <message>
        <source>粘贴</source>
        <translation>Paste</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>已存在：%1</source>
        <translation>Already exists as %1</translation>
    </message>
    <message>
        <source>已改名（「%1」已被使用）</source>
        <translation>Renamed (“%1” is already in use)</translation>
    </message>
    <message>
        <source>不支持</source>
        <translation>Not supported</translation>
    </message>
    <message>
        <source>新账号</source>
        <translation>New account</translation>
    </message>
    <message>
        <source>第 %1 行的名称「%2」已被使用。</source>
        <translation>The name “%2” in row %1 is already in use.</translation>
    </message>
    <message>
        <source>第 %1 行的名称为空。</source>
        <translation>The name in row %1 is empty.</translation>
    </message>
    <message numerus="yes">
        <source>Google Authenticator 导出的 %n 张二维码都已读取。</source>
        <translation>
            <numerusform>The %n QR code of the Google Authenticator export has been read.</numerusform>
            <numerusform>All %n QR codes of the Google Authenticator export have been read.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Google Authenticator 导出共 %n 张二维码，还差第 %1 张。</source>
        <translation>
            <numerusform>The Google Authenticator export has %n QR code; still missing: %1.</numerusform>
            <numerusform>The Google Authenticator export has %n QR codes; still missing: %1.</numerusform>
        </translation>
    </message>
    <message>
        <source>导入 %1 个账号</source>
        <translation>Import Accounts (%1)</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>扫描屏幕上的二维码</source>
        <translation>Scan QR Codes on the Screen</translation>
    </message>
</context>
<context>
    <name>corvane::AuthenticatorImportWindowController</name>
    <message>
        <source>从其他验证器导入</source>
        <translation>Import from Another Authenticator</translation>
    </message>
</context>
<context>
    <name>corvane::CodeServiceItems</name>
    <message>
        <source>HTTP 接口</source>
        <translation>HTTP Interface</translation>
    </message>
    <message>
        <source>开启 HTTP 服务</source>
        <translation>Start HTTP Service</translation>
    </message>
    <message>
        <source>启动时同时开启 HTTP 服务</source>
        <translation>Start HTTP Service at Launch</translation>
    </message>
    <message>
        <source>⚠️ 运行中：本机任何程序都能读取验证码，不用时请关闭</source>
        <translation>⚠️ Running: any program on this computer can read your codes. Turn it off when not in use</translation>
    </message>
    <message>
        <source>修改端口…</source>
        <translation>Change Port…</translation>
    </message>
    <message>
        <source>HTTP 服务启动失败</source>
        <translation>The HTTP service could not start</translation>
    </message>
    <message>
        <source>HTTP 服务已开启</source>
        <translation>The HTTP service is on</translation>
    </message>
    <message>
        <source>现在可以通过 http://localhost:%1 获取验证码。

• 服务只监听本机，局域网和外网无法访问。
• 但没有访问密码：这台电脑上以你的身份运行的任何程序（脚本、命令行工具、浏览器扩展等）都能读取全部验证码。
• 不用时建议关闭；如果不需要，也可以取消「启动时同时开启 HTTP 服务」。</source>
        <translation>Codes can now be fetched from http://localhost:%1.

• The service listens on this computer only; it cannot be reached from the local network or the internet.
• But there is no password: any program running as you on this computer (scripts, command-line tools, browser extensions and so on) can read all your codes.
• Turn it off when you are not using it. If you don’t need it, you can also untick “Start HTTP Service at Launch”.</translation>
    </message>
    <message>
        <source>知道了</source>
        <translation>Got It</translation>
    </message>
    <message>
        <source>不再提示</source>
        <translation>Don’t show this again</translation>
    </message>
    <message>
        <source>停止 HTTP 服务</source>
        <translation>Stop HTTP Service</translation>
    </message>
    <message>
        <source>浏览器访问 http://localhost:%1</source>
        <translation>Open http://localhost:%1 in Browser</translation>
    </message>
</context>
<context>
    <name>corvane::EditFieldSheet</name>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>标识</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>修改 OTPAuth URL</source>
        <translation>Change OTPAuth URL</translation>
    </message>
    <message>
        <source>仅在服务端重新绑定 MFA 后需要修改。</source>
        <translation>Only needed after MFA has been set up again with the service.</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
</context>
<context>
    <name>corvane::ImportExportCommands</name>
    <message>
        <source>选择加密备份（.cvbackup）、.secrets 备份文件，或每行一个 otpauth:// URL 的文本文件</source>
        <translation>Choose an encrypted backup (.cvbackup), a .secrets backup file, or a text file with one otpauth:// URL per line</translation>
    </message>
    <message>
        <source>加密备份、.secrets 备份或文本文件</source>
        <translation>Encrypted backups, .secrets backups or text files</translation>
    </message>
    <message>
        <source>所有文件</source>
        <translation>All files</translation>
    </message>
    <message>
        <source>继续导出</source>
        <translation>Export Anyway</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>导出加密备份</source>
        <translation>Export Encrypted Backup</translation>
    </message>
    <message>
        <source>加密备份</source>
        <translation>Encrypted backups</translation>
    </message>
    <message>
        <source>导出认证信息</source>
        <translation>Export Accounts</translation>
    </message>
    <message>
        <source>导出 otpauth URL 列表</source>
        <translation>Export otpauth URL List</translation>
    </message>
    <message>
        <source>文本文件</source>
        <translation>Text files</translation>
    </message>
</context>
<context>
    <name>corvane::LegacyChangesCommands</name>
    <message>
        <source>处理旧版本的改动（%1）…</source>
        <translation>Review Changes from the Old Version (%1)…</translation>
    </message>
    <message>
        <source>出错了</source>
        <translation>Something went wrong</translation>
    </message>
</context>
<context>
    <name>corvane::LegacyChangesView</name>
    <message>
        <source>回退期间，旧版本改动过账号</source>
        <translation>The old version changed accounts while you were back on it</translation>
    </message>
    <message>
        <source>你回退到 Corvane 0.1.x 期间，它的数据文件 cv.secrets 有以下改动。新版本不会自动同步这些改动，请选择要导入的账号。</source>
        <translation>While you were back on Corvane 0.1.x, its data file cv.secrets changed as listed below. This version does not take over these changes automatically; choose the accounts to import.</translation>
    </message>
    <message>
        <source>0.1.x 里新增</source>
        <translation>Added in 0.1.x</translation>
    </message>
    <message>
        <source>0.1.x 里改过 URL</source>
        <translation>URL changed in 0.1.x</translation>
    </message>
    <message>
        <source>%1，%2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>将导入为「%1」，不会覆盖同名的现有账号</source>
        <translation>to be imported as “%1” so that the existing account with the same name is not overwritten</translation>
    </message>
    <message>
        <source>导入后，请确认原来的账号和带「(0.1.x)」的账号哪个能生成正确的验证码，再删掉另一个。</source>
        <translation>After importing, check which of the original account and the one marked “(0.1.x)” generates the correct codes, then delete the other one.</translation>
    </message>
    <message>
        <source>以下账号在 0.1.x 里被删除了，但新版本里仍然保留。如果不再需要，可以在「管理」窗口里删除：%1</source>
        <translation>These accounts were deleted in 0.1.x but are still kept in this version. If you no longer need them, you can delete them in the “Manage Accounts” window: %1</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>忽略这些改动</source>
        <translation>Ignore These Changes</translation>
    </message>
    <message>
        <source>稍后</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>导入所选</source>
        <translation>Import Selected</translation>
    </message>
    <message>
        <source>知道了</source>
        <translation>Got It</translation>
    </message>
    <message>
        <source>忽略这些改动？</source>
        <translation>Ignore these changes?</translation>
    </message>
    <message>
        <source>以后不会再提示这些改动。它们仍保存在 cv.secrets 里，但运行 cleanup.sh 清理之后就无法再导入了。</source>
        <translation>You will not be reminded of these changes again. They stay in cv.secrets, but once cleanup.sh has been run to clean up, they can no longer be imported.</translation>
    </message>
    <message>
        <source>忽略</source>
        <translation>Ignore</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>corvane::LegacyChangesWindowController</name>
    <message>
        <source>旧版本的改动</source>
        <translation>Changes from the Old Version</translation>
    </message>
</context>
<context>
    <name>corvane::LocalHTTPServer</name>
    <message>
        <source>端口 %1 已被其他程序占用。</source>
        <translation>Port %1 is already in use by another program.</translation>
    </message>
    <message>
        <source>没有使用端口 %1 的权限。</source>
        <translation>Not permitted to use port %1.</translation>
    </message>
</context>
<context>
    <name>corvane::ManageAccountsView</name>
    <message>
        <source>拖动可调整顺序，前 10 条依次对应全局快捷键 0–9。双击可重命名，右键有更多操作。</source>
        <translation>Drag to change the order; the first 10 accounts get the global hotkeys 0–9 in turn. Double-click to rename; right-click for more actions.</translation>
    </message>
    <message>
        <source>拖动可调整顺序。双击可重命名，右键有更多操作。</source>
        <translation>Drag to change the order. Double-click to rename; right-click for more actions.</translation>
    </message>
    <message>
        <source>重命名…</source>
        <translation>Rename…</translation>
    </message>
    <message>
        <source>修改 URL…</source>
        <translation>Change URL…</translation>
    </message>
    <message>
        <source>删除…</source>
        <translation>Delete…</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Move Up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move Down</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>删除「%1」？</source>
        <translation>Delete “%1”?</translation>
    </message>
    <message>
        <source>删除后无法恢复，建议先导出备份。</source>
        <translation>This cannot be undone. Consider exporting a backup first.</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>出错了</source>
        <translation>Something went wrong</translation>
    </message>
    <message>
        <source>好</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>显示二维码…</source>
        <translation>Show QR Code…</translation>
    </message>
</context>
<context>
    <name>corvane::ManageAccountsWindowController</name>
    <message>
        <source>管理认证</source>
        <translation>Manage Accounts</translation>
    </message>
</context>
<context>
    <name>corvane::PhoneExportView</name>
    <message>
        <source>在手机上的 Google Authenticator 里选“导入账号”，再扫描右边的二维码；有几个就依次扫描几个。</source>
        <translation>In Google Authenticator on your phone, choose “Import accounts”, then scan the QR codes on the right one after another.</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>没有导出：%1</source>
        <translation>Left out: %1</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>没有勾选可以导出的账号。</source>
        <translation>No account that can be exported is ticked.</translation>
    </message>
</context>
<context>
    <name>corvane::PhoneExportWindowController</name>
    <message>
        <source>导出到手机</source>
        <translation>Export to Phone</translation>
    </message>
</context>
<context>
    <name>corvane::PortConfigView</name>
    <message>
        <source>端口：</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>端口号必须是 1–65535 之间的整数。</source>
        <translation>The port must be a whole number from 1 to 65535.</translation>
    </message>
</context>
<context>
    <name>corvane::PortConfigWindowController</name>
    <message>
        <source>HTTP 服务端口</source>
        <translation>HTTP Service Port</translation>
    </message>
</context>
<context>
    <name>corvane::PreferenceItems</name>
    <message>
        <source>全局快捷键（自动填入第 1–10 条）</source>
        <translation>Global Hotkeys (Auto-Fill Accounts 1–10)</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>开机自动启动</source>
        <translation>Launch at Login</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>System Default</translation>
    </message>
    <message>
        <source>需要 XTest 扩展才能自动填入</source>
        <translation>Auto-fill needs the XTest extension</translation>
    </message>
    <message>
        <source>请在 X 服务器上启用 XTest 扩展，让本 App 可以模拟键盘输入。启用前，按快捷键只会把验证码复制到剪贴板。</source>
        <translation>Enable the XTest extension on the X server so that Corvane can simulate keyboard input. Until then, a hotkey only copies the code to the clipboard.</translation>
    </message>
    <message>
        <source>部分快捷键注册失败</source>
        <translation>Some hotkeys could not be registered</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>%1 已被其他程序占用，可换一组修饰键。</source>
        <translation>Already taken by other programs: %1. You can choose other modifier keys.</translation>
    </message>
    <message>
        <source>设置开机启动失败</source>
        <translation>Launch at login could not be changed</translation>
    </message>
    <message>
        <source>设置语言失败</source>
        <translation>Could not set the language</translation>
    </message>
    <message>
        <source>重新启动 Corvane 后生效</source>
        <translation>The change takes effect when Corvane restarts</translation>
    </message>
    <message>
        <source>立即重启</source>
        <translation>Restart Now</translation>
    </message>
    <message>
        <source>稍后</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>（旧版方式；有些桌面用它把窗口移到其他工作区）</source>
        <translation> (Legacy; Some Desktops Use It to Move Windows to Other Workspaces)</translation>
    </message>
    <message>
        <source>此桌面不让程序注册全局快捷键，请在桌面设置中绑定</source>
        <translation>This Desktop Lets No Program Register Global Hot Keys: Bind Them in Its Settings</translation>
    </message>
    <message>
        <source>复制快捷键配置（sway / Hyprland）</source>
        <translation>Copy Key Bindings (sway / Hyprland)</translation>
    </message>
    <message>
        <source>添加为 GNOME 自定义快捷键</source>
        <translation>Add as GNOME Custom Shortcuts</translation>
    </message>
    <message>
        <source>设置 GNOME 快捷键失败</source>
        <translation>Could Not Set the GNOME Shortcuts</translation>
    </message>
</context>
<context>
    <name>corvane::QRCodeView</name>
    <message>
        <source>上一个</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>下一个</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>任何看到这个二维码的人都能复制账号。请只让自己的手机扫描，不要截图或拍照分享。</source>
        <translation>Anyone who sees this QR code can copy the account. Scan it only with your own phone; do not share screenshots or photos of it.</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>内容太长，放不进一个二维码。</source>
        <translation>The content is too long to fit into a QR code.</translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>%1 秒后自动关闭</source>
        <translation>Closes by itself in %1 s</translation>
    </message>
</context>
<context>
    <name>corvane::QRCodeWindowController</name>
    <message>
        <source>二维码</source>
        <translation>QR Code</translation>
    </message>
</context>
<context>
    <name>corvane::StatusItem</name>
    <message>
        <source>Corvane 正在运行，菜单在托盘图标里。</source>
        <translation>Corvane is running; its menu is in the tray icon.</translation>
    </message>
</context>
<context>
    <name>corvane::StatusMenuController</name>
    <message>
        <source>认证管理</source>
        <translation>Accounts</translation>
    </message>
    <message>
        <source>添加…</source>
        <translation>Add…</translation>
    </message>
    <message>
        <source>管理（排序 / 重命名）…</source>
        <translation>Manage (Reorder / Rename)…</translation>
    </message>
    <message>
        <source>导入…</source>
        <translation>Import…</translation>
    </message>
    <message>
        <source>从其他验证器导入…</source>
        <translation>Import from Another Authenticator…</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>加密备份（.cvbackup，用密码保护）…</source>
        <translation>Encrypted Backup (.cvbackup, Password-Protected)…</translation>
    </message>
    <message>
        <source>备份文件（.secrets，可导入新旧版本）…</source>
        <translation>Backup File (.secrets, for Old and New Versions)…</translation>
    </message>
    <message>
        <source>otpauth URL 列表（.txt，可导入其他验证器）…</source>
        <translation>otpauth URL List (.txt, for Other Authenticators)…</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>导出到手机（二维码）…</source>
        <translation>To a Phone (QR Codes)…</translation>
    </message>
    <message>
        <source>同步…</source>
        <translation>Sync…</translation>
    </message>
    <message>
        <source>已复制，按 Ctrl+V 粘贴</source>
        <translation>Copied, press Ctrl+V to paste</translation>
    </message>
</context>
<context>
    <name>corvane::SyncController</name>
    <message>
        <source>未开启同步</source>
        <translation>Sync is off</translation>
    </message>
    <message>
        <source>需要输入同步密码才能继续同步。</source>
        <translation>Enter the sync password to go on syncing.</translation>
    </message>
    <message>
        <source>同步出错：%1</source>
        <translation>Sync error: %1</translation>
    </message>
    <message>
        <source>上次同步：%1，%2，%3</source>
        <translation>Last sync: %1, %2, %3</translation>
    </message>
    <message>
        <source>已跳过 %1</source>
        <translation>Skipped %1</translation>
    </message>
    <message>
        <source>同步失败</source>
        <translation>Sync failed</translation>
    </message>
    <message>
        <source>本机的记录没有改动。</source>
        <translation>The accounts on this computer were not changed.</translation>
    </message>
    <message>
        <source>要删除其他电脑删掉的记录吗？</source>
        <translation>Delete the accounts that other computers deleted?</translation>
    </message>
    <message>
        <source>删除前，本机的记录列表会先加密备份。</source>
        <translation>The account list here is backed up, encrypted, before they are deleted.</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>暂不同步</source>
        <translation>Not Now</translation>
    </message>
    <message>
        <source>同步已暂停：%1
本机的记录没有改动。点「立即同步」可再次确认。</source>
        <translation>Sync is paused: %1
The accounts here are unchanged. Click “Sync Now” to confirm again.</translation>
    </message>
    <message>
        <source>合并前的记录已加密备份到 %1（密码是同步密码）。</source>
        <translation>The accounts as they were before the merge are backed up, encrypted, in %1 (the password is the sync password).</translation>
    </message>
    <message numerus="yes">
        <source>%n 台电脑</source>
        <translation>
            <numerusform>%n computer</numerusform>
            <numerusform>%n computers</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 条记录</source>
        <translation>
            <numerusform>%n account</numerusform>
            <numerusform>%n accounts</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>corvane::SyncView</name>
    <message>
        <source>Corvane 把加密后的记录写进一个由同步软件（如 Syncthing）在各台电脑间复制的文件夹，并合并其他电脑写入的改动。每台电脑使用同一个同步密码。</source>
        <translation>Corvane writes the accounts, encrypted, into a folder that a sync engine (such as Syncthing) copies between your computers, and merges the changes the other computers write there. Every computer uses the same sync password.</translation>
    </message>
    <message>
        <source>文件夹：</source>
        <translation>Folder:</translation>
    </message>
    <message>
        <source>选择…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <source>同步密码：</source>
        <translation>Sync password:</translation>
    </message>
    <message>
        <source>再输入一次：</source>
        <translation>Once more:</translation>
    </message>
    <message>
        <source>停止同步</source>
        <translation>Stop Syncing</translation>
    </message>
    <message>
        <source>立即同步</source>
        <translation>Sync Now</translation>
    </message>
    <message>
        <source>选择同步软件复制的文件夹</source>
        <translation>Choose the folder your sync engine copies</translation>
    </message>
    <message>
        <source>请先选择同步文件夹。</source>
        <translation>Choose the sync folder first.</translation>
    </message>
    <message>
        <source>请输入同步密码。</source>
        <translation>Enter the sync password.</translation>
    </message>
    <message>
        <source>两次输入的密码不一样。</source>
        <translation>The two passwords differ.</translation>
    </message>
</context>
<context>
    <name>corvane::SyncWindowController</name>
    <message>
        <source>同步</source>
        <translation>Sync</translation>
    </message>
</context>
<context>
    <name>corvane::UpdateController</name>
    <message>
        <source>Corvane %1 已发布</source>
        <translation>Corvane %1 is available</translation>
    </message>
    <message>
        <source>你现在使用的是 %1。</source>
        <translation>You are using %1.</translation>
    </message>
    <message>
        <source>查看发布页面</source>
        <translation>View Release Page</translation>
    </message>
    <message>
        <source>⚠️ 不能从当前版本直接升级到 %1，请先升级到 %2。</source>
        <translation>⚠️ You cannot upgrade directly from this version to %1. Upgrade to %2 first.</translation>
    </message>
    <message>
        <source>查看 %1 的发布页面</source>
        <translation>View the %1 Release Page</translation>
    </message>
    <message>
        <source>⚠️ 这个版本会把账号数据转换为新格式，升级后在新版本里所做的修改，旧版本看不到。请先导出备份，再用安装包里的 install.sh 安装，它会先备份数据。</source>
        <translation>⚠️ This version converts the account data to a new format: changes made in the new version will not be visible to older versions. Export a backup first, then install with install.sh from the package, which backs up the data first.</translation>
    </message>
    <message>
        <source>无法确认这个版本的兼容性，升级前请先阅读发布说明。</source>
        <translation>The compatibility of this version could not be confirmed. Read the release notes before upgrading.</translation>
    </message>
    <message>
        <source>下载并安装</source>
        <translation>Download and Install</translation>
    </message>
    <message>
        <source>稍后</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>正在下载 %1…</source>
        <translation>Downloading %1…</translation>
    </message>
    <message>
        <source>正在审验…</source>
        <translation>Verifying…</translation>
    </message>
    <message>
        <source>正在核对数据（可能会请求访问密钥环）…</source>
        <translation>Checking the data (access to the keyring may be requested)…</translation>
    </message>
    <message>
        <source>正在安装…</source>
        <translation>Installing…</translation>
    </message>
    <message>
        <source>旧版本在回收站里：%1。可以把它拖回原来的位置。</source>
        <translation>The old version is in the Trash: %1. You can drag it back to where it was.</translation>
    </message>
    <message>
        <source>Corvane 没有做任何改动，你仍在使用 %1。</source>
        <translation>Corvane has not changed anything; you are still using %1.</translation>
    </message>
    <message>
        <source>可以在发布页面用浏览器下载，然后运行 install.sh 安装。</source>
        <translation>You can download it in a browser from the release page and install it with install.sh.</translation>
    </message>
    <message>
        <source>更新没有完成</source>
        <translation>The update did not complete</translation>
    </message>
    <message>
        <source>好</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>已更新到 Corvane %1</source>
        <translation>Updated to Corvane %1</translation>
    </message>
    <message>
        <source>快捷键现在只能复制验证码：自动填入需要 X 服务器的 XTest 扩展，这个桌面会话没有提供。</source>
        <translation>Hot keys can only copy codes now: filling them in needs the X server’s XTest extension, which this desktop session does not offer.</translation>
    </message>
    <message>
        <source>查看更新内容</source>
        <translation>What’s New</translation>
    </message>
</context>
<context>
    <name>corvane::UpdateItems</name>
    <message>
        <source>检查更新…</source>
        <translation>Check for Updates…</translation>
    </message>
    <message>
        <source>每天自动检查更新</source>
        <translation>Check for Updates Daily</translation>
    </message>
    <message>
        <source>每天向 GitHub 查询一次最新版本。请求里只有 App 的版本号，不含账号信息。只有点了「下载并安装」才会下载。</source>
        <translation>Asks GitHub for the latest version once a day. The request carries only the app’s version number, no account information. Nothing is downloaded until you click “Download and Install”.</translation>
    </message>
    <message>
        <source>检查更新失败</source>
        <translation>Checking for updates failed</translation>
    </message>
    <message>
        <source>已是最新版本</source>
        <translation>You’re up to date</translation>
    </message>
    <message>
        <source>Corvane %1 是目前最新的版本。</source>
        <translation>Corvane %1 is the latest version.</translation>
    </message>
    <message>
        <source>新版本 %1 可用…</source>
        <translation>New Version %1 Available…</translation>
    </message>
</context>
<context>
    <name>corvane::UpdateProgressPanel</name>
    <message>
        <source>正在更新 Corvane</source>
        <translation>Updating Corvane</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Corvane 需要图形桌面才能显示托盘图标。没有图形会话时可以使用命令行，见 corvane --help。</source>
        <translation>Corvane needs a graphical desktop to show its tray icon. Without a graphical session, use the command line; see corvane --help.</translation>
    </message>
</context>
<context>
    <name>GnomeShortcutsError</name>
    <message>
        <source>无法修改 GNOME 自定义快捷键：%1</source>
        <translation>Could not change the GNOME custom shortcuts: %1</translation>
    </message>
</context>
<context>
    <name>KeyBindings</name>
    <message>
        <source>填入第 %1 条验证码</source>
        <translation>Fill in code %1</translation>
    </message>
</context>
</TS>
