#pragma once

class QCoreApplication;

// Installs the Chinese texts of a tool on `app`: translate/lang_zh.qm from the working
// directory, or failing that from beside the executable, and Qt's own qtbase_zh_CN (file
// dialogs, message-box buttons) from Qt's translations directory. A file that cannot be
// loaded is skipped and its built-in texts stay. The translators belong to `app`. Returns
// true when lang_zh was installed. GUI thread, after the application object exists.
bool installToolTranslations(QCoreApplication& app);
