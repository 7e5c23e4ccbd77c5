<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Sealsmith</name>
    <message>
        <source>请选择源文件</source>
        <translation>请选择源文件</translation>
    </message>
    <message>
        <source>选择加密文件</source>
        <translation>选择加密文件</translation>
    </message>
    <message>
        <source>当前加密文件为: %1
</source>
        <translation>当前加密文件为: %1
</translation>
    </message>
    <message>
        <source>请选择私钥文件</source>
        <translation>请选择私钥文件</translation>
    </message>
    <message>
        <source>选择私钥文件</source>
        <translation>选择私钥文件</translation>
    </message>
    <message>
        <source>当前私钥文件无效</source>
        <translation>当前私钥文件无效</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>载入私钥OK.
</source>
        <translation>载入私钥OK.
</translation>
    </message>
    <message>
        <source>当前私钥文件为: %1
</source>
        <translation>当前私钥文件为: %1
</translation>
    </message>
    <message>
        <source>请选择存放文件</source>
        <translation>请选择存放文件</translation>
    </message>
    <message>
        <source>选择存放文件</source>
        <translation>选择存放文件</translation>
    </message>
    <message>
        <source>当前存放文件为: %1
</source>
        <translation>当前存放文件为: %1
</translation>
    </message>
    <message>
        <source>可以开始加密</source>
        <translation>可以开始加密</translation>
    </message>
    <message>
        <source>文件为空</source>
        <translation>文件为空</translation>
    </message>
    <message>
        <source>版本号为空</source>
        <translation>版本号为空</translation>
    </message>
    <message>
        <source>终端类型为空</source>
        <translation>终端类型为空</translation>
    </message>
    <message>
        <source>正在加密.
</source>
        <translation>正在加密.
</translation>
    </message>
    <message>
        <source>加密完成。
</source>
        <translation>加密完成。
</translation>
    </message>
    <message>
        <source>加密失败.
</source>
        <translation>加密失败.
</translation>
    </message>
    <message>
        <source>正在解密.
</source>
        <translation>正在解密.
</translation>
    </message>
    <message>
        <source>解密失败.
</source>
        <translation>解密失败.
</translation>
    </message>
    <message>
        <source>解密完成。
</source>
        <translation>解密完成。
</translation>
    </message>
    <message>
        <source>版本号：%1 终端类型： %2</source>
        <translation>版本号：%1 终端类型： %2</translation>
    </message>
    <message>
        <source>生成公私钥失败
</source>
        <translation>生成公私钥失败
</translation>
    </message>
    <message>
        <source>生成公私钥完成
</source>
        <translation>生成公私钥完成
</translation>
    </message>
    <message>
        <source>公钥:%1</source>
        <translation>公钥:%1</translation>
    </message>
    <message>
        <source>私钥:%1</source>
        <translation>私钥:%1</translation>
    </message>
    <message>
        <source>No valid private key is loaded.</source>
        <translation>未载入有效的私钥。</translation>
    </message>
    <message>
        <source>The key cannot write packages: it is not a private key.</source>
        <translation>该密钥不是私钥，不能加密。</translation>
    </message>
    <message>
        <source>The file is not a package of this key.</source>
        <translation>该文件不是用此密钥加密的升级包。</translation>
    </message>
    <message>
        <source>The package is damaged or incomplete.</source>
        <translation>升级包已损坏或不完整。</translation>
    </message>
    <message>
        <source>The source file cannot be read.</source>
        <translation>无法读取源文件。</translation>
    </message>
    <message>
        <source>The source file is too large for a package.</source>
        <translation>源文件过大，无法加密成升级包。</translation>
    </message>
    <message>
        <source>The destination file cannot be created.</source>
        <translation>无法创建目标文件。</translation>
    </message>
    <message>
        <source>The disk is full.</source>
        <translation>磁盘已满。</translation>
    </message>
    <message>
        <source>Writing the destination file failed.</source>
        <translation>写入目标文件失败。</translation>
    </message>
    <message>
        <source>The source is a folder, not a file.</source>
        <translation>源文件是文件夹，不是文件。</translation>
    </message>
    <message>
        <source>The file cannot be read.</source>
        <translation>无法读取该文件。</translation>
    </message>
    <message>
        <source>The file is not a key.</source>
        <translation>该文件不是密钥文件。</translation>
    </message>
    <message>
        <source>The key is not a 1024-bit RSA private key.</source>
        <translation>该密钥不是1024位RSA私钥。</translation>
    </message>
</context>
<context>
    <name>SealsmithClass</name>
    <message>
        <source>Sealsmith</source>
        <translation>Sealsmith</translation>
    </message>
    <message>
        <source>选择文件</source>
        <translation>选择文件</translation>
    </message>
    <message>
        <source>源文件：</source>
        <translation>源文件：</translation>
    </message>
    <message>
        <source>选择源文件</source>
        <translation>选择源文件</translation>
    </message>
    <message>
        <source>RSA私钥文件：</source>
        <translation>RSA私钥文件：</translation>
    </message>
    <message>
        <source>选择私钥</source>
        <translation>选择私钥</translation>
    </message>
    <message>
        <source>目标文件：</source>
        <translation>目标文件：</translation>
    </message>
    <message>
        <source>选择目标文件</source>
        <translation>选择目标文件</translation>
    </message>
    <message>
        <source>文件属性设置</source>
        <translation>文件属性设置</translation>
    </message>
    <message>
        <source>版本号： </source>
        <translation>版本号： </translation>
    </message>
    <message>
        <source>终端类型： </source>
        <translation>终端类型： </translation>
    </message>
    <message>
        <source>信息输出</source>
        <translation>信息输出</translation>
    </message>
    <message>
        <source>生成公私钥</source>
        <translation>生成公私钥</translation>
    </message>
    <message>
        <source>开始加密</source>
        <translation>开始加密</translation>
    </message>
    <message>
        <source>开始解密</source>
        <translation>开始解密</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>退出</translation>
    </message>
</context>
<context>
    <name>Flashdeck</name>
    <message>
        <source>idle</source>
        <translation>空闲</translation>
    </message>
    <message>
        <source>disconnect</source>
        <translation>断开</translation>
    </message>
    <message>
        <source>finish</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>upload file</source>
        <translation>选择升级包</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>打开文件出错！</source>
        <translation>打开文件出错！</translation>
    </message>
    <message>
        <source>升级程序网络初始化出错！</source>
        <translation>升级程序网络初始化出错！</translation>
    </message>
    <message>
        <source>The ping program &quot;%1&quot; cannot be started: %2</source>
        <translation>无法启动 ping 程序“%1”：%2</translation>
    </message>
    <message>
        <source>%1 port %2: %3</source>
        <translation>%1 端口 %2：%3</translation>
    </message>
    <message>
        <source>the system gave no reason</source>
        <translation>系统未给出原因</translation>
    </message>
</context>
<context>
    <name>QXUpdateFileSource</name>
    <message>
        <source>the tool has no valid package key</source>
        <translation>本工具没有有效的升级包密钥</translation>
    </message>
    <message>
        <source>the file is not a package of this tool&apos;s key</source>
        <translation>该文件不是用本工具的密钥加密的升级包</translation>
    </message>
    <message>
        <source>the package is damaged or incomplete</source>
        <translation>升级包已损坏或不完整</translation>
    </message>
    <message>
        <source>the file cannot be opened or read</source>
        <translation>无法打开或读取该文件</translation>
    </message>
    <message>
        <source>the package cannot be read</source>
        <translation>无法读取升级包</translation>
    </message>
</context>
<context>
    <name>FlashdeckClass</name>
    <message>
        <source>终端升级程序</source>
        <translation>终端升级程序</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>调试进度</source>
        <translation>调试进度</translation>
    </message>
    <message>
        <source>调试包:</source>
        <translation>调试包:</translation>
    </message>
    <message>
        <source>选择</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>启动</translation>
    </message>
    <message>
        <source>终端信息:</source>
        <translation>终端信息:</translation>
    </message>
    <message>
        <source>终端IP:</source>
        <translation>终端IP:</translation>
    </message>
    <message>
        <source>Ping</source>
        <translation>Ping</translation>
    </message>
    <message>
        <source>查看终端版本</source>
        <translation>查看终端版本</translation>
    </message>
    <message>
        <source>进入调试模式</source>
        <translation>进入调试模式</translation>
    </message>
    <message>
        <source>调试包信息</source>
        <translation>调试包信息</translation>
    </message>
    <message>
        <source>升级进度</source>
        <translation>升级进度</translation>
    </message>
    <message>
        <source>升级包:</source>
        <translation>升级包:</translation>
    </message>
    <message>
        <source>进入升级模式</source>
        <translation>进入升级模式</translation>
    </message>
    <message>
        <source>升级包信息</source>
        <translation>升级包信息</translation>
    </message>
</context>
<context>
    <name>DownloadWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>进度:</source>
        <translation>进度:</translation>
    </message>
    <message>
        <source>调试</source>
        <translation>调试</translation>
    </message>
    <message>
        <source>升级</source>
        <translation>升级</translation>
    </message>
</context>
<context>
    <name>LoginForm</name>
    <message>
        <source>登陆</source>
        <translation>登陆</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>进入</source>
        <translation>进入</translation>
    </message>
    <message>
        <source>确认密码：</source>
        <translation>确认密码：</translation>
    </message>
</context>
<context>
    <name>QXLoginFormCtr</name>
    <message>
        <source>No password is set for this tool. Set one on the command line with: %1</source>
        <translation>本工具尚未设置密码。请在命令行用以下命令设置：%1</translation>
    </message>
    <message>
        <source>The settings file %1 is damaged: its password record cannot be read.</source>
        <translation>设置文件 %1 已损坏：无法读取其中的密码记录。</translation>
    </message>
    <message>
        <source>The settings file %1 is damaged: its password record cannot be read, so the tool does not start. The file is left as it is; only &quot;%2&quot; replaces the record.</source>
        <translation>设置文件 %1 已损坏：无法读取其中的密码记录，本工具不能启动。该文件保持原样；只有“%2”才能替换该记录。</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>password erre!</source>
        <translation>密码错误！</translation>
    </message>
    <message>
        <source>No password is set for this tool yet. Choose one and type it twice.</source>
        <translation>本工具尚未设置密码。请设置新密码，并输入两次。</translation>
    </message>
    <message>
        <source>An empty password is not allowed.</source>
        <translation>密码不能为空。</translation>
    </message>
    <message>
        <source>The two entries differ.</source>
        <translation>两次输入的密码不一致。</translation>
    </message>
    <message>
        <source>Cannot write the settings file %1.</source>
        <translation>无法写入设置文件 %1。</translation>
    </message>
    <message>
        <source>The settings file %1 is not a regular file.</source>
        <translation>设置文件 %1 不是普通文件。</translation>
    </message>
    <message>
        <source>The settings file %1 is not a regular file but a device, FIFO, socket or folder, so the tool does not start; it neither reads nor replaces it. Name a regular file with --settings FILE.</source>
        <translation>设置文件 %1 不是普通文件，而是设备、FIFO、套接字或文件夹，本工具不能启动；本工具既不读取也不替换它。请用 --settings FILE 指定一个普通文件。</translation>
    </message>
</context>
<context>
    <name>PingWindow</name>
    <message>
        <source>Ping</source>
        <translation>Ping</translation>
    </message>
    <message>
        <source>Ping %1</source>
        <translation>Ping %1</translation>
    </message>
    <message>
        <source>新进程的进程ID号：%1</source>
        <translation>新进程的进程ID号：%1</translation>
    </message>
</context>
</TS>
