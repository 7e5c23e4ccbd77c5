#pragma once

#include <memory>

#include <QMainWindow>

#include "KeyPairFiles.h"
#include "OperatorDialogs.h"
#include "PackageCodec.h"
#include "RsaKey.h"

class Ui_SealsmithClass;

// The package tool's window: the operator picks a firmware file, a private-key file and
// a destination, and writes an update package or opens one again. Owns its codec and the
// key that the codec borrows; everything runs on the GUI thread, inside the slots.
class Sealsmith : public QMainWindow {
  Q_OBJECT

 public:
  explicit Sealsmith(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~Sealsmith() override;

  // Puts other file dialogs and message boxes in place of Qt's.
  void setDialogs(std::unique_ptr<OperatorDialogs> dialogs);
  // Appends the text to the log as a new paragraph.
  void output(const QString& text);

 public slots:
  void select_source_file();
  void select_rsa_key();
  void select_dst_file();
  void start_encrypt();
  void start_decrypt();
  void gen_keys();

 private:
  // Logs the failure line and why, and returns true, when the source is a folder.
  bool refuseFolderSource(const QString& failureLine);
  // Returns the operator's text for why a key file gave no key.
  QString keyFileReason(KeyFileProblem problem) const;
  // Returns the operator's text for why the codec's last operation failed.
  QString failureReason(PackageCodec::Error error) const;

  std::unique_ptr<Ui_SealsmithClass> ui_;
  std::unique_ptr<OperatorDialogs> dialogs_;
  RsaKey key_;  // declared before the codec that borrows it
  PackageCodec codec_;
};
